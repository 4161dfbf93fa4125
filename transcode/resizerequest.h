#pragma once

#include "transcode/encoder.h"

#include <QtGlobal>

#include <optional>

class FileProbe;

// What a resize is asked to make of its input. The arguments, the estimate, the fit and the end
// judgement all read it, so that what one adds to it the others follow.
struct ResizeRequest
{
    qint64 width = 0;
    qint64 height = 0;
    Encoder encoder = Encoder::H264;
    // The stretch of the input kept, in seconds of its time: no start is its start, no end its end.
    std::optional<double> startSeconds = std::nullopt;
    std::optional<double> endSeconds = std::nullopt;

    bool operator==(const ResizeRequest &) const = default;

    // Neither end is set: the whole input.
    bool isWhole() const;
    // Where the stretch kept starts; 0 for none.
    double partStart() const;
    // How long the stretch kept lasts in an input of `inputSeconds` (its end taken as at most that): the
    // input's own length for the whole, 0 for an unknown length with no end set.
    double partSeconds(double inputSeconds) const;
    // The input's length for the duration checks: its container's, else its video's.
    static double lengthOf(const FileProbe &probe);
};
