/*
 * Runs the real encoding tool on generated clips and checks that a resize made in pieces matches
 * one made in a single run. A clip is made, probed and handed to the piecewise run directly or to
 * the session that chooses between both ways; the tests then wait for the finished signal and
 * examine the files. The argument and join lists are checked as text, without encoding. Failure
 * and cancelling must leave no output, no pieces folder and no child process behind. The clips
 * share one temporary folder, so the tests use different file names.
 */
#include "probe/fileprobe.h"
#include "transcode/failurecause.h"
#include "transcode/piecewiserun.h"
#include "transcode/resizearguments.h"
#include "transcode/resizejob.h"
#include "transcode/resizesession.h"
#include "util/mediatools.h"

#include "blockingprobe.h"
#include "testmedia.h"
#include "testsystem.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Four minutes, as an upper bound for a slow machine; a wait ends as soon as its signal arrives.
constexpr int finishTimeoutMs = 240000;
// Four pieces at once on any machine, of about three seconds each.
const PiecePlan::Limits smallPieces{8, 2, 3, 1};

// An empty result means that the tool was not found. initTestCase() checks for that once, so the
// tests use the path without asking again.
QString creator()
{
    return MediaTools::locate(QString::fromLatin1(MediaTools::creator));
}

// The packets' presentation times of the file's first stream of `kind` ("v" or "a"), ascending.
QList<double> packetTimes(const QString &path, const QString &kind)
{
    // The csv format with p=0 leaves out the section name, so each output line is a bare number.
    QList<double> times;
    const QString out = TestMedia::probeOutput(
        {u"-select_streams"_s, kind + u":0"_s, u"-show_entries"_s, u"packet=pts_time"_s, u"-of"_s, u"csv=p=0"_s, path});
    for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts))
        times.append(line.trimmed().toDouble());
    // Packets are stored in decoding order. With B-frames their presentation times jump back and
    // forth, so they are sorted before two files are compared by position.
    std::sort(times.begin(), times.end());
    return times;
}

// Text that is no number turns into 0, as after a failed probe.
double formatDuration(const QString &path)
{
    return TestMedia::probeOutput({u"-show_entries"_s, u"format=duration"_s, u"-of"_s, u"csv=p=0"_s, path})
        .trimmed()
        .toDouble();
}

// Unpacks the first argument of the first signal. If no signal came, a default result is returned
// instead of indexing an empty spy, so a failing check can still print it.
ResizeResult resultOf(const QSignalSpy &spy)
{
    return spy.isEmpty() ? ResizeResult{} : spy.first().first().value<ResizeResult>();
}

} // namespace

class TestPiecewiseRun final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls this after each test and each data row, so a process left over is blamed on
    // the row that started it.
    void cleanup();

    void sameAsTheSingleRun_data();
    void sameAsTheSingleRun();
    void argumentsOfAPiece();
    void failingPieceFailsTheRun();
    void sessionMakesTheOutputInPieces_data();
    void sessionMakesTheOutputInPieces();
    void cancelStopsEveryPiece();

private:
    std::shared_ptr<const FileProbe> probed(const QString &path);
    // Deleted with its contents when the test object goes away. The inputs, the outputs and, in
    // the direct runs, the folders of pieces are made in it.
    QTemporaryDir m_dir;
};

void TestPiecewiseRun::initTestCase()
{
    // The spies keep signal arguments as QVariant, which needs these types registered before the
    // first signal is recorded.
    qRegisterMetaType<ResizeResult>();
    qRegisterMetaType<ResizeOutcome>();
    QVERIFY(m_dir.isValid());
    // The tools are chosen before creator() looks one up, here and in the tests that follow.
    TestMedia::useBuildTools();
    QVERIFY(!creator().isEmpty());
}

// Polls for up to 20 s, because a process that was told to end is still listed until it has exited
// and been collected.
void TestPiecewiseRun::cleanup()
{
    // No piece may outlive its run.
    QTRY_VERIFY_WITH_TIMEOUT(TestSystem::childProcesses().isEmpty(), 20000);
}

std::shared_ptr<const FileProbe> TestPiecewiseRun::probed(const QString &path)
{
    return std::make_shared<const FileProbe>(BlockingProbe::probe(path));
}

