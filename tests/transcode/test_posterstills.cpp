/*
 * Checks the extraction of eleven still pictures spread over a video, from the planned tool
 * arguments to the finished files. Stills that follow the same keyframe can share one run, and the
 * tests compare such runs with separate ones byte by byte. Where the order, number or failure of
 * runs matters, a fake tool replaces the real one and takes its behaviour from the input path, in
 * some cases logging what it was asked to do. The options are set before the start, and the tests
 * turn the event loop until finished arrives. Clips and folders live in one temporary folder.
 */
#include "probe/fileprobe.h"
#include "transcode/keyframeindex.h"
#include "transcode/posterstills.h"
#include "transcode/resizearguments.h"
#include "util/mediatools.h"

#include "blockingprobe.h"
#include "testmedia.h"
#include "testsystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <limits>

#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

// The path is compiled in through a macro. This tool acts on words in the input path: "args:" logs
// the arguments to the named file, "sleep:" logs a start and an end with a pause between them, and
// "hang" and "crash" do as they say.
const QString fakeCreator = QStringLiteral(PLENMOOR_FAKE_CREATOR);
// Two minutes at most; the waits poll and go on as soon as the count is reached.
constexpr int finishTimeoutMs = 120000;

// A file that cannot be opened gives an empty array, and two of those would compare as equal. The
// callers therefore also check that one side is a JPEG or has a size.
QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Looks for the numbered stills alone, so a first picture, a last-frame file or a temporary file
// in the folder is not counted.
QStringList existingStills(const QString &folder)
{
    QStringList names;
    for (int n = 1; n <= PosterStills::stillCount; ++n) {
        if (QFileInfo::exists(PosterStills::stillPath(folder, n)))
            names << QStringLiteral("out%1.jpg").arg(n);
    }
    return names;
}

// The nice value is kept with the process id, so that a test can tell both which run it sees and
// at what priority it works.
struct Child
{
    qint64 pid = 0;
    int nice = 0;
};

// This process's live children running `name`, read from /proc: "pid (comm) state ppid ... nice ...".
QList<Child> childrenNamed(const QByteArray &name)
{
    QList<Child> children;
    const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        // Entries that are no processes have no such file, and a process may end between the
        // listing and this open; both are skipped.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The name may itself contain spaces and brackets, so it is taken from the first opening
        // bracket to the last closing one. Linux cuts it to 15 bytes, so a longer name would not
        // be found here.
        const qsizetype open = text.indexOf('(');
        const qsizetype close = text.lastIndexOf(')');
        if (open < 0 || close < open || text.mid(open + 1, close - open - 1) != name)
            continue;
        // From field 3 (state) on; nice is field 19.
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        // The split starts at field 3, which makes field 4, the parent, index 1 and field 19, the
        // nice value, index 16; hence at least 17 fields. State Z marks a process that has ended
        // and waits to be collected, and it does not count as live.
        if (fields.size() < 17 || fields.at(1) != self || fields.at(0) == "Z")
            continue;
        children.append({entry.toLongLong(), fields.at(16).toInt()});
    }
    return children;
}

// The still numbers each logged run wrote, in launch order: "4,5,6,7", or "end" for the run that
// looks for the last frame after stills that came out missing.
QStringList loggedRuns(const QString &log, const QString &folder)
{
    // A missing log gives an empty list, which differs from what the callers expect, so it shows
    // up as a failed comparison.
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList runs;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        // The fake writes one line per run with the arguments joined by a bar. A path that
        // contained a bar would be split in two.
        const QStringList arguments = line.split(u'|');
        QStringList numbers;
        // Stops one short of the end, because each -y is read together with the argument after it.
        // A shared run has one -y per still, so the four outputs out4.jpg to out7.jpg become
        // "4,5,6,7".
        for (qsizetype k = 0; k + 1 < arguments.size(); ++k) {
            if (arguments.at(k) != u"-y")
                continue;
            if (arguments.at(k + 1) == folder + u"/end.jpg"_s)
                numbers << u"end"_s;
            for (int n = 1; n <= PosterStills::stillCount; ++n) {
                if (arguments.at(k + 1) == PosterStills::stillPath(folder, n))
                    numbers << QString::number(n);
            }
        }
        // A run that writes neither a numbered still nor end.jpg adds an empty text, so the list
        // keeps one entry per run.
        runs << numbers.join(u',');
    }
    return runs;
}

} // namespace

class TestPosterStills final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void timeText_data();
    void timeText();
    void timesOfAVideo_data();
    void timesOfAVideo();
    void arguments();
    void paths();
    void microseconds_data();
    void microseconds();
    void timingFromReport_data();
    void timingFromReport();
    void plan_data();
    void plan();
    void sharedRunsWriteTheSameStills_data();
    void sharedRunsWriteTheSameStills();

    void sharedRunReportsStillsAsWritten();
    void firstStillLaunchesFirst_data();
    void firstStillLaunchesFirst();
    void lowPriorityRenicesRuns();
    void cutSharedRunKeepsReportedStills();
    void stopInsideAReportEndsTheReports();

    void realRunWritesElevenStills();
    void oneStill_data();
    void oneStill();
    void stillsPastTheLastFrame_data();
    void stillsPastTheLastFrame();
    void folderNameIsTakenLiterally_data();
    void folderNameIsTakenLiterally();
    void restartEmptiesFolder();
    void hangingRunsAreCut();
    void withoutToolFinishesLater();
    void failedLaunchesStillFinish();
    void parallelRunsAreBounded();
    void withFilter_data();
    void withFilter();
    void hdrStillsMatchTheSdrBars_data();
    void hdrStillsMatchTheSdrBars();
    void keyframePictureHelps_data();
    void keyframePictureHelps();
    void firstPictureComesBeforeTheStartStill();
    void stillsSameWithTheFirstPicture_data();
    void stillsSameWithTheFirstPicture();
    void fewCoresHoldTheOtherRuns_data();
    void fewCoresHoldTheOtherRuns();

private:
    // 24 s at 100 fps with a keyframe only at the start: the start still, at 12 s, is 1200 frames
    // from it.
    QString longGopClip();
    // Shared by the tests and removed with the test object. Tests that reuse a log or folder for
    // several rows clear it or let start() empty it.
    QTemporaryDir m_dir;
    QString m_creator;
    // A short clip made once for the tests that need a real video but do not care about its
    // keyframes. Its name has a space, so the arguments must keep a path in one piece.
    QString m_clip;
};

// Qt Test runs this first and skips the tests if a check in it fails, so they can rely on the
// tool, the fake and the clip being there.
void TestPosterStills::initTestCase()
{
    QVERIFY(m_dir.isValid());
    TestMedia::useBuildTools();
    m_creator = MediaTools::locate(QString::fromLatin1(MediaTools::creator));
    QVERIFY(!m_creator.isEmpty());
    QVERIFY(QFileInfo(fakeCreator).isExecutable());
    m_clip = m_dir.filePath(QStringLiteral("my clip.mp4"));
    QVERIFY(TestMedia::make(m_clip, {320, 180, 2, 0}));
}

// A time is written with the fewest digits that read back as the same double, and with a point
// even when it is whole. Exponents are spelled out as digits, so 1e-7 becomes 0.0000001, and
// values that are not finite become 0.0.
void TestPosterStills::timeText_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("whole") << 10.0 << QStringLiteral("10.0");
    QTest::newRow("zero") << 0.0 << QStringLiteral("0.0");
    QTest::newRow("shortest round trip") << 125.5 / 12 << QStringLiteral("10.458333333333334");
    QTest::newRow("no exponent for small") << 1e-7 << QStringLiteral("0.0000001");
    QTest::newRow("no exponent for large") << 1e21 << QStringLiteral("1000000000000000000000.0");
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << QStringLiteral("0.0");
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << QStringLiteral("0.0");
}

void TestPosterStills::timeText()
{
    QFETCH(double, seconds);
    QFETCH(QString, expected);
    QCOMPARE(PosterStills::timeText(seconds), expected);
}

// Still n lies at n twelfths of the duration, which leaves out both ends: 120 s gives 10, 20 ...
// 110. The texts are compared to the last digit, so the order of dividing and multiplying matters.
// A duration of 0 puts the eleven stills at 0.0.
void TestPosterStills::timesOfAVideo_data()
{
    QTest::addColumn<double>("duration");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("120 s") << 120.0
                           << QStringList{QStringLiteral("10.0"),  QStringLiteral("20.0"), QStringLiteral("30.0"),
                                          QStringLiteral("40.0"),  QStringLiteral("50.0"), QStringLiteral("60.0"),
                                          QStringLiteral("70.0"),  QStringLiteral("80.0"), QStringLiteral("90.0"),
                                          QStringLiteral("100.0"), QStringLiteral("110.0")};
    QTest::newRow("0 s") << 0.0 << QStringList(11, QStringLiteral("0.0"));
    // The quotient once, then times i: 7.3 / 12 * 3, not 7.3 * 3 / 12 (= 1.825).
    QTest::newRow("7.3 s") << 7.3 << QStringList{QStringLiteral("0.6083333333333333"),
                                                 QStringLiteral("1.2166666666666666"),
                                                 QStringLiteral("1.8249999999999997"),
                                                 QStringLiteral("2.433333333333333"),
                                                 QStringLiteral("3.0416666666666665"),
                                                 QStringLiteral("3.6499999999999995"),
                                                 QStringLiteral("4.258333333333333"),
                                                 QStringLiteral("4.866666666666666"),
                                                 QStringLiteral("5.475"),
                                                 QStringLiteral("6.083333333333333"),
                                                 QStringLiteral("6.691666666666666")};
    QTest::newRow("125.5 s")
        << 125.5
        << QStringList{
               QStringLiteral("10.458333333333334"), QStringLiteral("20.916666666666668"), QStringLiteral("31.375"),
               QStringLiteral("41.833333333333336"), QStringLiteral("52.29166666666667"),  QStringLiteral("62.75"),
               QStringLiteral("73.20833333333334"),  QStringLiteral("83.66666666666667"),  QStringLiteral("94.125"),
               QStringLiteral("104.58333333333334"), QStringLiteral("115.04166666666667")};
}

