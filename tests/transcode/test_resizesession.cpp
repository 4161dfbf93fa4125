#include "probe/fileprobe.h"
#include "transcode/fitplan.h"
#include "transcode/resizearguments.h"
#include "transcode/resizejob.h"
#include "transcode/resizesession.h"
#include "util/diagnostics.h"
#include "util/mediatools.h"
#include "util/temporaryfolder.h"

#include "blockingprobe.h"
#include "testmedia.h"
#include "testsystem.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <sys/mount.h>

using namespace Qt::StringLiterals;

namespace {

const QString fakeCreator = QStringLiteral(PLENMOOR_FAKE_CREATOR);
constexpr int finishTimeoutMs = 60000;

// An empty spy gives a default outcome instead of an access out of range, so a caller that did not
// wait long enough fails on its checks rather than crashing.
ResizeOutcome outcomeOf(const QSignalSpy &spy)
{
    return spy.isEmpty() ? ResizeOutcome{} : spy.first().first().value<ResizeOutcome>();
}

// Every name in `folder`, hidden ones too.
QStringList namesIn(const QString &folder)
{
    // Sorted by name, so the result can be compared with a literal list. A folder that does not
    // exist gives an empty list too, so a test that expects emptiness creates its folder first.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestResizeSession final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    // The output must last as long as the input.
    void durationJudged_data();
    void durationJudged();
    void partDurationJudged_data();
    void partDurationJudged();
    void partIsFrameAccurate_data();
    void partIsFrameAccurate();
    void partToTheEndOfLongerSound();
    void progressIsOfThePart_data();
    void progressIsOfThePart();
    void inputCutOffMidRunFails();
    void halfOfAFaststartFileFails();
    void fullDiskIsNamed();
    void fullPrivateFolderIsNamed();

    void failureOf_data();
    void failureOf();
    void realResizeEndsAtTheOutput();
    void cancelBeforeTheLaunch();
    void stopKillsTheRun();
    void missingFolderStartsNothing();

    // The output as it stands, and where its folder is, when the run ends.
    void fileAppearedAtTheOutputIsKept();
    void outputBecameTheInputIsRefused();
    void startRefuses_data();
    void startRefuses();
    void folderMovedDuringTheRun_data();
    void folderMovedDuringTheRun();

    // A size limit: two passes, their logs, and one lower second pass when the first is over.
    void noLimitRunsThePlainList();
    void fitLandsUnderTheLimit();
    void encoderWritesItsCodec_data();
    void encoderWritesItsCodec();
    void av1RefusesASmallFrame();
    void fitWithEachEncoder_data();
    void fitWithEachEncoder();
    void fitOnePassBetweenItsMargins();
    void fitRefusedAtStart_data();
    void fitRefusedAtStart();
    void fitRetriedOnce_data();
    void fitRetriedOnce();
    void fitEndedInEitherPass_data();
    void fitEndedInEitherPass();
    void fitAtTheUsualQuality_data();
    void fitAtTheUsualQuality();
    void fitAtItsFloorIsNotRetried();

    // What the output shows and keeps of the input.
    void variableRateKeepsItsFrames_data();
    void variableRateKeepsItsFrames();
    void hdrBecomesTaggedSdr_data();
    void hdrBecomesTaggedSdr();
    void recordingDateKeptLocationDropped();

private:
    // The stand-in as the creator; it hangs on the input m_hangingInput names.
    void useHangingTool();

    QTemporaryDir m_dir;
    QString m_clip;
    std::shared_ptr<const FileProbe> m_input;
    // The same record as m_input but for its path, so its sizes and durations are those of a real
    // clip while the tool is handed the word "hang".
    std::shared_ptr<const FileProbe> m_hangingInput;
    QString m_hangingTools;
};

// Everything the tests share is made here once. If a check fails, QtTest runs none of them.
void TestResizeSession::initTestCase()
{
    // The spies keep signal arguments as QVariants, for which the type has to be known to the
    // metatype system.
    qRegisterMetaType<ResizeOutcome>();
    QVERIFY(m_dir.isValid());
    TestMedia::useBuildTools();
    m_clip = m_dir.filePath(u"clip.mp4"_s);
    QVERIFY(TestMedia::make(m_clip, {160, 90, 0.5, 2}));
    m_input = std::make_shared<const FileProbe>(BlockingProbe::probe(m_clip));
    QVERIFY(m_input->isValidMediaFile);

    // The stand-in reads what to do from the value after "-i".
    m_hangingTools = m_dir.filePath(u"hanging tools"_s);
    QVERIFY(QDir().mkpath(m_hangingTools));
    QVERIFY(QFile::link(fakeCreator, QDir(m_hangingTools).filePath(QString::fromLatin1(MediaTools::creator))));
    auto hanging = std::make_shared<FileProbe>(*m_input);
    hanging->fileFullPath = u"hang"_s;
    m_hangingInput = hanging;
}

// Takes effect for the whole process, so it has to be called before start(); cleanup() undoes it.
void TestResizeSession::useHangingTool()
{
    MediaTools::setResourceFolder(m_hangingTools);
}

// QtTest calls this after each test and each row, failed ones included, so a replaced tool cannot
// reach the next test.
void TestResizeSession::cleanup()
{
    TestMedia::useBuildTools();
}

namespace {

// A report as the probe tool prints it for an mp4 or a Matroska file with one video stream.
QByteArray reportWith(const QByteArray &streamFields)
{
    // streamFields is pasted in directly behind the height, so it has to be empty or begin with a
    // comma. The container's duration stays at 120.0 whatever the stream says; a row with empty
    // fields thus has a container duration but none for the video stream.
    return R"({"streams": [{"index": 0, "codec_type": "video", "codec_name": "h264", "avg_frame_rate": "25/1",
                            "width": 96, "height": 54)"
           + streamFields + R"(}], "format": {"duration": "120.0"}})";
}

// Nothing is wrong with the process in this result, so failureOf() gets as far as judging the
// output.
ResizeResult exitedWithZero()
{
    ResizeResult run;
    run.started = true;
    run.normalExit = true;
    run.exitCode = 0;
    return run;
}

} // namespace

void TestResizeSession::durationJudged_data()
{
    QTest::addColumn<QByteArray>("input"); // fields of the video stream
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("expected");

    const QString fine;
    // 60.08 is shown as 60.1, because the sentence for a whole video gives one decimal.
    QTest::newRow("half read")
        << QByteArray(R"(, "duration": "120.000000")") << QByteArray(R"(, "duration": "60.080000")")
        << u"The resized video is 60.1 s long, the input 120.0 s: the input could not be read to the end."_s;
    QTest::newRow("a last frame shorter")
        << QByteArray(R"(, "duration": "10.000000")") << QByteArray(R"(, "duration": "9.040000")") << fine;
    QTest::newRow("more than a second short")
        << QByteArray(R"(, "duration": "10.000000")") << QByteArray(R"(, "duration": "8.900000")")
        << u"The resized video is 8.9 s long, the input 10.0 s: the input could not be read to the end."_s;
    QTest::newRow("within a hundredth of an hour")
        << QByteArray(R"(, "duration": "3600.000000")") << QByteArray(R"(, "duration": "3565.000000")") << fine;
    QTest::newRow("beyond a hundredth of an hour")
        << QByteArray(R"(, "duration": "3600.000000")") << QByteArray(R"(, "duration": "3500.000000")")
        << u"The resized video is 3500.0 s long, the input 3600.0 s: the input could not be read to the end."_s;
    // Frames of a variable rate made constant come out longer.
    QTest::newRow("longer") << QByteArray(R"(, "duration": "2.760000")") << QByteArray(R"(, "duration": "2.960000")")
                            << fine;
    QTest::newRow("input duration unknown")
        << QByteArray(R"(, "duration": "N/A")") << QByteArray(R"(, "duration": "1.000000")") << fine;
    QTest::newRow("output duration unknown") << QByteArray(R"(, "duration": "120.000000")") << QByteArray() << fine;
    // The tag is the stream's end; the shift to 0 of a late start takes nothing away.
    QTest::newRow("Matroska input starting late")
        << QByteArray(R"(, "start_time": "5.000000", "tags": {"DURATION": "00:00:08.000000000"})")
        << QByteArray(R"(, "start_time": "0.080000", "duration": "3.000000")") << fine;
    // The tag holds the end of the stream, so the start is taken off: 60.18 - 0.08 = 60.1 s. In
    // the row above, 8 - 5 = 3 s of input match the 3 s of output.
    QTest::newRow("Matroska both ways, cut short")
        << QByteArray(R"(, "start_time": "0.000000", "tags": {"DURATION": "00:02:00.000000000"})")
        << QByteArray(R"(, "start_time": "0.080000", "tags": {"DURATION": "00:01:00.180000000"})")
        << u"The resized video is 60.1 s long, the input 120.0 s: the input could not be read to the end."_s;
}

// No file is opened: the records are built from report text, so the two paths need not exist.
void TestResizeSession::durationJudged()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    QFETCH(QString, expected);
    Diagnostics::Capture capture;
    const FileProbe in(u"/videos/in.mp4"_s, reportWith(input));
    const FileProbe out(u"/videos/out.mp4"_s, reportWith(output));
    QVERIFY(in.isValidMediaFile && out.isValidMediaFile);
    ResizeResult run = exitedWithZero();
    // The only thing the tool said is a status line, and it becomes the details of the failure
    // with its closing \r removed.
    run.standardError = u"frame=   12 fps=0.0 q=-1.0 Lsize=      10kB time=00:00:00.48\r"_s;
    const FailureExplanation failure = ResizeSession::failureOf(run, in, out, 96, 54);
    QCOMPARE(failure.sentence, expected);
    if (!expected.isEmpty())
        QCOMPARE(failure.details, u"frame=   12 fps=0.0 q=-1.0 Lsize=      10kB time=00:00:00.48"_s);
}

// A kept stretch is held to one frame either way, instead of the wider allowance for a whole
// video, and being too long is a fault here as well. The sentence gives three decimals, since a
// difference of 0.08 s would hardly show with one.
void TestResizeSession::partDurationJudged_data()
{
    QTest::addColumn<double>("part");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("expected");

    // 25 frames a second: a frame is 0.04 s.
    const QString fine;
    QTest::newRow("exact") << 95.0 << QByteArray(R"(, "duration": "95.000000")") << fine;
    // The difference lies exactly on the limit of 0.04 s, so the rounding of binary fractions must
    // not tip it over.
    QTest::newRow("a frame short") << 95.0 << QByteArray(R"(, "duration": "94.960000")") << fine;
    QTest::newRow("a frame long") << 95.0 << QByteArray(R"(, "duration": "95.040000")") << fine;
    QTest::newRow("two frames short") << 95.0 << QByteArray(R"(, "duration": "94.920000")")
                                      << u"The resized part is 94.920 s long instead of 95.000 s."_s;
    // The whole's allowance of a second is not a kept stretch's.
    QTest::newRow("half a second long") << 10.0 << QByteArray(R"(, "duration": "10.500000")")
                                        << u"The resized part is 10.500 s long instead of 10.000 s."_s;
    QTest::newRow("output duration unknown") << 10.0 << QByteArray() << fine;
}

// The last argument of failureOf() is the length of the kept stretch. Passing it means that the
// output is measured against that length and no longer against the 120 s of the input.
void TestResizeSession::partDurationJudged()
{
    QFETCH(double, part);
    QFETCH(QByteArray, output);
    QFETCH(QString, expected);
    Diagnostics::Capture capture;
    const FileProbe in(u"/videos/in.mp4"_s, reportWith(R"(, "duration": "120.000000")"));
    const FileProbe out(u"/videos/out.mp4"_s, reportWith(output));
    QVERIFY(in.isValidMediaFile && out.isValidMediaFile);
    const FailureExplanation failure = ResizeSession::failureOf(exitedWithZero(), in, out, 96, 54, part);
    QCOMPARE(failure.sentence, expected);
}

