#pragma once

#include "transcode/sampletables.h"

#include <QByteArray>
#include <QtGlobal>

#include <optional>

// What one sample run says on its standard error: the encoder's per-frame-type counts and
// average sizes, and the transcoder's closing summary.
struct SampleFigures
{
    qint64 iFrames = 0;
    qint64 pFrames = 0;
    qint64 bFrames = 0;
    // Average bytes per frame as the encoder prints them; they leave out its options text.
    double iSize = 0;
    double pSize = 0;
    double bSize = 0;
    qint64 videoKiB = 0;
    qint64 audioKiB = 0;
    // Absent for "muxing overhead: unknown".
    std::optional<double> muxingOverheadPercent;

    qint64 frames() const { return iFrames + pFrames + bFrames; }

    // The figures of a finished run; nothing unless both the frame counts and the summary are there.
    static std::optional<SampleFigures> read(const QByteArray &errorOutput);
    // The summary alone, of a run without video.
    static std::optional<SampleFigures> readSummary(const QByteArray &errorOutput);
    // `all` without the last `runOut` frames of `frameLog`, the transcoder's log of each frame's
    // size and type in the order written; nothing when the log holds fewer frames than that or
    // other types than `all` counts.
    static std::optional<SampleFigures> withoutRunOut(const SampleFigures &all, const QByteArray &frameLog, int runOut);
    // For an encoder that prints no per-frame-type figures: its summary with the frames its
    // output's tables list, keyframes as I and the others as P, less the last `runOut` (the
    // copies a sample ends in); nothing without frames.
    static std::optional<SampleFigures> withFrames(std::optional<SampleFigures> summary,
                                                   const std::optional<SampleTables> &tables, int runOut = 0);
};
