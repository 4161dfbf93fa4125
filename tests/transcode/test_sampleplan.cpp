#include "probe/fileprobe.h"
#include "transcode/sampleplan.h"

#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(SamplePlan::Sample::Kind)

class TestSamplePlan final : public QObject
{
    Q_OBJECT

private slots:
    void choose_data();
    void choose();
    void placesSamples_data();
    void placesSamples();
    void placesOneOnTheCostliestStretch();
    void runs_data();
    void runs();
    void arguments_data();
    void arguments();
    void cores_data();
    void cores();
    void placement();
};

void TestSamplePlan::choose_data()
{
    QTest::addColumn<qint64>("outputPixels");
    QTest::addColumn<qint64>("inputPixels");
    QTest::addColumn<int>("cores");
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("frameRate");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("frames");
    QTest::addColumn<double>("reach");

    const qint64 hd = qint64(1920) * 1080;
    // 1080p at 25 fps: a second of it is all the decoder may run ahead.
    QTest::newRow("1080p to 1080p") << hd << hd << 4 << 180.0 << 25.0 << 4 << 8 << 1.0;
    QTest::newRow("1080p to 720p") << qint64(1280 * 720) << hd << 4 << 180.0 << 25.0 << 4 << 13 << 1.0;
    QTest::newRow("1080p to 360p") << qint64(640 * 360) << hd << 4 << 180.0 << 25.0 << 4 << 32 << 1.0;
    // Small frames: two rounds of 40-frame samples fit, and the decoder may run 3 s ahead.
    QTest::newRow("360p to 180p, 8 cores")
        << qint64(320 * 180) << qint64(640 * 360) << 8 << 60.0 << 30.0 << 16 << 40 << 3.0;
    // Ten minutes: a sample a minute and one more; 720p at 25 fps may run 2.17 s ahead.
    QTest::newRow("ten minutes") << qint64(640 * 360) << qint64(1280 * 720) << 4 << 600.0 << 25.0 << 11 << 17
                                 << 50e6 / (1280.0 * 720 * 25);
    QTest::newRow("input size and length unknown")
        << qint64(640 * 360) << qint64(0) << 1 << 0.0 << 0.0 << 4 << 24 << 3.0;
    QTest::newRow("4K on 16 cores: the fewest frames, the most samples")
        << qint64(3840 * 2160) << qint64(3840 * 2160) << 16 << 30.0 << 30.0 << 16 << 8 << 1.0;
}

void TestSamplePlan::choose()
{
    QFETCH(qint64, outputPixels);
    QFETCH(qint64, inputPixels);
    QFETCH(int, cores);
    QFETCH(double, duration);
    QFETCH(double, frameRate);
    QFETCH(int, count);
    QFETCH(int, frames);
    QFETCH(double, reach);

    const SamplePlan plan = SamplePlan::choose(outputPixels, inputPixels, cores, duration, frameRate);
    QCOMPARE(plan.count, count);
    QCOMPARE(plan.frames, frames);
    QCOMPARE(plan.reach, reach);
}

