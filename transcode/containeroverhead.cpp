#include "transcode/containeroverhead.h"

#include <algorithm>
#include <cmath>

namespace {

// Fitted to resize outputs (bench/README.md): the file type, movie and track headers.
constexpr double fixedBytes = 1100;
// A size entry and, with B frames, a composition offset for nearly every frame.
constexpr double perVideoFrame = 11.7;
// A size entry.
constexpr double perAudioFrame = 4;
// The muxer interleaves by time, so each stream gets a chunk, with its offset, every time the
// other one's turn comes: as many chunks each as the sparser stream has frames.
constexpr double perChunkPair = 8;
// A chunk-table entry each time the denser stream's frames per chunk change.
constexpr double perChunkRun = 12;

} // namespace

qint64 ContainerOverhead::bytes(qint64 videoFrames, qint64 audioFrames)
{
    const double video = double(std::max<qint64>(videoFrames, 0));
    const double audio = double(std::max<qint64>(audioFrames, 0));
    double chunks = 0;
    if (video > 0 && audio > 0) {
        // With r frames of the denser stream per frame of the other, its chunks hold floor(r) or
        // ceil(r) frames; the fewer of the two kinds each start and end a run.
        const double pairs = std::min(video, audio);
        const double ratio = std::max(video, audio) / pairs;
        const double fraction = ratio - std::floor(ratio);
        chunks = pairs * (perChunkPair + perChunkRun * 2 * std::min(fraction, 1 - fraction));
    }
    return qint64(std::llround(fixedBytes + perVideoFrame * video + perAudioFrame * audio + chunks));
}

qint64 ContainerOverhead::aacFrames(double seconds, double sampleRate)
{
    if (!(seconds > 0) || !(sampleRate > 0))
        return 0;
    return qint64(std::ceil(seconds * sampleRate / 1024));
}
