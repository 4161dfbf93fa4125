#include "transcode/resizejob.h"

#include "util/childprocess.h"

#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/resource.h>

namespace {

// Enough for the messages of a failed run; a tool that writes without end must not grow our memory.
constexpr qsizetype keptStandardErrorBytes = 64 * 1024;
// SIGKILL cannot be ignored, so this only guards against a child stuck in the kernel.
constexpr int reapTimeoutMs = 10000;

QString startFailure(const QString &reason)
{
    return ResizeJob::tr("The resize tool could not be started: %1").arg(reason);
}

} // namespace

ResizeJob::ResizeJob(QObject *parent)
    : QObject(parent)
    , m_process(new QProcess(this))
{
    ChildProcess::dieWithParent(*m_process);
    connect(m_process, &QProcess::started, this, &ResizeJob::handleStarted);
    connect(m_process, &QProcess::errorOccurred, this, &ResizeJob::handleError);
    connect(m_process, &QProcess::finished, this, &ResizeJob::handleFinished);
    connect(m_process, &QProcess::readyReadStandardError, this, &ResizeJob::readStandardError);
}

ResizeJob::~ResizeJob()
{
    // Quitting during a resize: no signal may reach anyone from a half-destroyed job.
    disconnect(m_process, nullptr, this, nullptr);
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(reapTimeoutMs);
    }
}

void ResizeJob::setNiceness(int niceness)
{
    if (niceness <= 0 || m_stage != Stage::Idle)
        return;
    m_niceness = niceness;
}

void ResizeJob::lowerPriority()
{
    // Not in the child before its exec: QProcess starts it with vfork semantics, so this thread
    // waits for the exec, and a child that has just lowered its own priority may give up its core
    // and wait for one again while the window waits with it.
    const qint64 pid = m_process->processId();
    if (m_niceness <= 0 || m_niced || pid <= 0)
        return;
    m_niced = true;
    // Threads inherit the niceness of the one that starts them. The tool starts its own once it has
    // read its input, long after this, but one it already has is set on its own.
    QList<id_t> threads;
    if (DIR *tasks = ::opendir(QByteArray("/proc/" + QByteArray::number(pid) + "/task").constData())) {
        while (const dirent *entry = ::readdir(tasks)) {
            bool ok = false;
            const id_t id = QByteArray(entry->d_name).toUInt(&ok);
            if (ok)
                threads << id;
        }
        ::closedir(tasks);
    }
    if (threads.isEmpty())
        threads << id_t(pid);
    for (const id_t id : std::as_const(threads)) {
        errno = 0;
        const int now = ::getpriority(PRIO_PROCESS, id);
        if (errno == 0 && now < m_niceness)
            ::setpriority(PRIO_PROCESS, id, m_niceness);
    }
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

    m_process->setProgram(program);
    m_process->setArguments(arguments);
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    // The transcoder reads keys from standard input ("q" stops it); it must never see ours.
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->start();
    lowerPriority();
}

void ResizeJob::cancel()
{
    if (m_stage == Stage::Done)
        return;
    m_cancelRequested = true;
    // Before `started` the child may not have exec'd yet; handleStarted() sends the request then.
    if (m_stage == Stage::Running && m_process->state() == QProcess::Running) {
        m_process->terminate();
        armKill();
    }
}

void ResizeJob::setKillGraceMs(int ms)
{
    m_killGraceMs = std::max(0, ms);
}

void ResizeJob::armKill()
{
    // A child stuck past its grace (a hung read, a tool that ignores SIGTERM) is killed, so a
    // cancel always ends the job. The first request sets the deadline; repeats keep it.
    if (m_killTimer)
        return;
    m_killTimer = new QTimer(this);
    m_killTimer->setSingleShot(true);
    connect(m_killTimer, &QTimer::timeout, this, [this] {
        if (m_process->state() != QProcess::NotRunning)
            m_process->kill();
    });
    m_killTimer->start(m_killGraceMs);
}

bool ResizeJob::isRunning() const
{
    return m_stage == Stage::Launching || m_stage == Stage::Running;
}

const QProcess *ResizeJob::process() const
{
    return m_process;
}

void ResizeJob::failLaunch(const QString &reason)
{
    m_result.errorText = reason;
    // Never from inside start(): the caller may still be wiring things up.
    QTimer::singleShot(0, this, [this] {
        emit launched(false);
        finish();
    });
}

void ResizeJob::handleStarted()
{
    m_stage = Stage::Running;
    m_result.started = true;
    lowerPriority();
    emit launched(true);
    if (m_cancelRequested && m_process->state() == QProcess::Running) {
        m_process->terminate();
        armKill();
    }
}

void ResizeJob::handleError(QProcess::ProcessError error)
{
    switch (error) {
    case QProcess::FailedToStart:
        // No finished() follows from QProcess in this case.
        if (m_stage == Stage::Launching)
            failLaunch(startFailure(m_process->errorString()));
        break;
    case QProcess::Crashed:
        // A stop the user asked for is not a crash.
        if (!m_cancelRequested)
            m_result.errorText = tr("The resize tool stopped unexpectedly.");
        break;
    case QProcess::ReadError:
        m_result.errorText = tr("The progress of the resize tool could not be read.");
        break;
    case QProcess::WriteError:
    case QProcess::Timedout:
    case QProcess::UnknownError:
        m_result.errorText = tr("The resize tool failed: %1").arg(m_process->errorString());
        break;
    }
}

void ResizeJob::handleFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (m_stage == Stage::Done)
        return;
    readStandardError();
    m_result.normalExit = exitStatus == QProcess::NormalExit;
    m_result.exitCode = m_result.normalExit ? exitCode : -1;
    finish();
}

void ResizeJob::readStandardError()
{
    const QByteArray chunk = m_process->readAllStandardError();
    if (chunk.isEmpty())
        return;
    keepStandardError(chunk);
    emit standardErrorChunk(chunk);
}

void ResizeJob::keepStandardError(const QByteArray &chunk)
{
    m_standardError.append(chunk);
    // Trimmed only now and then, so a chatty tool costs no copy per chunk.
    if (m_standardError.size() > 2 * keptStandardErrorBytes) {
        m_standardError.remove(0, m_standardError.size() - keptStandardErrorBytes);
        m_standardErrorCut = true;
    }
}

void ResizeJob::finish()
{
    if (m_stage == Stage::Done)
        return;
    m_stage = Stage::Done;
    m_result.cancelled = m_cancelRequested;
    QByteArray kept = m_standardError.right(keptStandardErrorBytes);
    if (m_standardErrorCut || kept.size() < m_standardError.size()) {
        // Start at a whole line, not inside one (or inside a character).
        const qsizetype lineStart = kept.indexOf('\n') + 1;
        const qsizetype statusStart = kept.indexOf('\r') + 1;
        const qsizetype start = lineStart > 0 && statusStart > 0 ? std::min(lineStart, statusStart)
                                                                 : std::max(lineStart, statusStart);
        kept.remove(0, start);
    }
    m_result.standardError = QString::fromUtf8(kept);
    m_standardError.clear();
    emit finished(m_result);
}
