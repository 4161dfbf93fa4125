/*
 * Checks an estimate of the bytes an MP4 file spends on its container rather than on its streams,
 * first against worked figures and then against real encodes. The table-driven cases pin the frame
 * count for a length and sample rate, and the byte count for a pair of frame counts. The last test
 * chains the two: it makes a clip, resizes it with the application's own arguments, takes the
 * overhead from the tool's summary and compares it with the estimate. The clips live in a
 * temporary directory that must be valid before any case runs.
 */
#include "probe/fileprobe.h"
#include "transcode/containeroverhead.h"
#include "transcode/resizearguments.h"
#include "transcode/samplefigures.h"
#include "util/mediatools.h"

#include "blockingprobe.h"
#include "testmedia.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace Qt::StringLiterals;

class TestContainerOverhead final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void bytes_data();
    void bytes();
    void aacFrames_data();
    void aacFrames();
    void matchesRealResizes_data();
    void matchesRealResizes();

private:
    QTemporaryDir m_dir;
};

void TestContainerOverhead::initTestCase()
{
    // QTemporaryDir reports a failed creation through isValid() alone; a failure here makes Qt
    // Test skip the cases that would write into it.
    QVERIFY(m_dir.isValid());
    // Has to come before matchesRealResizes() calls MediaTools::locate().
    TestMedia::useBuildTools();
}

// The expected totals add 1100 fixed bytes, 11.7 per video frame, 4 per audio frame and a cost per
// chunk pair, the pairs being the smaller of the two counts. For 1800 video and 1408 audio frames
// that is 1100 + 21060 + 5632 + 20672 = 48464.
void TestContainerOverhead::bytes_data()
{
    QTest::addColumn<qint64>("videoFrames");
    QTest::addColumn<qint64>("audioFrames");
    QTest::addColumn<qint64>("bytes");

    QTest::newRow("nothing: the fixed boxes") << qint64(0) << qint64(0) << qint64(1100);
    QTest::newRow("negative counts are none") << qint64(-5) << qint64(-5) << qint64(1100);
    // 1100 + 250 x 11.7.
    QTest::newRow("video alone: no interleaving") << qint64(250) << qint64(0) << qint64(4025);
    // 1100 + 470 x 4; without video there are no pairs to pay for.
    QTest::newRow("audio alone") << qint64(0) << qint64(470) << qint64(2980);
    // Two audio frames to each video frame, always: 750 chunk pairs of 8 bytes, no runs.
    QTest::newRow("even interleaving") << qint64(750) << qint64(1500) << qint64(21875);
    // 25 fps and 48 kHz over 100 s: 1.875 audio frames a chunk, a run change on a quarter of the
    // 2500 pairs (8 + 12 x 0.25 each), 1100 + 29250 + 18752 + 27488.
    QTest::newRow("25 fps, 48 kHz") << qint64(2500) << qint64(4688) << qint64(76590);
    // 60 fps and 48 kHz over 30 s: the video is the denser stream, 1.278 frames a chunk.
    QTest::newRow("60 fps, 48 kHz") << qint64(1800) << qint64(1408) << qint64(48464);
    // 30 fps and 44.1 kHz over 60 s: 1.436 audio frames a chunk, runs changing on most pairs.
    QTest::newRow("30 fps, 44.1 kHz") << qint64(1800) << qint64(2585) << qint64(65740);
}

void TestContainerOverhead::bytes()
{
    QFETCH(qint64, videoFrames);
    QFETCH(qint64, audioFrames);
    QFETCH(qint64, bytes);
    QCOMPARE(ContainerOverhead::bytes(videoFrames, audioFrames), bytes);
}

void TestContainerOverhead::aacFrames_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("sampleRate");
    QTest::addColumn<qint64>("frames");

    // An AAC frame holds 1024 samples, so 4800000 samples make 4687.5 frames, counted as 4688.
    QTest::newRow("100 s at 48 kHz") << 100.0 << 48000.0 << qint64(4688);
    QTest::newRow("a minute at 44.1 kHz") << 60.0 << 44100.0 << qint64(2584);
    QTest::newRow("a part frame counts whole") << 1.0 << 22050.0 << qint64(22);
    QTest::newRow("no length") << 0.0 << 48000.0 << qint64(0);
    QTest::newRow("no rate") << 10.0 << 0.0 << qint64(0);
    // NaN compares false with everything, so a plain "seconds <= 0" guard would let it through to
    // the integer conversion.
    QTest::newRow("not a number") << std::nan("") << 48000.0 << qint64(0);
}

