/*
 * Checks how keyframe times are read from a media file and then searched. One group of tests
 * encodes real clips, another writes hand-built boxes so that rare or damaged layouts can be
 * tried, and both pass a path to KeyframeIndex::read. No result means that the file could not be
 * indexed, while a result without times is a valid answer of its own. The last group needs no file
 * and searches a list of times directly.
 */
#include "transcode/keyframeindex.h"

#include "mp4boxes.h"
#include "testmedia.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace Mp4Boxes;

namespace {

// A movie whose one video track has the given time table ([count, delta] pairs) and sync table.
QByteArray movie(const QList<quint32> &timeTable, const QList<quint32> &syncTable,
                 const QByteArray &extraTrackBoxes = {}, quint32 syncCountOverride = 0)
{
    // The table opens with its number of pairs, not of values: {100, 40, 50, 20} gives a count of
    // 2 and then four numbers.
    QByteArray stts = be32(quint32(timeTable.size() / 2));
    for (quint32 v : timeTable)
        stts += be32(v);
    // An override of 0 means the true count. Any other value changes only the count and leaves the
    // entries as they are, so the two disagree.
    QByteArray stss = be32(syncCountOverride ? syncCountOverride : quint32(syncTable.size()));
    for (quint32 v : syncTable)
        stss += be32(v);
    const QByteArray stbl = box("stbl", fullBox("stts", stts) + fullBox("stss", stss));
    // The 1000 is the time scale in units per second, so deltas in the time table read as
    // milliseconds.
    const QByteArray mdhd = fullBox("mdhd", be32(0) + be32(0) + be32(1000) + be32(0) + be32(0));
    const QByteArray hdlr = fullBox("hdlr", be32(0) + QByteArray("vide") + QByteArray(12, '\0'));
    const QByteArray mdia = box("mdia", mdhd + hdlr + box("minf", stbl));
    // The media box must stay last and 24 bytes long, because tables_data() cuts and patches it by
    // its distance from the end.
    return box("ftyp", QByteArray("isom") + be32(0)) + box("moov", box("trak", extraTrackBoxes + mdia))
           + box("mdat", QByteArray(16, 'x'));
}

} // namespace

class TestKeyframeIndex final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void realFiles_data();
    void realFiles();
    void tables_data();
    void tables();
    void keyframeBefore_data();
    void keyframeBefore();

private:
    QTemporaryDir m_dir;
};

void TestKeyframeIndex::initTestCase()
{
    // A failure here makes Qt Test skip the other tests, so none of them runs without a directory.
    QVERIFY(m_dir.isValid());
    TestMedia::useBuildTools();
}

void TestKeyframeIndex::realFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("encoding");
    // Kept apart from the expected times, since a known file may have an empty list.
    QTest::addColumn<bool>("known");
    QTest::addColumn<QList<double>>("expected");

    // At 25 frames a second, 50 frames are 2 seconds. The threshold of 0 stops extra keyframes at
    // scene changes, which would break the even spacing.
    const QStringList twoSecondGop{QStringLiteral("-c:v"), QStringLiteral("libx264"),       QStringLiteral("-g"),
                                   QStringLiteral("50"),   QStringLiteral("-sc_threshold"), QStringLiteral("0")};
    const QList<double> everyTwo{0, 2, 4, 6, 8};
    QTest::newRow("B-frames, index at the end") << QStringLiteral("gop.mp4") << twoSecondGop << true << everyTwo;
    QTest::newRow("index first") << QStringLiteral(
        "fast.mp4") << (twoSecondGop + QStringList{QStringLiteral("-movflags"), QStringLiteral("+faststart")})
                                 << true << everyTwo;
    QTest::newRow("QuickTime") << QStringLiteral("gop.mov") << twoSecondGop << true << everyTwo;
    // The index exists but lists no times, instead of naming all 250 frames.
    QTest::newRow("every frame a keyframe")
        << QStringLiteral("intra.mp4")
        << QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-g"), QStringLiteral("1")}
        << true << QList<double>{};
    QTest::newRow("Matroska, from its cues") << QStringLiteral("gop.mkv") << twoSecondGop << true << everyTwo;
    QTest::newRow("not of the family") << QStringLiteral("gop.ts") << twoSecondGop << false << QList<double>{};
}

void TestKeyframeIndex::realFiles()
{
    QFETCH(QString, name);
    QFETCH(QStringList, encoding);
    QFETCH(bool, known);
    QFETCH(QList<double>, expected);

    const QString path = m_dir.filePath(name);
    QString error;
    QVERIFY2(TestMedia::run(QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                        QStringLiteral("testsrc2=size=160x90:rate=25:duration=10")}
                                + encoding + QStringList{QStringLiteral("-y"), path},
                            &error),
             qPrintable(error));

    const auto index = KeyframeIndex::read(path);
    QCOMPARE(index.has_value(), known);
    if (!known)
        return;
    // A wrong size leaves the function here, before the loop can read past the shorter list. The
    // tolerance of 0.1 s below is two and a half frames.
    QCOMPARE(index->times.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        QVERIFY2(qAbs(index->times[i] - expected[i]) <= 0.1, qPrintable(QString::number(index->times[i])));
}

