/*
 * Drives the size controls of a real window with mouse, keyboard and slider, then checks what the
 * fields, the slider, the title and the read-out show. One AppDelegate serves the whole run:
 * initTestCase makes four clips and launches it, and a row begins with load, which opens its clip
 * afresh. Both tests are data driven: a row names a clip, a list of step strings that act carries
 * out in order, and the values expected at the end. The helpers check with QVERIFY, which returns
 * from the helper alone, so sizeControls asks currentTestFailed before it goes on.
 */
#include "app/appdelegate.h"
#include "app/doubleslider.h"
#include "util/sizemodel.h"

#include "apptest.h"
#include "testmedia.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>

using namespace AppTest;

// Qt Test calls the private slots in the order of their declaration and runs a test once for each
// row of the _data slot that shares its name. The functions in the plain private section are not
// slots, so they are not taken for tests.
class TestAppSize final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TestAppSize)

public:
    TestAppSize() = default;

private slots:
    void initTestCase();
    void cleanupTestCase();

    void sizeControls_data();
    void sizeControls();
    void percentReadOut_data();
    void percentReadOut();

private:
    // A fresh open of the clip: the fields as probed, the slider at 100, nothing focused.
    void load(const QString &clip);
    // Without commit the text stays in the field uncommitted until a later step, such as a click
    // in the other field, makes the field give up the focus.
    void type(QLineEdit *field, const QString &text, bool commit);
    void pressAndReleaseKnob(DoubleSlider *slider);
    // The steps of a sizeControls row, in order.
    void act(const Controls &c, const QStringList &actions);

    // Holds the clips and the delegate's runtime folder. Declared before m_delegate, it is
    // destroyed after it, so the folder outlives the window that works in it.
    QTemporaryDir m_dir;
    std::unique_ptr<AppDelegate> m_delegate;
};

void TestAppSize::initTestCase()
{
    QVERIFY(m_dir.isValid());
    TestMedia::useBuildTools();
    // The sizes are picked for their arithmetic. Half of 1290 is the odd 645, and 73 % of 640 x
    // 480 is 467.2 x 350.4, which becomes 468 x 350, two fields that no longer stand at quite the
    // same percentage.
    QVERIFY(TestMedia::make(m_dir.filePath(QStringLiteral("hd.mp4")), {1920, 1080, 1, 0}));
    QVERIFY(TestMedia::make(m_dir.filePath(QStringLiteral("wide.mp4")), {1290, 720, 1, 0}));
    QVERIFY(TestMedia::make(m_dir.filePath(QStringLiteral("vga.mp4")), {640, 480, 1, 0}));
    // testsrc2 and 4:2:0 both round the size down to even; this pair keeps it.
    QString error;
    QVERIFY2(TestMedia::run({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                             QStringLiteral("testsrc=size=1281x721:rate=25:duration=1"), QStringLiteral("-c:v"),
                             QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                             QStringLiteral("-pix_fmt"), QStringLiteral("yuv444p"),
                             m_dir.filePath(QStringLiteral("odd.mp4"))},
                            &error),
             qPrintable(error));
    m_delegate = launch(m_dir.filePath(QStringLiteral("runtime")));
}

void TestAppSize::cleanupTestCase()
{
    // Closes the window while the application object and m_dir still exist. Resetting an empty
    // pointer does nothing, so a start that failed early needs no special case.
    m_delegate.reset();
}

void TestAppSize::load(const QString &clip)
{
    // Leave no field half edited from the row before.
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    QVERIFY(openWindowUsable(*m_delegate, m_dir.filePath(clip)));
    // The analysing sheet had the activation; without a window manager it does not come back.
    m_delegate->window()->activateWindow();
    // Qt hands the keyboard focus to a widget only in the active window; without this wait the
    // focus checks and the typed keys of a row would depend on timing.
    QVERIFY(QTest::qWaitForWindowActive(m_delegate->window()));
}

