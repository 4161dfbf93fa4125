#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <condition_variable>
#include <mutex>
#include <thread>

// A folder served through stallfs (a FUSE file system), which stops answering on command as a
// network share whose server went away: a tool caught reading from it cannot end, even killed,
// until the share is released. Released and unmounted when destroyed.
class StalledShare final
{
    Q_DISABLE_COPY_MOVE(StalledShare)

public:
    // A request the share holds: "open", "read", "flush" or "release", and who asked.
    struct Held
    {
        QString operation;
        qint64 pid = 0;
        QString process;
    };

    StalledShare();
    ~StalledShare();

    // Mounts the share. Empty once mounted, otherwise why no share can be mounted here (no
    // /dev/fuse, no permission, fusermount3 or libfuse3 missing), for a QSKIP.
    QString mount();
    // The mounted folder.
    QString path() const;
    // Copies `file` onto the share under its own name: the path it has there, or empty.
    QString add(const QString &file);

    // From now on open, read, flush and release requests get no answer: from everyone, or only
    // from the processes named (as /proc/PID/comm names them). Lookups and attributes still do.
    bool stall(const QStringList &processNames = {});
    QList<Held> held() const;
    // Whether a process named `processName` has a request held.
    bool holds(const QString &processName) const;
    // Callers of held requests that are now in the kernel's uninterruptible wait (state D).
    QList<qint64> caughtInKernel() const;
    // Callers of held requests that still run outside that wait: never killed, so still waiting
    // in a way a signal can end.
    QList<qint64> callersAwake() const;

    // `ms` from now the share is released from a thread of its own, whatever the calling thread is
    // caught in then, so that a test that waits on the share itself still comes to an end.
    void releaseAfter(int ms);
    // Ends the daemon, which fails every held request and lets its caller go on, and detaches
    // the mount. True once every caller of a held request has ended and, if it was a child of this
    // process, been reaped.
    bool release();

private:
    void stopWatchdog();
    // Callers of held requests that are still there, bar zombies of other processes.
    QList<qint64> callersLeft() const;
    bool mounted() const;

    QTemporaryDir m_dir;
    QString m_source;
    QString m_mountPoint;
    QString m_control;
    QString m_heldLog;
    QProcess m_daemon;
    qint64 m_daemonPid = 0;

    std::thread m_watchdog;
    std::mutex m_watchdogLock;
    std::condition_variable m_watchdogWake;
    bool m_watchdogCancelled = false;
};
