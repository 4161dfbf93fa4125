#include "transcode/estimatemodel.h"

#include "probe/fileprobe.h"
#include "transcode/containeroverhead.h"

#include <algorithm>
#include <cmath>

namespace {

// The encoder's keyframe interval at its defaults ("keyint=250"), in frames.
constexpr double keyframeInterval = 250;
// The encoder writes its options as text into the first frame of a stream ("x264 - core ...
// options: cabac=1 ref=3 ..."), outside its per-frame figures.
constexpr qint64 optionsTextBytes = 700;

// Below this the shares agree well enough for one figure.
constexpr double rangeFrom = 0.1;

struct Point
{
    double weight = 0;
    double input = 0;
    double output = 0;
};

// How far the whole's mean may lie from the shares' mean of `output`, as a fraction of it: twice
// their weighted deviation over the root of their count, as for a mean of so many draws.
double relativeSpread(const QList<Point> &points)
{
    if (points.size() < 2)
        return 0;
    double weights = 0;
    double sum = 0;
    for (const Point &point : points) {
        weights += point.weight;
        sum += point.weight * point.output;
    }
    if (!(weights > 0) || !(sum > 0))
        return 0;
    const double mean = sum / weights;
    double squares = 0;
    for (const Point &point : points)
        squares += point.weight * (point.output - mean) * (point.output - mean);
    return 2 * std::sqrt(squares / weights) / mean / std::sqrt(double(points.size()));
}

// "48000", or "30000/1001"; nothing for "0/0" or what does not read.
std::optional<double> ratio(const QString &text)
{
    const qsizetype slash = text.indexOf(u'/');
    bool numOk = false;
    bool denOk = true;
    const double num = text.left(slash).toDouble(&numOk);
    const double den = slash < 0 ? 1 : text.mid(slash + 1).toDouble(&denOk);
    if (!numOk || !denOk || !(num > 0) || !(den > 0))
        return std::nullopt;
    return num / den;
}

} // namespace

qint64 EstimateModel::extrapolate(const QList<Measured> &samples, const Whole &whole)
{
    return estimate(samples, whole).bytes;
}

