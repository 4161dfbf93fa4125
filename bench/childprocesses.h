#pragma once

#include <QList>
#include <QString>

// The driver's own children and the niceness of their threads, read from /proc. Linux keeps a
// niceness per thread: setpriority() on a process id changes its first thread only.
namespace ChildProcesses {

struct Thread
{
    qint64 tid = 0;
    int nice = 0;
    qint64 cpuTicks = 0; // user + system, in clock ticks
};

QList<qint64> ofThisProcess();
// The command name (/proc/PID/comm): "creator" for the transcoder, "sniffer" for the probe.
QString name(qint64 pid);
// One entry per thread of `pid`; empty once it is gone.
QList<Thread> threads(qint64 pid);
// Sets every thread of `pid` to `nice`; returns how many threads had another value.
int setThreadNiceness(qint64 pid, int nice);

} // namespace ChildProcesses
