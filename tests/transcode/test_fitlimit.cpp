/*
 * Checks how the text typed as a size limit in megabytes becomes a number of bytes, or no value
 * when it is no usable limit.
 */
#include "transcode/fitlimit.h"

#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;

class TestFitLimit final : public QObject
{
    Q_OBJECT

private slots:
    void bytesFrom_data();
    void bytesFrom();
};

void TestFitLimit::bytesFrom_data()
{
    QTest::addColumn<QString>("text");
    // -1: refused.
    QTest::addColumn<qint64>("bytes");

    // A megabyte is 1,000,000 bytes, so 24.5 gives 24,500,000, with a point or a comma.
    QTest::newRow("whole") << u"8"_s << qint64(8000000);
    QTest::newRow("point") << u"24.5"_s << qint64(24500000);
    QTest::newRow("comma") << u"24,5"_s << qint64(24500000);
    QTest::newRow("spaces around") << u" 8 "_s << qint64(8000000);
    QTest::newRow("tab and newline") << u"\t8\n"_s << qint64(8000000);
    QTest::newRow("leading comma") << u",5"_s << qint64(500000);
    QTest::newRow("two decimals") << u"0.25"_s << qint64(250000);
    QTest::newRow("largest the field takes") << u"99999.99"_s << qint64(99999990000);
    QTest::newRow("exponent") << u"1e3"_s << qint64(1000000000);
    QTest::newRow("one byte") << u"0.000001"_s << qint64(1);

    // From here on the text is refused. Being a number is not enough: 1e300 would not fit a
    // qint64, and 0.0000001 MB is a tenth of a byte.
    QTest::newRow("empty") << QString() << qint64(-1);
    QTest::newRow("blank") << u"   "_s << qint64(-1);
    QTest::newRow("zero") << u"0"_s << qint64(-1);
    QTest::newRow("zero with comma") << u"0,0"_s << qint64(-1);
    QTest::newRow("negative") << u"-3"_s << qint64(-1);
    QTest::newRow("letters") << u"abc"_s << qint64(-1);
    QTest::newRow("with unit") << u"8 MB"_s << qint64(-1);
    QTest::newRow("two separators") << u"24,5.1"_s << qint64(-1);
    QTest::newRow("space inside") << u"2 4"_s << qint64(-1);
    QTest::newRow("infinite") << u"inf"_s << qint64(-1);
    QTest::newRow("not a number") << u"nan"_s << qint64(-1);
    QTest::newRow("past any disk") << u"1e300"_s << qint64(-1);
    QTest::newRow("just past the bound") << u"1000000001"_s << qint64(-1);
    QTest::newRow("under a byte") << u"0.0000001"_s << qint64(-1);
}

void TestFitLimit::bytesFrom()
{
    QFETCH(QString, text);
    QFETCH(qint64, bytes);
    // The column holds plain numbers, so -1 stands for the empty optional. An accepted limit is at
    // least one byte, so the two cannot be confused.
    const std::optional<qint64> expected = bytes < 0 ? std::nullopt : std::optional<qint64>(bytes);
    QCOMPARE(FitLimit::bytesFrom(text), expected);
}

QTEST_GUILESS_MAIN(TestFitLimit)
#include "test_fitlimit.moc"