EstimateModel::Range EstimateModel::estimate(const QList<Measured> &samples, const Whole &whole)
{
    qint64 frames = 0;
    qint64 keyframes = 0;
    double keyframeBytes = 0;
    double seconds = 0;
    double audioBytes = 0;
    double weighed = 0;
    int unweighed = 0;
    QList<const Measured *> counted;
    double audioSampleBytes = 0;
    double audioSampleSeconds = 0;
    for (const Measured &measured : samples) {
        const SampleFigures &f = measured.figures;
        if (measured.sample.kind == SamplePlan::Sample::Kind::Audio) {
            audioSampleBytes += f.audioKiB * 1024.0;
            audioSampleSeconds += std::max(measured.sample.seconds, 0.0);
            continue;
        }
        if (f.frames() <= 0 || measured.sample.seconds <= 0)
            continue;
        counted.append(&measured);
        frames += f.frames();
        keyframes += f.iFrames;
        keyframeBytes += f.iFrames * f.iSize;
        seconds += measured.sample.seconds;
        audioBytes += f.audioKiB * 1024.0;
        if (measured.sample.weight > 0)
            weighed += measured.sample.weight;
        else if (measured.sample.kind != SamplePlan::Sample::Kind::Costliest)
            ++unweighed;
    }
    if (counted.isEmpty() || seconds <= 0 || !(whole.videoSeconds > 0))
        return {};

    const double rate = frames / seconds;
    // A sample of so many seconds may hold a frame more or less than its share.
    const double wholeFrames = std::max(
        1.0, std::round((whole.frameRate > 0 ? whole.frameRate : rate) * whole.videoSeconds));
    // What each sample stands for, as many times its own frames.
    const double rest = std::max(whole.videoSeconds - weighed, 0.0) / std::max(unweighed, 1);
    double others = 0;
    double otherBytes = 0;
    double cuts = 0;
    double standsFor = 0;
    // The shares' samples, and the line between the input's bytes per frame and the output's.
    QList<Point> line;
    double shareOthers = 0;
    double shareBytes = 0;
    double shareInput = 0;
    // Each share's cost of a frame other than a keyframe, and as many of them as it stands for.
    QList<Point> shares;
    bool inputKnown = whole.inputOtherBytes > 0 && whole.inputOtherFrames > 0;
    for (const Measured *measured : std::as_const(counted)) {
        const SampleFigures &f = measured->figures;
        const SamplePlan::Sample::Kind kind = measured->sample.kind;
        const double otherFrames = double(f.pFrames + f.bFrames);
        // The sample's run-out gave its last frames the lookahead's spending of one long run.
        const double bytes = f.pFrames * f.pSize + f.bFrames * f.bSize;
        if (otherFrames > 0 && kind != SamplePlan::Sample::Kind::AroundKeyframe) {
            if (measured->inputFrames > 0 && measured->inputBytes > 0)
                line.append({otherFrames, measured->inputBytes / measured->inputFrames, bytes / otherFrames});
            else
                inputKnown = false;
        }
        if (kind == SamplePlan::Sample::Kind::Costliest)
            continue;
        const double times = (measured->sample.weight > 0 ? measured->sample.weight : rest) / measured->sample.seconds;
        others += times * otherFrames;
        standsFor += times * double(f.frames());
        // Every sample starts on a keyframe the whole run would not have; any further ones are
        // scene cuts.
        cuts += times * double(std::max<qint64>(f.iFrames - 1, 0));
        if (kind == SamplePlan::Sample::Kind::AroundKeyframe) {
            otherBytes += times * bytes;
        } else {
            shareOthers += times * otherFrames;
            shareBytes += times * bytes;
            if (otherFrames > 0)
                shares.append({times * otherFrames, 0, bytes / otherFrames});
            shareInput += times * otherFrames
                          * (measured->inputFrames > 0 ? measured->inputBytes / measured->inputFrames : 0);
        }
    }
    if (shareOthers > 0) {
        // The input's frames show where its picture is costly: a slide change or a burst of motion
        // that the shares' samples missed, or caught more of than the whole holds. The output's
        // frames follow the line through the samples, no steeper than through nothing (the
        // output's bytes in proportion to the input's) and never falling.
        double mean = shareBytes / shareOthers;
        if (inputKnown && shareInput > 0) {
            const double sampledInput = shareInput / shareOthers;
            const double wholeInput = whole.inputOtherBytes / double(whole.inputOtherFrames);
            double weights = 0;
            double x = 0;
            double y = 0;
            for (const Point &point : std::as_const(line)) {
                weights += point.weight;
                x += point.weight * point.input;
                y += point.weight * point.output;
            }
            x /= weights;
            y /= weights;
            double sxx = 0;
            double sxy = 0;
            for (const Point &point : std::as_const(line)) {
                sxx += point.weight * (point.input - x) * (point.input - x);
                sxy += point.weight * (point.input - x) * (point.output - y);
            }
            const double proportional = mean / sampledInput;
            // Samples that all cost the input alike draw no line: in proportion, then.
            const bool spread = sxx > weights * (0.05 * x) * (0.05 * x);
            const double slope = spread ? std::clamp(sxy / sxx, 0.0, proportional) : proportional;
            mean = std::max(mean + slope * (wholeInput - sampledInput), 0.0);
        }
        otherBytes += shareOthers * mean;
    }
    const double keyframeSize = keyframes > 0 ? keyframeBytes / keyframes : otherBytes / std::max(others, 1.0);
    const double otherSize = others > 0 ? otherBytes / others : keyframeSize;
    // The cuts come as often in the whole as in what the samples stand for. Each cut restarts
    // the interval, so the keyframes the interval itself adds are those stretches that reach it
    // without a cut.
    const double cutsPerFrame = standsFor > 0 ? cuts / standsFor : 0;
    const double intervalKeyframes = std::floor((wholeFrames - 1) / keyframeInterval)
                                     * std::exp(-keyframeInterval * cutsPerFrame);
    double wholeKeyframes = std::min(wholeFrames, 1 + cutsPerFrame * wholeFrames + intervalKeyframes);
    // A cut in a short sample stands for many frames, so one too many is costly. An input made
    // by an encoder that cuts at scene changes has a keyframe at each of them; one with a
    // keyframe every second has more than there are cuts.
    const double atInterval = 1 + std::floor((wholeFrames - 1) / keyframeInterval);
    if (whole.inputKeyframes > 0)
        wholeKeyframes = std::min(wholeKeyframes, std::max(atInterval, double(whole.inputKeyframes)));
    const double video = wholeKeyframes * keyframeSize + (wholeFrames - wholeKeyframes) * otherSize + optionsTextBytes;

    double audio = 0;
    qint64 audioFrames = 0;
    if (whole.audioSeconds > 0) {
        // Short samples say little of the sound: the audio encoder's first frames cost more, and
        // their summary counts whole kilobytes.
        audio = (audioSampleSeconds > 0 ? audioSampleBytes / audioSampleSeconds : audioBytes / seconds)
                * whole.audioSeconds;
        audioFrames = ContainerOverhead::aacFrames(whole.audioSeconds, whole.audioSampleRate);
    }
    const qint64 bytes = qint64(std::llround(video + audio))
                         + ContainerOverhead::bytes(qint64(wholeFrames), audioFrames);

    // Shares that cost alike say the whole costs the same; where they differ, the whole may lie
    // anywhere that shares as far apart could draw, and the figure is given as a range.
    Range range{bytes, bytes, bytes};
    const double spread = relativeSpread(shares);
    if (spread >= rangeFrom) {
        const double others = (wholeFrames - wholeKeyframes) * otherSize;
        range.low = std::max(qint64(std::llround(double(bytes) - spread * others)), bytes / 2);
        range.high = qint64(std::llround(double(bytes) + spread * others));
    }
    return range;
}

