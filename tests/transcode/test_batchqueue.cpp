#include "probe/fileprobe.h"
#include "transcode/batchqueue.h"
#include "transcode/fitplan.h"
#include "util/diagnostics.h"
#include "util/mediatools.h"
#include "util/temporaryfolder.h"

#include "blockingprobe.h"
#include "testmedia.h"
#include "testsystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/resource.h>

#include <sys/mount.h>

using namespace Qt::StringLiterals;

// Lets the kind travel as a column of test data, through addColumn() and QFETCH.
Q_DECLARE_METATYPE(SizeRule::Kind)

namespace {

// An upper bound and not a delay: the waiting macros go on as soon as their condition holds. Tests
// that encode more allow twice as much.
constexpr int finishTimeoutMs = 60000;

// Short names make a failed comparison of rowsOf() readable. The switch has no default, so a
// compiler can warn about a state added later.
QString stateName(BatchRow::State state)
{
    switch (state) {
    case BatchRow::State::Probing:
        return u"probing"_s;
    case BatchRow::State::Waiting:
        return u"waiting"_s;
    case BatchRow::State::Resizing:
        return u"resizing"_s;
    case BatchRow::State::Done:
        return u"done"_s;
    case BatchRow::State::Failed:
        return u"failed"_s;
    case BatchRow::State::Cancelled:
        return u"cancelled"_s;
    case BatchRow::State::Refused:
        return u"refused"_s;
    }
    return u"?"_s;
}

// "clip.mp4 done" for every row.
QStringList rowsOf(const BatchQueue &queue)
{
    // The folder is left out, since it is a temporary one with a different name in each run.
    QStringList rows;
    for (int i = 0; i < queue.rowCount(); ++i)
        rows << QFileInfo(queue.row(i).inputPath).fileName() + u' ' + stateName(queue.row(i).state);
    return rows;
}

// Every name in `folder`, hidden ones too.
QStringList namesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Reads the first signal only; tests that care about a second one check the count. Without any
// signal the result is all -1, which matches no expected summary.
BatchQueue::Summary summaryOf(const QSignalSpy &spy)
{
    return spy.isEmpty() ? BatchQueue::Summary{-1, -1, -1, -1} : spy.first().first().value<BatchQueue::Summary>();
}

} // namespace

// Each test makes its own queue and folders, so the tests share only the prepared clips and the
// application's tool folder.
class TestBatchQueue final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test and cleanup() after each one. A slot ending in
    // _data fills the table for the slot of the same name, which then runs once per row.
    void initTestCase();
    void cleanup();

    // Pure rules.
    void summaryText_data();
    void summaryText();
    void sizeRule_data();
    void sizeRule();
    void plannedOutputs_data();
    void plannedOutputs();
    void expandTakesFoldersOneLevelDeep();
    void isEarlierOutput_data();
    void isEarlierOutput();
    void progressTexts_data();
    void progressTexts();
    void outlookText_data();
    void outlookText();

    // Probing and judging.
    void folderListsEveryFileButEarlierOutputs();
    void ruleChangeReplansWaitingRows();
    void startRefuses_data();
    void startRefuses();
    void rowsAreEstimatedInTheBackground();
    void failedEstimateIsNotAskedAgain();
    void rowsFollowTheEncoder();

    // Runs with the real tools, and the stand-in where a row must hang or fail.
    void runsTheVideosAndListsTheRefused();
    void namesTakenAfterTheStart();
    void namesTakenWhileTheQueueRuns_data();
    void namesTakenWhileTheQueueRuns();
    void nameFreedBeforeItsTurnIsTakenBack();
    void progressFollowsTheRun();
    void fitLimitKeepsEveryOutputUnder();
    void nextRowStartsWhileTheLastIsChecked();
    void cancelWaitingRow();
    void cancelAllWhileOneRuns();
    void failedRowLeavesTheRest();
    void stopWhileRunningLeavesNoWorkFile();

private:
    // Copies of the made clips (each different, so that no two look like one file) into `folder`.
    QString place(const QString &clip, const QString &folder, const QString &name);
    // A tool folder whose transcoder does `lines` ("b.mp4 hang") and runs the real one otherwise.
    void useStandIn(const QString &folder, const QByteArray &lines);

    // Holds the prepared clips and is deleted with the test object. Tests copy out of it and do
    // not write into it.
    QTemporaryDir m_dir;
    QStringList m_clips; // 320x180, of three lengths
    QString m_rotated;   // 320x180 turned a quarter: 180x320 on screen
    QString m_song;      // sound only
};

void TestBatchQueue::initTestCase()
{
    // The summary arrives as a signal argument, and QSignalSpy stores arguments as QVariant, from
    // which summaryOf() takes it back.
    qRegisterMetaType<BatchQueue::Summary>();
    QVERIFY(m_dir.isValid());
    TestMedia::useBuildTools();
    // The lengths differ so that the files differ in content; progressFollowsTheRun() also relies
    // on these exact values for its percentages.
    for (const double seconds : {0.4, 0.5, 0.6}) {
        m_clips << m_dir.filePath(u"clip-%1.mp4"_s.arg(m_clips.size()));
        // The 0 after the length asks for no sound, which keeps the clips quick to make.
        QVERIFY(TestMedia::make(m_clips.last(), {320, 180, seconds, 0}));
    }
    m_rotated = m_dir.filePath(u"rotated.mp4"_s);
    // The last value is the rotation. The coded frame stays 320x180 and only the display matrix
    // turns it.
    QVERIFY(TestMedia::make(m_rotated, {320, 180, 0.4, 0, 90}));
    m_song = m_dir.filePath(u"song.m4a"_s);
    QString error;
    // Sound without a picture: a file that can be probed but has nothing to resize.
    QVERIFY2(
        TestMedia::run(
            {u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:duration=0.5"_s, u"-c:a"_s, u"aac"_s, m_song}, &error),
        qPrintable(error));
}

void TestBatchQueue::cleanup()
{
    TestMedia::useBuildTools();
}

QString TestBatchQueue::place(const QString &clip, const QString &folder, const QString &name)
{
    // Creates the folder on demand, so callers can name one that is not there yet.
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name);
    // QFile::copy() does not replace a file, so a name already taken gives an empty path, just as
    // a failed copy does.
    return QFile::copy(clip, path) ? path : QString();
}

void TestBatchQueue::useStandIn(const QString &folder, const QByteArray &lines)
{
    // The behaviour text has three parts: the word by-input, the path of the real transcoder, and
    // then the lines that pick out inputs by name.
    const QString tools = TestSystem::makeFakeTools(folder, "by-input\n" PLENMOOR_TEST_TOOLS_DIR "/creator\n" + lines);
    // A failed check here returns from this helper only. The test is marked as failed, but its
    // caller carries on.
    QVERIFY(!tools.isEmpty());
    MediaTools::setResourceFolder(tools);
}

// The parts appear in a fixed order and those at zero are dropped, except the resized count, which
// stays even when it is 0.
void TestBatchQueue::summaryText_data()
{
    QTest::addColumn<int>("resized");
    QTest::addColumn<int>("failed");
    QTest::addColumn<int>("refused");
    QTest::addColumn<int>("cancelled");
    QTest::addColumn<QString>("expected");
    QTest::newRow("all parts") << 12 << 1 << 1 << 3 << u"12 resized, 1 failed, 1 refused, 3 cancelled"_s;
    QTest::newRow("zero parts left out") << 12 << 1 << 1 << 0 << u"12 resized, 1 failed, 1 refused"_s;
    QTest::newRow("only resized") << 2 << 0 << 0 << 0 << u"2 resized"_s;
    QTest::newRow("nothing resized") << 0 << 0 << 2 << 1 << u"0 resized, 2 refused, 1 cancelled"_s;
    QTest::newRow("nothing at all") << 0 << 0 << 0 << 0 << u"0 resized"_s;
}

void TestBatchQueue::summaryText()
{
    QFETCH(int, resized);
    QFETCH(int, failed);
    QFETCH(int, refused);
    QFETCH(int, cancelled);
    QFETCH(QString, expected);
    // The extra parentheses keep the macro from taking the commas inside the braces as separate
    // arguments.
    QCOMPARE((BatchQueue::Summary{resized, failed, refused, cancelled}.text()), expected);
}

// Each row fills the columns for both kinds of rule and sets those its kind does not use to 0.
void TestBatchQueue::sizeRule_data()
{
    QTest::addColumn<SizeRule::Kind>("kind");
    QTest::addColumn<double>("percent");
    QTest::addColumn<int>("boxWidth");
    QTest::addColumn<int>("boxHeight");
    QTest::addColumn<int>("width"); // the input on screen
    QTest::addColumn<int>("height");
    QTest::addColumn<QSize>("expected"); // invalid: no size
    QTest::addColumn<QString>("problem");

    const auto fit = SizeRule::Kind::FitWithin;
    const auto percent = SizeRule::Kind::Percent;
    QTest::newRow("landscape into a smaller box")
        << fit << 0.0 << 1280 << 720 << 1920 << 1080 << QSize(1280, 720) << QString();
    // 720 / 1920 is 0.375, which makes the width 405; as an odd number it goes up to 406.
    QTest::newRow("portrait: the height decides")
        << fit << 0.0 << 1280 << 720 << 1080 << 1920 << QSize(406, 720) << QString();
    QTest::newRow("square") << fit << 0.0 << 1280 << 720 << 1000 << 1000 << QSize(720, 720) << QString();
    // The width decides: 800 / 3 is 266.67, and the nearest even number is 266.
    QTest::newRow("wider than the box's shape")
        << fit << 0.0 << 640 << 640 << 1920 << 800 << QSize(640, 266) << QString();
    // The odd box side first gives way to 1000. The height is then 1081 x 1000 / 1921, or 562.7,
    // which rounds to 562.
    QTest::newRow("odd box and odd input")
        << fit << 0.0 << 1001 << 1001 << 1921 << 1081 << QSize(1000, 562) << QString();
    QTest::newRow("inside the box: not enlarged")
        << fit << 0.0 << 1920 << 1080 << 320 << 180 << QSize(320, 180) << QString();
    // A video that already fits must not grow, not even by the pixel that rounding 321 up to 322
    // would add. The percent rule below does round the same input up.
    QTest::newRow("odd inside the box: a pixel less, not more")
        << fit << 0.0 << 1920 << 1080 << 321 << 181 << QSize(320, 180) << QString();
    QTest::newRow("inside the box one way only")
        << fit << 0.0 << 1280 << 720 << 1000 << 1000 << QSize(720, 720) << QString();
    // Scaled by 0.01 the width would be a tenth of a pixel, so it is lifted to the smallest size
    // allowed.
    QTest::newRow("a thin side keeps two pixels")
        << fit << 0.0 << 100 << 100 << 10 << 10000 << QSize(2, 100) << QString();
    // A box too narrow for two pixels is refused, unlike a thin video in a usable box, which is
    // lifted to two.
    QTest::newRow("box one pixel wide") << fit << 0.0 << 1 << 720 << 1920 << 1080 << QSize()
                                        << u"The width must be at least 2 pixels."_s;
    QTest::newRow("no box") << fit << 0.0 << 0 << 0 << 1920 << 1080 << QSize()
                            << u"The width must be at least 2 pixels."_s;
    QTest::newRow("half") << percent << 50.0 << 0 << 0 << 1920 << 1080 << QSize(960, 540) << QString();
    QTest::newRow("more than 100 enlarges") << percent << 150.0 << 0 << 0 << 320 << 180 << QSize(480, 270) << QString();
    // As the size slider makes them: the nearest even number, halves away from zero.
    QTest::newRow("a third, rounded to even")
        << percent << 33.0 << 0 << 0 << 854 << 480 << QSize(282, 158) << QString();
    // Even at 100 percent an odd side has to change: 160.5 pairs of pixels round to 161, giving
    // 322.
    QTest::newRow("odd input at 100") << percent << 100.0 << 0 << 0 << 321 << 181 << QSize(322, 182) << QString();
    // One percent of 90 is 0.9, which rounds to no pixels at all and is lifted to 2.
    QTest::newRow("tiny keeps two pixels") << percent << 1.0 << 0 << 0 << 160 << 90 << QSize(2, 2) << QString();
    // Ten times 1920 is 19200, over the limit for a side.
    QTest::newRow("too wide") << percent << 1000.0 << 0 << 0 << 1920 << 1080 << QSize()
                              << u"The width must be at most 16384 pixels."_s;
    // Each side is exactly at its limit of 16384 and would pass alone; it is the area that is
    // refused.
    QTest::newRow("too large an area") << percent << 800.0 << 0 << 0 << 2048 << 2048 << QSize()
                                       << u"A frame of 16384 x 16384 is too large to encode."_s;
    // One percent is lifted to two pixels, while zero percent is refused as no size at all.
    QTest::newRow("zero percent") << percent << 0.0 << 0 << 0 << 1920 << 1080 << QSize()
                                  << u"The width must be at least 2 pixels."_s;
}

void TestBatchQueue::sizeRule()
{
    QFETCH(SizeRule::Kind, kind);
    QFETCH(double, percent);
    QFETCH(int, boxWidth);
    QFETCH(int, boxHeight);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QSize, expected);
    QFETCH(QString, problem);
    SizeRule rule;
    rule.kind = kind;
    rule.percent = percent;
    rule.boxWidth = boxWidth;
    rule.boxHeight = boxHeight;
    // The size and the sentence are asked for separately, and the table ties them together: a row
    // with a size expects an empty problem.
    const std::optional<QSize> size = rule.outputFor(width, height);
    QCOMPARE(size.value_or(QSize()), expected);
    // Checked apart from the value, since an optional that held an invalid QSize would pass the
    // comparison above.
    QCOMPARE(size.has_value(), expected.isValid());
    QCOMPARE(rule.problemFor(width, height), problem);
}

