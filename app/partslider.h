#pragma once

#include <QWidget>

// The stretch of a video that a resize keeps, as two handles over its frames: the start (the first
// frame kept) and the end (the frame after the last one kept), from 0 to the frame count. A
// click or a drag moves the nearer handle; with the focus, Left and Right move the chosen handle
// by a frame, Page Up and Page Down by a page, Home and End to the ends, and Space chooses the
// other handle.
class PartSlider final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PartSlider)

public:
    enum class Handle { Start, End };

    explicit PartSlider(QWidget *parent = nullptr);

    // The frames of the video; the whole of it is kept again.
    void setFrameCount(int frames);
    int frameCount() const { return m_count; }
    // Frames a page step moves.
    void setPageStep(int frames);
    // Sends no signal, like a programmatic set; kept within 0..count with at least a frame between.
    void setPart(int start, int end);
    int start() const { return m_start; }
    int end() const { return m_end; }
    Handle activeHandle() const { return m_active; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // Every move by the user, with the handle moved and the stretch as it is now.
    void userMoved(Handle handle, int start, int end);
    // A drag with the pointer has ended.
    void released(Handle handle);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // The handle's frame at the pointer's x, and the x of a frame.
    int frameAt(double x) const;
    double xOf(int frame) const;
    void move(Handle handle, int frame);

    int m_count = 1;
    int m_start = 0;
    int m_end = 1;
    int m_pageStep = 25;
    Handle m_active = Handle::Start;
    bool m_dragging = false;
};
