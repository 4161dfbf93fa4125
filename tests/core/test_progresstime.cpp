/*
 * Checks the time line of the progress display: the clock format alone, then the sentence with
 * elapsed time and, where there is a usable percentage, the time left. The rows of text() build on
 * the clock format that clockText() checks.
 */
#include "util/progresstime.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestProgressTime final : public QObject
{
    Q_OBJECT

private slots:
    void clockText_data();
    void clockText();
    void text_data();
    void text();
};

void TestProgressTime::clockText_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("expected");

    QTest::newRow("zero") << qint64(0) << u"0:00"_s;
    QTest::newRow("seconds padded") << qint64(7) << u"0:07"_s;
    QTest::newRow("a minute") << qint64(60) << u"1:00"_s;
    QTest::newRow("just under an hour") << qint64(3599) << u"59:59"_s;
    QTest::newRow("an hour") << qint64(3600) << u"1:00:00"_s;
    QTest::newRow("minutes padded in hours") << qint64(3661) << u"1:01:01"_s;
    // 36,000 + 3,540 + 9 seconds.
    QTest::newRow("ten hours and more") << qint64(36000 + 59 * 60 + 9) << u"10:59:09"_s;
    // Hours go on counting past 24 and do not turn into days: 90,000 / 3,600 = 25.
    QTest::newRow("past a day") << qint64(90000) << u"25:00:00"_s;
}

void TestProgressTime::clockText()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, expected);
    QCOMPARE(ProgressTime::clockText(seconds), expected);
}

void TestProgressTime::text_data()
{
    QTest::addColumn<qint64>("elapsedMs");
    // A double column cannot be empty, so this flag decides whether text() passes the percentage
    // or an empty optional.
    QTest::addColumn<bool>("known"); // a percentage was read
    QTest::addColumn<double>("percent");
    QTest::addColumn<QString>("expected");

    QTest::newRow("nothing read") << qint64(10000) << false << 0.0 << u"Elapsed 0:10"_s;
    // Time left is elapsed × (100 − percent) / percent, here 10 s × 50 / 50 = 10 s.
    QTest::newRow("half way at 10 s") << qint64(10000) << true << 50.0 << u"Elapsed 0:10 · about 0:10 left"_s;
    QTest::newRow("under 2 s") << qint64(1999) << true << 50.0 << u"Elapsed 0:01"_s;
    // The lowest values that give an estimate, as the rows around it show: 2 s × 99 / 1 = 198 s,
    // which is 3:18.
    QTest::newRow("2 s, 1 %") << qint64(2000) << true << 1.0 << u"Elapsed 0:02 · about 3:18 left"_s;
    QTest::newRow("below 1 %") << qint64(10000) << true << 0.5 << u"Elapsed 0:10"_s;
    QTest::newRow("0 %") << qint64(10000) << true << 0.0 << u"Elapsed 0:10"_s;
    QTest::newRow("100 %") << qint64(10000) << true << 100.0 << u"Elapsed 0:10"_s;
    // Read from the tool's time, unclamped: past the probed duration.
    QTest::newRow("past 100 %") << qint64(10000) << true << 104.0 << u"Elapsed 0:10"_s;
    QTest::newRow("negative") << qint64(10000) << true << -5.0 << u"Elapsed 0:10"_s;
    // 3 s × 66.7 / 33.3 = 6.009 s: rounded up.
    QTest::newRow("rounded up") << qint64(3000) << true << 33.3 << u"Elapsed 0:03 · about 0:07 left"_s;
    // About 0.001 s remains. Rounding up keeps the text from saying 0:00 while work goes on.
    QTest::newRow("almost done") << qint64(10000) << true << 99.99 << u"Elapsed 0:10 · about 0:01 left"_s;
    QTest::newRow("elapsed seconds truncated") << qint64(10999) << false << 0.0 << u"Elapsed 0:10"_s;
    QTest::newRow("hours") << qint64(7200000) << true << 50.0 << u"Elapsed 2:00:00 · about 2:00:00 left"_s;
    // 600 s × 90 / 10 = 5,400 s. The two times are formatted separately, so one can show hours
    // without the other.
    QTest::newRow("minutes into hours") << qint64(600000) << true << 10.0 << u"Elapsed 10:00 · about 1:30:00 left"_s;
}

void TestProgressTime::text()
{
    QFETCH(qint64, elapsedMs);
    QFETCH(bool, known);
    QFETCH(double, percent);
    QFETCH(QString, expected);
    QCOMPARE(ProgressTime::text(elapsedMs, known ? std::optional<double>(percent) : std::nullopt), expected);
}

QTEST_GUILESS_MAIN(TestProgressTime)
#include "test_progresstime.moc"
