/*
 * Checks how frame counts, average frame sizes and stream sizes are read from a transcoder run's
 * text output and then adjusted. Captured output is joined in different ways and given to
 * SampleFigures::read and readSummary; withoutRunOut takes the frames at a run's end off again
 * with the help of a frame log, and withFrames fills in the frames from tables when the encoder
 * printed none. Each answers with an optional, so the tests check first whether there is a result
 * and then what it holds.
 */
#include "transcode/samplefigures.h"

#include <QTest>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(SampleFigures)

namespace {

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
// sampleTail ends in a line break, so appended to it this starts a line of its own.
const QByteArray sampleSummary =
    "video:10kB audio:9kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 11.838152%\n";
// The same summary as ffmpeg 6.1 and later print it, from the muxer and in KiB.
const QByteArray newerSummary = "[out#0/mp4 @ 0x55d0c1e0f2c0] video:10KiB audio:9KiB subtitle:0KiB other "
                                "streams:0KiB global headers:0KiB muxing overhead: 11.838152%\n";
// Each "frame" line gives a type's count and its average size in bytes, such as 12 P frames of
// 451. libx264 prints them after the summary, hence the order in which the rows join the pieces.
// The "mb" lines name the same types but hold other figures.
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

// Sizes are average bytes per frame, not totals. The video's KiB and the muxing overhead are not
// parameters: rows set the first on a copy, and the second has a column of its own.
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

} // namespace

class TestSampleFigures final : public QObject
{
    Q_OBJECT

private slots:
    void readsFigures_data();
    void readsFigures();
    void readsAudioOnlySummary();
    void withoutRunOut_data();
    void withoutRunOut();
    void framesFromTables_data();
    void framesFromTables();
};

void TestSampleFigures::readsFigures_data()
{
    QTest::addColumn<QByteArray>("errorOutput");
    QTest::addColumn<bool>("read");
    QTest::addColumn<SampleFigures>("expected");
    QTest::addColumn<double>("overhead"); // -1: unknown

    // Counts and averages come from the encoder's lines, the KiB from the summary. They need not
    // agree: 1924 + 12 x 451 + 12 x 190 = 9616 bytes, about 9.4 KiB, against the summary's 10.
    const auto sample = figures(1, 1924, 12, 451, 12, 190);
    auto withKiB = sample;
    withKiB.videoKiB = 10;
    withKiB.audioKiB = 9;
    QTest::newRow("ffmpeg 5.1, kB") << sampleTail + sampleSummary + sampleStats << true << withKiB << 11.838152;
    // Here a bracketed prefix stands before "video:" and the unit is KiB, yet the figures must be
    // the same.
    QTest::newRow("ffmpeg 6.1 on, KiB") << sampleTail + newerSummary + sampleStats << true << withKiB << 11.838152;
    // The progress line ends in a carriage return alone, so no line feed separates it from
    // "video:".
    QTest::newRow("\\r before the summary")
        << QByteArray(
               "frame=   25 fps=0.0 q=28.0 size=      20kB time=00:00:00.96 bitrate= 169.0kbits/s speed=11.1x    \r")
               + sampleSummary + sampleStats
        << true << withKiB << 11.838152;
    // A one-frame sample: the encoder prints no line for the types it made none of.
    auto oneFrame = figures(1, 1347, 0, 0, 0, 0);
    oneFrame.videoKiB = 2;
    oneFrame.audioKiB = 1;
    // The missing types must come out as 0 frames of size 0, not make the reading fail.
    QTest::newRow("I frames only") << QByteArray(
        "frame=    1 fps=0.0 q=28.0 Lsize=       4kB time=00:00:00.04 bitrate= 723.2kbits/s speed=2.71x    \n"
        "video:2kB audio:1kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 52.046360%\n"
        "[libx264 @ 0x55dc6841abc0] frame I:1     Avg QP:29.68  size:  1347\n")
                                   << true << oneFrame << 52.046360;
    // An overhead that is not a number leaves only that value empty; the rest is still read.
    auto unknown = sample;
    unknown.videoKiB = 10;
    unknown.audioKiB = 9;
    QTest::newRow("null muxer: overhead unknown")
        << sampleTail
               + "video:10kB audio:9kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown\n"
               + sampleStats
        << true << unknown << -1.0;
    // Where no result is expected the last two columns are fillers: readsFigures() returns before
    // it uses them.
    QTest::newRow("killed before the summary") << sampleTail << false << SampleFigures{} << -1.0;
    // A complete summary is not enough for read(), which also needs the encoder's frame lines.
    QTest::newRow("no encoder figures") << sampleTail + sampleSummary << false << SampleFigures{} << -1.0;
    QTest::newRow("empty") << QByteArray() << false << SampleFigures{} << -1.0;
}

