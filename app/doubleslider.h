#pragma once

#include <QSlider>
#include <QStyleOptionSlider>

// A slider that keeps the exact double it was given (52.0833… stays 52.0833…), while its knob
// shows the nearest whole position. Its tick marks are drawn in the palette's text colour, which
// every palette sets apart from the window (the styles' own shade of the window colour is lost
// on a dark one).
class DoubleSlider final : public QSlider
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DoubleSlider)

public:
    explicit DoubleSlider(QWidget *parent = nullptr);
    explicit DoubleSlider(Qt::Orientation orientation, QWidget *parent = nullptr);

    double doubleValue() const { return m_value; }
    // Kept within the slider's range; sends no signal, like a programmatic set.
    void setDoubleValue(double value);

    // A primary click on the groove moves the knob to the value under the pointer (and a drag
    // goes on from there), instead of a page step towards it. Off by default.
    void setJumpsToClick(bool jumps);
    // The whole value at `point`, as a click there would choose it.
    int valueAt(const QPoint &point) const;

signals:
    // Every move by the user, also one that ends on the whole number the knob already shows
    // (52.0833… dragged and let go at 52 is a move to 52).
    void userMoved(double value);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void connectMoves();
    // Where the knob's centre can be along the groove: its first pixel and how far it travels.
    struct Track
    {
        bool horizontal;
        int start;
        int span;
    };
    Track trackOf(const QStyleOptionSlider &option) const;

    double m_value;
    bool m_jumpsToClick = false;
};