namespace {

// Every frame of `path`'s video, in grey at `width` x `height`, one after the other.
QByteArray greyFrames(const QString &path, int width, int height, const QString &folder)
{
    // Named after the clip without its suffix, so in.mp4 and out.mp4 in the same folder become
    // in.grey and out.grey and do not overwrite each other.
    const QString raw = QDir(folder).filePath(QFileInfo(path).completeBaseName() + u".grey"_s);
    QString error;
    // Each decoded frame once: the raw muxer's constant rate would repeat the first to fill the
    // time before it.
    if (!TestMedia::run({u"-v"_s, u"error"_s, u"-i"_s, path, u"-map"_s, u"0:v"_s, u"-fps_mode"_s, u"passthrough"_s,
                         u"-vf"_s, u"scale=%1:%2"_s.arg(width).arg(height), u"-pix_fmt"_s, u"gray"_s, u"-f"_s,
                         u"rawvideo"_s, u"-y"_s, raw},
                        &error)) {
        // Callers compare the size of the result first, so an empty array turns a failed run into
        // a failed test, with the tool's words in the log.
        qWarning() << error;
        return {};
    }
    QFile file(raw);
    // Grey takes one byte a pixel, so a frame is width x height bytes and the size of the file
    // gives the number of frames.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The input's frame that `frame` is most like: the least mean squared difference.
qsizetype likest(const QByteArray &frame, const QByteArray &inputFrames)
{
    const qsizetype size = frame.size();
    // Stays -1 when there was nothing to compare with, which matches no frame number a caller
    // expects.
    qsizetype best = -1;
    double bestError = 0;
    // The test for a size above 0 keeps the loop finite: with an empty frame the second condition
    // would hold for every n. A piece shorter than a frame at the end of the input is left out.
    for (qsizetype n = 0; size > 0 && (n + 1) * size <= inputFrames.size(); ++n) {
        double error = 0;
        for (qsizetype i = 0; i < size; ++i) {
            // char is signed on some platforms, where a grey of 200 would read as -56. Going
            // through quint8 keeps the values between 0 and 255.
            const double d = double(quint8(frame.at(i))) - double(quint8(inputFrames.at(n * size + i)));
            error += d * d;
        }
        // The first frame is taken without a comparison, as bestError means nothing before it.
        // Later ones have to be strictly better, so the earliest of equal frames wins.
        if (best < 0 || error < bestError) {
            best = n;
            bestError = error;
        }
    }
    return best;
}

} // namespace

// The first frame kept is the first one at or after the start, the last is the one before the end.
// From 1.2 to 2.8 s that is 1.2 x 25 = 30 up to 70 - 1 = 69. From 1.23 to 2.81 s, 30.75 rounds up
// to 31, and frame 70, at 2.80 s, is still before the end.
void TestResizeSession::partIsFrameAccurate_data()
{
    QTest::addColumn<double>("start"); // negative: none
    QTest::addColumn<double>("end");
    QTest::addColumn<int>("first"); // the input's frames the output starts and ends with
    QTest::addColumn<int>("last");

    // 25 frames a second, 100 frames, one keyframe at the start: every seek decodes from there.
    QTest::newRow("on frames") << 1.2 << 2.8 << 30 << 69;
    // The frames from the start on, those before the end.
    QTest::newRow("between frames") << 1.23 << 2.81 << 31 << 70;
    // 3.0 x 25 = 75, and without an end the last of the 100 frames, number 99, is kept.
    QTest::newRow("start only") << 3.0 << -1.0 << 75 << 99;
    QTest::newRow("end only") << -1.0 << 0.6 << 0 << 14;
}

// Cuts a stretch out of a clip, then decodes the clip and the output to small grey frames and
// looks up which input frames the first and last output frames resemble most. The encoder loses
// detail, so equal bytes cannot be asked for; the nearest frame can.
void TestResizeSession::partIsFrameAccurate()
{
    QFETCH(double, start);
    QFETCH(double, end);
    QFETCH(int, first);
    QFETCH(int, last);

    const QString folder = m_dir.filePath(u"part %1"_s.arg(QString::fromLatin1(QTest::currentDataTag())));
    QVERIFY(QDir().mkpath(folder));
    const QString clip = QDir(folder).filePath(u"in.mp4"_s);
    QVERIFY(TestMedia::make(clip, {160, 90, 4, 2}));
    const auto input = std::make_shared<const FileProbe>(BlockingProbe::probe(clip));
    QVERIFY(input->isValidMediaFile);

    // Negative figures in the table leave the field unset, which says "no cut on this side" and is
    // not the same as a cut at 0.
    ResizeRequest request{96, 54};
    if (start >= 0)
        request.startSeconds = start;
    if (end >= 0)
        request.endSeconds = end;
    const QString output = QDir(folder).filePath(u"out.mp4"_s);
    Diagnostics::Capture capture;
    ResizeSession session;
    QSignalSpy finishedSpy(&session, &ResizeSession::finished);
    // start() returns an empty string once the session is under way, and a sentence for the user
    // when it refuses.
    QCOMPARE(session.start(input, output, request), QString());
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    const ResizeOutcome outcome = outcomeOf(finishedSpy);
    QVERIFY2(outcome.succeeded, qPrintable(outcome.failureText));

    const QByteArray in = greyFrames(clip, 96, 54, folder);
    const QByteArray out = greyFrames(output, 96, 54, folder);
    const qsizetype frame = 96 * 54;
    // 4 s at 25 frames a second. A wrong count here would make the frame numbers below
    // meaningless.
    QCOMPARE(in.size(), 100 * frame);
    // Both ends count: frames 30 to 69 are 69 - 30 + 1 = 40 frames.
    QCOMPARE(out.size(), (last - first + 1) * frame);
    QCOMPARE(likest(out.first(frame), in), qsizetype(first));
    QCOMPARE(likest(out.last(frame), in), qsizetype(last));

    // The sound is cut at the same times: as long as the picture, within two audio frames, and
    // where it lies beside the picture as in a resize of the whole, within a frame.
    const double seconds = (last - first + 1) / 25.0;
    const QString whole = QDir(folder).filePath(u"whole.mp4"_s);
    // The same clip resized in full by the plain argument list serves as the measure of where the
    // sound belongs.
    QVERIFY(TestMedia::run(resizeArgumentList(*input, clip, whole, {96, 54})));
    const auto streams = [](const QString &path) {
        // "video,0.080000,1.600000" and "audio,0.056009,1.623220", the video first.
        QStringList lines = TestMedia::probeOutput({u"-show_entries"_s, u"stream=codec_type,start_time,duration"_s,
                                                    u"-of"_s, u"csv=p=0"_s, path})
                                .split(u'\n', Qt::SkipEmptyParts);
        // In descending order "video" comes before "audio", whichever stream the probe tool lists
        // first. The figures then stand as video start, video length, audio start, audio length.
        std::sort(lines.begin(), lines.end(), std::greater<>());
        QList<double> figures;
        for (const QString &line : std::as_const(lines))
            figures << line.section(u',', 1, 1).toDouble() << line.section(u',', 2, 2).toDouble();
        return figures;
    };
    const QList<double> part = streams(output);
    const QList<double> all = streams(whole);
    QCOMPARE(part.size(), 4);
    QCOMPARE(all.size(), 4);
    QVERIFY2(std::abs(part.at(1) - seconds) <= 0.04 + 1e-3, qPrintable(QString::number(part.at(1))));
    // An AAC frame has 1024 samples, 23.2 ms at 44.1 kHz, so two of them are 46.4 ms.
    QVERIFY2(std::abs(part.at(3) - seconds) <= 0.05, qPrintable(QString::number(part.at(3))));
    // Audio start minus video start. With the figures in the example above it is 0.056 - 0.080 =
    // -0.024 s. Comparing this offset with that of the whole resize leaves out the start times
    // both outputs have anyway.
    const double offset = part.at(2) - part.at(0);
    const double wholeOffset = all.at(2) - all.at(0);
    QVERIFY2(std::abs(offset - wholeOffset) <= 0.04 + 1e-3,
             qPrintable(u"%1 against %2"_s.arg(offset).arg(wholeOffset)));
}

// Guards against taking the container's length for the picture's when no end is given.
void TestResizeSession::partToTheEndOfLongerSound()
{
    // The sound runs half a second past the picture: a stretch kept to the end ends with the picture.
    const QString folder = m_dir.filePath(u"longer sound"_s);
    QVERIFY(QDir().mkpath(folder));
    const QString clip = QDir(folder).filePath(u"in.mp4"_s);
    QVERIFY(
        TestMedia::run({u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=160x90:rate=25:duration=4"_s,
                        u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:duration=4.5"_s, u"-c:v"_s, u"libx264"_s,
                        u"-pix_fmt"_s, u"yuv420p"_s, u"-c:a"_s, u"aac"_s, clip}));
    const auto input = std::make_shared<const FileProbe>(BlockingProbe::probe(clip));
    // Makes sure that the clip poses the problem: its overall duration follows the sound. Counting
    // from 3.0 s to 4.5 s would ask for 1.5 s of video, where only 1 s of picture is left.
    QVERIFY(input->duration > 4.4);
    Diagnostics::Capture capture;
    ResizeSession session;
    QSignalSpy finishedSpy(&session, &ResizeSession::finished);
    ResizeRequest request{96, 54};
    request.startSeconds = 3.0;
    QCOMPARE(session.start(input, QDir(folder).filePath(u"out.mp4"_s), request), QString());
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    const ResizeOutcome outcome = outcomeOf(finishedSpy);
    QVERIFY2(outcome.succeeded, qPrintable(outcome.failureText));
    QVERIFY(outcome.output->videoDuration);
    // Frames from 3.0 s to the end of the picture at 4.0 s make 1.0 s, give or take a frame.
    QVERIFY(std::abs(*outcome.output->videoDuration - 1.0) <= 0.04 + 1e-3);
}

// The percentage is the time done over the length kept: 1 of 10 s is 10, 1 of the 2 s from 3 to 5
// is 50, and 1 of the 4 s from 6 to the end, or from the beginning to 4, is 25.
void TestResizeSession::progressIsOfThePart_data()
{
    QTest::addColumn<double>("start"); // negative: none
    QTest::addColumn<double>("end");
    QTest::addColumn<double>("percent");

    // The stand-in reports 1 s done of an input of 10 s.
    QTest::newRow("the whole") << -1.0 << -1.0 << 10.0;
    QTest::newRow("both ends") << 3.0 << 5.0 << 50.0;
    QTest::newRow("start only") << 6.0 << -1.0 << 25.0;
    QTest::newRow("end only") << -1.0 << 4.0 << 25.0;
}

void TestResizeSession::progressIsOfThePart()
{
    QFETCH(double, start);
    QFETCH(double, end);
    QFETCH(double, percent);

    useHangingTool();
    auto input = std::make_shared<FileProbe>(*m_input);
    input->fileFullPath = u"exit:1"_s;
    // Both lengths are set to the same 10 s, so the expected figures hold whichever of them the
    // session divides by.
    input->duration = 10;
    input->videoDuration = 10;
    ResizeRequest request{96, 54};
    if (start >= 0)
        request.startSeconds = start;
    if (end >= 0)
        request.endSeconds = end;
    Diagnostics::Capture capture;
    ResizeSession session;
    QSignalSpy progressSpy(&session, &ResizeSession::progress);
    QSignalSpy finishedSpy(&session, &ResizeSession::finished);
    QCOMPARE(session.start(input, m_dir.filePath(u"progress.mp4"_s), request), QString());
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    QVERIFY(!progressSpy.isEmpty());
    // The last report comes from the last status line, the one that says 1 s.
    QCOMPARE(progressSpy.last().first().toDouble(), percent);
}

// Exit code 0 and a file of the right size are not enough for a success: the length of the output
// is what gives the cut input away.
void TestResizeSession::inputCutOffMidRunFails()
{
    // The stand-in leaves a 1 s video of the asked size and exits with 0, as the real tool does
    // when its input stops reading mid-run.
    const QString folder = m_dir.filePath(u"cut off"_s);
    QVERIFY(QDir().mkpath(folder));
    const QString shortClip = QDir(folder).filePath(u"short.mp4"_s);
    const QString longClip = QDir(folder).filePath(u"long.mp4"_s);
    QVERIFY(TestMedia::make(shortClip, {96, 54, 1, 0}));
    QVERIFY(TestMedia::make(longClip, {160, 90, 4, 0}));
    const auto input = std::make_shared<const FileProbe>(BlockingProbe::probe(longClip));
    // Pins the length the output is judged by. 1 s against 4 s is 3 s short, well beyond what is
    // allowed.
    QCOMPARE(input->videoDuration, std::optional<double>(4.0));
    const QString tools = TestSystem::makeFakeTools(QDir(folder).filePath(u"tools"_s), "short\n" + shortClip.toUtf8());
    QVERIFY(!tools.isEmpty());
    MediaTools::setResourceFolder(tools);
    const QString outputFolder = QDir(folder).filePath(u"out"_s);
    QVERIFY(QDir().mkpath(outputFolder));

    Diagnostics::Capture capture;
    ResizeSession session;
    QSignalSpy finishedSpy(&session, &ResizeSession::finished);
    QCOMPARE(session.start(input, QDir(outputFolder).filePath(u"out.mp4"_s), {96, 54}), QString());
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    const ResizeOutcome outcome = outcomeOf(finishedSpy);
    QVERIFY(!outcome.succeeded);
    QCOMPARE(outcome.failureText,
             u"The resized video is 1.0 s long, the input 4.0 s: the input could not be read to the end."_s);
    // The lines that tell of the error come first, followed by a blank line and then the rest of
    // what the tool wrote, which is not compared here.
    QVERIFY2(outcome.failureDetails.startsWith(
                 u"[mov,mp4,m4a,3gp,3g2,mj2] stream 0, offset 0x6cd8e: partial file\n"
                 "Error while decoding stream #0:0: Invalid data found when processing input\n\n"_s),
             qPrintable(outcome.failureDetails));
    QVERIFY(!outcome.output);
    // The short video was written as a work file, and a failed run has to take that away again.
    QCOMPARE(namesIn(outputFolder), QStringList());
}

// The counterpart of the test above with the real tool and a file that is truly damaged.
void TestResizeSession::halfOfAFaststartFileFails()
{
    // Its index at the front still gives the whole duration; the frames stop half-way, and the
    // real tool reads what there is and exits with 0.
    const QString folder = m_dir.filePath(u"half"_s);
    QVERIFY(QDir().mkpath(folder));
    const QString whole = QDir(folder).filePath(u"whole.mp4"_s);
    const QString faststart = QDir(folder).filePath(u"faststart.mp4"_s);
    const QString half = QDir(folder).filePath(u"half.mp4"_s);
    QVERIFY(TestMedia::make(whole, {160, 90, 4, 2}));
    // Copies the streams without encoding and moves the index to the front. In a file with its
    // index at the end, cutting off the second half would take the index along and leave nothing
    // to probe.
    QVERIFY(TestMedia::run({u"-i"_s, whole, u"-c"_s, u"copy"_s, u"-movflags"_s, u"+faststart"_s, faststart}));
    const QByteArray bytes = TestSystem::fileBytes(faststart);
    QVERIFY(TestSystem::writeFile(half, bytes.left(bytes.size() / 2)));
    Diagnostics::Capture capture;
    const auto input = std::make_shared<const FileProbe>(BlockingProbe::probe(half));
    QVERIFY(input->isValidMediaFile);
    // The index still promises all 4 s, so the probe cannot tell that the file is cut. The fault
    // first shows when the output is measured.
    QCOMPARE(input->videoDuration, std::optional<double>(4.0));

    ResizeSession session;
    QSignalSpy finishedSpy(&session, &ResizeSession::finished);
    const QString outputFolder = QDir(folder).filePath(u"out"_s);
    QVERIFY(QDir().mkpath(outputFolder));
    QCOMPARE(session.start(input, QDir(outputFolder).filePath(u"out.mp4"_s), {96, 54}), QString());
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    const ResizeOutcome outcome = outcomeOf(finishedSpy);
    QVERIFY(!outcome.succeeded);
    // The length is captured instead of fixed, because how many frames survive depends on where
    // the cut falls among the encoded bytes.
    static const QRegularExpression sentence(
        u"^The resized video is (\\d+\\.\\d) s long, the input 4\\.0 s: the input could not be read to the end\\.$"_s);
    const QRegularExpressionMatch match = sentence.match(outcome.failureText);
    QVERIFY2(match.hasMatch(), qPrintable(outcome.failureText));
    // Below 3.0 s the output is more than a second short of the 4 s, which is what the refusal
    // rests on.
    QVERIFY2(match.captured(1).toDouble() < 3.0, qPrintable(outcome.failureText));
    QVERIFY2(outcome.failureDetails.contains(u"partial file"), qPrintable(outcome.failureDetails));
    QCOMPARE(namesIn(outputFolder), QStringList());
}

// Uses a very small file system of its own, so that the real tool really runs out of space. The
// exit code does not give that away; the tool's words have to.
void TestResizeSession::fullDiskIsNamed()
{
    // The real tool exits with 0 when the disk fills as it writes the index at the end.
    const QString folder = m_dir.filePath(u"full disk"_s);
    QVERIFY(QDir().mkpath(folder));
    const QString clip = QDir(folder).filePath(u"clip.mp4"_s);
    QVERIFY(TestMedia::make(clip, {320, 180, 2, 2}));
    const QString disk = QDir(folder).filePath(u"disk"_s);
    QVERIFY(QDir().mkpath(disk));
    // Mounting takes privileges that an ordinary user lacks, in which case the test is skipped and
    // does not fail.
    if (::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=8k") != 0)
        QSKIP("a tmpfs cannot be mounted here");
    // Declared before the session, so it runs after the session is gone, and also when a check
    // returns early. MNT_DETACH takes the mount out of the tree even if something on it is still
    // open.
    const auto unmount = qScopeGuard([&disk] { ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH); });

    Diagnostics::Capture capture;
    ResizeSession session;
    QSignalSpy finishedSpy(&session, &ResizeSession::finished);
    QCOMPARE(session.start(std::make_shared<const FileProbe>(BlockingProbe::probe(clip)),
                           QDir(disk).filePath(u"out.mp4"_s), {320, 180}),
             QString());
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    const ResizeOutcome outcome = outcomeOf(finishedSpy);
    QVERIFY(!outcome.succeeded);
    QCOMPARE(outcome.failureText, u"The disk is full: the resized video could not be written."_s);
    QVERIFY2(outcome.failureDetails.contains(u"No space left on device"), qPrintable(outcome.failureDetails));
    // The lines name the work file where the user can find its folder, not by a descriptor.
    QVERIFY2(!outcome.failureDetails.contains(u"/proc/"), qPrintable(outcome.failureDetails));
    QVERIFY2(outcome.failureDetails.contains(disk), qPrintable(outcome.failureDetails));
    // Not even a partial file may stay behind, least of all on a disk that is full.
    QCOMPARE(namesIn(disk), QStringList());
}

// The output's disk has room here; it is the folder of the pass logs that has none, and the
// sentence must name that folder and not blame the output.
void TestResizeSession::fullPrivateFolderIsNamed()
{
    // The encoder only says "stats file could not be written to" when the disk of its two-pass
    // logs is full; the sentence says which disk.
    const QString folder = m_dir.filePath(u"full private folder"_s);
    QVERIFY(QDir().mkpath(folder));
    const QString clip = QDir(folder).filePath(u"clip.mp4"_s);
    QVERIFY(TestMedia::make(clip, {320, 180, 4, 2}));
    const QString disk = QDir(folder).filePath(u"private"_s);
    QVERIFY(QDir().mkpath(disk));
    if (::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=64k") != 0)
        QSKIP("a tmpfs cannot be mounted here");
    const auto unmount = qScopeGuard([&disk] { ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH); });
    {
        QFile filler(QDir(disk).filePath(u"filler"_s));
        // Without a buffer every write goes straight to the file system, so a short count means
        // that the disk is full. With one, blocks would be accepted into memory first. Leaving the
        // braces closes the file.
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        // Ends on a short write as well as on an error, where write() returns -1.
        while (filler.write(block) == block.size()) {
        }
    }
    const QString output = QDir(folder).filePath(u"out.mp4"_s);

    Diagnostics::Capture capture;
    ResizeSession session;
    session.setPrivateFolder(disk);
    // The limit is what brings in the two passes, and with them the logs in the private folder.
    session.setFitLimit(50'000);
    QSignalSpy finishedSpy(&session, &ResizeSession::finished);
    QCOMPARE(session.start(std::make_shared<const FileProbe>(BlockingProbe::probe(clip)), output, {160, 90}),
             QString());
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    const ResizeOutcome outcome = outcomeOf(finishedSpy);
    QVERIFY(!outcome.succeeded);
    QCOMPARE(outcome.failureText,
             u"The temporary folder's disk is full: the encoder's logs could not be written in “%1”."_s.arg(disk));
    QVERIFY2(outcome.failureDetails.contains(u"stats file"), qPrintable(outcome.failureDetails));
    // Neither an output nor a work file was left next to the clip.
    QCOMPARE(namesIn(folder), (QStringList{u"clip.mp4"_s, u"private"_s}));
    QCOMPARE(namesIn(disk).filter(u"passes-"_s), QStringList());
    // The private folder also holds a record of work files in use; a finished session has to take
    // its entry out.
    QCOMPARE(TemporaryFolder::recordedWorkFiles(disk), QList<TemporaryFolder::WorkFileEntry>());
}

// The rows follow the order in which the verdicts win: not started, then crashed, then a non-zero
// exit code, then an output that cannot be read, then a wrong frame size. The rows with something
// wrong in several places show that the earlier verdict is the one given.
void TestResizeSession::failureOf_data()
{
    QTest::addColumn<bool>("started");
    QTest::addColumn<bool>("normalExit");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QString>("standardError");
    QTest::addColumn<bool>("readable");   // the output reads back as a video
    QTest::addColumn<int>("outputWidth"); // -1: none in the record
    QTest::addColumn<int>("outputHeight");
    QTest::addColumn<int>("width"); // asked for
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("details");

    const QString crashed = u"The resize tool stopped unexpectedly."_s;
    const QString lines = u"in.mp4: Invalid data found when processing input\nConversion failed!\n"_s;
    const QString linesShown = u"in.mp4: Invalid data found when processing input\n\n"
                               "in.mp4: Invalid data found when processing input\nConversion failed!"_s;
    QTest::newRow("not started") << false << false << -1
                                 << u"The resize tool could not be started: /t/creator does not exist."_s << QString()
                                 << false << -1 << -1 << 96 << 54
                                 << u"The resize tool could not be started: /t/creator does not exist."_s << QString();
    // The crash comes first, and wins over the unreadable output it leaves and the lines before it.
    QTest::newRow("crash with lines") << true << false << 0 << crashed << lines << false << -1 << -1 << 96 << 54
                                      << crashed << linesShown;
    QTest::newRow("crash, silent") << true << false << 0 << crashed << QString() << false << -1 << -1 << 96 << 54
                                   << crashed << QString();
    // No error text and an exit code that looks ordinary, but normalExit is false, and that alone
    // makes it an unexpected stop.
    QTest::newRow("killed, silent") << true << false << 9 << QString() << QString() << false << -1 << -1 << 96 << 54
                                    << crashed << QString();
    QTest::newRow("killed, lines only") << true << false << 9 << QString() << u"frame=   12\r"_s << false << -1 << -1
                                        << 96 << 54 << crashed << u"frame=   12"_s;
    QTest::newRow("exit code 1 with lines")
        << true << true << 1 << QString() << lines << false << -1 << -1 << 96 << 54
        << u"The input video could not be read: it is damaged or not a video."_s << linesShown;
    // The output is readable and has the right size, yet the exit code still makes the run a
    // failure. With nothing said by the tool, a general sentence takes the place of a cause.
    QTest::newRow("exit code 1, silent") << true << true << 1 << QString() << QString() << true << 96 << 54 << 96 << 54
                                         << u"The resize tool stopped with an error."_s << QString();
    QTest::newRow("unreadable output") << true << true << 0 << QString() << QString() << false << -1 << -1 << 96 << 54
                                       << u"The resized file could not be read back as a video."_s << QString();
    // Exit code 0 with an unreadable file would normally give the sentence of the row above. The
    // tool's line about the full disk explains it better and takes precedence.
    QTest::newRow("unreadable output after a full disk")
        << true << true << 0 << QString() << u"Error closing file /w/out.mp4: No space left on device\n"_s << false
        << -1 << -1 << 96 << 54 << u"The disk is full: the resized video could not be written."_s
        << u"Error closing file /w/out.mp4: No space left on device\n\nError closing file /w/out.mp4: No space left on device"_s;
    QTest::newRow("wrong size") << true << true << 0 << QString() << QString() << true << 160 << 90 << 96 << 54
                                << u"The resized video is 160 x 90 instead of 96 x 54."_s << QString();
    // Width and height are both compared; a right width does not excuse a wrong height.
    QTest::newRow("height alone wrong") << true << true << 0 << QString() << QString() << true << 96 << 56 << 96 << 54
                                        << u"The resized video is 96 x 56 instead of 96 x 54."_s << QString();
    // A size missing from the record is shown as 0 x 0 and counts as wrong, not as unknown.
    QTest::newRow("no size read") << true << true << 0 << QString() << QString() << true << -1 << -1 << 96 << 54
                                  << u"The resized video is 0 x 0 instead of 96 x 54."_s << QString();
    QTest::newRow("right size") << true << true << 0 << QString() << QString() << true << 96 << 54 << 96 << 54
                                << QString() << QString();
    QTest::newRow("size 0 unchecked") << true << true << 0 << QString() << QString() << true << 160 << 90 << 0 << 0
                                      << QString() << QString();
    // A 0 in either place switches the whole size check off: the width of 160 passes although 96
    // was asked for.
    QTest::newRow("height 0 unchecked") << true << true << 0 << QString() << QString() << true << 160 << 90 << 96 << 0
                                        << QString() << QString();
}

void TestResizeSession::failureOf()
{
    QFETCH(bool, started);
    QFETCH(bool, normalExit);
    QFETCH(int, exitCode);
    QFETCH(QString, errorText);
    QFETCH(QString, standardError);
    QFETCH(bool, readable);
    QFETCH(int, outputWidth);
    QFETCH(int, outputHeight);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, expected);
    QFETCH(QString, details);

    ResizeResult run;
    run.started = started;
    run.normalExit = normalExit;
    run.exitCode = exitCode;
    run.errorText = errorText;
    run.standardError = standardError;
    Diagnostics::Capture capture;
    // An empty record whose fields are then set by hand, so that no file or probe tool is needed.
    FileProbe output = FileProbe::unprobed(QString());
    output.isValidMediaFile = readable;
    output.hasVideoTrack = readable;
    // -1 leaves the field unset, as in a record whose report gives no size.
    if (outputWidth >= 0)
        output.videoWidth = outputWidth;
    if (outputHeight >= 0)
        output.videoHeight = outputHeight;
    // The input's record is an empty one too. With no duration known, the judgement of the length
    // has nothing to compare and cannot get in the way of the rows.
    const FailureExplanation failure = ResizeSession::failureOf(run, FileProbe::unprobed(QString()), output, width,
                                                                height);
    QCOMPARE(failure.sentence, expected);
    QCOMPARE(failure.details, details);
}

// Follows one plain success from the work file to the final name, with the state of the session
// checked on the way.
void TestResizeSession::realResizeEndsAtTheOutput()
{
    const QString folder = m_dir.filePath(u"real"_s);
    QVERIFY(QDir().mkpath(folder));
    const QString output = QDir(folder).filePath(u"small clip.mp4"_s);

    Diagnostics::Capture capture;
    ResizeSession session;
    QSignalSpy finishedSpy(&session, &ResizeSession::finished);
    QCOMPARE(session.start(m_input, output, {96, 54}), QString());
    // The work file exists as soon as start() has returned, and it lies in the output's own
    // folder, where a rename can give it its final name without crossing to another file system.
    const QString work = session.workPath();
    QVERIFY(QFileInfo(work).isFile());
    QCOMPARE(QFileInfo(work).path(), folder);
    QVERIFY(session.isRunning());
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);