void TestSampleFigures::readsFigures()
{
    QFETCH(QByteArray, errorOutput);
    QFETCH(bool, read);
    QFETCH(SampleFigures, expected);
    QFETCH(double, overhead);

    const auto figures = SampleFigures::read(errorOutput);
    // QCOMPARE leaves the function when it fails, so past the return below the optional surely
    // holds a value.
    QCOMPARE(figures.has_value(), read);
    if (!read)
        return;
    QCOMPARE(figures->iFrames, expected.iFrames);
    QCOMPARE(figures->pFrames, expected.pFrames);
    QCOMPARE(figures->bFrames, expected.bFrames);
    // For doubles QCOMPARE tolerates a tiny relative difference, but none beside an expected 0: a
    // type without frames must average exactly 0.
    QCOMPARE(figures->iSize, expected.iSize);
    QCOMPARE(figures->pSize, expected.pSize);
    QCOMPARE(figures->bSize, expected.bSize);
    QCOMPARE(figures->videoKiB, expected.videoKiB);
    QCOMPARE(figures->audioKiB, expected.audioKiB);
    // Settles whether there is an overhead before the line below dereferences it.
    QCOMPARE(figures->muxingOverheadPercent.has_value(), overhead >= 0);
    if (overhead >= 0)
        QCOMPARE(*figures->muxingOverheadPercent, overhead);
}

void TestSampleFigures::readsAudioOnlySummary()
{
    // A run without video: no encoder figures, yet the sound's size.
    const QByteArray report = "size=     312kB time=00:00:20.00 bitrate= 127.8kbits/s speed= 310x\n"
                              "video:0kB audio:309kB subtitle:0kB other streams:0kB global headers:0kB "
                              "muxing overhead: 1.029412%\n";
    QVERIFY(!SampleFigures::read(report));
    const auto summary = SampleFigures::readSummary(report);
    QVERIFY(summary);
    QCOMPARE(summary->audioKiB, 309);
    QCOMPARE(summary->frames(), 0);
    // The progress line also has a size and a time, but it does not count as a summary.
    QVERIFY(!SampleFigures::readSummary(sampleTail));
}

namespace {

// A frame log as the transcoder writes it (ffmpeg 5.1.9, -vstats_file), shortened to six frames:
// the sample's I, P and two B, then two copies of its last frame.
const QByteArray frameLog =
    R"(out=  0 st=  0 frame=     0 q= 28.0 f_size=  1700 s_size=        0kB time= 0.010 br= 18599.2kbits/s avg_br=     0.0kbits/s type= I
out=  0 st=  0 frame=     1 q= 28.0 f_size=   500 s_size=        2kB time= 0.010 br=  5255.8kbits/s avg_br= 77496.8kbits/s type= P
out=  0 st=  0 frame=     2 q= 28.0 f_size=    60 s_size=        2kB time= 0.010 br=   103.7kbits/s avg_br= 99396.0kbits/s type= B
out=  0 st=  0 frame=     3 q= 28.0 f_size=    40 s_size=        2kB time= 0.042 br=    81.2kbits/s avg_br= 23958.7kbits/s type= B
out=  0 st=  0 frame=     4 q= 28.0 f_size=   100 s_size=        2kB time= 0.083 br=    54.3kbits/s avg_br= 12020.0kbits/s type= P
out=  0 st=  0 frame=     5 q= 28.0 f_size=    20 s_size=        2kB time= 0.125 br=  5075.7kbits/s avg_br=  8031.4kbits/s type= B
)";

} // namespace

// "all" holds the encoder's figures for the whole run, "log" the type and size of each frame in
// order, and "runOut" how many frames to take off the end.
void TestSampleFigures::withoutRunOut_data()
{
    QTest::addColumn<SampleFigures>("all");
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<int>("runOut");
    QTest::addColumn<bool>("read");
    QTest::addColumn<SampleFigures>("expected");

    // The summary of the six: the I frame without the options text, P 600 ÷ 2, B 120 ÷ 3.
    const SampleFigures all = figures(1, 1000, 2, 300, 3, 40);
    QTest::newRow("the last two off") << all << frameLog << 2 << true << figures(1, 1000, 1, 500, 2, 50);
    QTest::newRow("no run-out: as it was") << all << frameLog << 0 << true << all;
    // Still a result: a type with no frame left averages 0, even for I, where 1000 - 1700 would
    // fall below zero.
    QTest::newRow("all of them off") << all << frameLog << 6 << true << figures(0, 0, 0, 0, 0, 0);
    // Seven frames cannot come off six, so there is no result rather than a negative count.
    QTest::newRow("fewer frames than the run-out") << all << frameLog << 7 << false << SampleFigures{};
    QTest::newRow("no log") << all << QByteArray() << 2 << false << SampleFigures{};
    // The summary counts no B frame the log has: not the same run.
    QTest::newRow("a type the summary lacks")
        << figures(1, 1000, 5, 130, 0, 0) << frameLog << 2 << false << SampleFigures{};
}

