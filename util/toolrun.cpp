/*
 * Runs one external program once and reports its end by a single finished() signal. The setters
 * store options that start() reads; the run then goes from Idle through Starting and Running to
 * Done, and never back. Output read on the way gathers in the result and is passed on by signals.
 * An exit, a failed start, the time limit and an unanswered stop all meet in finishAt(), where the
 * first to arrive wins, while abandon() ends the run without the signal. Slots share the stage and
 * the process pointer, and test them because a receiver may have ended the run.
 */
#include "util/toolrun.h"

#include "util/childprocess.h"

#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace {

// Threads of a running child: those it has now. Later ones inherit from the thread that starts them.
QList<pid_t> threadsOf(qint64 pid)
{
    QList<pid_t> threads;
    if (DIR *tasks = ::opendir(QByteArray("/proc/" + QByteArray::number(pid) + "/task").constData())) {
        while (const dirent *entry = ::readdir(tasks)) {
            // "." and ".." do not parse as numbers and drop out here.
            bool ok = false;
            const pid_t id = pid_t(QByteArray(entry->d_name).toInt(&ok));
            if (ok && id > 0)
                threads << id;
        }
        ::closedir(tasks);
    }
    // Without a readable task folder the process id still names the main thread.
    if (threads.isEmpty())
        threads << pid_t(pid);
    return threads;
}

// Drops the oldest bytes once the buffer passes twice the limit: with a limit of 1000, 2001 bytes
// become the last 1000. Up to twice the limit can therefore remain until finishAt() trims it. A
// limit of 0 keeps everything.
void keep(QByteArray &buffer, bool &cut, const QByteArray &chunk, qsizetype limit)
{
    buffer.append(chunk);
    // Trimmed only now and then, so a chatty tool costs no copy per chunk.
    if (limit > 0 && buffer.size() > 2 * limit) {
        buffer.remove(0, buffer.size() - limit);
        cut = true;
    }
}

} // namespace

ToolRun::ToolRun(QObject *parent)
    : QObject(parent)
{ }

ToolRun::~ToolRun()
{
    abandon();
}

void ToolRun::setProgram(const QString &program)
{
    m_program = program;
}

void ToolRun::setArguments(const QStringList &arguments)
{
    m_arguments = arguments;
}

void ToolRun::setWorkingDirectory(const QString &folder)
{
    m_workingDirectory = folder;
}

void ToolRun::setStandardOutput(Channel channel)
{
    m_output = channel;
}

void ToolRun::setStandardError(Channel channel)
{
    m_error = channel;
}

void ToolRun::setCollectLimit(qsizetype bytes)
{
    m_collectLimit = std::max<qsizetype>(0, bytes);
}

void ToolRun::setNiceness(int niceness)
{
    // Niceness only rises: 5 after 10 is ignored, and 25 becomes 19, the highest value Linux has.
    // A child already started is adjusted at once.
    if (niceness <= m_niceness)
        return;
    m_niceness = std::min(niceness, 19);
    if (m_stage == Stage::Starting || m_stage == Stage::Running)
        placeChild();
}

void ToolRun::setCores(const QList<int> &cores)
{
    // Takes effect at the next placeChild(); this call alone does not move a running child.
    m_cores = cores;
}

void ToolRun::setSmallPages(bool smallPages)
{
    m_smallPages = smallPages;
}

void ToolRun::setTimeLimitMs(int ms)
{
    m_timeLimitMs = std::max(0, ms);
}

void ToolRun::setStopGraceMs(int ms)
{
    m_stopGraceMs = std::max(0, ms);
}

void ToolRun::setLetGoAfterMs(int ms)
{
    m_letGoAfterMs = std::max(0, ms);
}

bool ToolRun::isRunning() const
{
    return m_stage == Stage::Starting || m_stage == Stage::Running;
}

qint64 ToolRun::processId() const
{
    return m_process ? m_process->processId() : 0;
}

int ToolRun::reapLetGo(int waitMs)
{
    return ChildProcess::reapReleased(waitMs);
}