void TestPosterStills::timesOfAVideo()
{
    // The fake writes each run's arguments to a log, so this sees what start() really passes.
    QFETCH(double, duration);
    QFETCH(QStringList, expected);
    const QString folder = m_dir.filePath(QStringLiteral("times/Images"));
    // Only the parent is made here, because start() makes the last folder itself and does not
    // create parents.
    QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
    const QString log = m_dir.filePath(QStringLiteral("times.log"));
    // The rows use the same log, and lines left from an earlier row would be counted as runs of
    // this one.
    QFile::remove(log);
    const QString input = QStringLiteral("args:") + log;

    PosterStills stills;
    QSignalSpy finishedSpy(&stills, &PosterStills::finished);
    stills.start(fakeCreator, input, duration, folder);
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Starts with eleven empty texts, so a still that no run asked for stays empty and fails the
    // comparison at the end.
    QStringList times(PosterStills::stillCount);
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // The fake writes no still, so the last run looks for the last frame, from the start.
    QCOMPARE(lines.size(), PosterStills::stillCount + 1);
    // Taking the last line off leaves the eleven still runs for the loop. This run has no seek and
    // no frame limit: with -update it writes frame after frame to the same name, so the one that
    // remains is the last.
    QCOMPARE(lines.takeLast(), u"-v|quiet|-i|%1|-atomic_writing|1|-update|1|-y|%2/end.jpg"_s.arg(input, folder));
    for (const QString &line : std::as_const(lines)) {
        const QStringList arguments = line.split(u'|');
        // A single still takes twelve arguments, with its time at index 3 and its path at index
        // 11. The count is checked first, so that both can be read.
        QCOMPARE(arguments.size(), 12);
        const QString &time = arguments.at(3);
        const QString &still = arguments.at(11);
        bool found = false;
        // Runs may go side by side, so the log need not follow the order of the stills. The output
        // path tells which still a line belongs to.
        for (int n = 1; n <= PosterStills::stillCount && !found; ++n) {
            if (still == PosterStills::stillPath(folder, n)) {
                QCOMPARE(line, PosterStills::stillArguments(input, time, still).join(u'|'));
                times[n - 1] = time;
                found = true;
            }
        }
        QVERIFY2(found, qPrintable(line));
    }
    QCOMPARE(times, expected);
}

// In both lists the seek stands before the input, so the tool jumps near the time instead of
// decoding from the start. The keyframe form adds -noaccurate_seek, which accepts the frame where
// the jump lands, and this makes it quick. Paths with spaces stay single arguments, without
// quotes.
void TestPosterStills::arguments()
{
    QCOMPARE(PosterStills::stillArguments(QStringLiteral("/in dir/a b.mov"), QStringLiteral("10.0"),
                                          QStringLiteral("/tmp/x/Images/out1.jpg")),
             (QStringList{QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-ss"), QStringLiteral("10.0"),
                          QStringLiteral("-i"), QStringLiteral("/in dir/a b.mov"), QStringLiteral("-frames:v"),
                          QStringLiteral("1"), QStringLiteral("-update"), QStringLiteral("1"), QStringLiteral("-y"),
                          QStringLiteral("/tmp/x/Images/out1.jpg")}));
    QCOMPARE(PosterStills::keyframeArguments(QStringLiteral("/in dir/a b.mov"), QStringLiteral("15.0"),
                                             QStringLiteral("/tmp/x/Images/first.jpg")),
             (QStringList{u"-v"_s, u"quiet"_s, u"-noaccurate_seek"_s, u"-ss"_s, u"15.0"_s, u"-i"_s,
                          u"/in dir/a b.mov"_s, u"-copyts"_s, u"-frames:v"_s, u"1"_s, u"-update"_s, u"1"_s, u"-y"_s,
                          u"/tmp/x/Images/first.jpg"_s}));
}

// Paths are joined as plain text: a trailing slash on the folder is kept and gives a double slash,
// which the file system reads as one. Still numbers start at 1 and are not padded.
void TestPosterStills::paths()
{
    QCOMPARE(PosterStills::stillsFolder(QStringLiteral("/tmp/app")), QStringLiteral("/tmp/app/Images"));
    QCOMPARE(PosterStills::stillsFolder(QStringLiteral("/tmp/app/")), QStringLiteral("/tmp/app//Images"));
    QCOMPARE(PosterStills::stillPath(QStringLiteral("/tmp/app/Images"), 1), QStringLiteral("/tmp/app/Images/out1.jpg"));
    QCOMPARE(PosterStills::stillPath(QStringLiteral("/tmp/app/Images"), 11),
             QStringLiteral("/tmp/app/Images/out11.jpg"));
    QCOMPARE(PosterStills::firstPicturePath(QStringLiteral("/tmp/app/Images")),
             QStringLiteral("/tmp/app/Images/first.jpg"));
}

// Digits after the sixth are cut off and not rounded, so 1.8249999999999997 gives 1824999 and not
// 1825000. Accepted are digits with an optional point that has digits after it; a sign, an
// exponent or an empty text is refused. The last row has 22 digits before the point, more than 64
// bits can hold.
void TestPosterStills::microseconds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("expected"); // -1: not read
    QTest::newRow("whole") << QStringLiteral("10.0") << qint64(10000000);
    QTest::newRow("digits past the sixth dropped") << QStringLiteral("10.458333333333334") << qint64(10458333);
    QTest::newRow("just under a value") << QStringLiteral("1.8249999999999997") << qint64(1824999);
    QTest::newRow("few digits") << QStringLiteral("2.5") << qint64(2500000);
    QTest::newRow("no point") << QStringLiteral("3") << qint64(3000000);
    QTest::newRow("empty") << QString() << qint64(-1);
    QTest::newRow("point without digits") << QStringLiteral("3.") << qint64(-1);
    QTest::newRow("sign") << QStringLiteral("-2.5") << qint64(-1);
    QTest::newRow("letters") << QStringLiteral("1e5") << qint64(-1);
    QTest::newRow("past the range") << QStringLiteral("1000000000000000000000.0") << qint64(-1);
}

void TestPosterStills::microseconds()
{
    QFETCH(QString, text);
    QFETCH(qint64, expected);
    // Times without a sign cannot come out negative, so -1 is free to stand for no value.
    QCOMPARE(PosterStills::microseconds(text).value_or(-1), expected);
}

// A missing start time counts as 0, while one that is present but no number makes the whole timing
// unusable. The time base has to be a fraction with a nonzero denominator. The start may be
// negative: -0.08 s becomes -80000 microseconds.
void TestPosterStills::timingFromReport_data()
{
    QTest::addColumn<QString>("start");    // "absent": not in the report
    QTest::addColumn<QString>("timeBase"); // "absent": not given
    QTest::addColumn<bool>("read");
    QTest::addColumn<qint64>("startMicroseconds");
    QTest::newRow("usual") << u"0.000000"_s << u"1/12800"_s << true << qint64(0);
    QTest::newRow("negative start") << u"-0.080000"_s << u"1/90000"_s << true << qint64(-80000);
    QTest::newRow("no start time") << u"absent"_s << u"1001/30000"_s << true << qint64(0);
    QTest::newRow("no time base") << u"0.000000"_s << u"absent"_s << false << qint64(0);
    QTest::newRow("zero denominator") << u"0.000000"_s << u"1/0"_s << false << qint64(0);
    QTest::newRow("no slash") << u"0.000000"_s << u"12800"_s << false << qint64(0);
    QTest::newRow("start not a number") << u"N/A"_s << u"1/12800"_s << false << qint64(0);
}

void TestPosterStills::timingFromReport()
{
    QFETCH(QString, start);
    QFETCH(QString, timeBase);
    QFETCH(bool, read);
    QFETCH(qint64, startMicroseconds);
    // A table column cannot be left empty in a row, so the word "absent" is turned into a missing
    // value here.
    const auto given = [](const QString &text) {
        return text == u"absent" ? std::nullopt : std::optional<QString>(text);
    };
    // The keyframe index is the same in all rows, so a refusal can only come from the start or the
    // time base.
    const auto timing = StillTiming::from(given(start), given(timeBase), KeyframeIndex{{0.0}});
    QCOMPARE(timing.has_value(), read);
    if (read)
        QCOMPARE(timing->startMicroseconds, startMicroseconds);
}

