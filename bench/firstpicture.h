#pragma once

#include <QObject>

class ImageDropView;
class StallMeter;

// When the poster view first paints a still that it did not hold when arm() was called, on the
// stall meter's clock. The view keeps the last video's still while the next one opens, so a
// non-null image alone does not mean the new picture is up.
class FirstPicture final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FirstPicture)

public:
    FirstPicture(ImageDropView *view, const StallMeter &meter);

    void arm();
    // -1 until a new picture was painted after arm().
    qint64 paintedAt() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ImageDropView *m_view;
    const StallMeter &m_meter;
    qint64 m_armedKey = 0;
    qint64 m_paintedAt = -1;
};
