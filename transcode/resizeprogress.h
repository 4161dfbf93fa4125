#pragma once

#include <QByteArray>

#include <optional>

// Reads the transcoder's progress from its standard error stream.
namespace ResizeProgress {

// One chunk of the transcoder's standard error: nullopt unless it is valid UTF-8, contains "time=",
// and the first match of the time pattern in the whole chunk converts to seconds.
// Each chunk stands on its own: nothing is carried over to the next one.
std::optional<double> elapsedSeconds(const QByteArray &chunk);

} // namespace ResizeProgress
