/*
 * Checks the plan that brings a video under a size limit: the bits a second for picture and sound,
 * when a limit is refused, and which smaller frame is offered instead. inputOf or inputFor gathers
 * the figures, compute turns them into a plan, and lowered takes that plan with the size its run
 * reached and gives the rates for a retry. A limit that already holds the file at default quality
 * needs no fitting. The expected figures follow from the margins, the container's size and the
 * floors, so a change to one of these moves many rows.
 */
#include "probe/fileprobe.h"
#include "transcode/fitplan.h"
#include "util/diagnostics.h"
#include "util/sizemodel.h"

#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;

// The tests share no state: each row builds its own input, so they can run alone or in any order.
class TestFitPlan final : public QObject
{
    Q_OBJECT

private slots:
    void compute_data();
    void compute();
    void perEncoder_data();
    void perEncoder();
    void defaultQualityDecidesTheFloor_data();
    void defaultQualityDecidesTheFloor();
    void onePassAimsAtTheFloor_data();
    void onePassAimsAtTheFloor();
    void lowered_data();
    void lowered();
    void inputFor_data();
    void inputFor();
    void partSpreadsTheBudget_data();
    void partSpreadsTheBudget();
    void overLimitText_data();
    void overLimitText();
    void reachedText_data();
    void reachedText();
};

namespace {

// Zero channels mean a video without sound. The encoder and the size at default quality keep the
// defaults of the struct; tests that depend on them set them afterwards.
FitPlan::Input inputOf(double seconds, qint64 limit, qint64 width, qint64 height, double fps, int channels)
{
    FitPlan::Input input;
    input.durationSeconds = seconds;
    input.limitBytes = limit;
    input.width = width;
    input.height = height;
    input.framesPerSecond = fps;
    input.hasAudio = channels > 0;
    input.audioChannels = channels;
    return input;
}

} // namespace

