#include "probe/fileprobe.h"
#include "transcode/resizearguments.h"
#include "transcode/sizeestimate.h"

#include "testmedia.h"
#include "testsystem.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(SizeEstimate::Figures)
Q_DECLARE_METATYPE(QList<SizeEstimate::Measured>)
Q_DECLARE_METATYPE(SizeEstimate::Whole)

namespace {

constexpr int estimateTimeoutMs = 60000;

// The end of a real sample run's standard error (ffmpeg 5.1.9, a 1 s sample of a 320 x 180
// clip resized to 160 x 90), from the stream mapping on.
const QByteArray sampleTail = R"(Stream mapping:
  Stream #0:0 -> #0:0 (h264 (native) -> h264 (libx264))
  Stream #0:1 -> #0:1 (aac (native) -> aac (native))
[libx264 @ 0x557adc4ea900] using SAR=1/1
[libx264 @ 0x557adc4ea900] using cpu capabilities: MMX2 SSE2Fast SSSE3 SSE4.2 AVX FMA3 BMI2 AVX2
[libx264 @ 0x557adc4ea900] profile High, level 1.1, 4:2:0, 8-bit
[libx264 @ 0x557adc4ea900] 264 - core 164 r3095 baee400 - H.264/MPEG-4 AVC codec - Copyleft 2003-2022 - http://www.videolan.org/x264.html - options: cabac=1 ref=3 deblock=1:0:0 analyse=0x3:0x113 me=hex subme=7 psy=1 psy_rd=1.00:0.00 mixed_ref=1 me_range=16 chroma_me=1 trellis=1 8x8dct=1 cqm=0 deadzone=21,11 fast_pskip=1 chroma_qp_offset=-2 threads=1 lookahead_threads=1 sliced_threads=0 nr=0 decimate=1 interlaced=0 bluray_compat=0 constrained_intra=0 bframes=3 b_pyramid=2 b_adapt=1 b_bias=0 direct=1 weightb=1 open_gop=0 weightp=2 keyint=250 keyint_min=25 scenecut=40 intra_refresh=0 rc_lookahead=40 rc=crf mbtree=1 crf=23.0 qcomp=0.60 qpmin=0 qpmax=69 qpstep=4 ip_ratio=1.40 aq=1:1.00
Output #0, mp4, to 's.mp4':
  Metadata:
    encoder         : Lavf59.27.100
  Stream #0:0: Video: h264 (avc1 / 0x31637661), yuv420p(tv, progressive), 160x90 [SAR 1:1 DAR 16:9], q=2-31, 25 fps, 12800 tbn (default)
    Metadata:
      encoder         : Lavc59.37.100 libx264
    Side data:
      cpb: bitrate max/min/avg: 0/0/0 buffer size: 0 vbv_delay: N/A
  Stream #0:1: Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 69 kb/s (default)
    Metadata:
      encoder         : Lavc59.37.100 aac
frame=   25 fps=0.0 q=28.0 Lsize=      21kB time=00:00:01.02 bitrate= 169.0kbits/s speed=11.1x    
)";
const QByteArray sampleSummary =
    "video:10kB audio:9kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 11.838152%\n";
// The same summary as ffmpeg 6.1 and later print it, from the muxer and in KiB.
const QByteArray newerSummary = "[out#0/mp4 @ 0x55d0c1e0f2c0] video:10KiB audio:9KiB subtitle:0KiB other "
                                "streams:0KiB global headers:0KiB muxing overhead: 11.838152%\n";
