/*
 * Checks that ViewStyling can give plain widgets a background, border, rounded corners and shadow,
 * and that the values survive being read back. Styling comes in through setters or through dynamic
 * properties, and the first use gives the widget one ViewLayer child that later calls reuse. The
 * results are then read from the getters, the widget's mask, its graphics effect or the pixels of
 * a grab. Pixel tests wait until the window is exposed before they grab it. The tests build their
 * own widgets and share no members; the last one changes the application's palette and style and
 * puts them back.
 */
#include "app/doubleslider.h"
#include "app/mainwindow.h"
#include "views/imagedropview.h"
#include "views/viewlayer.h"
#include "views/viewstyling.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QScopeGuard>
#include <QTest>
#include <QWidget>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

using Styler = std::function<void(QWidget *)>;
// Makes the function type known to Qt's meta-type system, through which QTest stores the values of
// a data column.
Q_DECLARE_METATYPE(Styler)

namespace {

// A widget that paints its whole rectangle in one colour by itself.
std::unique_ptr<QWidget> paintedWidget(const QColor &color, QSize size)
{
    auto widget = std::make_unique<QWidget>();
    // Without this a child widget would leave its own background unpainted and show its parent's.
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    widget->resize(size);
    // The caller owns the widget. Tests that hand it to a Qt parent call release() first, so that
    // it is not deleted twice.
    return widget;
}

// Takes widget coordinates and converts them to device pixels: at a ratio of 2, (50, 40) reads
// (100, 80).
QColor pixel(const QImage &shot, int x, int y)
{
    return shot.pixelColor(QPoint(x, y) * shot.devicePixelRatio());
}

// A dark palette as a desktop sets one: the content colours given, the shades left as they are.
QPalette darkPalette()
{
    QPalette palette;
    // The Disabled group is not touched and keeps the colours of the palette it started from.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, QColor(53, 53, 53));
        palette.setColor(group, QPalette::WindowText, QColor(230, 230, 230));
        palette.setColor(group, QPalette::Base, QColor(30, 30, 30));
        palette.setColor(group, QPalette::Text, QColor(230, 230, 230));
        palette.setColor(group, QPalette::Button, QColor(53, 53, 53));
        palette.setColor(group, QPalette::ButtonText, QColor(230, 230, 230));
    }
    return palette;
}

} // namespace

class TestViewStyling final : public QObject
{
    Q_OBJECT

private slots:
    void freshWidgetHasNoLayer();
    void settersTurnOnTheLayer_data();
    void settersTurnOnTheLayer();
    void colours();
    void cornerRadiusIsCut_data();
    void cornerRadiusIsCut();
    void cornerRadiusOutOfRange_data();
    void cornerRadiusOutOfRange();
    void otherNumbersAreKept();
    void dynamicProperties();
    void laterPropertyChanges();
    void backgroundAndClipping();
    void maskClipsOwnPainting();
    void borderAboveChildren();
    void shadow();
    void paletteRoles_data();
    void paletteRoles();
    void darkPaletteKeepsViewsApart();
};

// Every getter must work on a widget that was never styled and return a default.
void TestViewStyling::freshWidgetHasNoLayer()
{
    QLabel widget;
    QCOMPARE(ViewStyling::backgroundColor(&widget), std::nullopt);
    QCOMPARE(ViewStyling::borderColor(&widget), std::nullopt);
    QCOMPARE(ViewStyling::borderWidth(&widget), 0.0);
    QCOMPARE(ViewStyling::cornerRadius(&widget), 0.0);
    QCOMPARE(ViewStyling::shadowColor(&widget), std::nullopt);
    QCOMPARE(ViewStyling::shadowOffset(&widget), QSizeF(0.0, 0.0));
    QCOMPARE(ViewStyling::shadowOpacity(&widget), 0.0f);
    QCOMPARE(ViewStyling::shadowRadius(&widget), 0.0);
    QCOMPARE(ViewStyling::layer(&widget), nullptr);
    // Reading must not create the layer as a side effect; it would show up here as a child object.
    QVERIFY(widget.findChildren<QObject *>().isEmpty());
    QVERIFY(widget.mask().isEmpty());
    QCOMPARE(widget.graphicsEffect(), nullptr);
}

