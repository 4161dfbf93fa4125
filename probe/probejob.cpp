#include "probe/probejob.h"

#include "util/childprocess.h"
#include "util/diagnostics.h"

#include <QProcess>
#include <QTimer>

#include <utility>

namespace {
QString secondsText(int ms)
{
    return QString::number(ms / 1000.0);
}
} // namespace

ProbeJob::ProbeJob(QObject *parent)
    : QObject(parent)
{
}

ProbeJob::~ProbeJob()
{
    stop();
}

void ProbeJob::start(const QString &toolPath, const QString &path, int timeoutMs)
{
    if (m_running || m_process)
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
        QTimer::singleShot(0, this, [this, reason] { fail(reason); });
        return;
    }
    if (toolPath.isEmpty()) {
        QTimer::singleShot(0, this, [this] { fail(QStringLiteral("the probe tool is missing")); });
        return;
    }

    m_process = new QProcess(this);
    m_process->setProgram(toolPath);
    m_process->setArguments(FileProbe::toolArguments(m_path));
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setInputChannelMode(QProcess::ForwardedInputChannel);
    ChildProcess::dieWithParent(*m_process);
    // Read as it comes, so that a large report never fills the pipe.
    connect(m_process, &QProcess::readyReadStandardOutput, this, [this] { m_report += m_process->readAllStandardOutput(); });
    connect(m_process, &QProcess::finished, this, &ProbeJob::toolEnded);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // "execvp: Permission denied": the system's reason, without the call that gave it.
        if (error == QProcess::FailedToStart)
            fail(QStringLiteral("the probe tool could not be started (%1)").arg(m_process->errorString().section(QStringLiteral(": "), -1)));
    });
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        release();
        fail(QStringLiteral("The file did not answer within %1 s (is it on a network share that stopped responding?)")
                 .arg(secondsText(m_timeoutMs)));
    });
    m_process->start(QIODevice::ReadOnly);
    if (m_timeoutMs > 0)
        m_timer->start(m_timeoutMs);
}

void ProbeJob::stop()
{
    m_running = false;
    if (m_timer)
        m_timer->stop();
    release();
}

void ProbeJob::release()
{
    if (!m_process)
        return;
    QProcess *process = std::exchange(m_process, nullptr);
    process->disconnect(this);
    // Later, not now: this may run inside one of the process's own signals. One that did not
    // die is let go and deletes itself.
    if (ChildProcess::killWithoutWaiting(*process))
        process->deleteLater();
}

bool ProbeJob::isRunning() const
{
    return m_running;
}

void ProbeJob::fail(const QString &reason)
{
    if (!m_running)
        return;
    m_running = false;
    if (m_timer)
        m_timer->stop();
    if (m_process)
        m_process->disconnect(this);
    Diagnostics::printLine(QStringLiteral("Could not run the probe tool on %1: %2").arg(m_path, reason));
    emit finished({std::make_shared<const FileProbe>(FileProbe::unprobed(m_path)), reason});
}

void ProbeJob::toolEnded()
{
    if (!m_running)
        return;
    m_running = false;
    m_timer->stop();
    m_report += m_process->readAllStandardOutput();
    m_process->disconnect(this);
    // The report says what the tool found, an error included, whatever the exit status. A tool
    // that crashed, or ended in failure without a word, is named as the likely cause.
    QString failure;
    if (m_process->exitStatus() == QProcess::CrashExit)
        failure = QStringLiteral("the probe tool crashed");
    else if (m_report.trimmed().isEmpty() && m_process->exitCode() != 0)
        failure = QStringLiteral("the probe tool ended with exit status %1 and no report").arg(m_process->exitCode());
    if (!failure.isEmpty())
        Diagnostics::printLine(QStringLiteral("Could not run the probe tool on %1: %2").arg(m_path, failure));
    emit finished({std::make_shared<const FileProbe>(m_path, m_report), failure});
}