// The inputs are names only. Apart from those that also stand in the existing column, they are on
// no disk, so the planning must work from the path and the size.
void TestBatchQueue::plannedOutputs_data()
{
    // A row: "INPUT WxH" waiting, "INPUT -" without a size, "INPUT WxH resizing:NAME" holding
    // NAME in the output folder. OUT stands for the output folder.
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("existing"); // in the output folder; "NAME -> TARGET" a link
    QTest::addColumn<QStringList>("expected"); // names in the output folder

    QTest::newRow("plain") << QStringList{u"/in/clip.mov 320x180"_s} << QStringList()
                           << QStringList{u"clip-320x180.mp4"_s};
    QTest::newRow("only the last extension goes")
        << QStringList{u"/in/my.holiday.mkv 160x90"_s} << QStringList() << QStringList{u"my.holiday-160x90.mp4"_s};
    QTest::newRow("names in the folder") << QStringList{u"/in/clip.mov 320x180"_s}
                                         << QStringList{u"clip-320x180.mp4"_s, u"clip-320x180 (2).mp4"_s}
                                         << QStringList{u"clip-320x180 (3).mp4"_s};
    // A check that follows links would find nothing there and call the name free.
    QTest::newRow("a dangling link takes its name")
        << QStringList{u"/in/clip.mov 320x180"_s} << QStringList{u"clip-320x180.mp4 -> /nowhere/x.mp4"_s}
        << QStringList{u"clip-320x180 (2).mp4"_s};
    QTest::newRow("one base name in two folders")
        << QStringList{u"/a/clip.mp4 320x180"_s, u"/b/clip.mp4 320x180"_s} << QStringList()
        << QStringList{u"clip-320x180.mp4"_s, u"clip-320x180 (2).mp4"_s};
    QTest::newRow("one base name, two sizes")
        << QStringList{u"/a/clip.mp4 320x180"_s, u"/b/clip.mkv 160x90"_s} << QStringList()
        << QStringList{u"clip-320x180.mp4"_s, u"clip-160x90.mp4"_s};
    // The first row takes the plain name, which is free. The second finds that one planned and (2)
    // on disk, so the numbers go on at 3 and 4.
    QTest::newRow("taken by the folder and by earlier rows")
        << QStringList{u"/a/clip.mp4 320x180"_s, u"/b/clip.mp4 320x180"_s, u"/c/clip.mp4 320x180"_s}
        << QStringList{u"clip-320x180 (2).mp4"_s}
        << QStringList{u"clip-320x180.mp4"_s, u"clip-320x180 (3).mp4"_s, u"clip-320x180 (4).mp4"_s};
    // The other row's input is in the output folder under the name this row would take.
    QTest::newRow("an input's name in the output folder")
        << QStringList{u"OUT/clip-320x180.mp4 320x180"_s, u"/a/clip.mp4 320x180"_s}
        << QStringList{u"clip-320x180.mp4"_s} << QStringList{u"clip-320x180-320x180.mp4"_s, u"clip-320x180 (2).mp4"_s};
    QTest::newRow("rows without a size") << QStringList{u"/a/x.mp4 -"_s, u"/a/y.mp4 320x180"_s} << QStringList()
                                         << QStringList{QString(), u"y-320x180.mp4"_s};
    // The resizing row comes second in the list, yet the waiting row before it has to give way,
    // because a file may already be under way for that name.
    QTest::newRow("a resizing row holds its name")
        << QStringList{u"/b/clip.mp4 320x180"_s, u"/a/clip.mp4 320x180 resizing:clip-320x180.mp4"_s} << QStringList()
        << QStringList{u"clip-320x180 (2).mp4"_s, u"clip-320x180.mp4"_s};
    // 255 bytes at most, and the number does not eat the size.
    const QString longStem(250, u'a');
    // The ending "-320x180.mp4" takes 12 bytes, which leaves 243 of the 255 for the stem.
    QTest::newRow("a long name shortened") << QStringList{u"/a/%1.mp4 320x180"_s.arg(longStem)} << QStringList()
                                           << QStringList{QString(243, u'a') + u"-320x180.mp4"_s};
    // The number " (2)" takes four more bytes, so the stem shrinks to 239 while the size stays
    // whole.
    QTest::newRow("a long name numbered")
        << QStringList{u"/a/%1.mp4 320x180"_s.arg(longStem)} << QStringList{QString(243, u'a') + u"-320x180.mp4"_s}
        << QStringList{QString(239, u'a') + u"-320x180 (2).mp4"_s};
}

void TestBatchQueue::plannedOutputs()
{
    QFETCH(QStringList, rows);
    QFETCH(QStringList, existing);
    QFETCH(QStringList, expected);
    QTemporaryDir out;
    QVERIFY(out.isValid());
    // Puts the existing entries in place first, as files or as links, so that the planning finds
    // them on disk.
    for (const QString &name : std::as_const(existing)) {
        const QStringList link = name.split(u" -> "_s);
        if (link.size() == 2)
            QVERIFY(QFile::link(link.at(1), out.filePath(link.at(0))));
        else
            QVERIFY(TestSystem::writeFile(out.filePath(name), "taken"));
    }
    QList<BatchRow> batch;
    for (const QString &text : std::as_const(rows)) {
        // The fields are split at spaces, so no path in a row may hold one. OUT becomes the real
        // folder, whose name is known only now.
        const QStringList fields = QString(text).replace(u"OUT"_s, out.path()).split(u' ');
        BatchRow row;
        row.inputPath = fields.at(0);
        row.state = BatchRow::State::Waiting;
        // A dash leaves the width and height at their defaults, as for a row whose size is not
        // known.
        if (fields.at(1) != u"-") {
            row.width = fields.at(1).section(u'x', 0, 0).toLongLong();
            row.height = fields.at(1).section(u'x', 1, 1).toLongLong();
        }
        // A third field turns the row into one under way, which already owns an output path.
        if (fields.size() > 2) {
            row.state = BatchRow::State::Resizing;
            row.outputPath = out.filePath(fields.at(2).section(u':', 1));
        }
        batch << row;
    }
    // Called without a queue: the names depend only on the rows and on what the folder holds.
    const QStringList planned = BatchQueue::plannedOutputs(batch, out.path());
    QStringList names;
    for (const QString &path : planned) {
        // A row without a size has an empty path; the others must lie directly in the output
        // folder.
        if (!path.isEmpty())
            QCOMPARE(QFileInfo(path).absolutePath(), out.path());
        names << (path.isEmpty() ? QString() : QFileInfo(path).fileName());
    }
    QCOMPARE(names, expected);
}

