/*
 * Regular-expression matching, time-code parsing and display formatting as static functions that
 * keep no state. A time code that cannot be read gives NaN rather than an error, so callers have
 * to test for it with std::isnan.
 */
#include "util/utils.h"

#include "util/diagnostics.h"

#include <QLocale>
#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <limits>

namespace {

// Locale-independent; the whole piece must be a number, white space included.
double readNumber(const QString &piece)
{
    // A character outside Latin-1 becomes '?', which stops from_chars short of the end.
    const QByteArray bytes = piece.toLatin1();
    const char *begin = bytes.constData();
    const char *end = begin + bytes.size();
    double value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // from_chars skips no leading blanks and stops at the first foreign character, so " 5" fails
    // on ec and "5x" on ptr; isfinite shuts out "inf".
    if (bytes.isEmpty() || ec != std::errc() || ptr != end || !std::isfinite(value))
        return std::numeric_limits<double>::quiet_NaN();
    return value;
}

} // namespace

QStringList Utils::matchesForRegex(const QString &pattern, const QString &text)
{
    const QRegularExpression expression(pattern);
    if (!expression.isValid()) {
        Diagnostics::printLine(QStringLiteral("invalid regex: ") + expression.errorString());
        return {};
    }
    QStringList matches;
    auto it = expression.globalMatch(text);
    while (it.hasNext())
        matches.append(it.next().captured(0));
    return matches;
}

double Utils::timeToSeconds(const QString &timeCode)
{
    const QStringList dotted = timeCode.split(u'.', Qt::SkipEmptyParts);
    const QStringList clock = dotted.value(0).split(u':', Qt::SkipEmptyParts);
    if (dotted.size() < 2 || clock.size() < 2)
        return std::numeric_limits<double>::quiet_NaN();

    const double f = readNumber(dotted.last());
    const double h = readNumber(clock.at(0));
    const double m = readNumber(clock.at(1));
    const double s = readNumber(clock.last());
    // "00:01:02.50" gives 0 + (60 + (0.5 + 2)) = 62.5. One unreadable piece is NaN and makes the
    // whole sum NaN, so the pieces need no checks of their own.
    return h * 3600 + (m * 60 + (f / 100 + s));
}

QString Utils::unbroken(QString text)
{
    return text.replace(u' ', QChar(0x00A0));
}

QString Utils::byteSizeText(qint64 bytes)
{
    return unbroken(QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat));
}
