#include "app/doubleslider.h"

#include <QSignalBlocker>

#include <cmath>

DoubleSlider::DoubleSlider(QWidget *parent)
    : QSlider(parent)
    , m_value(value())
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
