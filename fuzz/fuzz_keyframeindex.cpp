// libFuzzer entry: one file per input, read for its sample tables (of a Matroska file, its cues and
// its blocks' heads) as an opened video is.
// Besides crashes and sanitizer reports, tables that could mislead the still planning or the size
// estimate abort the run.

#include "transcode/sampletables.h"

#include <QBuffer>
#include <QByteArray>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void fault(const char *what, qsizetype at)
{
    std::fprintf(stderr, "SampleTables: %s at %lld\n", what, static_cast<long long>(at));
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return 0;
    const auto tables = SampleTables::read(buffer);
    if (!tables)
        return 0;
    const QList<double> &times = tables->keyframes.times;
    for (qsizetype i = 0; i < times.size(); ++i) {
        if (!std::isfinite(times[i]) || (i > 0 && times[i] < times[i - 1]))
            fault("keyframe out of order or not finite", i);
    }
    if (const auto &frames = tables->frames) {
        if (frames->sizes.isEmpty() || frames->keyframe.size() != frames->sizes.size())
            fault("frame sizes and keyframe marks differ in count", frames->sizes.size());
        // Every marked keyframe has its time; with no sync table every frame is one, and no time is listed.
        // A Matroska file's times come from its cues, which may list fewer than its blocks mark.
        const bool matroska = size >= 4 && std::memcmp(data, "\x1a\x45\xdf\xa3", 4) == 0;
        const qsizetype marked = frames->keyframe.count(true);
        if (!times.isEmpty() && !matroska && marked > times.size())
            fault("more keyframes marked than listed", marked);
        const auto whole = frames->between(0, 1, 1);
        if (!std::isfinite(whole.bytes) || whole.frames + marked != frames->sizes.size())
            fault("frames other than keyframes do not add up", whole.frames);
    }
    return 0;
}
