#include "probe/reportvalue.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace ReportValue {

namespace {

// The whole text must be the number; "N/A", "12 s" and "" are not numbers.
// Locale-independent on purpose: ffprobe always writes "." as decimal point.
std::optional<double> parseDouble(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    const char *first = bytes.constData();
    const char *last = first + bytes.size();
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (error != std::errc() || end != last || bytes.isEmpty() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Integral texts are read exactly, so bit rates above 2^53 keep every digit.
std::optional<qint64> parseInteger(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    const char *first = bytes.constData();
    const char *last = first + bytes.size();
    qint64 value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || bytes.isEmpty())
        return std::nullopt;
    return value;
}

} // namespace

qint64 truncated(double value)
{
    // 2^63 is exactly representable; anything at or beyond it would be UB to convert.
    constexpr double limit = 9223372036854775808.0;
    if (std::isnan(value))
        return 0;
    if (value >= limit)
        return std::numeric_limits<qint64>::max();
    if (value < -limit)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(value);
}

qint64 count(const QJsonValue &value)
{
    if (value.isArray())
        return value.toArray().size();
    if (value.isObject())
        return value.toObject().size();
    return 0;
}

double number(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Double:
        return value.toDouble();
    case QJsonValue::Bool:
        return value.toBool() ? 1 : 0;
    case QJsonValue::String:
        return parseDouble(value.toString()).value_or(0);
    default:
        return 0;
    }
}

qint64 integer(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Double:
        // JSON integers are kept as qint64 by the parser; only fractions need truncating.
        return value.toInteger(truncated(value.toDouble()));
    case QJsonValue::String:
        if (const auto exact = parseInteger(value.toString()))
            return *exact;
        return truncated(number(value));
    default:
        return truncated(number(value));
    }
}

std::optional<qint64> optionalInteger(const QJsonValue &value)
{
    if (value.isDouble() || value.isBool())
        return integer(value);
    return std::nullopt;
}

QString text(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        // Whole numbers within qint64 print without a decimal point ("index": 0 gives "0").
        if (value.toInteger(0) == value.toInteger(1))
            return QString::number(value.toInteger());
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    default:
        return {};
    }
}

bool equals(const QJsonValue &value, QStringView literal)
{
    return value.isString() && value.toString() == literal;
}

bool isNull(const QJsonValue &value)
{
    return value.isNull() || value.isUndefined();
}

} // namespace ReportValue