void TestSamplePlan::placesSamples_data()
{
    QTest::addColumn<double>("duration");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QList<double>>("keyframes");
    QTest::addColumn<QList<double>>("starts"); // empty: one run of the whole
    QTest::addColumn<int>("around");           // of them, how many lie around a keyframe
    QTest::addColumn<double>("reach");

    QList<double> everyTen;
    for (int t = 0; t < 180; t += 10)
        everyTen << t;
    // Shares of 45 s, middles at 22, 67, 112, 157: the keyframes nearest to them, then 1/8, 3/8,
    // 5/8 and 7/8 of the way to the next one, as far as 3 s.
    QTest::newRow("keyframes every 10 s")
        << 180.0 << 4 << 1.0 << everyTen << QList<double>{20.375, 71.125, 111.875, 162.625} << 0 << 3.0;
    // A large picture: the decoder may run 1 s ahead at most.
    QTest::newRow("keyframes every 10 s, 1 s reach")
        << 180.0 << 4 << 1.0 << everyTen << QList<double>{20.125, 70.375, 110.625, 160.875} << 0 << 1.0;
    QList<double> everySecond;
    for (int t = 0; t < 60; ++t)
        everySecond << t;
    // Every keyframe is reachable from the one before: one sample lies around the middle one
    // (30 s), standing for 59 half seconds; three share the rest, 1/6, 3/6 and 5/6 of the way on.
    QTest::newRow("keyframes every second")
        << 60.0 << 4 << 0.5 << everySecond << QList<double>{29.75, 10.0 + 1.0 / 6, 30.4, 50.4} << 1 << 3.0;
    // Around a keyframe the decoder runs from the one before, however short the shares' reach:
    // one sample on the middle keyframe (45 s); the shares' after 15, 45 and 75 s, 1/6, 3/6 and
    // 5/6 of 0.5 s on, yet never on the keyframe.
    QList<double> everyThree;
    for (int t = 0; t < 90; t += 3)
        everyThree << t;
    QTest::newRow("keyframes every 3 s, 0.5 s reach")
        << 90.0 << 4 << 1.0 << everyThree << QList<double>{44.5, 15.1, 45.25, 75.0 + 1.25 / 3} << 1 << 0.5;
    // The tables' first keyframe, a decode time, lies before 0; the first share starts on it.
    QTest::newRow("first keyframe before 0") << 40.0 << 4 << 1.0 << QList<double>{-0.08, 10.42, 20.92, 31.42}
                                             << QList<double>{0.375, 11.545, 22.795, 34.045} << 0 << 3.0;
    QTest::newRow("no keyframe table") << 180.0 << 4 << 1.0 << QList<double>{}
                                       << QList<double>{22.0, 67.0, 112.0, 157.0} << 0 << 3.0;
    // The only keyframe lies in the first share: the other sample starts at its middle.
    QTest::newRow("one keyframe") << 40.0 << 2 << 2.0 << QList<double>{0.0} << QList<double>{0.75, 29.0} << 0 << 3.0;
    // A keyframe too near the share's end for a whole sample after it is not taken.
    QTest::newRow("keyframe at a share's end")
        << 20.0 << 2 << 2.0 << QList<double>{0.0, 8.5, 19.0} << QList<double>{0.75, 14.0} << 0 << 3.0;
    // Never on the keyframe itself, whose time in the tables may lie before its picture's.
    QTest::newRow("keyframes close together") << 40.0 << 2 << 1.0 << QList<double>{0.0, 9.45, 9.6, 20.0, 29.5, 29.55}
                                              << QList<double>{9.55, 29.6} << 0 << 3.0;
    QTest::newRow("short: the whole") << 16.0 << 4 << 2.0 << everyTen << QList<double>{} << 0 << 3.0;
}

void TestSamplePlan::placesSamples()
{
    QFETCH(double, duration);
    QFETCH(int, count);
    QFETCH(double, seconds);
    QFETCH(QList<double>, keyframes);
    QFETCH(QList<double>, starts);
    QFETCH(int, around);
    QFETCH(double, reach);

    const auto samples = SamplePlan::place(duration, count, seconds, KeyframeIndex{keyframes}, nullptr, reach);
    if (starts.isEmpty()) {
        QCOMPARE(samples.size(), 1);
        QCOMPARE(samples.first().seconds, 0.0);
        return;
    }
    QCOMPARE(samples.size(), starts.size());
    for (qsizetype i = 0; i < samples.size(); ++i) {
        QVERIFY2(qAbs(samples.at(i).start - starts.at(i)) < 1e-9,
                 qPrintable(u"sample %1 starts at %2"_s.arg(i).arg(samples.at(i).start)));
        QCOMPARE(samples.at(i).seconds, seconds);
    }
    using Kind = SamplePlan::Sample::Kind;
    const auto isAround = [](const SamplePlan::Sample &sample) { return sample.kind == Kind::AroundKeyframe; };
    QCOMPARE(std::count_if(samples.cbegin(), samples.cend(), isAround), around);
    if (around > 0) {
        // Together they stand for the whole, and those around a keyframe have it in their middle.
        double weights = 0;
        for (const auto &sample : samples) {
            weights += sample.weight;
            if (isAround(sample))
                QVERIFY(keyframes.contains(sample.start + seconds / 2));
        }
        QCOMPARE(weights, duration);
    }
}