void TestAppSize::type(QLineEdit *field, const QString &text, bool commit)
{
    // Reached without a click, as with the keyboard.
    field->setFocus(Qt::TabFocusReason);
    // With the old text selected, the first key the field accepts replaces it. Keys it refuses
    // leave the old text standing, which is why width:abc still ends at 1920.
    field->selectAll();
    QTest::keyClicks(field, text);
    if (commit)
        QTest::keyClick(field, Qt::Key_Return);
}

void TestAppSize::pressAndReleaseKnob(DoubleSlider *slider)
{
    // Where the style draws the knob, as QSlider itself asks for it.
    QStyleOptionSlider option;
    // initFrom fills in what belongs to any widget, such as rectangle, state and direction. The
    // slider's own figures are set by hand below, because the QSlider function that does it is
    // protected.
    option.initFrom(slider);
    option.subControls = QStyle::SC_None;
    option.activeSubControls = QStyle::SC_None;
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.tickPosition = slider->tickPosition();
    option.tickInterval = slider->tickInterval();
    // Has to be worked out before direction is overwritten, since it needs the widget's real one.
    // A horizontal slider that is not inverted counts as upside down in a right-to-left layout and
    // not in a left-to-right one.
    option.upsideDown = slider->orientation() == Qt::Horizontal
                            ? slider->invertedAppearance() != (option.direction == Qt::RightToLeft)
                            : !slider->invertedAppearance();
    // upsideDown already carries the mirroring; a right-to-left direction left in place could make
    // the style mirror the knob a second time.
    option.direction = Qt::LeftToRight;
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    if (slider->orientation() == Qt::Horizontal)
        option.state |= QStyle::State_Horizontal;
    const QRect knob = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    QVERIFY(!knob.isEmpty());
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, knob.center());
    // Shows that the press took hold of the slider. Without this check a press that missed could
    // pass for a knob let go where it was.
    QVERIFY(slider->isSliderDown());
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, knob.center());
    QVERIFY(!slider->isSliderDown());
}

void TestAppSize::act(const Controls &c, const QStringList &actions)
{
    // The colon belongs to the prefixes, so widthKeys:1281 is not caught by the test for width:.
    // section gives what follows the first colon, and an empty text for a step that has none, such
    // as box.
    for (const QString &step : actions) {
        const QString argument = step.section(u':', 1);
        if (step.startsWith(u"slider:"))
            c.sizeSLDR->setSliderPosition(argument.toInt());
        else if (step.startsWith(u"width:"))
            type(c.widthTF, argument, true);
        else if (step.startsWith(u"widthKeys:"))
            type(c.widthTF, argument, false);
        else if (step.startsWith(u"height:"))
            type(c.heightTF, argument, true);
        else if (step == u"returnWidth") {
            // Nothing is typed here, so Return meets the text already in the field, for example
            // the 1281 of the odd clip.
            c.widthTF->setFocus(Qt::TabFocusReason);
            QTest::keyClick(c.widthTF, Qt::Key_Return);
        } else if (step == u"knob")
            pressAndReleaseKnob(c.sizeSLDR);
        else if (step == u"box")
            click(c.proportionalCBX);
        else if (step == u"clickWidth")
            click(c.widthTF);
        else if (step == u"clickHeight")
            click(c.heightTF);
        else
            QFAIL(qPrintable(step));
    }
}

