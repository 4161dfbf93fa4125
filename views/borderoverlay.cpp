/*
 * Paints a rounded border as a see-through child widget laid over its parent. The constructor
 * takes the parent's size only once, so the owner has to call setGeometry when the parent resizes;
 * setBorder stores the look and schedules the repaint that draws it.
 */
#include "borderoverlay.h"

#include <QPainter>
#include <QPainterPath>

BorderOverlay::BorderOverlay(QWidget *view)
    : QWidget(view)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(view->rect());
}

void BorderOverlay::setBorder(const QColor &color, double width, double cornerRadius)
{
    m_color = color;
    m_width = width;
    m_cornerRadius = cornerRadius;
    update();
}

void BorderOverlay::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    if (m_width <= 0.0 || !m_color.isValid())
        return;
    // The border lies inside the bounds, its outer edge on the rounded outline.
    const double half = m_width / 2.0;
    const QRectF outline = QRectF(rect()).adjusted(half, half, -half, -half);
    if (outline.width() < 0.0 || outline.height() < 0.0)
        return;
    QPainterPath path;
    // The pen straddles the path, so the radius shrinks with the inset: width 4 and corner radius
    // 10 draw a path of radius 8, whose outer edge has radius 10.
    const double radius = qMax(0.0, m_cornerRadius - half);
    path.addRoundedRect(outline, radius, radius);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_color, m_width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}