void ToolRun::start()
{
    // An object serves one run: no path leads back to Idle, and abandon() closes even an unstarted
    // one.
    if (m_stage != Stage::Idle)
        return;
    m_stage = Stage::Starting;
    if (m_program.isEmpty()) {
        // Put off to the event loop so that finished() does not arrive before start() has
        // returned.
        QTimer::singleShot(0, this, [this] { finishAt(End::FailedToStart, QStringLiteral("no program was given")); });
        return;
    }

    m_process = new QProcess(this);
    m_process->setProgram(m_program);
    m_process->setArguments(m_arguments);
    if (!m_workingDirectory.isEmpty())
        m_process->setWorkingDirectory(m_workingDirectory);
    const bool forwardOutput = m_output == Channel::Forward;
    const bool forwardError = m_error == Channel::Forward;
    m_process->setProcessChannelMode(forwardOutput && forwardError ? QProcess::ForwardedChannels
                                     : forwardOutput               ? QProcess::ForwardedOutputChannel
                                     : forwardError                ? QProcess::ForwardedErrorChannel
                                                                   : QProcess::SeparateChannels);
    // A transcoder reads keys from its standard input ("q" stops it): it must never see the application's.
    m_process->setStandardInputFile(QProcess::nullDevice());
    // With the null device there is no pipe to drain, and read() gets nothing from this channel.
    if (m_output == Channel::Discard)
        m_process->setStandardOutputFile(QProcess::nullDevice());
    if (m_error == Channel::Discard)
        m_process->setStandardErrorFile(QProcess::nullDevice());
    ChildProcess::dieWithParent(*m_process, m_smallPages);

    connect(m_process, &QProcess::started, this, &ToolRun::handleStarted);
    connect(m_process, &QProcess::finished, this, &ToolRun::handleEnded);
    connect(m_process, &QProcess::readyReadStandardOutput, this, [this] { read(false); });
    connect(m_process, &QProcess::readyReadStandardError, this, [this] { read(true); });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Only a failed start comes without finished(); it may come from inside start().
        if (error != QProcess::FailedToStart || m_stage == Stage::Done)
            return;
        // Copied now, because the process may be gone when the timer fires. Only the part after
        // the last ": " is kept.
        const QString reason = m_process->errorString().section(QStringLiteral(": "), -1);
        QTimer::singleShot(0, this, [this, reason] {
            if (m_stage != Stage::Done && m_process && m_process->state() == QProcess::NotRunning)
                finishAt(End::FailedToStart, reason);
        });
    });

    // Armed before the process starts, so a slow start counts towards the limit. At the limit
    // there is no terminate() and no grace: the child is let go, and the result holds what was
    // read until then.
    if (m_timeLimitMs > 0) {
        m_limitTimer = new QTimer(this);
        m_limitTimer->setSingleShot(true);
        // A coarse timer may fire up to 5 % early, and a limit is a promise.
        m_limitTimer->setTimerType(Qt::PreciseTimer);
        connect(m_limitTimer, &QTimer::timeout, this, [this] {
            letGo();
            finishAt(End::TimedOut);
        });
        m_limitTimer->start(m_timeLimitMs);
    }
    // The child may share this process's memory until its exec, and a flag set there is this
    // process's too: put back as it was once the child runs the tool.
    const bool ownSmallPages = ::prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) > 0;
    m_process->start();
    // A flag this process already had before the start is left set.
    if (m_smallPages && !ownSmallPages)
        ::prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
    // Not in the child before its exec: there it would hold up this thread, which waits for the
    // fork, whenever the child lowered its own priority and lost its core.
    placeChild();
}

void ToolRun::placeChild()
{
    const qint64 pid = m_process ? m_process->processId() : 0;
    if (pid <= 0 || (m_niceness <= 0 && m_cores.isEmpty()))
        return;
    cpu_set_t cores;
    CPU_ZERO(&cores);
    // A number outside the mask is skipped, since CPU_SET could not represent it.
    for (int core : std::as_const(m_cores)) {
        if (core >= 0 && core < CPU_SETSIZE)
            CPU_SET(core, &cores);
    }
    // On Linux both calls below act on a single thread, so using the process id alone would miss
    // the others.
    for (const pid_t id : threadsOf(pid)) {
        if (m_niceness > 0) {
            // -1 is a valid niceness, so only errno tells a failure, such as a thread that has
            // just ended. A thread already nicer than asked keeps its value.
            errno = 0;
            const int now = ::getpriority(PRIO_PROCESS, id_t(id));
            if (errno == 0 && now < m_niceness)
                ::setpriority(PRIO_PROCESS, id_t(id), m_niceness);
        }
        if (!m_cores.isEmpty())
            ::sched_setaffinity(id, sizeof cores, &cores);
    }
}

void ToolRun::handleStarted()
{
    if (m_stage != Stage::Starting)
        return;
    m_stage = Stage::Running;
    placeChild();
    emit started();
    // A stop() that came before the start has only been noted, and its terminate() goes out now.
    // If a receiver of started() called stop(), m_termSent prevents a second one.
    if (m_stopRequested && m_stage == Stage::Running)
        sendTerm();
}

