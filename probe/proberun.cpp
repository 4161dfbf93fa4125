/*
 * Runs a program to its end while the caller waits, and returns its standard output or the reason
 * there is none. One deadline spans both the start and the run.
 */
#include "probe/proberun.h"

#include <QDeadlineTimer>
#include <QProcess>

namespace ProbeRun {

Result run(const QString &program, const QStringList &arguments, int timeoutMs)
{
    Result result;
    if (program.isEmpty()) {
        result.errorText = QStringLiteral("the probe tool is missing");
        return result;
    }

    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start(QIODevice::ReadOnly);

    // If starting takes 200 of 30000 ms, 29800 remain for the output; -1 never expires.
    const QDeadlineTimer deadline(timeoutMs);
    if (!process.waitForStarted(int(deadline.remainingTime()))) {
        result.errorText = process.errorString();
        return result;
    }

    // Drain standard output as it comes, so a large report never fills the pipe.
    while (process.state() != QProcess::NotRunning) {
        if (deadline.hasExpired()) {
            process.kill();
            process.waitForFinished(-1);
            result.errorText = QStringLiteral("the probe tool did not finish within %1 ms").arg(timeoutMs);
            result.output.clear();
            return result;
        }
        process.waitForReadyRead(int(deadline.remainingTime()));
        result.output += process.readAllStandardOutput();
    }
    // Takes what arrived after the last read, or everything when the process ended before the loop
    // began.
    result.output += process.readAllStandardOutput();
    // Means that the process ended within the deadline; its exit status is not looked at.
    result.ok = true;
    return result;
}

} // namespace ProbeRun