    const ResizeOutcome outcome = outcomeOf(finishedSpy);
    QVERIFY2(outcome.succeeded, qPrintable(outcome.failureText));
    QVERIFY(!outcome.cancelled);
    QCOMPARE(outcome.failureText, QString());
    QVERIFY(outcome.output);
    // The record in the outcome must carry the final path, not that of the work file the tool was
    // writing to.
    QCOMPARE(outcome.output->fileFullPath, std::optional<QString>(output));
    QCOMPARE(outcome.output->fileFullURL, std::optional<QUrl>(QUrl::fromLocalFile(output)));
    QCOMPARE(outcome.output->videoWidth, std::optional<qint64>(96));
    QCOMPARE(outcome.output->videoHeight, std::optional<qint64>(54));
    QVERIFY(!session.isRunning());
    // The work file became the output.
    QCOMPARE(namesIn(folder), QStringList{u"small clip.mp4"_s});
    // Probes the file on disk afresh, independently of the record in the outcome.
    QCOMPARE(BlockingProbe::probe(output).videoWidth, std::optional<qint64>(96));
}

void TestResizeSession::cancelBeforeTheLaunch()
{
    // A tool that never ends by itself: only the kept cancel can end this run.
    useHangingTool();
    const QString folder = m_dir.filePath(u"cancelled"_s);
    QVERIFY(QDir().mkpath(folder));
    Diagnostics::Capture capture;
    ResizeSession session;
    QSignalSpy finishedSpy(&session, &ResizeSession::finished);
    QCOMPARE(session.start(m_hangingInput, QDir(folder).filePath(u"out.mp4"_s), {96, 54}), QString());
    // start() has returned but no job exists yet, so the launch is still to come. cancel()
    // therefore has nothing to stop and has to be remembered.
    QVERIFY(!session.job());
    session.cancel();
    QVERIFY(session.isCancelled());
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, 10000);

    const ResizeOutcome outcome = outcomeOf(finishedSpy);
    // A cancelled run is no success, but it is no failure with a reason either: the text stays
    // empty.
    QVERIFY(!outcome.succeeded);
    QVERIFY(outcome.cancelled);
    QCOMPARE(outcome.failureText, QString());
    QVERIFY(!outcome.output);
    QVERIFY(!session.isRunning());
    QCOMPARE(namesIn(folder), QStringList());
    // Time for a late signal to show; a busy machine can delay one, never make one.
    QTest::qWait(50);
    QCOMPARE(finishedSpy.count(), 1);
}

