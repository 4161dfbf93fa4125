#pragma once

#include <QList>
#include <QIODevice>
#include <QString>

#include <optional>

// Where the keyframes of a video lie, read from the sample tables of an MP4 or QuickTime file
// without decoding anything. Only used to plan still runs, so times are approximate: decode times
// moved by the track's first edit, without composition offsets.
struct KeyframeIndex
{
    // Seconds, ascending. Empty when every frame is a keyframe.
    QList<double> times;

    // The first video track of `path`; nothing when the file is not of that family or its tables
    // do not add up.
    static std::optional<KeyframeIndex> read(const QString &path);
    // The same from an open, seekable device.
    static std::optional<KeyframeIndex> read(QIODevice &device);

    // The keyframe a seek to `seconds` starts decoding from: the index into `times` of the latest
    // one at or before it, -1 before the first (and always when `times` is empty).
    int keyframeBefore(double seconds) const;
};