// Each row holds a file name and the arguments that make the clip: 12 s at 25 fps, where -g 50
// puts a keyframe at least every 50 frames, or 2 s at the full rate. The variable rate row drops
// frames 9 to 17 of each 40, so 0.4 s pass between frames 8 and 18. The Matroska row leaves out
// the ultrafast preset, which would turn B-frames off.
void TestPiecewiseRun::sameAsTheSingleRun_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("make");

    const QStringList sound{u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:duration=12"_s};
    const QStringList keyframes{u"-c:v"_s, u"libx264"_s, u"-preset"_s,  u"ultrafast"_s,
                                u"-g"_s,   u"50"_s,      u"-pix_fmt"_s, u"yuv420p"_s};
    const QStringList picture{u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=320x180:rate=25:duration=12"_s};
    QTest::newRow("with sound") << u"sound.mp4"_s << picture + sound + keyframes + QStringList{u"-c:a"_s, u"aac"_s};
    QTest::newRow("no sound") << u"silent.mp4"_s << picture + keyframes;
    // Runs of frames missing, as a phone drops them: the times are no even grid.
    QTest::newRow("variable rate") << u"vfr.mp4"_s
                                   << picture + sound + keyframes
                                          + QStringList{
                                              u"-vf"_s,       u"select='not(between(mod(n\\,40)\\,9\\,17))'"_s,
                                              u"-fps_mode"_s, u"vfr"_s,
                                              u"-c:a"_s,      u"aac"_s};
    // B-frames in the input and its keyframes from Matroska's cues.
    QTest::newRow("matroska") << u"cues.mkv"_s
                              << picture + sound + QStringList{u"-c:v"_s,     u"libx264"_s, u"-g"_s,   u"50"_s,
                                                               u"-pix_fmt"_s, u"yuv420p"_s, u"-c:a"_s, u"aac"_s};
    // An input whose first frame comes after its start.
    QTest::newRow("late start") << u"late.mp4"_s
                                << picture + sound + keyframes
                                       + QStringList{u"-c:a"_s, u"aac"_s, u"-output_ts_offset"_s, u"1.5"_s};
}

// Encodes the same clip twice, once as one job and once in pieces, and compares packets instead of
// bytes. A frame lost or doubled at a join changes the packet count; a shifted piece changes the
// times.
void TestPiecewiseRun::sameAsTheSingleRun()
{
    QFETCH(QString, name);
    QFETCH(QStringList, make);

    const QString inputPath = m_dir.filePath(name);
    QString error;
    QVERIFY2(TestMedia::run(make + QStringList{inputPath}, &error), qPrintable(error));
    const auto input = probed(inputPath);
    QVERIFY(input->isValidMediaFile);
    const ResizeRequest request{160, 90};

    const QString singlePath = m_dir.filePath(u"single-"_s + QFileInfo(name).completeBaseName() + u".mp4"_s);
    ResizeJob single;
    QSignalSpy singleEnded(&single, &ResizeJob::finished);
    single.start(creator(), resizeArgumentList(*input, inputPath, singlePath, request));
    // The spy's wait() counts signals that arrive while it turns the event loop, so it follows
    // start() directly and relies on finished not being emitted inside start().
    QVERIFY(singleEnded.wait(finishTimeoutMs));
    QVERIFY2(resultOf(singleEnded).succeeded(), qPrintable(resultOf(singleEnded).standardError));

    const QString piecedPath = m_dir.filePath(u"pieced-"_s + QFileInfo(name).completeBaseName() + u".mp4"_s);
    PiecewiseRun run;
    QSignalSpy planned(&run, &PiecewiseRun::planned);
    QSignalSpy progressed(&run, &PiecewiseRun::progressed);
    QSignalSpy ended(&run, &PiecewiseRun::finished);
    QString folder;
    // The folder's path is noted as soon as the plan is made, so that the check after the end can
    // ask whether that folder is gone.
    connect(&run, &PiecewiseRun::planned, this, [&] { folder = run.piecesFolder(); });
    run.start(creator(), {input, inputPath, piecedPath, request, m_dir.path(), smallPieces});
    QVERIFY(ended.wait(finishTimeoutMs));
    QVERIFY2(resultOf(ended).succeeded(), qPrintable(resultOf(ended).standardError));
    QCOMPARE(planned.count(), 1);
    // With 8 cores, 2 a piece and at least 3 s each, 12 s can give four pieces. Three are enough
    // here, since keyframes decide where a cut can fall; two joins are then tested.
    QVERIFY2(run.plan().pieces.size() >= 3, qPrintable(QString::number(run.plan().pieces.size())));
    QVERIFY(!progressed.isEmpty());
    // The pieces went with the run.
    QVERIFY(!folder.isEmpty());
    QVERIFY(!QFileInfo::exists(folder));

    const QList<double> singleFrames = packetTimes(singlePath, u"v"_s);
    const QList<double> piecedFrames = packetTimes(piecedPath, u"v"_s);
    QVERIFY(!singleFrames.isEmpty());
    QCOMPARE(piecedFrames.size(), singleFrames.size());
    for (qsizetype i = 0; i < singleFrames.size(); ++i) {
        // Half a millisecond allows for the rounding of printed times and is far below the 40 ms
        // between two frames at 25 fps.
        QVERIFY2(qAbs(piecedFrames.at(i) - singleFrames.at(i)) < 0.0005,
                 qPrintable(u"frame %1: %2 against %3"_s.arg(i).arg(piecedFrames.at(i)).arg(singleFrames.at(i))));
    }
    // The frames on either side of each join, named for the record.
    for (const PiecePlan::Piece &piece : run.plan().pieces) {
        // The first piece has no join before it. For the others a frame must exist on both sides
        // of the cut: with a cut at 2.15 s and 25 fps these are the frames at 2.12 and 2.16 s.
        if (piece.from <= 0)
            continue;
        const auto after = std::lower_bound(singleFrames.begin(), singleFrames.end(), piece.from);
        QVERIFY(after != singleFrames.begin() && after != singleFrames.end());
    }
    const QList<double> singleSound = packetTimes(singlePath, u"a"_s);
    const QList<double> piecedSound = packetTimes(piecedPath, u"a"_s);
    // The pieces are made with -an and carry no sound, so the sound track has to match as a whole:
    // the same number of packets, and the same first and last time.
    QCOMPARE(piecedSound.size(), singleSound.size());
    QCOMPARE(piecedSound.isEmpty(), !input->hasAudioTrack);
    if (!singleSound.isEmpty()) {
        QVERIFY(qAbs(piecedSound.first() - singleSound.first()) < 0.0005);
        QVERIFY(qAbs(piecedSound.last() - singleSound.last()) < 0.0005);
    }
    QVERIFY2(qAbs(formatDuration(piecedPath) - formatDuration(singlePath)) < 0.05,
             qPrintable(u"%1 against %2"_s.arg(formatDuration(piecedPath)).arg(formatDuration(singlePath))));
    const FileProbe output = BlockingProbe::probe(piecedPath);
    QCOMPARE(output.videoWidth.value_or(0), 160);
    QCOMPARE(output.videoHeight.value_or(0), 90);
}

// Compares argument lists as text and encodes nothing, which is why pieces up to 9 s can be asked
// of a clip of one second. It covers a middle piece, the first and the last, since the ends of the
// input need fewer bounds.
void TestPiecewiseRun::argumentsOfAPiece()
{
    const QString inputPath = m_dir.filePath(u"arguments.mp4"_s);
    QVERIFY(TestMedia::make(inputPath, {320, 180, 1, 2}));
    const FileProbe input = BlockingProbe::probe(inputPath);
    const ResizeRequest request{160, 90};
    const QStringList whole = resizeArgumentList(input, inputPath, u"/out/piece.mp4"_s, request);

    const QStringList middle = PiecewiseRun::pieceArguments(input, inputPath, u"/out/piece.mp4"_s, request, {2.15, 4.5},
                                                            false, 3);
    // These stand before -i, so they act on the input: seek to 2.15 s and read 4.5 - 2.15 = 2.35
    // s. With -copyts the frames keep their place on the input's time line, which starts at zero
    // through the option after it.
    const QStringList bounds{u"-copyts"_s, u"-start_at_zero"_s, u"-ss"_s, u"2.150000"_s, u"-t"_s, u"2.350000"_s};
    QCOMPARE(middle.first(bounds.size()), bounds);
    // The resize's own list between, its filters after the trim at the piece's end, and the piece's
    // options before its output.
    QStringList trimmed = whole;
    // If there were no -vf, indexOf() would give -1 and this would be 0, which the next check
    // catches. Otherwise it is the position of the filter text.
    const qsizetype filters = whole.indexOf(u"-vf"_s) + 1;
    QVERIFY(filters > 0);
    // The trim ends at 4.5 and not at 2.35, because the kept time stamps count from the start of
    // the input and not from the piece.
    trimmed[filters] = u"trim=end=4.500000,"_s + whole.at(filters);
    QCOMPARE(middle.sliced(bounds.size(), whole.size() - 2), trimmed.first(whole.size() - 2));
    // Five entries are added before the closing -y and path, which makes seven at the end; the
    // total below counts the same five besides the six bounds.
    QCOMPARE(middle.last(7), (QStringList{u"-an"_s, u"-threads"_s, u"3"_s, u"-avoid_negative_ts"_s, u"disabled"_s,
                                          u"-y"_s, u"/out/piece.mp4"_s}));
    QCOMPARE(middle.size(), bounds.size() + whole.size() + 5);
    const QStringList first = PiecewiseRun::pieceArguments(input, inputPath, u"/out/piece.mp4"_s, request, {0, 2.15},
                                                           false, 0);
    // A piece that starts at 0 needs no seek, and a thread count of 0 leaves out -threads, so that
    // the encoder picks its own.
    QCOMPARE(first.first(4), (QStringList{u"-copyts"_s, u"-start_at_zero"_s, u"-t"_s, u"2.150000"_s}));
    QVERIFY(!first.contains(u"-threads"_s));
    const QStringList last = PiecewiseRun::pieceArguments(input, inputPath, u"/out/piece.mp4"_s, request, {4.5, 9},
                                                          true, 0);
    // The last piece has neither a length nor a trim. It runs to the end of the input, so a
    // duration that was read slightly short cannot cost the final frames.
    QVERIFY(!last.contains(u"-t"_s));
    QCOMPARE(last.at(last.indexOf(u"-vf"_s) + 1), whole.at(filters));

    // Each entry's inpoint is the piece's own start, since the pieces keep the input's time
    // stamps. The last entry has no duration, as its piece is open-ended. A quote in a path closes
    // the quoted text, adds an escaped quote and opens it again.
    const QByteArray list = PiecewiseRun::joinList({u"/p/a.mp4"_s, u"/p/it's.mp4"_s}, {{0, 2.15}, {2.15, 9}});
    QCOMPARE(list, QByteArray("ffconcat version 1.0\n"
                              "file '/p/a.mp4'\ninpoint 0.000000\nduration 2.150000\n"
                              "file '/p/it'\\''s.mp4'\ninpoint 2.150000\n"));
}

void TestPiecewiseRun::failingPieceFailsTheRun()
{
    const QString inputPath = m_dir.filePath(u"failing.mp4"_s);
    QString error;
    QVERIFY2(TestMedia::run({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=320x180:rate=25:duration=12"_s, u"-c:v"_s,
                             u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-g"_s, u"50"_s, inputPath},
                            &error),
             qPrintable(error));
    const auto input = probed(inputPath);
    const QString outputPath = m_dir.filePath(u"failing-out.mp4"_s);
    PiecewiseRun run;
    QSignalSpy ended(&run, &PiecewiseRun::finished);
    QString folder;
    // A folder where the second piece is to be written: that piece's run cannot open its output.
    connect(&run, &PiecewiseRun::planned, this, [&] {
        // The planned signal has to come before the second piece opens its output, or the folder
        // made here would be too late. A check that fails in this lambda leaves the lambda and not
        // the test.
        folder = run.piecesFolder();
        QVERIFY(run.piecePaths().size() >= 2);
        QVERIFY(QDir().mkdir(run.piecePaths().at(1)));
    });
    run.start(creator(), {input, inputPath, outputPath, {160, 90}, m_dir.path(), smallPieces});
    QVERIFY(ended.wait(finishTimeoutMs));
    const ResizeResult result = resultOf(ended);
    QVERIFY(!result.succeeded());
    QVERIFY(result.started);
    QVERIFY(!result.cancelled);
    // The result has to be that of the piece that failed: it started, ended by itself and gave a
    // nonzero code. A process that was killed would show as an abnormal exit.
    QVERIFY(result.normalExit);
    QVERIFY(result.exitCode != 0);
    QVERIFY2(result.standardError.contains(u"Is a directory"_s), qPrintable(result.standardError));
    // value(1) is used in place of at(1) because it gives an empty path if the list no longer has
    // a second entry after the run.
    const FailureExplanation explained = FailureCause::explain(
        {result.standardError, !result.normalExit, result.exitCode, inputPath, run.piecePaths().value(1)});
    QVERIFY(!explained.sentence.isEmpty());
    QVERIFY(explained.details.contains(u"Is a directory"_s));
    QVERIFY(!QFileInfo::exists(outputPath));
    QVERIFY(!folder.isEmpty());
    QVERIFY(!QFileInfo::exists(folder));
}

// The clip has 12 s at 25 fps, so the whole gives 300 frames and a start at 2 s leaves 250. For
// the last two rows, a frame of 57600 pixels against a unit of 57600 keeps the share at 2 cores,
// and 8 / 2 = 4 pieces go at once. Against 14400 it is four times as large, so the share is 8 and
// one piece at once means the single run.
void TestPiecewiseRun::sessionMakesTheOutputInPieces_data()
{
    QTest::addColumn<Encoder>("encoder");
    QTest::addColumn<double>("start"); // negative: the whole
    QTest::addColumn<bool>("pieced");
    QTest::addColumn<int>("frames");
    QTest::addColumn<qint64>("piecePixels");

    // smallPieces does not set this member, so it holds the default of the limits.
    const qint64 usual = smallPieces.piecePixels;
    QTest::newRow("the whole in H.264") << Encoder::H264 << -1.0 << true << 300 << usual;
    // The pieces and their join are for the whole input's H.264; the rest goes in one run.
    QTest::newRow("a stretch kept") << Encoder::H264 << 2.0 << false << 250 << usual;
    QTest::newRow("H.265") << Encoder::H265 << -1.0 << false << 300 << usual;
    // The session gives the plan the input's frame (320 x 180): as large as a piece's, two cores
    // each; four times as large, eight each, which leaves one piece at once.
    QTest::newRow("a frame as large as a piece's") << Encoder::H264 << -1.0 << true << 300 << qint64(320 * 180);
    QTest::newRow("a frame larger than a piece's") << Encoder::H264 << -1.0 << false << 300 << qint64(160 * 90);
}

void TestPiecewiseRun::sessionMakesTheOutputInPieces()
{
    QFETCH(Encoder, encoder);
    QFETCH(double, start);
    QFETCH(bool, pieced);
    QFETCH(int, frames);
    QFETCH(qint64, piecePixels);

    const QString inputPath = m_dir.filePath(u"session.mp4"_s);
    // The first row makes the input and the later rows use it again, while the private folder is
    // new for each row so that leftovers can be traced to it.
    if (!QFileInfo::exists(inputPath))
        QVERIFY(TestMedia::make(inputPath, {320, 180, 12, 2}));
    QTemporaryDir privateFolder;
    QVERIFY(privateFolder.isValid());
    const QString outputPath = m_dir.filePath(u"session-out.mp4"_s);
    ResizeSession session;
    session.setPrivateFolder(privateFolder.path());
    PiecePlan::Limits limits = smallPieces;
    limits.piecePixels = piecePixels;
    session.setPieceLimits(limits);
    QSignalSpy started(&session, &ResizeSession::jobStarted);
    QSignalSpy progress(&session, &ResizeSession::progress);
    QSignalSpy ended(&session, &ResizeSession::finished);
    ResizeRequest request{160, 90, encoder};
    // A negative start in the table leaves the request's start unset, which asks for the whole
    // input.
    if (start >= 0)
        request.startSeconds = start;
    // start() answers with a text that is empty when the resize could begin.
    QVERIFY(session.start(probed(inputPath), outputPath, request).isEmpty());
    QVERIFY(ended.wait(finishTimeoutMs));
    const ResizeOutcome outcome = ended.first().first().value<ResizeOutcome>();
    QVERIFY2(outcome.succeeded, qPrintable(outcome.failureText + u'\n' + outcome.failureDetails));
    // One job is announced even when several processes work on the pieces. The cast then tells
    // which kind of run the session chose.
    QCOMPARE(started.count(), 1);
    QCOMPARE(bool(qobject_cast<const PiecewiseRun *>(started.first().first().value<const TranscodeRun *>())), pieced);
    QVERIFY(!progress.isEmpty());
    QVERIFY(progress.last().first().toDouble() > 50);
    // Half a percent above 100 is allowed, as the last progress need not hit the end exactly.
    QVERIFY(progress.last().first().toDouble() <= 100.5);
    QVERIFY(outcome.output);
    QCOMPARE(outcome.output->videoWidth.value_or(0), 160);
    QCOMPARE(packetTimes(outputPath, u"v"_s).size(), frames);
    // Nothing of the pieces is left in the private folder.
    QCOMPARE(TestSystem::entriesOf(privateFolder.path()).filter(u"pieces-"_s), QStringList());
}

// Cancels while several processes are encoding. The input is large and long enough to keep them
// busy for a while, and {8, 2, 6, 1} makes up to 24 / 6 = 4 pieces.
void TestPiecewiseRun::cancelStopsEveryPiece()
{
    const QString inputPath = m_dir.filePath(u"cancel.mp4"_s);
    QString error;
    QVERIFY2(TestMedia::run({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=1920x1080:rate=25:duration=24"_s, u"-c:v"_s,
                             u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-g"_s, u"50"_s, inputPath},
                            &error),
             qPrintable(error));
    QTemporaryDir privateFolder;
    QVERIFY(privateFolder.isValid());
    const QString outputPath = m_dir.filePath(u"cancel-out.mp4"_s);
    ResizeSession session;
    session.setPrivateFolder(privateFolder.path());
    session.setPieceLimits({8, 2, 6, 1});
    QSignalSpy ended(&session, &ResizeSession::finished);
    QVERIFY(session.start(probed(inputPath), outputPath, {1280, 720}).isEmpty());
    const QString workPath = session.workPath();
    // The work file is there from the start. Checking it now gives meaning to the later check that
    // it is gone.
    QVERIFY(QFileInfo::exists(workPath));
    // Several pieces at work at once.
    QTRY_VERIFY_WITH_TIMEOUT(TestSystem::childProcesses().size() >= 2 || !ended.isEmpty(), finishTimeoutMs);
    // A fast machine may finish before two processes were seen. Nothing is left to cancel then, so
    // the test is skipped and not failed.
    if (!ended.isEmpty())
        QSKIP("The resize ended before it could be cancelled.");
    // The process ids are noted before the cancel, because a list taken afterwards would no longer
    // name the ones that must end.
    const QList<qint64> children = TestSystem::childProcesses();
    QVERIFY(!TestSystem::entriesOf(privateFolder.path()).filter(u"pieces-"_s).isEmpty());
    session.cancel();
    QVERIFY(ended.wait(finishTimeoutMs));
    const ResizeOutcome outcome = ended.first().first().value<ResizeOutcome>();
    QVERIFY(outcome.cancelled);
    QVERIFY(!outcome.succeeded);
    // Each process gets up to 20 s to disappear, since the session may report its end before the
    // system has removed the last one.
    for (const qint64 pid : children)
        QTRY_VERIFY_WITH_TIMEOUT(!TestSystem::processExists(pid), 20000);
    QVERIFY(!QFileInfo::exists(workPath));
    QVERIFY(!QFileInfo::exists(outputPath));
    QCOMPARE(TestSystem::entriesOf(privateFolder.path()).filter(u"pieces-"_s), QStringList());
}

// As in the other tests, main() comes with a core application and no display, and the moc output
// is included here for the class declared above.
QTEST_GUILESS_MAIN(TestPiecewiseRun)
#include "test_piecewiserun.moc"
