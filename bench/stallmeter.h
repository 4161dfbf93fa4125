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

    struct Stall
    {
        qint64 latenessNs = 0;
        qint64 endedAt = -1; // the tick that ended it; -1 when the window holds no tick
    };

    explicit StallMeter(QObject *parent = nullptr);

    void start();
    qint64 now() const;

    // The longest lateness of a tick in [window.from, window.to], leaving out the time that lies in `excluded` (a
    // blocking run that is reported on its own). Gaps are cut at the window's start, so a stall
    // before the window does not count.
    Stall longestStall(Span window, Span excluded) const;
    Stall longestStall(Span window) const;
    // The lateness of the tick that ended the wait spanning `at`: what a run of work at that moment cost.
    Stall stallAround(qint64 at) const;

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    QList<qint64> m_ticks;
};
