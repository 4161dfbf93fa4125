#pragma once

#include "transcode/resizerequest.h"
#include "transcode/sampletables.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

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
        // Seconds of the whole it stands for; 0 for an equal share of what the others leave.
        double weight = 0;
    };

    // How many samples of how many frames, and how far past a keyframe a share's sample may
    // start (`reach`, in seconds).
    int count = 0;
    int frames = 0;
    double reach = 3;

    // For an input of `inputPixels` frames at `frameRate` and `inputBitsPerSecond` (0 when
    // unknown): the same samples whatever the output's size and the machine's cores, so that the
    // estimate grows with the size and is the same everywhere. Their length is what a sample of
    // an output of half the input's width and height takes in its share of time, its start and
    // its run from the keyframe included, on the cores of a small machine; a costly input decodes
    // slower, so its reach is shorter. A long video gets a sample for every minute or so, since
    // its picture is likelier to change in kind.
    static SamplePlan choose(qint64 inputPixels, double duration = 0, double frameRate = 0,
                             double inputBitsPerSecond = 0);
    // Pixels a second one core decodes of an input at `bitsPerPixel`: the entropy decoding of a
    // costly input takes more of the time than its pixels do.
    static double decodedPixelsPerSecond(double bitsPerPixel);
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
    // The samples of a second, later figure: `first` as place() gave them (the sound's among them
    // or not), then one more share for each of its shares. Where the input's frames tell, the
    // added one costs about as much as its share's band of the video's cost (within a tenth, else the
    // nearest) and lies as far from every other sample as it can, so that the two of a band
    // follow its picture at two times; else it lies halfway to the next share. Either way they
    // stand for the video as twice as many shares do, and the shares' weights are halved to
    // match. The first keep their order and starts.
    static QList<Sample> refine(const QList<Sample> &first, double duration, const KeyframeIndex &keyframes,
                                const SampleTables::Frames *frames = nullptr, double reach = 3);
    // The stretches of sound whose rate stands for the whole's: up to two of 6 s spread over it, since
    // speech has its pauses and a single stretch may fall in one; all of it when that is short.
    static QList<Sample> audioSamples(double duration);

    // The runs of one estimate: the samples in launch order (the sound's first, when it has runs
    // of its own), how many run side by side, and whether the one run is the whole resize.
    struct Runs
    {
        QList<Sample> samples;
        int parallel = 1;
        bool whole = false;
        // How far past a keyframe a share's sample may start, as chosen for the input.
        double reach = 3;
    };
    // The input as far as a request's kept stretch goes: the probe with its length, the tables with
    // its frames and keyframes, their times counted from its start. The samples are placed and the
    // whole is reckoned in it as in a whole input; arguments() adds the stretch's start back.
    struct PartView
    {
        std::shared_ptr<const FileProbe> probe;
        std::optional<SampleTables> tables;
        const SampleTables *tablesOrNull() const { return tables ? &*tables : nullptr; }
    };
    static PartView partOf(const std::shared_ptr<const FileProbe> &input, const SampleTables *tables,
                           const ResizeRequest &request);

    // `chosen`'s count or frames of 0 take choose()'s.
    static Runs runsFor(const FileProbe &input, int cores, const SamplePlan &chosen, const SampleTables *tables);
    // The longest the video runs of `runs` can take on `cores`, far beyond their usual time, for
    // an output of `outputPixels` from `duration` seconds of input of `inputPixels` at
    // `frameRate` with `encoder`: past it the input no longer answers (a share that went away),
    // and the estimate says so rather than wait on.
    static int timeLimitMs(const Runs &runs, double duration, qint64 outputPixels, qint64 inputPixels, double frameRate,
                           int cores, Encoder encoder = Encoder::H264);

    // The resize's argument list with the sample's bounds (counted from the kept stretch's start;
    // the whole stretch for a sample of 0 seconds), one decoding thread and
    // `encoderThreads` encoding ones, writing `outputPath`; without video for an audio sample, and
    // without sound for the video's. A video sample runs on for `runOutFrames` frames
    // that are not counted (runOutInputFrames() of the input's own that follow it, as far as it
    // has them, then copies of the last) and writes each frame's size to frameLogPath(outputPath).
    // An AV1 sample's encoder keeps to `encoderCores` (0: the machine's).
    static QStringList arguments(const FileProbe &probe, const QString &outputPath, const ResizeRequest &request,
                                 const Sample &sample, int encoderThreads, int encoderCores = 0);
    // The encoder's lookahead spends more on a frame the more later frames build on it, so the
    // last frames of a sample that simply stops come out far smaller than in one long run, and its
    // keyframe too (bench/README.md, "The sample's end"). Copies of the last frame stand for what
    // would follow: they cost little to encode and are not counted (SampleFigures::withoutRunOut).
    // Fewer leave the samples of moving pictures short still; more make them too costly, as if
    // the picture stood still after them.
    static constexpr int runOutFrames = 10;
    // How many of the run-out are the input's own frames. H.264's lookahead does best with the
    // copies. H.265 and AV1 build their reference frames for a group of frames ahead, AV1's
    // filtered over them: over copies of a noisy picture the filter takes nothing out, and such
    // a frame came out a hundred times as large as in one long run. Those run on through the
    // input.
    static int runOutInputFrames(Encoder encoder);
    // Where a sample writing `outputPath` logs its frames' sizes.
    static QString frameLogPath(const QString &outputPath);
    // The encoder's threads in every sample, on any machine. From a dozen threads on the encoder
    // splits its lookahead, which changes its frame-type decisions in a short sample; below
    // that the count changes nothing in the output, so a fixed one keeps the estimate the same
    // whatever the cores.
    static constexpr int encoderThreads = 8;
    // Whether an input of `inputPixels` gets a second figure from more samples (refine()): above
    // full HD a sample's decode is most of its cost, and a second set would double an estimate
    // that already costs about a tenth of the resize. AV1's second figure came out no nearer
    // than its first, at the dearest samples of the three.
    static bool refines(qint64 inputPixels, Encoder encoder = Encoder::H264);
    // The decoder's threads in a video sample of an input of `inputPixels`: one is a small share
    // of a sample's cost up to full HD; a 4K picture's decode is most of the wait, yet each thread more
    // costs its own work too, and the samples beside it fill the cores.
    static int decoderThreads(qint64 inputPixels);
    // The cores one of `side` video samples side by side on `cores` leaves its encoder, where the
    // encoder's output does not follow its threads (AV1): more only cost their start.
    static int encoderCores(int cores, int side);
    // The last `cores` of the cores this process may use (ascending): the samples share them.
    static QList<int> coresFor(const QList<int> &allowed, int cores);
    // Below the window, which must stay quick; the sound's run takes only what the video's leave.
    static int nicenessOf(Sample::Kind kind);
};
