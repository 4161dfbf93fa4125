#include "app/doubleslider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

DoubleSlider::DoubleSlider(QWidget *parent)
    : QSlider(parent)
    , m_value(value())
{
    connectMoves();
}

DoubleSlider::DoubleSlider(Qt::Orientation orientation, QWidget *parent)
    : QSlider(orientation, parent)
    , m_value(value())
{
    connectMoves();
}

void DoubleSlider::connectMoves()
{
    // A set by code (or the designer's start value) makes the position the value.
    connect(this, &QSlider::valueChanged, this, [this](int position) { m_value = position; });
    // Each key, click or drag step; the position is already the new one.
    connect(this, &QAbstractSlider::actionTriggered, this, [this] { emit userMoved(sliderPosition()); });
    // A drag that comes back to where the knob was has changed no position, yet it is a choice.
    connect(this, &QAbstractSlider::sliderReleased, this, [this] {
        if (m_value != sliderPosition())
            emit userMoved(sliderPosition());
    });
}

void DoubleSlider::setDoubleValue(double value)
{
    if (std::isnan(value))
        value = minimum();
    m_value = std::clamp(value, double(minimum()), double(maximum()));
    const QSignalBlocker blocker(this);
    setValue(int(std::lround(m_value)));
}

void DoubleSlider::setJumpsToClick(bool jumps)
{
    m_jumpsToClick = jumps;
}

DoubleSlider::Track DoubleSlider::trackOf(const QStyleOptionSlider &option) const
{
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    // The knob's centre travels the groove less the knob's own length.
    const bool horizontal = orientation() == Qt::Horizontal;
    const int length = horizontal ? handle.width() : handle.height();
    return {horizontal, (horizontal ? groove.x() : groove.y()) + length / 2,
            (horizontal ? groove.width() : groove.height()) - length};
}

int DoubleSlider::valueAt(const QPoint &point) const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const Track track = trackOf(option);
    const int at = (track.horizontal ? point.x() : point.y()) - track.start;
    return QStyle::sliderValueFromPosition(minimum(), maximum(), at, track.span, option.upsideDown);
}

void DoubleSlider::mousePressEvent(QMouseEvent *event)
{
    if (m_jumpsToClick && event->button() == Qt::LeftButton) {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QStyle::SubControl hit = style()->hitTestComplexControl(QStyle::CC_Slider, &option,
                                                                      event->position().toPoint(), this);
        if (hit != QStyle::SC_SliderHandle) {
            // A move as a key or a drag makes it: userMoved() and valueChanged() follow. The press
            // then lands on the knob, so that holding the button drags on from here.
            setSliderPosition(valueAt(event->position().toPoint()));
        }
    }
    QSlider::mousePressEvent(event);
}

void DoubleSlider::paintEvent(QPaintEvent *event)
{
    if (tickPosition() == QSlider::NoTicks) {
        QSlider::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionSlider option;
    initStyleOption(&option);
    // The groove and knob as the style draws them, placed for the ticks; the ticks are ours.
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);

    const auto [horizontal, start, span] = trackOf(option);
    const int interval = tickInterval() > 0 ? tickInterval() : std::max(1, singleStep());
    const int tick = std::max(3, style()->pixelMetric(QStyle::PM_SliderTickmarkOffset, &option, this) - 1);

    QColor colour = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text);
    colour.setAlphaF(colour.alphaF() * 0.7);
    painter.setPen(QPen(colour, 1));
    const QRect area = rect();
    for (int v = minimum(); v <= maximum(); v += interval) {
        const int at = start + QStyle::sliderPositionFromValue(minimum(), maximum(), v, span, option.upsideDown);
        if (horizontal) {
            if (tickPosition() & QSlider::TicksAbove)
                painter.drawLine(at, area.top(), at, area.top() + tick - 1);
            if (tickPosition() & QSlider::TicksBelow)
                painter.drawLine(at, area.bottom() - tick + 1, at, area.bottom());
        } else {
            if (tickPosition() & QSlider::TicksLeft)
                painter.drawLine(area.left(), at, area.left() + tick - 1, at);
            if (tickPosition() & QSlider::TicksRight)
                painter.drawLine(area.right() - tick + 1, at, area.right(), at);
        }
        if (v > maximum() - interval)
            break;
    }
}