// One setter per row, to show that each of them creates the layer by itself, even when no colour
// or a zero is passed.
void TestViewStyling::settersTurnOnTheLayer_data()
{
    QTest::addColumn<Styler>("styler");

    QTest::newRow("backgroundColor none") << Styler([](QWidget *w) { ViewStyling::setBackgroundColor(w, {}); });
    QTest::newRow("borderColor none") << Styler([](QWidget *w) { ViewStyling::setBorderColor(w, {}); });
    QTest::newRow("borderWidth 0") << Styler([](QWidget *w) { ViewStyling::setBorderWidth(w, 0.0); });
    QTest::newRow("cornerRadius 0") << Styler([](QWidget *w) { ViewStyling::setCornerRadius(w, 0.0); });
    QTest::newRow("shadowColor none") << Styler([](QWidget *w) { ViewStyling::setShadowColor(w, {}); });
    QTest::newRow("shadowOffset 0") << Styler([](QWidget *w) { ViewStyling::setShadowOffset(w, {}); });
    QTest::newRow("shadowOpacity 0") << Styler([](QWidget *w) { ViewStyling::setShadowOpacity(w, 0.0f); });
    QTest::newRow("shadowRadius 0") << Styler([](QWidget *w) { ViewStyling::setShadowRadius(w, 0.0); });
}

void TestViewStyling::settersTurnOnTheLayer()
{
    QFETCH(Styler, styler);
    QFrame widget;
    styler(&widget);
    ViewLayer *layer = ViewStyling::layer(&widget);
    QVERIFY(layer);
    // As a child of the widget, the layer is deleted together with it.
    QCOMPARE(layer->parent(), &widget);
    // ensureLayer() hands back the layer that is already there instead of adding a second one.
    QCOMPARE(ViewStyling::ensureLayer(&widget), layer);
    // Writing a default leaves every property at its default.
    QCOMPARE(ViewStyling::backgroundColor(&widget), std::nullopt);
    QCOMPARE(ViewStyling::borderColor(&widget), std::nullopt);
    QCOMPARE(ViewStyling::shadowColor(&widget), std::nullopt);
    QCOMPARE(ViewStyling::cornerRadius(&widget), 0.0);
    // Repeated styling keeps one layer.
    styler(&widget);
    QCOMPARE(widget.findChildren<ViewLayer *>().size(), 1);
}

// A colour comes back whole, including its alpha of 40, and clearing one colour must leave the
// others alone.
void TestViewStyling::colours()
{
    QWidget widget;
    const QColor translucent(10, 20, 30, 40);
    ViewStyling::setBackgroundColor(&widget, translucent);
    ViewStyling::setBorderColor(&widget, QColor(Qt::blue));
    ViewStyling::setShadowColor(&widget, QColor::fromRgbF(0.25f, 0.5f, 0.75f));
    QCOMPARE(ViewStyling::backgroundColor(&widget), translucent);
    QCOMPARE(ViewStyling::borderColor(&widget), QColor(Qt::blue));
    QCOMPARE(ViewStyling::shadowColor(&widget), QColor::fromRgbF(0.25f, 0.5f, 0.75f));

    ViewStyling::setBackgroundColor(&widget, std::nullopt);
    QCOMPARE(ViewStyling::backgroundColor(&widget), std::nullopt);
    // An invalid colour is no colour.
    ViewStyling::setBorderColor(&widget, QColor());
    QCOMPARE(ViewStyling::borderColor(&widget), std::nullopt);
    QCOMPARE(ViewStyling::shadowColor(&widget), QColor::fromRgbF(0.25f, 0.5f, 0.75f));
}

