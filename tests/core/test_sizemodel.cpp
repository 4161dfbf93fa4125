/*
 * Table-driven tests for a model that ties a width field, a height field and a percentage slider
 * to one input size, and that tells which sizes cannot be encoded. Rounding and names are checked
 * through static calls, while the step tests replay user actions on a fresh model and compare its
 * final state. The problem tests take a refused size, compare the wording, then feed the offered
 * size back in to see that it is accepted. Rows share no state, so they can be added, removed or
 * reordered freely.
 */
#include "util/sizemodel.h"

#include <QTest>

#include <cmath>
#include <initializer_list>
#include <limits>

using namespace Qt::StringLiterals;

// Names in failure messages instead of bare numbers.
char *toString(SliderMode mode)
{
    // Qt Test releases the returned text with delete[], so it has to come from qstrdup and not be
    // a bare literal. Leaving out a default case lets a compiler that checks switches point at a
    // newly added enumerator.
    switch (mode) {
    case SliderMode::Width:
        return qstrdup("SliderMode::Width");
    case SliderMode::Height:
        return qstrdup("SliderMode::Height");
    case SliderMode::Scale:
        break;
    }
    return qstrdup("SliderMode::Scale");
}

char *toString(SizeField field)
{
    switch (field) {
    case SizeField::Width:
        return qstrdup("SizeField::Width");
    case SizeField::Height:
        return qstrdup("SizeField::Height");
    case SizeField::None:
        break;
    }
    // None ends up here, and so would a value outside the enumerators, so the caller gets a string
    // on every path.
    return qstrdup("SizeField::None");
}

namespace {

// Lets a row write its steps as plain literals in braces. The strings are copied in order, and
// that order is the order in which steps() replays them.
QStringList stepList(std::initializer_list<const char *> list)
{
    QStringList result;
    for (const char *step : list)
        result << QString::fromUtf8(step);
    return result;
}

} // namespace

// Qt Test runs the private slots as tests and pairs each one with the slot of the same name plus
// "_data", which fills its table first. Renaming one of a pair without the other leaves the test
// without rows.
class TestSizeModel final : public QObject
{
    Q_OBJECT

private slots:
    void even_data();
    void even();
    void names_data();
    void names();
    void steps_data();
    void steps();
    void problems_data();
    void problems();
    void problemKeepsTheRatio_data();
    void problemKeepsTheRatio();
    void takeSetsBothFields();
};

void TestSizeModel::even_data()
{
    // Values streamed into a row must have exactly the column's type, as nothing is converted.
    // That is why the rows spell out 0.0 and qint64(0); a plain 0 would be an int and stop the run
    // with a type mismatch.
    QTest::addColumn<double>("x");
    QTest::addColumn<qint64>("expected");

    // The largest even number a qint64 can hold, 2^63 - 2. The true maximum is odd, so it could
    // not be a result.
    const qint64 top = Q_INT64_C(9223372036854775806);
    QTest::newRow("zero") << 0.0 << qint64(0);
    QTest::newRow("one goes up") << 1.0 << qint64(2);
    QTest::newRow("minus one goes down") << -1.0 << qint64(-2);
    // Ties go away from zero: 645 / 2 = 322.5 becomes 323, and doubling gives 646. The negative
    // rows mirror this, so -645 gives -646.
    QTest::newRow("odd half goes up") << 645.0 << qint64(646);
    QTest::newRow("negative odd half goes down") << -645.0 << qint64(-646);
    QTest::newRow("three goes up") << 3.0 << qint64(4);
    QTest::newRow("five goes up") << 5.0 << qint64(6);
    QTest::newRow("even stays") << 960.0 << qint64(960);
    QTest::newRow("1920 x 0.33") << 633.6 << qint64(634);
    QTest::newRow("negative odd goes down") << -3.0 << qint64(-4);
    // Rounding happens once, on the half: 644.9 / 2 = 322.45 becomes 322, giving 644. Rounding to
    // a whole number first would make it 645 and then 646.
    QTest::newRow("below a half goes down") << 644.9 << qint64(644);
    QTest::newRow("just under three") << 2.9 << qint64(2);
    QTest::newRow("small negative is zero") << -0.9 << qint64(0);
    QTest::newRow("not a number") << std::nan("") << qint64(0);
    // Doubles just below 2^63 are 1024 apart, so this is 2^63 - 1024. It is even and in range, and
    // must come through unchanged rather than be caught by the saturation.
    QTest::newRow("largest double below 2^63 is exact") << 9223372036854774784.0 << Q_INT64_C(9223372036854774784);
    QTest::newRow("2^63 saturates") << 9223372036854775808.0 << top;
    QTest::newRow("far above saturates") << 1e30 << top;
    // The lower bound is the upper one negated, not the qint64 minimum, although that is even too.
    QTest::newRow("far below saturates") << -1e30 << -top;
    QTest::newRow("too large saturates") << 1e300 << top;
    QTest::newRow("too small saturates") << -1e300 << -top;
    QTest::newRow("minus infinity saturates") << -std::numeric_limits<double>::infinity() << -top;
}