const QByteArray sampleStats = R"([libx264 @ 0x557adc4ea900] frame I:1     Avg QP:24.38  size:  1924
[libx264 @ 0x557adc4ea900] frame P:12    Avg QP:27.78  size:   451
[libx264 @ 0x557adc4ea900] frame B:12    Avg QP:32.20  size:   190
[libx264 @ 0x557adc4ea900] consecutive B-frames: 24.0% 32.0% 12.0% 32.0%
[libx264 @ 0x557adc4ea900] mb I  I16..4: 20.0% 11.7% 68.3%
[libx264 @ 0x557adc4ea900] mb P  I16..4:  2.1%  0.7%  0.4%  P16..4: 22.2% 17.5%  8.8%  0.0%  0.0%    skip:48.3%
[libx264 @ 0x557adc4ea900] mb B  I16..4:  0.3%  0.1%  0.0%  B16..8: 30.1% 10.1%  2.8%  direct: 2.5%  skip:54.0%  L0:39.5% L1:52.1% BI: 8.5%
[libx264 @ 0x557adc4ea900] 8x8 transform intra:15.1% inter:41.5%
[libx264 @ 0x557adc4ea900] kb/s:76.93
[aac @ 0x557adc4f9d80] Qavg: 1556.113
)";

SizeEstimate::Figures figures(qint64 i, double iSize, qint64 p, double pSize, qint64 b, double bSize, qint64 audioKiB = 0)
{
    SizeEstimate::Figures f;
    f.iFrames = i;
    f.iSize = iSize;
    f.pFrames = p;
    f.pSize = pSize;
    f.bFrames = b;
    f.bSize = bSize;
    f.audioKiB = audioKiB;
    return f;
}

SizeEstimate::Whole whole(double videoSeconds, double audioSeconds, double sampleRate = 48000)
{
    SizeEstimate::Whole w;
    w.videoSeconds = videoSeconds;
    w.audioSeconds = audioSeconds;
    w.audioSampleRate = sampleRate;
    return w;
}

struct Child
{
    int nice = 0;
    int cpus = 0;
};

// This process's live children: niceness (field 19 of /proc/PID/stat) and how many cores they may
// run on ("Cpus_allowed_list:\t0-3,6" in /proc/PID/status).
QList<Child> liveChildren()
{
    QList<Child> children;
    for (qint64 pid : TestSystem::childProcesses()) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!stat.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() <= 16 || fields.at(0) == "Z")
            continue;
        Child child{fields.at(16).toInt(), 0};
        for (const QByteArray &entry : status.readAll().split('\n')) {
            if (!entry.startsWith("Cpus_allowed_list:"))
                continue;
            for (const QByteArray &range : entry.mid(18).trimmed().split(',')) {
                const QList<QByteArray> ends = range.split('-');
                child.cpus += ends.size() == 2 ? ends.at(1).toInt() - ends.at(0).toInt() + 1 : 1;
            }
        }
        children.append(child);
    }
    return children;
}

} // namespace

class TestSizeEstimate final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsFigures_data();
    void readsFigures();
    void extrapolates_data();
    void extrapolates();
    void placesSamples_data();
    void placesSamples();
    void placesOneOnTheCostliestStretch();
    void readsAudioOnlySummary();
    void readsInputFrames();
    void landsNearTheRealSize_data();
    void landsNearTheRealSize();
    void reportsOnlyTheLatestRequest();
    void cancelReportsNothing();
    void heldRequestsWait();
    void readsTablesOffTheEventLoop();

private:
    std::shared_ptr<const FileProbe> m_clip;
    QTemporaryDir m_dir;
};

void TestSizeEstimate::initTestCase()
{
    TestMedia::useBuildTools();
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath(u"clip.mp4"_s);
    TestMedia::Clip clip;
    clip.width = 640;
    clip.height = 360;
    clip.seconds = 12;
    QVERIFY(TestMedia::make(path, clip));
    m_clip = std::make_shared<const FileProbe>(path);
    QVERIFY(m_clip->hasVideoTrack);
}

