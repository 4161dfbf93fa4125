/*
 * Samples an elapsed-time clock from a 10 ms event-loop timer, then works out how late the samples
 * came. start() seeds m_ticks with a tick at 0, the timer's handler appends to it, and the queries
 * walk neighbouring ticks: whatever a gap has beyond intervalNs is lateness. When thread times are
 * recorded, m_times grows in step with m_ticks, so one index serves both. A gap shows up only once
 * a tick has closed it, so the event loop must run again after the measured work before a query
 * can see its stall.
 */
#include "stallmeter.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {
// Spans that do not meet give a negative difference, raised to 0. With a = 10, b = 50 and a span
// from 40 to 90 the result is 50 - 40 = 10.
qint64 overlap(qint64 a, qint64 b, StallMeter::Span span)
{
    return std::max<qint64>(0, std::min(b, span.to) - std::max(a, span.from));
}
} // namespace

StallMeter::StallMeter(QObject *parent)
    : QObject(parent)
{
    // A coarse timer, Qt's default, may fire some 5% off its interval, which would pass for
    // lateness.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(int(intervalNs / 1'000'000));
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_ticks.append(m_clock.nsecsElapsed());
        if (m_recordTimes)
            m_times.append(readThreadTimes());
    });
}

StallMeter::~StallMeter()
{
    if (m_schedstat >= 0)
        ::close(m_schedstat);
}

void StallMeter::recordThreadTimes(bool on)
{
    m_recordTimes = on;
}

void StallMeter::start()
{
    // The thread that runs the timer is the one measured.
    if (m_recordTimes && m_schedstat < 0)
        m_schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    m_clock.start();
    m_ticks.clear();
    // Room for 131072 ticks, nearly 22 minutes, so that the handler does not reallocate while it
    // measures.
    m_ticks.reserve(1 << 17);
    m_ticks.append(0);
    m_times.clear();
    if (m_recordTimes) {
        m_times.reserve(1 << 17);
        m_times.append(readThreadTimes());
    }
    m_timer.start();
}

StallMeter::ThreadTimes StallMeter::readThreadTimes() const
{
    ThreadTimes times;
    // "CPU_NS WAIT_NS TIMESLICES\n"; kept open and read again from its start, one syscall a tick.
    char text[96];
    if (m_schedstat >= 0) {
        const ssize_t n = ::pread(m_schedstat, text, sizeof text - 1, 0);
        if (n > 0) {
            text[n] = 0;
            long long cpu = -1, wait = -1;
            if (std::sscanf(text, "%lld %lld", &cpu, &wait) == 2) {
                times.cpuNs = cpu;
                times.waitNs = wait;
            }
        }
    }
    rusage usage{};
    if (::getrusage(RUSAGE_THREAD, &usage) == 0) {
        times.minorFaults = usage.ru_minflt;
        times.majorFaults = usage.ru_majflt;
        times.voluntarySwitches = usage.ru_nvcsw;
        times.involuntarySwitches = usage.ru_nivcsw;
    }
    return times;
}

qint64 StallMeter::now() const
{
    return m_clock.nsecsElapsed();
}

// Needs tick >= 1, since the tick before it is read too. With recording off m_times is empty and
// both ThreadTimes stay at -1.
StallMeter::Stall StallMeter::stallAt(qsizetype tick, qint64 latenessNs) const
{
    Stall stall{latenessNs, m_ticks.at(tick), m_ticks.at(tick - 1), {}, {}};
    if (tick < m_times.size()) {
        stall.before = m_times.at(tick - 1);
        stall.after = m_times.at(tick);
    }
    return stall;
}

template<typename Gap>
void StallMeter::forEachGap(Span window, Gap gap) const
{
    // Each gap between two ticks that reaches into the window, cut at its start.
    for (qsizetype i = 1; i < m_ticks.size(); ++i) {
        const qint64 b = m_ticks.at(i);
        if (b <= window.from)
            continue;
        const qint64 a = std::max(m_ticks.at(i - 1), window.from);
        if (a >= window.to)
            break;
        // The end is not cut: with ticks at 0, 10, 22 and 60 and a window from 15 to 30, the gaps
        // are 15 to 22 and 22 to 60.
        gap(i, a, b);
    }
}

StallMeter::Stall StallMeter::longestStall(Span window, Span excluded) const
{
    qint64 longest = 0;
    qsizetype at = -1;
    forEachGap(window, [&](qsizetype i, qint64 a, qint64 b) {
        const qint64 late = std::max<qint64>(0, (b - a) - overlap(a, b, excluded) - intervalNs);
        // The first gap is taken even when it is not late, so a negative index means that no gap
        // reached the window.
        if (at < 0 || late > longest) {
            longest = late;
            at = i;
        }
    });
    return at < 0 ? Stall{} : stallAt(at, longest);
}

StallMeter::Stall StallMeter::longestStall(Span window) const
{
    return longestStall(window, Span{});
}

QList<StallMeter::Stall> StallMeter::stallsOver(Span window, qint64 latenessNs) const
{
    QList<Stall> stalls;
    forEachGap(window, [&](qsizetype i, qint64 a, qint64 b) {
        if (const qint64 late = (b - a) - intervalNs; late > latenessNs)
            stalls.append(stallAt(i, late));
    });
    return stalls;
}

StallMeter::Stall StallMeter::stallAround(qint64 at) const
{
    for (qsizetype i = 1; i < m_ticks.size(); ++i) {
        // An instant that falls on a tick belongs to the gap starting there; one after the last
        // tick has no gap yet.
        if (m_ticks.at(i - 1) <= at && at < m_ticks.at(i))
            return stallAt(i, std::max<qint64>(0, m_ticks.at(i) - m_ticks.at(i - 1) - intervalNs));
    }
    return {};
}
