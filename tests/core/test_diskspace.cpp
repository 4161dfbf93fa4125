#include "util/diskspace.h"

#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

// "_" marks the no-break space between a number and its unit, as the alerts show sizes.
QString unbroken(const char *text)
{
    // The replacement runs over the whole text after decoding, so an expected sentence cannot hold
    // a real underscore. "1.8_MB" becomes "1.8", U+00A0, "MB", and an ordinary space there would
    // fail the comparison.
    return QString::fromUtf8(text).replace(u'_', QChar(0x00a0));
}

// Ignores the path, so that a row's result depends on the needs and on whether the two places
// share a file system.
std::optional<qint64> twoMegabytesEverywhere(const QString &)
{
    return 2'000'000;
}

// An empty optional means that free space could not be read, which is different from a disk with 0
// bytes free.
std::optional<qint64> unknownEverywhere(const QString &)
{
    return std::nullopt;
}

// Plenty where the output goes, little in the private folder.
std::optional<qint64> fullPrivateFolder(const QString &path)
{
    // Only the log folder of the rows lies under /sys. It gets 300 kB while the output gets 10 GB,
    // so a refusal must come from the logs.
    return path.startsWith(u"/sys") ? std::optional<qint64>(300'000) : std::optional<qint64>(10'000'000'000);
}

} // namespace

class TestDiskSpace final : public QObject
{
    Q_OBJECT

private slots:
    void check_data();
    void check();
    void checkPlaces_data();
    void checkPlaces();
    void passLogBytes_data();
    void passLogBytes();
    void freeBytesOfRealFolders();
};

