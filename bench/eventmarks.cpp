/*
 * Stamps the meter's time on each Show and Hide event of the watched object, the newest replacing
 * the one before, and leaves the handling of the event as it was.
 */
#include "eventmarks.h"

#include "stallmeter.h"

#include <QEvent>

EventMarks::EventMarks(QObject *watched, const StallMeter &meter)
    : QObject(watched)
    , m_meter(meter)
{
    watched->installEventFilter(this);
}

bool EventMarks::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show)
        m_shown = m_meter.now();
    else if (event->type() == QEvent::Hide)
        m_hidden = m_meter.now();
    return QObject::eventFilter(watched, event);
}

qint64 EventMarks::lastShown() const
{
    return m_shown;
}

qint64 EventMarks::lastHidden() const
{
    return m_hidden;
}
