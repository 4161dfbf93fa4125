/*
 * Checks a path, runs the probe tool on it as a child process and turns the end, good or bad, into
 * one record with a failure text. start() either queues a zero-delay timer for a path it turns
 * down, or hands over to a ToolRun whose end arrives in toolEnded(). Each ending clears m_running
 * before it emits finished(), so a handler already sees isRunning() false.
 */
#include "probe/probejob.h"

#include "util/diagnostics.h"
#include "util/toolrun.h"

#include <QTimer>

#include <utility>

namespace {
QString secondsText(int ms)
{
    // Drops trailing zeros: 30000 gives "30", 1500 gives "1.5".
    return QString::number(ms / 1000.0);
}
} // namespace

ProbeJob::ProbeJob(QObject *parent)
    : QObject(parent)
{ }

ProbeJob::~ProbeJob()
{
    stop();
}

void ProbeJob::start(const QString &toolPath, const QString &path, int timeoutMs)
{
    if (m_running || m_run)
        return;
    m_running = true;
    m_path = FileProbe::absolutePath(path);
    m_timeoutMs = timeoutMs;
    if (m_path.isEmpty()) {
        QTimer::singleShot(0, this, [this] {
            m_running = false;
            emit finished({std::make_shared<const FileProbe>(FileProbe::unprobed(m_path)), {}});
        });
        return;
    }
    if (const QString reason = FileProbe::reasonNotToProbe(m_path); !reason.isEmpty()) {
        // `this` as context cancels the call if the job is destroyed first; `reason` is captured
        // by value because the local is gone by then.
        QTimer::singleShot(0, this, [this, reason] { fail(reason); });
        return;
    }
    if (toolPath.isEmpty()) {
        QTimer::singleShot(0, this, [this] { fail(QStringLiteral("the probe tool is missing")); });
        return;
    }

    m_run = new ToolRun(this);
    m_run->setProgram(toolPath);
    m_run->setArguments(FileProbe::toolArguments(m_path));
    m_run->setStandardOutput(ToolRun::Channel::Collect);
    m_run->setStandardError(ToolRun::Channel::Forward);
    // With zero or less, no limit is set on the run.
    if (m_timeoutMs > 0)
        m_run->setTimeLimitMs(m_timeoutMs);
    // Connected before the start, so that an early end is not missed.
    connect(m_run, &ToolRun::finished, this, &ProbeJob::toolEnded);
    m_run->start();
}

void ProbeJob::stop()
{
    // Cleared before the run is deleted, so that a signal from it would find toolEnded() closed.
    m_running = false;
    // Abandoned, never waited for: one stuck on a share that stopped answering is let go.
    delete std::exchange(m_run, nullptr);
}

bool ProbeJob::isRunning() const
{
    return m_running;
}

void ProbeJob::fail(const QString &reason)
{
    // The queued call still fires after a stop(); this keeps it silent.
    if (!m_running)
        return;
    m_running = false;
    Diagnostics::printLine(QStringLiteral("Could not run the probe tool on %1: %2").arg(m_path, reason));
    emit finished({std::make_shared<const FileProbe>(FileProbe::unprobed(m_path)), reason});
}

void ProbeJob::toolEnded(const ToolRun::Result &result)
{
    if (!m_running)
        return;
    m_running = false;
    // Later, not now: this runs inside the run's own signal.
    std::exchange(m_run, nullptr)->deleteLater();
    QString failure;
    switch (result.end) {
    case ToolRun::End::FailedToStart:
        // "execvp: Permission denied": the system's reason, without the call that gave it.
        failure = QStringLiteral("the probe tool could not be started (%1)").arg(result.errorText);
        break;
    case ToolRun::End::TimedOut:
    // Both ends give the same text, with the limit from start(): 30000 reads "within 30 s".
    case ToolRun::End::LetGo:
        failure = QStringLiteral(
                      "The file did not answer within %1 s (is it on a network share that stopped responding?)")
                      .arg(secondsText(m_timeoutMs));
        break;
    case ToolRun::End::Crashed:
        failure = QStringLiteral("the probe tool crashed");
        break;
    case ToolRun::End::Exited:
        // The report says what the tool found, an error included, whatever the exit status. A tool
        // that ended in failure without a word is named as the likely cause.
        if (result.standardOutput.trimmed().isEmpty() && result.exitCode != 0)
            failure = QStringLiteral("the probe tool ended with exit status %1 and no report").arg(result.exitCode);
        break;
    }
    if (!failure.isEmpty())
        Diagnostics::printLine(QStringLiteral("Could not run the probe tool on %1: %2").arg(m_path, failure));
    // Record and failure text are decided separately. A crashed tool's output is still read, with
    // the crash as failure; exit status 1 with a report on standard output leaves the failure
    // empty.
    const bool reported = result.end == ToolRun::End::Exited || result.end == ToolRun::End::Crashed;
    emit finished({std::make_shared<const FileProbe>(reported ? FileProbe(m_path, result.standardOutput)
                                                              : FileProbe::unprobed(m_path)),
                   failure});
}