void TestAppSize::sizeControls_data()
{
    // hd.mp4 1920 x 1080, wide.mp4 1290 x 720, vga.mp4 640 x 480, odd.mp4 1281 x 721.
    QTest::addColumn<QString>("clip");
    // slider:N (moved as a user moves it), width:TEXT, height:TEXT (typed and committed with
    // Return), widthKeys:TEXT (typed, no Return), returnWidth (Return in the field as it is),
    // knob (pressed and let go without moving), box, clickWidth, clickHeight
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    // The double behind the knob, which can lie between two whole steps: a width of 1000 out of
    // 1920 is 52.0833, while the knob stands at 52.
    QTest::addColumn<double>("slider");
    QTest::addColumn<QString>("title");
    // Which field has the keyboard focus at the end, when that is the point.
    QTest::addColumn<QString>("focus");

    const QString hd = QStringLiteral("hd.mp4");
    const QString odd = QStringLiteral("odd.mp4");
    const QString vga = QStringLiteral("vga.mp4");
    const QString scale = QStringLiteral("Scale:");
    const QString widthMode = QStringLiteral("Width:");
    const QString heightMode = QStringLiteral("Height:");
    // The return type is spelled out because a lambda returning plain auto would try to copy
    // QTestData, and that class cannot be copied.
    const auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };

    row("slider 50") << hd << QStringList{u"slider:50"_qs} << u"960"_qs << u"540"_qs << 50.0 << scale << QString();
    // 33 % of 1920 is 633.6 and of 1080 is 356.4; rounded they are 634 and 356, both even already.
    row("slider 33") << hd << QStringList{u"slider:33"_qs} << u"634"_qs << u"356"_qs << 33.0 << scale << QString();
    row("odd product 645 evens up to 646")
        << u"wide.mp4"_qs << QStringList{u"slider:50"_qs} << u"646"_qs << u"360"_qs << 50.0 << scale << QString();
    // The typed 1001 is evened down to 1000. The height follows as 1000 * 1080 / 1920 = 562.5 and
    // shows 562, and the slider takes 1000 / 1920 from the width. So a typed odd number goes down,
    // while the slider's 645 in the row before goes up.
    row("width typed 1001") << hd << QStringList{u"width:1001"_qs} << u"1000"_qs << u"562"_qs << 52.083333333333336
                            << scale << u"width"_qs;
    row("height typed 721") << hd << QStringList{u"height:721"_qs} << u"1280"_qs << u"720"_qs << 66.66666666666667
                            << scale << u"height"_qs;
    row("box off: height mode, focus in height")
        << hd << QStringList{u"box"_qs} << u"1920"_qs << u"1080"_qs << 100.0 << heightMode << u"height"_qs;
    row("box off: slider moves the height only") << hd << QStringList{u"box"_qs, u"slider:50"_qs} << u"1920"_qs
                                                 << u"540"_qs << 50.0 << heightMode << u"height"_qs;
    row("box off, width clicked: slider moves the width only")
        << hd << QStringList{u"box"_qs, u"clickWidth"_qs, u"slider:50"_qs} << u"960"_qs << u"1080"_qs << 50.0
        << widthMode << u"width"_qs;
    row("box off, height clicked after width")
        << hd << QStringList{u"box"_qs, u"clickWidth"_qs, u"clickHeight"_qs, u"slider:25"_qs} << u"1920"_qs << u"270"_qs
        << 25.0 << heightMode << u"height"_qs;
    // Clicking the width switches the slider to that field's own percentage. The height keeps its
    // 540, but the width is still 1920 of 1920, hence 100.
    row("box off, click in a field takes its percentage")
        << hd << QStringList{u"box"_qs, u"slider:50"_qs, u"clickWidth"_qs} << u"1920"_qs << u"540"_qs << 100.0
        << widthMode << u"width"_qs;
    // 5 is evened down to 4, which is 0.37 % of 1080, so the slider rests at its lower end, 1.
    row("box off, typed fields stay independent")
        << hd << QStringList{u"box"_qs, u"height:5"_qs} << u"1920"_qs << u"4"_qs << 1.0 << heightMode << QString();
    row("box on again: both from the slider") << hd << QStringList{u"box"_qs, u"slider:50"_qs, u"box"_qs} << u"960"_qs
                                              << u"540"_qs << 50.0 << scale << QString();
    row("box on again after width mode") << hd << QStringList{u"box"_qs, u"clickWidth"_qs, u"slider:25"_qs, u"box"_qs}
                                         << u"480"_qs << u"270"_qs << 25.0 << scale << QString();
    // 562 of 1080 is 52.037 %, slightly less than the 52.083 % the width had given, because the
    // height lost half a pixel to rounding.
    row("box on, click in height: slider follows it, mode stays")
        << hd << QStringList{u"width:1001"_qs, u"clickHeight"_qs} << u"1000"_qs << u"562"_qs << 52.037037037037035
        << scale << u"height"_qs;
    row("box on, click in width after slider 33") << hd << QStringList{u"slider:33"_qs, u"clickWidth"_qs} << u"634"_qs
                                                  << u"356"_qs << 33.020833333333336 << scale << u"width"_qs;
    row("width mode, height edited by keyboard: slider shows height, title stays")
        << hd << QStringList{u"box"_qs, u"clickWidth"_qs, u"height:540"_qs} << u"1920"_qs << u"540"_qs << 50.0
        << widthMode << u"height"_qs;
    // The title tells what the slider drives, not which field was edited last: after the height is
    // typed, moving to 25 still sets the width, 1920 * 0.25 = 480, and leaves the 540 alone.
    row("width mode, height edited by keyboard, then slider moves the width")
        << hd << QStringList{u"box"_qs, u"clickWidth"_qs, u"height:540"_qs, u"slider:25"_qs} << u"480"_qs << u"540"_qs
        << 25.0 << widthMode << QString();
    // The fields take digits only; whatever else is typed is not taken.
    row("letters leave the width as it was")
        << hd << QStringList{u"width:abc"_qs} << u"1920"_qs << u"1080"_qs << 100.0 << scale << u"width"_qs;
    row("letters leave the height as it was")
        << hd << QStringList{u"height:x"_qs} << u"1920"_qs << u"1080"_qs << 100.0 << scale << u"height"_qs;
    // The height would be 2 * 1080 / 1920 = 1.125 and comes out as 2, so neither side drops to
    // zero.
    row("minus sign not taken: -3 reads 3, evened down")
        << hd << QStringList{u"width:-3"_qs} << u"2"_qs << u"2"_qs << 1.0 << scale << QString();
    // 6404 is about 333 % of 1920. The slider stops at its upper end, 200, but the fields keep the
    // size that was typed.
    row("point not taken: 640.5 reads 6405")
        << hd << QStringList{u"width:640.5"_qs} << u"6404"_qs << u"3602"_qs << 200.0 << scale << QString();
    row("no more than six digits") << hd << QStringList{u"width:12345678"_qs} << u"123456"_qs << u"69444"_qs << 200.0
                                   << scale << QString();

    // A field changes only when it is edited: clicks and the box leave an odd input's size alone.
    row("odd input, width clicked, box off") << odd << QStringList{u"clickWidth"_qs, u"box"_qs} << u"1281"_qs
                                             << u"721"_qs << 100.0 << heightMode << u"height"_qs;
    // Turning the box on again is a choice: both fields come from the slider, evened.
    row("odd input, width clicked, box off and on") << odd << QStringList{u"clickWidth"_qs, u"box"_qs, u"box"_qs}
                                                    << u"1282"_qs << u"722"_qs << 100.0 << scale << QString();
    row("odd input, width then height clicked") << odd << QStringList{u"clickWidth"_qs, u"clickHeight"_qs} << u"1281"_qs
                                                << u"721"_qs << 100.0 << scale << u"height"_qs;
    // The click in the width passes through 468 / 640 = 73.125 %, then the height's 350 / 480 =
    // 72.917 % takes its place. Neither click may recompute the fields.
    row("slider 73, width then height clicked")
        << vga << QStringList{u"slider:73"_qs, u"clickWidth"_qs, u"clickHeight"_qs} << u"468"_qs << u"350"_qs
        << 72.91666666666666 << scale << u"height"_qs;
    // Return commits the text as it stands, unchanged or not.
    row("odd input, Return in the width") << odd << QStringList{u"returnWidth"_qs} << u"1280"_qs << u"720"_qs
                                          << 99.92193598750976 << scale << u"width"_qs;
    // Leaving a field commits what was typed there.
    row("odd input, width typed, then height clicked")
        << odd << QStringList{u"widthKeys:1281"_qs, u"clickHeight"_qs} << u"1280"_qs << u"720"_qs << 99.86130374479889
        << scale << u"height"_qs;

    // Every user move of the slider counts, also one back onto the whole number the knob shows.
    row("knob let go where it is, after width 1001")
        << hd << QStringList{u"width:1001"_qs, u"knob"_qs} << u"998"_qs << u"562"_qs << 52.0 << scale << QString();
}