// The stored radius is the absolute value, times 100, cut to a whole number, divided by 100. For
// -7.899 that is 7.899, 789.9, 789 and then 7.89.
void TestViewStyling::cornerRadiusIsCut_data()
{
    QTest::addColumn<double>("given");
    QTest::addColumn<double>("stored");

    QTest::newRow("7.891") << 7.891 << 7.89;
    QTest::newRow("7.899 is cut, not rounded") << 7.899 << 7.89;
    QTest::newRow("-3.5") << -3.5 << 3.5;
    QTest::newRow("-7.899") << -7.899 << 7.89;
    QTest::newRow("0.004") << 0.004 << 0.0;
    QTest::newRow("-0.004") << -0.004 << 0.0;
    QTest::newRow("0") << 0.0 << 0.0;
    QTest::newRow("12") << 12.0 << 12.0;
    // 0.29 * 100 is 28.999999999999996 in doubles: the cut works on that product.
    QTest::newRow("0.29") << 0.29 << 0.28;
    QTest::newRow("large") << 1000000000000.129 << 1000000000000.12;
    // The product 9.0e18 is still below 2^63, about 9.22e18, the limit that
    // cornerRadiusOutOfRange_data() tests from the other side.
    QTest::newRow("hundredfold just fits") << 9.0e16 << 9.0e16;
}

void TestViewStyling::cornerRadiusIsCut()
{
    QFETCH(double, given);
    QFETCH(double, stored);
    QWidget widget;
    ViewStyling::setCornerRadius(&widget, given);
    QCOMPARE(ViewStyling::cornerRadius(&widget), stored);
    // -0.0 compares equal to 0.0, so only the sign bit shows that "-0.004" did not end as a
    // negative zero.
    QVERIFY(!std::signbit(ViewStyling::cornerRadius(&widget)));
    // Setting a radius turns clipping on whatever the value, including the rows that end at 0.
    QVERIFY(ViewStyling::layer(&widget)->masksToBounds());
}

// These values have no hundredfold that fits a signed 64-bit integer: 1e17 would need 1e19, and
// NaN and the infinities have none at all.
void TestViewStyling::cornerRadiusOutOfRange_data()
{
    QTest::addColumn<double>("given");

    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
    QTest::newRow("-infinity") << -std::numeric_limits<double>::infinity();
    QTest::newRow("hundredfold is 2^63") << 92233720368547758.08;
    QTest::newRow("1e17") << 1.0e17;
    QTest::newRow("-1e17") << -1.0e17;
    QTest::newRow("largest double") << std::numeric_limits<double>::max();
}

void TestViewStyling::cornerRadiusOutOfRange()
{
    QFETCH(double, given);
    QWidget widget;
    // A valid radius goes in first, so that a rejected value shows up as an unchanged 5.0 and
    // cannot be mistaken for the default 0.
    ViewStyling::setCornerRadius(&widget, 5.0);
    ViewStyling::setCornerRadius(&widget, given);
    QCOMPARE(ViewStyling::cornerRadius(&widget), 5.0);
}

void TestViewStyling::otherNumbersAreKept()
{
    QWidget widget;
    ViewStyling::setShadowOpacity(&widget, 0.3f);
    QCOMPARE(ViewStyling::shadowOpacity(&widget), 0.3f);
    // 0.3f widened to double is not 0.3, which confirms that the opacity is kept in single
    // precision.
    QVERIFY(double(ViewStyling::shadowOpacity(&widget)) != 0.3);

    ViewStyling::setBorderWidth(&widget, 2.5);
    // The same 7.891 as a corner radius would be cut to 7.89; here all digits stay.
    ViewStyling::setShadowRadius(&widget, 7.891);
    ViewStyling::setShadowOffset(&widget, QSizeF(1.005, -2.999));
    QCOMPARE(ViewStyling::borderWidth(&widget), 2.5);
    QCOMPARE(ViewStyling::shadowRadius(&widget), 7.891);
    QCOMPARE(ViewStyling::shadowOffset(&widget), QSizeF(1.005, -2.999));
    // Only the corner radius turns on clipping.
    QVERIFY(!ViewStyling::layer(&widget)->masksToBounds());
}

