#include "transcode/keyframeindex.h"

#include "transcode/sampletables.h"

#include <algorithm>

std::optional<KeyframeIndex> KeyframeIndex::read(const QString &path)
{
    const auto tables = SampleTables::read(path);
    return tables ? std::optional(tables->keyframes) : std::nullopt;
}

std::optional<KeyframeIndex> KeyframeIndex::read(QIODevice &device)
{
    const auto tables = SampleTables::read(device);
    return tables ? std::optional(tables->keyframes) : std::nullopt;
}

int KeyframeIndex::keyframeBefore(double seconds) const
{
    const auto after = std::upper_bound(times.begin(), times.end(), seconds);
    return int(after - times.begin()) - 1;
}