// One call mixes a folder with files named directly, so that both the folder's filter and the
// removal of duplicates show in a single result.
void TestBatchQueue::expandTakesFoldersOneLevelDeep()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir root(dir.path());
    QVERIFY(root.mkpath(u"drop/sub"_s));
    for (const QString &name : {u"drop/b.mp4"_s, u"drop/a.mp4"_s, u"drop/.hidden.mp4"_s, u"drop/notes.txt"_s,
                                u"drop/sub/deeper.mp4"_s, u"single.mov"_s})
        QVERIFY(TestSystem::writeFile(root.filePath(name), name.toUtf8()));
    // The folder's link and the file named directly are one file.
    QVERIFY(QFile::link(root.filePath(u"single.mov"_s), root.filePath(u"drop/link.mp4"_s)));
    // A link to nothing inside the folder is expected to be dropped, while a missing file named
    // directly is kept.
    QVERIFY(QFile::link(root.filePath(u"nowhere.mp4"_s), root.filePath(u"drop/dangling.mp4"_s)));

    // The folder gives four entries in name order, without the hidden file, the subfolder and the
    // dangling link. The file single.mov is already there through its link, and a.mp4 and the path
    // with ".." repeat earlier entries. The hidden and the missing file stay because they were
    // named themselves, and they keep their place after the folder's.
    QCOMPARE(BatchQueue::expand({root.filePath(u"drop"_s), root.filePath(u"single.mov"_s),
                                 root.filePath(u"drop/a.mp4"_s), dir.path() + u"/drop/../drop/b.mp4"_s,
                                 root.filePath(u"drop/.hidden.mp4"_s), root.filePath(u"missing.mp4"_s)}),
             (QStringList{root.filePath(u"drop/a.mp4"_s), root.filePath(u"drop/b.mp4"_s),
                          root.filePath(u"drop/link.mp4"_s), root.filePath(u"drop/notes.txt"_s),
                          root.filePath(u"drop/.hidden.mp4"_s), root.filePath(u"missing.mp4"_s)}));
}

// A name counts only with both halves of the evidence: the pattern of a size, perhaps with a
// number, and a file beside it whose stem is what remains once that is taken off.
void TestBatchQueue::isEarlierOutput_data()
{
    QTest::addColumn<QStringList>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("expected");
    const QStringList withInput{u"clip.mov"_s};
    QTest::newRow("an output beside its input") << withInput << u"clip-640x360.mp4"_s << true;
    QTest::newRow("a numbered one") << withInput << u"clip-640x360 (12).mp4"_s << true;
    // Only the last size comes off, and what remains is clip-640x360.mp4, itself an output that
    // lies in the folder.
    QTest::newRow("an output of an output")
        << QStringList{u"clip.mov"_s, u"clip-640x360.mp4"_s} << u"clip-640x360-320x180.mp4"_s << true;
    QTest::newRow("a name with dots") << QStringList{u"a.b.c.mkv"_s} << u"a.b.c-2x2.mp4"_s << true;
    QTest::newRow("no input beside it") << QStringList{} << u"clip-640x360.mp4"_s << false;
    // The stem has to match as a whole; "clips" starting with "clip" is not enough.
    QTest::newRow("another input's name") << QStringList{u"clips.mov"_s} << u"clip-640x360.mp4"_s << false;
    QTest::newRow("the input itself") << withInput << u"clip.mov"_s << false;
    QTest::newRow("not an mp4") << withInput << u"clip-640x360.mkv"_s << false;
    QTest::newRow("no size") << withInput << u"clip-640x.mp4"_s << false;
    QTest::newRow("a zero side") << withInput << u"clip-0x360.mp4"_s << false;
    // The pattern must reach to the end of the name, so a copy made by hand stays an ordinary
    // file.
    QTest::newRow("text after the number") << withInput << u"clip-640x360 (2) copy.mp4"_s << false;
}

void TestBatchQueue::isEarlierOutput()
{
    QFETCH(QStringList, folder);
    QFETCH(QString, name);
    QFETCH(bool, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The file in question is written as well, next to its neighbours.
    for (const QString &file : folder + QStringList{name})
        QVERIFY(TestSystem::writeFile(dir.filePath(file), "x"));
    QCOMPARE(BatchQueue::isEarlierOutput(dir.filePath(name)), expected);
}

// In each row the ended, resizing and waiting counts add up to the total, as in 1 + 2 + 3 = 6.
void TestBatchQueue::progressTexts_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("ended");
    QTest::addColumn<int>("resizing");
    QTest::addColumn<int>("waiting");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("quit");
    QTest::newRow("two at once, more to come")
        << 6 << 1 << 2 << 3 << u"1 of 6 videos"_s << u"2 videos being resized and 3 waiting."_s;
    // With nothing waiting the second half of the sentence goes, and a single video takes the
    // singular.
    QTest::newRow("the last one") << 5 << 4 << 1 << 0 << u"4 of 5 videos"_s << u"1 video being resized."_s;
    QTest::newRow("one video") << 1 << 0 << 1 << 0 << u"0 of 1 video"_s << u"1 video being resized."_s;
    QTest::newRow("one at a time") << 3 << 0 << 1 << 2 << u"0 of 3 videos"_s
                                   << u"1 video being resized and 2 waiting."_s;
}

void TestBatchQueue::progressTexts()
{
    QFETCH(int, total);
    QFETCH(int, ended);
    QFETCH(int, resizing);
    QFETCH(int, waiting);
    QFETCH(QString, count);
    QFETCH(QString, quit);
    BatchQueue::Progress progress;
    progress.total = total;
    progress.ended = ended;
    progress.resizing = resizing;
    progress.waiting = waiting;
    // The two texts read different counts: this one the total and the ended rows, the next one
    // those still resizing or waiting.
    QCOMPARE(progress.countText(), count);
    QCOMPARE(progress.quitText(), quit);
}

// Covers the wording from an empty list through partly estimated rows to rows under a limit.
void TestBatchQueue::outlookText_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("counted");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("limited");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no rows") << 0 << 0 << qint64(0) << false << QString();
    QTest::newRow("none estimated yet") << 3 << 0 << qint64(0) << false << u"3 videos"_s;
    // Megabytes are decimal, so 5,700,000 bytes read as 5.7. The no-break space keeps the number
    // and its unit on one line.
    QTest::newRow("one video") << 1 << 1 << qint64(5'700'000) << false << u"1 video, about 5.7\u00a0MB in all"_s;
    QTest::newRow("every row estimated") << 3 << 3 << qint64(25'400'000) << false
                                         << u"3 videos, about 25.4\u00a0MB in all"_s;
    // With fewer rows counted than listed, the text says how many the sum stands for and does not
    // pass it off as the whole.
    QTest::newRow("some estimated") << 3 << 2 << qint64(16'000'000) << false
                                    << u"3 videos, about 16.0\u00a0MB for 2 so far"_s;
    // A limit is an upper bound and no estimate, hence "at most" and no decimals.
    QTest::newRow("limits") << 3 << 3 << qint64(24'000'000) << true << u"3 videos, at most 24 MB in all"_s;
}

void TestBatchQueue::outlookText()
{
    QFETCH(int, rows);
    QFETCH(int, counted);
    QFETCH(qint64, bytes);
    QFETCH(bool, limited);
    QFETCH(QString, expected);
    BatchQueue::Outlook outlook;
    outlook.rows = rows;
    outlook.counted = counted;
    outlook.bytes = bytes;
    outlook.limited = limited;
    QCOMPARE(outlook.text(), expected);
}

// Follows a dropped folder from the expansion through the probes to the planned name, with real
// files of several kinds.
void TestBatchQueue::folderListsEveryFileButEarlierOutputs()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString drop = dir.filePath(u"drop"_s);
    QVERIFY(!place(m_clips.at(0), drop, u"clip.mp4"_s).isEmpty());
    QVERIFY(!place(m_song, drop, u"song.m4a"_s).isEmpty());
    // The content is an ordinary clip and only the name says VOB, yet the row is to be refused
    // with the VOB sentence.
    QVERIFY(!place(m_clips.at(1), drop, u"disc.vob"_s).isEmpty());
    QVERIFY(TestSystem::writeFile(QDir(drop).filePath(u"notes.txt"_s), "not a video\n"));
    QVERIFY(!place(m_clips.at(2), QDir(drop).filePath(u"sub"_s), u"deeper.mp4"_s).isEmpty());
    // What an earlier drop of the folder made, and one that only looks like it.
    QVERIFY(!place(m_clips.at(1), drop, u"clip-160x90.mp4"_s).isEmpty());
    // This and the next file test a numbered output and an output of an output. The trailer has no
    // trailer file beside it, so it must become a row.
    QVERIFY(!place(m_clips.at(2), drop, u"clip-160x90 (2).mp4"_s).isEmpty());
    QVERIFY(!place(m_rotated, drop, u"clip-160x90-80x44.mp4"_s).isEmpty());
    QVERIFY(!place(m_clips.at(1), drop, u"trailer-640x360.mp4"_s).isEmpty());
    const QString named = place(m_song, dir.filePath(u"elsewhere"_s), u"tune.m4a"_s);
    QVERIFY(!named.isEmpty());

    BatchQueue queue;
    QSignalSpy added(&queue, &BatchQueue::rowAdded);
    QSignalSpy probed(&queue, &BatchQueue::probingFinished);
    queue.add({drop, named});
    // The rows are there as soon as add() returns, before any probe has ended: five from the
    // folder and the one named directly. The subfolder is not entered.
    QCOMPARE(added.count(), 6);
    QCOMPARE(queue.leftOutCount(), 3);
    QVERIFY(queue.isProbing());
    QTRY_COMPARE_WITH_TIMEOUT(probed.count(), 1, finishTimeoutMs);
    QVERIFY(!queue.isProbing());
    // The rows keep the order of the list, in whatever order the probes end.
    QCOMPARE(rowsOf(queue),
             (QStringList{u"clip.mp4 waiting"_s, u"disc.vob refused"_s, u"notes.txt refused"_s, u"song.m4a refused"_s,
                          u"trailer-640x360.mp4 waiting"_s, u"tune.m4a refused"_s}));
    QCOMPARE(queue.row(1).reason, u"“disc.vob” is a VOB file."_s);
    // As the open panel says it of the file chosen alone.
    QCOMPARE(queue.row(2).reason, u"“notes.txt” is not a video file."_s);
    QCOMPARE(queue.row(3).reason, u"“song.m4a” has no video track."_s);
    QCOMPARE(queue.row(5).reason, u"“tune.m4a” has no video track."_s);
    QCOMPARE(queue.row(0).width, 320);
    QCOMPARE(queue.row(0).height, 180);
    // The test has set no output folder; the queue has settled on the dropped one by itself.
    QCOMPARE(queue.outputFolder(), drop);
    QCOMPARE(queue.row(0).outputPath, QDir(drop).filePath(u"clip-320x180.mp4"_s));

    // The same files again add nothing, and what was left out is counted once.
    queue.add({drop, QDir(drop).filePath(u"clip.mp4"_s), QDir(drop).filePath(u"clip-160x90.mp4"_s)});
    // A count that stays at 6 shows that no row was added, not even for a moment.
    QCOMPARE(added.count(), 6);
    QCOMPARE(queue.leftOutCount(), 3);
    queue.clear();
    QCOMPARE(queue.leftOutCount(), 0);
}

