// libFuzzer entry: one probe report per input, read as FileProbe reads the tool's output.
// Besides crashes and sanitizer reports, a broken invariant of the record aborts the run.

#include "probe/fileprobe.h"
#include "transcode/resizearguments.h"
#include "util/diagnostics.h"

#include <QByteArray>
#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// An existing path with no extension: lstat succeeds and the "txt" refusal does not apply.
const QString probedPath = QStringLiteral("/dev/null");

void check(bool condition, const char *what)
{
    if (condition)
        return;
    std::fprintf(stderr, "FileProbe invariant broken: %s\n", what);
    std::abort();
}

void checkRecord(const FileProbe &probe)
{
    check(probe.fileFullPath == probedPath, "fileFullPath is the probed path");
    check(probe.fileSizeHuman.has_value(), "fileSizeHuman is always set");
    check(!(probe.hasErrors && probe.isValidMediaFile), "an error report is never valid media");
    check(!probe.hasErrors || probe.numberOfStreams == 0, "an error report leaves numberOfStreams at 0");
    check(probe.numberOfStreams >= 0, "numberOfStreams is not negative");
    if (!probe.isValidMediaFile) {
        check(!probe.hasVideoTrack && !probe.hasAudioTrack && !probe.hasSubtitleTrack && !probe.isEncrypted,
              "invalid media has no stream flags");
        check(!probe.videoWidth && !probe.videoHeight && !probe.videoRatio, "invalid media has no geometry");
        check(probe.tracksInfo.isEmpty() && probe.metadata.isEmpty(), "invalid media has no summaries");
        check(probe.duration == 0 && probe.bitRate == 0, "invalid media has no container values");
        return;
    }
    check(probe.numberOfStreams > 0, "valid media lists streams");
    check(probe.tracksInfo.size() <= probe.numberOfStreams, "one summary per stream at most");
    check(probe.metadata.size() == 12, "twelve metadata entries");
    if (!probe.hasVideoTrack)
        check(!probe.videoWidth && !probe.videoHeight && !probe.videoRatio, "no geometry without a video track");
    for (const QVariantMap &track : probe.tracksInfo)
        check(track.size() == 9, "nine summary entries per track");
    // What the controller does next with an accepted record.
    if (probe.videoWidth && probe.videoHeight && *probe.videoWidth != 0 && *probe.videoHeight != 0) {
        const QStringList arguments = resizeArguments(probe, probedPath, QStringLiteral("/dev/null.mp4"),
                                                      {*probe.videoWidth, *probe.videoHeight});
        check(arguments.size() >= 16, "a full resize argument list");
    }
    check(FileProbe::durationText(probe.duration).size() >= 11, "a clock reading of the duration");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Parse errors and argument lists would flood the output; one capture per input keeps memory flat.
    const Diagnostics::Capture quiet;
    const QByteArray report(reinterpret_cast<const char *>(data), qsizetype(size));
    const FileProbe probe(probedPath, report);
    checkRecord(probe);

    // Reading is deterministic: the same bytes give the same record.
    const FileProbe again(probedPath, report);
    check(again.isValidMediaFile == probe.isValidMediaFile && again.numberOfStreams == probe.numberOfStreams
              && again.videoWidth == probe.videoWidth && again.videoHeight == probe.videoHeight
              && again.tracksInfo == probe.tracksInfo
              && (again.duration == probe.duration || (std::isnan(again.duration) && std::isnan(probe.duration))),
          "the same report gives the same record");
    return 0;
}