// stop() differs from cancel(): the session is over when the call returns, and no finished()
// follows. cancel() ends the run through the event loop and reports it.
void TestResizeSession::stopKillsTheRun()
{
    useHangingTool();
    const QString folder = m_dir.filePath(u"stopped"_s);
    QVERIFY(QDir().mkpath(folder));
    Diagnostics::Capture capture;
    ResizeSession session;
    QSignalSpy finishedSpy(&session, &ResizeSession::finished);
    QCOMPARE(session.start(m_hangingInput, QDir(folder).filePath(u"out.mp4"_s), {96, 54}), QString());
    // job() is null until the launch, so it has to be tested before the process id is asked for.
    QTRY_VERIFY_WITH_TIMEOUT(session.job() && session.job()->processId() > 0, finishTimeoutMs);
    const qint64 pid = session.job()->processId();
    QVERIFY(pid > 0);
    // The one name is the work file, which shows that there is something for stop() to remove.
    QCOMPARE(namesIn(folder).size(), 1);

    session.stop();
    QVERIFY(!session.isRunning());
    // The work file goes at once; the killed tool is let go and reaped once it has ended (a
    // zombie would still answer).
    QCOMPARE(namesIn(folder), QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(pid), 0) == -1 && errno == ESRCH, 20000);
    // Time for a late signal to show; a busy machine can delay one, never make one.
    QTest::qWait(100);
    QCOMPARE(finishedSpy.count(), 0);
}

// A refusal is told by the return value alone. Neither signal may follow, so a caller must not
// wait for finished() after a sentence.
void TestResizeSession::missingFolderStartsNothing()
{
    const QString folder = m_dir.filePath(u"no such folder"_s);
    Diagnostics::Capture capture;
    ResizeSession session;
    QSignalSpy startedSpy(&session, &ResizeSession::jobStarted);
    QSignalSpy finishedSpy(&session, &ResizeSession::finished);
    QCOMPARE(session.start(m_input, folder + u"/out.mp4"_s, {96, 54}),
             u"The folder “%1” does not exist."_s.arg(folder));
    QVERIFY(!session.isRunning());
    // Time for a late signal to show; a busy machine can delay one, never make one.
    QTest::qWait(50);
    QCOMPARE(startedSpy.count(), 0);
    QCOMPARE(finishedSpy.count(), 0);
    // The session does not create the folder for the user either.
    QVERIFY(!QFileInfo::exists(folder));
    QCOMPARE(namesIn(m_dir.path()).filter(u"out.mp4"_s), QStringList());
}

// The name was free when start() looked, and is taken when the result is ready. The session must
// not overwrite a file nobody agreed to lose, nor throw away a finished resize.
void TestResizeSession::fileAppearedAtTheOutputIsKept()
{
    const QString folder = m_dir.filePath(u"appeared"_s);
    QVERIFY(QDir().mkpath(folder));
    const QString output = QDir(folder).filePath(u"small.mp4"_s);
    QTemporaryDir privateFolder;
    QVERIFY(privateFolder.isValid());

    Diagnostics::Capture capture;
    ResizeSession session;
    session.setPrivateFolder(privateFolder.path());
    QSignalSpy finishedSpy(&session, &ResizeSession::finished);
    // The save panel closed on a free name; another instance saves there during the run.
    QCOMPARE(session.start(m_input, output, {96, 54}), QString());
    // Written after start() and before the event loop turns, so the file is there before the run
    // can end.
    QFile other(output);
    QVERIFY(other.open(QIODevice::WriteOnly) && other.write("another instance's") > 0);
    other.close();
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);

    const ResizeOutcome outcome = outcomeOf(finishedSpy);
    QVERIFY2(outcome.succeeded, qPrintable(outcome.failureText));
    // This is a success with a remark, not a failure: the notice tells the user which name the
    // video got instead.
    QCOMPARE(outcome.notice, u"“small.mp4” appeared while the video was being resized and was left alone. "
                             u"The resized video is kept as “small (2).mp4”."_s);
    const QString kept = QDir(folder).filePath(u"small (2).mp4"_s);
    QVERIFY(outcome.output);
    QCOMPARE(outcome.output->fileFullPath, std::optional<QString>(kept));
    QCOMPARE(BlockingProbe::probe(kept).videoWidth, std::optional<qint64>(96));
    QVERIFY(other.open(QIODevice::ReadOnly));
    QCOMPARE(other.readAll(), QByteArray("another instance's"));
    // A blank sorts before a full stop, so "small (2).mp4" comes first.
    QCOMPARE(namesIn(folder), (QStringList{u"small (2).mp4"_s, u"small.mp4"_s}));
    QCOMPARE(TemporaryFolder::recordedWorkFiles(privateFolder.path()), QList<TemporaryFolder::WorkFileEntry>());
}

// Passing the checks at the start is not enough: the same question has to be asked again before
// the finished video replaces the output.
void TestResizeSession::outputBecameTheInputIsRefused()
{
    const QString folder = m_dir.filePath(u"became input"_s);
    QVERIFY(QDir().mkpath(folder));
    const QString output = QDir(folder).filePath(u"out.mp4"_s);
    QFile file(output);
    // An ordinary older file at the output is accepted by start(), which takes it as agreed to be
    // replaced.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("an old video") > 0);
    file.close();

    Diagnostics::Capture capture;
    ResizeSession session;
    QSignalSpy finishedSpy(&session, &ResizeSession::finished);
    QCOMPARE(session.start(m_input, output, {96, 54}), QString());
    // The agreed file, rewritten in place, is now the input as another view of its folder shows it.
    QFile clip(m_clip);
    QVERIFY(clip.open(QIODevice::ReadOnly));
    const QByteArray input = clip.readAll();
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(input) == input.size());
    // The date is one of the three things compared, and writing had just set it to now, so it is
    // put back to that of the input.
    QVERIFY(file.setFileTime(QFileInfo(m_clip).lastModified(), QFileDevice::FileModificationTime));
    file.close();
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);

    const ResizeOutcome outcome = outcomeOf(finishedSpy);
    QVERIFY(!outcome.succeeded);
    QCOMPARE(outcome.failureText, u"“out.mp4” has the size, date and content of the video being resized: it is that "
                                  u"video, seen through another folder. Choose another name or folder."_s);
    QVERIFY(!outcome.output);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file still has the input's bytes: the resized video was given up rather than put over
    // it.
    QCOMPARE(file.readAll(), input);
    QCOMPARE(namesIn(folder), QStringList{u"out.mp4"_s});
}

// Three places that would cost the user a video: the input itself behind a link, the input shown a
// second time through another folder, and a folder that is emptied when the application quits.
void TestResizeSession::startRefuses_data()
{
    QTest::addColumn<QString>("output"); // in the row's folder
    QTest::addColumn<QString>("expected");
    QTest::newRow("a link to the input")
        << u"link.mp4"_s << u"The output file is the video being resized. Choose another name or folder."_s;
    QTest::newRow("the input through another view")
        << u"mirror.mp4"_s
        << u"“mirror.mp4” has the size, date and content of the video being "
           u"resized: it is that video, seen through another folder. Choose "
           u"another name or folder."_s;
    QTest::newRow("the private folder") << u"private/out.mp4"_s
                                        << u"“out.mp4” is in the application's temporary folder, which is deleted when "
                                           u"the application quits. Choose another folder."_s;
}

// Prepares all three situations in each row and asks for one of them, so the folder listing is the
// same in every case.
void TestResizeSession::startRefuses()
{
    QFETCH(QString, output);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(u"private"_s));
    // A symbolic link, which leads to the input's own file and can be found out by following it.
    QVERIFY(QFile::link(m_clip, dir.filePath(u"link.mp4"_s)));
    // A separate file, so following paths does not help. Size, date and content are what make it
    // count as the input.
    QVERIFY(QFile::copy(m_clip, dir.filePath(u"mirror.mp4"_s)));
    QFile mirror(dir.filePath(u"mirror.mp4"_s));
    // setFileTime() needs an open file; nothing is written through it.
    QVERIFY(mirror.open(QIODevice::ReadWrite));
    QVERIFY(mirror.setFileTime(QFileInfo(m_clip).lastModified(), QFileDevice::FileModificationTime));
    mirror.close();
    // A refused start must leave the folder exactly as it was, so the names are noted before it
    // and compared after it.
    const QStringList before = namesIn(dir.path());

    Diagnostics::Capture capture;
    ResizeSession session;
    session.setPrivateFolder(dir.filePath(u"private"_s));
    QSignalSpy startedSpy(&session, &ResizeSession::jobStarted);
    QCOMPARE(session.start(m_input, dir.filePath(output), {96, 54}), expected);
    QVERIFY(!session.isRunning());
    // Time for a late signal to show; a busy machine can delay one, never make one.
    QTest::qWait(50);
    QCOMPARE(startedSpy.count(), 0);
    QCOMPARE(namesIn(dir.path()), before);
    QCOMPARE(namesIn(dir.filePath(u"private"_s)), QStringList());
}

