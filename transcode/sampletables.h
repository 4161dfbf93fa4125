#pragma once

#include "transcode/keyframeindex.h"

#include <QIODevice>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// What the sample tables of an MP4 or QuickTime file's first video track say, read without
// decoding anything: where its keyframes lie and what each frame cost; of a Matroska or WebM
// file, the same from its cues and its blocks' heads. The one reader of these tables; the still
// planning and the size estimate both take its result.
struct SampleTables
{
    // The track's frames in decode order, as its size table (or its blocks) list them.
    struct Frames
    {
        QList<quint32> sizes;
        QList<bool> keyframe;

        // The frames other than keyframes that lie in [from, to) of `duration`, the frames taken
        // as evenly spread.
        struct Part
        {
            double bytes = 0;
            qint64 frames = 0;
        };
        Part between(double from, double to, double duration) const;
    };

    KeyframeIndex keyframes;
    // Absent when the track has no size table, or one that does not add up.
    std::optional<Frames> frames;

    // The first video track whose tables add up, or a Matroska file's first video track (its
    // keyframes from its cues, else from its blocks' flags); nothing for other files.
    static std::optional<SampleTables> read(const QString &path);
    // The same from an open, seekable device.
    static std::optional<SampleTables> read(QIODevice &device);
    // A read that takes longer is given up, as on a share that stopped answering: tables that
    // size take a fraction of that on a local disk.
    static constexpr int defaultReadLimitMs = 10000;
    // A Matroska file's frames are read from the heads of its blocks, spread over the whole file;
    // past this time they are given up and its cues kept, within the limit above.
    static constexpr int matroskaBlockLimitMs = defaultReadLimitMs / 2;
    // read(path) on a thread of its own, never joined: a file on a share that stopped answering
    // holds up neither the caller's event loop nor a quit. `done` runs once on `context`'s thread,
    // unless `context` is gone by then: with the tables, or with nothing once `limitMs` passed
    // without an answer (`timedOut` then tells so).
    static void readInBackground(const QString &path, QObject *context,
                                 std::function<void(const std::optional<SampleTables> &)> done,
                                 int limitMs = defaultReadLimitMs, std::function<void()> timedOut = {});
};