// Stills that follow the same keyframe share a run, and the runs are ordered by how long they
// decode. In the 180 s row the stills lie 15 s apart and the keyframes 10 s: odd stills come 5 s
// after a keyframe and even ones right on it, so the odd ones go first. In the 30 s row the stills
// are 2.5 s apart, and 2.5 * 12800 = 32000 is the first offset within a run.
void TestPosterStills::plan_data()
{
    QTest::addColumn<double>("duration");
    QTest::addColumn<QList<double>>("keyframes");
    QTest::addColumn<QString>("timeBase");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QStringList>("runs");    // the stills of each run, in launch order
    QTest::addColumn<QStringList>("filters"); // every "-vf" value, in argument order

    // The plan in which each still has its own run and the order is that of the stills.
    const QStringList own{u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s, u"6"_s, u"7"_s, u"8"_s, u"9"_s, u"10"_s, u"11"_s};
    QTest::newRow("every frame a keyframe")
        << 30.0 << QList<double>{} << u"1/12800"_s << u"0.000000"_s << own << QStringList{};
    QTest::newRow("one still per keyframe")
        << 180.0 << QList<double>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170}
        << u"1/12800"_s << u"0.000000"_s
        << QStringList{u"1"_s, u"3"_s, u"5"_s, u"7"_s, u"9"_s, u"11"_s, u"2"_s, u"4"_s, u"6"_s, u"8"_s, u"10"_s}
        << QStringList{};
    // Runs that decode longest first: 9 .. 17.5, then 19.5 .. 27.5, then 0 .. 7.5.
    QTest::newRow("four keyframes in 30 s") << 30.0 << QList<double>{0, 9, 19.5, 28.16} << u"1/12800"_s << u"0.000000"_s
                                            << QStringList{u"4,5,6,7"_s, u"8,9,10,11"_s, u"1,2,3"_s}
                                            << QStringList{u"trim=end_frame=1"_s,
                                                           u"trim=start_pts=32000,trim=end_frame=1,setpts=PTS-32000"_s,
                                                           u"trim=start_pts=64000,trim=end_frame=1,setpts=PTS-64000"_s,
                                                           u"trim=start_pts=96000,trim=end_frame=1,setpts=PTS-96000"_s,
                                                           u"trim=end_frame=1"_s,
                                                           u"trim=start_pts=32000,trim=end_frame=1,setpts=PTS-32000"_s,
                                                           u"trim=start_pts=64000,trim=end_frame=1,setpts=PTS-64000"_s,
                                                           u"trim=start_pts=96000,trim=end_frame=1,setpts=PTS-96000"_s,
                                                           u"trim=end_frame=1"_s,
                                                           u"trim=start_pts=32000,trim=end_frame=1,setpts=PTS-32000"_s,
                                                           u"trim=start_pts=64000,trim=end_frame=1,setpts=PTS-64000"_s};
    // With 1.5 s added, in 1001/30000 s and rounded, the seeks start at 63, 81, 100, 118 ...: the
    // offsets follow the rounding of each seek, not multiples of the step (18.23).
    QTest::newRow("rounded to the time base, start time added")
        << 7.3 << QList<double>{0, 5} << u"1001/30000"_s << u"1.500000"_s
        << QStringList{u"1,2,3,4,5,6,7,8"_s, u"9,10,11"_s}
        << QStringList{u"trim=end_frame=1"_s,
                       u"trim=start_pts=18,trim=end_frame=1,setpts=PTS-18"_s,
                       u"trim=start_pts=37,trim=end_frame=1,setpts=PTS-37"_s,
                       u"trim=start_pts=55,trim=end_frame=1,setpts=PTS-55"_s,
                       u"trim=start_pts=73,trim=end_frame=1,setpts=PTS-73"_s,
                       u"trim=start_pts=91,trim=end_frame=1,setpts=PTS-91"_s,
                       u"trim=start_pts=110,trim=end_frame=1,setpts=PTS-110"_s,
                       u"trim=start_pts=128,trim=end_frame=1,setpts=PTS-128"_s,
                       u"trim=end_frame=1"_s,
                       u"trim=start_pts=18,trim=end_frame=1,setpts=PTS-18"_s,
                       u"trim=start_pts=37,trim=end_frame=1,setpts=PTS-37"_s};
}

// Builds the plan and takes it apart again: the still numbers give the grouping, the filter texts
// the offsets, and the remaining arguments are compared in full. No tool is started, so the paths
// need not exist.
void TestPosterStills::plan()
{
    QFETCH(double, duration);
    QFETCH(QList<double>, keyframes);
    QFETCH(QString, timeBase);
    QFETCH(QString, start);
    QFETCH(QStringList, runs);
    QFETCH(QStringList, filters);

    const QString input = QStringLiteral("/in dir/a.mp4");
    const QString folder = QStringLiteral("/tmp/x/Images");
    const auto timing = StillTiming::from(start, timeBase, KeyframeIndex{keyframes});
    QVERIFY(timing);
    const QList<PosterStills::Run> planned = PosterStills::plan(input, duration, folder, timing);

    QStringList plannedRuns;
    QStringList plannedFilters;
    for (const PosterStills::Run &run : planned) {
        QStringList numbers;
        for (int n : run.stills)
            numbers << QString::number(n);
        plannedRuns << numbers.join(u',');
        // Divides by 12 before multiplying, as the planner has to, because the other order can
        // differ in the last digit and so in the text.
        const QString first = PosterStills::timeText(run.stills.first() * (duration / 12));
        // A run with one still must have the same arguments as without sharing, and it adds no
        // filter. That is why the rows with single runs expect an empty filter list.
        if (run.stills.size() == 1) {
            QCOMPARE(run.arguments,
                     PosterStills::stillArguments(input, first, PosterStills::stillPath(folder, run.stills.first())));
            continue;
        }
        // Seeks to the first still, then one output per still.
        QCOMPARE(run.arguments.mid(0, 6), (QStringList{u"-v"_s, u"quiet"_s, u"-ss"_s, first, u"-i"_s, input}));
        // Six arguments open the input and ten belong to each output, so a run with four stills
        // has 6 + 4 * 10 = 46.
        QCOMPARE(run.arguments.size(), 6 + 10 * run.stills.size());
        for (qsizetype k = 0; k < run.stills.size(); ++k) {
            const QStringList output = run.arguments.mid(6 + 10 * k, 10);
            QCOMPARE(output.at(0), QStringLiteral("-vf"));
            plannedFilters << output.at(1);
            // Renamed into place when complete, so each still can be reported while the run goes on.
            QCOMPARE(output.mid(2), (QStringList{u"-frames:v"_s, u"1"_s, u"-atomic_writing"_s, u"1"_s, u"-update"_s,
                                                 u"1"_s, u"-y"_s, PosterStills::stillPath(folder, run.stills.at(k))}));
        }
    }
    QCOMPARE(plannedRuns, runs);
    QCOMPARE(plannedFilters, filters);

    // Without timing every still has its own run, in order.
    const QList<PosterStills::Run> plain = PosterStills::plan(input, duration, folder, std::nullopt);
    // Without timing the stills cannot be assigned to keyframes, so nothing is shared.
    QCOMPARE(plain.size(), PosterStills::stillCount);
    for (int n = 1; n <= PosterStills::stillCount; ++n)
        QCOMPARE(plain.at(n - 1).stills, QList<int>{n});
}

