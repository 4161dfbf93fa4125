#pragma once

#include "transcode/resizerequest.h"

#include <QString>

class FileProbe;

// The bit rates of a two-pass resize that aims at a file size instead of the encoder's default
// quality, or why the size cannot give a watchable video at the chosen frame size. Pure
// arithmetic; sizes are in bytes, and a megabyte is 1,000,000 bytes as the window shows file sizes.
struct FitPlan
{
    qint64 videoBitsPerSecond = 0;
    qint64 audioBitsPerSecond = 0; // 0: no audio
    QString refusal;               // empty when usable
    // The encoder's usual quality already fits: one pass at it, the rates above kept for a retry
    // should its output come out over the limit after all.
    bool usualQuality = false;
    // The least video rate the plan takes for this content and frame; no retry goes below it.
    qint64 videoFloorBitsPerSecond = 0;
    // The largest even frame size of the same shape that the limit would take; 0 when none.
    qint64 suggestedWidth = 0, suggestedHeight = 0;

    bool usable() const { return refusal.isEmpty(); }

    struct Input
    {
        double durationSeconds = 0;
        qint64 limitBytes = 0;
        qint64 width = 0, height = 0; // the output's frame size
        double framesPerSecond = 25;
        bool hasAudio = true;
        int audioChannels = 2; // after the resize's downmix: 1 or 2
        // What the encoder's default quality gives at this frame, when known (an estimate). A
        // limit at or above it is met at that quality; below it, the floor follows the rate this
        // content takes at that quality rather than a fixed number of bits per pixel.
        qint64 defaultQualityBytes = 0;
        Encoder encoder = Encoder::H264;
    };

    // The audio keeps the native encoder's default rate unless that would take more than a
    // quarter of the budget or leave the video below its floor of bits per pixel; then it gives
    // way, down to a floor of its own. What the margin and the mp4 index leave goes to the video;
    // a one-pass encoder's wider margin refuses no limit that the two passes' margin holds, it
    // aims at the video's floor instead.
    static FitPlan compute(const Input &input);
    static FitPlan::Input inputFor(const FileProbe &probe, const ResizeRequest &request, qint64 limitBytes);
    // After a run that came out at reachedBytes > limit: the plan for the one retry, lower, or
    // after a run at the usual quality two passes at the planned rates. Never below the floor:
    // when the video is at its floor already, the plan is refused with overLimitText().
    FitPlan lowered(const Input &input, qint64 reachedBytes) const;
    // The video rate the default quality takes at the input's frame, as its size says; 0 when
    // that size is not known.
    static qint64 defaultQualityVideoRate(const Input &input);

    // "8 MB", "8.5 MB": `decimals` at most, trailing zeros dropped; more for a size that would
    // read as "0 MB".
    static QString megabytesText(qint64 bytes, int decimals = 1);
    // "The resized video is 8.3 MB, over the limit of 8 MB.", with enough decimals to tell the two apart.
    static QString overLimitText(qint64 reachedBytes, qint64 limitBytes);
    // A size reached under a limit shown as megabytesText(limit, 3): "6.8 MB" for 8 MB, yet
    // "7.999 MB" for 8 MB rather than "8 MB".
    static QString reachedText(qint64 reachedBytes, qint64 limitBytes);
    // "3:00", "1:02:05".
    static QString durationText(double seconds);
};
