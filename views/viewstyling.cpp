/*
 * Turns styling values into calls on a widget's ViewLayer, in two ways: typed getters and setters,
 * and dynamic properties read by name. Getters look the layer up and fall back to a default, while
 * setters go through ensureLayer, so a first write creates the layer. By name,
 * applyDynamicProperties walks a widget tree and hands each property to applyDynamicProperty,
 * which converts the QVariant with the helpers below and ends in the same setters. Nothing is kept
 * here between calls; the state lives in the layer, which is found again through the widget's
 * children.
 */
#include "viewstyling.h"

#include <QMetaEnum>
#include <QRegularExpression>
#include <QVariant>
#include <QWidget>

#include <cmath>
#include <utility>

namespace ViewStyling {

namespace {

// 2^63: the first hundredfold that no longer fits a qint64.
constexpr double radiusLimit = 9223372036854775808.0;

// An empty result has two meanings, and ok tells them apart. An invalid QColor or blank text
// leaves ok true and means "no colour", so the caller clears the colour; text that names no
// colour, or a value of another type, sets ok to false and the caller changes nothing.
std::optional<QColor> colorFrom(const QVariant &value, bool *ok)
{
    *ok = true;
    if (value.metaType().id() == QMetaType::QColor) {
        const QColor color = value.value<QColor>();
        return color.isValid() ? std::optional<QColor>(color) : std::nullopt;
    }
    if (value.metaType().id() == QMetaType::QString || value.metaType().id() == QMetaType::QByteArray) {
        const QString text = value.toString().trimmed();
        if (text.isEmpty())
            return std::nullopt;
        const QColor color = QColor::fromString(text);
        if (color.isValid())
            return color;
    }
    *ok = false;
    return std::nullopt;
}

// "palette(base)", as a style sheet names a role of the widget's palette.
std::optional<QPalette::ColorRole> roleFrom(const QVariant &value)
{
    if (value.metaType().id() != QMetaType::QString && value.metaType().id() != QMetaType::QByteArray)
        return std::nullopt;
    // Static, so the pattern is compiled once. It must match the whole text, with spaces allowed
    // around it and inside the brackets: " palette( base ) " captures "base".
    static const QRegularExpression form(QStringLiteral("^\\s*palette\\(\\s*([A-Za-z]+)\\s*\\)\\s*$"));
    const QRegularExpressionMatch match = form.match(value.toString());
    if (!match.hasMatch())
        return std::nullopt;
    const QMetaEnum roles = QMetaEnum::fromType<QPalette::ColorRole>();
    for (int i = 0; i < roles.keyCount(); ++i) {
        const QLatin1String key(roles.key(i));
        // NColorRoles is the enum's count of roles, not a role, so it must not match. Case is
        // ignored, so "base" finds the key Base.
        if (key != QLatin1String("NColorRoles") && match.captured(1).compare(key, Qt::CaseInsensitive) == 0)
            return QPalette::ColorRole(roles.value(i));
    }
    return std::nullopt;
}

double numberFrom(const QVariant &value, bool *ok)
{
    return value.toDouble(ok);
}

std::optional<QSizeF> sizeFrom(const QVariant &value)
{
    // The type is checked first because toSizeF has no ok flag: a value it can't convert would
    // come back as an invalid size and look like a real offset.
    switch (value.metaType().id()) {
    case QMetaType::QSizeF:
    case QMetaType::QSize:
        return value.toSizeF();
    default:
        return std::nullopt;
    }
}

} // namespace

ViewLayer *layer(const QWidget *widget)
{
    if (!widget)
        return nullptr;
    // Direct children only: a deeper search could return the layer of a child widget and style the
    // wrong one.
    return widget->findChild<ViewLayer *>(QString(), Qt::FindDirectChildrenOnly);
}

ViewLayer *ensureLayer(QWidget *widget)
{
    if (!widget)
        return nullptr;
    if (ViewLayer *existing = layer(widget))
        return existing;
    // The new layer becomes a direct child of the widget, so the next call to layer() finds it and
    // no second one is made; the widget also deletes it.
    return new ViewLayer(widget);
}

std::optional<QColor> backgroundColor(const QWidget *widget)
{
    const ViewLayer *l = layer(widget);
    return l ? l->backgroundColor() : std::nullopt;
}

void setBackgroundColor(QWidget *widget, std::optional<QColor> color)
{
    // A null widget gets no layer and the call does nothing. Passing no colour still creates a
    // layer.
    if (ViewLayer *l = ensureLayer(widget))
        l->setBackgroundColor(color);
}

std::optional<QColor> borderColor(const QWidget *widget)
{
    const ViewLayer *l = layer(widget);
    return l ? l->borderColor() : std::nullopt;
}

void setBorderColor(QWidget *widget, std::optional<QColor> color)
{
    if (ViewLayer *l = ensureLayer(widget))
        l->setBorderColor(color);
}

void setBackgroundRole(QWidget *widget, QPalette::ColorRole role)
{
    if (ViewLayer *l = ensureLayer(widget))
        l->setBackgroundRole(role);
}

void setBorderRole(QWidget *widget, QPalette::ColorRole role)
{
    if (ViewLayer *l = ensureLayer(widget))
        l->setBorderRole(role);
}

double borderWidth(const QWidget *widget)
{
    const ViewLayer *l = layer(widget);
    return l ? l->borderWidth() : 0.0;
}

void setBorderWidth(QWidget *widget, double width)
{
    if (ViewLayer *l = ensureLayer(widget))
        l->setBorderWidth(width);
}

double cornerRadius(const QWidget *widget)
{
    const ViewLayer *l = layer(widget);
    return l ? l->cornerRadius() : 0.0;
}

void setCornerRadius(QWidget *widget, double radius)
{
    ViewLayer *l = ensureLayer(widget);
    if (!l)
        return;
    // The product can overflow to infinity even when the radius is finite, as with 1e307; the
    // comparison then fails and the radius is refused. Both checks come before any write, so
    // clipping and the old radius stay as they were.
    if (!std::isfinite(radius) || !(std::fabs(radius * 100.0) < radiusLimit))
        return;
    l->setMasksToBounds(true);
    // Cut to hundredths, not rounded: std::trunc keeps the whole-number step free of overflow.
    l->setCornerRadius(std::fabs(std::trunc(radius * 100.0) / 100.0));
}

std::optional<QColor> shadowColor(const QWidget *widget)
{
    const ViewLayer *l = layer(widget);
    return l ? l->shadowColor() : std::nullopt;
}

void setShadowColor(QWidget *widget, std::optional<QColor> color)
{
    if (ViewLayer *l = ensureLayer(widget))
        l->setShadowColor(color);
}

QSizeF shadowOffset(const QWidget *widget)
{
    const ViewLayer *l = layer(widget);
    return l ? l->shadowOffset() : QSizeF(0.0, 0.0);
}

void setShadowOffset(QWidget *widget, QSizeF offset)
{
    if (ViewLayer *l = ensureLayer(widget))
        l->setShadowOffset(offset);
}

float shadowOpacity(const QWidget *widget)
{
    const ViewLayer *l = layer(widget);
    return l ? l->shadowOpacity() : 0.0f;
}

void setShadowOpacity(QWidget *widget, float opacity)
{
    if (ViewLayer *l = ensureLayer(widget))
        l->setShadowOpacity(opacity);
}

double shadowRadius(const QWidget *widget)
{
    const ViewLayer *l = layer(widget);
    return l ? l->shadowRadius() : 0.0;
}

void setShadowRadius(QWidget *widget, double radius)
{
    if (ViewLayer *l = ensureLayer(widget))
        l->setShadowRadius(radius);
}

bool applyDynamicProperty(QWidget *widget, const QByteArray &name)
{
    if (!widget)
        return false;
    // A property that was removed reads as invalid and stops here, so the layer keeps the last
    // value applied.
    const QVariant value = widget->property(name.constData());
    if (!value.isValid())
        return false;
    bool ok = false;
    // The role form is tried before the colour form, because colorFrom would refuse
    // "palette(base)". For shadowColor a role is not taken, so the same text goes on to colorFrom
    // and gives false.
    if (const std::optional<QPalette::ColorRole> role = roleFrom(value);
        role && (name == "backgroundColor" || name == "borderColor")) {
        if (name == "backgroundColor")
            setBackgroundRole(widget, *role);
        else
            setBorderRole(widget, *role);
        return true;
    }
    if (name == "backgroundColor" || name == "borderColor" || name == "shadowColor") {
        const std::optional<QColor> color = colorFrom(value, &ok);
        if (!ok)
            return false;
        if (name == "backgroundColor")
            setBackgroundColor(widget, color);
        else if (name == "borderColor")
            setBorderColor(widget, color);
        else
            setShadowColor(widget, color);
        return true;
    }
    if (name == "shadowOffset") {
        const std::optional<QSizeF> offset = sizeFrom(value);
        if (!offset)
            return false;
        setShadowOffset(widget, *offset);
        return true;
    }
    // Unknown names leave before the number conversion, so the final else below can only mean
    // shadowRadius.
    if (name != "borderWidth" && name != "cornerRadius" && name != "shadowOpacity" && name != "shadowRadius")
        return false;
    const double number = numberFrom(value, &ok);
    if (!ok)
        return false;
    if (name == "borderWidth")
        setBorderWidth(widget, number);
    else if (name == "cornerRadius")
        setCornerRadius(widget, number);
    else if (name == "shadowOpacity")
        setShadowOpacity(widget, static_cast<float>(number));
    else
        setShadowRadius(widget, number);
    // True means the value was read and passed on, not that the layer changed: a cornerRadius of
    // 1e300 is ignored by setCornerRadius and still gives true.
    return true;
}

void applyDynamicProperties(QWidget *root)
{
    if (!root)
        return;
    QList<QWidget *> widgets{root};
    // The list is complete before any property is applied, so children that the setters create are
    // not visited.
    widgets += root->findChildren<QWidget *>();
    for (QWidget *widget : std::as_const(widgets)) {
        const QList<QByteArray> names = widget->dynamicPropertyNames();
        // The result is ignored on purpose of the loop: other dynamic properties and unreadable
        // values are skipped, and the remaining names are still applied. A widget with no readable
        // styling property gets no layer.
        for (const QByteArray &name : names)
            applyDynamicProperty(widget, name);
    }
}

} // namespace ViewStyling