void TestViewStyling::dynamicProperties()
{
    // As uic writes them: setProperty on widgets made with their parent.
    QWidget window;
    auto *panel = new QFrame(&window);
    auto *label = new QLabel(panel);
    auto *plain = new QLabel(&window);
    // Cut in the same way as through the setter: 812.9 becomes 812, so 8.12 is read back.
    panel->setProperty("cornerRadius", 8.129);
    panel->setProperty("backgroundColor", QColor(Qt::red));
    // Colours may also come as text; this one equals Qt::green.
    panel->setProperty("borderColor", QStringLiteral("#00ff00"));
    panel->setProperty("borderWidth", 1.5);
    panel->setProperty("shadowOffset", QSizeF(2.0, 3.0));
    // The property is a double and the stored opacity a float, hence the comparison with 0.3f
    // below.
    panel->setProperty("shadowOpacity", 0.3);
    // An int is accepted where a floating-point number is wanted and reads back as 4.0.
    panel->setProperty("shadowRadius", 4);
    panel->setProperty("shadowColor", QColor(Qt::black));
    label->setProperty("cornerRadius", -2.25);
    label->setProperty("borderWidth", QStringLiteral("wide")); // unreadable: left alone
    plain->setProperty("toolTipDelay", 3);                     // not a styling property

    // One call on the top widget covers the whole tree: label is a grandchild and is styled too.
    ViewStyling::applyDynamicProperties(&window);

    // Widgets without a styling property get no layer, even though the walk passes through them.
    QCOMPARE(ViewStyling::layer(&window), nullptr);
    QCOMPARE(ViewStyling::layer(plain), nullptr);
    QCOMPARE(ViewStyling::cornerRadius(panel), 8.12);
    QVERIFY(ViewStyling::layer(panel)->masksToBounds());
    QCOMPARE(ViewStyling::backgroundColor(panel), QColor(Qt::red));
    QCOMPARE(ViewStyling::borderColor(panel), QColor(Qt::green));
    QCOMPARE(ViewStyling::borderWidth(panel), 1.5);
    QCOMPARE(ViewStyling::shadowOffset(panel), QSizeF(2.0, 3.0));
    QCOMPARE(ViewStyling::shadowOpacity(panel), 0.3f);
    QCOMPARE(ViewStyling::shadowRadius(panel), 4.0);
    QCOMPARE(ViewStyling::shadowColor(panel), QColor(Qt::black));
    QCOMPARE(ViewStyling::cornerRadius(label), 2.25);
    // The unreadable width is skipped on its own; the radius of the same label was still applied.
    QCOMPARE(ViewStyling::borderWidth(label), 0.0);
}

// After one applyDynamicProperties() call the widget is watched, and setProperty() alone is enough
// to restyle it.
void TestViewStyling::laterPropertyChanges()
{
    QWidget widget;
    widget.setProperty("cornerRadius", 3.0);
    ViewStyling::applyDynamicProperties(&widget);
    QCOMPARE(ViewStyling::cornerRadius(&widget), 3.0);

    widget.setProperty("cornerRadius", 6.789);
    QCOMPARE(ViewStyling::cornerRadius(&widget), 6.78);
    // This property did not exist when the widget was first styled, yet it is picked up as well.
    widget.setProperty("backgroundColor", QStringLiteral("blue"));
    QCOMPARE(ViewStyling::backgroundColor(&widget), QColor(Qt::blue));
}

