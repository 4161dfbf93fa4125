#include "probe/fileprobe.h"
#include "transcode/sampleplan.h"

#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(SamplePlan::Sample::Kind)

namespace {

// A video at `path` whose probe tells nothing more.
FileProbe videoAt(const QString &path)
{
    FileProbe probe = FileProbe::unprobed(path);
    probe.fileFullPath = path;
    probe.hasVideoTrack = true;
    return probe;
}

} // namespace

class TestSamplePlan final : public QObject
{
    Q_OBJECT

private slots:
    void choose_data();
    void choose();
    void decodeRate_data();
    void decodeRate();
    void sameSamplesWhateverTheCores();
    void audioSamples_data();
    void audioSamples();
    void timeLimit_data();
    void timeLimit();
    void placesSamples_data();
    void placesSamples();
    void placesOneOnTheCostliestStretch();
    void placesSharesByTheInputsCost_data();
    void placesSharesByTheInputsCost();
    void refines_data();
    void refines();
    void refineKeepsTheFirst_data();
    void refineKeepsTheFirst();
    void runs_data();
    void runs();
    void arguments_data();
    void arguments();
    void runOutPerEncoder_data();
    void runOutPerEncoder();
    void av1KeepsToItsCores_data();
    void av1KeepsToItsCores();
    void encoderCores_data();
    void encoderCores();
    void decoderThreadsFollowThePicture_data();
    void decoderThreadsFollowThePicture();
    void partArguments_data();
    void partArguments();
    void partView();
    void partRunsStayInside();
    void cores_data();
    void cores();
    void placement();
};

void TestSamplePlan::choose_data()
{
    QTest::addColumn<qint64>("inputPixels");
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("frameRate");
    QTest::addColumn<double>("bitsPerSecond");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("frames");
    QTest::addColumn<double>("reach");

    const qint64 hd = qint64(1920) * 1080;
    // 1080p at 25 fps: a second of it is all the decoder may run ahead.
    QTest::newRow("1080p") << hd << 180.0 << 25.0 << 0.0 << 4 << 20 << 1.0;
    // Heavy grain decodes at a quarter of the plain rate: the run from the keyframe takes the
    // sample's time, and the fewest frames are left.
    QTest::newRow("1080p at 142 Mbit/s") << hd << 40.0 << 24.0 << 142e6 << 4 << 16 << 1.0;
    // Small frames: two rounds of 40-frame samples fit, and the decoder may run 3 s ahead.
    QTest::newRow("360p") << qint64(640 * 360) << 60.0 << 30.0 << 0.0 << 8 << 40 << 3.0;
    // Ten minutes: a sample a minute and one more; 720p at 25 fps may run 2.17 s ahead.
    QTest::newRow("ten minutes") << qint64(1280 * 720) << 600.0 << 25.0 << 0.0 << 11 << 17
                                 << 50e6 / (1280.0 * 720 * 25);
    QTest::newRow("input size and length unknown") << qint64(0) << 0.0 << 0.0 << 0.0 << 8 << 40 << 3.0;
    // Full HD at 60 fps would reach 0.42 s; up to full HD a sample may still lie a second on.
    QTest::newRow("1080p at 60 fps") << hd << 60.0 << 60.0 << 0.0 << 4 << 16 << 1.0;
    // Above full HD the decode from the keyframe is what a sample costs: it starts close after.
    // Three samples of a short video, as each costs its decode.
    QTest::newRow("1440p: a short reach, three samples")
        << qint64(2560 * 1440) << 60.0 << 30.0 << 0.0 << 3 << 16 << 50e6 / (2560.0 * 1440 * 30);
    // The decode's own bound (0.2 s) would put the samples on the keyframes themselves.
    QTest::newRow("4K: the fewest frames, close after the keyframe")
        << qint64(3840 * 2160) << 30.0 << 30.0 << 0.0 << 3 << 16 << 0.3;
    QTest::newRow("4K, three minutes: a sample a minute and one more")
        << qint64(3840 * 2160) << 180.0 << 30.0 << 0.0 << 4 << 16 << 0.3;
    QTest::newRow("8K at 60 fps") << qint64(7680 * 4320) << 30.0 << 60.0 << 0.0 << 3 << 16 << 0.3;
}

