#pragma once

#include <QString>

// How a size field's text reads as a number: leading white space skipped, an
// optional sign and the digits after it taken, the rest ignored, 0 without digits.
namespace FieldValue {

qint64 integerValue(const QString &text);
// The same, with an optional fraction and exponent.
double doubleValue(const QString &text);

} // namespace FieldValue