void TestResizeSession::folderMovedDuringTheRun_data()
{
    QTest::addColumn<bool>("finish"); // or stop while running
    QTest::newRow("run finishes") << true;
    QTest::newRow("run stopped") << false;
}

// Renames the output's folder while the session is using it. The result, or the removal of the
// work file, has to follow the folder to its new name, and the old one must not come back.
void TestResizeSession::folderMovedDuringTheRun()
{
    QFETCH(bool, finish);
    if (!finish)
        useHangingTool();
    QTemporaryDir dir;
    QTemporaryDir privateFolder;
    QVERIFY(dir.isValid() && privateFolder.isValid());
    const QString folder = dir.filePath(u"videos"_s);
    const QString moved = dir.filePath(u"renamed videos"_s);
    QVERIFY(QDir().mkpath(folder));

    Diagnostics::Capture capture;
    ResizeSession session;
    session.setPrivateFolder(privateFolder.path());
    QSignalSpy finishedSpy(&session, &ResizeSession::finished);
    QCOMPARE(session.start(finish ? m_input : m_hangingInput, QDir(folder).filePath(u"out.mp4"_s), {96, 54}),
             QString());
    const QString work = session.workPath();
    const QList<TemporaryFolder::WorkFileEntry> recorded = TemporaryFolder::recordedWorkFiles(privateFolder.path());
    // The session notes its work file in the private folder, under the path it has at the start.
    // Both ways of ending the run have to clear that note, even though the path has changed by
    // then.
    QCOMPARE(recorded.size(), 1);
    QCOMPARE(recorded.first().path, work);
    // In the row that stops, the tool is running before the folder moves. In the other one the
    // move comes straight after start(), before the event loop has turned.
    if (!finish)
        QTRY_VERIFY_WITH_TIMEOUT(session.job() && session.job()->processId() > 0, finishTimeoutMs);
    QVERIFY(QDir().rename(folder, moved));
    // The path is not a text kept from the start: after the rename it names the new folder, with
    // the same file name.
    QCOMPARE(session.workPath(), QDir(moved).filePath(QFileInfo(work).fileName()));

    if (finish) {
        QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
        const ResizeOutcome outcome = outcomeOf(finishedSpy);
        QVERIFY2(outcome.succeeded, qPrintable(outcome.failureText));
        QVERIFY(outcome.output);
        QCOMPARE(outcome.output->fileFullPath, std::optional<QString>(QDir(moved).filePath(u"out.mp4"_s)));
        QCOMPARE(namesIn(moved), QStringList{u"out.mp4"_s});
        QCOMPARE(BlockingProbe::probe(QDir(moved).filePath(u"out.mp4"_s)).videoHeight, std::optional<qint64>(54));
    } else {
        session.stop();
        QCOMPARE(namesIn(moved), QStringList());
    }
    // Anything that still used the old path and created it again would show here.
    QVERIFY(!QFileInfo::exists(folder));
    QCOMPARE(TemporaryFolder::recordedWorkFiles(privateFolder.path()), QList<TemporaryFolder::WorkFileEntry>());
}

namespace {

// The entries of one logged argument line of the stand-in, by name: "-b:v" gives the value after it.
QString valueAfter(const QStringList &arguments, const QString &name)
{
    // Gives an empty string when the name is missing or stands last with nothing after it. Read as
    // a number that is 0.
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
}

QList<QStringList> loggedRuns(const QString &log)
{
    QList<QStringList> runs;
    for (const QString &line : QString::fromUtf8(TestSystem::fileBytes(log)).split(u'\n', Qt::SkipEmptyParts))
        runs.append(line.split(u'|'));
    return runs;
}

} // namespace

// A limit of 0 means no limit, and the tool then gets the plain list of arguments, with no rate
// and no pass options.
void TestResizeSession::noLimitRunsThePlainList()
{
    const QString folder = m_dir.filePath(u"no limit"_s);
    QVERIFY(QDir().mkpath(folder));
    const QString log = QDir(folder).filePath(u"arguments.log"_s);
    const QString tools = TestSystem::makeFakeTools(QDir(folder).filePath(u"tools"_s), "args:" + log.toUtf8());
    QVERIFY(!tools.isEmpty());
    MediaTools::setResourceFolder(tools);

    Diagnostics::Capture capture;
    ResizeSession session;
    session.setFitLimit(0);
    QSignalSpy startedSpy(&session, &ResizeSession::jobStarted);
    QSignalSpy finishedSpy(&session, &ResizeSession::finished);
    QCOMPARE(session.start(m_input, QDir(folder).filePath(u"out.mp4"_s), {96, 54}), QString());
    const QString workName = QFileInfo(session.workPath()).fileName();
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    QCOMPARE(startedSpy.count(), 1);
    const QList<QStringList> runs = loggedRuns(log);
    QCOMPARE(runs.size(), 1);
    QStringList arguments = runs.first();
    // Only the file name is compared, because the folder in front of it may be written in another
    // way than in workPath(). The entry is then removed, so that the rest can be compared as a
    // whole.
    QVERIFY2(arguments.last().endsWith(u'/' + workName), qPrintable(arguments.last()));
    arguments.removeLast();
    // Compares the order as well as the entries; a new option in the plain list has to be added
    // here in its place.
    QCOMPARE(arguments, (QStringList{u"-i"_s,
                                     m_clip,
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
                                     u"scale=96:54,setsar=1:1"_s,
                                     u"-colorspace"_s,
                                     u"smpte170m"_s,
                                     u"-color_primaries"_s,
                                     u"smpte170m"_s,
                                     u"-color_trc"_s,
                                     u"smpte170m"_s,
                                     u"-y"_s}));
    const ResizeOutcome outcome = outcomeOf(finishedSpy);
    QCOMPARE(outcome.limitBytes, 0);
    QVERIFY(!outcome.retried);
}

// Two real passes under a limit of about half of what the usual quality would take. Checked are
// the size reached, the progress over both passes, and that logs and records are gone at the end.
void TestResizeSession::fitLandsUnderTheLimit()
{
    const QString folder = m_dir.filePath(u"fit"_s);
    QVERIFY(QDir().mkpath(folder));
    const QString clip = QDir(folder).filePath(u"in.mp4"_s);
    // At the encoder's default quality this resize gives about 110 KB.
    QVERIFY(TestMedia::make(clip, {320, 180, 4, 2}));
    const QString output = QDir(folder).filePath(u"small.mp4"_s);
    constexpr qint64 limit = 50'000;
    QTemporaryDir privateFolder;
    QVERIFY(privateFolder.isValid());

    Diagnostics::Capture capture;
    ResizeSession session;
    session.setPrivateFolder(privateFolder.path());
    session.setFitLimit(limit);
    QList<double> percents;
    // Index of the first report that belongs to the second pass; -1 means that no second job was
    // started.
    qsizetype firstOfSecondPass = -1;
    int jobs = 0;
    connect(&session, &ResizeSession::progress, this, [&percents](double percent) { percents.append(percent); });
    // A new job is announced before its own reports, so the number of reports at the second start
    // is where the first pass ends.
    connect(&session, &ResizeSession::jobStarted, this, [&](const TranscodeRun *) {
        if (++jobs == 2)
            firstOfSecondPass = percents.size();
    });
    QSignalSpy finishedSpy(&session, &ResizeSession::finished);
    QCOMPARE(session.start(std::make_shared<const FileProbe>(BlockingProbe::probe(clip)), output, {160, 90}),
             QString());
    // The folder for the pass logs exists as soon as start() has returned, before the first pass
    // is launched.
    QCOMPARE(namesIn(privateFolder.path()).filter(u"passes-"_s).size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);

    const ResizeOutcome outcome = outcomeOf(finishedSpy);
    QVERIFY2(outcome.succeeded, qPrintable(outcome.failureText));
    QCOMPARE(outcome.limitBytes, limit);
    // The size in the outcome is that of the file as it stands on disk.
    QCOMPARE(outcome.bytes, QFileInfo(output).size());
    QVERIFY2(outcome.bytes <= limit, qPrintable(QString::number(outcome.bytes)));
    // Aimed at the limit, not merely below it.
    QVERIFY2(outcome.bytes >= limit * 8 / 10, qPrintable(QString::number(outcome.bytes)));
    QVERIFY(outcome.output);
    QCOMPARE(outcome.output->fileFullPath, std::optional<QString>(output));
    const FileProbe written = BlockingProbe::probe(output);
    QCOMPARE(written.videoWidth, std::optional<qint64>(160));
    QCOMPARE(written.videoHeight, std::optional<qint64>(90));
    QVERIFY(written.hasAudioTrack);
    QCOMPARE(namesIn(folder), (QStringList{u"in.mp4"_s, u"small.mp4"_s}));
    // The pass logs went with the run.
    QCOMPARE(namesIn(privateFolder.path()).filter(u"passes-"_s), QStringList());
    QCOMPARE(TemporaryFolder::recordedWorkFiles(privateFolder.path()), QList<TemporaryFolder::WorkFileEntry>());

    // Percent of both passes: the first up to half, the second from there.
    QCOMPARE(jobs, outcome.retried ? 3 : 2);
    // Each half has reports of its own; without this check the loop below could pass with one of
    // them empty.
    QVERIFY(firstOfSecondPass > 0 && firstOfSecondPass < percents.size());
    // A retry is another second pass, so its reports belong to the upper half too. The 101 leaves
    // room for a last time code that lies slightly past the length reckoned with.
    for (qsizetype i = 0; i < percents.size(); ++i) {
        if (i < firstOfSecondPass)
            QVERIFY2(percents[i] >= 0 && percents[i] <= 50, qPrintable(QString::number(percents[i])));
        else
            QVERIFY2(percents[i] >= 50 && percents[i] <= 101, qPrintable(QString::number(percents[i])));
    }
    QVERIFY2(percents.last() > 90, qPrintable(QString::number(percents.last())));
}

void TestResizeSession::encoderWritesItsCodec_data()
{
    QTest::addColumn<Encoder>("encoder");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("tag");

    QTest::newRow("H.264") << Encoder::H264 << u"h264"_s << u"avc1"_s;
    // H.265 in an MP4 file can be tagged hev1 or hvc1, so the codec's name alone does not settle
    // which one was written.
    QTest::newRow("H.265 as hvc1") << Encoder::H265 << u"hevc"_s << u"hvc1"_s;
    QTest::newRow("AV1 as av01") << Encoder::Av1 << u"av1"_s << u"av01"_s;
}

// Checks codec and tag both in the record the session hands out and in a fresh probe of the file,
// so an outcome that did not match the disk would be noticed.
void TestResizeSession::encoderWritesItsCodec()
{
    QFETCH(Encoder, encoder);
    QFETCH(QString, codec);
    QFETCH(QString, tag);

    const QString folder = m_dir.filePath(u"codec-"_s + codec);
    QVERIFY(QDir().mkpath(folder));
    const QString output = QDir(folder).filePath(u"small.mp4"_s);
    Diagnostics::Capture capture;
    ResizeSession session;
    QSignalSpy finishedSpy(&session, &ResizeSession::finished);
    // 128 x 72 and not the 96 x 54 used elsewhere, since the AV1 row needs at least 64 in both
    // directions.
    QCOMPARE(session.start(m_input, output, {128, 72, encoder}), QString());
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);

    // The end judgement took it: its frame size and its length.
    const ResizeOutcome outcome = outcomeOf(finishedSpy);
    QVERIFY2(outcome.succeeded, qPrintable(outcome.failureText + u'\n' + outcome.failureDetails));
    QVERIFY(outcome.output);
    QCOMPARE(outcome.output->videoCodec, codec);
    QCOMPARE(outcome.output->videoCodecTag, tag);
    const FileProbe written = BlockingProbe::probe(output);
    QCOMPARE(written.videoCodec, codec);
    QCOMPARE(written.videoCodecTag, tag);
    QCOMPARE(written.videoWidth, std::optional<qint64>(128));
    QCOMPARE(written.videoHeight, std::optional<qint64>(72));
    QVERIFY(written.hasAudioTrack);
    // 8-bit 4:2:0, as every player takes.
    QCOMPARE(TestMedia::probeOutput({u"-v"_s, u"error"_s, u"-select_streams"_s, u"v:0"_s, u"-show_entries"_s,
                                     u"stream=pix_fmt"_s, u"-of"_s, u"csv=p=0"_s, output})
                 .trimmed(),
             u"yuv420p"_s);
}

