/*
 * Stamps the first paint event after arm() that finds the view holding an image whose cache key
 * differs from the one noted then.
 */
#include "firstpicture.h"

#include "stallmeter.h"

#include "views/imagedropview.h"

#include <QEvent>

FirstPicture::FirstPicture(ImageDropView *view, const StallMeter &meter)
    : QObject(view)
    , m_view(view)
    , m_meter(meter)
{
    view->installEventFilter(this);
}

void FirstPicture::arm()
{
    const QImage shown = m_view->image();
    // Zero stands for no picture: after arming an empty view, the first non-null image counts as
    // new.
    m_armedKey = shown.isNull() ? 0 : shown.cacheKey();
    m_paintedAt = -1;
}

qint64 FirstPicture::paintedAt() const
{
    return m_paintedAt;
}

bool FirstPicture::eventFilter(QObject *watched, QEvent *event)
{
    // The paint is about to draw the image the view holds now.
    if (m_paintedAt < 0 && event->type() == QEvent::Paint) {
        const QImage shown = m_view->image();
        if (!shown.isNull() && shown.cacheKey() != m_armedKey)
            m_paintedAt = m_meter.now();
    }
    return QObject::eventFilter(watched, event);
}
