/*
 * Turns a path into a FileProbe in one blocking call: it makes the path absolute, asks whether
 * there is a reason not to probe, and only then runs the tool. Whatever stops it earlier, the
 * caller still gets an unprobed result.
 */
#include "blockingprobe.h"

#include "proberun.h"

#include "util/diagnostics.h"
#include "util/mediatools.h"

namespace BlockingProbe {

FileProbe probe(const QString &path)
{
    const QString absolute = FileProbe::absolutePath(path);
    // Leaves without a message, unlike the two failures below.
    if (absolute.isEmpty())
        return FileProbe::unprobed(absolute);
    if (const QString reason = FileProbe::reasonNotToProbe(absolute); !reason.isEmpty()) {
        Diagnostics::printLine(QStringLiteral("Could not run the probe tool on %1: %2").arg(absolute, reason));
        return FileProbe::unprobed(absolute);
    }
    const ProbeRun::Result run = ProbeRun::run(MediaTools::locate(QString::fromLatin1(MediaTools::sniffer)),
                                               FileProbe::toolArguments(absolute), FileProbe::toolTimeoutMs);
    if (!run.ok) {
        Diagnostics::printLine(QStringLiteral("Could not run the probe tool on %1: %2").arg(absolute, run.errorText));
        return FileProbe::unprobed(absolute);
    }
    return FileProbe(absolute, run.output);
}

} // namespace BlockingProbe