// Different frame rates, time bases, codecs and start times, each with keyframes far enough apart
// for stills to share one: -g 100 at 25 fps is 4 s, while the stills of the 12 s clip are 1 s
// apart. The last row holds a single word that the test takes as a request for a rotated clip.
void TestPosterStills::sharedRunsWriteTheSameStills_data()
{
    QTest::addColumn<QStringList>("encoding");
    const QStringList x264{u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s};
    // 12 s at 25 fps: every still falls exactly on a frame.
    QTest::newRow("stills on frames, B-frames")
        << (QStringList{u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=160x90:rate=25:duration=12"_s} + x264
            + QStringList{u"-g"_s, u"100"_s});
    QTest::newRow("NTSC rate, 7.3 s") << (QStringList{u"-f"_s, u"lavfi"_s, u"-i"_s,
                                                      u"testsrc2=size=160x90:rate=30000/1001:duration=7.3"_s}
                                          + x264 + QStringList{u"-g"_s, u"90"_s});
    // Its duration counts the 1.5 s, so the last stills lie past the end: missing either way.
    QTest::newRow("starts late") << (QStringList{u"-f"_s, u"lavfi"_s, u"-i"_s,
                                                 u"testsrc2=size=160x90:rate=25:duration=6"_s}
                                     + x264 + QStringList{u"-g"_s, u"75"_s, u"-output_ts_offset"_s, u"1.5"_s});
    QTest::newRow("another codec") << (QStringList{u"-f"_s, u"lavfi"_s, u"-i"_s,
                                                   u"testsrc2=size=160x90:rate=24:duration=6"_s}
                                       + QStringList{u"-c:v"_s, u"mpeg4"_s, u"-g"_s, u"60"_s, u"-bf"_s, u"2"_s});
    QTest::newRow("rotated") << QStringList{u"rotated"_s};
}

// Extracts the stills twice, with a run for each and with shared runs, and compares the files byte
// by byte. The separate runs are the measure: a shared run whose trim is off by a frame would give
// a different picture.
void TestPosterStills::sharedRunsWriteTheSameStills()
{
    QFETCH(QStringList, encoding);
    const QString clip = m_dir.filePath(
        QStringLiteral("shared %1.mp4").arg(QString::fromUtf8(QTest::currentDataTag())));
    if (encoding == QStringList{u"rotated"_s}) {
        QVERIFY(TestMedia::make(clip, {160, 90, 12, 0, 90}));
    } else {
        QString error;
        QVERIFY2(TestMedia::run(encoding + QStringList{u"-y"_s, clip}, &error), qPrintable(error));
    }
    const FileProbe probe = BlockingProbe::probe(clip);
    QVERIFY(probe.isValidMediaFile);
    const auto keyframes = KeyframeIndex::read(clip);
    QVERIFY(keyframes);
    const auto timing = StillTiming::from(probe.startTimeText, probe.videoTimeBase, *keyframes);
    QVERIFY(timing);
    // Else this would not test sharing.
    QVERIFY(PosterStills::plan(clip, probe.duration, QStringLiteral("/x"), timing).size() < PosterStills::stillCount);

    QStringList folders;
    // The first pass gives folders[0] with separate runs, the second folders[1] with shared ones.
    // The folder names carry 0 or 1 and come back for each row, since start() empties a folder it
    // finds.
    for (const bool shared : {false, true}) {
        const QString folder = m_dir.filePath(QStringLiteral("shared-%1/Images").arg(shared));
        QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
        PosterStills stills;
        QSignalSpy finishedSpy(&stills, &PosterStills::finished);
        stills.start(m_creator, clip, probe.duration, folder, shared ? timing : std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
        folders << folder;
    }
    int written = 0;
    for (int n = 1; n <= PosterStills::stillCount; ++n) {
        QFile own(PosterStills::stillPath(folders[0], n));
        QFile shared(PosterStills::stillPath(folders[1], n));
        // A still that is missing in both folders is accepted, as the late-starting clip may have
        // some; one that is missing in just one folder is a difference.
        QCOMPARE(shared.exists(), own.exists());
        if (!own.exists())
            continue;
        QVERIFY(own.open(QIODevice::ReadOnly) && shared.open(QIODevice::ReadOnly));
        const QByteArray bytes = own.readAll();
        QVERIFY(bytes.startsWith("\xff\xd8"));
        QVERIFY2(bytes == shared.readAll(), qPrintable(QStringLiteral("still %1 differs").arg(n)));
        ++written;
    }
    // Without this lower bound two empty folders would pass as equal.
    QVERIFY(written >= 8);
}

void TestPosterStills::sharedRunReportsStillsAsWritten()
{
    // One keyframe in 30 s: all eleven stills come from one run that decodes almost the whole clip.
    const QString clip = m_dir.filePath(u"one keyframe.mp4"_s);
    // A group of 750 frames at 25 fps is 30 s, the length of the clip, so the keyframe at the
    // start serves the stills at 2.5, 5 ... 27.5 s.
    QString error;
    QVERIFY2(TestMedia::run({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=160x90:rate=25:duration=30"_s, u"-c:v"_s,
                             u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-pix_fmt"_s, u"yuv420p"_s, u"-g"_s, u"750"_s,
                             clip},
                            &error),
             qPrintable(error));
    const FileProbe probe = BlockingProbe::probe(clip);
    const auto timing = StillTiming::read(clip, probe.startTimeText, probe.videoTimeBase);
    QVERIFY(timing);
    // Confirms that the clip leads to one run; with several runs an early report would prove
    // nothing about reports within a run.
    QCOMPARE(PosterStills::plan(clip, probe.duration, u"/x"_s, timing).size(), 1);

    const QString folder = m_dir.filePath(u"as written/Images"_s);
    QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
    PosterStills stills;
    QSignalSpy finishedSpy(&stills, &PosterStills::finished);
    QMap<int, QByteArray> bytesAtReport;
    QList<int> stillsPresentAtReport;
    // The file is read inside the slot, at the moment of the report. Reading it later could not
    // show whether it was complete by then.
    connect(&stills, &PosterStills::stillFinished, &stills, [&](int n, int) {
        QFile file(PosterStills::stillPath(folder, n));
        bytesAtReport.insert(n, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        stillsPresentAtReport << int(existingStills(folder).size());
    });
    stills.start(m_creator, clip, probe.duration, folder, timing);
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);

    // A map lists its keys in ascending order and holds each one once, so this checks that no
    // still is missed but not the order of the reports.
    QCOMPARE(bytesAtReport.keys(), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    for (int n = 1; n <= PosterStills::stillCount; ++n) {
        // Whole when reported: a complete JPEG that the rest of the run did not touch again.
        const QByteArray reported = bytesAtReport.value(n);
        // A JPEG opens with FF D8 and closes with FF D9; the second marker shows that the end of
        // the file was there too.
        QVERIFY2(reported.startsWith("\xff\xd8") && reported.endsWith("\xff\xd9"), qPrintable(QString::number(n)));
        QFile file(PosterStills::stillPath(folder, n));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(file.readAll() == reported, qPrintable(QString::number(n)));
    }
    // Reported while the run was still decoding towards the later stills, not at its end.
    QVERIFY2(stillsPresentAtReport.first() < PosterStills::stillCount,
             qPrintable(QString::number(stillsPresentAtReport.first())));
}

// With stills at 2.5, 5 ... 27.5 s, the keyframes give groups that decode for 7.5, 3.5, 3.5 and 8
// s. The longest goes first, and the two of 3.5 s keep their order. Choosing a still moves its
// whole run to the front and leaves the others as they were; 0 chooses none.
void TestPosterStills::firstStillLaunchesFirst_data()
{
    QTest::addColumn<double>("duration");
    QTest::addColumn<QList<double>>("keyframes");
    QTest::addColumn<int>("firstStill");
    QTest::addColumn<QStringList>("runs"); // the stills of each run, in launch order

    // Stills every 2.5 s; planned: 20 .. 27.5 (8 s of decoding), 2.5 .. 7.5, 10 .. 12.5, 15 .. 17.5.
    const QList<double> fourGroups{0, 9, 14, 19.5, 28.16};
    // The fake writes no still, so a run for the last frame follows the planned ones.
    QTest::newRow("planned order") << 30.0 << fourGroups << 0
                                   << QStringList{u"8,9,10,11"_s, u"1,2,3"_s, u"4,5"_s, u"6,7"_s, u"end"_s};
    QTest::newRow("still 6 moves its run up")
        << 30.0 << fourGroups << 6 << QStringList{u"6,7"_s, u"8,9,10,11"_s, u"1,2,3"_s, u"4,5"_s, u"end"_s};
    QTest::newRow("already first") << 30.0 << fourGroups << 10
                                   << QStringList{u"8,9,10,11"_s, u"1,2,3"_s, u"4,5"_s, u"6,7"_s, u"end"_s};
    QTest::newRow("one run per still") << 180.0 << QList<double>{0,  10,  20,  30,  40,  50,  60,  70,  80,
                                                                 90, 100, 110, 120, 130, 140, 150, 160, 170}
                                       << 6 << QStringList{u"6"_s,  u"1"_s, u"3"_s, u"5"_s, u"7"_s,  u"9"_s,
                                                           u"11"_s, u"2"_s, u"4"_s, u"8"_s, u"10"_s, u"end"_s};
}

void TestPosterStills::firstStillLaunchesFirst()
{
    QFETCH(double, duration);
    QFETCH(QList<double>, keyframes);
    QFETCH(int, firstStill);
    QFETCH(QStringList, runs);

    const QString folder = m_dir.filePath(u"first still/Images"_s);
    QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
    const QString log = m_dir.filePath(u"first still.log"_s);
    // An older log would put the runs of the previous row in front of this one's.
    QFile::remove(log);

    PosterStills stills;
    // One at a time, so the log's order is the launch order.
    stills.setMaxParallel(1);
    // Set before start(), which is when the order of the runs is decided.
    stills.setFirstStill(firstStill);
    QSignalSpy finishedSpy(&stills, &PosterStills::finished);
    stills.start(fakeCreator, u"args:"_s + log, duration, folder,
                 StillTiming::from(u"0.000000"_s, u"1/12800"_s, KeyframeIndex{keyframes}));
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    QCOMPARE(loggedRuns(log, folder), runs);
}

// Uses runs that hang, so that their priority can be read while they live. The change has to reach
// those already running and those started after it.
void TestPosterStills::lowPriorityRenicesRuns()
{
    const int own = ::getpriority(PRIO_PROCESS, 0);
    // A process without privileges can only raise its nice value, and 19 is the highest. From
    // there no lowering could be seen.
    if (own >= 19)
        QSKIP("This process already runs at the lowest priority.");

    const QString folder = m_dir.filePath(u"low priority"_s);
    PosterStills stills;
    stills.setMaxParallel(2);
    // Cuts the hanging runs, so that later ones start.
    stills.setRunTimeoutMs(400);
    // With two runs at once, the hanging ones fill both places and nothing new starts until the
    // time limit cuts them.
    stills.start(fakeCreator, u"hang"_s, 2.0, folder);

    QList<Child> first;
    // The assignment sits inside the polled condition, so `first` keeps the very list that met it.
    // A second look could find other processes.
    QTRY_VERIFY((first = childrenNamed("fakecreator")).size() == 2);
    for (const Child &child : std::as_const(first))
        QCOMPARE(child.nice, own);

    // The list is read right after the call, without turning the event loop, so the new priority
    // must be in force when it returns.
    stills.setLowPriority(true);
    const QList<Child> lowered = childrenNamed("fakecreator");
    QCOMPARE(lowered.size(), 2);
    for (const Child &child : lowered)
        QCOMPARE(child.nice, 19);

    const auto laterRunsAreLow = [&first] {
        const QList<Child> now = childrenNamed("fakecreator");
        // A run counts as later if its process id was not among the first two. These are the ones
        // that must begin low and not be lowered by the call above.
        const auto later = std::find_if(now.cbegin(), now.cend(), [&first](const Child &child) {
            return std::none_of(first.cbegin(), first.cend(),
                                [&child](const Child &old) { return old.pid == child.pid; });
        });
        return later != now.cend() && later->nice == 19;
    };
    QTRY_VERIFY(laterRunsAreLow());
    stills.stop();
    // Killed and let go without waiting; reaped once they have ended.
    QTRY_VERIFY_WITH_TIMEOUT(childrenNamed("fakecreator").isEmpty(), finishTimeoutMs);
}

void TestPosterStills::cutSharedRunKeepsReportedStills()
{
    // The real tool cannot be made to stop between two stills, so this one writes the run's first
    // still as the real one does (complete, then renamed into place) and hangs.
    const QByteArray still("\xff\xd8\xff\xe0 a still \xff\xd9");
    const QString source = m_dir.filePath(u"source still.jpg"_s);
    QFile sourceFile(source);
    QVERIFY(sourceFile.open(QIODevice::WriteOnly));
    sourceFile.write(still);
    sourceFile.close();
    const QString tool = m_dir.filePath(u"first still then hang"_s);
    QFile script(tool);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script drops arguments up to the first -y, so the path after it is $2. The copy gets a
    // temporary name and is then moved, so the final name appears with its full content. With exec
    // the sleep takes the place of the shell, so killing the tool leaves no sleeper behind.
    script.write("#!/bin/sh\nwhile [ $# -gt 0 ] && [ \"$1\" != -y ]; do shift; done\n"
                 "cp '"
                 + source.toUtf8() + "' \"$2.part\" && mv \"$2.part\" \"$2\"\nexec sleep 600\n");
    // Closing writes the text out, and it has to come before the start: Linux refuses to run a
    // file that is still open for writing.
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    const QString folder = m_dir.filePath(u"cut shared/Images"_s);
    QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
    const auto timing = StillTiming::from(u"0.000000"_s, u"1/12800"_s, KeyframeIndex{{0.0}});
    // With one keyframe at 0 the stills at 1, 2 ... 11 s share a run, so cutting it concerns all
    // eleven.
    QCOMPARE(PosterStills::plan(u"/in/clip.mp4"_s, 12.0, folder, timing).size(), 1);

    PosterStills stills;
    // Long enough for a busy machine to start the shell and copy the still before the cut.
    stills.setRunTimeoutMs(3000);
    QSignalSpy finishedSpy(&stills, &PosterStills::finished);
    QList<int> order;
    // How many stills had been reported once the loop turned after the first: the cut reports the
    // rest in one go, so only a still reported on its rename stands alone.
    qsizetype reportedAfterFirst = 0;
    // The zero timer fires when control is back in the event loop. If still 1 was reported by
    // itself, one report is counted by then; if it had waited for the cut, the eleven reports
    // would come in one go and the count would be 11.
    connect(&stills, &PosterStills::stillFinished, &stills, [&](int n, int) {
        order << n;
        if (order.size() == 1)
            QTimer::singleShot(0, &stills, [&] { reportedAfterFirst = order.size(); });
    });
    stills.start(tool, u"/in/clip.mp4"_s, 12.0, folder, timing);
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);

    // The stills that the cut run did not write are reported as well, in order, so a listener can
    // count to eleven even after a failure.
    QCOMPARE(order, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    // Still 1 when it was renamed into place, not only once the run was cut.
    QCOMPARE(reportedAfterFirst, 1);
    // Hidden files are listed too, so that a temporary file left in the folder would be seen.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{u"out1.jpg"_s});
    QFile kept(PosterStills::stillPath(folder, 1));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), still);
}

void TestPosterStills::stopInsideAReportEndsTheReports()
{
    // A shared run that writes nothing, and the run after it for the last frame that finds none
    // either, report all the stills at once.
    const QString folder = m_dir.filePath(u"stop inside/Images"_s);
    QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
    const QString log = m_dir.filePath(u"stop inside.log"_s);
    PosterStills stills;
    QSignalSpy stillSpy(&stills, &PosterStills::stillFinished);
    QSignalSpy finishedSpy(&stills, &PosterStills::finished);
    // Stops from inside the signal, while the reports of the other stills are still due in the
    // same pass. The spy was connected earlier, so it has counted the first report before the
    // stop.
    connect(&stills, &PosterStills::stillFinished, &stills, [&stills] { stills.stop(); });
    stills.start(fakeCreator, u"args:"_s + log, 12.0, folder,
                 StillTiming::from(u"0.000000"_s, u"1/12800"_s, KeyframeIndex{{0.0}}));
    QTRY_COMPARE_WITH_TIMEOUT(stillSpy.count(), 1, finishTimeoutMs);
    // Gives late reports time to arrive; the counts must be the same afterwards.
    QTest::qWait(100);
    QCOMPARE(stillSpy.count(), 1);
    // A stopped extraction ends silently: finished means that the work came to its own end.
    QCOMPARE(finishedSpy.count(), 0);
    QVERIFY(!stills.isRunning());
    QCOMPARE(loggedRuns(log, folder), (QStringList{u"1,2,3,4,5,6,7,8,9,10,11"_s, u"end"_s}));
}

// The plain case with the real tool and no timing, so each still has its own run. It checks the
// state before and after, one report for each still and files that open as JPEG.
void TestPosterStills::realRunWritesElevenStills()
{
    const QString folder = PosterStills::stillsFolder(m_dir.filePath(QStringLiteral("real")));
    QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
    PosterStills stills;
    QSignalSpy stillSpy(&stills, &PosterStills::stillFinished);
    QSignalSpy finishedSpy(&stills, &PosterStills::finished);
    stills.start(m_creator, m_clip, 2.0, folder);
    QVERIFY(stills.isRunning());
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    QVERIFY(!stills.isRunning());

    QCOMPARE(stillSpy.count(), PosterStills::stillCount);
    QList<int> numbers;
    for (int k = 0; k < stillSpy.count(); ++k) {
        numbers << stillSpy.at(k).at(0).toInt();
        // The second argument counts the reports so far, from 1 to 11, whatever still the report
        // is for.
        QCOMPARE(stillSpy.at(k).at(1).toInt(), k + 1);
    }
    // Runs that go side by side may end in any order, so the numbers are sorted before they are
    // compared.
    std::sort(numbers.begin(), numbers.end());
    QCOMPARE(numbers, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

    for (int n = 1; n <= PosterStills::stillCount; ++n) {
        QFile still(PosterStills::stillPath(folder, n));
        QVERIFY2(still.open(QIODevice::ReadOnly), qPrintable(still.fileName()));
        QVERIFY(still.read(2) == QByteArray("\xff\xd8")); // a JPEG
    }
}

// The clip lasts 2 s, so 0.7 lies inside it and 30 far behind it. The last three rows must end
// without a file: for lack of a frame, of a working tool or of any tool.
void TestPosterStills::oneStill_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<bool>("made");
    QTest::newRow("inside the clip") << u"real"_s << 0.7 << true;
    QTest::newRow("past its end") << u"real"_s << 30.0 << false;
    QTest::newRow("a tool that crashes") << u"crash"_s << 0.7 << false;
    QTest::newRow("no tool") << QString() << 0.7 << false;
}

void TestPosterStills::oneStill()
{
    QFETCH(QString, tool);
    QFETCH(double, seconds);
    QFETCH(bool, made);
    const QString still = m_dir.filePath(u"one %1.jpg"_s.arg(QString::number(seconds)));
    // An earlier still of the same name is no answer.
    QVERIFY(TestSystem::writeFile(still, "old"));
    // Any word other than "real" leads to the fake, and an empty one to an empty path, which
    // stands for a tool that was not found.
    QString program = tool == u"real" ? m_creator : tool.isEmpty() ? QString() : fakeCreator;
    const QString input = tool == u"crash" ? u"crash"_s : m_clip;
    PosterStills stills;
    QSignalSpy stillSpy(&stills, &PosterStills::stillFinished);
    QSignalSpy finishedSpy(&stills, &PosterStills::finished);
    stills.startOne(program, input, seconds, still, 160);
    // Nothing is reported from inside startOne(), even when there is no tool, so a caller has time
    // to connect or store the object first.
    QCOMPARE(stillSpy.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    // The single still is reported whether it was made or not, and the file decides. This differs
    // from start(), which without a tool reports no still before it finishes.
    QCOMPARE(stillSpy.count(), 1);
    QCOMPARE(stillSpy.at(0).at(0).toInt(), 1);
    QCOMPARE(stillSpy.at(0).at(1).toInt(), 1);
    // The old file is gone in the failing cases too, so a caller cannot take it for the new still.
    // A time past the end makes no file, with no fall-back to the last frame.
    QCOMPARE(QFileInfo::exists(still), made);
    if (made) {
        const FileProbe probe = BlockingProbe::probe(still);
        // The last argument of startOne() was the width asked for.
        QCOMPARE(probe.videoWidth, std::optional<qint64>(160));
    }
}

// The one-frame clip lasts 40 ms, which puts the first still at 3.3 ms, after the frame at 0. In
// the other clip the sound stretches the file to 3 s and the stills to 0.25 s apart: those at
// 0.25, 0.5 and 0.75 s find a frame, while the one at 1 s comes after the last frame at 0.96 s.
void TestPosterStills::stillsPastTheLastFrame_data()
{
    QTest::addColumn<QStringList>("encoding");
    QTest::addColumn<QString>("lastFrameTime");
    QTest::addColumn<QList<int>>("pastEnd"); // the stills that show the last frame

    const QStringList x264{u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s};
    // Its one frame lies before the first still's time, 1/12 of 40 ms.
    QTest::newRow("one frame")
        << (QStringList{u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=160x90:rate=25"_s, u"-frames:v"_s, u"1"_s} + x264)
        << u"0.0"_s << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // The file lasts 3 s, its video 1 s: stills 1 to 3 lie within the video.
    QTest::newRow("video ends before the sound")
        << (QStringList{u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=160x90:rate=25:duration=1"_s, u"-f"_s, u"lavfi"_s,
                        u"-i"_s, u"sine=duration=3"_s}
            + x264 + QStringList{u"-c:a"_s, u"aac"_s})
        << u"0.96"_s << QList<int>{4, 5, 6, 7, 8, 9, 10, 11};
}

// Stills for which the video has no frame left are to show its last frame instead of staying
// missing. The expected picture is cut out with the tool directly, then each still is compared
// with it.
void TestPosterStills::stillsPastTheLastFrame()
{
    QFETCH(QStringList, encoding);
    QFETCH(QString, lastFrameTime);
    QFETCH(QList<int>, pastEnd);
    const QString tag = QString::fromUtf8(QTest::currentDataTag());
    const QString clip = m_dir.filePath(u"past the end %1.mp4"_s.arg(tag));
    QString error;
    QVERIFY2(TestMedia::run(encoding + QStringList{u"-y"_s, clip}, &error), qPrintable(error));
    const FileProbe probe = BlockingProbe::probe(clip);
    QVERIFY(probe.isValidMediaFile);
    const QString lastFrame = m_dir.filePath(u"last frame %1.jpg"_s.arg(tag));
    QVERIFY2(TestMedia::run({u"-v"_s, u"quiet"_s, u"-ss"_s, lastFrameTime, u"-i"_s, clip, u"-frames:v"_s, u"1"_s,
                             u"-update"_s, u"1"_s, u"-y"_s, lastFrame},
                            &error),
             qPrintable(error));
    const QByteArray last = TestSystem::fileBytes(lastFrame);
    QVERIFY(last.startsWith("\xff\xd8"));

    const QString folder = m_dir.filePath(u"past the end %1/Images"_s.arg(tag));
    QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
    PosterStills stills;
    QSignalSpy stillSpy(&stills, &PosterStills::stillFinished);
    QSignalSpy finishedSpy(&stills, &PosterStills::finished);
    stills.start(m_creator, clip, probe.duration, folder);
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);

    QList<int> reported;
    for (const QList<QVariant> &signal : std::as_const(stillSpy))
        reported << signal.at(0).toInt();
    std::sort(reported.begin(), reported.end());
    QCOMPARE(reported, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    // Counts everything in the folder, so the file that held the last frame must be gone as well.
    QCOMPARE(TestSystem::entriesOf(folder).size(), PosterStills::stillCount);
    QList<int> showingLast;
    for (int n = 1; n <= PosterStills::stillCount; ++n) {
        const QByteArray bytes = TestSystem::fileBytes(PosterStills::stillPath(folder, n));
        QVERIFY2(bytes.startsWith("\xff\xd8"), qPrintable(u"still %1"_s.arg(n)));
        // The test pattern changes from frame to frame, so equal bytes identify the last frame,
        // and the stills within the video must not match it.
        if (bytes == last)
            showingLast << n;
    }
    QCOMPARE(showingLast, pastEnd);
}

// Separate and shared runs are built from different argument lists, so both must treat the path in
// the same way.
void TestPosterStills::folderNameIsTakenLiterally_data()
{
    QTest::addColumn<bool>("shared");
    QTest::newRow("one run per still") << false;
    QTest::newRow("shared run") << true;
}

void TestPosterStills::folderNameIsTakenLiterally()
{
    // The image writer would read "%d" as a frame number and "%%" as "%".
    QFETCH(bool, shared);
    const FileProbe probe = BlockingProbe::probe(m_clip);
    const auto keyframes = KeyframeIndex::read(m_clip);
    QVERIFY(keyframes);
    const auto timing = shared ? StillTiming::from(probe.startTimeText, probe.videoTimeBase, *keyframes) : std::nullopt;
    QCOMPARE(timing.has_value(), shared);
    // If the plan had eleven runs, the shared row would repeat the other one.
    if (shared)
        QVERIFY(PosterStills::plan(m_clip, 2.0, u"/x"_s, timing).size() < PosterStills::stillCount);

    const QString tag = QString::fromUtf8(QTest::currentDataTag());
    QStringList folders;
    // arg() fills the marker with the lowest number, here %1, and leaves the other percent signs
    // in the name. The plain name comes first and gives the pictures to compare with.
    for (const QString &name : {u"plain %1"_s.arg(tag), u"100%% %d %03d %1"_s.arg(tag)}) {
        const QString folder = m_dir.filePath(name + u"/Images"_s);
        QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
        PosterStills stills;
        QSignalSpy finishedSpy(&stills, &PosterStills::finished);
        stills.start(m_creator, m_clip, 2.0, folder, timing);
        QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
        folders << folder;
    }
    QCOMPARE(existingStills(folders[1]).size(), PosterStills::stillCount);
    for (int n = 1; n <= PosterStills::stillCount; ++n) {
        const QByteArray plain = TestSystem::fileBytes(PosterStills::stillPath(folders[0], n));
        QVERIFY(plain.startsWith("\xff\xd8"));
        QVERIFY2(TestSystem::fileBytes(PosterStills::stillPath(folders[1], n)) == plain,
                 qPrintable(u"still %1 differs"_s.arg(n)));
    }
    // Nothing was written under a name the writer made up.
    QCOMPARE(TestSystem::entriesOf(QFileInfo(folders[1]).path()), QStringList{u"Images"_s});
    // Eleven entries and no more: a temporary file left in the folder would be counted here.
    QCOMPARE(TestSystem::entriesOf(folders[1]).size(), PosterStills::stillCount);
}

// Starts one object three times on purpose: over a folder with foreign content, over its own
// result and into a place that does not exist. The folder is emptied before start() returns, so
// old stills cannot be mistaken for new ones.
void TestPosterStills::restartEmptiesFolder()
{
    const QString folder = m_dir.filePath(QStringLiteral("restart/Images"));
    QVERIFY(QDir().mkpath(folder));
    const QString marker = folder + QStringLiteral("/marker.txt");
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/nested")));
    QFile file(marker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    PosterStills stills;
    QSignalSpy finishedSpy(&stills, &PosterStills::finished);
    stills.start(m_creator, m_clip, 2.0, folder);
    QVERIFY(!QFileInfo::exists(marker));
    // Subfolders are removed as well as files, so the folder passed in has to be one that belongs
    // to the stills alone.
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/nested")));
    QVERIFY(QFileInfo(folder).isDir());
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    QCOMPARE(existingStills(folder).size(), PosterStills::stillCount);

    // The second extraction leaves nothing of the first behind, even when it makes no still.
    stills.start(QString(), m_clip, 2.0, folder);
    // Without a tool nothing new can appear, so the folder is empty because start() cleared it.
    QVERIFY(existingStills(folder).isEmpty());
    QVERIFY(QFileInfo(folder).isDir());
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 2, finishTimeoutMs);

    // The folder is made without parents.
    const QString orphan = m_dir.filePath(QStringLiteral("no such parent/Images"));
    stills.start(QString(), m_clip, 2.0, orphan);
    // The missing parent is not created and the folder stays absent, yet finished still comes, as
    // the count of 3 shows.
    QVERIFY(!QFileInfo::exists(orphan));
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 3, finishTimeoutMs);
}

// Runs that do not end by themselves are ended by the time limit, and each of their stills is
// reported as done although no file exists. With four at once the eleven go in three rounds of
// about 300 ms.
void TestPosterStills::hangingRunsAreCut()
{
    const QString folder = m_dir.filePath(QStringLiteral("hang"));
    PosterStills stills;
    stills.setRunTimeoutMs(300);
    stills.setMaxParallel(4);
    QSignalSpy stillSpy(&stills, &PosterStills::stillFinished);
    QSignalSpy finishedSpy(&stills, &PosterStills::finished);
    // The fake reads its behaviour from the input path.
    stills.start(fakeCreator, QStringLiteral("hang"), 2.0, folder);
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    QCOMPARE(stillSpy.count(), PosterStills::stillCount);
    QVERIFY(existingStills(folder).isEmpty());
    QVERIFY(!stills.isRunning());
}

void TestPosterStills::withoutToolFinishesLater()
{
    const QString folder = m_dir.filePath(QStringLiteral("notool"));
    PosterStills stills;
    QSignalSpy stillSpy(&stills, &PosterStills::stillFinished);
    QSignalSpy finishedSpy(&stills, &PosterStills::finished);
    stills.start(QString(), m_clip, 2.0, folder);
    // The end is reported later and not from inside start(), so a caller that connects or sets up
    // state after the call does not miss it. Until then the object counts as running.
    QCOMPARE(finishedSpy.count(), 0);
    QVERIFY(stills.isRunning());
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    // No run was tried, so no still is reported, unlike with a tool that fails to launch. The
    // folder is made all the same.
    QCOMPARE(stillSpy.count(), 0);
    QVERIFY(QFileInfo(folder).isDir());
    QVERIFY(!stills.isRunning());
}

void TestPosterStills::failedLaunchesStillFinish()
{
    const QString folder = m_dir.filePath(QStringLiteral("badtool"));
    PosterStills stills;
    QSignalSpy stillSpy(&stills, &PosterStills::stillFinished);
    QSignalSpy finishedSpy(&stills, &PosterStills::finished);
    // A path that is set but leads nowhere makes each launch fail, which takes another way through
    // the code than an empty path does.
    stills.start(m_dir.filePath(QStringLiteral("no such tool")), m_clip, 2.0, folder);
    QCOMPARE(stillSpy.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    // A failed launch could be counted twice, once as an error and once as an end; the short wait
    // would bring a second finished to light.
    QTest::qWait(50);
    QCOMPARE(finishedSpy.count(), 1);
    QCOMPARE(stillSpy.count(), PosterStills::stillCount);
    QCOMPARE(stillSpy.constLast().at(1).toInt(), PosterStills::stillCount);
    QVERIFY(existingStills(folder).isEmpty());
}

// Measures how many runs overlap from the marks they leave in a log, once at their start and once
// at their end.
void TestPosterStills::parallelRunsAreBounded()
{
    const QString folder = m_dir.filePath(QStringLiteral("parallel"));
    const QString log = m_dir.filePath(QStringLiteral("parallel.log"));
    PosterStills stills;
    stills.setMaxParallel(2);
    QSignalSpy finishedSpy(&stills, &PosterStills::finished);
    stills.start(fakeCreator, QStringLiteral("sleep:200:") + log, 2.0, folder);
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    int running = 0;
    int most = 0;
    int starts = 0;
    for (const QByteArray &line : lines) {
        if (line == "start") {
            ++starts;
            // Keeps the highest number of runs open at one time. The marks start, start, end,
            // start give 1, 2, 1, 2 and so a highest value of 2.
            most = std::max(most, ++running);
        } else if (line == "end") {
            --running;
        }
    }
    // One more for the last frame: the fake writes no still.
    QCOMPARE(starts, PosterStills::stillCount + 1);
    // As many ends as starts: no run was cut before it could leave its mark.
    QCOMPARE(running, 0);
    QVERIFY2(most <= 2, qPrintable(QString::number(most)));
    // Two at once really happened; a runner that serialises everything would show 1.
    QCOMPARE(most, 2);
}

// A filter belongs to the output that follows it, so a list with several outputs needs it in each.
// Where an output has filters, the new one is appended after a comma, behind the trims, and so
// handles just the frame that is kept. Where it has none, a new -vf goes in before that output's
// -y.
void TestPosterStills::withFilter_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");

    const QStringList single{u"-v"_s,        u"quiet"_s, u"-ss"_s,     u"1.0"_s, u"-i"_s, u"/in.mp4"_s,
                             u"-frames:v"_s, u"1"_s,     u"-update"_s, u"1"_s,   u"-y"_s, u"/s/out1.jpg"_s};
    QTest::newRow("no filter: as it is") << single << QString() << single;
    QTest::newRow("an output without filters gets one")
        << single << u"tm"_s
        << QStringList{u"-v"_s, u"quiet"_s,   u"-ss"_s, u"1.0"_s, u"-i"_s, u"/in.mp4"_s, u"-frames:v"_s,
                       u"1"_s,  u"-update"_s, u"1"_s,   u"-vf"_s, u"tm"_s, u"-y"_s,      u"/s/out1.jpg"_s};
    QTest::newRow("each output of a shared run, after its trims")
        << QStringList{u"-i"_s, u"/in.mp4"_s,     u"-vf"_s, u"trim=end_frame=1"_s,
                       u"-y"_s, u"/s/out1.jpg"_s, u"-vf"_s, u"trim=start_pts=5,trim=end_frame=1,setpts=PTS-5"_s,
                       u"-y"_s, u"/s/out2.jpg"_s}
        << u"tm"_s
        << QStringList{u"-i"_s, u"/in.mp4"_s,     u"-vf"_s, u"trim=end_frame=1,tm"_s,
                       u"-y"_s, u"/s/out1.jpg"_s, u"-vf"_s, u"trim=start_pts=5,trim=end_frame=1,setpts=PTS-5,tm"_s,
                       u"-y"_s, u"/s/out2.jpg"_s};
    QTest::newRow("one filtered output, one not")
        << QStringList{u"-i"_s, u"/in.mp4"_s, u"-vf"_s, u"scale=9:-2"_s, u"-y"_s, u"/a.jpg"_s, u"-y"_s, u"/b.jpg"_s}
        << u"tm"_s << QStringList{u"-i"_s,  u"/in.mp4"_s, u"-vf"_s, u"scale=9:-2,tm"_s, u"-y"_s, u"/a.jpg"_s,
                                  u"-vf"_s, u"tm"_s,      u"-y"_s,  u"/b.jpg"_s};
}

void TestPosterStills::withFilter()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    QCOMPARE(PosterStills::withFilter(arguments, filter), expected);
}

// One row takes the path that makes the eleven stills, the other the path for a single one, each
// with a different HDR transfer curve.
void TestPosterStills::hdrStillsMatchTheSdrBars_data()
{
    QTest::addColumn<QString>("transfer");
    QTest::addColumn<bool>("one"); // startOne(), else start()

    QTest::newRow("HDR10, the stills of an open") << u"smpte2084"_s << false;
    QTest::newRow("HLG, the still of a queue row") << u"arib-std-b67"_s << true;
}

// Makes colour bars in HDR and in SDR and measures how far a still of the first is from the
// second. The still without tone mapping is measured too, to show that the difference is large
// enough to be noticed.
void TestPosterStills::hdrStillsMatchTheSdrBars()
{
    QFETCH(QString, transfer);
    QFETCH(bool, one);

    const QString folder = m_dir.filePath(u"hdr "_s + transfer);
    QVERIFY(QDir().mkpath(folder));
    const QString clip = QDir(folder).filePath(u"bars.mp4"_s);
    const QString reference = QDir(folder).filePath(u"sdr.png"_s);
    QVERIFY(TestMedia::makeHdrBars(clip, transfer));
    QVERIFY(TestMedia::makeSdrBars(reference));
    const FileProbe probe = BlockingProbe::probe(clip);
    QVERIFY(!toneMapFilter(probe).isEmpty());

    // Makes one still with the given filter and measures it against the SDR bars. The result is
    // empty if the extraction does not end in time, which the callers check before using it.
    const auto stillOf = [&](const QString &filter, const QString &name) {
        PosterStills stills;
        // Set before either start, as the arguments of the runs are built from it.
        stills.setVideoFilter(filter);
        QSignalSpy finishedSpy(&stills, &PosterStills::finished);
        const QString stillsFolder = QDir(folder).filePath(name);
        QString still = QDir(folder).filePath(name + u".jpg"_s);
        if (one) {
            // Half the duration is also where still 6 of 12 parts lies, so both ways show the same
            // moment.
            stills.startOne(m_creator, clip, probe.duration / 2, still, 320);
        } else {
            stills.start(m_creator, clip, probe.duration, stillsFolder);
            still = PosterStills::stillPath(stillsFolder, 6);
        }
        if (!finishedSpy.wait(finishTimeoutMs))
            return std::optional<TestMedia::BarsDifference>();
        return TestMedia::barsDifference(still, reference);
    };

    // Without the tone mapping the bars come out pale: about half their saturation is gone.
    const auto plain = stillOf(QString(), u"plain"_s);
    QVERIFY(plain);
    QVERIFY2(plain->saturation > 0.3, qPrintable(QString::number(plain->saturation)));
    const auto mapped = stillOf(toneMapFilter(probe), u"mapped"_s);
    QVERIFY(mapped);
    // The limits leave a wide gap between the two cases, above 0.3 and below 0.12, so small
    // rounding in the colours cannot turn one into the other.
    QVERIFY2(mapped->saturation < 0.12, qPrintable(QString::number(mapped->saturation)));
    QVERIFY2(mapped->lightness < 0.03, qPrintable(QString::number(mapped->lightness)));
}

QString TestPosterStills::longGopClip()
{
    const QString clip = m_dir.filePath(u"long gop.mp4"_s);
    // Made on first use and kept for the tests that follow, because encoding 2400 frames takes
    // time.
    if (!QFileInfo::exists(clip)) {
        QString error;
        // A group of 2400 frames at 100 fps spans the 24 s, and a scene-cut threshold of 0 stops
        // the encoder from adding keyframes of its own.
        if (!TestMedia::run({u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=320x180:rate=100:duration=24"_s, u"-c:v"_s,
                             u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-pix_fmt"_s, u"yuv420p"_s, u"-g"_s,
                             u"2400"_s, u"-sc_threshold"_s, u"0"_s, u"-y"_s, clip},
                            &error))
            qWarning("%s", qPrintable(error));
    }
    return clip;
}

// An early picture pays when the still lies well after its keyframe: half a second is too little,
// one second is enough. Before the first keyframe the distance counts from the start, so 0.5 s
// gives no and 3 s gives yes. Without known keyframes the answer is yes.
void TestPosterStills::keyframePictureHelps_data()
{
    QTest::addColumn<QList<double>>("keyframes");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<bool>("helps");

    const QList<double> everyTen{0, 10, 20};
    QTest::newRow("far after its keyframe") << everyTen << 15.0 << true;
    QTest::newRow("on its keyframe") << everyTen << 10.0 << false;
    QTest::newRow("just after") << everyTen << 10.5 << false;
    QTest::newRow("a second after") << everyTen << 11.0 << true;
    QTest::newRow("before the first keyframe, near the start") << QList<double>{2.0} << 0.5 << false;
    QTest::newRow("before the first keyframe, far from the start") << QList<double>{5.0} << 3.0 << true;
    QTest::newRow("keyframes not known") << QList<double>{} << 10.0 << true;
}

void TestPosterStills::keyframePictureHelps()
{
    QFETCH(QList<double>, keyframes);
    QFETCH(double, seconds);
    QFETCH(bool, helps);
    // Here an empty list means that the keyframes are unknown and gives no timing. It is not
    // passed on as an index, because an empty index means that every frame is a keyframe.
    const auto timing = keyframes.isEmpty() ? std::nullopt
                                            : StillTiming::from(u"0.000000"_s, u"1/12800"_s, KeyframeIndex{keyframes});
    QCOMPARE(PosterStills::keyframePictureHelps(seconds, timing), helps);
}

// For a clip whose middle still takes long to reach, a quick picture from the keyframe before it
// must be shown first. The order of the signals is recorded as words in one list, so that the
// picture and the stills can be compared.
void TestPosterStills::firstPictureComesBeforeTheStartStill()
{
    const QString clip = longGopClip();
    const FileProbe probe = BlockingProbe::probe(clip);
    QVERIFY(probe.isValidMediaFile);
    const auto timing = StillTiming::read(clip, probe.startTimeText, probe.videoTimeBase);
    QVERIFY(timing);
    const QString folder = m_dir.filePath(u"first picture/Images"_s);
    QVERIFY(QDir().mkpath(QFileInfo(folder).path()));

    PosterStills stills;
    // The quick picture belongs to the chosen first still: number 6, at half of 24 s.
    stills.setFirstStill(6);
    stills.setFirstPicture(true);
    QStringList events;
    QString picture;
    connect(&stills, &PosterStills::firstPictureReady, this, [&](const QString &path) {
        events << u"picture"_s;
        picture = path;
        // The file has to be there, with content, when the signal is emitted, since a listener may
        // load it at once.
        QVERIFY(QFileInfo(path).size() > 0);
    });
    // The signal has two arguments; a slot may take fewer, and the running count is not needed
    // here.
    connect(&stills, &PosterStills::stillFinished, this, [&](int n) { events << QString::number(n); });
    QSignalSpy finishedSpy(&stills, &PosterStills::finished);
    stills.start(m_creator, clip, probe.duration, folder, timing);
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);

    // Eleven stills and the picture, which is reported by its own signal and not counted as a
    // still.
    QCOMPARE(events.size(), PosterStills::stillCount + 1);
    QCOMPARE(events.count(u"picture"_s), 1);
    QVERIFY2(events.indexOf(u"picture"_s) < events.indexOf(u"6"_s), qPrintable(events.join(u' ')));
    QCOMPARE(picture, PosterStills::firstPicturePath(folder));
    // The first frame of the video, its only keyframe before the start still.
    const QString reference = m_dir.filePath(u"first picture reference.jpg"_s);
    QVERIFY(TestMedia::run(
        {u"-v"_s, u"quiet"_s, u"-i"_s, clip, u"-frames:v"_s, u"1"_s, u"-update"_s, u"1"_s, u"-y"_s, reference}));
    QCOMPARE(bytesOf(picture), bytesOf(reference));
    // The chosen still is not replaced by the quick picture: it shows the frame at 12 s, not the
    // one at 0.
    QVERIFY(bytesOf(PosterStills::stillPath(folder, 6)) != bytesOf(picture));
}

// The core count decides whether the other runs wait for the first ones, so both ways are taken.
void TestPosterStills::stillsSameWithTheFirstPicture_data()
{
    QTest::addColumn<int>("cores");
    QTest::newRow("two cores: the others wait") << 2;
    QTest::newRow("eight cores: the others run beside") << 8;
}

// Extracts once without and once with the first picture, with the same first still. The extra run
// and the thread settings may change when things happen but not what the stills contain.
void TestPosterStills::stillsSameWithTheFirstPicture()
{
    QFETCH(int, cores);
    const QString clip = longGopClip();
    const FileProbe probe = BlockingProbe::probe(clip);
    QVERIFY(probe.isValidMediaFile);
    const auto timing = StillTiming::read(clip, probe.startTimeText, probe.videoTimeBase);
    QVERIFY(timing);

    QStringList folders;
    for (const bool withPicture : {false, true}) {
        const QString folder = m_dir.filePath(QStringLiteral("same %1 %2/Images").arg(cores).arg(withPicture));
        QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
        PosterStills stills;
        stills.setFirstStill(6);
        // The plain pass also leaves the decoder threads at their default, so it serves as the
        // measure for both changes.
        if (withPicture) {
            stills.setFirstPicture(true);
            stills.setDecoderThreadsForCores(cores);
        }
        QSignalSpy pictureSpy(&stills, &PosterStills::firstPictureReady);
        QSignalSpy finishedSpy(&stills, &PosterStills::finished);
        stills.start(m_creator, clip, probe.duration, folder, timing);
        QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
        // The picture must come in the second pass; otherwise the comparison below would test
        // nothing new.
        QCOMPARE(pictureSpy.count(), withPicture ? 1 : 0);
        folders << folder;
    }
    for (int n = 1; n <= PosterStills::stillCount; ++n) {
        const QByteArray before = bytesOf(PosterStills::stillPath(folders[0], n));
        // Checking one side for the JPEG marker keeps two missing stills from passing as equal.
        QVERIFY2(before.startsWith("\xff\xd8"), qPrintable(QStringLiteral("still %1 is no JPEG").arg(n)));
        QVERIFY2(before == bytesOf(PosterStills::stillPath(folders[1], n)),
                 qPrintable(QStringLiteral("still %1 differs").arg(n)));
    }
}

// Still 6 lies at 15 s. With a keyframe right there the quick picture would gain nothing, so there
// are four planned runs and the last-frame run: five. With the keyframe at 13.5 s the picture's
// run is added, which makes six. On eight cores the four start together in the first case, but two
// start before the first end in the second.
void TestPosterStills::fewCoresHoldTheOtherRuns_data()
{
    QTest::addColumn<int>("cores");
    QTest::addColumn<QList<double>>("keyframes");
    QTest::addColumn<int>("startedFirst"); // runs started before the first one ended
    QTest::addColumn<int>("runs");         // in all

    // Planned: 6 and 7, 8 to 11, 1 to 3, 4 and 5; then one for the last frame, as the fake
    // writes no still.
    const QList<double> onTheStartStill{0, 9, 15, 19.5, 28.16};
    QTest::newRow("two cores") << 2 << onTheStartStill << 1 << 5;
    QTest::newRow("three cores") << 3 << onTheStartStill << 1 << 5;
    QTest::newRow("eight cores") << 8 << onTheStartStill << 4 << 5;
    // Still 6, at 15 s, lies 1.5 s after its keyframe: the first picture's run comes first, alone
    // on two cores.
    const QList<double> beforeTheStartStill{0, 9, 13.5, 19.5, 28.16};
    QTest::newRow("two cores, first picture") << 2 << beforeTheStartStill << 1 << 6;
    QTest::newRow("eight cores, first picture") << 8 << beforeTheStartStill << 2 << 6;
}

void TestPosterStills::fewCoresHoldTheOtherRuns()
{
    QFETCH(int, cores);
    QFETCH(QList<double>, keyframes);
    QFETCH(int, startedFirst);
    QFETCH(int, runs);
    const QString tag = QString::fromUtf8(QTest::currentDataTag());
    const QString folder = m_dir.filePath(QStringLiteral("hold %1/Images").arg(tag));
    QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
    const QString log = m_dir.filePath(QStringLiteral("hold %1.log").arg(tag));
    // The marks are counted from the top of the log, so it must begin empty.
    QFile::remove(log);

    PosterStills stills;
    // Allows as many runs at once as there are stills, so that any holding back comes from the
    // core count and not from this limit.
    stills.setMaxParallel(PosterStills::stillCount);
    stills.setFirstStill(6);
    stills.setFirstPicture(true);
    stills.setDecoderThreadsForCores(cores);
    QSignalSpy finishedSpy(&stills, &PosterStills::finished);
    // Each run notes its start, sleeps, notes its end: the runs held back start only after an end.
    stills.start(fakeCreator, u"sleep:2000:"_s + log, 30.0, folder,
                 StillTiming::from(u"0.000000"_s, u"1/12800"_s, KeyframeIndex{keyframes}));
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The lines before the first "end" are starts, so its position is the number of runs begun by
    // then. Marks of one run held back come later and do not count.
    QCOMPARE(lines.indexOf("end"), startedFirst);
    QCOMPARE(lines.count("start"), runs);
}

// The test starts tools and reads files but shows nothing, so a core application without a display
// is enough. The include after it holds the moc code of the class in this source file.
QTEST_GUILESS_MAIN(TestPosterStills)
#include "test_posterstills.moc"