void TestViewStyling::backgroundAndClipping()
{
    // A child, as views are: the window system does not take part in clipping it.
    const auto window = paintedWidget(Qt::white, QSize(100, 80));
    auto *widget = new QWidget(window.get());
    // Window points are widget points plus 10: (10, 10) in the window is the widget's corner (0,
    // 0), and (89, 69) is its last pixel (79, 59).
    widget->setGeometry(10, 10, 80, 60);
    ViewStyling::setBackgroundColor(widget, QColor(Qt::red));
    ViewStyling::setCornerRadius(widget, 16.0);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    // The mask is in the widget's own coordinates, unlike the pixels below, which are read from
    // the window.
    QVERIFY(widget->mask().contains(QPoint(40, 30)));
    QVERIFY(!widget->mask().contains(QPoint(0, 0)));
    QVERIFY(!widget->mask().contains(QPoint(79, 59)));
    QImage shot = window->grab().toImage();
    QCOMPARE(pixel(shot, 50, 40), QColor(Qt::red));
    QCOMPARE(pixel(shot, 50, 11), QColor(Qt::red)); // straight edge, away from the corners
    QCOMPARE(pixel(shot, 10, 10), QColor(Qt::white));
    QCOMPARE(pixel(shot, 89, 69), QColor(Qt::white));

    // The mask follows the size.
    widget->resize(90, 70);
    // (85, 35) lies outside the old width of 80, so only a mask rebuilt after the resize can
    // contain it.
    QVERIFY(widget->mask().contains(QPoint(85, 35)));
    QVERIFY(!widget->mask().contains(QPoint(89, 0)));

    // A radius of 0 still clips, to the plain rectangle: nothing left to mask.
    ViewStyling::setCornerRadius(widget, 0.0);
    // An empty region means that the widget has no mask at all, not that everything is hidden.
    QVERIFY(widget->mask().isEmpty());
    QVERIFY(ViewStyling::layer(widget)->masksToBounds());
    shot = window->grab().toImage();
    // The same corner was white while the radius was 16.
    QCOMPARE(pixel(shot, 10, 10), QColor(Qt::red));
}

void TestViewStyling::maskClipsOwnPainting()
{
    // The widget fills its whole rectangle itself; only the mask can keep the corners clear.
    const auto window = paintedWidget(Qt::white, QSize(100, 80));
    // Released because the window takes ownership through setParent().
    QWidget *widget = paintedWidget(Qt::red, QSize(80, 60)).release();
    widget->setParent(window.get());
    widget->move(10, 10);
    ViewStyling::setCornerRadius(widget, 20.0);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QImage shot = window->grab().toImage();
    QCOMPARE(pixel(shot, 50, 40), QColor(Qt::red));
    // This is (1, 1) in the widget, about 26.9 pixels from the corner circle's centre at (20, 20).
    // That is beyond the radius of 20, so the white window must show.
    QCOMPARE(pixel(shot, 11, 11), QColor(Qt::white));
    QCOMPARE(pixel(shot, 88, 11), QColor(Qt::white));
    QCOMPARE(pixel(shot, 11, 68), QColor(Qt::white));
}

// The border must stay on top of children that are added later, without taking the mouse from
// them.
void TestViewStyling::borderAboveChildren()
{
    const auto widget = paintedWidget(Qt::white, QSize(80, 60));
    ViewStyling::setBorderColor(widget.get(), QColor(Qt::blue));
    ViewStyling::setBorderWidth(widget.get(), 4.0);
    // Added after the border, and covering the whole widget.
    auto *child = paintedWidget(Qt::green, QSize(80, 60)).release();
    child->setParent(widget.get());
    child->show();
    widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
    // Delivers events still waiting in the queue, so that the grab shows the settled state.
    QCoreApplication::sendPostedEvents();

    QImage shot = widget->grab().toImage();
    QCOMPARE(pixel(shot, 40, 30), QColor(Qt::green));
    // With a width of 4 the border covers columns 0 to 3 and rows 56 to 59, so (1, 30) and (40,
    // 58) are blue while (5, 30) already shows the child.
    QCOMPARE(pixel(shot, 1, 30), QColor(Qt::blue));
    QCOMPARE(pixel(shot, 40, 58), QColor(Qt::blue));
    QCOMPARE(pixel(shot, 5, 30), QColor(Qt::green));
    // The border lets clicks through to what is under it.
    QCOMPARE(widget->childAt(1, 30), child);

    ViewStyling::setBorderWidth(widget.get(), 0.0);
    shot = widget->grab().toImage();
    // At width 0 the child is visible right up to the edge, although the border colour is still
    // set.
    QCOMPARE(pixel(shot, 1, 30), QColor(Qt::green));
}

