/*
 * Checks how a text field is read as a whole number and as a double. Both readers get the same
 * text in each row, which shows where they agree and where they stop at different characters.
 */
#include "util/fieldvalue.h"

#include <QTest>

#include <limits>

class TestFieldValue final : public QObject
{
    Q_OBJECT

private slots:
    void values_data();
    void values();
};

void TestFieldValue::values_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("integer");
    QTest::addColumn<double>("number");

    QTest::newRow("plain") << QStringLiteral("1920") << qint64(1920) << 1920.0;
    QTest::newRow("leading space, trailing words") << QStringLiteral("  640 px") << qint64(640) << 640.0;
    // The integer reader stops at the dot, so the fraction is dropped and not rounded up to 641.
    QTest::newRow("fraction") << QStringLiteral("640.5") << qint64(640) << 640.5;
    // The integer reader stops at the "e" and keeps 1.
    QTest::newRow("exponent only for the double") << QStringLiteral("1e3") << qint64(1) << 1000.0;
    QTest::newRow("negative") << QStringLiteral("-3") << qint64(-3) << -3.0;
    QTest::newRow("plus sign") << QStringLiteral("+12") << qint64(12) << 12.0;
    QTest::newRow("no digits") << QStringLiteral("abc") << qint64(0) << 0.0;
    QTest::newRow("empty") << QString() << qint64(0) << 0.0;
    QTest::newRow("sign alone") << QStringLiteral("-") << qint64(0) << 0.0;
    // C's strtod would accept this word, so the double reader must refuse it itself.
    QTest::newRow("inf is not a number here") << QStringLiteral("inf") << qint64(0) << 0.0;
    QTest::newRow("leading dot") << QStringLiteral(".5") << qint64(0) << 0.5;
    // Too large a value stays at the largest qint64 instead of wrapping or turning into 0.
    QTest::newRow("digits past 64 bits saturate")
        << QStringLiteral("99999999999999999999999") << std::numeric_limits<qint64>::max() << 1e23;
}

void TestFieldValue::values()
{
    QFETCH(QString, text);
    QFETCH(qint64, integer);
    QFETCH(double, number);
    QCOMPARE(FieldValue::integerValue(text), integer);
    QCOMPARE(FieldValue::doubleValue(text), number);
}

QTEST_GUILESS_MAIN(TestFieldValue)
#include "test_fieldvalue.moc"