void TestSizeModel::even()
{
    QFETCH(double, x);
    QFETCH(qint64, expected);
    QCOMPARE(SizeModel::even(x), expected);
}

void TestSizeModel::names_data()
{
    QTest::addColumn<SliderMode>("mode");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("fieldName");

    // In scale mode the slider belongs to neither field, and the name is then the literal word
    // "None", not an empty string.
    QTest::newRow("scale") << SliderMode::Scale << QStringLiteral("Scale:") << QStringLiteral("None");
    QTest::newRow("width") << SliderMode::Width << QStringLiteral("Width:") << QStringLiteral("WidthTF");
    QTest::newRow("height") << SliderMode::Height << QStringLiteral("Height:") << QStringLiteral("HeightTF");
}

void TestSizeModel::names()
{
    QFETCH(SliderMode, mode);
    QFETCH(QString, title);
    QFETCH(QString, fieldName);
    QCOMPARE(SizeModel::title(mode), title);
    QCOMPARE(SizeModel::focussedFieldName(mode), fieldName);
}

// Each row is what a user does, in order: "load:WxH", "slider:P", "width:TEXT", "height:TEXT"
// (TEXT as typed, up to the end), "box" (click the check box), "clickWidth", "clickHeight",
// "reset". The model's slider range is 1..200. `focus` is what the last "box" returned.
void TestSizeModel::steps_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::addColumn<double>("slider");
    QTest::addColumn<SliderMode>("mode");
    QTest::addColumn<SizeField>("focus");

    const auto S = SliderMode::Scale;
    const auto W = SliderMode::Width;
    const auto H = SliderMode::Height;
    const auto none = SizeField::None;

    // Loading and the slider in scale mode.
    QTest::newRow("load shows the input") << stepList({"load:1920x1080"}) << "1920"
                                          << "1080" << 100.0 << S << none;
    // Loading does not round. Only a later slider move or typed value makes the sides even.
    QTest::newRow("load shows an odd input as it is") << stepList({"load:1281x721"}) << "1281"
                                                      << "721" << 100.0 << S << none;
    QTest::newRow("half") << stepList({"load:1920x1080", "slider:50"}) << "960"
                          << "540" << 50.0 << S << none;
    // Each side is rounded on its own from the input: 1920 x 0.33 = 633.6 gives 634, and 1080 x
    // 0.33 = 356.4 gives 356.
    QTest::newRow("a third rounds to even") << stepList({"load:1920x1080", "slider:33"}) << "634"
                                            << "356" << 33.0 << S << none;
    QTest::newRow("an odd half evens up") << stepList({"load:1290x720", "slider:50"}) << "646"
                                          << "360" << 50.0 << S << none;
    QTest::newRow("slider clamped to its maximum") << stepList({"load:1920x1080", "slider:250"}) << "3840"
                                                   << "2160" << 200.0 << S << none;
    // The clamp comes before the scaling, so the size is that of 1 percent: 19.2 gives 20 and 10.8
    // gives 10.
    QTest::newRow("slider clamped to its minimum") << stepList({"load:1920x1080", "slider:0"}) << "20"
                                                   << "10" << 1.0 << S << none;

    // Typed values in scale mode.
    QTest::newRow("odd width loses one, height follows") << stepList({"load:1920x1080", "width:1001"}) << "1000"
                                                         << "562" << 52.083333333333336 << S << none;
    QTest::newRow("odd height loses one, width follows") << stepList({"load:1920x1080", "height:721"}) << "1280"
                                                         << "720" << 66.66666666666666 << S << none;
    QTest::newRow("odd width with words becomes plain digits") << stepList({"load:1920x1080", "width: 641 px"}) << "640"
                                                               << "360" << 33.33333333333333 << S << none;
    // Only whole odd numbers are rewritten. The fraction stays in the field and counts in full:
    // 640.5 / 1920 is 33.359375 percent, and 640.5 x 1080 / 1920 = 360.28 gives 360.
    QTest::newRow("fraction kept as typed and used") << stepList({"load:1920x1080", "width:640.5"}) << "640.5"
                                                     << "360" << 33.359375 << S << none;
    // The fields may go negative while the slider stops at 1. Here -3 becomes -4, and -4 x 1080 /
    // 1920 = -2.25 gives -2.
    QTest::newRow("negative odd width") << stepList({"load:1920x1080", "width:-3"}) << "-4"
                                        << "-2" << 1.0 << S << none;
    QTest::newRow("width without digits kept as typed") << stepList({"load:1920x1080", "width:abc"}) << "abc"
                                                        << "0" << 1.0 << S << none;
    QTest::newRow("odd input's own width uses the input ratio") << stepList({"load:1281x721", "width:1281"}) << "1280"
                                                                << "720" << 99.92193598750976 << S << none;
    QTest::newRow("huge width stays finite")
        << stepList({"load:1920x1080", "width:9999999999999999999"}) << "9223372036854775806"
        << "5188146770730811392" << 200.0 << S << none;
    // The width would be 16/9 of a height already at the top of the range, so it is held at the
    // same largest even value and the ratio is lost.
    QTest::newRow("huge height saturates the width")
        << stepList({"load:1920x1080", "height:9999999999999999999"}) << "9223372036854775806"
        << "9223372036854775806" << 200.0 << S << none;
    // The click still recomputes the slider, now from the height: 562 / 1080 is 52.037, where the
    // typed width had given 1000 / 1920 = 52.083. The fields stay as they are.
    QTest::newRow("click with the box on keeps scale mode")
        << stepList({"load:1920x1080", "width:1001", "clickHeight"}) << "1000"
        << "562" << 52.03703703703704 << S << none;

    // The check box off: one dimension at a time.
    QTest::newRow("box off changes no value") << stepList({"load:1920x1080", "box"}) << "1920"
                                              << "1080" << 100.0 << H << SizeField::Height;
    QTest::newRow("box off, slider drives the height only")
        << stepList({"load:1920x1080", "box", "slider:50"}) << "1920"
        << "540" << 50.0 << H << SizeField::Height;
    // The last column stays Height because clicks do not touch it; it holds what the earlier "box"
    // step returned.
    QTest::newRow("box off, width clicked, slider drives the width only")
        << stepList({"load:1920x1080", "box", "clickWidth", "slider:50"}) << "960"
        << "1080" << 50.0 << W << SizeField::Height;
    QTest::newRow("width click sets the slider from the width")
        << stepList({"load:1920x1080", "box", "slider:50", "clickWidth"}) << "1920"
        << "540" << 100.0 << W << SizeField::Height;
    QTest::newRow("height click sets the slider from the height")
        << stepList({"load:1920x1080", "box", "clickWidth", "slider:50", "clickHeight"}) << "960"
        << "1080" << 100.0 << H << SizeField::Height;
    QTest::newRow("box off, typed height leaves the width")
        << stepList({"load:1920x1080", "box", "height:721"}) << "1920"
        << "720" << 66.66666666666666 << H << SizeField::Height;
    QTest::newRow("width mode, typed width leaves the height")
        << stepList({"load:1920x1080", "box", "clickWidth", "width:1001"}) << "1000"
        << "1080" << 52.083333333333336 << W << SizeField::Height;
    // Turning the box on applies the current 25 percent to both input sides, so the height goes
    // from 1080 to 270 without a slider step.
    QTest::newRow("box on again scales both from the slider")
        << stepList({"load:1920x1080", "box", "clickWidth", "slider:25", "box"}) << "480"
        << "270" << 25.0 << S << none;

    // Starting over.
    QTest::newRow("reset clears the fields, keeps the slider")
        << stepList({"load:1920x1080", "box", "slider:50", "reset"}) << "0"
        << "0" << 50.0 << S << SizeField::Height;
    // The fields read 0 after the reset, yet 25 percent gives 480 x 270, so the loaded size is
    // still there to scale from.
    QTest::newRow("reset turns the box on, keeps the input")
        << stepList({"load:1920x1080", "box", "reset", "clickWidth", "slider:25"}) << "480"
        << "270" << 25.0 << S << SizeField::Height;
    QTest::newRow("load after box off puts the slider back at 100")
        << stepList({"load:1920x1080", "box", "slider:50", "load:1290x720"}) << "1290"
        << "720" << 100.0 << S << SizeField::Height;
    QTest::newRow("load after box off scales the new input")
        << stepList({"load:1920x1080", "box", "slider:50", "load:1290x720", "slider:50"}) << "646"
        << "360" << 50.0 << S << SizeField::Height;
}

