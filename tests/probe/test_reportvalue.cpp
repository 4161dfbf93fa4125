/*
 * Checks how ReportValue reads one JSON value as a number, an integer, a text, a count or a match
 * with a literal. Qt Test runs each test slot once per row of the _data slot with the same name,
 * and QFETCH reads the columns by name and type, so both slots must agree. Rows carry JSON text
 * that member() parses into the value under test; only the truncation rows pass a double directly.
 */
#include "probe/reportvalue.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <limits>

namespace {

// The member "v" of {"v": json}; an empty text stands for an absent member.
QJsonValue member(const QByteArray &json)
{
    // With an empty text the wrapper holds 0, so the document still parses. A row whose JSON is
    // malformed gives an empty object, and its value then looks just like an absent member.
    const QJsonObject object = QJsonDocument::fromJson("{\"v\": " + (json.isEmpty() ? "0" : json) + '}').object();
    // Looking up a missing key gives an undefined QJsonValue, which is a different type from the
    // null that the text "null" gives.
    return json.isEmpty() ? object.value(u"absent") : object.value(u"v");
}

constexpr qint64 maxInt = std::numeric_limits<qint64>::max();
constexpr qint64 minInt = std::numeric_limits<qint64>::min();

} // namespace

class TestReportValue final : public QObject
{
    Q_OBJECT

private slots:
    void readings_data();
    void readings();
    void texts_data();
    void texts();
    void equalsLiteral_data();
    void equalsLiteral();
    void count_data();
    void count();
    void truncation_data();
    void truncation();
};

// One row feeds four readers, so their answers for the same value stand side by side. The values
// must follow the order and exact types of the columns, hence the qint64() casts. Where
// hasOptional is false, the optional column is only a filler and is not compared.
void TestReportValue::readings_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<double>("number");
    QTest::addColumn<qint64>("integer");
    QTest::addColumn<bool>("hasOptional");
    QTest::addColumn<qint64>("optional");
    QTest::addColumn<bool>("isNull");

    QTest::newRow("integer") << QByteArray("1920") << 1920.0 << qint64(1920) << true << qint64(1920) << false;
    QTest::newRow("fraction truncates") << QByteArray("29.97") << 29.97 << qint64(29) << true << qint64(29) << false;
    QTest::newRow("negative fraction truncates towards zero")
        << QByteArray("-2.9") << -2.9 << qint64(-2) << true << qint64(-2) << false;
    // Text is parsed by number() and integer(), but optionalInteger() stays empty for it, even
    // when it is a clean integer such as "6".
    QTest::newRow("numeric text") << QByteArray("\"125.500000\"") << 125.5 << qint64(125) << false << qint64(0)
                                  << false;
    QTest::newRow("integral text") << QByteArray("\"6\"") << 6.0 << qint64(6) << false << qint64(0) << false;
    QTest::newRow("text in exponent form")
        << QByteArray("\"1e3\"") << 1000.0 << qint64(1000) << false << qint64(0) << false;
    QTest::newRow("negative text") << QByteArray("\"-90\"") << -90.0 << qint64(-90) << false << qint64(0) << false;
    // Unreadable text gives 0 but is not null: isNull() tells a missing value from one that merely
    // has no number.
    QTest::newRow("N/A") << QByteArray("\"N/A\"") << 0.0 << qint64(0) << false << qint64(0) << false;
    QTest::newRow("empty text") << QByteArray("\"\"") << 0.0 << qint64(0) << false << qint64(0) << false;
    QTest::newRow("comma is no decimal point")
        << QByteArray("\"1,5\"") << 0.0 << qint64(0) << false << qint64(0) << false;
    // The whole text has to be a number. The leading digits of "12 s" do not count, so the result
    // is 0 and not 12.
    QTest::newRow("number with a unit") << QByteArray("\"12 s\"") << 0.0 << qint64(0) << false << qint64(0) << false;
    QTest::newRow("leading space") << QByteArray("\" 12\"") << 0.0 << qint64(0) << false << qint64(0) << false;
    QTest::newRow("hex text") << QByteArray("\"0x10\"") << 0.0 << qint64(0) << false << qint64(0) << false;
    // Qt's own text conversion accepts "nan" and "inf", so a successful conversion is not enough;
    // a result that is not finite has to become 0 as well.
    QTest::newRow("nan text") << QByteArray("\"nan\"") << 0.0 << qint64(0) << false << qint64(0) << false;
    QTest::newRow("inf text") << QByteArray("\"inf\"") << 0.0 << qint64(0) << false << qint64(0) << false;
    // Overflowing text gives 0, neither infinity nor a clamped value, whereas the twenty nines
    // below still fit a double and clamp to maxInt.
    QTest::newRow("text beyond double") << QByteArray("\"1e400\"") << 0.0 << qint64(0) << false << qint64(0) << false;
    // 2^53 + 1 has no exact double: number() gives ...992 while integer() must give ...993, so
    // integer() cannot take its digits from number().
    QTest::newRow("integral text above 2^53 keeps its digits")
        << QByteArray("\"9007199254740993\"") << 9007199254740992.0 << qint64(9007199254740993LL) << false << qint64(0)
        << false;
    QTest::newRow("integral text beyond qint64 clamps")
        << QByteArray("\"99999999999999999999\"") << 1e20 << maxInt << false << qint64(0) << false;
    // A JSON number out of range clamps in optionalInteger() too, rather than leaving it empty.
    QTest::newRow("number beyond qint64 clamps") << QByteArray("1e300") << 1e300 << maxInt << true << maxInt << false;
    QTest::newRow("negative number beyond qint64 clamps")
        << QByteArray("-1e300") << -1e300 << minInt << true << minInt << false;
    QTest::newRow("true") << QByteArray("true") << 1.0 << qint64(1) << true << qint64(1) << false;
    QTest::newRow("false") << QByteArray("false") << 0.0 << qint64(0) << true << qint64(0) << false;
    // Null and absent are the only rows where isNull() holds; the object and the array below read
    // as 0 without being null.
    QTest::newRow("null") << QByteArray("null") << 0.0 << qint64(0) << false << qint64(0) << true;
    QTest::newRow("absent") << QByteArray() << 0.0 << qint64(0) << false << qint64(0) << true;
    QTest::newRow("object") << QByteArray("{\"a\": 1}") << 0.0 << qint64(0) << false << qint64(0) << false;
    QTest::newRow("array") << QByteArray("[5]") << 0.0 << qint64(0) << false << qint64(0) << false;
}