// Goes from a rule that fits, through one that refuses both rows, to one that brings them back,
// without probing again.
void TestBatchQueue::ruleChangeReplansWaitingRows()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString a = place(m_clips.at(0), dir.path(), u"a.mp4"_s);
    const QString r = place(m_rotated, dir.path(), u"r.mp4"_s);
    BatchQueue queue;
    QSignalSpy probed(&queue, &BatchQueue::probingFinished);
    queue.add({a, r});
    QTRY_COMPARE_WITH_TIMEOUT(probed.count(), 1, finishTimeoutMs);
    // The rotated clip's frame is as the screen shows it.
    QCOMPARE(queue.row(1).width, 180);
    QCOMPARE(queue.row(1).height, 320);

    QSignalSpy changed(&queue, &BatchQueue::rowChanged);
    // The values are the kind, the percentage and the box. In a box of 100 x 100 the clip becomes
    // 100 x 56.25, so 100 x 56, and the turned one the same the other way round.
    queue.setRule({SizeRule::Kind::FitWithin, 100, 100, 100});
    // One signal for each row, sent before setRule() returns, as no event loop has run in between.
    QCOMPARE(changed.count(), 2);
    QCOMPARE((QList<qint64>{queue.row(0).width, queue.row(0).height, queue.row(1).width, queue.row(1).height}),
             (QList<qint64>{100, 56, 56, 100}));
    QCOMPARE(queue.row(0).outputPath, dir.filePath(u"a-100x56.mp4"_s));
    QCOMPARE(queue.row(1).outputPath, dir.filePath(u"r-56x100.mp4"_s));

    // Sixty times 320 is 19200, over the limit, while 60 x 180 is 10800 and fits. So the first row
    // fails on its width and the turned one on its height.
    queue.setRule({SizeRule::Kind::Percent, 6000});
    QCOMPARE(rowsOf(queue), (QStringList{u"a.mp4 refused"_s, u"r.mp4 refused"_s}));
    QCOMPARE(queue.row(0).reason, u"The width must be at most 16384 pixels."_s);
    QCOMPARE(queue.row(1).reason, u"The height must be at most 16384 pixels."_s);
    // A refused row must give up its planned name.
    QCOMPARE(queue.row(0).outputPath, QString());
    // start() returns the reason for not starting; an empty string means that the run has begun.
    QCOMPARE(queue.start(), u"No video can be resized."_s);

    // A rule that gives a size again brings them back.
    queue.setRule({SizeRule::Kind::Percent, 50});
    QCOMPARE(rowsOf(queue), (QStringList{u"a.mp4 waiting"_s, u"r.mp4 waiting"_s}));
    // The old refusal must not linger on a row that is waiting again.
    QCOMPARE(queue.row(0).reason, QString());
    QCOMPARE(queue.row(1).outputPath, dir.filePath(u"r-90x160.mp4"_s));
}

// The column holds a keyword from which the test builds the folder and the sentence it expects.
void TestBatchQueue::startRefuses_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("nothing to resize") << u"nothing"_s;
    QTest::newRow("missing folder") << u"missing"_s;
    QTest::newRow("a file, not a folder") << u"file"_s;
    QTest::newRow("read-only folder") << u"read-only"_s;
    QTest::newRow("the private folder") << u"private"_s;
}

void TestBatchQueue::startRefuses()
{
    QFETCH(QString, situation);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // For the case with nothing to resize, the song is given the name of a video, so the refusal
    // has to come from its content.
    const QString input = place(situation == u"nothing" ? m_song : m_clips.at(0), dir.filePath(u"in"_s), u"a.mp4"_s);
    QVERIFY(!input.isEmpty());
    QString folder = dir.filePath(u"out"_s);
    QString expected;
    const QString privateFolder = dir.filePath(u"private"_s);
    QVERIFY(QDir().mkpath(privateFolder));
    if (situation == u"nothing") {
        folder = dir.filePath(u"in"_s);
        expected = u"No video can be resized."_s;
    } else if (situation == u"missing") {
        expected = u"The folder “%1” does not exist."_s.arg(folder);
    } else if (situation == u"file") {
        QVERIFY(TestSystem::writeFile(folder, "a file"));
        expected = u"“%1” is not a folder."_s.arg(folder);
    } else if (situation == u"read-only") {
        QVERIFY(QDir().mkpath(folder));
        // Permission bits would not stop a test that runs as root, but a read-only mount does.
        // Mounting needs privileges itself, so the case is skipped where they are missing.
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_RDONLY, "size=64k") != 0)
            QSKIP("a tmpfs cannot be mounted here");
        expected = u"The folder “%1” cannot be written to."_s.arg(folder);
    } else {
        // The output goes into a subfolder, to show that the refusal covers what lies below the
        // private folder too.
        folder = QDir(privateFolder).filePath(u"stills"_s);
        QVERIFY(QDir().mkpath(folder));
        expected =
            u"“a-320x180.mp4” is in the application's temporary folder, which is deleted when the application quits. "
            u"Choose another folder."_s;
    }
    // The guard is made after the temporary folder and so runs before that is deleted, on a failed
    // check as well. In the other cases the folder is no mount point, and the call fails without
    // effect.
    const auto unmount = qScopeGuard([&folder] { ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH); });

    BatchQueue queue;
    queue.setPrivateFolder(privateFolder);
    QSignalSpy probed(&queue, &BatchQueue::probingFinished);
    QSignalSpy finished(&queue, &BatchQueue::finished);
    queue.add({input});
    QTRY_COMPARE_WITH_TIMEOUT(probed.count(), 1, finishTimeoutMs);
    queue.setOutputFolder(folder);
    // Taken just before the start, to show below that a refused start leaves each row's state as
    // it was.
    const QStringList before = rowsOf(queue);
    QCOMPARE(queue.start(), expected);
    QVERIFY(!queue.isRunning());
    QCOMPARE(rowsOf(queue), before);
    // The input's folder must hold no work file either.
    QCOMPARE(namesIn(dir.filePath(u"in"_s)), QStringList{u"a.mp4"_s});
    // Time for a late signal to show; a busy machine can delay one, never make one.
    QTest::qWait(50);
    QCOMPARE(finished.count(), 0);
}

