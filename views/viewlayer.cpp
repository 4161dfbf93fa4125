/*
 * Gives a widget a background fill, border, rounded clip and drop shadow from outside, without
 * subclassing it. The setters store a value and pass it to whatever shows it: a repaint for the
 * fill, a BorderOverlay child for the border, the widget's mask for the clip and a graphics effect
 * for the shadow. The event filter paints the fill ahead of the widget's content and keeps mask
 * and overlay in step with its size, children, palette and dynamic properties.
 */
#include "viewlayer.h"

#include "borderoverlay.h"
#include "viewstyling.h"

#include <QChildEvent>
#include <QDynamicPropertyChangeEvent>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QWidget>

namespace {

// An invalid QColor counts as no colour, so what the setters store is valid or absent and later
// code tests only the optional.
std::optional<QColor> validOrNone(std::optional<QColor> color)
{
    if (color && !color->isValid())
        return std::nullopt;
    return color;
}

QPainterPath roundedOutline(const QRectF &rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace

ViewLayer::ViewLayer(QWidget *view)
    : QObject(view)
    , m_view(view)
{
    view->installEventFilter(this);
}

QWidget *ViewLayer::view() const
{
    return m_view;
}

std::optional<QColor> ViewLayer::backgroundColor() const
{
    if (m_backgroundRole)
        return m_view->palette().color(*m_backgroundRole);
    return m_backgroundColor;
}

void ViewLayer::setBackgroundColor(std::optional<QColor> color)
{
    // Role and fixed colour exclude each other: each setter clears the other's value. A role is
    // looked up in the palette on every read, so the fill follows the palette.
    m_backgroundRole.reset();
    m_backgroundColor = validOrNone(color);
    m_view->update();
}

void ViewLayer::setBackgroundRole(QPalette::ColorRole role)
{
    m_backgroundColor.reset();
    m_backgroundRole = role;
    m_view->update();
}

std::optional<QPalette::ColorRole> ViewLayer::backgroundRole() const
{
    return m_backgroundRole;
}

std::optional<QColor> ViewLayer::borderColor() const
{
    if (m_borderRole)
        return m_view->palette().color(*m_borderRole);
    return m_borderColor;
}

void ViewLayer::setBorderRole(QPalette::ColorRole role)
{
    m_borderColor.reset();
    m_borderRole = role;
    updateBorder();
}

std::optional<QPalette::ColorRole> ViewLayer::borderRole() const
{
    return m_borderRole;
}

void ViewLayer::setBorderColor(std::optional<QColor> color)
{
    m_borderRole.reset();
    m_borderColor = validOrNone(color);
    updateBorder();
}

double ViewLayer::borderWidth() const
{
    return m_borderWidth;
}

void ViewLayer::setBorderWidth(double width)
{
    m_borderWidth = width;
    updateBorder();
}

double ViewLayer::cornerRadius() const
{
    return m_cornerRadius;
}

void ViewLayer::setCornerRadius(double radius)
{
    m_cornerRadius = radius;
    // The radius shapes clip, border and fill alike; the fill is drawn from m_cornerRadius at
    // paint time, so a repaint is enough for it.
    updateMask();
    updateBorder();
    m_view->update();
}

bool ViewLayer::masksToBounds() const
{
    return m_masksToBounds;
}

void ViewLayer::setMasksToBounds(bool masks)
{
    m_masksToBounds = masks;
    updateMask();
}

std::optional<QColor> ViewLayer::shadowColor() const
{
    return m_shadowColor;
}

void ViewLayer::setShadowColor(std::optional<QColor> color)
{
    m_shadowColor = validOrNone(color);
    updateShadow();
}

QSizeF ViewLayer::shadowOffset() const
{
    return m_shadowOffset;
}

void ViewLayer::setShadowOffset(QSizeF offset)
{
    m_shadowOffset = offset;
    updateShadow();
}

float ViewLayer::shadowOpacity() const
{
    return m_shadowOpacity;
}

void ViewLayer::setShadowOpacity(float opacity)
{
    m_shadowOpacity = opacity;
    updateShadow();
}

double ViewLayer::shadowRadius() const
{
    return m_shadowRadius;
}

void ViewLayer::setShadowRadius(double radius)
{
    m_shadowRadius = radius;
    updateShadow();
}

bool ViewLayer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_view)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Paint:
        // Runs before the widget's own paintEvent, so its content lands on top of the fill.
        paintBackground();
        break;
    case QEvent::Resize:
        updateMask();
        if (m_border)
            m_border->setGeometry(m_view->rect());
        break;
    case QEvent::ChildAdded:
        // A child added later would cover the border; put the border back on top once it is in place.
        if (m_border && static_cast<QChildEvent *>(event)->child() != m_border.data()) {
            QMetaObject::invokeMethod(m_border.data(), &QWidget::raise, Qt::QueuedConnection);
        }
        break;
    case QEvent::PaletteChange:
        // A colour taken from the palette changes with it.
        if (m_borderRole)
            updateBorder();
        break;
    case QEvent::DynamicPropertyChange:
        // A later setProperty("cornerRadius", ...) restyles, as the first one did through
        // ViewStyling::applyDynamicProperties.
        ViewStyling::applyDynamicProperty(m_view, static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName());
        break;
    default:
        break;
    }
    // The base returns false, so the widget still handles the events seen here; returning true for
    // Paint would leave its own content undrawn.
    return QObject::eventFilter(watched, event);
}

