#include "proberun.h"

#include "util/childprocess.h"

#include <QDeadlineTimer>
#include <QProcess>

#include <memory>

namespace ProbeRun {

Result run(const QString &program, const QStringList &arguments, int timeoutMs)
{
    Result result;
    if (program.isEmpty()) {
        result.errorText = QStringLiteral("the probe tool is missing");
        return result;
    }

    // On the heap: a tool that does not die when killed must outlive this call (see below).
    auto owned = std::make_unique<QProcess>();
    QProcess &process = *owned;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    ChildProcess::dieWithParent(process);
    process.start(QIODevice::ReadOnly);

    const QDeadlineTimer deadline(timeoutMs);
    if (!process.waitForStarted(int(deadline.remainingTime()))) {
        result.errorText = process.errorString();
        return result;
    }

    // Drain standard output as it comes, so a large report never fills the pipe.
    while (process.state() != QProcess::NotRunning) {
        if (deadline.hasExpired()) {
            // Waiting, here or in QProcess's destructor, for one stuck in the kernel would hang the
            // caller; such a one is let go and deletes itself.
            if (!ChildProcess::killWithoutWaiting(process))
                (void)owned.release();
            result.errorText = QStringLiteral("the probe tool did not finish within %1 ms").arg(timeoutMs);
            result.output.clear();
            return result;
        }
        process.waitForReadyRead(int(deadline.remainingTime()));
        result.output += process.readAllStandardOutput();
    }
    result.output += process.readAllStandardOutput();
    result.ok = true;
    return result;
}

} // namespace ProbeRun
