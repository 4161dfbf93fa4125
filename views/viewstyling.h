#pragma once

#include "viewlayer.h"

#include <QByteArray>
#include <QColor>
#include <QPalette>
#include <QSizeF>

#include <optional>

class QWidget;

// Background, border, corner and shadow styling for any widget, kept in its ViewLayer.
// Getters only read: without a layer they give the defaults (no colour, 0, a 0 by 0 offset) and
// create none. Setters create the layer first, then write.
namespace ViewStyling {

// The widget's layer, or nullptr; never creates one.
ViewLayer *layer(const QWidget *widget);
// The widget's layer, created if it has none.
ViewLayer *ensureLayer(QWidget *widget);

std::optional<QColor> backgroundColor(const QWidget *widget);
void setBackgroundColor(QWidget *widget, std::optional<QColor> color);
std::optional<QColor> borderColor(const QWidget *widget);
void setBorderColor(QWidget *widget, std::optional<QColor> color);
// The colour of a role of the widget's palette, read at each paint: it follows the palette.
void setBackgroundRole(QWidget *widget, QPalette::ColorRole role);
void setBorderRole(QWidget *widget, QPalette::ColorRole role);
double borderWidth(const QWidget *widget);
void setBorderWidth(QWidget *widget, double width);
double cornerRadius(const QWidget *widget);
// Stores |trunc(radius * 100) / 100| (7.891 gives 7.89, cut, not rounded) and turns on clipping,
// also for 0. A radius that is not finite, or whose hundredfold does not fit a qint64, is ignored.
void setCornerRadius(QWidget *widget, double radius);
std::optional<QColor> shadowColor(const QWidget *widget);
void setShadowColor(QWidget *widget, std::optional<QColor> color);
QSizeF shadowOffset(const QWidget *widget);
void setShadowOffset(QWidget *widget, QSizeF offset);
float shadowOpacity(const QWidget *widget);
void setShadowOpacity(QWidget *widget, float opacity);
double shadowRadius(const QWidget *widget);
void setShadowRadius(QWidget *widget, double radius);

// Applies the styling properties set by name as dynamic properties of root and of all its
// descendant widgets, as a .ui file sets them:
//   <property name="cornerRadius" stdset="0"><double>8</double></property>
// Names: backgroundColor, borderColor, borderWidth, cornerRadius, shadowColor, shadowOffset,
// shadowOpacity, shadowRadius. Colours may be QColor or colour names, and the background and the
// border also a palette role as a style sheet names it ("palette(base)"); the offset a QSizeF or
// QSize.
// A widget that has a layer also follows later setProperty() changes of these names.
void applyDynamicProperties(QWidget *root);

// Applies one dynamic property by name; false when the name is not a styling property or the
// widget's value for it cannot be read as the property's type.
bool applyDynamicProperty(QWidget *widget, const QByteArray &name);

} // namespace ViewStyling
