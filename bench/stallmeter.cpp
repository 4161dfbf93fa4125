#include "stallmeter.h"

#include <algorithm>

namespace {
qint64 overlap(qint64 a, qint64 b, StallMeter::Span span)
{
    return std::max<qint64>(0, std::min(b, span.to) - std::max(a, span.from));
}
} // namespace

StallMeter::StallMeter(QObject *parent)
    : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(int(intervalNs / 1'000'000));
    connect(&m_timer, &QTimer::timeout, this, [this] { m_ticks.append(m_clock.nsecsElapsed()); });
}

void StallMeter::start()
{
    m_clock.start();
    m_ticks.clear();
    m_ticks.reserve(1 << 16);
    m_ticks.append(0);
    m_timer.start();
}

qint64 StallMeter::now() const
{
    return m_clock.nsecsElapsed();
}

StallMeter::Stall StallMeter::longestStall(Span window, Span excluded) const
{
    Stall longest;
    for (qsizetype i = 1; i < m_ticks.size(); ++i) {
        const qint64 b = m_ticks.at(i);
        if (b <= window.from)
            continue;
        const qint64 a = std::max(m_ticks.at(i - 1), window.from);
        if (a >= window.to)
            break;
        const qint64 late = std::max<qint64>(0, (b - a) - overlap(a, b, excluded) - intervalNs);
        if (longest.endedAt < 0 || late > longest.latenessNs)
            longest = {late, b};
    }
    return longest;
}

StallMeter::Stall StallMeter::longestStall(Span window) const
{
    return longestStall(window, Span{});
}

StallMeter::Stall StallMeter::stallAround(qint64 at) const
{
    for (qsizetype i = 1; i < m_ticks.size(); ++i) {
        if (m_ticks.at(i - 1) <= at && at < m_ticks.at(i))
            return {std::max<qint64>(0, m_ticks.at(i) - m_ticks.at(i - 1) - intervalNs), m_ticks.at(i)};
    }
    return {};
}