void ViewLayer::paintBackground()
{
    const std::optional<QColor> background = backgroundColor();
    if (!background || background->alpha() == 0)
        return;
    // This painter closes on return, before the widget's paintEvent opens its own.
    QPainter painter(m_view);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(*background);
    painter.drawPath(roundedOutline(QRectF(m_view->rect()), m_cornerRadius));
}

void ViewLayer::updateMask()
{
    // Widgets already clip to their rectangle; only a rounded corner needs a mask.
    if (!m_masksToBounds || m_cornerRadius <= 0.0 || m_view->rect().isEmpty()) {
        // The layer treats the view's mask as its own: a mask set by other code is dropped here as
        // well.
        if (!m_view->mask().isEmpty())
            m_view->clearMask();
        return;
    }
    const QPainterPath path = roundedOutline(QRectF(m_view->rect()), m_cornerRadius);
    // A region holds whole pixels, so the clipped corners are stepped, not smoothed.
    m_view->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void ViewLayer::updateBorder()
{
    const std::optional<QColor> border = borderColor();
    const bool wanted = border && m_borderWidth > 0.0;
    // The overlay is hidden rather than deleted, so a later border reuses it.
    if (!wanted) {
        if (m_border)
            m_border->hide();
        return;
    }
    if (!m_border) {
        // The constructor sends ChildAdded to the view while m_border is still null, so
        // eventFilter does not react to the overlay itself.
        m_border = new BorderOverlay(m_view);
        m_border->setGeometry(m_view->rect());
    }
    // The overlay keeps a resolved colour, which is why a palette change has to come through here
    // again.
    m_border->setBorder(*border, m_borderWidth, m_cornerRadius);
    m_border->raise();
    m_border->show();
}

void ViewLayer::updateShadow()
{
    const bool wanted = m_shadowColor && m_shadowOpacity > 0.0f;
    if (!wanted) {
        // Only an effect that is still this layer's is removed; one that other code has set since
        // stays.
        if (m_shadow && m_view->graphicsEffect() == m_shadow)
            m_view->setGraphicsEffect(nullptr); // deletes it
        return;
    }
    // A widget holds one graphics effect, and setting a new one deletes the old, whoever set it.
    if (!m_shadow || m_view->graphicsEffect() != m_shadow) {
        m_shadow = new QGraphicsDropShadowEffect;
        m_view->setGraphicsEffect(m_shadow); // takes ownership
    }
    QColor color = *m_shadowColor;
    // The opacity scales the colour's own alpha: alpha 0.5 at opacity 0.5 gives 0.25. Clamping
    // keeps the product in the range setAlphaF accepts.
    color.setAlphaF(color.alphaF() * qBound(0.0f, m_shadowOpacity, 1.0f));
    m_shadow->setColor(color);
    m_shadow->setOffset(m_shadowOffset.width(), m_shadowOffset.height());
    m_shadow->setBlurRadius(qMax(0.0, m_shadowRadius));
}