void TestKeyframeIndex::tables_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("known");
    QTest::addColumn<QList<double>>("expected");

    // 100 samples of 40 ms, then 50 of 20 ms; keyframes at samples 1, 51 and 101.
    const QList<quint32> times{100, 40, 50, 20};
    // Sample 51 follows 50 samples of 40 ms, so it starts at 2 s; sample 101 follows 100 of them
    // and starts at 4 s.
    QTest::newRow("two time runs") << movie(times, {1, 51, 101}) << true << QList<double>{0, 2, 4};
    // Two edits of duration, media time and rate. The media time of -1 marks an empty edit, so the
    // second one, which starts 80 ms into the media, is the one that counts.
    const QByteArray edit = box("edts", fullBox("elst", be32(2) + be32(500) + be32(quint32(-1)) + be32(0x10000)
                                                            + be32(1000) + be32(80) + be32(0x10000)));
    // The 80 ms come off both times: 0 becomes -0.08 and 2 becomes 1.92. The 500 ms of the empty
    // edit are not added.
    QTest::newRow("first edit with media") << movie(times, {1, 51}, edit) << true << QList<double>{-0.08, 1.92};

    QByteArray large = movie(times, {1});
    large.chop(24); // the 8-byte media box header and its 16 bytes...
    // A 32-bit size of 1 says that the real size follows the type as 64 bits. It is 32: 8 bytes of
    // header, 8 of long size and 16 of content.
    large += be32(1) + QByteArray("mdat") + QByteArray(4, '\0') + be32(32)
             + QByteArray(16, 'x'); // ...with a 64-bit size
    QTest::newRow("64-bit box size") << large << true << QList<double>{0};
    QByteArray toEnd = movie(times, {1});
    // Overwrites the size field of the media box; 0 there means that the box runs to the end of
    // the file.
    toEnd.replace(toEnd.size() - 24, 4, be32(0));
    QTest::newRow("last box to the end of the file") << toEnd << true << QList<double>{0};

    QTest::newRow("empty file") << QByteArray() << false << QList<double>{};
    QTest::newRow("text") << QByteArray("just some text, not boxes\n") << false << QList<double>{};
    QByteArray cut = movie(times, {1, 51});
    // Takes the 24-byte media box and 6 bytes more, so the movie box claims more than the file
    // holds.
    cut.chop(30);
    QTest::newRow("cut short") << cut << false << QList<double>{};
    QTest::newRow("no movie box") << box("ftyp", QByteArray("isom") + be32(0)) + box("mdat", QByteArray(8, 'x'))
                                  << false << QList<double>{};
    QTest::newRow("sync count past its box") << movie(times, {1}, {}, 0xFFFFFFFFu) << false << QList<double>{};
    QTest::newRow("sync samples out of order") << movie(times, {51, 1}) << false << QList<double>{};
    // The time table covers 100 + 50 = 150 samples, so 151 is the first number outside it.
    QTest::newRow("sync sample past the time table") << movie(times, {1, 151}) << false << QList<double>{};
    QTest::newRow("sample zero") << movie(times, {0}) << false << QList<double>{};
}

void TestKeyframeIndex::tables()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, known);
    QFETCH(QList<double>, expected);

    const QString path = m_dir.filePath(QStringLiteral("crafted.mp4"));
    QFile file(path);
    // The rows share one path, so truncating keeps the bytes of a longer earlier row out of a
    // shorter one.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
    // Closing flushes the buffered bytes before read() opens the same path.
    file.close();

    const auto index = KeyframeIndex::read(path);
    QCOMPARE(index.has_value(), known);
    if (known) {
        QCOMPARE(index->times.size(), expected.size());
        // qFuzzyCompare compares relative to the size of its arguments and does not work against
        // 0, so both sides are moved up by 1.
        for (qsizetype i = 0; i < expected.size(); ++i)
            QVERIFY(qFuzzyCompare(1 + index->times[i], 1 + expected[i]));
    }
}

void TestKeyframeIndex::keyframeBefore_data()
{
    QTest::addColumn<QList<double>>("times");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("expected");
    const QList<double> times{0, 2, 4};
    // -1 stands for no keyframe at or before the time; an empty list gives the same answer.
    QTest::newRow("before the first") << times << -0.5 << -1;
    QTest::newRow("on the first") << times << 0.0 << 0;
    QTest::newRow("on a later one") << times << 2.0 << 1;
    // 3.9 is nearer to 4, but the answer is the last keyframe not after it, at 2.
    QTest::newRow("between") << times << 3.9 << 1;
    QTest::newRow("past the last") << times << 100.0 << 2;
    QTest::newRow("none") << QList<double>{} << 5.0 << -1;
}

void TestKeyframeIndex::keyframeBefore()
{
    QFETCH(QList<double>, times);
    QFETCH(double, seconds);
    QFETCH(int, expected);
    QCOMPARE(KeyframeIndex{times}.keyframeBefore(seconds), expected);
}

QTEST_GUILESS_MAIN(TestKeyframeIndex)
#include "test_keyframeindex.moc"