void TestContainerOverhead::aacFrames()
{
    QFETCH(double, seconds);
    QFETCH(double, sampleRate);
    QFETCH(qint64, frames);
    QCOMPARE(ContainerOverhead::aacFrames(seconds, sampleRate), frames);
}

void TestContainerOverhead::matchesRealResizes_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("sampleRate"); // 0: no audio
    QTest::addColumn<QString>("layout");

    QTest::newRow("25 fps, stereo 48 kHz") << 12.0 << 25 << 48000 << u"stereo"_s;
    QTest::newRow("30 fps, mono 44.1 kHz") << 12.0 << 30 << 44100 << u"mono"_s;
    QTest::newRow("60 fps, stereo 48 kHz") << 8.0 << 60 << 48000 << u"stereo"_s;
    QTest::newRow("24 fps, no audio") << 12.0 << 24 << 0 << QString();
}

void TestContainerOverhead::matchesRealResizes()
{
    QFETCH(double, seconds);
    QFETCH(int, fps);
    QFETCH(int, sampleRate);
    QFETCH(QString, layout);

    // The row's name keeps the inputs apart in the shared directory, with spaces turned into
    // hyphens.
    const QString input = m_dir.filePath(
        u"input-%1.mp4"_s.arg(QString::fromLatin1(QTest::currentDataTag())).replace(u' ', u'-'));
    QStringList make{u"-f"_s, u"lavfi"_s, u"-i"_s,
                     u"testsrc2=size=320x180:rate=%1:duration=%2"_s.arg(fps).arg(seconds)};
    // The sound is a second input, so it must be added before the output options and the file name
    // that end the list.
    if (sampleRate > 0)
        make << u"-f"_s << u"lavfi"_s << u"-i"_s
             << u"anoisesrc=color=pink:sample_rate=%1:duration=%2,aformat=channel_layouts=%3"_s.arg(sampleRate)
                    .arg(seconds)
                    .arg(layout)
             << u"-c:a"_s << u"aac"_s;
    make << u"-c:v"_s << u"libx264"_s << u"-preset"_s << u"ultrafast"_s << u"-pix_fmt"_s << u"yuv420p"_s << input;
    QString error;
    QVERIFY2(TestMedia::run(make, &error), qPrintable(error));

    // The resize's own list; its summary says how much of the file is not the streams'.
    const FileProbe probe = BlockingProbe::probe(input);
    QVERIFY(probe.hasVideoTrack);
    // Rows share this name, so a later resize has to be able to overwrite the earlier result.
    const QString output = m_dir.filePath(u"output.mp4"_s);
    QProcess creator;
    creator.start(MediaTools::locate(QString::fromLatin1(MediaTools::creator)),
                  QStringList{u"-nostdin"_s} + resizeArgumentList(probe, input, output, {160, 90}));
    QVERIFY(creator.waitForFinished(120000));
    QCOMPARE(creator.exitCode(), 0);
    const auto summary = SampleFigures::readSummary(creator.readAllStandardError());
    // Both the summary and its percentage can be absent, and both are dereferenced below.
    QVERIFY(summary && summary->muxingOverheadPercent);
    const double file = double(QFileInfo(output).size());
    // The percentage is relative to the streams, not to the file: at 2 percent, a file of 102000
    // bytes has 102000 x 2 / 102 = 2000 bytes of overhead.
    const double measured = file * *summary->muxingOverheadPercent / (100 + *summary->muxingOverheadPercent);

    const auto videoFrames = qint64(std::llround(seconds * fps));
    // Zero selects the estimate without sound; 12 s at 48 kHz gives 562.5, so 563 frames.
    const qint64 audioFrames = sampleRate > 0 ? ContainerOverhead::aacFrames(seconds, sampleRate) : 0;
    // The 500 byte floor in the check below decides while the measured overhead is under 5000
    // bytes, above which a tenth is the wider margin.
    const double model = double(ContainerOverhead::bytes(videoFrames, audioFrames));
    // The fit's residuals on its own clips stayed within a tenth, or 500 bytes for the shortest
    // clips without sound.
    QVERIFY2(std::abs(model - measured) <= std::max(0.1 * measured, 500.0),
             qPrintable(u"model %1, measured %2"_s.arg(model).arg(measured)));
}

QTEST_GUILESS_MAIN(TestContainerOverhead)
#include "test_containeroverhead.moc"