void TestAppSize::sizeControls()
{
    QFETCH(QString, clip);
    QFETCH(QStringList, actions);
    QFETCH(QString, width);
    QFETCH(QString, height);
    QFETCH(double, slider);
    QFETCH(QString, title);
    QFETCH(QString, focus);

    load(clip);
    if (QTest::currentTestFailed())
        return;
    AppDelegate &d = *m_delegate;
    const Controls c(d);
    // The delegate is shared between rows, so this makes sure that the steps start from a fresh
    // 100 and not from the row before.
    QCOMPARE(c.sizeSLDR->doubleValue(), 100.0);

    act(c, actions);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(c.widthTF->text(), width);
    QCOMPARE(c.heightTF->text(), height);
    // QCOMPARE allows doubles a small relative difference, so the long decimals in the rows need
    // not match to the last bit.
    QCOMPARE(c.sizeSLDR->doubleValue(), slider);
    QCOMPARE(c.sliderTitleLBL->text(), title);
    // currentFocussedTF follows the mode in the title, not the keyboard. With the box on and the
    // height clicked, the height has the focus, yet the title is Scale: and the value expected
    // here is None.
    const QString mirror = title == u"Width:" ? u"WidthTF"_qs : title == u"Height:" ? u"HeightTF"_qs : u"None"_qs;
    QCOMPARE(d.currentFocussedTF(), mirror);
    QCOMPARE(c.proportionalCBX->isChecked(), title == u"Scale:");
    // What the window shows is what a resize would use.
    QCOMPARE(d.sizeState().widthText, width);
    QCOMPARE(d.sizeState().heightText, height);
    // Rows with an empty focus column leave the keyboard focus unchecked.
    if (focus == u"width")
        QCOMPARE(QApplication::focusWidget(), c.widthTF);
    else if (focus == u"height")
        QCOMPARE(QApplication::focusWidget(), c.heightTF);
}

