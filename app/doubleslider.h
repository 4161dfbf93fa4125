#pragma once

#include <QSlider>

// A slider that keeps the exact double it was given (52.0833… stays 52.0833…),
// while its knob shows the nearest whole position.
class DoubleSlider final : public QSlider
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DoubleSlider)

public:
    explicit DoubleSlider(QWidget *parent = nullptr);

    double doubleValue() const { return m_value; }
    // Kept within the slider's range; sends no action, like a programmatic set.
    void setDoubleValue(double value);

private:
    double m_value;
};
