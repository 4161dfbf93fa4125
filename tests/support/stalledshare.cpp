/*
 * Runs the stallfs daemon over a temporary source folder and talks to it through two files: a
 * control file that names whose requests to hold, and a log from which the held requests are read
 * back. mount() comes first, as it makes the folder that add() copies into. The queries about
 * callers join the log's PIDs with the process states in /proc. release() ends the daemon and
 * waits for those callers, while the watchdog thread only sends the daemon a signal.
 */
#include "stalledshare.h"

#include "testsystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <cstring>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr int mountWaitMs = 10000;
constexpr int daemonEndWaitMs = 5000;
// Callers of failed requests end as soon as they run again; this only bounds a broken release.
constexpr int callersGoWaitMs = 30000;

// The process state letter of /proc/PID/stat ('D' for the uninterruptible wait), or 0 when gone.
char stateOf(qint64 pid, qint64 *parent = nullptr)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // "PID (NAME) S ...": the name may hold spaces and parentheses, the state follows the last ')'.
    const QByteArray line = stat.readAll();
    // In "42 (a b) S 7 42" the last ')' is at 7, so the state is at 9 and the parent's PID starts
    // at 11.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0 || close + 2 >= line.size())
        return 0;
    if (parent)
        *parent = line.mid(close + 4).split(' ').value(0).toLongLong();
    return line.at(close + 2);
}

} // namespace

StalledShare::StalledShare()
{
    // The control file and the log lie beside the mount point, not under it, so they stay within
    // reach while the share stalls.
    m_source = m_dir.filePath(QStringLiteral("source"));
    m_mountPoint = m_dir.filePath(QStringLiteral("share"));
    m_control = m_dir.filePath(QStringLiteral("stall"));
    m_heldLog = m_dir.filePath(QStringLiteral("held"));
}

StalledShare::~StalledShare()
{
    if (!release())
        qWarning("StalledShare: callers of held requests are still there: %lld", qlonglong(callersLeft().size()));
}

QString StalledShare::mount()
{
#ifndef PLENMOOR_STALLFS
    return QStringLiteral("stallfs was not built: libfuse3-dev is missing");
#else
    if (!m_dir.isValid() || !QDir().mkpath(m_source) || !QDir().mkpath(m_mountPoint))
        return QStringLiteral("no temporary folder for the share");
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse")))
        return QStringLiteral("no /dev/fuse on this machine");
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return QStringLiteral("/dev/fuse cannot be opened: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (QStandardPaths::findExecutable(QStringLiteral("fusermount3")).isEmpty())
        return QStringLiteral("fusermount3 is missing (Debian package fuse3)");

    m_daemon.setProgram(QStringLiteral(PLENMOOR_STALLFS));
    m_daemon.setArguments({m_source, m_mountPoint, m_control, m_heldLog});
    // Standard error joins the output, so the reason given below for a failed mount includes it.
    m_daemon.setProcessChannelMode(QProcess::MergedChannels);
    // A test that dies leaves no mount behind: the daemon unmounts on SIGTERM.
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_daemon.start(QIODevice::ReadOnly);
    if (!m_daemon.waitForStarted())
        return QStringLiteral("stallfs could not be started: %1").arg(m_daemon.errorString());
    // Kept as a plain number for the watchdog thread, which signals the daemon without touching
    // the QProcess.
    m_daemonPid = m_daemon.processId();
    // The wait ends on the mount or on the daemon's early exit, and the second mounted() tells the
    // two apart.
    if (!QTest::qWaitFor([this] { return mounted() || m_daemon.state() == QProcess::NotRunning; }, mountWaitMs)
        || !mounted()) {
        m_daemon.kill();
        m_daemon.waitForFinished(daemonEndWaitMs);
        const QString said = QString::fromLocal8Bit(m_daemon.readAll()).trimmed();
        return QStringLiteral("the share could not be mounted here%1")
            .arg(said.isEmpty() ? QString() : QStringLiteral(": ") + said);
    }
    return {};
#endif
}

QString StalledShare::path() const
{
    return m_mountPoint;
}

QString StalledShare::add(const QString &file)
{
    const QString name = QFileInfo(file).fileName();
    const QString copy = m_source + u'/' + name;
    // QFile::copy() does not overwrite, so an earlier file of that name goes first. The copy is
    // written to the source folder, not through the mount, where a stall could hold it.
    QFile::remove(copy);
    if (!QFile::copy(file, copy))
        return {};
    return m_mountPoint + u'/' + name;
}

bool StalledShare::stall(const QStringList &processNames)
{
    QByteArray lines;
    for (const QString &name : processNames)
        lines += name.toLocal8Bit() + '\n';
    // Whole before the daemon reads it: a half-written list would stall everyone meanwhile.
    const QString part = m_control + QStringLiteral(".part");
    QFile::remove(part);
    // rename() replaces an existing control file in one step, which QFile::rename() would refuse
    // to do. It needs both names on one file system, hence the ".part" file in the same folder.
    return TestSystem::writeFile(part, lines)
           && ::rename(QFile::encodeName(part).constData(), QFile::encodeName(m_control).constData()) == 0;
}

QList<StalledShare::Held> StalledShare::held() const
{
    QList<Held> requests;
    QFile log(m_heldLog);
    if (!log.open(QIODevice::ReadOnly))
        return requests;
    // "read 1234 creator"
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The empty piece after the last newline has one field and is dropped. The process name
        // may hold spaces: in "read 1234 my tool" it starts at 4 + 4 + 2 = 10 and runs to the end
        // of the line.
        if (fields.size() >= 3)
            requests.append({QString::fromLatin1(fields[0]), fields[1].toLongLong(),
                             QString::fromLocal8Bit(line.mid(fields[0].size() + fields[1].size() + 2))});
    }
    return requests;
}