// The height of 54 is below the 64 that AV1 needs. The refusal comes from start(), with no job and
// no work file, and leaves the session free for the next start().
void TestResizeSession::av1RefusesASmallFrame()
{
    const QString folder = m_dir.filePath(u"av1-small"_s);
    QVERIFY(QDir().mkpath(folder));
    Diagnostics::Capture capture;
    ResizeSession session;
    QSignalSpy startedSpy(&session, &ResizeSession::jobStarted);
    QCOMPARE(session.start(m_input, QDir(folder).filePath(u"out.mp4"_s), {96, 54, Encoder::Av1}),
             u"AV1 needs a frame of at least 64 x 64. Choose a larger size or another encoder."_s);
    QVERIFY(!session.isRunning());
    QCOMPARE(namesIn(folder), QStringList());
    // The same frame in H.265 starts.
    QCOMPARE(session.start(m_input, QDir(folder).filePath(u"out.mp4"_s), {96, 54, Encoder::H265}), QString());
    // That the second start was accepted is all that matters, so its run is ended here without
    // waiting for it.
    session.stop();
}

// passes is the number of tool runs without a retry: two for H.265, and one for AV1, which goes
// straight at the rate.
void TestResizeSession::fitWithEachEncoder_data()
{
    QTest::addColumn<Encoder>("encoder");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("passes");

    QTest::newRow("H.265: two passes") << Encoder::H265 << u"hevc"_s << 2;
    QTest::newRow("AV1: one pass at the rate") << Encoder::Av1 << u"av1"_s << 1;
}

void TestResizeSession::fitWithEachEncoder()
{
    QFETCH(Encoder, encoder);
    QFETCH(QString, codec);
    QFETCH(int, passes);

    const QString folder = m_dir.filePath(u"fit-"_s + codec);
    QVERIFY(QDir().mkpath(folder));
    const QString clip = QDir(folder).filePath(u"in.mp4"_s);
    QVERIFY(TestMedia::make(clip, {320, 180, 4, 2}));
    const QString output = QDir(folder).filePath(u"small.mp4"_s);
    constexpr qint64 limit = 50'000;
    QTemporaryDir privateFolder;
    QVERIFY(privateFolder.isValid());

    Diagnostics::Capture capture;
    ResizeSession session;
    session.setPrivateFolder(privateFolder.path());
    session.setFitLimit(limit);
    QStringList jobs;
    double lastPercent = -1;
    bool percentsInRange = true;
    // Collects the verdict over all reports and checks it at the end, because a QVERIFY inside the
    // lambda would return from the lambda only.
    connect(&session, &ResizeSession::progress, this, [&](double percent) {
        percentsInRange = percentsInRange && percent >= 0 && percent <= 101;
        lastPercent = percent;
    });
    connect(&session, &ResizeSession::jobStarted, this, [&](const TranscodeRun *) { jobs.append(session.workPath()); });
    QSignalSpy finishedSpy(&session, &ResizeSession::finished);
    QCOMPARE(session.start(std::make_shared<const FileProbe>(BlockingProbe::probe(clip)), output, {160, 90, encoder}),
             QString());
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);

    const ResizeOutcome outcome = outcomeOf(finishedSpy);
    QVERIFY2(outcome.succeeded, qPrintable(outcome.failureText + u'\n' + outcome.failureDetails));
    QVERIFY2(outcome.bytes <= limit, qPrintable(QString::number(outcome.bytes)));
    // 30,000 of 50,000 bytes: a wider margin than the 8/10 asked of H.264 above, as this has to
    // hold for an encoder that works in a single pass too.
    QVERIFY2(outcome.bytes >= limit * 6 / 10, qPrintable(QString::number(outcome.bytes)));
    // A retry adds one run in either case.
    QCOMPARE(jobs.size(), outcome.retried ? passes + 1 : passes);
    QVERIFY(percentsInRange);
    QVERIFY2(lastPercent > 90, qPrintable(QString::number(lastPercent)));
    const FileProbe written = BlockingProbe::probe(output);
    QCOMPARE(written.videoCodec, codec);
    QCOMPARE(written.videoWidth, std::optional<qint64>(160));
    // Each pass line names the encoder.
    const QStringList lines = capture.lines().filter(u"-b:v"_s);
    QVERIFY(!lines.isEmpty());
    for (const QString &line : lines)
        QVERIFY2(line.contains(codec == u"hevc" ? u"libx265"_s : u"libsvtav1"_s), qPrintable(line));
    QCOMPARE(namesIn(privateFolder.path()).filter(u"passes-"_s), QStringList());
}

// The limit is chosen to lie between two margins. 16,000 bit/s over 4 s are 64,000 bits or 8,000
// bytes, and the container's 2,838 bytes make it 10,838, which is 762 below the limit. The run has
// to be accepted at the lowest rate rather than refused for want of the wider margin.
void TestResizeSession::fitOnePassBetweenItsMargins()
{
    const QString folder = m_dir.filePath(u"fit-margins"_s);
    QVERIFY(QDir().mkpath(folder));
    const QString clip = QDir(folder).filePath(u"in.mp4"_s);
    // Little but a counter moves: at 160 x 90 the encoder comes out under the least video rate.
    QVERIFY(TestMedia::run({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=size=320x180:rate=25:duration=4"_s, u"-c:v"_s,
                            u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s, clip}));
    const QString output = QDir(folder).filePath(u"small.mp4"_s);
    // 4 s without sound: the least video rate of 16 kbit/s and the container's 2,838 bytes need
    // 10,838. The narrow margin leaves them in 11.6 kB, a one-pass encoder's own margin does not.
    constexpr qint64 limit = 11'600;
    QTemporaryDir privateFolder;
    QVERIFY(privateFolder.isValid());

    Diagnostics::Capture capture;
    ResizeSession session;
    session.setPrivateFolder(privateFolder.path());
    session.setFitLimit(limit);
    QSignalSpy finishedSpy(&session, &ResizeSession::finished);
    QCOMPARE(
        session.start(std::make_shared<const FileProbe>(BlockingProbe::probe(clip)), output, {160, 90, Encoder::Av1}),
        QString());
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);

    const ResizeOutcome outcome = outcomeOf(finishedSpy);
    QVERIFY2(outcome.succeeded, qPrintable(outcome.failureText + u'\n' + outcome.failureDetails));
    QVERIFY2(outcome.bytes <= limit, qPrintable(QString::number(outcome.bytes)));
    // It landed below the limit at the first try, as it has to: at the lowest rate there is
    // nothing lower to go to.
    QVERIFY(!outcome.retried);
    QCOMPARE(BlockingProbe::probe(output).videoCodec, u"av1"_s);
    // One pass, at the floor.
    const QStringList lines = capture.lines().filter(u"-b:v"_s);
    QCOMPARE(lines.size(), 1);
    // The log shows the arguments in quotes, so option and value are matched together and 16000
    // cannot be found as part of a larger number.
    QVERIFY2(lines.first().contains(u"\"-b:v\", \"16000\""_s), qPrintable(lines.first()));
}