// Walks through the life of the estimates: made, dropped with a new size, replaced by limits,
// stopped by a run, and taken up again after it.
void TestBatchQueue::rowsAreEstimatedInTheBackground()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString a = place(m_clips.at(0), dir.path(), u"a.mp4"_s);
    const QString song = place(m_song, dir.path(), u"song.m4a"_s);
    // Added second, between the two videos, so that the estimating has to step over a refused row.
    const QString b = place(m_clips.at(2), dir.path(), u"b.mp4"_s);
    const QString c = place(m_clips.at(1), dir.path(), u"c.mp4"_s);
    const QString out = dir.filePath(u"out"_s);
    QVERIFY(QDir().mkpath(out));
    QTemporaryDir privateFolder;
    QVERIFY(privateFolder.isValid());

    BatchQueue queue;
    queue.setPrivateFolder(privateFolder.path());
    queue.setRule({SizeRule::Kind::Percent, 50});
    queue.setOutputFolder(out);
    queue.setEstimating(true);
    // One row at a time, and none while the queue runs.
    QStringList wrong;
    connect(&queue, &BatchQueue::rowChanged, this, [&] {
        int estimating = 0;
        for (int i = 0; i < queue.rowCount(); ++i)
            estimating += queue.row(i).estimating ? 1 : 0;
        if (estimating > 1 || (estimating > 0 && queue.isRunning()))
            wrong << u"%1 estimating, running: %2"_s.arg(estimating).arg(queue.isRunning());
    });
    // Rows 0 and 2 are the videos; row 1 is the song, which gets no estimate.
    const auto bothEstimated = [&queue] {
        return !queue.isProbing() && queue.row(0).estimateBytes > 0 && queue.row(2).estimateBytes > 0;
    };
    queue.add({a, song, b});
    QTRY_VERIFY_WITH_TIMEOUT(bothEstimated(), finishTimeoutMs);
    QCOMPARE(rowsOf(queue), (QStringList{u"a.mp4 waiting"_s, u"song.m4a refused"_s, u"b.mp4 waiting"_s}));
    QVERIFY(!queue.row(0).estimating && !queue.row(2).estimating);
    QCOMPARE(queue.row(1).estimateBytes, 0);
    BatchQueue::Outlook outlook = queue.outlook();
    // The flag joins the list as 0 or 1, so that one comparison shows all three values.
    QCOMPARE((QList<qint64>{outlook.rows, outlook.counted, outlook.limited}), (QList<qint64>{2, 2, 0}));
    QCOMPARE(outlook.bytes, queue.row(0).estimateBytes + queue.row(2).estimateBytes);

    // A rule that changes the size drops the estimates made for the old one and makes new ones.
    queue.setRule({SizeRule::Kind::Percent, 25});
    QCOMPARE(queue.row(0).width, 80);
    QCOMPARE(queue.row(0).estimateBytes, 0);
    QCOMPARE(queue.row(2).estimateBytes, 0);
    QVERIFY(queue.row(0).estimating);
    QCOMPARE(queue.outlook().counted, 0);
    QTRY_VERIFY_WITH_TIMEOUT(bothEstimated(), finishTimeoutMs);

    // Under Fit in the limits are what the rows need.
    queue.setFitLimit(3'000'000);
    outlook = queue.outlook();
    QCOMPARE((QList<qint64>{outlook.rows, outlook.counted, outlook.limited, outlook.bytes}),
             (QList<qint64>{2, 2, 1, 6'000'000}));
    // Zero lifts the limit again.
    queue.setFitLimit(0);

    // The run stops the estimate under way; a row that comes after the run is estimated.
    queue.setRule({SizeRule::Kind::Percent, 50});
    // Makes sure that an estimate is under way, as otherwise the start below would have nothing to
    // stop.
    QVERIFY(queue.row(0).estimating);
    QSignalSpy finished(&queue, &BatchQueue::finished);
    QCOMPARE(queue.start(), QString());
    QVERIFY(!queue.row(0).estimating);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, finishTimeoutMs);
    QCOMPARE(rowsOf(queue), (QStringList{u"a.mp4 done"_s, u"song.m4a refused"_s, u"b.mp4 done"_s}));
    // With its videos done the queue has nothing more to foretell, and the outlook is back at its
    // defaults.
    QCOMPARE(queue.outlook(), BatchQueue::Outlook{});
    queue.add({c});
    QTRY_VERIFY_WITH_TIMEOUT(queue.row(3).estimateBytes > 0, finishTimeoutMs);
    // Only the new row counts; those of the finished run stay out of the sum.
    QCOMPARE(queue.outlook().counted, 1);
    QCOMPARE(wrong, QStringList());
}

void TestBatchQueue::failedEstimateIsNotAskedAgain()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString a = place(m_clips.at(0), dir.path(), u"a.mp4"_s);
    const QString b = place(m_clips.at(1), dir.path(), u"b.mp4"_s);
    useStandIn(dir.filePath(u"tools"_s), "a.mp4 exit:1\n");

    Diagnostics::Capture capture;
    BatchQueue queue;
    queue.setRule({SizeRule::Kind::Percent, 50});
    queue.setEstimating(true);
    // The times the first row's estimate began.
    int asked = 0;
    // The signal can come several times during one estimate, so only the change from not
    // estimating to estimating is counted.
    bool was = false;
    connect(&queue, &BatchQueue::rowChanged, this, [&](int index) {
        if (index != 0)
            return;
        const bool now = queue.row(0).estimating;
        asked += now && !was ? 1 : 0;
        was = now;
    });
    queue.add({a, b});
    // Either row may be probed first; once both have had their turn, nothing more is asked.
    QTRY_VERIFY_WITH_TIMEOUT(queue.row(1).estimateBytes > 0 && asked == 1 && !queue.row(0).estimating, finishTimeoutMs);
    QCOMPARE(queue.row(0).estimateBytes, 0);
    QVERIFY(!queue.row(0).estimating && !queue.row(1).estimating);
    QCOMPARE(queue.outlook().counted, 1);
    // The failure shows in the diagnostics alone; the captured lines are printed if the sentence
    // is missing.
    QVERIFY2(!capture.lines().filter(u"No size estimate for a.mp4: "_s).isEmpty(),
             qPrintable(capture.lines().join(u'\n')));

    // Another size is asked for again.
    queue.setRule({SizeRule::Kind::Percent, 25});
    // The new attempt has begun by the time setRule() returns, so no wait is needed.
    QCOMPARE(asked, 2);
}

// A whole run with inputs from two folders and an output folder apart from both, two rows at a
// time, with a file that cannot be resized in the middle.
void TestBatchQueue::runsTheVideosAndListsTheRefused()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString a = place(m_clips.at(0), dir.filePath(u"one"_s), u"a.mp4"_s);
    const QString r = place(m_rotated, dir.filePath(u"two"_s), u"r.mp4"_s);
    const QString song = place(m_song, dir.filePath(u"one"_s), u"song.m4a"_s);
    const QString out = dir.filePath(u"out"_s);
    QVERIFY(QDir().mkpath(out));
    QTemporaryDir privateFolder;
    QVERIFY(privateFolder.isValid());

    Diagnostics::Capture capture;
    BatchQueue queue;
    queue.setPrivateFolder(privateFolder.path());
    queue.setMaxParallel(2);
    queue.setRule({SizeRule::Kind::Percent, 50});
    queue.setOutputFolder(out);
    QSignalSpy finished(&queue, &BatchQueue::finished);
    // The song is added between the videos, so a refusal that ended the run would show in the last
    // row.
    queue.add({a, song, r});
    // Started while the probes are still under way: the rows join the run once probed.
    QCOMPARE(queue.start(), QString());
    QVERIFY(queue.isRunning());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, finishTimeoutMs);

    QCOMPARE(rowsOf(queue), (QStringList{u"a.mp4 done"_s, u"song.m4a refused"_s, u"r.mp4 done"_s}));
    // The values are resized, failed, refused and cancelled, in that order.
    QCOMPARE(summaryOf(finished), (BatchQueue::Summary{2, 0, 1, 0}));
    QCOMPARE(queue.summary().text(), u"2 resized, 1 refused"_s);
    QCOMPARE(queue.row(1).reason, u"“song.m4a” has no video track."_s);
    QVERIFY(!queue.isRunning());
    QCOMPARE(namesIn(out), (QStringList{u"a-160x90.mp4"_s, u"r-90x160.mp4"_s}));
    // The two videos; row 1 is the song and has no output to probe.
    for (const int i : {0, 2}) {
        const BatchRow &row = queue.row(i);
        const FileProbe output = BlockingProbe::probe(row.outputPath);
        // The file itself is probed, so the planned size is checked against what was really
        // written. For the turned clip that is 90 x 160.
        QCOMPARE(output.videoWidth, std::optional<qint64>(row.width));
        QCOMPARE(output.videoHeight, std::optional<qint64>(row.height));
        QCOMPARE(row.outputBytes, QFileInfo(row.outputPath).size());
        QCOMPARE(row.percent, 100.0);
    }
    QCOMPARE(queue.row(2).outputPath, QDir(out).filePath(u"r-90x160.mp4"_s));
    // Nothing was added next to the inputs, nor was anything removed.
    QCOMPARE(namesIn(dir.filePath(u"one"_s)), (QStringList{u"a.mp4"_s, u"song.m4a"_s}));
    // Work files are recorded in the private folder while a run lasts, and after it no entry may
    // remain.
    QCOMPARE(TemporaryFolder::recordedWorkFiles(privateFolder.path()), QList<TemporaryFolder::WorkFileEntry>());
    // Time for a late signal to show; a busy machine can delay one, never make one.
    QTest::qWait(50);
    QCOMPARE(finished.count(), 1);
}

void TestBatchQueue::namesTakenAfterTheStart()
{
    // Between the start and a row's turn, a file takes its name, and a link to another row's
    // input takes the next row's.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString a = place(m_clips.at(0), dir.filePath(u"in"_s), u"a.mp4"_s);
    const QString b = place(m_clips.at(1), dir.filePath(u"in"_s), u"b.mp4"_s);
    const QString out = dir.filePath(u"out"_s);
    QVERIFY(QDir().mkpath(out));
    // The state of the first input before anything runs. The link placed below leads to this file,
    // so writing through it would change the hash.
    const TestSystem::FileState aBefore = TestSystem::stateOf(a);

    Diagnostics::Capture capture;
    BatchQueue queue;
    queue.setRule({SizeRule::Kind::Percent, 50});
    queue.setOutputFolder(out);
    QSignalSpy probed(&queue, &BatchQueue::probingFinished);
    QSignalSpy finished(&queue, &BatchQueue::finished);
    queue.add({a, b});
    QTRY_COMPARE_WITH_TIMEOUT(probed.count(), 1, finishTimeoutMs);
    QCOMPARE(queue.start(), QString());
    const QString appeared = QDir(out).filePath(u"a-160x90.mp4"_s);
    const QString link = QDir(out).filePath(u"b-160x90.mp4"_s);
    // The planned names are checked first, so that the files made below surely stand in the
    // queue's way.
    QCOMPARE(queue.row(0).outputPath, appeared);
    QCOMPARE(queue.row(1).outputPath, link);
    // Nothing has returned to the event loop since start(), so the queue has not yet handled the
    // end of a tool, and both names are taken before any output is put in place.
    QVERIFY(TestSystem::writeFile(appeared, "another program's"));
    QVERIFY(QFile::link(a, link));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, finishTimeoutMs);

    // Neither name is replaced nor written through: each output takes the next free one.
    QCOMPARE(rowsOf(queue), (QStringList{u"a.mp4 done"_s, u"b.mp4 done"_s}));
    QCOMPARE(queue.row(0).outputPath, QDir(out).filePath(u"a-160x90 (2).mp4"_s));
    QCOMPARE(queue.row(0).reason, u"“a-160x90.mp4” appeared while the video was being resized and was left alone. "
                                  u"The resized video is kept as “a-160x90 (2).mp4”."_s);
    // The other program's bytes are unchanged, so the file was not overwritten either.
    QCOMPARE(TestSystem::fileBytes(appeared), QByteArray("another program's"));
    QCOMPARE(queue.row(1).outputPath, QDir(out).filePath(u"b-160x90 (2).mp4"_s));
    QCOMPARE(queue.row(1).reason, u"“b-160x90.mp4” appeared while the video was being resized and was left alone. "
                                  u"The resized video is kept as “b-160x90 (2).mp4”."_s);
    // The link is still a link to the first input, and the next check shows that the input behind
    // it is intact.
    QCOMPARE(QFileInfo(link).symLinkTarget(), a);
    QCOMPARE(TestSystem::stateOf(a), aBefore);
    // Two outputs and the two things that took their names, with no work file left among them. A
    // numbered name sorts first because a space comes before a dot.
    QCOMPARE(namesIn(out),
             (QStringList{u"a-160x90 (2).mp4"_s, u"a-160x90.mp4"_s, u"b-160x90 (2).mp4"_s, u"b-160x90.mp4"_s}));
}