void ToolRun::stop()
{
    if (!isRunning())
        return;
    m_stopRequested = true;
    // Asking again sends another terminate() but leaves the timer running, so it does not postpone
    // the kill.
    if (m_stopTimer) {
        m_termSent = false;
        sendTerm();
        return;
    }
    // Before `started` the child may still be Qt's code between the fork and the exec.
    if (m_stage == Stage::Running)
        sendTerm();
    m_stopTimer = new QTimer(this);
    m_stopTimer->setSingleShot(true);
    // `killed` lives on in the lambda between the two timeouts. With a grace of 3000 ms and 2000
    // ms after it, the child is killed at 3000 and let go at 5000. If it ends sooner, finishAt()
    // stops the timer.
    connect(m_stopTimer, &QTimer::timeout, this, [this, killed = false]() mutable {
        if (!m_process || m_stage == Stage::Done)
            return;
        if (!killed) {
            killed = true;
            m_process->kill();
            m_stopTimer->start(m_letGoAfterMs);
            return;
        }
        letGo();
        finishAt(End::LetGo);
    });
    m_stopTimer->start(m_stopGraceMs);
}

void ToolRun::sendTerm()
{
    if (m_termSent || !m_process || m_process->state() != QProcess::Running)
        return;
    m_termSent = true;
    m_process->terminate();
}

void ToolRun::abandon()
{
    if (m_stage == Stage::Done || m_stage == Stage::Idle) {
        m_stage = Stage::Done;
        return;
    }
    // Done is set before the process goes, so nothing arriving later can report a result.
    end();
    letGo();
}

void ToolRun::end()
{
    m_stage = Stage::Done;
    // Stopped and not deleted, because this may run inside a timer's own timeout.
    if (m_limitTimer)
        m_limitTimer->stop();
    if (m_stopTimer)
        m_stopTimer->stop();
}

void ToolRun::letGo()
{
    if (!m_process)
        return;
    // The member is cleared first, so whatever runs from here on finds no process, and
    // disconnecting keeps the child's late signals away.
    QProcess *process = std::exchange(m_process, nullptr);
    process->disconnect(this);
    // Not deleted now: this may run inside one of the process's own signals, and deleting the
    // object of a child that still runs waits for it.
    if (ChildProcess::killWithoutWaiting(*process, 0))
        process->deleteLater();
}

void ToolRun::read(bool standardError)
{
    if (!m_process)
        return;
    if (standardError) {
        const QByteArray chunk = m_process->readAllStandardError();
        if (chunk.isEmpty())
            return;
        // Stored before it is emitted, so a receiver that ends the run from the signal does not
        // lose this chunk.
        keep(m_result.standardError, m_result.standardErrorCut, chunk, m_collectLimit);
        emit standardErrorRead(chunk);
    } else {
        const QByteArray chunk = m_process->readAllStandardOutput();
        if (chunk.isEmpty())
            return;
        keep(m_result.standardOutput, m_result.standardOutputCut, chunk, m_collectLimit);
        emit standardOutputRead(chunk);
    }
}

void ToolRun::handleEnded()
{
    if (m_stage == Stage::Done || !m_process)
        return;
    // Fetches what is still buffered before the process object goes. Receivers of these chunks may
    // abandon the run, hence the second test below.
    if (m_output == Channel::Collect)
        read(false);
    if (m_error == Channel::Collect)
        read(true);
    if (m_stage == Stage::Done || !m_process)
        return;
    const bool crashed = m_process->exitStatus() == QProcess::CrashExit;
    // A crashed child has no exit code of its own, so -1 stands in its place.
    m_result.exitCode = crashed ? -1 : m_process->exitCode();
    m_process->disconnect(this);
    // Deleted later because this runs inside the process's own finished() signal.
    m_process->deleteLater();
    m_process = nullptr;
    finishAt(crashed ? End::Crashed : End::Exited);
}

void ToolRun::finishAt(End end, const QString &errorText)
{
    if (m_stage == Stage::Done)
        return;
    // The parameter hides the method of the same name, so this-> is needed. Done is set before the
    // signal, which keeps a second end from being reported.
    this->end();
    if (m_process && end == End::FailedToStart) {
        m_process->disconnect(this);
        m_process->deleteLater();
        m_process = nullptr;
    }
    m_result.end = end;
    m_result.errorText = errorText;
    m_result.stopRequested = m_stopRequested;
    // The flags are worked out before the final cut: with a limit of 1000, keep() leaves 1500
    // bytes alone, so they are marked as cut here and the last 1000 stay.
    if (m_collectLimit > 0) {
        m_result.standardOutputCut = m_result.standardOutputCut || m_result.standardOutput.size() > m_collectLimit;
        m_result.standardErrorCut = m_result.standardErrorCut || m_result.standardError.size() > m_collectLimit;
        m_result.standardOutput = m_result.standardOutput.right(m_collectLimit);
        m_result.standardError = m_result.standardError.right(m_collectLimit);
    }
    // Comes last, when the stage, the timers and the result are settled for the receiver.
    emit finished(m_result);
}