void TestSizeEstimate::readsFigures_data()
{
    QTest::addColumn<QByteArray>("errorOutput");
    QTest::addColumn<bool>("read");
    QTest::addColumn<SizeEstimate::Figures>("expected");
    QTest::addColumn<double>("overhead"); // -1: unknown

    const auto sample = figures(1, 1924, 12, 451, 12, 190);
    auto withKiB = sample;
    withKiB.videoKiB = 10;
    withKiB.audioKiB = 9;
    QTest::newRow("ffmpeg 5.1, kB") << sampleTail + sampleSummary + sampleStats << true << withKiB << 11.838152;
    QTest::newRow("ffmpeg 6.1 on, KiB") << sampleTail + newerSummary + sampleStats << true << withKiB << 11.838152;
    QTest::newRow("\\r before the summary")
        << QByteArray("frame=   25 fps=0.0 q=28.0 size=      20kB time=00:00:00.96 bitrate= 169.0kbits/s speed=11.1x    \r")
               + sampleSummary + sampleStats
        << true << withKiB << 11.838152;
    // A one-frame sample: the encoder prints no line for the types it made none of.
    auto oneFrame = figures(1, 1347, 0, 0, 0, 0);
    oneFrame.videoKiB = 2;
    oneFrame.audioKiB = 1;
    QTest::newRow("I frames only")
        << QByteArray("frame=    1 fps=0.0 q=28.0 Lsize=       4kB time=00:00:00.04 bitrate= 723.2kbits/s speed=2.71x    \n"
                      "video:2kB audio:1kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 52.046360%\n"
                      "[libx264 @ 0x55dc6841abc0] frame I:1     Avg QP:29.68  size:  1347\n")
        << true << oneFrame << 52.046360;
    auto unknown = sample;
    unknown.videoKiB = 10;
    unknown.audioKiB = 9;
    QTest::newRow("null muxer: overhead unknown")
        << sampleTail
               + "video:10kB audio:9kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown\n"
               + sampleStats
        << true << unknown << -1.0;
    QTest::newRow("killed before the summary") << sampleTail << false << SizeEstimate::Figures{} << -1.0;
    QTest::newRow("no encoder figures") << sampleTail + sampleSummary << false << SizeEstimate::Figures{} << -1.0;
    QTest::newRow("empty") << QByteArray() << false << SizeEstimate::Figures{} << -1.0;
}

void TestSizeEstimate::readsFigures()
{
    QFETCH(QByteArray, errorOutput);
    QFETCH(bool, read);
    QFETCH(SizeEstimate::Figures, expected);
    QFETCH(double, overhead);

    const auto figures = SizeEstimate::readFigures(errorOutput);
    QCOMPARE(figures.has_value(), read);
    if (!read)
        return;
    QCOMPARE(figures->iFrames, expected.iFrames);
    QCOMPARE(figures->pFrames, expected.pFrames);
    QCOMPARE(figures->bFrames, expected.bFrames);
    QCOMPARE(figures->iSize, expected.iSize);
    QCOMPARE(figures->pSize, expected.pSize);
    QCOMPARE(figures->bSize, expected.bSize);
    QCOMPARE(figures->videoKiB, expected.videoKiB);
    QCOMPARE(figures->audioKiB, expected.audioKiB);
    QCOMPARE(figures->muxingOverheadPercent.has_value(), overhead >= 0);
    if (overhead >= 0)
        QCOMPARE(*figures->muxingOverheadPercent, overhead);
}

