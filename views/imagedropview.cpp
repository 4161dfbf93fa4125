/*
 * Draws a picture, or hint text when there is none, and turns local files dropped on the view into
 * notifications. The setters store state and schedule a repaint; paintEvent scales the picture
 * where needed and keeps the result in m_scaled, reused while the source key and the fitted size
 * stay the same. A drag is judged once in dragEnterEvent, whose answer m_dragAccepted carries
 * through the moves, and dropEvent then records the path and posts either the single-file or the
 * queue notification.
 */
#include "imagedropview.h"

#include "util/notificationcenter.h"
#include "viewstyling.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QUrl>

ImageDropView::ImageDropView(QWidget *parent)
    : QLabel(parent)
{
    ViewStyling::ensureLayer(this);
    setAcceptDrops(true);
}

void ImageDropView::setImage(const QImage &image)
{
    m_image = image;
    m_scaled = QPixmap();
    m_scaledFrom = 0;
    update();
}

void ImageDropView::setImage(const QImage &image, const QImage &fitted)
{
    // This call empties the cache, so it has to come before the fitted pixels are stored. The
    // repaint it asks for runs later, from the event loop, and finds them in place.
    setImage(image);
    if (fitted.isNull() || image.isNull())
        return;
    m_scaled = QPixmap::fromImage(fitted);
    m_scaled.setDevicePixelRatio(devicePixelRatioF());
    // paintEvent compares this key with the image's own; without it the fitted pixels would count
    // as stale and be scaled again.
    m_scaledFrom = image.cacheKey();
}

QSize ImageDropView::fittedSize(const QSize &natural) const
{
    // Device pixels, not logical ones: a 400x300 contents area at ratio 2 gives 800x600, and a
    // 1920x1080 image then fits as 800x450.
    const QSize target = (QSizeF(contentsRect().size()) * devicePixelRatioF()).toSize();
    return natural.scaled(target, Qt::KeepAspectRatio);
}

QImage ImageDropView::image() const
{
    return m_image;
}

void ImageDropView::setPlaceholderText(const QString &text)
{
    if (text == m_placeholder)
        return;
    m_placeholder = text;
    update();
}

QString ImageDropView::placeholderText() const
{
    return m_placeholder;
}

void ImageDropView::setMessage(const QString &text)
{
    if (text == m_message)
        return;
    m_message = text;
    update();
}

QString ImageDropView::message() const
{
    return m_message;
}

QString ImageDropView::filePath() const
{
    return m_filePath;
}

std::optional<QString> ImageDropView::draggedFile(const QMimeData *mimeData)
{
    // File managers on Linux drag "text/uri-list" (file:///home/u/clip.mp4, one per line, in the
    // order they were picked); that list stands in for a plain list of file names.
    if (!mimeData || !mimeData->hasUrls())
        return std::nullopt;
    const QList<QUrl> urls = mimeData->urls();
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (path.isEmpty())
            return std::nullopt;
        return path;
    }
    return std::nullopt;
}

QStringList ImageDropView::draggedFiles(const QMimeData *mimeData)
{
    QStringList files;
    if (!mimeData || !mimeData->hasUrls())
        return files;
    for (const QUrl &url : mimeData->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            files << url.toLocalFile();
    }
    return files;
}

bool ImageDropView::isForQueue(const QStringList &files)
{
    // A single path that does not exist is not a folder either, so it takes the single-file way
    // and dragEnterEvent refuses it there.
    return files.size() > 1 || (files.size() == 1 && QFileInfo(files.first()).isDir());
}

void ImageDropView::drawText(QPainter &painter, const QRect &area, const QString &text, Qt::Alignment alignment) const
{
    const QFontMetrics metrics = fontMetrics();
    const int margin = metrics.height() / 2;
    const QRect box = area.adjusted(margin, margin, -margin, -margin);
    // The two margins kept free here are added back to the band's width below, so the band does
    // not outgrow the box. With a font height of 16 the margin is 8 and the band 24 high.
    const QString shown = metrics.elidedText(text, Qt::ElideRight, box.width() - 2 * margin);
    painter.save();
    QColor colour;
    QRect placed = box;
    if (alignment & Qt::AlignBottom) {
        // The message sits on a dark band of its own, so that it reads over any still: it is drawn
        // over the picture, whose colours no palette knows.
        QRect band(0, 0, metrics.horizontalAdvance(shown) + 2 * margin, metrics.height() + margin);
        band.moveCenter(QPoint(box.center().x(), box.bottom() - band.height() / 2));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 170));
        painter.drawRoundedRect(band, margin / 2.0, margin / 2.0);
        colour = QColor(240, 240, 240);
        placed = band;
        alignment = Qt::AlignVCenter;
    } else {
        // The view is drawn in the palette's content colours (Base under Text), so any palette,
        // a dark one too, keeps the hint readable.
        colour = palette().color(QPalette::Text);
    }
    if (!isEnabled())
        colour.setAlphaF(0.6);
    painter.setPen(colour);
    painter.drawText(placed, int(alignment | Qt::AlignHCenter), shown);
    painter.restore();
}

