#include "transcode/resizeprogress.h"

#include <QByteArrayView>

#include <algorithm>
#include <cmath>

namespace {

// A status line is far shorter; a stream that never ends its line is not let to grow without end.
constexpr qsizetype unfinishedBound = 4096;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads one or more digits at *at as a number and moves past them.
std::optional<double> digitsAt(QByteArrayView text, qsizetype *at, qsizetype *count = nullptr)
{
    const qsizetype start = *at;
    double value = 0;
    while (*at < text.size() && isDigit(text[*at]))
        value = value * 10 + (text[(*at)++] - '0');
    if (count)
        *count = *at - start;
    if (*at == start)
        return std::nullopt;
    return value;
}

bool skip(QByteArrayView text, qsizetype *at, char c)
{
    if (*at >= text.size() || text[*at] != c)
        return false;
    ++*at;
    return true;
}

// The time code the tool prints after "time=": "-00:00:00.07", "00:00:01.96", "125:00:00.70"
// (the hours take as many digits as they need).
std::optional<double> timeCodeAt(QByteArrayView text, qsizetype at)
{
    const bool negative = skip(text, &at, '-');
    const std::optional<double> hours = digitsAt(text, &at);
    if (!hours || !skip(text, &at, ':'))
        return std::nullopt;
    qsizetype count = 0;
    const std::optional<double> minutes = digitsAt(text, &at, &count);
    if (!minutes || count != 2 || !skip(text, &at, ':'))
        return std::nullopt;
    const std::optional<double> seconds = digitsAt(text, &at, &count);
    if (!seconds || count != 2 || !skip(text, &at, '.'))
        return std::nullopt;
    const std::optional<double> fraction = digitsAt(text, &at, &count);
    if (!fraction)
        return std::nullopt;
    const double value = *hours * 3600 + *minutes * 60 + *seconds + *fraction / std::pow(10.0, double(count));
    if (!std::isfinite(value))
        return std::nullopt;
    return negative ? 0.0 : value;
}

} // namespace

std::optional<double> ResizeProgress::elapsedSeconds(const QByteArray &lines)
{
    // The status line looks like
    //   frame=   50 fps=0.0 q=-1.0 Lsize=      62kB time=00:00:01.96 bitrate= 257.6kbits/s speed=  80x
    // and several of them may share one chunk, separated by "\r", behind header lines with other
    // time codes ("  Duration: 00:03:00.00, start: 0.000000"): only the latest status counts.
    static constexpr QByteArrayView key("time=");
    const QByteArrayView text(lines);
    qsizetype at = text.size();
    while (at > 0) {
        at = text.lastIndexOf(key, at - 1);
        if (at < 0)
            break;
        if (const std::optional<double> seconds = timeCodeAt(text, at + key.size()))
            return seconds;
    }
    return std::nullopt;
}

std::optional<double> ResizeProgress::read(const QByteArray &chunk)
{
    m_unfinished += chunk;
    const qsizetype end = std::max(m_unfinished.lastIndexOf('\r'), m_unfinished.lastIndexOf('\n')) + 1;
    const QByteArray whole = m_unfinished.left(end);
    m_unfinished.remove(0, end);
    if (m_unfinished.size() > unfinishedBound)
        m_unfinished = m_unfinished.right(unfinishedBound);
    return elapsedSeconds(whole);
}