void TestSamplePlan::placesOneOnTheCostliestStretch()
{
    // 100 s at 25 frames a second, a keyframe every 10 s; the input spends most on 52 to 53 s.
    SampleTables::Frames frames;
    for (int i = 0; i < 2500; ++i) {
        frames.sizes << (i >= 1300 && i < 1325 ? 10000 : 100);
        frames.keyframe << (i % 250 == 0);
    }
    QList<double> everyTen;
    for (int t = 0; t < 100; t += 10)
        everyTen << t;
    const auto samples = SamplePlan::place(100, 4, 1, KeyframeIndex{everyTen}, &frames);
    QCOMPARE(samples.size(), 4);
    using Kind = SamplePlan::Sample::Kind;
    const auto costliest = std::find_if(samples.cbegin(), samples.cend(),
                                        [](const auto &sample) { return sample.kind == Kind::Costliest; });
    QVERIFY(costliest != samples.cend());
    QCOMPARE(costliest->start, 52.0);
    QCOMPARE(costliest->weight, 0.0);
    QCOMPARE(
        std::count_if(samples.cbegin(), samples.cend(), [](const auto &sample) { return sample.kind == Kind::Share; }),
        3);

    // 7 s past its keyframe the decoder would run too long first: the stretch is not taken.
    for (int i = 0; i < 2500; ++i)
        frames.sizes[i] = i >= 1425 && i < 1450 ? 10000 : 100;
    const auto later = SamplePlan::place(100, 4, 1, KeyframeIndex{everyTen}, &frames);
    for (const auto &sample : later) {
        if (sample.kind == Kind::Costliest)
            QVERIFY2(sample.start + 1 <= 57 || sample.start >= 58, qPrintable(QString::number(sample.start)));
    }
}

void TestSamplePlan::runs_data()
{
    QTest::addColumn<double>("duration");
    QTest::addColumn<bool>("audio");
    QTest::addColumn<int>("cores");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("runs");
    QTest::addColumn<int>("parallel");
    QTest::addColumn<bool>("whole");

    // The sound's run comes first and beside the video's, one more than the cores.
    QTest::newRow("sound and four samples on two cores") << 60.0 << true << 2 << 4 << 5 << 3 << false;
    QTest::newRow("no sound") << 60.0 << false << 2 << 4 << 4 << 2 << false;
    QTest::newRow("more cores than samples") << 60.0 << false << 8 << 4 << 4 << 4 << false;
    // 4 samples of 1 s would cover more than half of 6 s: the resize itself, sound and all.
    QTest::newRow("short: the whole, its sound in it") << 6.0 << true << 2 << 4 << 1 << 1 << true;
}

void TestSamplePlan::runs()
{
    QFETCH(double, duration);
    QFETCH(bool, audio);
    QFETCH(int, cores);
    QFETCH(int, count);
    QFETCH(int, runs);
    QFETCH(int, parallel);
    QFETCH(bool, whole);

    FileProbe probe = FileProbe::unprobed(u"/in.mp4"_s);
    probe.hasVideoTrack = true;
    probe.hasAudioTrack = audio;
    probe.duration = duration;
    probe.videoFrameRate = 25;
    probe.videoWidth = 640;
    probe.videoHeight = 360;
    const auto planned = SamplePlan::runsFor(probe, 320, 180, cores, SamplePlan{count, 25}, nullptr);
    QCOMPARE(planned.samples.size(), runs);
    QCOMPARE(planned.parallel, parallel);
    QCOMPARE(planned.whole, whole);
    const qsizetype sounds = std::count_if(planned.samples.cbegin(), planned.samples.cend(), [](const auto &sample) {
        return sample.kind == SamplePlan::Sample::Kind::Audio;
    });
    QCOMPARE(sounds, qsizetype(audio && !whole ? 1 : 0));
    if (sounds > 0)
        QCOMPARE(planned.samples.first().kind, SamplePlan::Sample::Kind::Audio);
}

