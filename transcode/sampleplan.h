#pragma once

#include "transcode/sampletables.h"

#include <QList>
#include <QString>
#include <QStringList>

class FileProbe;

// Which samples of an input foretell its resize's size: how many, of how many frames, where,
// how many side by side, on which cores and at what priority. Pure arithmetic on the probe's
// figures and the input's tables.
struct SamplePlan
{
    // One sample: where it starts in the input and how long it lasts, in seconds; 0 seconds for
    // the whole input, which is then the very resize.
    struct Sample
    {
        // A share of the video's time; the moment around an input keyframe, which often marks a
        // change of picture that the encoder pays for there; the stretch the input spent most on,
        // which shows how the output's cost follows the input's; or the sound alone, long enough
        // for the audio encoder's rate to show.
        enum class Kind { Share, AroundKeyframe, Costliest, Audio };
        double start = 0;
        double seconds = 0;
        Kind kind = Kind::Share;
        // Seconds of the whole it stands for; 0 for an equal part of what the others leave.
        double weight = 0;
    };

    // How many samples of how many frames, and how far past a keyframe a share's sample may
    // start (`reach`, in seconds).
    int count = 0;
    int frames = 0;
    double reach = 3;

    // For frames of `outputPixels` made from frames of `inputPixels` at `frameRate` on `cores`
    // cores: fewer frames and a shorter reach for larger ones, so that a sample takes about the
    // same time, its start and its run from the keyframe included. A long video gets a sample for
    // every minute or so, shorter ones, since its picture is likelier to change in kind.
    static SamplePlan choose(qint64 outputPixels, qint64 inputPixels, int cores, double duration = 0,
                             double frameRate = 0);
    // `count` samples of `seconds` each. Where the decoder can reach keyframes from the one before
    // (at most 3 s), one in four or fewer lies around such keyframes, spread over them, standing
    // for as much of the video as samples around all of them would cover. With the input's frames
    // and four samples or more, one lies on the stretch the input spent most on, within `reach`
    // of a keyframe, where that stands out; it stands for nothing itself. The rest spread evenly
    // over `duration`: each after the keyframe in its share nearest to the share's middle, at a
    // point of the stretch to the next keyframe (at most `reach`) that differs from sample to
    // sample, so that the decoder wastes little before it; ending before the end. One sample of
    // the whole input when the samples would cover half of it: that costs little more and is exact.
    static QList<Sample> place(double duration, int count, double seconds, const KeyframeIndex &keyframes,
                               const SampleTables::Frames *frames = nullptr, double reach = 3);
    // The stretch of sound whose rate stands for the whole's: 6 s about the middle, or all of it.
    static Sample audioSample(double duration);

    // The runs of one estimate: the samples in launch order (the sound's first, when it has a run
    // of its own), how many run side by side, and whether the one run is the whole resize.
    struct Runs
    {
        QList<Sample> samples;
        int parallel = 1;
        bool whole = false;
    };
    // `chosen`'s count or frames of 0 take choose()'s.
    static Runs runsFor(const FileProbe &input, qint64 width, qint64 height, int cores, const SamplePlan &chosen,
                        const SampleTables *tables);

    // The resize's argument list with the sample's bounds, one decoding thread and
    // `encoderThreads` encoding ones, writing `outputPath`; without video for an audio sample, and
    // without sound for the other parts.
    static QStringList arguments(const FileProbe &probe, const QString &outputPath, qint64 width, qint64 height,
                                 const Sample &sample, int encoderThreads);
    // The encoder's threads in the resize itself, which runs on every one of `cores`: the encoder
    // left to itself starts 1.5 per core.
    static int encoderThreadsFor(int cores);
    // The last `cores` of the cores this process may use (ascending): the samples share them.
    static QList<int> coresFor(const QList<int> &allowed, int cores);
    // Below the window, which must stay quick; the sound's run takes only what the video's leave.
    static int nicenessOf(Sample::Kind kind);
};