void TestFitPlan::compute_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<qint64>("width");
    QTest::addColumn<qint64>("height");
    QTest::addColumn<double>("fps");
    QTest::addColumn<int>("channels"); // 0: no audio
    // Both rates are 0 in a plan that compute refuses, and the suggested size is 0 x 0 when no
    // smaller frame can be offered.
    QTest::addColumn<qint64>("video");
    QTest::addColumn<qint64>("audio");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<qint64>("suggestedWidth");
    QTest::addColumn<qint64>("suggestedHeight");

    // 50 MB less 3 % and the container (a quarter over its model's 136,990 bytes for 4500 video
    // and 8438 AAC frames) over 180 s: 2,147,945 bit/s.
    QTest::newRow("roomy: the default audio kept")
        << 180.0 << qint64(50'000'000) << qint64(1280) << qint64(720) << 25.0 << 2 << qint64(2'019'945)
        << qint64(128'000) << QString() << qint64(0) << qint64(0);
    // The budget is 2,578,935 bit/s, of which one channel takes 69,000 and not the 128,000 of two.
    QTest::newRow("mono keeps its own default")
        << 60.0 << qint64(20'000'000) << qint64(640) << qint64(360) << 25.0 << 1 << qint64(2'509'935) << qint64(69'000)
        << QString() << qint64(0) << qint64(0);
    // A budget of 337,278 bit/s: the default audio would take more than a quarter of it.
    QTest::newRow("tight: audio held to a quarter")
        << 180.0 << qint64(8'000'000) << qint64(640) << qint64(360) << 25.0 << 2 << qint64(252'958) << qint64(84'319)
        << QString() << qint64(0) << qint64(0);
    // A quarter for the sound would leave the video 252,958 bit/s, under its floor of 704 x 396 x
    // 25 x 0.04 = 278,784. So the video gets the floor and the sound what remains of 337,278.
    QTest::newRow("tighter: audio gives the video its floor")
        << 180.0 << qint64(8'000'000) << qint64(704) << qint64(396) << 25.0 << 2 << qint64(278'784) << qint64(58'494)
        << QString() << qint64(0) << qint64(0);
    // Without sound the container has no audio frames to list, so the video gets a little more
    // than the 337,278 bit/s that picture and sound share above.
    QTest::newRow("no audio: the video has it all")
        << 180.0 << qint64(8'000'000) << qint64(640) << qint64(360) << 25.0 << 0 << qint64(341'902) << qint64(0)
        << QString() << qint64(0) << qint64(0);
    // Full HD needs at least 2,073,600 bit/s. At 714 x 402 the floor is 287,028, which leaves the
    // sound 50,250.
    QTest::newRow("too small for full HD")
        << 180.0 << qint64(8'000'000) << qint64(1920) << qint64(1080) << 25.0 << 2 << qint64(0) << qint64(0)
        << u"8 MB is too small for 1920 x 1080 over 3:00. 714 x 402 would fit."_s << qint64(714) << qint64(402);
    QTest::newRow("the suggestion itself fits, its audio at the floor")
        << 180.0 << qint64(8'000'000) << qint64(714) << qint64(402) << 25.0 << 2 << qint64(287'028) << qint64(50'250)
        << QString() << qint64(0) << qint64(0);
    // The height goes in steps of two and the width follows from the shape: 716 x 1080 / 1920 =
    // 402.75, taken to the even 402.
    QTest::newRow("portrait keeps its shape")
        << 180.0 << qint64(8'000'000) << qint64(1080) << qint64(1920) << 25.0 << 2 << qint64(0) << qint64(0)
        << u"8 MB is too small for 1080 x 1920 over 3:00. 402 x 716 would fit."_s << qint64(402) << qint64(716);
    // The floor counts the pixels of each frame, so at 50 frames a second it is 460,800 bit/s and
    // no longer 230,400, more than the whole budget.
    QTest::newRow("50 frames a second need twice the bits")
        << 180.0 << qint64(8'000'000) << qint64(640) << qint64(360) << 50.0 << 2 << qint64(0) << qint64(0)
        << u"8 MB is too small for 640 x 360 over 3:00. 502 x 282 would fit."_s << qint64(502) << qint64(282);
    QTest::newRow("hours in the length") << 3725.0 << qint64(100'000'000) << qint64(1920) << qint64(1080) << 25.0 << 2
                                         << qint64(0) << qint64(0)
                                         << u"100 MB is too small for 1920 x 1080 over 1:02:05. 520 x 292 would fit."_s
                                         << qint64(520) << qint64(292);
    // A report's "90000/1" is taken as 120 frames a second, not as a reason to refuse everything.
    QTest::newRow("absurd frame rate capped")
        << 10.0 << qint64(10'000'000) << qint64(320) << qint64(180) << 90000.0 << 0 << qint64(7'744'860) << qint64(0)
        << QString() << qint64(0) << qint64(0);
    // A value that is not a number compares false with any bound, so limits on the range alone
    // would not catch it.
    QTest::newRow("no rate read: 25") << 10.0 << qint64(1'000'000) << qint64(320) << qint64(180)
                                      << std::numeric_limits<double>::quiet_NaN() << 0 << qint64(771'975) << qint64(0)
                                      << QString() << qint64(0) << qint64(0);
    // After the margin 97,000 bytes remain, less than the 171,238 set aside for the container.
    // That part does not shrink with the frame, so no size is suggested.
    QTest::newRow("less than the index") << 180.0 << qint64(100'000) << qint64(640) << qint64(360) << 25.0 << 2
                                         << qint64(0) << qint64(0)
                                         << u"0.1 MB is too small for a video of 3:00 at any frame size."_s << qint64(0)
                                         << qint64(0);
    // The budget is bytes divided by seconds, so without a length there is no rate to plan and
    // nothing to suggest either.
    QTest::newRow("length unknown") << 0.0 << qint64(8'000'000) << qint64(640) << qint64(360) << 25.0 << 2 << qint64(0)
                                    << qint64(0)
                                    << u"The length of the video is not known, so no size can be aimed at."_s
                                    << qint64(0) << qint64(0);
    QTest::newRow("no limit") << 180.0 << qint64(0) << qint64(640) << qint64(360) << 25.0 << 2 << qint64(0) << qint64(0)
                              << u"The size limit must be more than 0 MB."_s << qint64(0) << qint64(0);
}

void TestFitPlan::compute()
{
    QFETCH(double, seconds);
    QFETCH(qint64, limit);
    QFETCH(qint64, width);
    QFETCH(qint64, height);
    QFETCH(double, fps);
    QFETCH(int, channels);
    QFETCH(qint64, video);
    QFETCH(qint64, audio);
    QFETCH(QString, refusal);
    QFETCH(qint64, suggestedWidth);
    QFETCH(qint64, suggestedHeight);

    const FitPlan::Input input = inputOf(seconds, limit, width, height, fps, channels);
    const FitPlan plan = FitPlan::compute(input);
    QCOMPARE(plan.refusal, refusal);
    // A plan is usable exactly when it has no refusal, so callers may ask either way.
    QCOMPARE(plan.usable(), refusal.isEmpty());
    QCOMPARE(plan.videoBitsPerSecond, video);
    QCOMPARE(plan.audioBitsPerSecond, audio);
    QCOMPARE(plan.suggestedWidth, suggestedWidth);
    QCOMPARE(plan.suggestedHeight, suggestedHeight);
    if (suggestedWidth > 0) {
        // What the sentence offers must be taken when the user picks it, and nothing larger of that shape.
        FitPlan::Input suggested = input;
        suggested.width = suggestedWidth;
        suggested.height = suggestedHeight;
        QVERIFY(FitPlan::compute(suggested).usable());
        // The next step up must fail, or the suggestion was too small. For full HD that is 404
        // high and 718.2, so 718, wide: its floor of 290,072 bit/s would leave the sound only
        // 47,206 of 337,278.
        suggested.height = suggestedHeight + 2;
        suggested.width = SizeModel::even(double(suggested.height) * double(width) / double(height));
        QVERIFY(!FitPlan::compute(suggested).usable());
    }
}

void TestFitPlan::perEncoder_data()
{
    QTest::addColumn<Encoder>("encoder");
    QTest::addColumn<qint64>("video");
    QTest::addColumn<qint64>("floor");

    // 180 s at 1280 x 720, 25 fps, into 50 MB: the floor of 0.04 bits a pixel is 921,600 bit/s for
    // H.264, three quarters of it for H.265, seven tenths for AV1.
    QTest::newRow("H.264") << Encoder::H264 << qint64(2'019'945) << qint64(921'600);
    // Three quarters of 921,600 is 691,200. The lower floor changes only what is refused; the rate
    // stays that of H.264, since the budget is the same.
    QTest::newRow("H.265: two passes, the same margin") << Encoder::H265 << qint64(2'019'945) << qint64(691'200);
    // One pass at a rate: a wider margin off the limit.
    QTest::newRow("AV1: one pass, a wider margin") << Encoder::Av1 << qint64(1'864'389) << qint64(645'120);
}

void TestFitPlan::perEncoder()
{
    QFETCH(Encoder, encoder);
    QFETCH(qint64, video);
    QFETCH(qint64, floor);

    FitPlan::Input input = inputOf(180, 50'000'000, 1280, 720, 25, 2);
    input.encoder = encoder;
    const FitPlan plan = FitPlan::compute(input);
    QVERIFY(plan.usable());
    QCOMPARE(plan.videoBitsPerSecond, video);
    // The encoder does not touch the sound here. AV1 keeps a tenth of the limit free instead of 3
    // %, which lowers the budget from 2,147,945 to 1,992,389 bit/s, and the video alone bears the
    // difference.
    QCOMPARE(plan.audioBitsPerSecond, qint64(128'000));
    QCOMPARE(plan.videoFloorBitsPerSecond, floor);
}

void TestFitPlan::defaultQualityDecidesTheFloor_data()
{
    QTest::addColumn<qint64>("width");
    QTest::addColumn<qint64>("height");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("fps");
    // The size of the file at default quality. The floor is the lower of two: the fixed one in
    // bits per pixel, and two fifths of the video's rate within this size.
    QTest::addColumn<qint64>("defaultBytes"); // 0: not known
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("verdict"); // "usual quality", "fitted" or "refused"
    QTest::addColumn<qint64>("suggestedWidth");
    QTest::addColumn<qint64>("suggestedHeight");

    // Full HD over 3:00 in 8 MB with stereo: far below the fixed floor of bits per pixel.
    QTest::newRow("default quality under the limit")
        << qint64(1920) << qint64(1080) << 180.0 << 25.0 << qint64(3'150'000) << qint64(8'000'000) << u"usual quality"_s
        << qint64(0) << qint64(0);
    // A file of exactly the limit still counts as within it; the next row is one byte larger and
    // has to be fitted.
    QTest::newRow("default quality at the limit") << qint64(1920) << qint64(1080) << 180.0 << 25.0 << qint64(8'000'000)
                                                  << qint64(8'000'000) << u"usual quality"_s << qint64(0) << qint64(0);
    // The default quality's video takes 219,945 bit/s; the plan gives it 252,958.
    QTest::newRow("a byte over the limit: fitted") << qint64(1920) << qint64(1080) << 180.0 << 25.0 << qint64(8'000'001)
                                                   << qint64(8'000'000) << u"fitted"_s << qint64(0) << qint64(0);
    // At default quality the video takes 575,500 bit/s, so the floor is 230,200 and the 252,958
    // that the plan can give are enough.
    QTest::newRow("the limit at half the default size")
        << qint64(1920) << qint64(1080) << 180.0 << 25.0 << qint64(16'000'000) << qint64(8'000'000) << u"fitted"_s
        << qint64(0) << qint64(0);
    // 753,278 bit/s of video at the default quality; the plan could give 289,278 of it.
    QTest::newRow("the limit at two fifths of it")
        << qint64(1920) << qint64(1080) << 180.0 << 25.0 << qint64(20'000'000) << qint64(8'000'000) << u"refused"_s
        << qint64(1866) << qint64(1050);
    // The same limit as in the row above, but with only the fixed floor to go by the offer drops
    // from 1866 x 1050 to 714 x 402.
    QTest::newRow("default quality not known: the fixed floor")
        << qint64(1920) << qint64(1080) << 180.0 << 25.0 << qint64(0) << qint64(8'000'000) << u"refused"_s
        << qint64(714) << qint64(402);
    // Detailed content: a share of its default rate is more than the fixed floor, which holds.
    QTest::newRow("detailed content keeps the fixed floor")
        << qint64(1920) << qint64(1080) << 180.0 << 25.0 << qint64(200'000'000) << qint64(45'000'000) << u"refused"_s
        << qint64(1828) << qint64(1028);
    // A screen recording whose default quality gives 3.72 MB at 960 x 540 over 2:00.
    QTest::newRow("screen recording at four fifths") << qint64(960) << qint64(540) << 120.0 << 30.0 << qint64(3'720'000)
                                                     << qint64(3'000'000) << u"fitted"_s << qint64(0) << qint64(0);
    // The fixed floor would be 960 x 540 x 30 x 0.04 = 622,080 bit/s, more than 7.7 MB allow over
    // 2:00. It does not matter, because the default quality fits.
    QTest::newRow("screen recording under the default")
        << qint64(960) << qint64(540) << 120.0 << 30.0 << qint64(3'720'000) << qint64(7'700'000) << u"usual quality"_s
        << qint64(0) << qint64(0);
}

void TestFitPlan::defaultQualityDecidesTheFloor()
{
    QFETCH(qint64, width);
    QFETCH(qint64, height);
    QFETCH(double, seconds);
    QFETCH(double, fps);
    QFETCH(qint64, defaultBytes);
    QFETCH(qint64, limit);
    QFETCH(QString, verdict);
    QFETCH(qint64, suggestedWidth);
    QFETCH(qint64, suggestedHeight);

    FitPlan::Input input = inputOf(seconds, limit, width, height, fps, 2);
    input.defaultQualityBytes = defaultBytes;
    const FitPlan plan = FitPlan::compute(input);
    // Usability is asked first, since the usual quality is one of two kinds of usable plan.
    QCOMPARE(plan.usable() ? plan.usualQuality ? u"usual quality"_s : u"fitted"_s : u"refused"_s, verdict);
    QCOMPARE(plan.suggestedWidth, suggestedWidth);
    QCOMPARE(plan.suggestedHeight, suggestedHeight);
    if (!plan.usable())
        return;
    // Either way the rates fit the limit, for the two passes or for their retry.
    QVERIFY(plan.videoBitsPerSecond >= plan.videoFloorBitsPerSecond);
    // A plan at the usual quality carries rates as well, because lowered falls back on them if
    // that run comes out too large.
    QVERIFY(plan.videoFloorBitsPerSecond > 0);
    QVERIFY(double(plan.videoBitsPerSecond + plan.audioBitsPerSecond) * seconds / 8 <= double(limit));
}

void TestFitPlan::onePassAimsAtTheFloor_data()
{
    // An encoder with the wide margin would refuse limits that the others take. Where that margin
    // alone pushes it under the floor, the plan aims at the floor itself; where even the narrow
    // margin does, the limit is refused.
    QTest::addColumn<Encoder>("encoder");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("verdict"); // "fitted" or "refused"
    QTest::addColumn<qint64>("video");

    // A screen recording at 960 x 540, 30 fps, over 1:30 without sound, whose default quality
    // gives 2 MB: 174,145 bit/s of video besides the container's 40,862 bytes, so a floor of
    // 69,658. Into 0.88 MB the narrow margin leaves 72,243 bit/s, a one-pass encoder's wide one
    // only 66,767.
    QTest::newRow("AV1 between the margins: at the floor")
        << Encoder::Av1 << qint64(880'000) << u"fitted"_s << qint64(69'658);
    // The margin of 3 % leaves 853,600 bytes; less the container's 40,862 and spread over 90 s
    // that is 72,243 bit/s, already above the floor.
    QTest::newRow("H.264 at that limit: its own margin")
        << Encoder::H264 << qint64(880'000) << u"fitted"_s << qint64(72'243);
    // A tenth off leaves 900,000 bytes, which less the container give 76,367 bit/s. That clears
    // the floor, so the wide margin is kept in full.
    QTest::newRow("AV1 over the floor with its margin")
        << Encoder::Av1 << qint64(1'000'000) << u"fitted"_s << qint64(76'367);
    // 68,794 bit/s even with the narrow margin.
    QTest::newRow("AV1 under the floor either way") << Encoder::Av1 << qint64(840'000) << u"refused"_s << qint64(0);
    // H.265 has the narrow margin to begin with, so it gets the same 68,794 bit/s and the same
    // answer.
    QTest::newRow("H.265 under the floor") << Encoder::H265 << qint64(840'000) << u"refused"_s << qint64(0);
}

void TestFitPlan::onePassAimsAtTheFloor()
{
    QFETCH(Encoder, encoder);
    QFETCH(qint64, limit);
    QFETCH(QString, verdict);
    QFETCH(qint64, video);

    FitPlan::Input input = inputOf(90, limit, 960, 540, 30, 0);
    input.encoder = encoder;
    input.defaultQualityBytes = 2'000'000;
    const FitPlan plan = FitPlan::compute(input);
    QCOMPARE(plan.usable() ? u"fitted"_s : u"refused"_s, verdict);
    // The floor is set on refused plans too. In these rows it comes from the size at default
    // quality, two fifths of 174,145, so it is the same for each encoder and limit.
    QCOMPARE(plan.videoFloorBitsPerSecond, qint64(69'658));
    QCOMPARE(plan.videoBitsPerSecond, video);
    if (!plan.usable())
        return;
    QCOMPARE(plan.audioBitsPerSecond, qint64(0));
    // The container's bytes are rounded up so that the check is on the strict side. At the floor
    // the file comes to about 824,516 bytes, well within 880,000.
    QVERIFY(double(plan.videoBitsPerSecond) * 90 / 8 + 40'863 <= double(limit));
    // At its floor the plan has no lower retry; above it, one.
    QCOMPARE(plan.lowered(input, limit + 1).usable(), video > 69'658);
}

void TestFitPlan::lowered_data()
{
    QTest::addColumn<qint64>("width");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<int>("channels");
    QTest::addColumn<qint64>("defaultBytes"); // 0: not known, the plan's two passes ran
    QTest::addColumn<qint64>("reached");
    // The retry takes off the video's rate what the file has above 97 % of the limit, and then a
    // twentieth more. For 13.2 MB against 12 that is 1,560,000 bytes, or 69,333 bit/s over 180 s:
    // 382,292 less that is 312,959, and 95 % of it is 297,310.
    QTest::addColumn<qint64>("video");
    QTest::addColumn<QString>("refusal");

    // 16:9 over 3:00. At 640 x 360 in 8 MB: 252,958 bit/s of video over a floor of 230,400,
    // 84,319 of audio; in 12 MB: 382,292 and 127,430.
    QTest::newRow("a tenth over: the excess and more comes off")
        << qint64(640) << qint64(12'000'000) << 2 << qint64(0) << qint64(13'200'000) << qint64(297'310) << QString();
    // A single byte costs the video 34,315 bit/s, because the retry aims at the margin below the
    // limit again and not just under the limit: 360,001 bytes have to go, and then the twentieth.
    QTest::newRow("one byte over") << qint64(640) << qint64(12'000'000) << 2 << qint64(0) << qint64(12'000'001)
                                   << qint64(347'977) << QString();
    // The same sum would give 213,288 bit/s here, so the floor of 230,400 takes over.
    QTest::newRow("far over: down to the floor, not below")
        << qint64(640) << qint64(8'000'000) << 2 << qint64(0) << qint64(8'400'000) << qint64(230'400) << QString();
    // The file held the limit, so there is nothing to retry and the rates come back as they were.
    QTest::newRow("within the limit: unchanged")
        << qint64(640) << qint64(8'000'000) << 2 << qint64(0) << qint64(7'990'000) << qint64(252'958) << QString();
    // The video starts from 341,902 bit/s. Being 440,000 bytes above 97 % of the limit takes off
    // 19,556, and 95 % of the rest is 306,229.
    QTest::newRow("without audio") << qint64(640) << qint64(8'000'000) << 0 << qint64(0) << qint64(8'200'000)
                                   << qint64(306'229) << QString();
    // 704 x 396 in 8 MB: the video at its floor of 278,784 already.
    QTest::newRow("at the floor already: no retry")
        << qint64(704) << qint64(8'000'000) << 2 << qint64(0) << qint64(8'100'000) << qint64(278'784)
        << u"The resized video is 8.1 MB, over the limit of 8 MB."_s;
    // After a run at the usual quality both passes run at the planned rates.
    QTest::newRow("over after the usual quality") << qint64(640) << qint64(8'000'000) << 2 << qint64(5'000'000)
                                                  << qint64(8'200'000) << qint64(252'958) << QString();
}

void TestFitPlan::lowered()
{
    QFETCH(qint64, width);
    QFETCH(qint64, limit);
    QFETCH(int, channels);
    QFETCH(qint64, defaultBytes);
    QFETCH(qint64, reached);
    QFETCH(qint64, video);
    QFETCH(QString, refusal);

    // The widths used give whole and even heights: 640 gives 360 and 704 gives 396.
    FitPlan::Input input = inputOf(180, limit, width, width * 9 / 16, 25, channels);
    input.defaultQualityBytes = defaultBytes;
    const FitPlan plan = FitPlan::compute(input);
    QVERIFY(plan.usable());
    // The one row with a known default size has it under the limit, so its first run is one at the
    // usual quality and the planned rates are still untried.
    QCOMPARE(plan.usualQuality, defaultBytes > 0);
    const FitPlan lower = plan.lowered(input, reached);
    QCOMPARE(lower.refusal, refusal);
    QCOMPARE(lower.usable(), refusal.isEmpty());
    // A refused retry keeps the rate that could not be lowered, unlike a plan refused by compute,
    // whose rates are 0.
    QCOMPARE(lower.videoBitsPerSecond, video);
    QVERIFY(lower.videoBitsPerSecond >= plan.videoFloorBitsPerSecond);
    // A retry is two passes, whatever ran first.
    QVERIFY(!lower.usualQuality || reached <= limit);
    // The audio encoder keeps to its rate; only the video was off.
    QCOMPARE(lower.audioBitsPerSecond, plan.audioBitsPerSecond);
}

void TestFitPlan::inputFor_data()
{
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("fps");
    QTest::addColumn<bool>("hasAudio");
    QTest::addColumn<int>("channels");

    // The sound's rate is planned for the channels that are written, so six channels in the report
    // count as two.
    QTest::newRow("5.1 is downmixed to two") << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "h264", "width": 1280, "height": 720, "avg_frame_rate": "30000/1001"},
            {"codec_type": "audio", "codec_name": "aac", "channels": 6}], "format": {"duration": "30.5"}})")
                                             << 30.5 << 30000.0 / 1001.0 << true << 2;
    QTest::newRow("mono") << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "h264", "width": 1280, "height": 720, "avg_frame_rate": "24/1"},
            {"codec_type": "audio", "codec_name": "aac", "channels": 1}], "format": {"duration": "12.0"}})")
                          << 12.0 << 24.0 << true << 1;
    // The container gives no usable length, so the 7 s of the video stream count, and a missing
    // rate becomes 25. The channel count is 2 even without sound; hasAudio is what tells.
    QTest::newRow("silent, no rate, stream length only") << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "h264", "width": 1280, "height": 720, "duration": "7.0"}],
            "format": {"duration": "N/A"}})") << 7.0 << 25.0
                                                         << false << 2;
}

void TestFitPlan::inputFor()
{
    QFETCH(QByteArray, report);
    QFETCH(double, seconds);
    QFETCH(double, fps);
    QFETCH(bool, hasAudio);
    QFETCH(int, channels);

    Diagnostics::Capture capture;
    // The report is handed over as text, so the path need not name an existing file.
    const FileProbe probe(u"/nonexistent/in.mp4"_s, report);
    const FitPlan::Input input = FitPlan::inputFor(probe, {640, 360}, 8'000'000);
    QCOMPARE(input.durationSeconds, seconds);
    QCOMPARE(input.framesPerSecond, fps);
    QCOMPARE(input.hasAudio, hasAudio);
    QCOMPARE(input.audioChannels, channels);
    // The frame is the one asked for and not the 1280 x 720 of the report, since the bits are
    // spent on the output's pixels.
    QCOMPARE(input.width, 640);
    QCOMPARE(input.height, 360);
    QCOMPARE(input.limitBytes, 8'000'000);
}

void TestFitPlan::partSpreadsTheBudget_data()
{
    // A negative number marks an end that the request leaves unset; 0 could not, as it is a real
    // start.
    QTest::addColumn<double>("start"); // negative: not set
    QTest::addColumn<double>("end");
    QTest::addColumn<double>("seconds");

    QTest::newRow("the whole") << -1.0 << -1.0 << 180.0;
    QTest::newRow("both ends") << 12.0 << 107.0 << 95.0;
    // A missing end means the end of the video: 180 - 150 = 30 s.
    QTest::newRow("start only") << 150.0 << -1.0 << 30.0;
    QTest::newRow("end only") << -1.0 << 10.0 << 10.0;
    // The end is cut back to the video's 180 s, which leaves 10 s. Counting 230 would spread the
    // bytes over time that the output does not have.
    QTest::newRow("end past the video's") << 170.0 << 400.0 << 10.0;
}

void TestFitPlan::partSpreadsTheBudget()
{
    QFETCH(double, start);
    QFETCH(double, end);
    QFETCH(double, seconds);

    Diagnostics::Capture capture;
    const FileProbe probe(u"/nonexistent/in.mp4"_s, R"({"streams": [
            {"codec_type": "video", "codec_name": "h264", "width": 1280, "height": 720, "avg_frame_rate": "25/1"},
            {"codec_type": "audio", "codec_name": "aac", "channels": 2}], "format": {"duration": "180.0"}})");
    ResizeRequest request{640, 360};
    // Unset ends are left out of the request altogether, so inputFor has to fill them in from the
    // video's own length.
    if (start >= 0)
        request.startSeconds = start;
    if (end >= 0)
        request.endSeconds = end;
    const FitPlan::Input input = FitPlan::inputFor(probe, request, 8'000'000);
    QCOMPARE(input.durationSeconds, seconds);
    // The same limit over fewer seconds allows more bits each.
    const FitPlan whole = FitPlan::compute(FitPlan::inputFor(probe, {640, 360}, 8'000'000));
    const FitPlan part = FitPlan::compute(input);
    QVERIFY(whole.usable() && part.usable());
    // The rate should grow about as the seconds shrink. The factor 170 instead of 180 leaves some
    // slack for the sound and the container: for 95 s the part must get more than 1.79 times the
    // whole's rate, where the full ratio is 1.89.
    if (seconds < 180)
        QVERIFY(part.videoBitsPerSecond > whole.videoBitsPerSecond * 170 / seconds);
    else
        QCOMPARE(part.videoBitsPerSecond, whole.videoBitsPerSecond);
}

void TestFitPlan::overLimitText_data()
{
    QTest::addColumn<qint64>("reached");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("expected");
    // Tenths are enough while they tell the two figures apart. Further decimals are added until
    // they do, so the sentence cannot say that 8 MB is over 8 MB.
    QTest::newRow("a tenth") << qint64(8'300'000) << qint64(8'000'000)
                             << u"The resized video is 8.3 MB, over the limit of 8 MB."_s;
    QTest::newRow("hundredths where tenths look equal")
        << qint64(8'040'000) << qint64(8'000'000) << u"The resized video is 8.04 MB, over the limit of 8 MB."_s;
    // One byte is a millionth of a megabyte, so six decimals are the most that can be needed.
    QTest::newRow("a byte over") << qint64(8'000'001) << qint64(8'000'000)
                                 << u"The resized video is 8.000001 MB, over the limit of 8 MB."_s;
    // In hundredths the figures would differ, 0.01 against 0.00, but the limit would read as
    // nothing. So a figure of 0 also calls for more decimals.
    QTest::newRow("kilobytes are no 0 MB")
        << qint64(6'000) << qint64(1'000) << u"The resized video is 0.006 MB, over the limit of 0.001 MB."_s;
    // Tenths already separate the two, so 2.58 is rounded to 2.6 and the second decimal is not
    // shown.
    QTest::newRow("a limit with a fraction")
        << qint64(2'580'000) << qint64(2'500'000) << u"The resized video is 2.6 MB, over the limit of 2.5 MB."_s;
}

void TestFitPlan::overLimitText()
{
    QFETCH(qint64, reached);
    QFETCH(qint64, limit);
    QFETCH(QString, expected);
    QCOMPARE(FitPlan::overLimitText(reached, limit), expected);
}

void TestFitPlan::reachedText_data()
{
    QTest::addColumn<qint64>("reached");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("expected");

    QTest::newRow("well under") << qint64(6800000) << qint64(8000000) << u"6.8 MB"_s;
    // In tenths this would round to 8.0 and hide that the file stayed under the limit, so one more
    // decimal is shown.
    QTest::newRow("would read as the limit") << qint64(7960000) << qint64(8000000) << u"7.96 MB"_s;
    QTest::newRow("a thousandth under") << qint64(7999000) << qint64(8000000) << u"7.999 MB"_s;
    // Three decimals at most, as the limit is shown.
    QTest::newRow("closer still") << qint64(7999900) << qint64(8000000) << u"8 MB"_s;
    QTest::newRow("at the limit") << qint64(8000000) << qint64(8000000) << u"8 MB"_s;
    QTest::newRow("a fraction of a limit") << qint64(1200000) << qint64(1500000) << u"1.2 MB"_s;
}

// Unlike overLimitText this may end up showing the limit itself: 7,999,900 bytes are 8.000 in
// three decimals, and the zeros are dropped.
void TestFitPlan::reachedText()
{
    QFETCH(qint64, reached);
    QFETCH(qint64, limit);
    QFETCH(QString, expected);
    QCOMPARE(FitPlan::reachedText(reached, limit), expected);
}

QTEST_GUILESS_MAIN(TestFitPlan)
#include "test_fitplan.moc"
