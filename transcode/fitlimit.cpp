#include "transcode/fitlimit.h"

#include <cmath>

namespace {

// Past any disk, and far inside what qint64 holds once multiplied out.
constexpr double maxMegabytes = 1e9;

} // namespace

std::optional<qint64> FitLimit::bytesFrom(const QString &megabytesText)
{
    QString text = megabytesText.trimmed();
    // The user's own notation or a point: the field takes both.
    text.replace(u',', u'.');
    bool ok = false;
    const double megabytes = text.toDouble(&ok);
    if (!ok || !std::isfinite(megabytes) || megabytes <= 0 || megabytes > maxMegabytes)
        return std::nullopt;
    const qint64 bytes = std::llround(megabytes * 1e6);
    // 0 bytes would read as "no limit" further on.
    if (bytes < 1)
        return std::nullopt;
    return bytes;
}
