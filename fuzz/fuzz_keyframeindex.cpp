// libFuzzer entry: one file per input, read for its keyframe tables as an opened video is.
// Besides crashes and sanitizer reports, times that could mislead the still planning abort the run.

#include "transcode/keyframeindex.h"

#include <QBuffer>
#include <QByteArray>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return 0;
    const auto index = KeyframeIndex::read(buffer);
    if (!index)
        return 0;
    for (qsizetype i = 0; i < index->times.size(); ++i) {
        if (!std::isfinite(index->times[i]) || (i > 0 && index->times[i] < index->times[i - 1])) {
            std::fprintf(stderr, "KeyframeIndex: keyframe %lld out of order or not finite\n", static_cast<long long>(i));
            std::abort();
        }
    }
    return 0;
}