void TestSizeEstimate::extrapolates_data()
{
    QTest::addColumn<QList<SizeEstimate::Measured>>("samples");
    QTest::addColumn<SizeEstimate::Whole>("whole");
    QTest::addColumn<qint64>("bytes");

    using M = SizeEstimate::Measured;
    const auto plain = figures(1, 20000, 12, 5000, 12, 2000, 16);
    // 2500 frames: 10 keyframes (the first and every 250th) at 20000, 2490 others at 3500 and
    // 3.2 % for the 25-frame sample's end, the options text; audio 16 KiB/s for 100 s; tables
    // 1000 + 11 × 2500 + 13 × 4688 AAC frames.
    QTest::newRow("one sample, keyframes at the interval") << QList<M>{{{40, 1}, plain}} << whole(100, 100)
                                                           << qint64(10922424);
    QTest::newRow("no audio track") << QList<M>{{{40, 1}, plain}} << whole(100, 0) << qint64(9223080);
    // The input's other frames average 1000 bytes in the sample and 1506 in the whole: the
    // other frames of the output, 3612 with the end's shortfall, scale with them.
    auto costlier = whole(100, 0);
    costlier.inputOtherBytes = 3750000;
    costlier.inputOtherFrames = 2490;
    QTest::newRow("input costlier than the sample") << QList<M>{{{40, 1}, plain, 24000, 24}} << costlier
                                                    << qint64(13774200);
    // One keyframe more than samples: a cut every 50 frames, 50 cuts in the whole, and the
    // interval almost never reached (9 × e^-5).
    QTest::newRow("scene cuts") << QList<M>{{{10, 1}, figures(2, 30000, 11, 6000, 12, 3000)},
                                            {{50, 1}, figures(1, 20000, 12, 4000, 12, 1000)}}
                                << whole(100, 0) << qint64(10101955);
    // 30 frames in 1.001 s for a minute: 1798 frames, 8 keyframes; 2584 AAC frames at 44.1 kHz.
    QTest::newRow("NTSC rate, 44.1 kHz") << QList<M>{{{5, 1.001}, figures(1, 15000, 14, 4000, 15, 1500, 20)}}
                                         << whole(60, 60, 44100) << qint64(6377196);
    using Kind = SizeEstimate::Sample::Kind;
    // Shares for 90 s, 10 s around keyframes that cost 10000 bytes a P frame: 2160 other frames
    // at 3612 and 240 at 10320 (with the end's shortfall) average 4282.8.
    QTest::newRow("around keyframes, for what it stands for")
        << QList<M>{{{40, 1, Kind::Share, 90}, figures(1, 20000, 12, 5000, 12, 2000)},
                    {{60, 1, Kind::AroundKeyframe, 10}, figures(1, 20000, 24, 10000, 0, 0)}}
        << whole(100, 0) << qint64(10893372);
    // The shares' samples cost the input 1000 and 2000 bytes a frame and the output 3612 and 6192,
    // the costliest stretch 4000 and 11352: a line of 2.58 output bytes per input byte. The whole's
    // input frames average 3000, so the output's come to 4902 + 2.58 × 1500 = 8772.
    auto costlierWhole = whole(100, 0);
    costlierWhole.inputOtherBytes = 2490 * 3000;
    costlierWhole.inputOtherFrames = 2490;
    QTest::newRow("the line from the input's bytes")
        << QList<M>{{{20, 1}, figures(1, 20000, 12, 5000, 12, 2000), 24000, 24},
                    {{70, 1}, figures(1, 20000, 12, 8000, 12, 4000), 48000, 24},
                    {{52, 1, Kind::Costliest}, figures(1, 20000, 12, 14000, 12, 8000), 96000, 24}}
        << costlierWhole << qint64(22071480);
    // Noise: the costliest stretch costs the output less than the others. The line would fall; it
    // stays flat, and the shares' own average holds (as with no input tables).
    QTest::newRow("a falling line is flat")
        << QList<M>{{{20, 1}, figures(1, 20000, 12, 5000, 12, 2000), 24000, 24},
                    {{70, 1}, figures(1, 20000, 12, 5000, 12, 2000), 48000, 24},
                    {{52, 1, Kind::Costliest}, figures(1, 20000, 12, 1000, 12, 500), 96000, 24}}
        << costlierWhole << qint64(9223080);
    // The sound at 2 KiB/s from its own 20 s, not at the video samples' 16 KiB/s.
    QTest::newRow("the sound from its own stretch")
        << QList<M>{{{40, 1}, plain}, {{40, 20, Kind::Audio}, figures(0, 0, 0, 0, 0, 0, 40)}} << whole(100, 100)
        << qint64(9488824);
    QTest::newRow("shorter than a frame") << QList<M>{{{0, 1}, plain}} << whole(0.02, 0) << qint64(21711);
    QTest::newRow("no samples") << QList<M>{} << whole(100, 100) << qint64(0);
    QTest::newRow("a sample without frames") << QList<M>{{{40, 1}, figures(0, 0, 0, 0, 0, 0, 16)}} << whole(100, 100)
                                             << qint64(0);
    QTest::newRow("no video length") << QList<M>{{{40, 1}, plain}} << whole(0, 100) << qint64(0);
}