void TestSamplePlan::choose()
{
    QFETCH(qint64, inputPixels);
    QFETCH(double, duration);
    QFETCH(double, frameRate);
    QFETCH(double, bitsPerSecond);
    QFETCH(int, count);
    QFETCH(int, frames);
    QFETCH(double, reach);

    const SamplePlan plan = SamplePlan::choose(inputPixels, duration, frameRate, bitsPerSecond);
    QCOMPARE(plan.count, count);
    QCOMPARE(plan.frames, frames);
    QCOMPARE(plan.reach, reach);
}

void TestSamplePlan::decodeRate_data()
{
    QTest::addColumn<double>("bitsPerPixel");
    QTest::addColumn<double>("pixelsPerSecond");

    QTest::newRow("nothing known") << 0.0 << 200e6;
    QTest::newRow("a bit a pixel") << 1.0 << 100e6;
    QTest::newRow("grain") << 3.0 << 50e6;
    QTest::newRow("below nothing") << -1.0 << 200e6;
}

void TestSamplePlan::decodeRate()
{
    QFETCH(double, bitsPerPixel);
    QFETCH(double, pixelsPerSecond);
    QCOMPARE(SamplePlan::decodedPixelsPerSecond(bitsPerPixel), pixelsPerSecond);
}

void TestSamplePlan::sameSamplesWhateverTheCores()
{
    // The samples of one input are the same on every machine (and, by the plan's arguments, for
    // every output size): the estimate does not move with the cores.
    FileProbe probe = FileProbe::unprobed(u"/in.mp4"_s);
    probe.hasVideoTrack = true;
    probe.hasAudioTrack = true;
    probe.duration = 180;
    probe.videoFrameRate = 25;
    probe.videoWidth = 1920;
    probe.videoHeight = 1080;
    SampleTables tables;
    for (int k = 0; k < 18; ++k)
        tables.keyframes.times.append(10.0 * k);
    const auto reference = SamplePlan::runsFor(probe, 4, {}, &tables);
    // Two stretches of sound, four of video.
    QCOMPARE(reference.samples.size(), 6);
    for (const int cores : {1, 2, 8, 15}) {
        const auto runs = SamplePlan::runsFor(probe, cores, {}, &tables);
        QCOMPARE(runs.samples.size(), reference.samples.size());
        for (qsizetype i = 0; i < runs.samples.size(); ++i) {
            QCOMPARE(runs.samples.at(i).start, reference.samples.at(i).start);
            QCOMPARE(runs.samples.at(i).seconds, reference.samples.at(i).seconds);
            QCOMPARE(runs.samples.at(i).kind, reference.samples.at(i).kind);
        }
    }
}

void TestSamplePlan::audioSamples_data()
{
    QTest::addColumn<double>("duration");
    QTest::addColumn<QList<double>>("starts");
    QTest::addColumn<double>("seconds");

    QTest::newRow("short: all of it") << 4.0 << QList<double>{0} << 4.0;
    QTest::newRow("ten seconds: one about the middle") << 10.0 << QList<double>{2} << 6.0;
    QTest::newRow("a minute: two") << 60.0 << QList<double>{12, 42} << 6.0;
    // Twenty minutes of speech: two apart, not one that may fall in a pause.
    QTest::newRow("a lecture: two") << 1200.0 << QList<double>{297, 897} << 6.0;
}

void TestSamplePlan::audioSamples()
{
    QFETCH(double, duration);
    QFETCH(QList<double>, starts);
    QFETCH(double, seconds);

    const QList<SamplePlan::Sample> samples = SamplePlan::audioSamples(duration);
    QCOMPARE(samples.size(), starts.size());
    for (qsizetype i = 0; i < samples.size(); ++i) {
        QCOMPARE(samples.at(i).start, starts.at(i));
        QCOMPARE(samples.at(i).seconds, seconds);
        QCOMPARE(samples.at(i).kind, SamplePlan::Sample::Kind::Audio);
    }
}

void TestSamplePlan::timeLimit_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<qint64>("pixels");
    QTest::addColumn<int>("cores");
    QTest::addColumn<Encoder>("encoder");
    QTest::addColumn<int>("limitMs");

    // Four samples of 12.5 frames of 1080p side by side: 2.244 s each, twenty times over.
    QTest::newRow("1080p, four at once") << 4 << 0.5 << qint64(1920 * 1080) << 4 << Encoder::H264 << 44880;
    // Two at a time: two rounds.
    QTest::newRow("1080p, two at once") << 4 << 0.5 << qint64(1920 * 1080) << 2 << Encoder::H264 << 89760;
    // Small and quick: never below half a minute, which a busy machine may need.
    QTest::newRow("small") << 4 << 0.5 << qint64(320 * 180) << 4 << Encoder::H264 << 30000;
    // The other encoders' samples cost more than the plan's rates, which are H.264's.
    QTest::newRow("1080p, H.265") << 4 << 0.5 << qint64(1920 * 1080) << 4 << Encoder::H265 << 224400;
    QTest::newRow("1080p, AV1") << 4 << 0.5 << qint64(1920 * 1080) << 4 << Encoder::Av1 << 98736;
}