void TestSizeModel::steps()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, width);
    QFETCH(QString, height);
    QFETCH(double, slider);
    QFETCH(SliderMode, mode);
    QFETCH(SizeField, focus);

    SizeModel model;
    SizeField focusGiven = SizeField::None;
    for (const QString &step : steps) {
        // Only the first colon splits, and the argument is not trimmed: "width: 641 px" passes "
        // 641 px" with its leading space, as a user might type it.
        const qsizetype colon = step.indexOf(u':');
        const QString verb = step.left(colon);
        // Steps such as "box" have no colon, so indexOf gives -1. left(-1) then returns the whole
        // string, which is the wanted verb, but mid(0) would return it as the argument too.
        const QString argument = colon < 0 ? QString() : step.mid(colon + 1);
        if (verb == u"load") {
            const QStringList size = argument.split(u'x');
            model.load(size.at(0).toLongLong(), size.at(1).toLongLong());
        } else if (verb == u"slider") {
            model.moveSlider(argument.toDouble());
        } else if (verb == u"width") {
            model.commitWidth(argument);
        } else if (verb == u"height") {
            model.commitHeight(argument);
        } else if (verb == u"box") {
            // A click flips whatever the model holds now, so the same step means off or on
            // depending on what came before, including a load or reset that turned the box on.
            focusGiven = model.setProportional(!model.state().proportional);
        } else if (verb == u"clickWidth") {
            model.click(SizeField::Width);
        } else if (verb == u"clickHeight") {
            model.click(SizeField::Height);
        } else if (verb == u"reset") {
            model.reset();
        } else {
            // QFAIL returns from the slot, so a mistyped step ends the row here instead of being
            // skipped.
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
    }

    const SizeState &state = model.state();
    QCOMPARE(state.widthText, width);
    QCOMPARE(state.heightText, height);
    // QCOMPARE on doubles allows a tiny relative difference, so the long decimals in the table
    // need not match to the last bit.
    QCOMPARE(state.slider, slider);
    QCOMPARE(state.mode, mode);
    // Has no column of its own: the box is on exactly when the mode is Scale, and this holds the
    // two together for each row.
    QCOMPARE(state.proportional, mode == SliderMode::Scale);
    QCOMPARE(focusGiven, focus);
}