void TestDiskSpace::check_data()
{
    // QFETCH finds a column by its name and exact type at run time, so a renamed or retyped column
    // must change here and in check() together.
    QTest::addColumn<qint64>("free");
    QTest::addColumn<qint64>("needed");
    QTest::addColumn<bool>("enough");
    QTest::addColumn<QString>("question");

    // The tenth of 5.7 MB is 0.57 MB, so the 1 MB minimum applies: 6.7 MB would be needed and 1.8
    // MB is there.
    QTest::newRow("far too little") << qint64(1'800'000) << qint64(5'700'000) << false
                                    << unbroken(
                                           "The disk has 1.8_MB free; the video needs about 5.7_MB. Resize anyway?");
    QTest::newRow("plenty") << qint64(50'000'000'000) << qint64(5'700'000) << true << QString();
    // The margin: a tenth of the need, at least 1 MB.
    QTest::newRow("need and its tenth exactly") << qint64(110'000'000) << qint64(100'000'000) << true << QString();
    // 100,000,000 plus a tenth is 110,000,000, one byte more than is free. The question still says
    // 110.0 MB, because sizes are rounded for display while the comparison uses exact bytes.
    QTest::newRow("a byte short of the tenth")
        << qint64(109'999'999) << qint64(100'000'000) << false
        << unbroken("The disk has 110.0_MB free; the video needs about 100.0_MB. Resize anyway?");
    // A tenth of 200 kB is 20 kB, below the minimum margin. 200,000 + 1,000,000 equals the free
    // 1,200,000, and an exact fit is enough.
    QTest::newRow("small need, its megabyte") << qint64(1'200'000) << qint64(200'000) << true << QString();
    QTest::newRow("small need, under a megabyte more")
        << qint64(1'199'999) << qint64(200'000) << false
        << unbroken("The disk has 1.2_MB free; the video needs about 200.0_kB. Resize anyway?");
    // The question names the bare need without the margin, so both figures can read the same and
    // the answer is still a refusal.
    QTest::newRow("exactly the need, no margin")
        << qint64(5'700'000) << qint64(5'700'000) << false
        << unbroken("The disk has 5.7_MB free; the video needs about 5.7_MB. Resize anyway?");
    // Zero is written "0 bytes", without a decimal or a larger unit.
    QTest::newRow("nothing free") << qint64(0) << qint64(5'700'000) << false
                                  << unbroken(
                                         "The disk has 0_bytes free; the video needs about 5.7_MB. Resize anyway?");
    // A need of zero means there is no estimate, and then nothing is asked. If the 1 MB margin
    // were applied here, 0 bytes free would be refused.
    QTest::newRow("no estimate") << qint64(0) << qint64(0) << true << QString();
    QTest::newRow("negative need") << qint64(0) << qint64(-1) << true << QString();
}

void TestDiskSpace::check()
{
    QFETCH(qint64, free);
    QFETCH(qint64, needed);
    QFETCH(bool, enough);
    QFETCH(QString, question);
    const DiskSpace::Verdict verdict = DiskSpace::check(free, needed);
    QCOMPARE(verdict.enough, enough);
    QCOMPARE(verdict.question, question);
}

void TestDiskSpace::checkPlaces_data()
{
    // The reader is a column of its own, so each row brings the disk it wants. The rows wrap the
    // functions in FreeBytesReader because a row's value must have exactly the column's type.
    QTest::addColumn<DiskSpace::FreeBytesReader>("reader");
    QTest::addColumn<QString>("logFolder");
    QTest::addColumn<qint64>("outputNeed");
    QTest::addColumn<qint64>("logNeed");
    QTest::addColumn<QString>("question");

    // The output's folder is under /proc, the logs' under /sys (another file system) or /proc
    // (the same); the readers are stand-ins, so nothing is written to either.
    const QString otherFileSystem = QStringLiteral("/sys/plenmoor-passes");

    // With the 1 MB margin the needs are 1.5 MB and 1.1 MB, each under the 2 MB its own file
    // system has.
    QTest::newRow("both fit") << DiskSpace::FreeBytesReader(twoMegabytesEverywhere) << otherFileSystem
                              << qint64(500'000) << qint64(100'000) << QString();
    QTest::newRow("output too big") << DiskSpace::FreeBytesReader(twoMegabytesEverywhere) << otherFileSystem
                                    << qint64(5'700'000) << qint64(0)
                                    << unbroken(
                                           "The disk has 2.0_MB free; the video needs about 5.7_MB. Resize anyway?");
    // The output needs 6.7 MB of 10 GB and fits. The logs need 1.4 MB of 300 kB, so the question
    // quotes the private folder's figures, not the output's.
    QTest::newRow("logs too big") << DiskSpace::FreeBytesReader(fullPrivateFolder) << otherFileSystem
                                  << qint64(5'700'000) << qint64(400'000)
                                  << unbroken(
                                         "The disk has 300.0_kB free; the video needs about 400.0_kB. Resize anyway?");
    // Unknown free space does not hold up the resize: the verdict is enough and the question stays
    // empty.
    QTest::newRow("free space unknown") << DiskSpace::FreeBytesReader(unknownEverywhere) << otherFileSystem
                                        << qint64(5'700'000) << qint64(400'000) << QString();
    // Taken singly the needs would pass, at 1.5 MB and 1.6 MB of 2 MB. On one file system they add
    // up to 1.1 MB, and the margin makes that 2.1 MB, which is too much.
    QTest::newRow("one file system, needs added")
        << DiskSpace::FreeBytesReader(twoMegabytesEverywhere) << QStringLiteral("/proc/plenmoor-passes")
        << qint64(500'000) << qint64(600'000)
        << unbroken("The disk has 2.0_MB free; the video needs about 1.1_MB. Resize anyway?");
}

void TestDiskSpace::checkPlaces()
{
    QFETCH(DiskSpace::FreeBytesReader, reader);
    QFETCH(QString, logFolder);
    QFETCH(qint64, outputNeed);
    QFETCH(qint64, logNeed);
    QFETCH(QString, question);
    const DiskSpace::Verdict verdict = DiskSpace::check(
        {{QStringLiteral("/proc/plenmoor-out.mp4"), outputNeed}, {logFolder, logNeed}}, reader);
    // The table has no column for the verdict, because a question is expected exactly when space
    // is short.
    QCOMPARE(verdict.enough, question.isEmpty());
    QCOMPARE(verdict.question, question);
}

void TestDiskSpace::passLogBytes_data()
{
    // A block is 16 pixels square and costs 2 bytes a frame on top of the fixed 300. For 160x90
    // that is 60 blocks, 420 bytes a frame, and 21,000 bytes for 50 frames.
    QTest::addColumn<qint64>("width");
    QTest::addColumn<qint64>("height");
    QTest::addColumn<double>("frames");
    QTest::addColumn<qint64>("expected");

    // 10 x 6 blocks: 300 + 120 bytes a frame.
    QTest::newRow("160x90, 50 frames") << qint64(160) << qint64(90) << 50.0 << qint64(21'000);
    // 120 x 68 blocks, partial ones counted whole: 300 + 16320 bytes a frame.
    QTest::newRow("1920x1080, 10 minutes at 30") << qint64(1920) << qint64(1080) << 18000.0 << qint64(299'160'000);
    // A missing frame count or dimension gives 0, the value that check() takes as no estimate, and
    // not the size of an empty log.
    QTest::newRow("no frame rate") << qint64(1920) << qint64(1080) << 0.0 << qint64(0);
    QTest::newRow("no size") << qint64(0) << qint64(1080) << 50.0 << qint64(0);
}

void TestDiskSpace::passLogBytes()
{
    QFETCH(qint64, width);
    QFETCH(qint64, height);
    QFETCH(double, frames);
    QFETCH(qint64, expected);
    QCOMPARE(DiskSpace::passLogBytes(width, height, frames), expected);
}

void TestDiskSpace::freeBytesOfRealFolders()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const std::optional<qint64> here = DiskSpace::freeBytes(folder.path());
    // QVERIFY leaves the slot on failure, so the optional is not dereferenced below when it is
    // empty.
    QVERIFY(here.has_value());
    QVERIFY(*here >= 0);
    // An output not written yet, even in folders still to make, is asked about its file system.
    QCOMPARE(DiskSpace::freeBytes(folder.path() + QStringLiteral("/not/yet/out.mp4")).has_value(), true);
    // A file system that takes no files has nothing free.
    QCOMPARE(DiskSpace::freeBytes(QStringLiteral("/proc/self")), std::optional<qint64>(0));
    // An empty path names no file system, so the answer is unknown and not 0.
    QCOMPARE(DiskSpace::freeBytes(QString()), std::nullopt);
}

QTEST_GUILESS_MAIN(TestDiskSpace)
#include "test_diskspace.moc"
