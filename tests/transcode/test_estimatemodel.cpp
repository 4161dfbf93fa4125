#include "transcode/estimatemodel.h"

#include <QTest>

Q_DECLARE_METATYPE(QList<EstimateModel::Measured>)
Q_DECLARE_METATYPE(EstimateModel::Whole)

namespace {

SampleFigures figures(qint64 i, double iSize, qint64 p, double pSize, qint64 b, double bSize, qint64 audioKiB = 0)
{
    SampleFigures f;
    f.iFrames = i;
    f.iSize = iSize;
    f.pFrames = p;
    f.pSize = pSize;
    f.bFrames = b;
    f.bSize = bSize;
    f.audioKiB = audioKiB;
    return f;
}

EstimateModel::Whole whole(double videoSeconds, double audioSeconds, double sampleRate = 48000)
{
    EstimateModel::Whole w;
    w.videoSeconds = videoSeconds;
    w.audioSeconds = audioSeconds;
    w.audioSampleRate = sampleRate;
    return w;
}

} // namespace

class TestEstimateModel final : public QObject
{
    Q_OBJECT

private slots:
    void extrapolates_data();
    void extrapolates();
    void inputFramesOfASample_data();
    void inputFramesOfASample();
    void rangeWhereSharesDisagree_data();
    void rangeWhereSharesDisagree();
};

void TestEstimateModel::extrapolates_data()
{
    QTest::addColumn<QList<EstimateModel::Measured>>("samples");
    QTest::addColumn<EstimateModel::Whole>("whole");
    QTest::addColumn<qint64>("bytes");

    using M = EstimateModel::Measured;
    const auto plain = figures(1, 20000, 12, 5000, 12, 2000, 16);
    // 2500 frames: 10 keyframes (the first and every 250th) at 20000, 2490 others at 3500, the
    // options text; audio 16 KiB/s for 100 s; the container's 76590 bytes for 2500 video and
    // 4688 AAC frames.
    QTest::newRow("one sample, keyframes at the interval")
        << QList<M>{{{40, 1}, plain}} << whole(100, 100) << qint64(10630690);
    QTest::newRow("no audio track") << QList<M>{{{40, 1}, plain}} << whole(100, 0) << qint64(8946050);
    // The input's other frames average 1000 bytes in the sample and 1506 in the whole: the
    // other frames of the output, 3500, scale with them.
    auto costlier = whole(100, 0);
    costlier.inputOtherBytes = 3750000;
    costlier.inputOtherFrames = 2490;
    QTest::newRow("input costlier than the sample")
        << QList<M>{{{40, 1}, plain, 24000, 24}} << costlier << qint64(13356050);
    // One keyframe more than samples: a cut every 50 frames, 50 cuts in the whole, and the
    // interval almost never reached (9 × e^-5).
    QTest::newRow("scene cuts") << QList<M>{{{10, 1}, figures(2, 30000, 11, 6000, 12, 3000)},
                                            {{50, 1}, figures(1, 20000, 12, 4000, 12, 1000)}}
                                << whole(100, 0) << qint64(9833692);
    // 30 frames in 1.001 s for a minute: 1798 frames, 8 keyframes; 2584 AAC frames at 44.1 kHz.
    QTest::newRow("NTSC rate, 44.1 kHz") << QList<M>{{{5, 1.001}, figures(1, 15000, 14, 4000, 15, 1500, 20)}}
                                         << whole(60, 60, 44100) << qint64(6259338);
    using Kind = SamplePlan::Sample::Kind;
    // Shares for 90 s, 10 s around keyframes that cost 10000 bytes a P frame: 2160 other frames
    // at 3500 and 240 at 10000 average 4150.
    QTest::newRow("around keyframes, for what it stands for")
        << QList<M>{{{40, 1, Kind::Share, 90}, figures(1, 20000, 12, 5000, 12, 2000)},
                    {{60, 1, Kind::AroundKeyframe, 10}, figures(1, 20000, 24, 10000, 0, 0)}}
        << whole(100, 0) << qint64(10564550);
    // The shares' samples cost the input 1000 and 2000 bytes a frame and the output 3500 and 6000,
    // the costliest stretch 4000 and 11000: a line of 2.5 output bytes per input byte. The whole's
    // input frames average 3000, so the output's come to 4750 + 2.5 × 1500 = 8500.
    auto costlierWhole = whole(100, 0);
    costlierWhole.inputOtherBytes = 2490 * 3000;
    costlierWhole.inputOtherFrames = 2490;
    QTest::newRow("the line from the input's bytes")
        << QList<M>{{{20, 1}, figures(1, 20000, 12, 5000, 12, 2000), 24000, 24},
                    {{70, 1}, figures(1, 20000, 12, 8000, 12, 4000), 48000, 24},
                    {{52, 1, Kind::Costliest}, figures(1, 20000, 12, 14000, 12, 8000), 96000, 24}}
        << costlierWhole << qint64(21396050);
    // Noise: the costliest stretch costs the output less than the others. The line would fall; it
    // stays flat, and the shares' own average holds (as with no input tables).
    QTest::newRow("a falling line is flat")
        << QList<M>{{{20, 1}, figures(1, 20000, 12, 5000, 12, 2000), 24000, 24},
                    {{70, 1}, figures(1, 20000, 12, 5000, 12, 2000), 48000, 24},
                    {{52, 1, Kind::Costliest}, figures(1, 20000, 12, 1000, 12, 500), 96000, 24}}
        << costlierWhole << qint64(8946050);
    // The sound at 2 KiB/s from its own 20 s, not at the video samples' 16 KiB/s.
    QTest::newRow("the sound from its own stretch")
        << QList<M>{{{40, 1}, plain}, {{40, 20, Kind::Audio}, figures(0, 0, 0, 0, 0, 0, 40)}} << whole(100, 100)
        << qint64(9197090);
    QTest::newRow("shorter than a frame") << QList<M>{{{0, 1}, plain}} << whole(0.02, 0) << qint64(21812);
    QTest::newRow("no samples") << QList<M>{} << whole(100, 100) << qint64(0);
    QTest::newRow("a sample without frames")
        << QList<M>{{{40, 1}, figures(0, 0, 0, 0, 0, 0, 16)}} << whole(100, 100) << qint64(0);
    QTest::newRow("no video length") << QList<M>{{{40, 1}, plain}} << whole(0, 100) << qint64(0);
}

