/*
 * Checks two text helpers, one that collects regex matches and one that turns a clock code into
 * seconds, table by table. Qt Test runs each _data slot before the slot of the same name, then
 * calls that slot once per row, and QFETCH picks up the row's values by column name. A diagnostics
 * capture shows whether the matching stayed quiet or reported a bad pattern.
 */
#include "util/diagnostics.h"
#include "util/utils.h"

#include <QTest>

#include <cmath>

namespace {
// The last dot is unescaped, so it stands for any character but a line feed. The four groups must
// not show up as extra results: only whole matches are expected.
const QString timePattern = QStringLiteral("([0-9][0-9]):([0-9][0-9]):([0-9][0-9]).([0-9][0-9])");
}

class TestUtils final : public QObject
{
    Q_OBJECT

private slots:
    void matches_data();
    void matches();
    void invalidPattern();
    void timeToSeconds_data();
    void timeToSeconds();
    void malformedTimeCodes_data();
    void malformedTimeCodes();
};

void TestUtils::matches_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("whole match, not groups") << QStringLiteral("frame=250 time=00:00:10.01 bitrate=900kbits/s")
                                             << QStringList{QStringLiteral("00:00:10.01")};
    QTest::newRow("two codes in order") << QStringLiteral("time=00:00:01.00 x time=00:00:02.50")
                                        << QStringList{QStringLiteral("00:00:01.00"), QStringLiteral("00:00:02.50")};
    QTest::newRow("no match") << QStringLiteral("frame=1 time=N/A") << QStringList{};
    QTest::newRow("dot matches any character")
        << QStringLiteral("12:34:56,78") << QStringList{QStringLiteral("12:34:56,78")};
    QTest::newRow("dot does not match a line feed") << QStringLiteral("12:34:56\n78") << QStringList{};
    QTest::newRow("non-Latin text around")
        << QStringLiteral("時間=01:02:03.04 ü") << QStringList{QStringLiteral("01:02:03.04")};
}

void TestUtils::matches()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    // Must exist before the call, so that a line reported during matching is seen below.
    Diagnostics::Capture capture;
    QCOMPARE(Utils::matchesForRegex(timePattern, text), expected);
    QVERIFY(capture.lines().isEmpty());
}

void TestUtils::invalidPattern()
{
    Diagnostics::Capture capture;
    // The group is never closed, so the pattern cannot compile; the caller gets an empty list,
    // just as for no match, and only the diagnostic tells the two apart.
    QCOMPARE(Utils::matchesForRegex(QStringLiteral("([0-9]"), QStringLiteral("123")), QStringList{});
    QCOMPARE(capture.lines().size(), 1);
    QVERIFY(capture.lines().first().startsWith(QStringLiteral("invalid regex: ")));
    // The prefix alone is not enough: some reason has to follow it.
    QVERIFY(capture.lines().first().size() > QStringLiteral("invalid regex: ").size());
}

void TestUtils::timeToSeconds_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<double>("seconds");

    QTest::newRow("plain") << QStringLiteral("00:01:02.45") << 62.45;
    QTest::newRow("one hour") << QStringLiteral("01:00:00.00") << 3600.0;
    QTest::newRow("zero") << QStringLiteral("00:00:00.00") << 0.0;
    // The digits after the dot are a whole number of hundredths, not a decimal fraction: 7 + 5/100
    // = 7.05, not 7.5.
    QTest::newRow("one digit counts hundredths") << QStringLiteral("00:00:07.5") << 7.05;
    QTest::newRow("hours past a day") << QStringLiteral("25:00:00.00") << 90000.0;
    QTest::newRow("no range checks") << QStringLiteral("00:99:99.99") << 99 * 60 + 99.99;
    QTest::newRow("empty piece dropped") << QStringLiteral("00::01:02.45") << 62.45;
    // Hours and minutes come from the first two pieces and seconds from the last: 0 + 60 + 3.5 =
    // 63.5, with the 2 unused.
    QTest::newRow("middle piece ignored") << QStringLiteral("0:1:2:3.50") << 63.5;
    // 60 + 2 + 6/100 = 62.06; the 45 is skipped.
    QTest::newRow("last dot piece is F") << QStringLiteral("00:01:02.45.6") << 62.06;
    QTest::newRow("ten hours and more") << QStringLiteral("11:06:40.00") << 40000.0;
}

void TestUtils::timeToSeconds()
{
    QFETCH(QString, code);
    QFETCH(double, seconds);
    // QCOMPARE compares doubles with a small relative tolerance, so rounding in sums such as 62.45
    // does no harm.
    QCOMPARE(Utils::timeToSeconds(code), seconds);
}

void TestUtils::malformedTimeCodes_data()
{
    QTest::addColumn<QString>("code");
    QTest::newRow("empty") << QString();
    QTest::newRow("no dot") << QStringLiteral("00:01:02");
    QTest::newRow("one clock piece") << QStringLiteral("02.45");
    QTest::newRow("not a number") << QStringLiteral("aa:01:02.45");
    QTest::newRow("leading white space") << QStringLiteral(" 0:01:02.45");
    QTest::newRow("N/A") << QStringLiteral("N/A");
}

void TestUtils::malformedTimeCodes()
{
    QFETCH(QString, code);
    // NaN is unequal to itself under ==, hence isnan. Returning 0 would fail here, since that is
    // the valid result for 00:00:00.00.
    QVERIFY(std::isnan(Utils::timeToSeconds(code)));
}

QTEST_GUILESS_MAIN(TestUtils)
#include "test_utils.moc"