// Three kinds of obstacle at two moments make six rows. The seventh is a link to the first row's
// input, the file that would be lost if the queue wrote through it.
void TestBatchQueue::namesTakenWhileTheQueueRuns_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("duringItsResize");
    for (const QString &what : {u"link"_s, u"dangling link"_s, u"folder"_s}) {
        QTest::addRow("%s before its turn", qPrintable(what)) << what << false;
        QTest::addRow("%s during its resize", qPrintable(what)) << what << true;
    }
    QTest::addRow("link to an input during its resize") << u"input link"_s << true;
}

void TestBatchQueue::namesTakenWhileTheQueueRuns()
{
    // The second row's name is taken while the first row runs, or once its own work file is made.
    QFETCH(QString, what);
    QFETCH(bool, duringItsResize);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString a = place(m_clips.at(0), dir.filePath(u"in"_s), u"a.mp4"_s);
    const QString b = place(m_clips.at(1), dir.filePath(u"in"_s), u"b.mp4"_s);
    const QString out = dir.filePath(u"out"_s);
    QVERIFY(QDir().mkpath(out));
    const QString elsewhere = dir.filePath(u"elsewhere"_s);
    QVERIFY(QDir().mkpath(elsewhere));
    // For a dangling link the target is only a name in an existing folder, so a write through the
    // link would create the file there and be noticed below.
    const QString target = what == u"input link" ? a : QDir(elsewhere).filePath(u"kept.mp4"_s);
    if (what == u"link")
        QVERIFY(TestSystem::writeFile(target, "someone's file"));

    BatchQueue queue;
    queue.setRule({SizeRule::Kind::Percent, 50});
    queue.setOutputFolder(out);
    QSignalSpy probed(&queue, &BatchQueue::probingFinished);
    QSignalSpy finished(&queue, &BatchQueue::finished);
    queue.add({a, b});
    QTRY_COMPARE_WITH_TIMEOUT(probed.count(), 1, finishTimeoutMs);
    const QString planned = QDir(out).filePath(u"b-160x90.mp4"_s);
    QCOMPARE(queue.row(1).outputPath, planned);
    bool placed = false;
    connect(&queue, &BatchQueue::rowChanged, this, [&](int index) {
        // Acts once, on the first signal that shows the watched row resizing: row 0 for a name
        // taken before the second row's turn, row 1 for one taken during its own resize.
        if (placed || index != (duringItsResize ? 1 : 0) || queue.row(index).state != BatchRow::State::Resizing)
            return;
        placed = what == u"folder" ? QDir().mkpath(planned) : QFile::link(target, planned);
    });
    // The handler is connected before the start, so it also sees changes made within start()
    // itself.
    QCOMPARE(queue.start(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, finishTimeoutMs);
    // Without this the test would pass for nothing when the obstacle could not be made.
    QVERIFY(placed);

    QCOMPARE(rowsOf(queue), (QStringList{u"a.mp4 done"_s, u"b.mp4 done"_s}));
    const QString expected = QDir(out).filePath(u"b-160x90 (2).mp4"_s);
    QCOMPARE(queue.row(1).outputPath, expected);
    const QFileInfo written(expected);
    // isFile() follows links, so the second half is needed to show that the output is a file of
    // its own.
    QVERIFY(written.isFile() && !written.isSymLink());
    // Canonical paths are compared because the temporary folder may itself be reached through a
    // link.
    QCOMPARE(QFileInfo(written.canonicalPath()).canonicalFilePath(), QFileInfo(out).canonicalFilePath());
    QCOMPARE(BlockingProbe::probe(expected).videoWidth, 160);
    QCOMPARE(queue.row(1).reason, u"“b-160x90.mp4” appeared while the video was being resized and was left alone. "
                                  u"The resized video is kept as “b-160x90 (2).mp4”."_s);
    // What took the name is as it was put there.
    if (what == u"folder") {
        QVERIFY(QFileInfo(planned).isDir());
        QCOMPARE(namesIn(planned), QStringList());
    } else {
        QCOMPARE(QFileInfo(planned).symLinkTarget(), target);
    }
    if (what == u"link")
        QCOMPARE(TestSystem::fileBytes(target), QByteArray("someone's file"));
    // In the dangling case an empty folder proves that nothing was written through the link.
    QCOMPARE(namesIn(elsewhere), what == u"link" ? QStringList{u"kept.mp4"_s} : QStringList());
    QCOMPARE(namesIn(out), (QStringList{u"a-160x90.mp4"_s, u"b-160x90 (2).mp4"_s, u"b-160x90.mp4"_s}));
}

// The opposite of a name taken late: the name is in use when the run starts and is free again when
// the row's turn comes.
void TestBatchQueue::nameFreedBeforeItsTurnIsTakenBack()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString a = place(m_clips.at(0), dir.filePath(u"in"_s), u"a.mp4"_s);
    const QString b = place(m_clips.at(1), dir.filePath(u"in"_s), u"b.mp4"_s);
    const QString out = dir.filePath(u"out"_s);
    const QString there = QDir(out).filePath(u"b-160x90.mp4"_s);
    QVERIFY(QDir().mkpath(out));
    QVERIFY(TestSystem::writeFile(there, "there at the start"));

    BatchQueue queue;
    queue.setRule({SizeRule::Kind::Percent, 50});
    queue.setOutputFolder(out);
    QSignalSpy probed(&queue, &BatchQueue::probingFinished);
    QSignalSpy finished(&queue, &BatchQueue::finished);
    queue.add({a, b});
    QTRY_COMPARE_WITH_TIMEOUT(probed.count(), 1, finishTimeoutMs);
    QCOMPARE(queue.start(), QString());
    // The start plans around the file that is there, so the second row begins with a number.
    QCOMPARE(queue.row(1).outputPath, QDir(out).filePath(u"b-160x90 (2).mp4"_s));
    bool removed = false;
    connect(&queue, &BatchQueue::rowChanged, this, [&](int index) {
        // The first row is still being resized at this point and the second has not begun, as the
        // queue runs one row at a time here.
        if (!removed && index == 0 && queue.row(0).state == BatchRow::State::Resizing)
            removed = QFile::remove(there);
    });
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, finishTimeoutMs);
    QVERIFY(removed);
    QCOMPARE(rowsOf(queue), (QStringList{u"a.mp4 done"_s, u"b.mp4 done"_s}));
    // The plain name is back, which shows that the name is chosen again at the row's turn and not
    // fixed at the start.
    QCOMPARE(queue.row(1).outputPath, there);
    // No sentence is due, since the output has the name one would expect.
    QCOMPARE(queue.row(1).reason, QString());
    QCOMPARE(namesIn(out), (QStringList{u"a-160x90.mp4"_s, u"b-160x90.mp4"_s}));
}

// Samples the progress at each change of a row and checks the samples afterwards, when the run is
// over.
void TestBatchQueue::progressFollowsTheRun()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList inputs;
    // The names a.mp4, b.mp4 and c.mp4 go with the lengths 0.4, 0.5 and 0.6 s.
    for (int i = 0; i < m_clips.size(); ++i)
        inputs << place(m_clips.at(i), dir.path(), u"%1.mp4"_s.arg(QChar(u'a' + i)));
    BatchQueue queue;
    queue.setRule({SizeRule::Kind::Percent, 50});
    QSignalSpy probed(&queue, &BatchQueue::probingFinished);
    QSignalSpy finished(&queue, &BatchQueue::finished);
    queue.add(inputs);
    QTRY_COMPARE_WITH_TIMEOUT(probed.count(), 1, finishTimeoutMs);
    // Before the start the progress is at its defaults, even with three rows waiting.
    QCOMPARE(queue.progress(), BatchQueue::Progress{});

    // How far the run was when it began and as each row ended.
    std::optional<BatchQueue::Progress> first;
    QList<BatchQueue::Progress> atEnds;
    double last = 0;
    bool backwards = false;
    connect(&queue, &BatchQueue::rowChanged, this, [&](int index) {
        const BatchQueue::Progress now = queue.progress();
        // Remembers a single step back, so a later rise cannot hide it.
        backwards = backwards || now.percent < last;
        last = now.percent;
        if (!first && queue.row(index).state == BatchRow::State::Resizing)
            first = now;
        if (queue.row(index).state == BatchRow::State::Done)
            atEnds << now;
    });
    QCOMPARE(queue.start(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, finishTimeoutMs);
    QVERIFY(!backwards);
    QVERIFY(first);
    // At the first sign of a resize one row runs and two wait, which also shows that one at a time
    // is the default.
    QCOMPARE((QList<int>{first->total, first->ended, first->resizing, first->waiting}), (QList<int>{3, 0, 1, 2}));
    // Exactly three samples, so each row reported being done once, and its own end was already
    // counted in the sample.
    QCOMPARE(atEnds.size(), 3);
    QCOMPARE((QList<int>{atEnds.at(0).ended, atEnds.at(1).ended, atEnds.at(2).ended}), (QList<int>{1, 2, 3}));
    // Weighted by length: the clips last 0.4, 0.5 and 0.6 s, so the first is over a quarter of
    // the run and the first two over three fifths.
    QVERIFY2(atEnds.at(0).percent >= 26 && atEnds.at(0).percent < 100,
             qPrintable(QString::number(atEnds.at(0).percent)));
    // 0.9 of 1.5 s is 60 percent, again with a little room below. Equal weights would give 66.7
    // here and 33.3 above, which also pass.
    QVERIFY2(atEnds.at(1).percent >= 59 && atEnds.at(1).percent < 100,
             qPrintable(QString::number(atEnds.at(1).percent)));
    const BatchQueue::Progress end = queue.progress();
    QCOMPARE(end.total, 3);
    QCOMPARE(end.ended, 3);
    QCOMPARE(end.percent, 100.0);
}

