#pragma once

#include <QIODevice>
#include <QList>
#include <QString>

#include <optional>

// Where the keyframes of a video lie, as its sample tables give them (SampleTables reads them).
// Only used to plan runs, so times are approximate: decode times moved by the track's first edit,
// without composition offsets.
struct KeyframeIndex
{
    // Seconds, ascending. Empty when every frame is a keyframe.
    QList<double> times;

    // SampleTables::read(path)'s keyframes.
    static std::optional<KeyframeIndex> read(const QString &path);
    static std::optional<KeyframeIndex> read(QIODevice &device);
    // The keyframes of a Matroska or WebM file's first video track, as its cues list them
    // (presentation times); nothing for other files or ones without cues for that track. Reads
    // the head of the file and the cues, wherever its seek head says they lie.
    static std::optional<KeyframeIndex> readMatroska(QIODevice &device);

    // The keyframe a seek to `seconds` starts decoding from: the index into `times` of the latest
    // one at or before it, -1 before the first (and always when `times` is empty).
    int keyframeBefore(double seconds) const;
};