void TestSizeEstimate::extrapolates()
{
    QFETCH(QList<SizeEstimate::Measured>, samples);
    QFETCH(SizeEstimate::Whole, whole);
    QFETCH(qint64, bytes);
    QCOMPARE(SizeEstimate::extrapolate(samples, whole), bytes);
}

void TestSizeEstimate::placesSamples_data()
{
    QTest::addColumn<double>("duration");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QList<double>>("keyframes");
    QTest::addColumn<QList<double>>("starts"); // empty: one run of the whole
    QTest::addColumn<int>("around"); // of them, how many lie around a keyframe
    QTest::addColumn<double>("reach");

    QList<double> everyTen;
    for (int t = 0; t < 180; t += 10)
        everyTen << t;
    // Shares of 45 s, middles at 22, 67, 112, 157: the keyframes nearest to them, then 1/8, 3/8,
    // 5/8 and 7/8 of the way to the next one, as far as 3 s.
    QTest::newRow("keyframes every 10 s") << 180.0 << 4 << 1.0 << everyTen
                                          << QList<double>{20.375, 71.125, 111.875, 162.625} << 0 << 3.0;
    // A large picture: the decoder may run 1 s ahead at most.
    QTest::newRow("keyframes every 10 s, 1 s reach") << 180.0 << 4 << 1.0 << everyTen
                                                     << QList<double>{20.125, 70.375, 110.625, 160.875} << 0 << 1.0;
    QList<double> everySecond;
    for (int t = 0; t < 60; ++t)
        everySecond << t;
    // Every keyframe is reachable from the one before: one sample lies around the middle one
    // (30 s), standing for 59 half seconds; three share the rest, 1/6, 3/6 and 5/6 of the way on.
    QTest::newRow("keyframes every second") << 60.0 << 4 << 0.5 << everySecond
                                            << QList<double>{29.75, 10.0 + 1.0 / 6, 30.4, 50.4} << 1 << 3.0;
    // Around a keyframe the decoder runs from the one before, however short the shares' reach:
    // one sample on the middle keyframe (45 s); the shares' after 15, 45 and 75 s, 1/6, 3/6 and
    // 5/6 of 0.5 s on, yet never on the keyframe.
    QList<double> everyThree;
    for (int t = 0; t < 90; t += 3)
        everyThree << t;
    QTest::newRow("keyframes every 3 s, 0.5 s reach") << 90.0 << 4 << 1.0 << everyThree
                                                      << QList<double>{44.5, 15.1, 45.25, 75.0 + 1.25 / 3} << 1 << 0.5;
    // The tables' first keyframe, a decode time, lies before 0; the first share starts on it.
    QTest::newRow("first keyframe before 0") << 40.0 << 4 << 1.0 << QList<double>{-0.08, 10.42, 20.92, 31.42}
                                             << QList<double>{0.375, 11.545, 22.795, 34.045} << 0 << 3.0;
    QTest::newRow("no keyframe table") << 180.0 << 4 << 1.0 << QList<double>{} << QList<double>{22.0, 67.0, 112.0, 157.0} << 0 << 3.0;
    // The only keyframe lies in the first share: the other sample starts at its middle.
    QTest::newRow("one keyframe") << 40.0 << 2 << 2.0 << QList<double>{0.0} << QList<double>{0.75, 29.0} << 0 << 3.0;
    // A keyframe too near the share's end for a whole sample after it is not taken.
    QTest::newRow("keyframe at a share's end") << 20.0 << 2 << 2.0 << QList<double>{0.0, 8.5, 19.0}
                                               << QList<double>{0.75, 14.0} << 0 << 3.0;
    // Never on the keyframe itself, whose time in the tables may lie before its picture's.
    QTest::newRow("keyframes close together") << 40.0 << 2 << 1.0 << QList<double>{0.0, 9.45, 9.6, 20.0, 29.5, 29.55}
                                              << QList<double>{9.55, 29.6} << 0 << 3.0;
    QTest::newRow("short: the whole") << 16.0 << 4 << 2.0 << everyTen << QList<double>{} << 0 << 3.0;
}