// Changes the encoder between two rounds of estimates and then runs, to show that both the
// estimates and the outputs go by the new one.
void TestBatchQueue::rowsFollowTheEncoder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString a = place(m_clips.at(0), dir.path(), u"a.mp4"_s);
    const QString b = place(m_clips.at(1), dir.path(), u"b.mp4"_s);
    const QString out = dir.filePath(u"out"_s);
    QVERIFY(QDir().mkpath(out));
    QTemporaryDir privateFolder;
    QVERIFY(privateFolder.isValid());

    Diagnostics::Capture capture;
    BatchQueue queue;
    queue.setPrivateFolder(privateFolder.path());
    queue.setRule({SizeRule::Kind::Percent, 50});
    queue.setOutputFolder(out);
    queue.setEstimating(true);
    QCOMPARE(queue.encoder(), Encoder::H264);
    const auto bothEstimated = [&queue] {
        return !queue.isProbing() && queue.row(0).estimateBytes > 0 && queue.row(1).estimateBytes > 0;
    };
    queue.add({a, b});
    QTRY_VERIFY_WITH_TIMEOUT(bothEstimated(), finishTimeoutMs);
    // Kept to compare with the second round: a size that is the same to the byte would mean the
    // encoder had not been used.
    const qint64 h264 = queue.row(0).estimateBytes;

    // Another encoder: the estimates made with the first go and are made again with it.
    queue.setEncoder(Encoder::H265);
    QCOMPARE(queue.encoder(), Encoder::H265);
    // Read before the event loop runs again, so the zeros are the dropped estimates and not late
    // new ones.
    QCOMPARE(queue.row(0).estimateBytes, 0);
    QCOMPARE(queue.row(1).estimateBytes, 0);
    QTRY_VERIFY_WITH_TIMEOUT(bothEstimated(), finishTimeoutMs);
    QVERIFY2(queue.row(0).estimateBytes != h264, qPrintable(QString::number(h264)));

    QSignalSpy finished(&queue, &BatchQueue::finished);
    QCOMPARE(queue.start(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, finishTimeoutMs * 2);
    QCOMPARE(rowsOf(queue), (QStringList{u"a.mp4 done"_s, u"b.mp4 done"_s}));
    for (int i = 0; i < queue.rowCount(); ++i) {
        const FileProbe output = BlockingProbe::probe(queue.row(i).outputPath);
        QCOMPARE(output.videoCodec, u"hevc"_s);
        // The tag is checked apart from the codec, since HEVC in an mp4 can carry another one.
        QCOMPARE(output.videoCodecTag, u"hvc1"_s);
        QCOMPARE(output.videoWidth, 160);
    }
}

// Tries two limits on the same rows, one that refuses both and one that both must keep to.
void TestBatchQueue::fitLimitKeepsEveryOutputUnder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString longer = dir.filePath(u"longer.mp4"_s);
    const QString shorter = dir.filePath(u"shorter.mp4"_s);
    // Four seconds with stereo sound, and three without sound below, so the limit has to hold both
    // with and without an audio track to pay for.
    QVERIFY(TestMedia::make(longer, {320, 180, 4, 2}));
    QVERIFY(TestMedia::make(shorter, {320, 180, 3, 0}));
    const QString out = dir.filePath(u"out"_s);
    QVERIFY(QDir().mkpath(out));
    constexpr qint64 limit = 50'000;
    // Without a limit, both come out over it.
    for (const QString &input : {longer, shorter})
        QVERIFY2(QFileInfo(input).size() > limit, qPrintable(QString::number(QFileInfo(input).size())));

    Diagnostics::Capture capture;
    BatchQueue queue;
    queue.setRule({SizeRule::Kind::Percent, 50});
    queue.setOutputFolder(out);
    QSignalSpy probed(&queue, &BatchQueue::probingFinished);
    QSignalSpy finished(&queue, &BatchQueue::finished);
    queue.add({longer, shorter});
    QTRY_COMPARE_WITH_TIMEOUT(probed.count(), 1, finishTimeoutMs);

    // A limit no watchable video fits in refuses each row with the single video's sentence,
    // until a limit that fits takes it back.
    constexpr qint64 tiny = 2'000;
    queue.setFitLimit(tiny);
    QCOMPARE(rowsOf(queue), (QStringList{u"longer.mp4 refused"_s, u"shorter.mp4 refused"_s}));
    // The expected sentence is computed by FitPlan for half the size, 160 x 90, so the queue and
    // the single video cannot drift apart in their wording.
    QCOMPARE(queue.row(0).reason, FitPlan::compute(FitPlan::inputFor(*queue.row(0).input, {160, 90}, tiny)).refusal);
    // Two empty sentences would also be equal, hence this check.
    QVERIFY(!queue.row(0).reason.isEmpty());
    QCOMPARE(queue.start(), u"No video can be resized."_s);
    queue.setFitLimit(limit);
    // Says why if the row is still refused, which the comparison of the rows below would not tell.
    QVERIFY2(queue.row(0).state == BatchRow::State::Waiting, qPrintable(queue.row(0).reason));
    QCOMPARE(rowsOf(queue), (QStringList{u"longer.mp4 waiting"_s, u"shorter.mp4 waiting"_s}));
    QCOMPARE(queue.row(1).limitBytes, limit);

    QCOMPARE(queue.start(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, finishTimeoutMs * 2);
    QCOMPARE(rowsOf(queue), (QStringList{u"longer.mp4 done"_s, u"shorter.mp4 done"_s}));
    for (int i = 0; i < queue.rowCount(); ++i) {
        const qint64 bytes = QFileInfo(queue.row(i).outputPath).size();
        // An empty file would be under the limit too, so the size must be above zero.
        QVERIFY2(bytes > 0 && bytes <= limit, qPrintable(QString::number(bytes)));
        QCOMPARE(queue.row(i).outputBytes, bytes);
        const FileProbe output = BlockingProbe::probe(queue.row(i).outputPath);
        QCOMPARE(output.videoWidth, 160);
    }
    // Two passes for each row.
    QStringList firstPasses;
    // The captured diagnostics hold the tools' argument lists, from which the first passes are
    // counted.
    for (const QString &line : capture.lines()) {
        if (line.contains(u"\"-pass\", \"1\""_s))
            firstPasses << line;
    }
    // One for each row, so neither row had to begin a second attempt with a new first pass.
    QCOMPARE(firstPasses.size(), 2);
    QCOMPARE(namesIn(out), (QStringList{u"longer-160x90.mp4"_s, u"shorter-160x90.mp4"_s}));
}

void TestBatchQueue::nextRowStartsWhileTheLastIsChecked()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList inputs{place(m_clips.at(0), dir.path(), u"a.mp4"_s),
                             place(m_clips.at(1), dir.path(), u"b.mp4"_s)};
    const QString out = dir.filePath(u"out"_s);
    QVERIFY(QDir().mkpath(out));

    Diagnostics::Capture capture;
    BatchQueue queue;
    queue.setRule({SizeRule::Kind::Percent, 50});
    queue.setOutputFolder(out);
    QSignalSpy probed(&queue, &BatchQueue::probingFinished);
    QSignalSpy finished(&queue, &BatchQueue::finished);
    queue.add(inputs);
    QTRY_COMPARE_WITH_TIMEOUT(probed.count(), 1, finishTimeoutMs);
    // One row at a time, yet the second starts when the first's transcoder ends, not after its
    // output was probed and put in place. Seen from the second's start: the first is still being
    // checked then, however long the check takes (the second may well end before it).
    std::optional<BatchRow::State> firstWhenSecondStarts;
    // Keeps the state of the first row at the moment the second is first seen resizing; later
    // signals do not overwrite it.
    connect(&queue, &BatchQueue::rowChanged, this, [&](int index) {
        if (index == 1 && queue.row(1).state == BatchRow::State::Resizing && !firstWhenSecondStarts)
            firstWhenSecondStarts = queue.row(0).state;
    });
    QCOMPARE(queue.start(), QString());
    // Right after the start the second row must still wait, which rules out that the two simply
    // run side by side.
    QCOMPARE(queue.row(1).state, BatchRow::State::Waiting);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, finishTimeoutMs);
    // A row stays in the resizing state until its output is checked and in place. Had the second
    // waited for that, the first would be done here.
    QCOMPARE(firstWhenSecondStarts, std::optional<BatchRow::State>(BatchRow::State::Resizing));
    QCOMPARE(rowsOf(queue), (QStringList{u"a.mp4 done"_s, u"b.mp4 done"_s}));
}

