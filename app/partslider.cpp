/*
 * Draws a track with two bracket handles that mark the stretch of a video to keep, counted in
 * frames, and lets mouse and keys move them. The kept stretch runs from m_start up to but not
 * including m_end, with 0 <= m_start < m_end <= m_count. Mouse and key input both go through
 * move(), which holds the handles apart, repaints and emits userMoved(); setFrameCount() and
 * setPart() change the same state without emitting, so the owner can set it without hearing an
 * echo. xOf() and frameAt() convert between frames and widget pixels for painting and hit testing.
 */
#include "app/partslider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include <algorithm>
#include <cmath>

namespace {

// The handles' half width, which the track leaves at either end so that both can be grabbed.
constexpr int handleHalf = 5;
constexpr int trackHeight = 4;

} // namespace

PartSlider::PartSlider(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Keeps the whole again, as the old ends may not fit the new length. A count below 1 becomes 1,
// since xOf() divides by it.
void PartSlider::setFrameCount(int frames)
{
    m_count = std::max(frames, 1);
    m_start = 0;
    m_end = m_count;
    update();
}

void PartSlider::setPageStep(int frames)
{
    m_pageStep = std::max(frames, 1);
}

void PartSlider::setPart(int start, int end)
{
    // The end goes first because the start's upper bound depends on it: with 100 frames,
    // setPart(120, 120) gives end 100 and start 99.
    m_end = std::clamp(end, 1, m_count);
    m_start = std::clamp(start, 0, m_end - 1);
    update();
}

QSize PartSlider::sizeHint() const
{
    return {200, minimumSizeHint().height()};
}

QSize PartSlider::minimumSizeHint() const
{
    return {4 * handleHalf + 20, 2 * handleHalf + 8};
}

double PartSlider::xOf(int frame) const
{
    // At least 1, so that frameAt() never divides by zero in a very narrow widget. At width 211
    // the span is 200, and frame 50 of 100 lies at x = 105.
    const double span = std::max(width() - 2 * handleHalf - 1, 1);
    return handleHalf + span * frame / m_count;
}

// The inverse of xOf(), rounded to the nearest frame; positions beyond the track give 0 or
// m_count.
int PartSlider::frameAt(double x) const
{
    const double span = std::max(width() - 2 * handleHalf - 1, 1);
    return std::clamp(int(std::lround((x - handleHalf) / span * m_count)), 0, m_count);
}

void PartSlider::move(Handle handle, int frame)
{
    // A handle stops a frame short of the other: at least one frame is kept.
    if (handle == Handle::Start)
        frame = std::clamp(frame, 0, m_end - 1);
    else
        frame = std::clamp(frame, m_start + 1, m_count);
    // The handle moved last is the one that dragging and the keys act on next.
    m_active = handle;
    int &value = handle == Handle::Start ? m_start : m_end;
    value = frame;
    update();
    emit userMoved(handle, m_start, m_end);
}

void PartSlider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    const double middle = height() / 2.0;
    const QRectF track(xOf(0), middle - trackHeight / 2.0, xOf(m_count) - xOf(0), trackHeight);
    QColor groove = palette().color(group, QPalette::Text);
    groove.setAlphaF(0.25);
    painter.fillRect(track, groove);
    const QRectF kept(xOf(m_start), track.top(), xOf(m_end) - xOf(m_start), trackHeight);
    painter.fillRect(kept, palette().color(group, QPalette::Highlight));

    // The start's handle opens to the right, the end's to the left, like brackets.
    for (const Handle handle : {Handle::Start, Handle::End}) {
        const double x = xOf(handle == Handle::Start ? m_start : m_end);
        const double inward = handle == Handle::Start ? handleHalf : -handleHalf;
        QPainterPath bracket;
        bracket.moveTo(x + inward, 1);
        bracket.lineTo(x, 1);
        bracket.lineTo(x, height() - 1);
        bracket.lineTo(x + inward, height() - 1);
        const bool active = hasFocus() && handle == m_active;
        painter.setPen(QPen(palette().color(group, active ? QPalette::Highlight : QPalette::Text), active ? 3 : 2));
        painter.drawPath(bracket);
    }
}

void PartSlider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const double x = event->position().x();
    const int frame = frameAt(x);
    // The nearer handle; between them, on a tie, the one the pointer lies towards.
    const double toStart = std::abs(x - xOf(m_start));
    const double toEnd = std::abs(x - xOf(m_end));
    // Midway between the handles the frame is not below m_start, so the end's handle is taken.
    const Handle handle = toStart < toEnd || (toStart == toEnd && frame < m_start) ? Handle::Start : Handle::End;
    m_dragging = true;
    // The handle jumps to the pointer at once, and userMoved() is emitted even if its frame stays
    // the same.
    move(handle, frame);
}

void PartSlider::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    const int frame = frameAt(event->position().x());
    // Several pixels can fall on one frame; userMoved() is emitted only when the frame changes.
    if (frame != (m_active == Handle::Start ? m_start : m_end))
        move(m_active, frame);
}

void PartSlider::mouseReleaseEvent(QMouseEvent *event)
{
    // Clearing the flag in the test means released() comes once for a drag begun here; key moves
    // emit userMoved() alone.
    if (event->button() == Qt::LeftButton && std::exchange(m_dragging, false))
        emit released(m_active);
}

void PartSlider::keyPressEvent(QKeyEvent *event)
{
    // Steps may overshoot, as move() clamps them: Home on the end's handle stops at m_start + 1,
    // End on the start's at m_end - 1.
    const int at = m_active == Handle::Start ? m_start : m_end;
    switch (event->key()) {
    case Qt::Key_Left:
        move(m_active, at - 1);
        break;
    case Qt::Key_Right:
        move(m_active, at + 1);
        break;
    case Qt::Key_PageDown:
        move(m_active, at - m_pageStep);
        break;
    case Qt::Key_PageUp:
        move(m_active, at + m_pageStep);
        break;
    case Qt::Key_Home:
        move(m_active, 0);
        break;
    case Qt::Key_End:
        move(m_active, m_count);
        break;
    case Qt::Key_Space:
        m_active = m_active == Handle::Start ? Handle::End : Handle::Start;
        update();
        return;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
}
