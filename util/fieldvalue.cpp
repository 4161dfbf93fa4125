/*
 * Reads the number at the start of a text and never reports failure: what follows the number is
 * ignored, and a text that starts with none gives 0. Both functions skip white space, take the
 * sign off, read the magnitude and put the sign back last.
 */
#include "util/fieldvalue.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

QByteArray trimmedFront(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    return text.mid(i).toLatin1();
}

} // namespace

namespace FieldValue {

qint64 integerValue(const QString &text)
{
    const QByteArray bytes = trimmedFront(text);
    const char *p = bytes.constData();
    const char *end = p + bytes.size();
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    // Saturate rather than wrap on absurdly long digit runs.
    qint64 value = 0;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
        const int digit = *p - '0';
        // Tested before multiplying, since signed overflow is undefined. After 922337203685477580
        // a digit of 7 still fits and gives the maximum exactly; an 8 saturates.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10) {
            value = std::numeric_limits<qint64>::max();
            break;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

double doubleValue(const QString &text)
{
    const QByteArray bytes = trimmedFront(text);
    const char *p = bytes.constData();
    const char *end = p + bytes.size();
    const bool negative = p != end && *p == '-';
    if (p != end && (*p == '+' || *p == '-'))
        ++p;
    // from_chars takes no sign of its own but "-"; and never "inf"/"nan" here.
    if (p == end || !((*p >= '0' && *p <= '9') || *p == '.'))
        return 0;
    double value = 0;
    // Takes the longest valid prefix: "12.5px" gives 12.5, and "1e" gives 1. A lone "." passes the
    // test above but is an error here, hence 0.
    const auto [ptr, ec] = std::from_chars(p, end, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range)
        value = std::numeric_limits<double>::max();
    else if (ec != std::errc())
        return 0;
    return negative ? -value : value;
}

} // namespace FieldValue