// Cancels the middle one of three rows, so that a row has to run after the gap.
void TestBatchQueue::cancelWaitingRow()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList inputs;
    for (int i = 0; i < 3; ++i)
        inputs << place(m_clips.at(i), dir.path(), u"%1.mp4"_s.arg(QChar(u'a' + i)));
    const QString out = dir.filePath(u"out"_s);
    QVERIFY(QDir().mkpath(out));

    Diagnostics::Capture capture;
    BatchQueue queue;
    queue.setRule({SizeRule::Kind::Percent, 50});
    queue.setOutputFolder(out);
    QSignalSpy probed(&queue, &BatchQueue::probingFinished);
    QSignalSpy finished(&queue, &BatchQueue::finished);
    queue.add(inputs);
    QTRY_COMPARE_WITH_TIMEOUT(probed.count(), 1, finishTimeoutMs);
    QCOMPARE(queue.start(), QString());
    // Called before the event loop runs again, so the second row is certain to be waiting still.
    queue.cancelRow(1);
    // A waiting row has no tool to stop, and so it is cancelled by the time the call returns.
    QCOMPARE(queue.row(1).state, BatchRow::State::Cancelled);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, finishTimeoutMs);

    QCOMPARE(rowsOf(queue), (QStringList{u"a.mp4 done"_s, u"b.mp4 cancelled"_s, u"c.mp4 done"_s}));
    QCOMPARE(queue.row(1).reason, u"Cancelled before it started."_s);
    // Two resized and one cancelled; a cancelled row does not count as failed.
    QCOMPARE(summaryOf(finished), (BatchQueue::Summary{2, 0, 0, 1}));
    // The cancelled row has left neither an output nor a work file.
    QCOMPARE(namesIn(out), (QStringList{u"a-160x90.mp4"_s, u"c-160x90.mp4"_s}));
}

// Catches the queue with one row done, one running and one waiting, and cancels them together.
void TestBatchQueue::cancelAllWhileOneRuns()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList inputs;
    for (int i = 0; i < 3; ++i)
        inputs << place(m_clips.at(i), dir.filePath(u"in"_s), u"%1.mp4"_s.arg(QChar(u'a' + i)));
    const QString out = dir.filePath(u"out"_s);
    QVERIFY(QDir().mkpath(out));
    // The second row hangs until it is stopped, which makes the middle of the run a state that can
    // be waited for.
    useStandIn(dir.filePath(u"tools"_s), "b.mp4 hang\n");

    Diagnostics::Capture capture;
    BatchQueue queue;
    queue.setRule({SizeRule::Kind::Percent, 50});
    queue.setOutputFolder(out);
    QSignalSpy probed(&queue, &BatchQueue::probingFinished);
    QSignalSpy finished(&queue, &BatchQueue::finished);
    queue.add(inputs);
    // Rows run as their probes end; here in the list's order.
    QTRY_COMPARE_WITH_TIMEOUT(probed.count(), 1, finishTimeoutMs);
    QCOMPARE(queue.start(), QString());
    // Once a is done its output's probe has ended too: the one child left is b's tool.
    QTRY_VERIFY_WITH_TIMEOUT(queue.row(0).state == BatchRow::State::Done
                                 && queue.row(1).state == BatchRow::State::Resizing
                                 && TestSystem::childProcesses().size() == 1,
                             finishTimeoutMs);
    QCOMPARE(namesIn(out).size(), 2); // a's output and b's work file
    // The queue's tool gives way to the window.
    const QList<qint64> tools = TestSystem::childProcesses();
    QCOMPARE(tools.size(), 1);
    // getpriority() can return -1 as a real niceness, so errno has to be cleared before the call
    // and read after it.
    errno = 0;
    const int niceness = ::getpriority(PRIO_PROCESS, id_t(tools.first()));
    QCOMPARE(errno, 0);
    // A higher niceness means a lower priority; 5 is the least the tool must have.
    QVERIFY2(niceness >= 5, qPrintable(QString::number(niceness)));
    const QString aOutput = queue.row(0).outputPath;
    // Taken once the output is finished, to show that the cancelling does not touch it.
    const TestSystem::FileState aBefore = TestSystem::stateOf(aOutput);

    queue.cancelAll();
    // The waiting row is cancelled at once, whereas the running one may need until the finished
    // signal.
    QCOMPARE(queue.row(2).state, BatchRow::State::Cancelled);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, finishTimeoutMs);
    QCOMPARE(rowsOf(queue), (QStringList{u"a.mp4 done"_s, u"b.mp4 cancelled"_s, u"c.mp4 cancelled"_s}));
    QCOMPARE(summaryOf(finished), (BatchQueue::Summary{1, 0, 0, 2}));
    // The hanging row's work file is gone and the finished output remains.
    QCOMPARE(namesIn(out), QStringList{u"a-160x90.mp4"_s});
    QCOMPARE(TestSystem::stateOf(aOutput), aBefore);
    QCOMPARE(BlockingProbe::probe(aOutput).videoWidth, std::optional<qint64>(160));
    // Waits for the empty list, since a tool that has been stopped still counts as a child until
    // it is reaped.
    QTRY_COMPARE_WITH_TIMEOUT(TestSystem::childProcesses(), QList<qint64>(), finishTimeoutMs);
}

// The failing row is in the middle, so the last row shows whether the run goes on after it.
void TestBatchQueue::failedRowLeavesTheRest()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList inputs;
    for (int i = 0; i < 3; ++i)
        inputs << place(m_clips.at(i), dir.filePath(u"in"_s), u"%1.mp4"_s.arg(QChar(u'a' + i)));
    const QString out = dir.filePath(u"out"_s);
    QVERIFY(QDir().mkpath(out));
    useStandIn(dir.filePath(u"tools"_s), "b.mp4 exit:1\n");

    Diagnostics::Capture capture;
    BatchQueue queue;
    // In a box of 200 x 200 the clip becomes 200 x 112.5, and the height rounds to the even 112.
    queue.setRule({SizeRule::Kind::FitWithin, 100, 200, 200});
    queue.setOutputFolder(out);
    QSignalSpy probed(&queue, &BatchQueue::probingFinished);
    QSignalSpy finished(&queue, &BatchQueue::finished);
    queue.add(inputs);
    // Rows run as their probes end; here in the list's order.
    QTRY_COMPARE_WITH_TIMEOUT(probed.count(), 1, finishTimeoutMs);
    QCOMPARE(queue.start(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, finishTimeoutMs);

    QCOMPARE(rowsOf(queue), (QStringList{u"a.mp4 done"_s, u"b.mp4 failed"_s, u"c.mp4 done"_s}));
    QCOMPARE(queue.summary().text(), u"2 resized, 1 failed"_s);
    QCOMPARE(queue.row(1).reason, u"The resize tool stopped with an error."_s);
    // The short reason is for the row, while the tool's own last words are kept apart in the
    // details.
    QVERIFY2(queue.row(1).details.contains(u"Conversion failed!"), qPrintable(queue.row(1).details));
    // The failed row leaves no partial file behind.
    QCOMPARE(namesIn(out), (QStringList{u"a-200x112.mp4"_s, u"c-200x112.mp4"_s}));
    QCOMPARE(BlockingProbe::probe(queue.row(2).outputPath).videoHeight, std::optional<qint64>(112));
}

// Stopping differs from cancelling: it takes effect before the call returns, and no finished
// signal follows.
void TestBatchQueue::stopWhileRunningLeavesNoWorkFile()
{
    QTemporaryDir dir;
    QTemporaryDir privateFolder;
    QVERIFY(dir.isValid() && privateFolder.isValid());
    const QString a = place(m_clips.at(0), dir.filePath(u"in"_s), u"a.mp4"_s);
    const QString b = place(m_clips.at(1), dir.filePath(u"in"_s), u"b.mp4"_s);
    const QString out = dir.filePath(u"out"_s);
    QVERIFY(QDir().mkpath(out));
    useStandIn(dir.filePath(u"tools"_s), "a.mp4 hang\n");

    Diagnostics::Capture capture;
    // Held by pointer so that the test can destroy the queue at a chosen point, before its last
    // look at the inputs.
    auto queue = std::make_unique<BatchQueue>();
    queue->setPrivateFolder(privateFolder.path());
    queue->setOutputFolder(out);
    QSignalSpy changed(queue.get(), &BatchQueue::rowChanged);
    QSignalSpy probed(queue.get(), &BatchQueue::probingFinished);
    QSignalSpy finished(queue.get(), &BatchQueue::finished);
    queue->add({a, b});
    QTRY_COMPARE_WITH_TIMEOUT(probed.count(), 1, finishTimeoutMs);
    QCOMPARE(queue->start(), QString());
    // Waits for the state and the child process together, so that the stop below meets a tool that
    // is really running.
    QTRY_VERIFY_WITH_TIMEOUT(
        queue->row(0).state == BatchRow::State::Resizing && TestSystem::childProcesses().size() == 1, finishTimeoutMs);
    // The one entry is the work file of the row that hangs, and the private folder has a record of
    // it.
    QCOMPARE(namesIn(out).size(), 1);
    QCOMPARE(TemporaryFolder::recordedWorkFiles(privateFolder.path()).size(), 1);

    queue->stop();
    QVERIFY(!queue->isRunning());
    // Both the file and its record must be gone right after stop(), without a turn of the event
    // loop.
    QCOMPARE(namesIn(out), QStringList());
    QCOMPARE(TemporaryFolder::recordedWorkFiles(privateFolder.path()), QList<TemporaryFolder::WorkFileEntry>());
    // Counted after the stop, so the signals it sent itself do not matter; what comes later would
    // be a late one.
    const qsizetype signalsBefore = changed.count();
    // Killed and let go without waiting; reaped once it has ended.
    QTRY_COMPARE_WITH_TIMEOUT(TestSystem::childProcesses(), QList<qint64>(), 20000);
    // Time for a late signal to show; a busy machine can delay one, never make one.
    QTest::qWait(100);
    QCOMPARE(changed.count(), signalsBefore);
    // The run was broken off, so it must not be reported as finished.
    QCOMPARE(finished.count(), 0);
    // Destroying a stopped queue must leave the inputs alone too.
    queue.reset();
    QCOMPARE(namesIn(dir.filePath(u"in"_s)), (QStringList{u"a.mp4"_s, u"b.mp4"_s}));
}

// The application object gives the tests an event loop without needing a display. The moc file is
// included below because the test class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestBatchQueue)
#include "test_batchqueue.moc"