// Sizes are given in decimal megabytes, so 20,000 bytes read as 0.02 MB, and the 0.52 s of the
// clip are shown as 0:01. The size offered instead, 626 x 352, has even sides and very nearly the
// shape of 1920 x 1080.
void TestResizeSession::fitRefusedAtStart_data()
{
    QTest::addColumn<qint64>("width");
    QTest::addColumn<qint64>("height");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("expected");
    // The clip lasts 0.52 s.
    QTest::newRow("a smaller size would fit")
        << qint64(1920) << qint64(1080) << qint64(20'000)
        << u"0.02 MB is too small for 1920 x 1080 over 0:01. 626 x 352 would fit."_s;
    // At this limit no smaller size can be offered, so the sentence speaks of any frame size
    // instead of naming one.
    QTest::newRow("no size would") << qint64(96) << qint64(54) << qint64(2'000)
                                   << u"0.002 MB is too small for a video of 0:01 at any frame size."_s;
}

// The limit is judged before anything is set up: no signal, no work file, no folder for the passes
// and no record may come of a refused start.
void TestResizeSession::fitRefusedAtStart()
{
    QFETCH(qint64, width);
    QFETCH(qint64, height);
    QFETCH(qint64, limit);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QTemporaryDir privateFolder;
    QVERIFY(dir.isValid() && privateFolder.isValid());

    Diagnostics::Capture capture;
    ResizeSession session;
    session.setPrivateFolder(privateFolder.path());
    session.setFitLimit(limit);
    QSignalSpy startedSpy(&session, &ResizeSession::jobStarted);
    QSignalSpy finishedSpy(&session, &ResizeSession::finished);
    QCOMPARE(session.start(m_input, dir.filePath(u"out.mp4"_s), {width, height}), expected);
    QVERIFY(!session.isRunning());
    // Time for a late signal to show; a busy machine can delay one, never make one.
    QTest::qWait(50);
    QCOMPARE(startedSpy.count(), 0);
    QCOMPARE(finishedSpy.count(), 0);
    QCOMPARE(namesIn(dir.path()), QStringList());
    QCOMPARE(namesIn(privateFolder.path()), QStringList());
}

void TestResizeSession::fitRetriedOnce_data()
{
    QTest::addColumn<bool>("landsOnRetry"); // the second try copies the small clip, or the big one again
    QTest::newRow("under on the retry") << true;
    QTest::newRow("still over") << false;
}

void TestResizeSession::fitRetriedOnce()
{
    QFETCH(bool, landsOnRetry);
    QTemporaryDir dir;
    QTemporaryDir privateFolder;
    QVERIFY(dir.isValid() && privateFolder.isValid());
    const QString input = dir.filePath(u"in.mp4"_s);
    const QString small = dir.filePath(u"small.mp4"_s);
    const QString big = dir.filePath(u"big.mp4"_s);
    QVERIFY(TestMedia::make(input, {160, 90, 2, 2}));
    QVERIFY(TestMedia::make(small, {96, 54, 2, 2}));
    // Lossless noise: far over the limit, and a real video of the asked size and length.
    QVERIFY(
        TestMedia::run({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=96x54:rate=25:duration=2,noise=alls=100:allf=t"_s,
                        u"-c:v"_s, u"libx264"_s, u"-qp"_s, u"0"_s, u"-pix_fmt"_s, u"yuv420p"_s, big}));
    constexpr qint64 limit = 100'000;
    const qint64 smallBytes = QFileInfo(small).size();
    const qint64 bigBytes = QFileInfo(big).size();
    // The test depends on the limit lying between the two files, so a change in the encoder's
    // output shows here and not as a puzzling failure further down.
    QVERIFY2(smallBytes < limit && bigBytes > limit, qPrintable(u"%1 and %2 bytes"_s.arg(smallBytes).arg(bigBytes)));
    const QString log = dir.filePath(u"runs.log"_s);
    // The text begins with the behaviour, followed by a line each for the log, the file for the
    // second pass and the file for the retry.
    const QString tools = TestSystem::makeFakeTools(
        dir.filePath(u"tools"_s),
        "passes\n" + (QStringList{log, big, landsOnRetry ? small : big}.join(u'\n')).toUtf8());
    QVERIFY(!tools.isEmpty());
    MediaTools::setResourceFolder(tools);
    const QString outputFolder = dir.filePath(u"out"_s);
    QVERIFY(QDir().mkpath(outputFolder));
    const QString output = QDir(outputFolder).filePath(u"out.mp4"_s);

    Diagnostics::Capture capture;
    ResizeSession session;
    session.setPrivateFolder(privateFolder.path());
    session.setFitLimit(limit);
    QSignalSpy finishedSpy(&session, &ResizeSession::finished);
    QCOMPARE(session.start(std::make_shared<const FileProbe>(BlockingProbe::probe(input)), output, {96, 54}),
             QString());
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    const ResizeOutcome outcome = outcomeOf(finishedSpy);

    // One first pass, then the second twice, the retry lower and on the same log and work file.
    const QList<QStringList> runs = loggedRuns(log);
    // The first pass, the second pass and the retry. The first is not repeated, since its log
    // still describes the same video.
    QCOMPARE(runs.size(), 3);
    QCOMPARE(valueAfter(runs[0], u"-pass"_s), u"1"_s);
    // The first pass is run for its log alone, so its pictures go to the null muxer.
    QCOMPARE(runs[0].last(3), (QStringList{u"null"_s, u"-y"_s, u"/dev/null"_s}));
    QCOMPARE(valueAfter(runs[1], u"-pass"_s), u"2"_s);
    QCOMPARE(valueAfter(runs[2], u"-pass"_s), u"2"_s);
    const QString passLog = valueAfter(runs[0], u"-passlogfile"_s);
    QVERIFY2(passLog.startsWith(privateFolder.path() + u"/passes-"_s), qPrintable(passLog));
    QCOMPARE(valueAfter(runs[1], u"-passlogfile"_s), passLog);
    QCOMPARE(valueAfter(runs[2], u"-passlogfile"_s), passLog);
    // Were the rate the same or higher, the retry could not be expected to come out smaller.
    QVERIFY(valueAfter(runs[2], u"-b:v"_s).toLongLong() < valueAfter(runs[1], u"-b:v"_s).toLongLong());
    // Far over: the retry asks for the least rate a video gets, not for one the encoder refuses.
    QCOMPARE(valueAfter(runs[2], u"-b:v"_s), u"16000"_s);
    // Only the video pays for the retry; the sound keeps its rate.
    QCOMPARE(valueAfter(runs[2], u"-b:a"_s), valueAfter(runs[1], u"-b:a"_s));
    QCOMPARE(runs[2].last(), runs[1].last());

    QVERIFY(outcome.retried);
    QCOMPARE(outcome.limitBytes, limit);
    if (landsOnRetry) {
        QVERIFY2(outcome.succeeded, qPrintable(outcome.failureText));
        QCOMPARE(outcome.bytes, smallBytes);
        // The output is the retry's file byte for byte, with nothing left in it of the larger one
        // written to the same work file before.
        QCOMPARE(TestSystem::fileBytes(output), TestSystem::fileBytes(small));
        QCOMPARE(namesIn(outputFolder), QStringList{u"out.mp4"_s});
    } else {
        QVERIFY(!outcome.succeeded);
        QVERIFY(!outcome.output);
        static const QRegularExpression sentence(
            u"^The resized video is (\\d+\\.\\d+) MB, over the limit of 0\\.1 MB\\.$"_s);
        const QRegularExpressionMatch match = sentence.match(outcome.failureText);
        QVERIFY2(match.hasMatch(), qPrintable(outcome.failureText));
        // The sentence rounds to a tenth of a megabyte, so it may be off by 50,000 bytes:
        // 1,230,000 would read as 1.2 MB.
        QVERIFY2(std::abs(match.captured(1).toDouble() * 1e6 - double(bigBytes)) <= 50'000,
                 qPrintable(outcome.failureText));
        // The size is reported on failure too, so that the user can be told how far over it was.
        QCOMPARE(outcome.bytes, bigBytes);
        QCOMPARE(namesIn(outputFolder), QStringList());
    }
    // The stand-in's log went with the folder of the passes.
    QVERIFY(!QFileInfo::exists(passLog + u"-0.log"_s));
    QCOMPARE(namesIn(privateFolder.path()).filter(u"passes-"_s), QStringList());
}

void TestResizeSession::fitEndedInEitherPass_data()
{
    QTest::addColumn<int>("pass");
    QTest::addColumn<bool>("cancel"); // or stop
    QTest::newRow("cancel in the first pass") << 1 << true;
    QTest::newRow("cancel in the second pass") << 2 << true;
    QTest::newRow("stop in the first pass") << 1 << false;
    QTest::newRow("stop in the second pass") << 2 << false;
}

// Ends a run with a limit in its first or second pass, by cancel() or by stop(). Whichever it is,
// the session must not go on to the next pass, and the logs, the work file and its record have to
// go.
void TestResizeSession::fitEndedInEitherPass()
{
    QFETCH(int, pass);
    QFETCH(bool, cancel);
    QTemporaryDir dir;
    QTemporaryDir privateFolder;
    QVERIFY(dir.isValid() && privateFolder.isValid());
    const QString log = dir.filePath(u"runs.log"_s);
    std::shared_ptr<const FileProbe> input = m_input;
    if (pass == 1) {
        // The stand-in hangs on the input named "hang".
        useHangingTool();
        input = m_hangingInput;
    } else {
        const QString tools = TestSystem::makeFakeTools(dir.filePath(u"tools"_s),
                                                        "passes\n" + log.toUtf8() + "\nhang\nhang");
        QVERIFY(!tools.isEmpty());
        MediaTools::setResourceFolder(tools);
    }
    const QString outputFolder = dir.filePath(u"out"_s);
    QVERIFY(QDir().mkpath(outputFolder));

    Diagnostics::Capture capture;
    ResizeSession session;
    session.setPrivateFolder(privateFolder.path());
    session.setFitLimit(100'000);
    QSignalSpy startedSpy(&session, &ResizeSession::jobStarted);
    QSignalSpy finishedSpy(&session, &ResizeSession::finished);
    QCOMPARE(session.start(input, QDir(outputFolder).filePath(u"out.mp4"_s), {96, 54}), QString());
    // The count of started jobs tells which pass is running; job() and its process id tell that
    // the launch has really happened.
    QTRY_VERIFY_WITH_TIMEOUT(startedSpy.count() == pass && session.job() && session.job()->processId() > 0,
                             finishTimeoutMs);
    // The log has a line for each run, so two lines show that the second process has got as far as
    // reading its arguments.
    if (pass == 2)
        QTRY_COMPARE_WITH_TIMEOUT(loggedRuns(log).size(), 2, finishTimeoutMs);
    // Taken before the run is ended, while the job is sure to be there to ask.
    const qint64 pid = session.job()->processId();
    QVERIFY(pid > 0);

    if (cancel) {
        session.cancel();
        QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, 10000);
        const ResizeOutcome outcome = outcomeOf(finishedSpy);
        QVERIFY(outcome.cancelled);
        QVERIFY(!outcome.succeeded);
        QCOMPARE(outcome.failureText, QString());
    } else {
        session.stop();
    }
    QVERIFY(!session.isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!TestSystem::processExists(pid), finishTimeoutMs);
    // Time for a late signal to show; a busy machine can delay one, never make one.
    QTest::qWait(50);
    // Nothing more is launched after either.
    QCOMPARE(startedSpy.count(), pass);
    // cancel() is reported by finished(), stop() is not.
    QCOMPARE(finishedSpy.count(), cancel ? 1 : 0);
    QCOMPARE(namesIn(outputFolder), QStringList());
    QCOMPARE(namesIn(privateFolder.path()).filter(u"passes-"_s), QStringList());
    QCOMPARE(TemporaryFolder::recordedWorkFiles(privateFolder.path()), QList<TemporaryFolder::WorkFileEntry>());
}

namespace {

// "nb_read_frames=37" and the like for the first video stream, one field a line.
QMap<QString, QString> videoFields(const QString &path, const QString &entries, bool countFrames = false)
{
    // Each field comes out as name=value on a line of its own, without the section headings that
    // would otherwise have to be skipped.
    QStringList arguments{
        u"-select_streams"_s, u"v:0"_s, u"-show_entries"_s, entries, u"-of"_s, u"default=noprint_wrappers=1"_s, path};
    // Makes the probe tool decode the stream and count, which nb_read_frames depends on. It is an
    // option and so has to come before the path.
    if (countFrames)
        arguments.prepend(u"-count_frames"_s);
    QMap<QString, QString> fields;
    for (const QString &line : TestMedia::probeOutput(arguments).split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype equals = line.indexOf(u'=');
        // Skips lines without a name. The key is what follows the last colon, so "TAG:title=a=b"
        // gives "title", and the value keeps its own equals sign: "a=b".
        if (equals > 0)
            fields.insert(line.left(equals).section(u':', -1), line.mid(equals + 1));
    }
    return fields;
}

// One complete session in a call. A refusal or a run that takes too long gives a default outcome,
// so callers check succeeded before they look at the file.
ResizeOutcome resized(const QString &input, const QString &output, qint64 width, qint64 height, qint64 limit)
{
    // Declared before the session and therefore deleted after it, when nothing uses the folder any
    // more.
    QTemporaryDir privateFolder;
    Diagnostics::Capture quiet;
    ResizeSession session;
    session.setPrivateFolder(privateFolder.path());
    if (limit > 0)
        session.setFitLimit(limit);
    QSignalSpy finishedSpy(&session, &ResizeSession::finished);
    if (!session.start(std::make_shared<const FileProbe>(BlockingProbe::probe(input)), output, {width, height})
             .isEmpty())
        return {};
    // wait() tells only of an emission during the call, so the spy is asked as well before the run
    // is given up.
    if (!finishedSpy.wait(finishTimeoutMs) && finishedSpy.isEmpty())
        return {};
    return outcomeOf(finishedSpy);
}

} // namespace

// The frame counts are those of the generated clips. Each clip is resized once plainly and once
// under a limit, since the two ways use different argument lists.
void TestResizeSession::variableRateKeepsItsFrames_data()
{
    QTest::addColumn<bool>("irregular"); // else dropped frames
    QTest::addColumn<qint64>("limit");   // 0: no limit, one pass
    QTest::addColumn<QString>("frames");

    QTest::newRow("dropped frames, plain resize") << false << qint64(0) << u"37"_s;
    // The first pass's log must cover the frames the second one encodes.
    QTest::newRow("dropped frames, fit in") << false << qint64(60'000) << u"37"_s;
    QTest::newRow("screen recording, plain resize") << true << qint64(0) << u"60"_s;
    QTest::newRow("screen recording, fit in") << true << qint64(60'000) << u"60"_s;
}

// Counts decoded frames before and after. A conversion to a constant rate would add copies to fill
// the gaps, and a wrong handling of times would change the length.
void TestResizeSession::variableRateKeepsItsFrames()
{
    QFETCH(bool, irregular);
    QFETCH(qint64, limit);
    QFETCH(QString, frames);

    const QString folder = m_dir.filePath(u"variable %1 %2"_s.arg(irregular).arg(limit));
    QVERIFY(QDir().mkpath(folder));
    const QString input = QDir(folder).filePath(irregular ? u"recording.mkv"_s : u"dropped.mp4"_s);
    QVERIFY(irregular ? TestMedia::makeIrregular(input) : TestMedia::makeVariableRate(input));
    const auto in = videoFields(input, u"stream=nb_read_frames"_s, true);
    // Checks the generated clip first, so that the comparison further down cannot rest on an input
    // without the expected gaps.
    QCOMPARE(in.value(u"nb_read_frames"_s), frames);

    const QString output = QDir(folder).filePath(u"out.mp4"_s);
    const ResizeOutcome outcome = resized(input, output, 160, 90, limit);
    QVERIFY2(outcome.succeeded, qPrintable(outcome.failureText));
    if (limit > 0)
        QVERIFY2(outcome.bytes <= limit, qPrintable(QString::number(outcome.bytes)));
    const auto out = videoFields(output, u"stream=nb_read_frames"_s, true);
    // No frame repeated to fill the gaps, none stretched: within one frame of the input's length.
    QCOMPARE(out.value(u"nb_read_frames"_s), frames);
    // The video streams' own lengths, as the end judgement reads them.
    const double inSeconds = BlockingProbe::probe(input).videoDuration.value_or(0);
    const double outSeconds = BlockingProbe::probe(output).videoDuration.value_or(0);
    // An unknown length reads as 0 on both sides and the two would agree, so the input also has to
    // be longer than 1.9 s. The 0.04 s are one frame at 25 a second.
    QVERIFY2(inSeconds > 1.9 && std::abs(outSeconds - inSeconds) <= 0.04,
             qPrintable(u"%1 s from %2 s"_s.arg(outSeconds).arg(inSeconds)));
}

// HDR has to come out as tagged BT.709, while wide colour that is not HDR keeps its BT.2020 matrix
// and primaries. For untagged clips the tags follow from the size of the input, not of the output.
void TestResizeSession::hdrBecomesTaggedSdr_data()
{
    QTest::addColumn<QString>("transfer"); // empty: an untagged 8-bit clip, else 10-bit BT.2020 bars
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QStringList>("tags"); // the output's matrix, primaries and transfer

    // In the order in which the test puts its list together: matrix, primaries, transfer.
    const QStringList hd{u"bt709"_s, u"bt709"_s, u"bt709"_s};
    QTest::newRow("HDR10") << u"smpte2084"_s << 320 << 180 << hd;
    QTest::newRow("HLG") << u"arib-std-b67"_s << 320 << 180 << hd;
    QTest::newRow("10-bit BT.2020 SDR keeps its colours")
        << u"bt709"_s << 320 << 180 << QStringList{u"bt2020nc"_s, u"bt2020"_s, u"bt709"_s};
    // Untagged HD scaled to SD keeps the BT.709 an HD player assumes, said outright.
    QTest::newRow("untagged HD to SD") << QString() << 1280 << 720 << hd;
    QTest::newRow("untagged SD to HD") << QString() << 640 << 480
                                       << QStringList{u"smpte170m"_s, u"smpte170m"_s, u"smpte170m"_s};
}

// Reads the colour tags back from the output and, for the two HDR transfers, also compares the
// picture itself, since right tags on unconverted pixels would still look wrong.
void TestResizeSession::hdrBecomesTaggedSdr()
{
    QFETCH(QString, transfer);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QStringList, tags);

    const QString folder = m_dir.filePath(u"colour %1 %2"_s.arg(transfer).arg(width));
    QVERIFY(QDir().mkpath(folder));
    const QString input = QDir(folder).filePath(u"in.mp4"_s);
    // makeHdrBars() is given no size, so in those rows width and height only serve to work out the
    // size to ask for.
    if (transfer.isEmpty())
        QVERIFY(TestMedia::make(input, {width, height, 0.5, 0}));
    else
        QVERIFY(TestMedia::makeHdrBars(input, transfer, 0.5));
    const QString output = QDir(folder).filePath(u"out.mp4"_s);
    // The untagged clips cross from one class of size to the other: 1280 x 720 goes down to 640 x
    // 360, and 640 x 480 goes up to 1280 x 960. The bars are asked for at 640 x 360.
    const qint64 newWidth = width >= 1280 ? 640 : width * 2;
    const qint64 newHeight = width >= 1280 ? 360 : height * 2;
    const ResizeOutcome outcome = resized(input, output, newWidth, newHeight, 0);
    QVERIFY2(outcome.succeeded, qPrintable(outcome.failureText));
    const auto out = videoFields(output, u"stream=pix_fmt,color_space,color_primaries,color_transfer"_s);
    // The 10-bit inputs have to come out in 8 bits as well.
    QCOMPARE(out.value(u"pix_fmt"_s), u"yuv420p"_s);
    QCOMPARE(
        (QStringList{out.value(u"color_space"_s), out.value(u"color_primaries"_s), out.value(u"color_transfer"_s)}),
        tags);
    // The third BT.2020 row is left out, as its colours are kept and not converted.
    if (transfer == u"smpte2084" || transfer == u"arib-std-b67") {
        // The resized bars look like the SDR ones they were made from.
        const QString reference = QDir(folder).filePath(u"sdr.png"_s);
        QVERIFY(TestMedia::makeSdrBars(reference));
        const auto difference = TestMedia::barsDifference(output, reference);
        // The comparison may give no result, so that is ruled out before the figures are read.
        QVERIFY(difference);
        QVERIFY2(difference->saturation < 0.12, qPrintable(QString::number(difference->saturation)));
        QVERIFY2(difference->lightness < 0.03, qPrintable(QString::number(difference->lightness)));
    }
}

// A phone's recording carries its date and its place. The first is worth keeping; the second must
// not travel along with a video that is passed on.
void TestResizeSession::recordingDateKeptLocationDropped()
{
    const QString folder = m_dir.filePath(u"recording"_s);
    QVERIFY(QDir().mkpath(folder));
    const QString input = QDir(folder).filePath(u"phone.mov"_s);
    QVERIFY(TestMedia::makeRecording(input));
    const QString output = QDir(folder).filePath(u"out.mp4"_s);
    const ResizeOutcome outcome = resized(input, output, 160, 90, 0);
    QVERIFY2(outcome.succeeded, qPrintable(outcome.failureText));

    const QString tags = TestMedia::probeOutput(
        {u"-show_entries"_s, u"format_tags:stream_tags"_s, u"-of"_s, u"default=noprint_wrappers=1"_s, output});
    QVERIFY2(tags.contains(u"TAG:creation_time=2024-05-06T07:08:09.000000Z"_s), qPrintable(tags));
    // The same moment as above, written in local time: 09:08:09 at two hours ahead is 07:08:09
    // UTC. Both tags have to survive, the second with its offset.
    QVERIFY2(tags.contains(u"TAG:com.apple.quicktime.creationdate=2024-05-06T09:08:09+0200"_s), qPrintable(tags));
    QVERIFY2(!tags.contains(u"location"_s, Qt::CaseInsensitive), qPrintable(tags));
    // Looks for the latitude itself, in case it was carried over under a tag whose name does not
    // say location.
    QVERIFY2(!tags.contains(u"+48.8577"_s), qPrintable(tags));
}

// passesOver matters only when the first run is over the limit, so there are three rows and not
// four.
void TestResizeSession::fitAtTheUsualQuality_data()
{
    QTest::addColumn<bool>("firstOver");  // the run at the usual quality comes out over the limit
    QTest::addColumn<bool>("passesOver"); // and so do the two passes after it
    QTest::newRow("within the limit: one run") << false << false;
    QTest::newRow("over: two passes after it") << true << false;
    QTest::newRow("over after the passes and their retry") << true << true;
}

void TestResizeSession::fitAtTheUsualQuality()
{
    QFETCH(bool, firstOver);
    QFETCH(bool, passesOver);
    QTemporaryDir dir;
    QTemporaryDir privateFolder;
    QVERIFY(dir.isValid() && privateFolder.isValid());
    const QString input = dir.filePath(u"in.mp4"_s);
    const QString small = dir.filePath(u"small.mp4"_s);
    const QString big = dir.filePath(u"big.mp4"_s);
    QVERIFY(TestMedia::make(input, {160, 90, 2, 2}));
    QVERIFY(TestMedia::make(small, {96, 54, 2, 2}));
    QVERIFY(
        TestMedia::run({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=96x54:rate=25:duration=2,noise=alls=100:allf=t"_s,
                        u"-c:v"_s, u"libx264"_s, u"-qp"_s, u"0"_s, u"-pix_fmt"_s, u"yuv420p"_s, big}));
    constexpr qint64 limit = 100'000;
    const qint64 bigBytes = QFileInfo(big).size();
    QVERIFY2(QFileInfo(small).size() < limit && bigBytes > limit, qPrintable(QString::number(bigBytes)));
    const QString log = dir.filePath(u"runs.log"_s);
    // The first file named is what the plain run copies, the second what each second pass after it
    // copies.
    const QString tools = TestSystem::makeFakeTools(
        dir.filePath(u"tools"_s),
        "passes\n" + (QStringList{log, firstOver ? big : small, passesOver ? big : small}.join(u'\n')).toUtf8());
    QVERIFY(!tools.isEmpty());
    MediaTools::setResourceFolder(tools);
    const QString outputFolder = dir.filePath(u"out"_s);
    QVERIFY(QDir().mkpath(outputFolder));
    const QString output = QDir(outputFolder).filePath(u"out.mp4"_s);

    Diagnostics::Capture capture;
    ResizeSession session;
    session.setPrivateFolder(privateFolder.path());
    // The estimate says the usual quality gives less than the limit.
    session.setFitLimit(limit, 60'000);
    QList<double> percents;
    connect(&session, &ResizeSession::progress, this, [&percents](double percent) { percents.append(percent); });
    QSignalSpy finishedSpy(&session, &ResizeSession::finished);
    QCOMPARE(session.start(std::make_shared<const FileProbe>(BlockingProbe::probe(input)), output, {96, 54}),
             QString());
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    const ResizeOutcome outcome = outcomeOf(finishedSpy);

    // One run without passes or a rate; when over, both passes at a rate, on one log, and when
    // those are over too, their second pass once more, lower.
    const QList<QStringList> runs = loggedRuns(log);
    // One run when the first fits; three when two passes have to follow it; four when their second
    // pass has to be repeated at a lower rate.
    QCOMPARE(runs.size(), !firstOver ? 1 : passesOver ? 4 : 3);
    QVERIFY(!runs[0].contains(u"-pass"_s));
    QVERIFY(!runs[0].contains(u"-b:v"_s));
    QCOMPARE(outcome.limitBytes, limit);
    // Turning from the usual quality to the passes already counts as a retry, whether or not the
    // second pass is repeated after that.
    QCOMPARE(outcome.retried, firstOver);
    if (firstOver) {
        QCOMPARE(valueAfter(runs[1], u"-pass"_s), u"1"_s);
        QCOMPARE(valueAfter(runs[2], u"-pass"_s), u"2"_s);
        QCOMPARE(valueAfter(runs[2], u"-passlogfile"_s), valueAfter(runs[1], u"-passlogfile"_s));
        // Both passes have to aim at the same rate, or the log of the first would describe another
        // encode than the second one makes.
        QCOMPARE(valueAfter(runs[2], u"-b:v"_s), valueAfter(runs[1], u"-b:v"_s));
        QVERIFY(valueAfter(runs[2], u"-b:v"_s).toLongLong() >= 16000);
        // The second pass writes to the work file of the plain run, so the output that was too
        // large does not stay behind next to it.
        QCOMPARE(runs[2].last(), runs[0].last());
    }
    if (passesOver) {
        QCOMPARE(valueAfter(runs[3], u"-pass"_s), u"2"_s);
        QCOMPARE(valueAfter(runs[3], u"-passlogfile"_s), valueAfter(runs[1], u"-passlogfile"_s));
        // As in fitRetriedOnce(), the extra run reuses the log and asks for less.
        QVERIFY(valueAfter(runs[3], u"-b:v"_s).toLongLong() < valueAfter(runs[2], u"-b:v"_s).toLongLong());
    }
    if (!passesOver) {
        QVERIFY2(outcome.succeeded, qPrintable(outcome.failureText));
        // Equal bytes show that the large file of an earlier run was fully replaced.
        QCOMPARE(TestSystem::fileBytes(output), TestSystem::fileBytes(small));
    } else {
        QVERIFY(!outcome.succeeded);
        static const QRegularExpression sentence(
            u"^The resized video is (\\d+\\.\\d+) MB, over the limit of 0\\.1 MB\\.$"_s);
        QVERIFY2(sentence.match(outcome.failureText).hasMatch(), qPrintable(outcome.failureText));
        QCOMPARE(outcome.bytes, bigBytes);
        QCOMPARE(namesIn(outputFolder), QStringList());
    }
    QVERIFY(!percents.isEmpty());
    // With up to four runs behind one bar, no report may leave the range, whichever run it comes
    // from.
    for (const double percent : std::as_const(percents))
        QVERIFY2(percent >= 0 && percent <= 101, qPrintable(QString::number(percent)));
    QCOMPARE(namesIn(privateFolder.path()).filter(u"passes-"_s), QStringList());
}

// When the plan already gives the video the lowest rate allowed, a retry could not ask for less.
// The session has to report the failure after the two passes and not spend a third run on the same
// result.
void TestResizeSession::fitAtItsFloorIsNotRetried()
{
    QTemporaryDir dir;
    QTemporaryDir privateFolder;
    QVERIFY(dir.isValid() && privateFolder.isValid());
    const QString input = dir.filePath(u"in.mp4"_s);
    const QString big = dir.filePath(u"big.mp4"_s);
    QVERIFY(TestMedia::make(input, {320, 180, 2, 2}));
    QVERIFY(TestMedia::run({u"-f"_s, u"lavfi"_s, u"-i"_s,
                            u"testsrc2=size=640x360:rate=25:duration=2,noise=alls=100:allf=t"_s, u"-c:v"_s,
                            u"libx264"_s, u"-qp"_s, u"0"_s, u"-pix_fmt"_s, u"yuv420p"_s, big}));
    const auto probe = std::make_shared<const FileProbe>(BlockingProbe::probe(input));
    // A limit at which the audio gives way and the video gets exactly its floor.
    qint64 limit = 0;
    // Looks for the limit with FitPlan itself, in steps of 500 bytes from 60,000 on, and stops at
    // the first that fits. A fixed number would no longer be right as soon as the plan's floor or
    // its margins changed.
    for (qint64 bytes = 60'000; bytes <= 100'000 && limit == 0; bytes += 500) {
        const FitPlan plan = FitPlan::compute(FitPlan::inputFor(*probe, {640, 360}, bytes));
        if (plan.usable() && plan.videoBitsPerSecond == plan.videoFloorBitsPerSecond)
            limit = bytes;
    }
    // 0 means that no limit in the range puts the video exactly at its floor, and the rest of the
    // test would then show nothing.
    QVERIFY(limit > 0);
    QVERIFY(QFileInfo(big).size() > limit);
    const QString log = dir.filePath(u"runs.log"_s);
    const QString tools = TestSystem::makeFakeTools(dir.filePath(u"tools"_s),
                                                    "passes\n" + (QStringList{log, big, big}.join(u'\n')).toUtf8());
    QVERIFY(!tools.isEmpty());
    MediaTools::setResourceFolder(tools);
    const QString outputFolder = dir.filePath(u"out"_s);
    QVERIFY(QDir().mkpath(outputFolder));

    Diagnostics::Capture capture;
    ResizeSession session;
    session.setPrivateFolder(privateFolder.path());
    session.setFitLimit(limit);
    QSignalSpy finishedSpy(&session, &ResizeSession::finished);
    // The size has to be the one the plan was computed for, 640 x 360, because the floor was found
    // for that frame.
    QCOMPARE(session.start(probe, QDir(outputFolder).filePath(u"out.mp4"_s), {640, 360}), QString());
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    const ResizeOutcome outcome = outcomeOf(finishedSpy);

    // Both passes once: no lower second pass exists to ask for.
    QCOMPARE(loggedRuns(log).size(), 2);
    QVERIFY(!outcome.succeeded);
    QVERIFY(!outcome.retried);
    // The limit was searched for and the size comes from the encoder, so neither figure can be
    // written out here; only the form of the sentence is checked.
    static const QRegularExpression sentence(
        u"^The resized video is (\\d+(\\.\\d+)?) MB, over the limit of [\\d.]+ MB\\.$"_s);
    QVERIFY2(sentence.match(outcome.failureText).hasMatch(), qPrintable(outcome.failureText));
    // The size reported is that of the second pass's file, the last one written.
    QCOMPARE(outcome.bytes, QFileInfo(big).size());
    QCOMPARE(namesIn(outputFolder), QStringList());
}

QTEST_GUILESS_MAIN(TestResizeSession)
#include "test_resizesession.moc"