void ImageDropView::paintEvent(QPaintEvent *event)
{
    const QPixmap source = m_image.isNull() ? pixmap() : QPixmap();
    if (m_image.isNull() && source.isNull()) {
        // The label paints its own frame and text first and is done before the QPainter below
        // opens, as a widget takes only one active painter at a time.
        QLabel::paintEvent(event);
        if (m_placeholder.isEmpty() && m_message.isEmpty())
            return;
        QPainter painter(this);
        if (!m_placeholder.isEmpty())
            drawText(painter, contentsRect(), m_placeholder, Qt::AlignVCenter);
        if (!m_message.isEmpty())
            drawText(painter, contentsRect(), m_message, Qt::AlignBottom);
        return;
    }

    QPainter painter(this);
    // QLabel::paintEvent is not called on this path, so the frame has to be drawn here.
    drawFrame(&painter);
    const QRect area = contentsRect();
    if (area.isEmpty())
        return;
    const qreal ratio = devicePixelRatioF();
    const QSize fitted = fittedSize(m_image.isNull() ? source.size() : m_image.size());
    const qint64 from = m_image.isNull() ? source.cacheKey() : m_image.cacheKey();
    // The size test catches a resize or a new device pixel ratio, and also fitted pixels made for
    // another view size; the key test catches a new label pixmap, which does not pass through
    // setImage.
    if (m_scaled.isNull() || m_scaled.size() != fitted || m_scaledFrom != from) {
        m_scaled = m_image.isNull()
                       ? source.scaled(fitted, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                       : QPixmap::fromImage(m_image.scaled(fitted, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        m_scaled.setDevicePixelRatio(ratio);
        m_scaledFrom = from;
    }
    QPixmap shown = m_scaled;
    // Only the copy is greyed, so the cache keeps the true colours and enabling the view again
    // needs no rescaling.
    if (!isEnabled()) {
        QStyleOption option;
        option.initFrom(this);
        shown = style()->generatedIconPixmap(QIcon::Disabled, shown, &option);
    }
    // Back to logical units for centring: 800x450 device pixels at ratio 2 are 400x225, which
    // leaves 37.5 above in an area 300 high.
    const QSizeF logical = QSizeF(shown.size()) / ratio;
    const QRectF placed(area.x() + (area.width() - logical.width()) / 2,
                        area.y() + (area.height() - logical.height()) / 2, logical.width(), logical.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(placed, shown, QRectF(shown.rect()));
    if (!m_message.isEmpty())
        drawText(painter, area, m_message, Qt::AlignBottom);
}

void ImageDropView::dragEnterEvent(QDragEnterEvent *event)
{
    const QStringList files = draggedFiles(event->mimeData());
    if (isForQueue(files)) {
        // One existing path is enough to take a list; the drop then passes on the whole of it.
        m_dragAccepted = std::any_of(files.cbegin(), files.cend(),
                                     [](const QString &path) { return QFileInfo::exists(path); });
    } else {
        const std::optional<QString> file = draggedFile(event->mimeData());
        const QFileInfo info(file.value_or(QString()));
        m_dragAccepted = file && info.exists() && !info.isDir();
    }
    if (m_dragAccepted) {
        // Copy is forced because after a move the drag's source may delete its files.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ImageDropView::dragMoveEvent(QDragMoveEvent *event)
{
    // The answer given on entry holds until the drag leaves or is dropped.
    if (m_dragAccepted) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// m_dragAccepted may go stale here, since each new entry sets it afresh.
void ImageDropView::dragLeaveEvent(QDragLeaveEvent *event)
{
    // Leaving keeps filePath and posts nothing.
    Q_UNUSED(event);
}

void ImageDropView::dropEvent(QDropEvent *event)
{
    if (const QStringList files = draggedFiles(event->mimeData()); isForQueue(files)) {
        QVariantList urls;
        for (const QString &path : files)
            urls << QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
        // Set before the post, so an observer that asks for filePath sees this drop. A list leaves
        // its first entry here.
        m_filePath = files.first();
        NotificationCenter::defaultCenter().post(QString::fromLatin1(filesAddedByDragAndDropNotification), nullptr,
                                                 {{QStringLiteral("keys"), urls}});
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    // No second existence check: the entry answer already judged the file.
    const std::optional<QString> file = draggedFile(event->mimeData());
    if (!file) {
        event->ignore();
        return;
    }
    m_filePath = *file;
    const QVariantMap userInfo{{QStringLiteral("key"), QUrl::fromLocalFile(QFileInfo(*file).absoluteFilePath())}};
    NotificationCenter::defaultCenter().post(QString::fromLatin1(fileAddedByDragAndDropNotification), nullptr,
                                             userInfo);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}
