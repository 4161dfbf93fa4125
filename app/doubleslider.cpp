#include "app/doubleslider.h"

#include <QSignalBlocker>

#include <cmath>

DoubleSlider::DoubleSlider(QWidget *parent)
    : QSlider(parent)
    , m_value(value())
{
    // A move by the user (or by the designer's start value) makes the position the value.
    connect(this, &QSlider::valueChanged, this, [this](int position) { m_value = position; });
}

void DoubleSlider::setDoubleValue(double value)
{
    if (std::isnan(value))
        value = minimum();
    m_value = std::clamp(value, double(minimum()), double(maximum()));
    const QSignalBlocker blocker(this);
    setValue(int(std::lround(m_value)));
}