// The effect exists only while there is both a colour and an opacity above 0; losing either one
// removes it.
void TestViewStyling::shadow()
{
    QWidget widget;
    ViewStyling::setShadowColor(&widget, QColor(0, 0, 0, 200));
    QCOMPARE(widget.graphicsEffect(), nullptr); // no opacity yet
    ViewStyling::setShadowOpacity(&widget, 0.5f);
    ViewStyling::setShadowOffset(&widget, QSizeF(3.0, 4.0));
    ViewStyling::setShadowRadius(&widget, 6.0);

    auto *effect = qobject_cast<QGraphicsDropShadowEffect *>(widget.graphicsEffect());
    QVERIFY(effect);
    // The colour's own alpha is multiplied by the opacity: 200 times 0.5 is 100.
    QCOMPARE(effect->color().alpha(), 100);
    QCOMPARE(effect->offset(), QPointF(3.0, 4.0));
    QCOMPARE(effect->blurRadius(), 6.0);

    ViewStyling::setShadowColor(&widget, std::nullopt);
    // Qt deletes an effect when it is taken off its widget, so the pointer held in effect must not
    // be used from here on.
    QCOMPARE(widget.graphicsEffect(), nullptr);
    ViewStyling::setShadowColor(&widget, QColor(Qt::black));
    // The opacity of 0.5 was kept while there was no colour, so setting a colour alone brings the
    // shadow back.
    QVERIFY(widget.graphicsEffect());
    ViewStyling::setShadowOpacity(&widget, 0.0f);
    QCOMPARE(widget.graphicsEffect(), nullptr);
}

// A value of the form palette(role) names a palette entry instead of a fixed colour. The second
// row shows that case and surrounding spaces do not matter.
void TestViewStyling::paletteRoles_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("role");
    QTest::newRow("background") << QByteArray("backgroundColor") << QStringLiteral("palette(base)")
                                << int(QPalette::Base);
    QTest::newRow("border, spaced and capitalised")
        << QByteArray("borderColor") << QStringLiteral(" palette( Mid ) ") << int(QPalette::Mid);
}

void TestViewStyling::paletteRoles()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, value);
    QFETCH(int, role);
    const auto window = paintedWidget(Qt::white, QSize(100, 80));
    auto *widget = new QWidget(window.get());
    widget->setGeometry(10, 10, 80, 60);
    // Set for both rows. In the background row no border colour is given, so the sampled pixel
    // shows the background.
    ViewStyling::setBorderWidth(widget, 4.0);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::ColorRole(role), Qt::red);
    widget->setPalette(palette);
    widget->setProperty(name.constData(), value);
    // applyDynamicProperty() reports whether it took the value; the unknown role at the end must
    // give false.
    QVERIFY(ViewStyling::applyDynamicProperty(widget, name));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    // The border is drawn along the edge, the background all over; both in the role's colour.
    const auto read = [&] {
        return name == "borderColor" ? ViewStyling::borderColor(widget) : ViewStyling::backgroundColor(widget);
    };
    QCOMPARE(read(), QColor(Qt::red));
    // (11, 40) is (1, 30) in the widget, which lies both within the 4 pixel border and on the
    // background, so one point serves both rows.
    QCOMPARE(pixel(window->grab().toImage(), 11, 40), QColor(Qt::red));

    // A later palette, a dark one say, is followed without styling again.
    palette.setColor(QPalette::ColorRole(role), Qt::blue);
    widget->setPalette(palette);
    QCOMPARE(read(), QColor(Qt::blue));
    QCOMPARE(pixel(window->grab().toImage(), 11, 40), QColor(Qt::blue));

    // A fixed colour set afterwards replaces the role; a name that is no role is not taken.
    widget->setProperty(name.constData(), QColor(Qt::green));
    QCOMPARE(read(), QColor(Qt::green));
    // Changes the role's colour once more to show that the link to the palette is gone: green has
    // to stay.
    palette.setColor(QPalette::ColorRole(role), Qt::yellow);
    widget->setPalette(palette);
    QCOMPARE(read(), QColor(Qt::green));
    widget->setProperty(name.constData(), QStringLiteral("palette(nothing)"));
    QVERIFY(!ViewStyling::applyDynamicProperty(widget, name));
}