void TestSamplePlan::arguments_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<SamplePlan::Sample::Kind>("kind");
    QTest::addColumn<QStringList>("expected");

    using Kind = SamplePlan::Sample::Kind;
    const QStringList head{u"-nostdin"_s, u"-nostats"_s, u"-filter_threads"_s, u"1"_s, u"-threads"_s, u"1"_s};
    const QStringList tail{u"-i"_s,
                           u"/in.mp4"_s,
                           u"-sn"_s,
                           u"-dn"_s,
                           u"-map_chapters"_s,
                           u"-1"_s,
                           u"-map_metadata"_s,
                           u"-1"_s,
                           u"-pix_fmt"_s,
                           u"yuv420p"_s,
                           u"-avoid_negative_ts"_s,
                           u"1"_s,
                           u"-fps_mode"_s,
                           u"vfr"_s,
                           u"-vf"_s,
                           u"scale=320:180,setsar=1:1"_s,
                           u"-colorspace"_s,
                           u"smpte170m"_s,
                           u"-color_primaries"_s,
                           u"smpte170m"_s,
                           u"-color_trc"_s,
                           u"smpte170m"_s,
                           u"-y"_s};
    QTest::newRow("a share: bounds before the input, no sound, the encoder's threads")
        << 12.5 << 1.0 << Kind::Share
        << head + QStringList{u"-ss"_s, u"12.500"_s, u"-t"_s, u"1.000"_s} + tail
               + QStringList{u"-an"_s, u"-threads"_s, u"6"_s, u"/s.mp4"_s};
    QTest::newRow("the sound: no video") << 27.0 << 6.0 << Kind::Audio
                                         << head + QStringList{u"-ss"_s, u"27.000"_s, u"-t"_s, u"6.000"_s} + tail
                                                + QStringList{u"-vn"_s, u"/s.mp4"_s};
    QTest::newRow("the whole: the resize itself")
        << 0.0 << 0.0 << Kind::Share << head + tail + QStringList{u"-threads"_s, u"6"_s, u"/s.mp4"_s};
}

void TestSamplePlan::arguments()
{
    QFETCH(double, start);
    QFETCH(double, seconds);
    QFETCH(SamplePlan::Sample::Kind, kind);
    QFETCH(QStringList, expected);

    FileProbe probe = FileProbe::unprobed(u"/in.mp4"_s);
    probe.fileFullPath = u"/in.mp4"_s;
    probe.hasVideoTrack = true;
    QCOMPARE(SamplePlan::arguments(probe, u"/s.mp4"_s, 320, 180, {start, seconds, kind}, 6), expected);
}

void TestSamplePlan::cores_data()
{
    QTest::addColumn<QList<int>>("allowed");
    QTest::addColumn<int>("cores");
    QTest::addColumn<QList<int>>("taken");

    QTest::newRow("the last of them") << QList<int>{0, 1, 2, 3, 4, 5, 6, 7} << 4 << QList<int>{4, 5, 6, 7};
    QTest::newRow("gaps in the set") << QList<int>{1, 3, 8, 9, 14} << 2 << QList<int>{9, 14};
    QTest::newRow("more asked than allowed") << QList<int>{2, 5} << 4 << QList<int>{2, 5};
    QTest::newRow("unordered, twice named") << QList<int>{7, 2, 7, 5} << 2 << QList<int>{5, 7};
    QTest::newRow("none allowed") << QList<int>{} << 2 << QList<int>{};
}

void TestSamplePlan::cores()
{
    QFETCH(QList<int>, allowed);
    QFETCH(int, cores);
    QFETCH(QList<int>, taken);
    QCOMPARE(SamplePlan::coresFor(allowed, cores), taken);
}

void TestSamplePlan::placement()
{
    // As many encoder threads as the resize would start on that many cores.
    QCOMPARE(SamplePlan::encoderThreadsFor(1), 1);
    QCOMPARE(SamplePlan::encoderThreadsFor(8), 12);
    QCOMPARE(SamplePlan::encoderThreadsFor(15), 22);
    QCOMPARE(SamplePlan::encoderThreadsFor(0), 1);
    // Below the window; the sound below the video samples.
    QCOMPARE(SamplePlan::nicenessOf(SamplePlan::Sample::Kind::Share), 10);
    QCOMPARE(SamplePlan::nicenessOf(SamplePlan::Sample::Kind::AroundKeyframe), 10);
    QCOMPARE(SamplePlan::nicenessOf(SamplePlan::Sample::Kind::Audio), 19);
}

QTEST_GUILESS_MAIN(TestSamplePlan)
#include "test_sampleplan.moc"