void TestEstimateModel::extrapolates()
{
    QFETCH(QList<EstimateModel::Measured>, samples);
    QFETCH(EstimateModel::Whole, whole);
    QFETCH(qint64, bytes);
    QCOMPARE(EstimateModel::extrapolate(samples, whole), bytes);
}

void TestEstimateModel::rangeWhereSharesDisagree_data()
{
    QTest::addColumn<QList<EstimateModel::Measured>>("samples");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("low");
    QTest::addColumn<qint64>("high");

    using M = EstimateModel::Measured;
    using Kind = SamplePlan::Sample::Kind;
    const auto plain = figures(1, 20000, 12, 5000, 12, 2000);
    QTest::newRow("shares alike: one figure")
        << QList<M>{{{20, 1}, plain}, {{70, 1}, plain}} << qint64(8946050) << qint64(8946050) << qint64(8946050);
    // 3500 and 4900 bytes a frame: a mean of 4200, off by 700 each; twice that over the root of
    // two is 0.236 of the 10458000 bytes of the other frames either way.
    QTest::newRow("shares apart: a range")
        << QList<M>{{{20, 1}, plain}, {{70, 1}, figures(1, 20000, 12, 7000, 12, 2800)}} << qint64(10689050)
        << qint64(8224076) << qint64(13154024);
    // Half the figure at the least, however far apart.
    QTest::newRow("far apart: no lower than half")
        << QList<M>{{{20, 1}, plain}, {{70, 1}, figures(1, 20000, 12, 50000, 12, 20000)}} << qint64(48163550)
        << qint64(24081775) << qint64(103625470);
    // The costliest stretch and the moments around keyframes are no shares: they set no range.
    QTest::newRow("one share and the costliest stretch")
        << QList<M>{{{20, 1}, plain}, {{52, 1, Kind::Costliest}, figures(1, 20000, 12, 50000, 12, 20000)}}
        << qint64(8946050) << qint64(8946050) << qint64(8946050);
}

void TestEstimateModel::rangeWhereSharesDisagree()
{
    QFETCH(QList<EstimateModel::Measured>, samples);
    QFETCH(qint64, bytes);
    QFETCH(qint64, low);
    QFETCH(qint64, high);
    const EstimateModel::Range range = EstimateModel::estimate(samples, whole(100, 0));
    QCOMPARE(range.bytes, bytes);
    QCOMPARE(range.low, low);
    QCOMPARE(range.high, high);
    QCOMPARE(EstimateModel::extrapolate(samples, whole(100, 0)), bytes);
}

void TestEstimateModel::inputFramesOfASample_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("bytes");
    QTest::addColumn<qint64>("frames");

    // 4 s of 100 frames, frame i of i + 1 bytes, a keyframe every 25.
    QTest::newRow("the second second, its keyframe left out") << 1.0 << 1.0 << 924.0 << qint64(24);
    QTest::newRow("the first frame, a keyframe") << 0.0 << 0.04 << 0.0 << qint64(0);
    QTest::newRow("the last frame") << 3.96 << 0.04 << 100.0 << qint64(1);
    QTest::newRow("past the end") << 4.0 << 1.0 << 0.0 << qint64(0);
}

void TestEstimateModel::inputFramesOfASample()
{
    QFETCH(double, start);
    QFETCH(double, seconds);
    QFETCH(double, bytes);
    QFETCH(qint64, frames);

    SampleTables tables;
    tables.frames = SampleTables::Frames{};
    for (int i = 0; i < 100; ++i) {
        tables.frames->sizes << quint32(i + 1);
        tables.frames->keyframe << (i % 25 == 0);
    }
    tables.keyframes.times = {0, 1, 2, 3};
    EstimateModel::Whole whole;
    whole.videoSeconds = 4;
    const auto measured = EstimateModel::measuredOf({start, seconds}, SampleFigures{}, whole, &tables);
    QCOMPARE(measured.inputBytes, bytes);
    QCOMPARE(measured.inputFrames, frames);
    QCOMPARE(EstimateModel::measuredOf({start, seconds}, SampleFigures{}, whole, nullptr).inputFrames, qint64(0));
}

QTEST_GUILESS_MAIN(TestEstimateModel)
#include "test_estimatemodel.moc"