void TestViewStyling::darkPaletteKeepsViewsApart()
{
    const QPalette before = QApplication::palette();
    // The name is kept rather than the pointer, because the application owns its style and may
    // delete it when another is set.
    const QString styleBefore = QApplication::style()->name();
    // A failed check returns from the function at once, so the restoring is tied to the scope and
    // not written at the end.
    const auto restore = qScopeGuard([&] {
        QApplication::setPalette(before);
        QApplication::setStyle(QStyleFactory::create(styleBefore));
    });
    // A fixed style makes the drawing, above all that of the ticks, independent of the desktop the
    // test runs on.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QPalette dark = darkPalette();
    QApplication::setPalette(dark);

    // The poster area is the palette's content colour, not the window's.
    MainWindow window;
    window.resize(900, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *poster = window.findChild<ImageDropView *>(QStringLiteral("posterView"));
    QVERIFY(poster);
    const QImage shot = poster->grab().toImage();
    // The height is converted back from device pixels before halving, since pixel() multiplies by
    // the ratio again.
    QCOMPARE(pixel(shot, 20, shot.height() / shot.devicePixelRatio() / 2), dark.color(QPalette::Base));
    // Guards the check above: if Base and Window were the same colour, it would prove nothing.
    QVERIFY(dark.color(QPalette::Base) != dark.color(QPalette::Window));

    // The still slider's ticks: one light mark at each of the eleven stills, under the groove.
    auto *stills = window.findChild<QSlider *>(QStringLiteral("posterPositionSlider"));
    QVERIFY(stills);
    QCOMPARE(stills->tickPosition(), QSlider::TicksBelow);
    // The slider to be measured is a separate one, 240 wide with range 1 to 11 and interval 1, so
    // the number of expected marks is fixed here.
    DoubleSlider slider(Qt::Horizontal);
    slider.setRange(1, 11);
    slider.setTickPosition(QSlider::TicksBelow);
    slider.setTickInterval(1);
    slider.resize(240, slider.sizeHint().height());
    const QImage ticks = slider.grab().toImage();
    // The last row lies below the groove and handle, so only the ticks should cross it.
    const int bottom = int(ticks.height() / ticks.devicePixelRatio()) - 1;
    int marks = 0;
    bool inMark = false;
    for (int x = 0; x < int(ticks.width() / ticks.devicePixelRatio()); ++x) {
        // The window colour has lightness 53, so a pixel counts as light from 114 upwards.
        const bool light = pixel(ticks, x, bottom).lightness() > dark.color(QPalette::Window).lightness() + 60;
        // Counts the start of each light run, so a tick several pixels wide is still one mark.
        if (light && !inMark)
            ++marks;
        inMark = light;
    }
    QCOMPARE(marks, 11);
}

QTEST_MAIN(TestViewStyling)
#include "test_viewstyling.moc"
