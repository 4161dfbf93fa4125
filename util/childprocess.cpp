#include "util/childprocess.h"

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace ChildProcess {

void dieWithParent(QProcess &process)
{
    // Taken before the fork: a parent that died before prctl() took effect is seen as a changed
    // parent id afterwards, and the signal would never come.
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::raise(SIGKILL);
    });
}

bool killWithoutWaiting(QProcess &process)
{
    constexpr int killWaitMs = 50;
    if (process.state() == QProcess::NotRunning)
        return true;
    process.kill();
    if (process.waitForFinished(killWaitMs))
        return true;
    process.closeReadChannel(QProcess::StandardOutput);
    process.setParent(nullptr);
    QObject::connect(&process, &QProcess::finished, &process, &QObject::deleteLater);
    return false;
}

} // namespace ChildProcess
