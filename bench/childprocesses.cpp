/*
 * Finds this process's children and their threads by reading /proc, and changes niceness thread by
 * thread. Processes and threads may end between listing and reading, so an entry that can no
 * longer be opened is skipped.
 */
#include "childprocesses.h"

#include <QDir>
#include <QFile>

#include <optional>

#include <sys/resource.h>

namespace ChildProcesses {

namespace {

QStringList taskIds(const QString &procFolder)
{
    return QDir(procFolder + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

// Fields 14, 15 and 19 of /proc/PID/task/TID/stat; the name in field 2 may hold spaces and
// parentheses, so counting starts after its closing one.
std::optional<Thread> threadOf(const QString &folder, const QString &tid)
{
    QFile file(QStringLiteral("%1/task/%2/stat").arg(folder, tid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = file.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // fields[0] is field 3, the state.
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    bool ok = false;
    Thread thread;
    thread.tid = tid.toLongLong();
    // Field n is at index n - 3, so 19 is at 16, and 14 and 15 are at 11 and 12. On a line cut
    // short value() gives an empty array, the conversion fails and the thread is dropped.
    thread.nice = fields.value(16).toInt(&ok);
    thread.cpuTicks = fields.value(11).toLongLong() + fields.value(12).toLongLong();
    return ok ? std::optional<Thread>(thread) : std::nullopt;
}

} // namespace

QList<qint64> ofThisProcess()
{
    QList<qint64> pids;
    // The kernel lists children under the thread that created them, so every thread's list has to
    // be read.
    for (const QString &tid : taskIds(QStringLiteral("/proc/self"))) {
        QFile file(QStringLiteral("/proc/self/task/%1/children").arg(tid));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // An empty list still splits into one empty entry; it converts to 0 and is left out.
        for (const QByteArray &pid : file.readAll().simplified().split(' ')) {
            if (const qint64 value = pid.toLongLong(); value > 0)
                pids.append(value);
        }
    }
    return pids;
}

QString name(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/comm").arg(pid));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll().trimmed()) : QString();
}

QList<Thread> threads(qint64 pid)
{
    QList<Thread> list;
    const QString folder = QStringLiteral("/proc/%1").arg(pid);
    for (const QString &tid : taskIds(folder)) {
        if (const std::optional<Thread> thread = threadOf(folder, tid))
            list.append(*thread);
    }
    return list;
}

int setThreadNiceness(qint64 pid, int nice)
{
    int changed = 0;
    for (const Thread &thread : threads(pid)) {
        // A thread already at `nice` is not counted, nor is one whose change fails.
        if (thread.nice != nice && ::setpriority(PRIO_PROCESS, id_t(thread.tid), nice) == 0)
            ++changed;
    }
    return changed;
}

} // namespace ChildProcesses
