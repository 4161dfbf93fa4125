/*
 * Words the progress line of a running job, judging the time left by the average pace so far.
 */
#include "util/progresstime.h"

#include <cmath>

namespace ProgressTime {

QString clockText(qint64 seconds)
{
    const qint64 h = seconds / 3600;
    const qint64 m = seconds / 60 % 60;
    const qint64 s = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QChar(u'0')).arg(s, 2, 10, QChar(u'0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QChar(u'0'));
}

QString text(qint64 elapsedMs, std::optional<double> percent)
{
    QString line = QStringLiteral("Elapsed %1").arg(clockText(elapsedMs / 1000));
    // The lower bound also keeps the division below away from zero.
    if (percent && *percent >= 1 && *percent < 100 && elapsedMs >= 2000) {
        const double p = *percent;
        // At 25 percent after 60 seconds this is 60 * 75 / 25 = 180, shown as 3:00. Rounded up, so
        // unfinished work never shows 0:00.
        const auto remaining = qint64(std::ceil(double(elapsedMs) / 1000 * (100 - p) / p));
        line += QStringLiteral(" · about %1 left").arg(clockText(remaining));
    }
    return line;
}

} // namespace ProgressTime