void TestReportValue::readings()
{
    QFETCH(QByteArray, json);
    QFETCH(double, number);
    QFETCH(qint64, integer);
    QFETCH(bool, hasOptional);
    QFETCH(qint64, optional);
    QFETCH(bool, isNull);

    const QJsonValue value = member(json);
    // QCOMPARE allows doubles a small relative tolerance but compares qint64 exactly, so a lost
    // last digit shows up only in the integer columns.
    QCOMPARE(ReportValue::number(value), number);
    QCOMPARE(ReportValue::integer(value), integer);
    // A failed QCOMPARE leaves the slot, so an optional that is unexpectedly empty is never
    // dereferenced below.
    QCOMPARE(ReportValue::optionalInteger(value).has_value(), hasOptional);
    if (hasOptional)
        QCOMPARE(*ReportValue::optionalInteger(value), optional);
    QCOMPARE(ReportValue::isNull(value), isNull);
}

void TestReportValue::texts_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");

    QTest::newRow("string unchanged") << QByteArray("\" avc1 \"") << QStringLiteral(" avc1 ");
    QTest::newRow("zero") << QByteArray("0") << QStringLiteral("0");
    QTest::newRow("integer without decimal point") << QByteArray("600") << QStringLiteral("600");
    QTest::newRow("whole number written with a point") << QByteArray("600.0") << QStringLiteral("600");
    QTest::newRow("negative") << QByteArray("-90") << QStringLiteral("-90");
    QTest::newRow("fraction") << QByteArray("0.5625") << QStringLiteral("0.5625");
    // A detour through double would print ...992 here, so the integer has to keep its own digits.
    QTest::newRow("large integer") << QByteArray("9007199254740993") << QStringLiteral("9007199254740993");
    QTest::newRow("true") << QByteArray("true") << QStringLiteral("true");
    QTest::newRow("false") << QByteArray("false") << QStringLiteral("false");
    QTest::newRow("null") << QByteArray("null") << QString();
    QTest::newRow("absent") << QByteArray() << QString();
    QTest::newRow("object") << QByteArray("{\"language\": \"eng\"}") << QString();
    QTest::newRow("array") << QByteArray("[\"eng\"]") << QString();
}