void TestSizeEstimate::placesSamples()
{
    QFETCH(double, duration);
    QFETCH(int, count);
    QFETCH(double, seconds);
    QFETCH(QList<double>, keyframes);
    QFETCH(QList<double>, starts);
    QFETCH(int, around);
    QFETCH(double, reach);

    const auto samples = SizeEstimate::placeSamples(duration, count, seconds, KeyframeIndex{keyframes}, nullptr, reach);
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
    using Kind = SizeEstimate::Sample::Kind;
    const auto isAround = [](const SizeEstimate::Sample &sample) { return sample.kind == Kind::AroundKeyframe; };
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

void TestSizeEstimate::placesOneOnTheCostliestStretch()
{
    // 100 s at 25 frames a second, a keyframe every 10 s; the input spends most on 52 to 53 s.
    SizeEstimate::InputFrames frames;
    for (int i = 0; i < 2500; ++i) {
        frames.sizes << (i >= 1300 && i < 1325 ? 10000 : 100);
        frames.keyframe << (i % 250 == 0);
    }
    QList<double> everyTen;
    for (int t = 0; t < 100; t += 10)
        everyTen << t;
    const auto samples = SizeEstimate::placeSamples(100, 4, 1, KeyframeIndex{everyTen}, &frames);
    QCOMPARE(samples.size(), 4);
    using Kind = SizeEstimate::Sample::Kind;
    const auto costliest = std::find_if(samples.cbegin(), samples.cend(),
                                        [](const auto &sample) { return sample.kind == Kind::Costliest; });
    QVERIFY(costliest != samples.cend());
    QCOMPARE(costliest->start, 52.0);
    QCOMPARE(costliest->weight, 0.0);
    QCOMPARE(std::count_if(samples.cbegin(), samples.cend(), [](const auto &sample) { return sample.kind == Kind::Share; }),
             3);

    // 7 s past its keyframe the decoder would run too long first: the stretch is not taken.
    for (int i = 0; i < 2500; ++i)
        frames.sizes[i] = i >= 1425 && i < 1450 ? 10000 : 100;
    const auto later = SizeEstimate::placeSamples(100, 4, 1, KeyframeIndex{everyTen}, &frames);
    for (const auto &sample : later) {
        if (sample.kind == Kind::Costliest)
            QVERIFY2(sample.start + 1 <= 57 || sample.start >= 58, qPrintable(QString::number(sample.start)));
    }
}

void TestSizeEstimate::readsAudioOnlySummary()
{
    // A run without video: no encoder figures, yet the sound's size.
    const QByteArray report = "size=     312kB time=00:00:20.00 bitrate= 127.8kbits/s speed= 310x\n"
                              "video:0kB audio:309kB subtitle:0kB other streams:0kB global headers:0kB "
                              "muxing overhead: 1.029412%\n";
    QVERIFY(!SizeEstimate::readFigures(report));
    const auto summary = SizeEstimate::readSummary(report);
    QVERIFY(summary);
    QCOMPARE(summary->audioKiB, 309);
    QCOMPARE(summary->frames(), 0);
    QVERIFY(!SizeEstimate::readSummary(sampleTail));
}

void TestSizeEstimate::readsInputFrames()
{
    // 12 s at 25 frames a second; the keyframes as KeyframeIndex finds them in the same tables.
    const auto frames = SizeEstimate::InputFrames::read(*m_clip->fileFullPath);
    QVERIFY(frames);
    QCOMPARE(frames->sizes.size(), 300);
    QCOMPARE(frames->keyframe.size(), 300);
    const auto keyframes = KeyframeIndex::read(*m_clip->fileFullPath);
    QVERIFY(keyframes);
    QCOMPARE(frames->keyframe.count(true), keyframes->times.size());
    QVERIFY(frames->keyframe.first());
    QVERIFY(std::all_of(frames->sizes.cbegin(), frames->sizes.cend(), [](qint64 size) { return size > 0; }));
    // Frames other than keyframes in the first second: 24 of them.
    QCOMPARE(frames->between(0, 1, 12).frames, 24);

    QCOMPARE(SizeEstimate::InputFrames::read(m_dir.filePath(u"missing.mp4"_s)).has_value(), false);
    const QString notMp4 = m_dir.filePath(u"text.mp4"_s);
    QVERIFY(TestSystem::writeFile(notMp4, QByteArray(4096, 'x')));
    QCOMPARE(SizeEstimate::InputFrames::read(notMp4).has_value(), false);
}

void TestSizeEstimate::landsNearTheRealSize_data()
{
    QTest::addColumn<int>("frames");
    QTest::addColumn<double>("bound");

    // Three samples of 1 s cover a quarter of the 12 s clip; a plan that would cover more than
    // half encodes the whole, which differs from the resize only in its threads.
    QTest::newRow("samples") << 25 << 0.25;
    QTest::newRow("the whole") << 75 << 0.02;
}

void TestSizeEstimate::landsNearTheRealSize()
{
    QFETCH(int, frames);
    QFETCH(double, bound);

    const QString output = m_dir.filePath(u"real.mp4"_s);
    QVERIFY(TestMedia::run(resizeArgumentList(*m_clip, *m_clip->fileFullPath, output, 320, 180)));
    const qint64 real = QFileInfo(output).size();
    QVERIFY(real > 0);

    SizeEstimate estimate;
    estimate.setDelayMs(0);
    estimate.setCores(2);
    estimate.setPlan({3, frames});
    QSignalSpy estimated(&estimate, &SizeEstimate::estimated);
    QSignalSpy failed(&estimate, &SizeEstimate::failed);
    estimate.request(m_clip, 320, 180);
    QVERIFY(estimated.wait(estimateTimeoutMs));
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
    const qint64 bytes = estimated.first().at(0).toLongLong();
    QCOMPARE(estimated.first().at(1).toLongLong(), 320);
    QCOMPARE(estimated.first().at(2).toLongLong(), 180);
    QVERIFY2(qAbs(double(bytes - real)) <= bound * real, qPrintable(u"estimate %1, real %2"_s.arg(bytes).arg(real)));
    QVERIFY(!estimate.isBusy());
}

void TestSizeEstimate::reportsOnlyTheLatestRequest()
{
    SizeEstimate estimate;
    estimate.setDelayMs(200);
    estimate.setCores(1);
    // The whole clip on one thread: long enough a run to be replaced while it runs.
    estimate.setPlan({1, 300});
    QSignalSpy started(&estimate, &SizeEstimate::started);
    QSignalSpy estimated(&estimate, &SizeEstimate::estimated);
    QSignalSpy failed(&estimate, &SizeEstimate::failed);

    // Replaced within the delay: never starts.
    estimate.request(m_clip, 640, 360);
    estimate.request(m_clip, 480, 270);
    QVERIFY(estimate.isBusy());
    QVERIFY(started.wait(estimateTimeoutMs));
    // Replaced while it runs, at a lower priority than this process and on its one core.
    QTRY_COMPARE(liveChildren().size(), 1);
    const QList<Child> children = liveChildren();
    QCOMPARE(children.size(), 1);
    QVERIFY2(children.first().nice >= 10, qPrintable(u"niceness %1"_s.arg(children.first().nice)));
    QCOMPARE(children.first().cpus, 1);
    estimate.setPlan({3, 25});
    estimate.request(m_clip, 320, 180);
    QVERIFY(estimated.wait(estimateTimeoutMs));
    QTRY_VERIFY(TestSystem::childProcesses().isEmpty());
    QTest::qWait(300);

    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
    QCOMPARE(started.size(), 2);
    QCOMPARE(estimated.size(), 1);
    QCOMPARE(estimated.first().at(1).toLongLong(), 320);
    QCOMPARE(estimated.first().at(2).toLongLong(), 180);
}

void TestSizeEstimate::cancelReportsNothing()
{
    SizeEstimate estimate;
    estimate.setDelayMs(0);
    estimate.setCores(2);
    estimate.setPlan({3, 25});
    QSignalSpy started(&estimate, &SizeEstimate::started);
    QSignalSpy estimated(&estimate, &SizeEstimate::estimated);
    QSignalSpy failed(&estimate, &SizeEstimate::failed);

    estimate.request(m_clip, 320, 180);
    QVERIFY(started.wait(estimateTimeoutMs));
    estimate.cancel();
    QVERIFY(!estimate.isBusy());
    // Its samples are killed, not left to finish and report.
    QTRY_VERIFY(TestSystem::childProcesses().isEmpty());

    // Cancelled during the delay: nothing starts.
    estimate.setDelayMs(100);
    estimate.request(m_clip, 320, 180);
    estimate.cancel();
    QTest::qWait(1000);
    QCOMPARE(started.size(), 1);
    QVERIFY(estimated.isEmpty());
    QVERIFY(failed.isEmpty());
}

void TestSizeEstimate::heldRequestsWait()
{
    SizeEstimate estimate;
    estimate.setDelayMs(0);
    estimate.setCores(2);
    estimate.setPlan({3, 25});
    QSignalSpy started(&estimate, &SizeEstimate::started);
    QSignalSpy estimated(&estimate, &SizeEstimate::estimated);
    QSignalSpy failed(&estimate, &SizeEstimate::failed);

    estimate.setHeld(true);
    estimate.request(m_clip, 320, 180);
    QTest::qWait(500);
    QVERIFY(started.isEmpty());
    QVERIFY(estimate.isBusy());
    estimate.setHeld(false);
    QVERIFY(estimated.wait(estimateTimeoutMs));
    QCOMPARE(started.size(), 1);
    const qint64 first = estimated.first().at(0).toLongLong();

    // Held while its samples run: stopped, and redone from the start once released.
    estimate.request(m_clip, 320, 180);
    QVERIFY(started.wait(estimateTimeoutMs));
    estimate.setHeld(true);
    QTRY_VERIFY(TestSystem::childProcesses().isEmpty());
    QVERIFY(estimate.isBusy());
    QCOMPARE(estimated.size(), 1);
    estimate.setHeld(false);
    QVERIFY(estimated.wait(estimateTimeoutMs));
    QCOMPARE(started.size(), 3);
    QCOMPARE(estimated.size(), 2);
    // The same samples of the same input come to the same size.
    QCOMPARE(estimated.at(1).at(0).toLongLong(), first);
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
}

void TestSizeEstimate::readsTablesOffTheEventLoop()
{
    // A named pipe stands for a file on a share that stopped answering: opening it waits for a
    // writer. The test's own event loop provides one; should the estimate hold that loop, a
    // thread does, later, so that the test ends either way.
    const QString pipe = m_dir.filePath(u"pipe.mp4"_s);
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    auto probe = std::make_shared<FileProbe>(*m_clip);
    probe->fileFullPath = pipe;

    std::atomic<int> writer{-1};
    std::atomic<bool> byTheLoop{false};
    const auto openWriter = [&](bool fromLoop) {
        // Read and write: never waits, and keeps a writer there for every later open.
        const int fd = ::open(QFile::encodeName(pipe).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        int none = -1;
        if (writer.compare_exchange_strong(none, fd))
            byTheLoop = fromLoop;
        else
            ::close(fd);
    };
    std::thread fallback([&] {
        for (int i = 0; i < 200 && writer.load() < 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        openWriter(false);
    });

    {
        SizeEstimate estimate;
        estimate.setDelayMs(0);
        estimate.setCores(1);
        estimate.setPlan({3, 25});
        QSignalSpy started(&estimate, &SizeEstimate::started);
        estimate.request(probe, 320, 180);
        QTimer::singleShot(200, this, [&] { openWriter(true); });
        QTRY_VERIFY_WITH_TIMEOUT(writer.load() >= 0, 20000);
        QVERIFY(byTheLoop.load());
        QCOMPARE(started.size(), 1);
        // The pipe has no tables; the samples go on without them (and wait on the pipe).
        QTRY_VERIFY(!TestSystem::childProcesses().isEmpty());
    }
    QTRY_VERIFY(TestSystem::childProcesses().isEmpty());
    fallback.join();
    ::close(writer.load());
}

QTEST_GUILESS_MAIN(TestSizeEstimate)
#include "test_sizeestimate.moc"
