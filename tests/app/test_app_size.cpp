#include "app/appdelegate.h"
#include "app/doubleslider.h"

#include "apptest.h"
#include "testmedia.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

using namespace AppTest;

class TestAppSize final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TestAppSize)

public:
    TestAppSize() = default;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void even_data();
    void even();
    void sizeControls_data();
    void sizeControls();

private:
    void type(QLineEdit *field, const QString &text);
    void click(QWidget *widget);

    QTemporaryDir m_dir;
    std::unique_ptr<AppDelegate> m_delegate;
};

void TestAppSize::initTestCase()
{
    QVERIFY(m_dir.isValid());
    TestMedia::useBuildTools();
    const QString clip = m_dir.filePath(QStringLiteral("hd.mp4"));
    QVERIFY(TestMedia::make(clip, {1920, 1080, 1, 0}));
    m_delegate = launch(m_dir.filePath(QStringLiteral("runtime")));
    QVERIFY(open(*m_delegate, clip));
}

void TestAppSize::cleanupTestCase()
{
    m_delegate.reset();
}

void TestAppSize::init()
{
    // Leave no field half edited from the row before, then load the input afresh.
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    m_delegate->enableControls();
    m_delegate->loadInputSize();
    // The analysing sheet had the activation; without a window manager it does not come back.
    m_delegate->window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_delegate->window));
}

void TestAppSize::type(QLineEdit *field, const QString &text)
{
    // Reached without a click, as with the keyboard.
    field->setFocus(Qt::TabFocusReason);
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

void TestAppSize::click(QWidget *widget)
{
    QPoint point = widget->rect().center();
    if (auto *box = qobject_cast<QCheckBox *>(widget)) {
        // Only the box and its text take a click, not the empty rest of a wide row.
        QStyleOptionButton option;
        option.initFrom(box);
        point = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).center();
    }
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, point);
}

void TestAppSize::even_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<qint64>("expected");

    constexpr qint64 largest = std::numeric_limits<qint64>::max() / 2 * 2;
    QTest::newRow("even stays") << 960.0 << qint64(960);
    QTest::newRow("odd goes up: half away from zero") << 645.0 << qint64(646);
    QTest::newRow("3 gives 4") << 3.0 << qint64(4);
    QTest::newRow("5 gives 6") << 5.0 << qint64(6);
    QTest::newRow("below a half step goes down") << 644.9 << qint64(644);
    QTest::newRow("1920 x 0.33") << 633.6 << qint64(634);
    QTest::newRow("negative odd goes down") << -3.0 << qint64(-4);
    QTest::newRow("zero") << 0.0 << qint64(0);
    QTest::newRow("not a number") << std::nan("") << qint64(0);
    QTest::newRow("too large saturates") << 1e300 << largest;
    QTest::newRow("too small saturates") << -1e300 << -largest;
}

void TestAppSize::even()
{
    QFETCH(double, x);
    QFETCH(qint64, expected);
    QCOMPARE(AppDelegate::even(x), expected);
}