void TestAppSize::percentReadOut_data()
{
    // Steps as in sizeControls.
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QString>("percent");

    const QString hd = QStringLiteral("hd.mp4");
    QTest::newRow("as loaded") << hd << QStringList{} << u"100.0 %"_qs;
    QTest::newRow("odd input as loaded") << u"odd.mp4"_qs << QStringList{} << u"100.0 %"_qs;
    // The slider stops at whole steps; the read-out tells the size itself.
    QTest::newRow("width typed 1001") << hd << QStringList{u"width:1001"_qs} << u"52.1 %"_qs;
    QTest::newRow("height typed 721, width follows") << hd << QStringList{u"height:721"_qs} << u"66.7 %"_qs;
    // Past the slider's end.
    QTest::newRow("width typed 5000") << hd << QStringList{u"width:5000"_qs} << u"260.4 %"_qs;
    // 8 of 1920 is 0.4167 %. The slider cannot go below 1, but the read-out still gives the size's
    // own figure.
    QTest::newRow("width typed 8") << hd << QStringList{u"width:8"_qs} << u"0.4 %"_qs;
    QTest::newRow("slider 33") << hd << QStringList{u"slider:33"_qs} << u"33.0 %"_qs;
    // With the box off the slider drives the height, and the read-out follows what it drives.
    QTest::newRow("box off, height typed 540") << hd << QStringList{u"box"_qs, u"height:540"_qs} << u"50.0 %"_qs;
    QTest::newRow("box off, width mode, width typed 480")
        << hd << QStringList{u"box"_qs, u"clickWidth"_qs, u"width:480"_qs} << u"25.0 %"_qs;
}

void TestAppSize::percentReadOut()
{
    QFETCH(QString, clip);
    QFETCH(QStringList, actions);
    QFETCH(QString, percent);

    load(clip);
    if (QTest::currentTestFailed())
        return;
    const Controls c(*m_delegate);
    act(c, actions);
    QCOMPARE(c.sizePercentLBL->text(), percent);
}

// The class is declared in this source file, so the generated moc file has to be included after
// it; without that its meta-object would be missing at link time.
QTEST_MAIN(TestAppSize)
#include "test_app_size.moc"
