#pragma once

#include <QString>

#include <optional>

// The "Fit in" field's reading: the largest file size the user allows, typed in megabytes
// (1,000,000 bytes, as FitPlan counts them).
namespace FitLimit {

// The limit in bytes for the field's text ("8", "24.5", "24,5", spaces around it); nothing when
// the text gives no size to aim at: empty, not a number, zero or less, under one byte, or past
// any disk.
std::optional<qint64> bytesFrom(const QString &megabytesText);

} // namespace FitLimit