void TestSizeModel::problems_data()
{
    QTest::addColumn<QString>("widthText");
    QTest::addColumn<QString>("heightText");
    // Empty when the size can be encoded; then the other columns are not looked at.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("informative");

    // Streaming this variable keeps the column type QString, and its emptiness is what sends
    // problems() down the accepting branch.
    const QString none;
    QTest::newRow("1280 x 720") << "1280"
                                << "720" << none << none;
    QTest::newRow("smallest") << "2"
                              << "2" << none << none;
    QTest::newRow("widest") << "16384"
                            << "16" << none << none;
    QTest::newRow("tallest") << "16"
                             << "16384" << none << none;
    // The frame limit binds before the side limit does: 16384 x 16128 is 264,241,152 pixels and
    // passes, while two more rows of pixels are refused below.
    QTest::newRow("largest frame at the widest") << "16384"
                                                 << "16128" << none << none;
    QTest::newRow("a fraction is read as its whole part") << "640.5"
                                                          << "360" << none << none;

    const QString evenWidth = QStringLiteral("The width must be an even number of pixels.");
    const QString smallWidth = QStringLiteral("The width must be at least 2 pixels.");
    const QString bigWidth = QStringLiteral("The width must be at most 16384 pixels.");
    QTest::newRow("odd width takes one off") << "1281"
                                             << "720" << evenWidth << "1280 x 720 would work.";
    QTest::newRow("odd both: the width is named, both corrected") << "1281"
                                                                  << "721" << evenWidth << "1280 x 720 would work.";
    QTest::newRow("width 0") << "0"
                             << "720" << smallWidth << "2 x 720 would work.";
    // 1 is both odd and too small, and the minimum is what gets reported. The same order shows at
    // 16385, which is odd but reported as too large.
    QTest::newRow("width 1") << "1"
                             << "720" << smallWidth << "2 x 720 would work.";
    QTest::newRow("empty width") << ""
                                 << "720" << smallWidth << "2 x 720 would work.";
    QTest::newRow("letters count as 0") << "abc"
                                        << "720" << smallWidth << "2 x 720 would work.";
    QTest::newRow("negative width") << "-640"
                                    << "360" << smallWidth << "2 x 360 would work.";
    QTest::newRow("negative odd width") << "-3"
                                        << "360" << smallWidth << "2 x 360 would work.";
    QTest::newRow("width one past the limit") << "16385"
                                              << "720" << bigWidth << "16384 x 720 would work.";
    // Too long for a qint64, where a plain toLongLong would fail and give 0. The row expects "at
    // most", not "at least".
    QTest::newRow("width far past the limit") << "99999999999999999999"
                                              << "720" << bigWidth << "16384 x 720 would work.";

    QTest::newRow("odd height") << "1280"
                                << "721"
                                << "The height must be an even number of pixels."
                                << "1280 x 720 would work.";
    QTest::newRow("height 0") << "1280"
                              << "0"
                              << "The height must be at least 2 pixels."
                              << "1280 x 2 would work.";
    QTest::newRow("height past the limit") << "1280"
                                           << "16386"
                                           << "The height must be at most 16384 pixels."
                                           << "1280 x 16384 would work.";
    // Corrections add up: both sides are first over 16384, and 16384 x 16384 is still too large a
    // frame, so the height drops further to 16128.
    QTest::newRow("both past the limit: the height gives way to the frame limit")
        << "20000"
        << "20000" << bigWidth << "16384 x 16128 would work.";

    QTest::newRow("frame too large") << "16384"
                                     << "16130"
                                     << "A frame of 16384 x 16130 is too large to encode."
                                     << "16384 x 16128 would work.";
    // The height gives way even when the width is the shorter side. One step of 2 is enough: 16130
    // x 16382 is 264,241,660 pixels.
    QTest::newRow("frame too large the other way") << "16130"
                                                   << "16384"
                                                   << "A frame of 16130 x 16384 is too large to encode."
                                                   << "16130 x 16382 would work.";
}

