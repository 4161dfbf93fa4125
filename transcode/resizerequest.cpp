/*
 * Works out which stretch of the input a resize keeps and how long it lasts.
 */
#include "transcode/resizerequest.h"

#include "probe/fileprobe.h"

#include <algorithm>
#include <cmath>

bool ResizeRequest::isWhole() const
{
    return partStart() <= 0 && !endSeconds;
}

double ResizeRequest::partStart() const
{
    return startSeconds && std::isfinite(*startSeconds) ? std::max(*startSeconds, 0.0) : 0;
}

double ResizeRequest::partSeconds(double inputSeconds) const
{
    const bool known = std::isfinite(inputSeconds) && inputSeconds > 0;
    double end = known ? inputSeconds : 0;
    // With start 10, end 90 and an input of 60, the end becomes 60 and 50 seconds are kept.
    if (endSeconds && std::isfinite(*endSeconds))
        end = known ? std::min(*endSeconds, inputSeconds) : *endSeconds;
    // An end before the start gives 0.
    return std::max(end - partStart(), 0.0);
}

double ResizeRequest::lengthOf(const FileProbe &probe)
{
    return probe.duration > 0 && std::isfinite(probe.duration) ? probe.duration : probe.videoDuration.value_or(0);
}