void TestSampleFigures::withoutRunOut()
{
    QFETCH(SampleFigures, all);
    QFETCH(QByteArray, log);
    QFETCH(int, runOut);
    QFETCH(bool, read);
    QFETCH(SampleFigures, expected);

    // The last row's summary counts six frames, as many as the log, so the total alone cannot tell
    // the runs apart; the missing type does.
    const auto counted = SampleFigures::withoutRunOut(all, log, runOut);
    QCOMPARE(counted.has_value(), read);
    if (!read)
        return;
    QCOMPARE(counted->iFrames, expected.iFrames);
    QCOMPARE(counted->pFrames, expected.pFrames);
    QCOMPARE(counted->bFrames, expected.bFrames);
    QCOMPARE(counted->iSize, expected.iSize);
    QCOMPARE(counted->pSize, expected.pSize);
    QCOMPARE(counted->bSize, expected.bSize);
}

void TestSampleFigures::framesFromTables_data()
{
    QTest::addColumn<QList<quint32>>("sizes");
    QTest::addColumn<QList<bool>>("keyframes");
    QTest::addColumn<int>("runOut");
    QTest::addColumn<bool>("known");
    QTest::addColumn<qint64>("iFrames");
    QTest::addColumn<double>("iSize");
    QTest::addColumn<qint64>("pFrames");
    QTest::addColumn<double>("pSize");

    // The others average (300 + 500 + 400) / 3 = 400, with the keyframe left out.
    QTest::newRow("one keyframe, three others")
        << QList<quint32>{9000, 300, 500, 400} << QList<bool>{true, false, false, false} << 0 << true << qint64(1)
        << 9000.0 << qint64(3) << 400.0;
    // The copies a sample ends in are the last frames written.
    QTest::newRow("the run-out not counted")
        << QList<quint32>{9000, 300, 500, 400, 40, 20} << QList<bool>{true, false, false, false, false, false} << 2
        << true << qint64(1) << 9000.0 << qint64(3) << 400.0;
    // Unlike withoutRunOut(), which answers with zeros once all frames are off, this gives no
    // result when none is left.
    QTest::newRow("nothing but run-out") << QList<quint32>{9000, 40} << QList<bool>{true, false} << 2 << false
                                         << qint64(0) << 0.0 << qint64(0) << 0.0;
    // Keyframes are averaged wherever they stand: (8000 + 6000) / 2 = 7000.
    QTest::newRow("two keyframes") << QList<quint32>{8000, 100, 6000} << QList<bool>{true, false, true} << 0 << true
                                   << qint64(2) << 7000.0 << qint64(1) << 100.0;
    QTest::newRow("no frames listed") << QList<quint32>{} << QList<bool>{} << 0 << false << qint64(0) << 0.0
                                      << qint64(0) << 0.0;
}

void TestSampleFigures::framesFromTables()
{
    QFETCH(QList<quint32>, sizes);
    QFETCH(QList<bool>, keyframes);
    QFETCH(int, runOut);
    QFETCH(bool, known);
    QFETCH(qint64, iFrames);
    QFETCH(double, iSize);
    QFETCH(qint64, pFrames);
    QFETCH(double, pSize);

    // libx265 at log-level=error and libsvtav1 print the transcoder's summary alone.
    const QByteArray summary = "video:12kB audio:0kB subtitle:0kB other streams:0kB global headers:2kB "
                               "muxing overhead: 3.067049%\n";
    SampleTables tables;
    tables.frames = SampleTables::Frames{sizes, keyframes};
    // The summary brings the KiB and the tables bring the frames, less the last runOut entries.
    const std::optional<SampleFigures> figures = SampleFigures::withFrames(SampleFigures::readSummary(summary), tables,
                                                                           runOut);
    QCOMPARE(figures.has_value(), known);
    // Without the frame lines the summary alone is not a sample's figures.
    QVERIFY(!SampleFigures::read(summary));
    if (!figures)
        return;
    QCOMPARE(figures->iFrames, iFrames);
    QCOMPARE(figures->iSize, iSize);
    QCOMPARE(figures->pFrames, pFrames);
    QCOMPARE(figures->pSize, pSize);
    QCOMPARE(figures->bFrames, qint64(0));
    // Kept from the summary, not added up from the tables: the first row's frames come to 10200
    // bytes, about 10 KiB. The run-out is not taken off it either.
    QCOMPARE(figures->videoKiB, qint64(12));
    // Usable tables do not make up for a missing summary.
    QVERIFY(!SampleFigures::withFrames(std::nullopt, tables));
}

QTEST_GUILESS_MAIN(TestSampleFigures)
#include "test_samplefigures.moc"
