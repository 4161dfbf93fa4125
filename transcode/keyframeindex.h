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

    // SampleTables::read(path)'s keyframes; of a Matroska file with cues, the cues alone.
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

// What a Matroska or WebM file's first video track holds: the keyframes its cues list, and what
// its blocks say, read from their heads alone (the frames are stepped over).
struct MatroskaTrack
{
    // Each frame's size and keyframe flag in decode order, and the keyframes' presentation times.
    struct Frames
    {
        QList<quint32> sizes;
        QList<bool> keyframe;
        QList<double> keyframeTimes; // seconds, ascending
    };

    std::optional<KeyframeIndex> cues;
    // Absent when the blocks do not add up (sizes that contradict their parents, more frames than
    // the duration can hold); a file cut short keeps the frames that lie in it whole.
    std::optional<Frames> frames;

    // Nothing for other files or ones without a video track. The blocks are given up (the cues
    // kept) once their walk has taken `blockLimitMs`, or will take longer at its pace so far: a
    // long file read cold from a slow disk costs its whole length in reads.
    static std::optional<MatroskaTrack> read(QIODevice &device, int blockLimitMs);
};