void TestReportValue::texts()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    const QString text = ReportValue::text(member(json));
    QCOMPARE(text, expected);
    // QString's comparison treats a null and an empty string as equal, so this second check is
    // what demands a null text for null, absent, object and array.
    QCOMPARE(text.isNull(), expected.isNull());
}

void TestReportValue::equalsLiteral_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("literal");
    QTest::addColumn<bool>("expected");

    QTest::newRow("same text") << QByteArray("\"90\"") << QStringLiteral("90") << true;
    // text() would turn the number 90 into "90", so equals() has to look at the type and cannot
    // simply compare the result of text().
    QTest::newRow("number never equals text") << QByteArray("90") << QStringLiteral("90") << false;
    QTest::newRow("other text") << QByteArray("\"-90\"") << QStringLiteral("90") << false;
    QTest::newRow("case matters") << QByteArray("\"Video\"") << QStringLiteral("video") << false;
    QTest::newRow("no trimming") << QByteArray("\"video \"") << QStringLiteral("video") << false;
    QTest::newRow("absent never equals") << QByteArray() << QString() << false;
    QTest::newRow("null never equals empty") << QByteArray("null") << QString() << false;
    // The null QString literal matches an empty JSON string, yet the two rows above show that it
    // matches neither an absent member nor null.
    QTest::newRow("empty text equals empty") << QByteArray("\"\"") << QString() << true;
    QTest::newRow("true is no text") << QByteArray("true") << QStringLiteral("true") << false;
}

void TestReportValue::equalsLiteral()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, literal);
    QFETCH(bool, expected);
    QCOMPARE(ReportValue::equals(member(json), literal), expected);
}

void TestReportValue::count_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<qint64>("expected");

    QTest::newRow("array") << QByteArray("[{}, {}, 3]") << qint64(3);
    QTest::newRow("empty array") << QByteArray("[]") << qint64(0);
    // Members count whatever they hold, so "b" with its null is included and the result is 2.
    QTest::newRow("object members") << QByteArray("{\"a\": 1, \"b\": null}") << qint64(2);
    QTest::newRow("number") << QByteArray("5") << qint64(0);
    QTest::newRow("text") << QByteArray("\"abc\"") << qint64(0);
    QTest::newRow("null") << QByteArray("null") << qint64(0);
    QTest::newRow("absent") << QByteArray() << qint64(0);
}

void TestReportValue::count()
{
    QFETCH(QByteArray, json);
    QFETCH(qint64, expected);
    QCOMPARE(ReportValue::count(member(json)), expected);
}

void TestReportValue::truncation_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<qint64>("expected");

    QTest::newRow("positive fraction") << 2.99 << qint64(2);
    QTest::newRow("negative fraction") << -2.99 << qint64(-2);
    // NaN fails every ordered comparison, so range checks alone do not catch it, and converting it
    // to an integer is undefined in C++.
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << qint64(0);
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << maxInt;
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << minInt;
    // maxInt is 2^63 - 1, which rounds to 2^63 as a double. A check for values greater than
    // double(maxInt) would let this one through to an undefined conversion.
    QTest::newRow("exactly 2^63") << 9223372036854775808.0 << maxInt;
    QTest::newRow("exactly -2^63") << -9223372036854775808.0 << minInt;
    // Doubles just below 2^63 are 1024 apart, so this is 2^63 - 1024; it fits and must come back
    // unclamped.
    QTest::newRow("largest double below 2^63") << 9223372036854774784.0 << qint64(9223372036854774784LL);
}

void TestReportValue::truncation()
{
    QFETCH(double, value);
    QFETCH(qint64, expected);
    QCOMPARE(ReportValue::truncated(value), expected);
}

QTEST_GUILESS_MAIN(TestReportValue)
#include "test_reportvalue.moc"