void TestSizeModel::problems()
{
    QFETCH(QString, widthText);
    QFETCH(QString, heightText);
    QFETCH(QString, text);
    QFETCH(QString, informative);

    const std::optional<SizeProblem> problem = SizeModel::problemWith(widthText, heightText);
    if (text.isEmpty()) {
        // The message may be evaluated even when the check passes, so the conditional keeps an
        // empty optional from being dereferenced.
        QVERIFY2(!problem, qPrintable(problem ? problem->text : QString()));
        return;
    }
    // Returns on failure, which the dereferences below depend on.
    QVERIFY(problem);
    QCOMPARE(problem->text, text);
    QCOMPARE(problem->informative, informative);
    // The size offered is itself one that can be encoded, and the one the words name.
    QCOMPARE(QStringLiteral("%1 x %2 would work.").arg(problem->width).arg(problem->height), informative);
    QVERIFY(!SizeModel::problemWith(QString::number(problem->width), QString::number(problem->height)));
}

void TestSizeModel::problemKeepsTheRatio_data()
{
    QTest::addColumn<qint64>("inputWidth");
    QTest::addColumn<qint64>("inputHeight");
    QTest::addColumn<bool>("proportional");
    QTest::addColumn<QString>("typedWidth"); // empty: the height is typed
    QTest::addColumn<QString>("typedHeight");
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("informative");

    // The commit first makes 99999 even, and 99998 x 1080 / 1920 = 56248.9 gives 56248. The offer
    // then follows the input ratio: 16384 x 1080 / 1920 = 9216.
    QTest::newRow("far too wide, ratio kept")
        << qint64(1920) << qint64(1080) << true << u"99999"_s << QString() << u"99998 x 56248"_s
        << u"The width must be at most 16384 pixels."_s << u"16384 x 9216 would work."_s;
    QTest::newRow("far too wide, ratio free")
        << qint64(1920) << qint64(1080) << false << u"99999"_s << QString() << u"99998 x 1080"_s
        << u"The width must be at most 16384 pixels."_s << u"16384 x 1080 would work."_s;
    // Both sides are over the limit, so the width is named although the height was typed. The
    // height is the side that ends at 16384.
    QTest::newRow("portrait far too tall")
        << qint64(1080) << qint64(1920) << true << QString() << u"99999"_s << u"56248 x 99998"_s
        << u"The width must be at most 16384 pixels."_s << u"9216 x 16384 would work."_s;
    // A height of 2 at this ratio asks for a width of 3.56, and the nearest even number is 4. With
    // the ratio free the offer would not need to widen past 2.
    QTest::newRow("width 0, ratio kept") << qint64(1920) << qint64(1080) << true << u"0"_s << QString() << u"0 x 0"_s
                                         << u"The width must be at least 2 pixels."_s << u"4 x 2 would work."_s;
    // A square frame of the largest sides is too large to encode: both sides give way.
    QTest::newRow("square, too large a frame")
        << qint64(1000) << qint64(1000) << true << u"16384"_s << QString() << u"16384 x 16384"_s
        << u"A frame of 16384 x 16384 is too large to encode."_s << u"16254 x 16254 would work."_s;
}

