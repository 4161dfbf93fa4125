#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// How members of the probe tool's JSON report become numbers and texts. A lookup
// into an absent member or a non-container is an undefined QJsonValue, which every
// reading here treats like null.
namespace ReportValue {

// Elements of an array or members of an object, otherwise 0.
qint64 count(const QJsonValue &value);
// Numbers as they are, numeric strings with "." as decimal point, booleans as 1/0, else 0.
double number(const QJsonValue &value);
// number() truncated towards zero; NaN gives 0, values beyond the range clamp to it.
qint64 integer(const QJsonValue &value);
// A JSON number truncated, or a boolean as 1/0; anything else is absent.
std::optional<qint64> optionalInteger(const QJsonValue &value);
// Strings as they are, numbers as decimal text, booleans as "true"/"false", else empty.
QString text(const QJsonValue &value);
// Only a JSON string with exactly these characters equals the literal.
bool equals(const QJsonValue &value, QStringView literal);
bool isNull(const QJsonValue &value);

// Truncation towards zero that is defined for every double.
qint64 truncated(double value);

} // namespace ReportValue