bool StalledShare::holds(const QString &processName) const
{
    const QList<Held> requests = held();
    return std::any_of(requests.begin(), requests.end(), [&](const Held &h) { return h.process == processName; });
}

// The states are those of this moment, so a caller can enter or leave the list between two calls.
// One with several held requests is listed once.
QList<qint64> StalledShare::caughtInKernel() const
{
    QList<qint64> caught;
    for (const Held &request : held()) {
        if (!caught.contains(request.pid) && stateOf(request.pid) == 'D')
            caught.append(request.pid);
    }
    return caught;
}

QList<qint64> StalledShare::callersLeft() const
{
    QList<qint64> left;
    for (const Held &request : held()) {
        qint64 parent = 0;
        // The parent matters only for a zombie: a child of this process stays in the list until it
        // is reaped.
        const char state = request.pid > 0 ? stateOf(request.pid, &parent) : '\0';
        // Another parent's zombie is for that parent to reap.
        if (!left.contains(request.pid) && state != 0 && !(state == 'Z' && parent != ::getpid()))
            left.append(request.pid);
    }
    return left;
}

QList<qint64> StalledShare::callersAwake() const
{
    QList<qint64> awake;
    for (const Held &request : held()) {
        // A release comes without a caller once the file's last user has gone.
        const char state = request.pid > 0 ? stateOf(request.pid) : '\0';
        if (!awake.contains(request.pid) && state != 0 && state != 'D' && state != 'Z')
            awake.append(request.pid);
    }
    return awake;
}

void StalledShare::releaseAfter(int ms)
{
    // A new call replaces a pending one. The old thread must be joined first, since assigning to a
    // joinable std::thread ends the program.
    stopWatchdog();
    if (m_daemonPid <= 0)
        return;
    m_watchdogCancelled = false;
    m_watchdog = std::thread([this, ms, pid = pid_t(m_daemonPid)] {
        std::unique_lock lock(m_watchdogLock);
        // wait_for() returns the flag's value, so it is false only when the time ran out
        // uncancelled; a spurious wake-up goes back to waiting. Reaping the daemon and detaching a
        // leftover mount stay with release().
        if (!m_watchdogWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_watchdogCancelled; }))
            ::kill(pid, SIGTERM);
    });
}

void StalledShare::stopWatchdog()
{
    if (!m_watchdog.joinable())
        return;
    {
        // Under the lock, the flag cannot change between the thread's check of it and its going to
        // sleep, which would lose the wake-up. The lock is given up before join(), as the thread
        // needs it to return from its wait.
        const std::lock_guard lock(m_watchdogLock);
        m_watchdogCancelled = true;
    }
    m_watchdogWake.notify_all();
    m_watchdog.join();
}

bool StalledShare::release()
{
    // Comes before the daemon is reaped: its PID may then pass to another process, which a late
    // signal would hit.
    stopWatchdog();
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        // SIGTERM lets the daemon unmount; SIGKILL follows only after 5 s without an exit.
        if (!m_daemon.waitForFinished(daemonEndWaitMs)) {
            m_daemon.kill();
            m_daemon.waitForFinished(daemonEndWaitMs);
        }
    }
    // The daemon detaches the mount itself when it can; one killed outright leaves it behind.
    if (mounted())
        QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-u"), QStringLiteral("-z"), m_mountPoint});
    // Events too: the callers that are children of this process are reaped, and their objects
    // deleted, on its event loop.
    return QTest::qWaitFor([this] { return callersLeft().isEmpty(); }, callersGoWaitMs);
}

bool StalledShare::mounted() const
{
    // The folder's existence proves nothing, as mkpath() made it before the mount, so the kernel's
    // own table is asked.
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // "46 28 0:41 / /tmp/x/share rw,nosuid,nodev,relatime - fuse.stallfs stallfs rw,..."
    const QByteArray point = QFile::encodeName(m_mountPoint);
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // Field 4, counted from 0, is the mount point. The type is matched with its " - "
        // separator because the number of optional fields before that varies.
        if (fields.size() > 4 && fields[4] == point && line.contains(" - fuse.stallfs "))
            return true;
    }
    return false;
}
