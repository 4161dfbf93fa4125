#include "transcode/refusalcause.h"

#include "transcode/opener.h"

#include <QFileInfo>

namespace {
// What the probe tool says of a file no demuxer takes.
constexpr char invalidData[] = "Invalid data found when processing input";
} // namespace

QString refusalCause(const QString &path, const OpenVerdict &verdict)
{
    if (verdict.accepted() || !verdict.record)
        return {};
    const FileProbe &probe = *verdict.record;
    const QFileInfo file(path);
    const QString name = QStringLiteral("“%1”").arg(file.fileName().isEmpty() ? path : file.fileName());
    // What the file system says comes first: the probe's words for it are less clear.
    if (!file.exists())
        return file.isSymLink() ? QStringLiteral("%1 is a link to a file that is not there.").arg(name)
                                : QStringLiteral("%1 was not found.").arg(name);
    if (file.isDir())
        return QStringLiteral("%1 is a folder.").arg(name);
    if (!file.isReadable())
        return QStringLiteral("%1 cannot be read: permission denied.").arg(name);
    if (verdict.refusal == OpenVerdict::Refusal::Vob)
        return QStringLiteral("%1 is a VOB file.").arg(name);
    // A failure worded as a sentence of its own ("The file did not answer …") stays one.
    if (!verdict.probeFailure.isEmpty())
        return verdict.probeFailure.front().isUpper()
                   ? QStringLiteral("%1 could not be examined. %2").arg(name, verdict.probeFailure)
                   : QStringLiteral("%1 could not be examined: %2.").arg(name, verdict.probeFailure);
    // The tool's words for a file that is no media at all; they stay behind the details.
    if (probe.hasErrors && probe.errorText && probe.errorText->contains(QLatin1String(invalidData)))
        return QStringLiteral("%1 is not a video file.").arg(name);
    if (probe.hasErrors)
        return probe.errorText ? QStringLiteral("The probe tool says of %1: %2.").arg(name, *probe.errorText)
                               : QStringLiteral("The probe tool could not read %1.").arg(name);
    if (file.size() == 0)
        return QStringLiteral("%1 is empty.").arg(name);
    if (!probe.isValidMediaFile)
        return QStringLiteral("%1 is not a media file.").arg(name);
    if (probe.isEncrypted)
        return QStringLiteral("%1 is encrypted.").arg(name);
    if (!probe.hasVideoTrack)
        return QStringLiteral("%1 has no video track.").arg(name);
    return QStringLiteral("%1 has no frame size.").arg(name);
}

QString refusalDetails(const OpenVerdict &verdict)
{
    if (verdict.accepted() || !verdict.record)
        return {};
    const FileProbe &probe = *verdict.record;
    if (probe.hasErrors && probe.errorText && probe.errorText->contains(QLatin1String(invalidData)))
        return QStringLiteral("The probe tool says: %1").arg(*probe.errorText);
    return {};
}
