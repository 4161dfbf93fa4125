#pragma once

#include <QColor>
#include <QWidget>

// Draws a ViewLayer's border over its widget and the widget's children. It covers the whole
// widget and lets the mouse through.
class BorderOverlay final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BorderOverlay)

public:
    explicit BorderOverlay(QWidget *view);

    void setBorder(const QColor &color, double width, double cornerRadius);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
    double m_width = 0.0;
    double m_cornerRadius = 0.0;
};
