#pragma once

#include <QSlider>

// A slider that keeps the exact double it was given (52.0833… stays 52.0833…), while its knob
// shows the nearest whole position.
class DoubleSlider final : public QSlider
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DoubleSlider)

public:
    explicit DoubleSlider(QWidget *parent = nullptr);

    double doubleValue() const { return m_value; }
    // Kept within the slider's range; sends no signal, like a programmatic set.
    void setDoubleValue(double value);

signals:
    // Every move by the user, also one that ends on the whole number the knob already shows
    // (52.0833… dragged and let go at 52 is a move to 52).
    void userMoved(double value);

private:
    double m_value;
};
