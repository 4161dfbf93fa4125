#pragma once

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QString>

#include <optional>

class QMimeData;
class QPainter;

// The window's image view, which also takes a video file dropped on it and announces it with
// fileAddedByDragAndDropNotification on the default NotificationCenter (several files or a folder
// with filesAddedByDragAndDropNotification). It does not open or judge
// the video; whoever observes the notification does.
class ImageDropView final : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ImageDropView)

public:
    explicit ImageDropView(QWidget *parent = nullptr);

    // Shown scaled to fit, keeping its aspect ratio, centred. A null image clears the view.
    // A pixmap given through QLabel::setPixmap is drawn the same way when no image is set.
    void setImage(const QImage &image);
    // The same with `fitted`, the image already scaled to fit the view (made off the window's
    // thread: smoothing a 4K still down on it held the window up). Used for as long
    // as the view keeps that size.
    void setImage(const QImage &image, const QImage &fitted);

    QImage image() const;

    // Drawn in the middle while the view shows no image ("Drop a video here…"); empty draws none.
    void setPlaceholderText(const QString &text);
    QString placeholderText() const;
    // A short line along the bottom edge, over the image or the placeholder; empty hides it.
    void setMessage(const QString &text);
    QString message() const;

    // The path of the last file dropped here; empty until the first drop.
    QString filePath() const;

    // The file a drag carries: the first local file URL of its list, if any.
    static std::optional<QString> draggedFile(const QMimeData *mimeData);
    // Every local file a drag carries, in its order.
    static QStringList draggedFiles(const QMimeData *mimeData);
    // Several files, or a folder: these go to the queue (filesAddedByDragAndDropNotification).
    static bool isForQueue(const QStringList &files);

protected:
    void paintEvent(QPaintEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // The size in device pixels that an image of `natural` size is scaled to in the view now.
    QSize fittedSize(const QSize &natural) const;
    void drawText(QPainter &painter, const QRect &area, const QString &text, Qt::Alignment alignment) const;

    QImage m_image;
    // m_image, or else the label's pixmap, at the size last painted; the key tells which source.
    QPixmap m_scaled;
    qint64 m_scaledFrom = 0;
    QString m_filePath;
    QString m_placeholder;
    QString m_message;
    bool m_dragAccepted = false;
};