void TestSizeModel::problemKeepsTheRatio()
{
    QFETCH(qint64, inputWidth);
    QFETCH(qint64, inputHeight);
    QFETCH(bool, proportional);
    QFETCH(QString, typedWidth);
    QFETCH(QString, typedHeight);
    QFETCH(QString, fields);
    QFETCH(QString, text);
    QFETCH(QString, informative);

    SizeModel model;
    model.load(inputWidth, inputHeight);
    // Has to follow load(), which turns the box back on, and precede the commit, which decides
    // whether the other side follows.
    if (!proportional)
        model.setProportional(false);
    if (typedWidth.isEmpty())
        model.commitHeight(typedHeight);
    else
        model.commitWidth(typedWidth);
    // Checked first because the offer is worked out from these fields; a wrong commit then shows
    // here and not as a puzzling offer.
    QCOMPARE(model.state().widthText + u" x "_s + model.state().heightText, fields);
    const std::optional<SizeProblem> problem = SizeModel::problemOf(model.state());
    QVERIFY(problem);
    QCOMPARE(problem->text, text);
    QCOMPARE(problem->informative, informative);
    // The offer must pass as two plain texts, with no ratio or loaded input to help it.
    QVERIFY(!SizeModel::problemWith(QString::number(problem->width), QString::number(problem->height)));
}

void TestSizeModel::takeSetsBothFields()
{
    SizeModel model;
    model.load(1920, 1080);
    // As a limit offers it: the rounding of each side is the offer's, not the ratio's.
    model.take(1212, 682);
    QCOMPARE(model.state().widthText, u"1212"_s);
    QCOMPARE(model.state().heightText, u"682"_s);
    // The slider follows the width: 1212 / 1920 is 63.125 percent, while 682 / 1080 would be about
    // 63.148.
    QCOMPARE(model.state().slider, 1212.0 / 1920 * 100);
    QVERIFY(model.state().proportional);
}

// Runs on a QCoreApplication, so no display is needed. The moc output is included after the class
// because Q_OBJECT is used in a .cpp file and the generated code needs the full definition.
QTEST_GUILESS_MAIN(TestSizeModel)
#include "test_sizemodel.moc"
