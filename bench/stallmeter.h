#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

// Records when a 10 ms timer really fires, so the lateness of the event loop can be read afterwards
// for any window of time. Times are nanoseconds on the meter's own clock.
class StallMeter final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StallMeter)

public:
    static constexpr qint64 intervalNs = 10'000'000;

    struct Span
    {
        qint64 from = 0;
        qint64 to = 0;
    };

    // What the meter's thread did up to a tick, from /proc/thread-self/schedstat and
    // getrusage(RUSAGE_THREAD); -1 where it was not read.
    struct ThreadTimes
    {
        qint64 cpuNs = -1;  // on a core
        qint64 waitNs = -1; // runnable, waiting for a core
        qint64 minorFaults = -1, majorFaults = -1;
        qint64 voluntarySwitches = -1, involuntarySwitches = -1;
    };

    struct Stall
    {
        qint64 latenessNs = 0;
        qint64 endedAt = -1; // the tick that ended it; -1 when the window holds no tick
        qint64 beganAt = -1; // the tick before it
        // At those two ticks, when recordThreadTimes() was on: the growth tells the process's own work on
        // the thread (cpu) from waiting for a core (wait) from being blocked (neither).
        ThreadTimes before, after;
    };

    explicit StallMeter(QObject *parent = nullptr);
    ~StallMeter() override;

    // Also reads the thread's times at every tick (a few microseconds each); before start().
    void recordThreadTimes(bool on);
    void start();
    qint64 now() const;

    // The longest lateness of a tick in [window.from, window.to], leaving out the time that lies in `excluded` (a
    // blocking run that is reported on its own). Gaps are cut at the window's start, so a stall
    // before the window does not count.
    Stall longestStall(Span window, Span excluded) const;
    Stall longestStall(Span window) const;
    // Every tick in the window later than `latenessNs`, in order.
    QList<Stall> stallsOver(Span window, qint64 latenessNs) const;
    // The lateness of the tick that ended the wait spanning `at`: what a run of work at that moment cost.
    Stall stallAround(qint64 at) const;

private:
    Stall stallAt(qsizetype tick, qint64 latenessNs) const;
    template<typename Gap>
    void forEachGap(Span window, Gap gap) const;
    ThreadTimes readThreadTimes() const;

    QElapsedTimer m_clock;
    bool m_recordTimes = false;
    int m_schedstat = -1;
    QList<ThreadTimes> m_times; // beside m_ticks when recorded
    QTimer m_timer;
    QList<qint64> m_ticks;
};