void TestSamplePlan::timeLimit()
{
    QFETCH(int, count);
    QFETCH(double, seconds);
    QFETCH(qint64, pixels);
    QFETCH(int, cores);
    QFETCH(Encoder, encoder);
    QFETCH(int, limitMs);

    SamplePlan::Runs runs;
    for (int i = 0; i < count; ++i)
        runs.samples.append({10.0 * i, seconds});
    // The sound beside them counts for nothing: it takes only what they leave.
    runs.samples.prepend({0, 6, SamplePlan::Sample::Kind::Audio});
    runs.parallel = count + 1;
    QCOMPARE(SamplePlan::timeLimitMs(runs, 180, pixels, pixels, 25, cores, encoder), limitMs);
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

void TestSamplePlan::placesSharesByTheInputsCost_data()
{
    QTest::addColumn<QList<int>>("burst");  // first and last frame of a stretch that costs 100 times more
    QTest::addColumn<int>("keyframeEvery"); // frames; 0 for none
    QTest::addColumn<QList<double>>("starts");

    // 100 s at 10 frames a second, 1 s samples, four shares. Even frames: the shares' middles.
    QTest::newRow("even") << QList<int>{} << 0 << QList<double>{12, 37, 62, 87};
    // 10 s of 10000 bytes a frame among frames of 100: the costliest quarter of the stretches
    // averages about 4100 a frame, and its sample lies where four of its ten frames are the
    // burst's (4060), near that quarter's middle; the others stand for the still stretches.
    QTest::newRow("a burst") << QList<int>{800, 899} << 0 << QList<double>{12, 37, 62, 89.6};
    // Keyframes every 10 s, 3 s reach: one sample on the costliest stretch (80.1 s), three
    // shares within 3 s after a keyframe, the two still ones nearest to their thirds' middles
    // (16.2 s and 49.5 s). The stretches half in the burst are out of reach; of those in reach, one
    // all in it is nearer as a ratio to the costliest third's average (about 3100) than a still
    // one, and the first after the costliest sample is taken.
    QTest::newRow("a burst, keyframes far apart") << QList<int>{800, 899} << 100 << QList<double>{13, 50.1, 81.1};
}

void TestSamplePlan::placesSharesByTheInputsCost()
{
    QFETCH(QList<int>, burst);
    QFETCH(int, keyframeEvery);
    QFETCH(QList<double>, starts);

    SampleTables::Frames frames;
    KeyframeIndex keyframes;
    for (int i = 0; i < 1000; ++i) {
        frames.sizes << (!burst.isEmpty() && i >= burst.at(0) && i <= burst.at(1) ? 10000 : 100);
        frames.keyframe << (keyframeEvery > 0 && i % keyframeEvery == 0);
        if (keyframeEvery > 0 && i % keyframeEvery == 0)
            keyframes.times << i / 10.0;
    }
    const auto samples = SamplePlan::place(100, 4, 1, keyframes, &frames);
    QList<double> shares;
    for (const auto &sample : samples) {
        if (sample.kind == SamplePlan::Sample::Kind::Share)
            shares << sample.start;
    }
    QCOMPARE(samples.size(), 4);
    QCOMPARE(shares.size(), starts.size());
    for (qsizetype i = 0; i < shares.size(); ++i)
        QVERIFY2(qAbs(shares.at(i) - starts.at(i)) < 1e-9,
                 qPrintable(u"share %1 starts at %2"_s.arg(i).arg(shares.at(i))));
}

void TestSamplePlan::refines_data()
{
    QTest::addColumn<double>("duration");
    QTest::addColumn<QList<double>>("first"); // the first figure's shares
    QTest::addColumn<double>("weight");       // each of them stands for
    QTest::addColumn<QList<double>>("keyframes");
    // The input's frames, 8 a second: "" none, "alike", or "burst", 100 times as costly from 80 to 90 s.
    QTest::addColumn<QString>("frames");
    QTest::addColumn<QList<double>>("added");
    QTest::addColumn<double>("weightAfter");

    QList<double> everyTen;
    for (int t = 0; t < 180; t += 10)
        everyTen << t;
    // Without the input's frames, halfway between the ends of one share's sample and the next
    // one's start (or the end, less the lead past a keyframe); there on the keyframe nearest.
    QTest::newRow("no tables") << 180.0 << QList<double>{22, 67, 112, 157} << 0.0 << QList<double>{} << QString()
                               << QList<double>{44.45, 89.45, 134.45, 168.45} << 0.0;
    QTest::newRow("keyframes every 10 s") << 180.0 << QList<double>{20.375, 71.125, 111.875, 162.625} << 0.0 << everyTen
                                          << QString() << QList<double>{50.1, 90.1, 140.1, 170.1} << 0.0;
    // Weighed shares hand half of their weight to the added ones.
    QTest::newRow("weighed") << 180.0 << QList<double>{22, 67, 112, 157} << 40.0 << QList<double>{} << QString()
                             << QList<double>{44.45, 89.45, 134.45, 168.45} << 20.0;
    // With the frames, and all of them alike, each added one lies where it is farthest from the
    // others: between two shares, then at the start.
    QTest::newRow("even frames") << 100.0 << QList<double>{12, 37, 62, 87} << 0.0 << QList<double>{} << u"alike"_s
                                 << QList<double>{24.5, 49.5, 74.5, 0} << 0.0;
    // The costliest quarter's share lies on three frames of the burst (3812.5 bytes a frame
    // against that quarter's 4080): its second one on the only other stretch within a tenth of
    // that, three frames in from the burst's start. The still ones' lie far from the others,
    // the first between the last still share and the burst's.
    QTest::newRow("a burst") << 100.0 << QList<double>{12, 37, 62, 89.625} << 0.0 << QList<double>{} << u"burst"_s
                             << QList<double>{75.75, 24.5, 49.5, 79.375} << 0.0;
}

void TestSamplePlan::refines()
{
    QFETCH(double, duration);
    QFETCH(QList<double>, first);
    QFETCH(double, weight);
    QFETCH(QList<double>, keyframes);
    QFETCH(QString, frames);
    QFETCH(QList<double>, added);
    QFETCH(double, weightAfter);

    using Kind = SamplePlan::Sample::Kind;
    QList<SamplePlan::Sample> samples;
    for (const double start : std::as_const(first))
        samples << SamplePlan::Sample{start, 1, Kind::Share, weight};
    SampleTables::Frames table;
    for (int i = 0; i < 800; ++i) {
        // At 8 a second every frame's time is exact, and so is every distance between them.
        table.sizes << (frames == u"burst"_s && i >= 640 && i < 720 ? 10000 : 100);
        table.keyframe << false;
    }
    const auto refined = SamplePlan::refine(samples, duration, KeyframeIndex{keyframes},
                                            frames.isEmpty() ? nullptr : &table);
    QCOMPARE(refined.size(), first.size() + added.size());
    for (qsizetype i = 0; i < refined.size(); ++i) {
        const double expected = i < first.size() ? first.at(i) : added.at(i - first.size());
        QVERIFY2(qAbs(refined.at(i).start - expected) < 1e-9,
                 qPrintable(u"sample %1 starts at %2"_s.arg(i).arg(refined.at(i).start)));
        QCOMPARE(refined.at(i).seconds, 1.0);
        QCOMPARE(refined.at(i).kind, Kind::Share);
        QCOMPARE(refined.at(i).weight, weightAfter);
    }
}

void TestSamplePlan::refineKeepsTheFirst_data()
{
    QTest::addColumn<bool>("whole");
    QTest::addColumn<int>("added");

    // The sound's and the other kinds' samples stay as they are; only shares are added, each
    // clear of the others.
    QTest::newRow("samples") << false << 2;
    // The whole input's run is exact already.
    QTest::newRow("the whole") << true << 0;
}

void TestSamplePlan::refineKeepsTheFirst()
{
    QFETCH(bool, whole);
    QFETCH(int, added);

    using Kind = SamplePlan::Sample::Kind;
    const QList<SamplePlan::Sample> first = whole ? QList<SamplePlan::Sample>{{0, 0}}
                                                  : QList<SamplePlan::Sample>{{27, 6, Kind::Audio},
                                                                              {29.75, 0.5, Kind::AroundKeyframe, 29.5},
                                                                              {40.2, 0.5, Kind::Costliest},
                                                                              {10.2, 0.5, Kind::Share, 15.25},
                                                                              {50.2, 0.5, Kind::Share, 15.25}};
    const auto refined = SamplePlan::refine(first, 60, KeyframeIndex{{0, 10, 20, 30, 40, 50}});
    QCOMPARE(refined.size(), first.size() + added);
    for (qsizetype i = 0; i < first.size(); ++i) {
        QCOMPARE(refined.at(i).kind, first.at(i).kind);
        QCOMPARE(refined.at(i).start, first.at(i).start);
        QCOMPARE(refined.at(i).seconds, first.at(i).seconds);
        QCOMPARE(refined.at(i).weight, !whole && first.at(i).kind == Kind::Share ? 7.625 : first.at(i).weight);
    }
    // Together they stand for the whole as the first did.
    double weights = 0;
    for (const auto &sample : refined)
        weights += sample.weight;
    if (!whole)
        QCOMPARE(weights, 60.0);
    // Between the shares, the keyframes at 30 and 40 s have other samples on them: the one at 20 s
    // is taken; after the last share lies no keyframe, and the added one lies halfway to the end.
    const QList<double> starts{20.1, 55.05};
    for (qsizetype i = first.size(); i < refined.size(); ++i) {
        QCOMPARE(refined.at(i).kind, Kind::Share);
        QVERIFY2(qAbs(refined.at(i).start - starts.at(i - first.size())) < 1e-9,
                 qPrintable(QString::number(refined.at(i).start)));
        QCOMPARE(refined.at(i).seconds, 0.5);
        QCOMPARE(refined.at(i).weight, 7.625);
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
    QTest::addColumn<int>("sounds");

    // The sound's runs come first and beside the video's, two for a minute.
    QTest::newRow("sound and four samples on two cores") << 60.0 << true << 2 << 4 << 6 << 4 << false << 2;
    QTest::newRow("no sound") << 60.0 << false << 2 << 4 << 4 << 2 << false << 0;
    QTest::newRow("more cores than samples") << 60.0 << false << 8 << 4 << 4 << 4 << false << 0;
    // 4 samples of 1 s would cover more than half of 6 s: the resize itself, sound and all.
    QTest::newRow("short: the whole, its sound in it") << 6.0 << true << 2 << 4 << 1 << 1 << true << 0;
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
    QFETCH(int, sounds);

    FileProbe probe = FileProbe::unprobed(u"/in.mp4"_s);
    probe.hasVideoTrack = true;
    probe.hasAudioTrack = audio;
    probe.duration = duration;
    probe.videoFrameRate = 25;
    probe.videoWidth = 640;
    probe.videoHeight = 360;
    const auto planned = SamplePlan::runsFor(probe, cores, SamplePlan{count, 25}, nullptr);
    QCOMPARE(planned.samples.size(), runs);
    QCOMPARE(planned.parallel, parallel);
    QCOMPARE(planned.whole, whole);
    const qsizetype plannedSounds = std::count_if(
        planned.samples.cbegin(), planned.samples.cend(),
        [](const auto &sample) { return sample.kind == SamplePlan::Sample::Kind::Audio; });
    QCOMPARE(plannedSounds, qsizetype(sounds));
    for (qsizetype i = 0; i < sounds; ++i)
        QCOMPARE(planned.samples.at(i).kind, SamplePlan::Sample::Kind::Audio);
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
    // The video sample ends in copies of its last frame, and logs its frames.
    QStringList videoTail = tail;
    videoTail[videoTail.indexOf(u"scale=320:180,setsar=1:1"_s)] =
        u"scale=320:180,setsar=1:1,tpad=stop_mode=clone:stop=10"_s;
    QTest::newRow("a share: bounds before the input, no sound, a run-out, the encoder's threads")
        << 12.5 << 1.0 << Kind::Share
        << head + QStringList{u"-ss"_s, u"12.500"_s, u"-t"_s, u"1.000"_s} + videoTail
               + QStringList{u"-an"_s, u"-vstats_file"_s, u"/s.mp4.frames"_s, u"-threads"_s, u"6"_s, u"/s.mp4"_s};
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

    FileProbe probe = videoAt(u"/in.mp4"_s);
    QCOMPARE(SamplePlan::arguments(probe, u"/s.mp4"_s, {320, 180}, {start, seconds, kind}, 6), expected);
}

void TestSamplePlan::runOutPerEncoder_data()
{
    QTest::addColumn<Encoder>("encoder");
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("duration");
    QTest::addColumn<SamplePlan::Sample::Kind>("kind");
    QTest::addColumn<QString>("length");
    QTest::addColumn<QString>("filter");

    using Kind = SamplePlan::Sample::Kind;
    const QString scale = u"scale=320:180,setsar=1:1"_s;
    const QString copies = scale + u",tpad=stop_mode=clone:stop=10"_s;
    // One second at 25 frames a second; ten more frames are 0.4 s.
    QTest::newRow("H.264: copies") << Encoder::H264 << 12.0 << 60.0 << Kind::Share << u"1.000"_s << copies;
    QTest::newRow("H.265: the input's frames") << Encoder::H265 << 12.0 << 60.0 << Kind::Share << u"1.400"_s << scale;
    QTest::newRow("AV1: the input's frames") << Encoder::Av1 << 12.0 << 60.0 << Kind::Costliest << u"1.400"_s << scale;
    QTest::newRow("AV1, three frames before the end: two, then copies")
        << Encoder::Av1 << 58.88 << 60.0 << Kind::Share << u"1.080"_s << scale + u",tpad=stop_mode=clone:stop=8"_s;
    QTest::newRow("AV1 at the end: copies alone")
        << Encoder::Av1 << 59.0 << 60.0 << Kind::Share << u"1.000"_s << copies;
    QTest::newRow("H.265, the length unknown: copies alone")
        << Encoder::H265 << 12.0 << 0.0 << Kind::Share << u"1.000"_s << copies;
    QTest::newRow("AV1, the sound: its own length")
        << Encoder::Av1 << 12.0 << 60.0 << Kind::Audio << u"1.000"_s << scale;
}

void TestSamplePlan::runOutPerEncoder()
{
    QFETCH(Encoder, encoder);
    QFETCH(double, start);
    QFETCH(double, duration);
    QFETCH(SamplePlan::Sample::Kind, kind);
    QFETCH(QString, length);
    QFETCH(QString, filter);

    FileProbe probe = videoAt(u"/in.mp4"_s);
    probe.videoFrameRate = 25;
    probe.duration = duration;
    if (duration > 0)
        probe.videoDuration = duration;
    const QStringList list = SamplePlan::arguments(probe, u"/s.mp4"_s, {320, 180, encoder}, {start, 1.0, kind}, 6);
    QCOMPARE(list.at(list.indexOf(u"-t"_s) + 1), length);
    QCOMPARE(list.at(list.indexOf(u"-vf"_s) + 1), filter);
}

void TestSamplePlan::av1KeepsToItsCores_data()
{
    QTest::addColumn<Encoder>("encoder");
    QTest::addColumn<int>("cores");
    QTest::addColumn<SamplePlan::Sample::Kind>("kind");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("bound");

    using Kind = SamplePlan::Sample::Kind;
    QTest::newRow("AV1: its cores") << Encoder::Av1 << 3 << Kind::Share << 1.0 << u"lp=3"_s;
    QTest::newRow("AV1, the costliest stretch") << Encoder::Av1 << 2 << Kind::Costliest << 1.0 << u"lp=2"_s;
    QTest::newRow("AV1, the whole: the resize on those cores") << Encoder::Av1 << 8 << Kind::Share << 0.0 << u"lp=8"_s;
    QTest::newRow("AV1, no bound given") << Encoder::Av1 << 0 << Kind::Share << 1.0 << QString();
    QTest::newRow("AV1, the sound alone") << Encoder::Av1 << 3 << Kind::Audio << 6.0 << QString();
    // The other two take the fixed thread count, which their output follows.
    QTest::newRow("H.264") << Encoder::H264 << 3 << Kind::Share << 1.0 << QString();
    QTest::newRow("H.265") << Encoder::H265 << 3 << Kind::Share << 1.0 << QString();
}

void TestSamplePlan::av1KeepsToItsCores()
{
    QFETCH(Encoder, encoder);
    QFETCH(int, cores);
    QFETCH(SamplePlan::Sample::Kind, kind);
    QFETCH(double, seconds);
    QFETCH(QString, bound);

    const FileProbe probe = videoAt(u"/in.mp4"_s);
    const QStringList list = SamplePlan::arguments(probe, u"/s.mp4"_s, {320, 180, encoder}, {12.0, seconds, kind}, 6,
                                                   cores);
    const qsizetype at = list.indexOf(u"-svtav1-params"_s);
    if (bound.isEmpty()) {
        QCOMPARE(at, qsizetype(-1));
        return;
    }
    // Once, after the encoder's own options and before the output.
    QCOMPARE(list.count(u"-svtav1-params"_s), qsizetype(1));
    QVERIFY(at > list.indexOf(u"libsvtav1"_s));
    QCOMPARE(list.at(at + 1), bound);
    QCOMPARE(list.last(), u"/s.mp4"_s);
}

void TestSamplePlan::encoderCores_data()
{
    QTest::addColumn<int>("cores");
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("expected");

    QTest::newRow("four samples on eight cores") << 8 << 4 << 2;
    QTest::newRow("three on eight: rounded up") << 8 << 3 << 3;
    QTest::newRow("one: all of them") << 8 << 1 << 8;
    QTest::newRow("more samples than cores: one each") << 2 << 6 << 1;
    QTest::newRow("none side by side counts as one") << 8 << 0 << 8;
    QTest::newRow("no cores counts as one") << 0 << 4 << 1;
}

void TestSamplePlan::encoderCores()
{
    QFETCH(int, cores);
    QFETCH(int, side);
    QFETCH(int, expected);
    QCOMPARE(SamplePlan::encoderCores(cores, side), expected);
}

void TestSamplePlan::decoderThreadsFollowThePicture_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<SamplePlan::Sample::Kind>("kind");
    QTest::addColumn<QString>("threads");

    using Kind = SamplePlan::Sample::Kind;
    QTest::newRow("unknown size") << 0 << 0 << Kind::Share << u"1"_s;
    QTest::newRow("720p") << 1280 << 720 << Kind::Share << u"1"_s;
    QTest::newRow("1080p") << 1920 << 1080 << Kind::Share << u"1"_s;
    QTest::newRow("1440p") << 2560 << 1440 << Kind::Share << u"1"_s;
    QTest::newRow("4K") << 3840 << 2160 << Kind::Share << u"2"_s;
    QTest::newRow("5K") << 5120 << 2880 << Kind::Share << u"3"_s;
    QTest::newRow("8K, at most four") << 7680 << 4320 << Kind::Costliest << u"4"_s;
    QTest::newRow("4K, the sound alone") << 3840 << 2160 << Kind::Audio << u"1"_s;
}

void TestSamplePlan::decoderThreadsFollowThePicture()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(SamplePlan::Sample::Kind, kind);
    QFETCH(QString, threads);

    FileProbe probe = videoAt(u"/in.mp4"_s);
    if (width > 0) {
        probe.videoWidth = width;
        probe.videoHeight = height;
    }
    const QStringList list = SamplePlan::arguments(probe, u"/s.mp4"_s, {1280, 720}, {12.0, 1.0, kind}, 6);
    // The decoder's, before the input; the encoder's stay the fixed count.
    const qsizetype input = list.indexOf(u"-i"_s);
    const qsizetype first = list.indexOf(u"-threads"_s);
    QVERIFY(first >= 0 && first < input);
    QCOMPARE(list.at(first + 1), threads);
    if (kind != SamplePlan::Sample::Kind::Audio)
        QCOMPARE(list.at(list.lastIndexOf(u"-threads"_s) + 1), u"6"_s);
}