void TestAppSize::sizeControls_data()
{
    QTest::addColumn<QSize>("input");
    // slider:N, width:TEXT, height:TEXT (typed and committed with Return), box, clickWidth, clickHeight
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::addColumn<double>("slider");
    QTest::addColumn<QString>("title");
    // Which field has the keyboard focus at the end, when that is the point.
    QTest::addColumn<QString>("focus");

    const QSize hd(1920, 1080);
    const QString scale = QStringLiteral("Scale:");
    const QString widthMode = QStringLiteral("Width:");
    const QString heightMode = QStringLiteral("Height:");
    const auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };

    row("slider 50") << hd << QStringList{u"slider:50"_qs} << u"960"_qs << u"540"_qs << 50.0 << scale << QString();
    row("slider 33") << hd << QStringList{u"slider:33"_qs} << u"634"_qs << u"356"_qs << 33.0 << scale << QString();
    row("odd product 645 evens up to 646") << QSize(1290, 720) << QStringList{u"slider:50"_qs} << u"646"_qs
                                           << u"360"_qs << 50.0 << scale << QString();
    row("width typed 1001") << hd << QStringList{u"width:1001"_qs} << u"1000"_qs << u"562"_qs << 52.083333333333336
                            << scale << u"width"_qs;
    row("height typed 721") << hd << QStringList{u"height:721"_qs} << u"1280"_qs << u"720"_qs << 66.66666666666667
                            << scale << u"height"_qs;
    row("box off: height mode, focus in height") << hd << QStringList{u"box"_qs} << u"1920"_qs << u"1080"_qs << 100.0
                                                 << heightMode << u"height"_qs;
    row("box off: slider moves the height only") << hd << QStringList{u"box"_qs, u"slider:50"_qs} << u"1920"_qs
                                                 << u"540"_qs << 50.0 << heightMode << u"height"_qs;
    row("box off, width clicked: slider moves the width only")
        << hd << QStringList{u"box"_qs, u"clickWidth"_qs, u"slider:50"_qs} << u"960"_qs << u"1080"_qs << 50.0
        << widthMode << u"width"_qs;
    row("box off, height clicked after width") << hd
                                               << QStringList{u"box"_qs, u"clickWidth"_qs, u"clickHeight"_qs,
                                                              u"slider:25"_qs}
                                               << u"1920"_qs << u"270"_qs << 25.0 << heightMode << u"height"_qs;
    row("box off, click in a field takes its percentage")
        << hd << QStringList{u"box"_qs, u"slider:50"_qs, u"clickWidth"_qs} << u"1920"_qs << u"540"_qs << 100.0
        << widthMode << u"width"_qs;
    row("box off, typed fields stay independent") << hd << QStringList{u"box"_qs, u"height:5"_qs} << u"1920"_qs
                                                  << u"4"_qs << 1.0 << heightMode << QString();
    row("box on again: both from the slider") << hd << QStringList{u"box"_qs, u"slider:50"_qs, u"box"_qs}
                                              << u"960"_qs << u"540"_qs << 50.0 << scale << QString();
    row("box on again after width mode")
        << hd << QStringList{u"box"_qs, u"clickWidth"_qs, u"slider:25"_qs, u"box"_qs} << u"480"_qs << u"270"_qs
        << 25.0 << scale << QString();
    row("box on, click in height: slider follows it, mode stays")
        << hd << QStringList{u"width:1001"_qs, u"clickHeight"_qs} << u"1000"_qs << u"562"_qs << 52.037037037037035
        << scale << u"height"_qs;
    row("box on, click in width after slider 33") << hd << QStringList{u"slider:33"_qs, u"clickWidth"_qs}
                                                  << u"634"_qs << u"356"_qs << 33.020833333333336 << scale
                                                  << u"width"_qs;
    row("width mode, height edited by keyboard: slider shows height, title stays")
        << hd << QStringList{u"box"_qs, u"clickWidth"_qs, u"height:540"_qs} << u"1920"_qs << u"540"_qs << 50.0
        << widthMode << u"height"_qs;
    row("width mode, height edited by keyboard, then slider moves the width")
        << hd << QStringList{u"box"_qs, u"clickWidth"_qs, u"height:540"_qs, u"slider:25"_qs} << u"480"_qs
        << u"540"_qs << 25.0 << widthMode << QString();
    row("negative typed -3 evens down") << hd << QStringList{u"width:-3"_qs} << u"-4"_qs << u"-2"_qs << 1.0 << scale
                                        << QString();
    row("fraction keeps its text, height from 640.5") << hd << QStringList{u"width:640.5"_qs} << u"640.5"_qs
                                                      << u"360"_qs << 33.359375 << scale << QString();
    row("no digits counts as 0") << hd << QStringList{u"width:abc"_qs} << u"abc"_qs << u"0"_qs << 1.0 << scale
                                 << QString();
    row("height without digits") << hd << QStringList{u"height:x1"_qs} << u"0"_qs << u"x1"_qs << 1.0 << scale
                                 << QString();
}

void TestAppSize::sizeControls()
{
    QFETCH(QSize, input);
    QFETCH(QStringList, actions);
    QFETCH(QString, width);
    QFETCH(QString, height);
    QFETCH(double, slider);
    QFETCH(QString, title);
    QFETCH(QString, focus);

    AppDelegate &d = *m_delegate;
    if (input != QSize(1920, 1080)) {
        d.originalWidth = input.width();
        d.originalHeight = input.height();
        d.originalRatio = double(input.width()) / double(input.height());
        d.widthTF->setText(QString::number(input.width()));
        d.heightTF->setText(QString::number(input.height()));
    }
    QCOMPARE(d.sizeSLDR->doubleValue(), 100.0);

    for (const QString &step : std::as_const(actions)) {
        const QString argument = step.section(u':', 1);
        if (step.startsWith(u"slider:"))
            d.sizeSLDR->setValue(argument.toInt());
        else if (step.startsWith(u"width:"))
            type(d.widthTF, argument);
        else if (step.startsWith(u"height:"))
            type(d.heightTF, argument);
        else if (step == u"box")
            click(d.proportionalCBX);
        else if (step == u"clickWidth")
            click(d.widthTF);
        else if (step == u"clickHeight")
            click(d.heightTF);
        else
            QFAIL(qPrintable(step));
    }

    QCOMPARE(d.widthTF->text(), width);
    QCOMPARE(d.heightTF->text(), height);
    QCOMPARE(d.sizeSLDR->doubleValue(), slider);
    QCOMPARE(d.sliderTitleLBL->text(), title);
    const QString mirror = title == u"Width:" ? u"WidthTF"_qs : title == u"Height:" ? u"HeightTF"_qs : u"None"_qs;
    QCOMPARE(d.currentFocussedTF, mirror);
    QCOMPARE(d.proportionalCBX->isChecked(), title == u"Scale:");
    if (focus == u"width")
        QCOMPARE(QApplication::focusWidget(), d.widthTF);
    else if (focus == u"height")
        QCOMPARE(QApplication::focusWidget(), d.heightTF);
}

QTEST_MAIN(TestAppSize)
#include "test_app_size.moc"