EstimateModel::Whole EstimateModel::wholeOf(const FileProbe &input, const SampleTables *tables)
{
    Whole whole;
    whole.videoSeconds = input.videoDuration.value_or(input.duration);
    whole.audioSeconds = input.hasAudioTrack ? input.duration : 0;
    whole.audioSampleRate = audioSampleRateOf(input).value_or(48000);
    whole.frameRate = input.videoFrameRate.value_or(0);
    if (tables) {
        whole.inputKeyframes = tables->keyframes.times.size();
        if (tables->frames) {
            const auto all = tables->frames->between(0, whole.videoSeconds, whole.videoSeconds);
            whole.inputOtherBytes = all.bytes;
            whole.inputOtherFrames = all.frames;
        }
    }
    return whole;
}

EstimateModel::Measured EstimateModel::measuredOf(const SamplePlan::Sample &sample, const SampleFigures &figures,
                                                  const Whole &whole, const SampleTables *tables)
{
    Measured measured{sample, figures};
    if (tables && tables->frames) {
        const auto part = tables->frames->between(sample.start, sample.start + sample.seconds, whole.videoSeconds);
        measured.inputBytes = part.bytes;
        measured.inputFrames = part.frames;
    }
    return measured;
}

std::optional<double> EstimateModel::audioSampleRateOf(const FileProbe &probe)
{
    for (const QVariantMap &track : probe.tracksInfo) {
        if (track.value(QStringLiteral("trackType")).toString() == QStringLiteral("Audio"))
            return ratio(
                track.value(QStringLiteral("trackDictionary")).toMap().value(QStringLiteral("sample_rate")).toString());
    }
    return std::nullopt;
}