void TestSamplePlan::partArguments_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QStringList>("bounds"); // between the shared head and "-i"

    const QStringList one{u"-threads"_s, u"1"_s};
    // The stretch kept runs from 30 s to 40 s; a sample's start counts from its start.
    QTest::newRow("a sample: its own bounds, moved by the kept stretch's start")
        << 2.5 << 1.0 << one + QStringList{u"-ss"_s, u"32.500"_s, u"-t"_s, u"1.000"_s};
    QTest::newRow("the whole stretch kept: its bounds")
        << 0.0 << 0.0 << QStringList{u"-ss"_s, u"30.000000"_s, u"-t"_s, u"10.000000"_s} + one;
}

void TestSamplePlan::partArguments()
{
    QFETCH(double, start);
    QFETCH(double, seconds);
    QFETCH(QStringList, bounds);

    FileProbe probe = videoAt(u"/in.mp4"_s);
    const QStringList list = SamplePlan::arguments(probe, u"/s.mp4"_s, {320, 180, Encoder::H264, 30.0, 40.0},
                                                   {start, seconds, SamplePlan::Sample::Kind::Share}, 6);
    const QStringList head{u"-nostdin"_s, u"-nostats"_s, u"-filter_threads"_s, u"1"_s};
    QCOMPARE(list.mid(0, head.size() + bounds.size() + 1), head + bounds + QStringList{u"-i"_s});
    // No other seek further on.
    QCOMPARE(list.count(u"-ss"_s), 1);
    QCOMPARE(list.count(u"-t"_s), 1);
}

