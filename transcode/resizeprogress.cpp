#include "transcode/resizeprogress.h"

#include "util/utils.h"

#include <QString>
#include <QStringDecoder>

#include <cmath>

namespace ResizeProgress {

std::optional<double> elapsedSeconds(const QByteArray &chunk)
{
    // The status line looks like
    //   frame=   50 fps=0.0 q=-1.0 Lsize=      62kB time=00:00:01.96 bitrate= 257.6kbits/s speed=  80x
    // and several of them may share one chunk, separated by "\r". The first time code wins, even one
    // that stands before "time=".
    // Stateless: a chunk cut inside a multi-byte character counts as invalid, not as pending.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder(chunk);
    if (decoder.hasError())
        return std::nullopt;
    if (!text.contains(u"time="))
        return std::nullopt;

    const QStringList matches = Utils::matchesForRegex(
        QStringLiteral("([0-9][0-9]):([0-9][0-9]):([0-9][0-9]).([0-9][0-9])"), text);
    if (matches.isEmpty())
        return std::nullopt;
    const double seconds = Utils::timeToSeconds(matches.first());
    if (std::isnan(seconds))
        return std::nullopt;
    return seconds;
}

} // namespace ResizeProgress
