#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QSizeF>

#include <optional>

class QGraphicsDropShadowEffect;
class QWidget;
class BorderOverlay;

// What a widget lacks for layer styling: a store for background, border, corner and shadow, and
// their drawing. It is a child of its widget and lives as long as the widget. It takes the values
// as given; ViewStyling adjusts the corner radius before it gets here.
//
// Drawing: the background (rounded by the corner radius) is painted before the widget's own
// painting; the border is drawn above the widget and its children by a mouse-transparent child;
// with masksToBounds the widget is masked to its rounded rectangle; the shadow is a
// QGraphicsDropShadowEffect, present while there is a shadow colour and an opacity above 0. The
// shadow offset is in widget coordinates (a positive height moves it down).
class ViewLayer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ViewLayer)

public:
    explicit ViewLayer(QWidget *view);

    QWidget *view() const;

    // An invalid QColor is stored as no colour. A colour given as a palette role is the view's
    // palette's colour for it at each read, so it follows a palette changed later (a dark one).
    // Setting either form replaces the other.
    std::optional<QColor> backgroundColor() const;
    void setBackgroundColor(std::optional<QColor> color);
    void setBackgroundRole(QPalette::ColorRole role);
    std::optional<QPalette::ColorRole> backgroundRole() const;
    std::optional<QColor> borderColor() const;
    void setBorderColor(std::optional<QColor> color);
    void setBorderRole(QPalette::ColorRole role);
    std::optional<QPalette::ColorRole> borderRole() const;
    double borderWidth() const;
    void setBorderWidth(double width);
    double cornerRadius() const;
    void setCornerRadius(double radius);
    bool masksToBounds() const;
    void setMasksToBounds(bool masks);
    std::optional<QColor> shadowColor() const;
    void setShadowColor(std::optional<QColor> color);
    QSizeF shadowOffset() const;
    void setShadowOffset(QSizeF offset);
    float shadowOpacity() const;
    void setShadowOpacity(float opacity);
    double shadowRadius() const;
    void setShadowRadius(double radius);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void paintBackground();
    void updateMask();
    void updateBorder();
    void updateShadow();

    QWidget *m_view;
    std::optional<QColor> m_backgroundColor;
    std::optional<QColor> m_borderColor;
    std::optional<QPalette::ColorRole> m_backgroundRole;
    std::optional<QPalette::ColorRole> m_borderRole;
    double m_borderWidth = 0.0;
    double m_cornerRadius = 0.0;
    bool m_masksToBounds = false;
    std::optional<QColor> m_shadowColor;
    QSizeF m_shadowOffset{0.0, 0.0};
    float m_shadowOpacity = 0.0f;
    double m_shadowRadius = 0.0;
    QPointer<BorderOverlay> m_border;
    QPointer<QGraphicsDropShadowEffect> m_shadow;
};