void TestSamplePlan::partView()
{
    auto probe = std::make_shared<FileProbe>(FileProbe::unprobed(u"/in.mp4"_s));
    probe->duration = 100.2;
    probe->videoDuration = 100;
    // A keyframe every 10 s, ten frames a second, each keyframe 9 bytes and the others their index.
    SampleTables tables;
    SampleTables::Frames frames;
    for (int i = 0; i < 1000; ++i) {
        if (i % 100 == 0)
            tables.keyframes.times.append(i / 10.0);
        frames.sizes.append(i % 100 == 0 ? 9 : quint32(i));
        frames.keyframe.append(i % 100 == 0);
    }
    tables.frames = frames;

    const SamplePlan::PartView whole = SamplePlan::partOf(probe, &tables, {320, 180});
    QCOMPARE(whole.probe, std::shared_ptr<const FileProbe>(probe));
    QCOMPARE(whole.tablesOrNull()->keyframes.times.size(), 10);

    const SamplePlan::PartView view = SamplePlan::partOf(probe, &tables, {320, 180, Encoder::H264, 25.0, 52.0});
    QCOMPARE(view.probe->duration, 27.0);
    QCOMPARE(view.probe->videoDuration, std::optional<double>(27.0));
    QCOMPARE(view.probe->fileFullPath, probe->fileFullPath);
    // The keyframes at 30, 40 and 50 s, counted from the kept stretch's start.
    QCOMPARE(view.tablesOrNull()->keyframes.times, (QList<double>{5, 15, 25}));
    const SampleTables::Frames &kept = *view.tablesOrNull()->frames;
    QCOMPARE(kept.sizes.size(), 270);
    QCOMPARE(kept.sizes.first(), quint32(250));
    QCOMPARE(kept.sizes.last(), quint32(519));
    QCOMPARE(kept.keyframe.count(true), 3);

    // An end past the input's is its end.
    const SamplePlan::PartView tail = SamplePlan::partOf(probe, nullptr, {320, 180, Encoder::H264, 90.0, 500.0});
    QCOMPARE(tail.probe->videoDuration, std::optional<double>(10.0));
    QVERIFY(qAbs(tail.probe->duration - 10.2) < 1e-9);
    QCOMPARE(tail.tablesOrNull(), nullptr);
}

