#pragma once

#include "transcode/samplefigures.h"
#include "transcode/sampleplan.h"

#include <QList>

#include <optional>

class FileProbe;

// Turns what the samples measured into the whole output's size. Pure arithmetic.
struct EstimateModel
{
    // What a sample measured, and what it was, with the input's frames other than keyframes in
    // the sample's stretch when its tables tell.
    struct Measured
    {
        SamplePlan::Sample sample;
        SampleFigures figures;
        double inputBytes = 0;
        qint64 inputFrames = 0;
    };
    // What the whole output holds.
    struct Whole
    {
        double videoSeconds = 0;
        double audioSeconds = 0; // 0 without an audio track
        double audioSampleRate = 48000;
        // Frames a second of the video as the probe read them; 0 when unknown.
        double frameRate = 0;
        // Keyframes of the input's video, and its bytes and count of other frames, when its
        // tables tell; 0 when unknown.
        qint64 inputKeyframes = 0;
        double inputOtherBytes = 0;
        qint64 inputOtherFrames = 0;
    };

    // The whole output's bytes from the samples' figures, each sample weighted by what it stands
    // for: the frames other than keyframes at their measured average (the samples' run-out
    // uncounted, SamplePlan::runOutFrames), moved along the line the samples draw between the input's bytes and
    // the output's as far as the input's frames in the whole differ from those in the shares'
    // samples; keyframes as the encoder would place them in one long run (its interval plus the
    // scene cuts the samples saw, not one per sample, yet no more than the input has when it has
    // more than the interval gives); the audio at its measured rate, and the container's
    // overhead. 0 when there is nothing to go by.
    static qint64 extrapolate(const QList<Measured> &samples, const Whole &whole);

    // The size, and how far it may be off where the shares' samples disagree: low and high are
    // the size itself where they agree. All 0 when there is nothing to go by.
    struct Range
    {
        qint64 bytes = 0;
        qint64 low = 0;
        qint64 high = 0;
    };
    // extrapolate(), with its range.
    static Range estimate(const QList<Measured> &samples, const Whole &whole);

    // The whole of `input` as its probe and tables tell.
    static Whole wholeOf(const FileProbe &input, const SampleTables *tables);
    // A sample's figures with the input's frames in its stretch.
    static Measured measuredOf(const SamplePlan::Sample &sample, const SampleFigures &figures, const Whole &whole,
                               const SampleTables *tables);
    // The sample rate of the input's audio, as the probe read it.
    static std::optional<double> audioSampleRateOf(const FileProbe &probe);
};
