#pragma once

#include <QString>

#include <optional>

// The time line of the progress sheet: "Elapsed 1:05 · about 2:10 left".
namespace ProgressTime {

// m:ss below an hour, h:mm:ss from there on.
QString clockText(qint64 seconds);
// The remaining time is estimated only with enough to go on: at least 2 s elapsed and a
// percentage from 1 up to (not including) 100.
QString text(qint64 elapsedMs, std::optional<double> percent);

} // namespace ProgressTime