void TestSamplePlan::partRunsStayInside()
{
    auto probe = std::make_shared<FileProbe>(FileProbe::unprobed(u"/in.mp4"_s));
    probe->hasVideoTrack = true;
    probe->hasAudioTrack = true;
    probe->duration = 600;
    probe->videoDuration = 600;
    probe->videoFrameRate = 25;
    probe->videoWidth = 640;
    probe->videoHeight = 360;
    const ResizeRequest request{320, 180, Encoder::H264, 100.0, 220.0};
    const SamplePlan::PartView view = SamplePlan::partOf(probe, nullptr, request);
    const SamplePlan::Runs runs = SamplePlan::runsFor(*view.probe, 4, SamplePlan{8, 25}, view.tablesOrNull());
    QVERIFY(!runs.whole);
    QCOMPARE(runs.samples.size(), 8 + 2);
    for (const SamplePlan::Sample &sample : runs.samples) {
        QVERIFY2(sample.start >= 0 && sample.start + sample.seconds <= 120.0 + 1e-9,
                 qPrintable(u"%1 + %2"_s.arg(sample.start).arg(sample.seconds)));
        // Where the tool seeks: inside the stretch of the input kept.
        const QStringList list = SamplePlan::arguments(*view.probe, u"/s.mp4"_s, request, sample, 6);
        const double seek = list.at(list.indexOf(u"-ss"_s) + 1).toDouble();
        QVERIFY(seek >= 100 && seek + sample.seconds <= 220 + 1e-3);
    }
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
    // Below the window; the sound below the video samples.
    QCOMPARE(SamplePlan::nicenessOf(SamplePlan::Sample::Kind::Share), 10);
    QCOMPARE(SamplePlan::nicenessOf(SamplePlan::Sample::Kind::AroundKeyframe), 10);
    QCOMPARE(SamplePlan::nicenessOf(SamplePlan::Sample::Kind::Audio), 19);
}

QTEST_GUILESS_MAIN(TestSamplePlan)
#include "test_sampleplan.moc"
