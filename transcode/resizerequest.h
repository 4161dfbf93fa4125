#pragma once

#include "transcode/encoder.h"

#include <QtGlobal>

// What a resize is asked to make of its input. The arguments, the estimate, the fit and the end
// judgement all read it, so that what one adds to it the others follow.
struct ResizeRequest
{
    qint64 width = 0;
    qint64 height = 0;
    Encoder encoder = Encoder::H264;

    bool operator==(const ResizeRequest &) const = default;
};
