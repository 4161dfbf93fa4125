#pragma once

#include <QtGlobal>

// The bytes an mp4 written by the resize holds beyond its streams' packets: the fixed boxes, a
// table entry or two per frame, and the chunk tables of two interleaved streams. The one model of
// that quantity; bench/container-overhead.sh measures it.
struct ContainerOverhead
{
    static qint64 bytes(qint64 videoFrames, qint64 audioFrames);
    // The AAC frames of `seconds` of sound at `sampleRate`: 1024 samples each.
    static qint64 aacFrames(double seconds, double sampleRate);
};
