#pragma once

#include <QObject>

class StallMeter;

// When a widget was last shown and hidden, on the stall meter's clock. The progress sheet opens
// right after the probe of an opened video and closes right before the probe of a resize's output,
// so these two marks bound the probe runs that block the window.
class EventMarks final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EventMarks)

public:
    EventMarks(QObject *watched, const StallMeter &meter);

    qint64 lastShown() const;
    qint64 lastHidden() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    const StallMeter &m_meter;
    qint64 m_shown = -1;
    qint64 m_hidden = -1;
};
