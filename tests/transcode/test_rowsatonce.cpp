/*
 * Checks, row by row, the number that RowsAtOnce::forMachine gives for a count of cores and a
 * frame's pixels. Qt Test runs forMachine() once for each row that forMachine_data() lists,
 * pairing the two by name. The table covers small and large frames and inputs that are zero or
 * negative.
 */
#include "transcode/rowsatonce.h"

#include <QTest>

class TestRowsAtOnce final : public QObject
{
    Q_OBJECT

private slots:
    void forMachine_data();
    void forMachine();
};

void TestRowsAtOnce::forMachine_data()
{
    QTest::addColumn<int>("cores");
    // The rows wrap their products in qint64 because Qt Test insists on exactly the column's type.
    QTest::addColumn<qint64>("framePixels");
    QTest::addColumn<int>("rows");

    QTest::newRow("one core") << 1 << qint64(320 * 180) << 1;
    QTest::newRow("no cores said") << 0 << qint64(320 * 180) << 1;
    QTest::newRow("negative cores") << -4 << qint64(320 * 180) << 1;
    QTest::newRow("two cores, small") << 2 << qint64(320 * 180) << 1;
    QTest::newRow("four cores, small") << 4 << qint64(320 * 180) << 2;
    QTest::newRow("six cores, 1080p") << 6 << qint64(1920 * 1080) << 1;
    QTest::newRow("eight cores, small") << 8 << qint64(320 * 180) << 4;
    QTest::newRow("eight cores, 960x540") << 8 << qint64(960 * 540) << 4;
    // 522241 pixels, against 518400 in the row above: between the two the answer drops from 4 to
    // 2.
    QTest::newRow("eight cores, just over 960x544") << 8 << qint64(960 * 544 + 1) << 2;
    QTest::newRow("eight cores, 720p") << 8 << qint64(1280 * 720) << 2;
    QTest::newRow("eight cores, 1080p") << 8 << qint64(1920 * 1080) << 2;
    QTest::newRow("eight cores, 4K keeps two") << 8 << qint64(3840 * 2160) << 2;
    QTest::newRow("fifteen cores, small: at most four") << 15 << qint64(640 * 360) << 4;
    QTest::newRow("fifteen cores, 1080p") << 15 << qint64(1920 * 1080) << 3;
    QTest::newRow("fifteen cores, 4K") << 15 << qint64(3840 * 2160) << 2;
    QTest::newRow("32 cores, 4K") << 32 << qint64(3840 * 2160) << 4;
    QTest::newRow("64 cores, small: at most four") << 64 << qint64(640 * 360) << 4;
    // A size of 0 gives the 2 of 1080p, not the 4 of a small frame.
    QTest::newRow("eight cores, frame not known") << 8 << qint64(0) << 2;
    QTest::newRow("four cores, frame not known") << 4 << qint64(0) << 1;
    QTest::newRow("fifteen cores, negative frame") << 15 << qint64(-1) << 2;
}

void TestRowsAtOnce::forMachine()
{
    QFETCH(int, cores);
    QFETCH(qint64, framePixels);
    QFETCH(int, rows);
    QCOMPARE(RowsAtOnce::forMachine(cores, framePixels), rows);
}

QTEST_GUILESS_MAIN(TestRowsAtOnce)
#include "test_rowsatonce.moc"
