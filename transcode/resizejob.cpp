/*
 * Drives one child process through a ToolRun and gathers how it ended into a ResizeResult. The
 * stage moves from Idle to Launching in start(), to Running once the child is up, and to Done just
 * before the last signals; it never goes back, so a job cannot be reused. A launch that start()
 * refuses and a run that ended both have launched() emitted before finished().
 */
#include "transcode/resizejob.h"

#include <QFileInfo>
#include <QTimer>

#include <algorithm>

namespace {

// Enough for the messages of a failed run; a tool that writes without end must not grow the
// window's memory.
constexpr qsizetype keptStandardErrorBytes = qsizetype(64) * 1024;

QString startFailure(const QString &reason)
{
    return ResizeJob::tr("The resize tool could not be started: %1").arg(reason);
}

} // namespace

ResizeJob::ResizeJob(QObject *parent)
    : TranscodeRun(parent)
    , m_run(new ToolRun(this))
{
    m_run->setStandardError(ToolRun::Channel::Collect);
    m_run->setCollectLimit(keptStandardErrorBytes);
    connect(m_run, &ToolRun::started, this, &ResizeJob::handleStarted);
    connect(m_run, &ToolRun::standardErrorRead, this, &ResizeJob::standardErrorChunk);
    connect(m_run, &ToolRun::finished, this, &ResizeJob::handleFinished);
}

ResizeJob::~ResizeJob()
{
    // Quitting during a resize: no signal may reach anyone from a half-destroyed job.
    m_run->disconnect(this);
}

void ResizeJob::setNiceness(int niceness)
{
    // Zero and negative values are ignored, so a positive niceness set earlier cannot be taken
    // back with 0.
    if (niceness <= 0 || m_stage != Stage::Idle)
        return;
    m_run->setNiceness(niceness);
}

void ResizeJob::start(const QString &program, const QStringList &arguments)
{
    if (m_stage != Stage::Idle)
        return;
    m_stage = Stage::Launching;

    if (program.isEmpty()) {
        failLaunch(startFailure(tr("no program was given.")));
        return;
    }
    const QFileInfo info(program);
    if (!info.exists()) {
        failLaunch(startFailure(tr("%1 does not exist.").arg(program)));
        return;
    }
    if (!info.isFile() || !info.isExecutable()) {
        failLaunch(startFailure(tr("%1 is not an executable program.").arg(program)));
        return;
    }
    m_run->setProgram(program);
    m_run->setArguments(arguments);
    m_run->start();
    // A cancel() made before start() only left its mark in the flag, so the stop is asked for
    // again once the run has been started.
    if (m_cancelRequested)
        m_run->stop();
}

void ResizeJob::cancel()
{
    if (m_stage == Stage::Done)
        return;
    m_cancelRequested = true;
    m_run->stop();
}

void ResizeJob::setKillGraceMs(int ms)
{
    m_run->setStopGraceMs(ms);
}

bool ResizeJob::isRunning() const
{
    return m_stage == Stage::Launching || m_stage == Stage::Running;
}

qint64 ResizeJob::processId() const
{
    return m_run->isRunning() ? m_run->processId() : 0;
}

void ResizeJob::failLaunch(const QString &reason)
{
    m_result.errorText = reason;
    // Never from inside start(): the caller may still be wiring things up.
    QTimer::singleShot(0, this, [this] {
        // Until this runs the stage stays Launching, so isRunning() is true and a cancel() made in
        // the meantime still marks the result as cancelled.
        m_stage = Stage::Done;
        m_result.cancelled = m_cancelRequested;
        emit launched(false);
        emit finished(m_result);
    });
}

void ResizeJob::handleStarted()
{
    m_stage = Stage::Running;
    m_result.started = true;
    emit launched(true);
}

void ResizeJob::handleFinished(const ToolRun::Result &result)
{
    if (m_stage == Stage::Done)
        return;
    // Read before the stage is overwritten: it decides below whether launched(false) is still
    // owed.
    const bool launching = m_stage == Stage::Launching;
    m_stage = Stage::Done;
    m_result.cancelled = m_cancelRequested;
    switch (result.end) {
    case ToolRun::End::FailedToStart:
        m_result.errorText = startFailure(result.errorText);
        break;
    case ToolRun::End::Crashed:
        // A stop the user asked for is not a crash.
        if (!m_cancelRequested)
            m_result.errorText = tr("The resize tool stopped unexpectedly.");
        break;
    case ToolRun::End::LetGo:
    case ToolRun::End::TimedOut:
    case ToolRun::End::Exited:
        break;
    }
    m_result.normalExit = result.end == ToolRun::End::Exited;
    // The code counts only for a child that exited by itself; each other end gives -1.
    m_result.exitCode = m_result.normalExit ? result.exitCode : -1;
    QByteArray kept = result.standardError;
    if (result.standardErrorCut) {
        // Start at a whole line, not inside one (or inside a character).
        const qsizetype lineStart = kept.indexOf('\n') + 1;
        const qsizetype statusStart = kept.indexOf('\r') + 1;
        // Cuts after the earlier of the two line ends, or after the only one found: "ab\rcd\nef"
        // gives 3 and 6, so "cd\nef" stays. With neither, both are 0 and nothing is removed.
        const qsizetype start = lineStart > 0 && statusStart > 0 ? std::min(lineStart, statusStart)
                                                                 : std::max(lineStart, statusStart);
        kept.remove(0, start);
    }
    m_result.standardError = QString::fromUtf8(kept);
    if (launching)
        emit launched(false);
    emit finished(m_result);
}
