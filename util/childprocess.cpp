#include "util/childprocess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QPointer>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#include <utility>

namespace ChildProcess {

namespace {

// Those let go on the main thread, so that the application's end can still reap them: by then no
// event loop runs their deleteLater().
QList<QPointer<QProcess>> &released()
{
    // Never destroyed: a child still stuck in the kernel when the program ends stays held here,
    // as let go, rather than becoming an object nothing refers to.
    static auto *processes = new QList<QPointer<QProcess>>;
    return *processes;
}

} // namespace

void dieWithParent(QProcess &process, bool smallPages)
{
    // Taken before the fork: a parent that died before prctl() took effect is seen as a changed
    // parent id afterwards, and the signal would never come.
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent, smallPages] {
        if (smallPages)
            ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::raise(SIGKILL);
    });
}

bool killWithoutWaiting(QProcess &process, int waitMs)
{
    if (process.state() == QProcess::NotRunning)
        return true;
    process.kill();
    if (process.waitForFinished(waitMs))
        return true;
    process.closeReadChannel(QProcess::StandardOutput);
    process.setParent(nullptr);
    QObject::connect(&process, &QProcess::finished, &process, &QObject::deleteLater);
    if (QCoreApplication::instance() && process.thread() == QCoreApplication::instance()->thread()) {
        released().removeAll(nullptr);
        released().append(&process);
    }
    return false;
}

int reapReleased(int waitMs)
{
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
    const QDeadlineTimer deadline(waitMs);
    QList<QPointer<QProcess>> kept;
    for (const QPointer<QProcess> &process : std::exchange(released(), {})) {
        if (!process)
            continue;
        if (process->state() != QProcess::NotRunning)
            process->waitForFinished(int(std::max<qint64>(deadline.remainingTime(), 0)));
        if (process->state() == QProcess::NotRunning)
            delete process.data();
        else
            kept.append(process);
    }
    // Appended: a finished() handler may have let another go meanwhile.
    released() += kept;
    return int(kept.size());
}

} // namespace ChildProcess
