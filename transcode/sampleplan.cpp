#include "transcode/sampleplan.h"

#include "probe/fileprobe.h"
#include "transcode/resizearguments.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// Later than a keyframe's time as the sample tables give it (a decode time), so that a seek lands
// on that keyframe and not on the one before, whatever the composition offsets.
constexpr double pastKeyframe = 0.1;
// How far past a keyframe a sample may start at most: the decoder runs through that much first.
constexpr double maxLead = 3;
constexpr double assumedFrameRate = 30;
constexpr qint64 fullHdPixels = qint64(1920) * 1080;
// Planned for the sample slots of an eight-core machine (half its cores), on any machine: fewer
// cores take longer, more are quicker, and the samples are the same.
constexpr int planCores = 4;
// What one core encodes of output pixels a second (the encoder at its defaults, with its
// threads), and decodes and scales of input pixels when the input is not costly.
constexpr double encodedPixelsPerSecond = 25e6;
constexpr double plainDecodedPixelsPerSecond = 200e6;
// The output of an input whose frame size is not known.
constexpr qint64 referenceOutputPixels = qint64(640) * 360;
constexpr int sampleNiceness = 10;
constexpr int audioNiceness = 19;

QString secondsText(double seconds)
{
    return QString::number(seconds, 'f', 3);
}

// Where a sample of `seconds` holds the most bytes of the input's frames other than keyframes,
// starting within `reach` of the keyframe before it; nothing when no stretch that near one stands
// out (half as costly again as the average), since a share's sample then tells as much.
std::optional<double> costliestStart(const SampleTables::Frames &frames, const KeyframeIndex &keyframes,
                                     double duration, double seconds, double reach)
{
    const qsizetype count = frames.sizes.size();
    if (count == 0 || !(duration > 0))
        return std::nullopt;
    const double step = duration / double(count);
    const qsizetype length = std::max<qsizetype>(1, qsizetype(std::lround(seconds / step)));
    double bytes = 0;
    double all = 0;
    for (qsizetype i = 0; i < count; ++i) {
        if (!frames.keyframe.value(i))
            all += double(frames.sizes.at(i));
    }
    double best = 1.5 * all * double(length) / double(count);
    std::optional<double> start;
    qsizetype keyframe = -1;
    for (qsizetype i = 0; i < count; ++i) {
        if (!frames.keyframe.value(i))
            bytes += double(frames.sizes.at(i));
        const qsizetype first = i - length + 1;
        if (first > 0 && !frames.keyframe.value(first - 1))
            bytes -= double(frames.sizes.at(first - 1));
        if (first < 0)
            continue;
        const double at = double(first) * step;
        while (keyframe + 1 < keyframes.times.size() && keyframes.times.at(keyframe + 1) <= at - pastKeyframe)
            ++keyframe;
        if (keyframe < 0 || at - keyframes.times.at(keyframe) > reach || at + seconds > duration)
            continue;
        if (bytes > best) {
            best = bytes;
            start = at;
        }
    }
    return start;
}

// Where a sample of `seconds` may start, a frame's time apart: each position's cost of a frame
// other than a keyframe, and those costs ranked.
struct Positions
{
    double step = 0;
    QList<double> cost;
    QList<double> ranked;
    // Starts within `reach` after a keyframe and, with `clear`, ends before the next.
    QList<bool> usable;
};

std::optional<Positions> positionsOf(const SampleTables::Frames &frames, const KeyframeIndex &keyframes,
                                     double duration, double seconds, double reach, bool clear)
{
    const qsizetype count = frames.sizes.size();
    if (count == 0 || !(duration > 0) || !(seconds > 0))
        return std::nullopt;
    Positions positions;
    positions.step = duration / double(count);
    const qsizetype length = std::max<qsizetype>(1, qsizetype(std::lround(seconds / positions.step)));
    if (length > count)
        return std::nullopt;
    QList<double> bytes(count + 1, 0);
    QList<qsizetype> others(count + 1, 0);
    for (qsizetype i = 0; i < count; ++i) {
        const bool key = frames.keyframe.value(i);
        bytes[i + 1] = bytes.at(i) + (key ? 0 : double(frames.sizes.at(i)));
        others[i + 1] = others.at(i) + (key ? 0 : 1);
    }
    const qsizetype starts = count - length + 1;
    positions.cost = QList<double>(starts, -1);
    for (qsizetype p = 0; p < starts; ++p) {
        const qsizetype n = others.at(p + length) - others.at(p);
        if (n > 0) {
            positions.cost[p] = (bytes.at(p + length) - bytes.at(p)) / double(n);
            positions.ranked.append(positions.cost.at(p));
        }
    }
    std::sort(positions.ranked.begin(), positions.ranked.end());

    // The decoder runs from the keyframe before, at most `reach`.
    const QList<double> &times = keyframes.times;
    positions.usable = QList<bool>(starts, false);
    qsizetype keyframe = -1;
    for (qsizetype p = 0; p < starts; ++p) {
        const double at = double(p) * positions.step;
        while (keyframe + 1 < times.size() && times.at(keyframe + 1) <= at - pastKeyframe)
            ++keyframe;
        if (positions.cost.at(p) < 0 || at + seconds > duration)
            continue;
        if (times.isEmpty()) {
            positions.usable[p] = true;
            continue;
        }
        const double from = keyframe >= 0 ? std::max(times.at(keyframe), 0.0) : 0.0;
        const double next = keyframe + 1 < times.size() ? times.at(keyframe + 1) : duration;
        positions.usable[p] = at - from <= reach && (!clear || at + seconds + pastKeyframe <= next);
    }
    return positions;
}

// The mean cost of the `k`th of `shares` equal bands of the ranked costs.
double bandMean(const QList<double> &ranked, int k, int shares)
{
    const qsizetype from = qsizetype(k) * ranked.size() / shares;
    const qsizetype to = std::max(from + 1, qsizetype(k + 1) * ranked.size() / shares);
    double mean = 0;
    for (qsizetype i = from; i < to; ++i)
        mean += ranked.at(i);
    return mean / double(to - from);
}

// How far a position's cost lies from `mean`, as a ratio: a burst is nearer to a band that holds
// bursts than a still is.
double costOff(double cost, double mean)
{
    return std::abs(std::log(std::max(cost, 1.0) / std::max(mean, 1.0)));
}

// Within a tenth of a band's mean cost, a stretch stands for the band.
constexpr double nearCost = 0.1;

// The usable position `isFree` allows that stands best for a band of `mean` cost: among those
// within a tenth of it the one `nearKey` ranks lowest, else the nearest to it in cost; -1 when
// none is free.
template<typename Free, typename NearKey>
qsizetype bestPosition(const Positions &positions, double mean, Free isFree, NearKey nearKey)
{
    qsizetype best = -1;
    bool bestNear = false;
    double bestKey = 0;
    for (qsizetype p = 0; p < positions.cost.size(); ++p) {
        const double at = double(p) * positions.step;
        if (!positions.usable.at(p) || !isFree(at))
            continue;
        const double off = costOff(positions.cost.at(p), mean);
        const bool isNear = off <= std::log1p(nearCost);
        const double key = isNear ? nearKey(at) : off;
        if (best < 0 || (isNear && !bestNear) || (isNear == bestNear && key < bestKey)) {
            best = p;
            bestNear = isNear;
            bestKey = key;
        }
    }
    return best;
}

// The starts of `shares` samples of `seconds`, one for each of as many equal bands of the video's
// stretches ranked by what the input spent on their frames other than keyframes: each sample on a
// stretch that costs about its band's average (within a tenth, the one nearest to the middle of the
// share of the time of the same rank, so that alike stretches
// still spread over the video), else the nearest to it in cost as a ratio. A stretch starts within `reach`
// after a keyframe and, with `clear`, ends before the next; none overlaps another or one of
// `taken`. Nothing when the frames do not tell.
QList<double> stratifiedStarts(const SampleTables::Frames &frames, const KeyframeIndex &keyframes, double duration,
                               int shares, double seconds, double reach, bool clear, const QList<double> &taken)
{
    if (shares <= 0 || !(seconds > 0) || !(duration > 0))
        return {};
    const auto positions = positionsOf(frames, keyframes, duration, seconds, reach, clear);
    if (!positions || qsizetype(std::lround(seconds / positions->step)) * shares > frames.sizes.size()
        || positions->ranked.size() < shares)
        return {};
    QList<double> starts;
    const double shareLength = duration / shares;
    for (int k = 0; k < shares; ++k) {
        const double mean = bandMean(positions->ranked, k, shares);
        const double middle = shareLength * (k + 0.5) - seconds / 2;
        const qsizetype best = bestPosition(
            *positions, mean,
            [&](double at) {
                const auto overlaps = [&](double start) { return std::abs(start - at) < seconds; };
                return std::none_of(starts.cbegin(), starts.cend(), overlaps)
                       && std::none_of(taken.cbegin(), taken.cend(), overlaps);
            },
            [&](double at) { return std::abs(at - middle); });
        if (best < 0)
            return {};
        starts.append(double(best) * positions->step);
    }
    std::sort(starts.begin(), starts.end());
    return starts;
}

// For each of `shares` (starts of samples of `seconds` that stratifiedStarts() placed, one for
// each band of the ranked costs), a second start in the same band: about its mean cost and as far
// from every start in `taken` (the shares among them) and every one added before as it can be.
// Nothing when the frames do not tell or leave no room.
QList<double> secondStarts(const SampleTables::Frames &frames, const KeyframeIndex &keyframes, double duration,
                           const QList<double> &shares, double seconds, double reach, bool clear,
                           const QList<double> &taken)
{
    const int count = int(shares.size());
    const auto positions = positionsOf(frames, keyframes, duration, seconds, reach, clear);
    if (count == 0 || !positions || positions->ranked.size() < 2 * count)
        return {};
    const QList<double> &cost = positions->cost;
    const auto costAt = [&](double start) {
        const qsizetype p = std::clamp<qsizetype>(qsizetype(std::lround(start / positions->step)), 0, cost.size() - 1);
        return cost.at(p);
    };
    // The shares in the order of their costs are the bands in order.
    QList<qsizetype> order(count);
    for (int i = 0; i < count; ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return costAt(shares.at(a)) < costAt(shares.at(b)); });
    QList<double> placed = taken;
    QList<double> added(count, -1);
    for (int k = 0; k < count; ++k) {
        const double mean = bandMean(positions->ranked, k, count);
        const auto apartAt = [&](double at) {
            double apart = duration;
            for (const double start : std::as_const(placed))
                apart = std::min(apart, std::abs(start - at));
            return apart;
        };
        // Far apart among the near ones, the largest distance first.
        const qsizetype best = bestPosition(
            *positions, mean, [&](double at) { return apartAt(at) >= seconds; },
            [&](double at) { return -apartAt(at); });
        if (best < 0)
            return {};
        added[order.at(k)] = double(best) * positions->step;
        placed.append(added.at(order.at(k)));
    }
    return added;
}

} // namespace

SamplePlan SamplePlan::choose(qint64 inputPixels, double duration, double frameRate, double inputBitsPerSecond)
{
    // One sample gets about this much time on one of the cores of a small machine, a run's start
    // included: the tool, the file's index, the encoder's threads and buffers, then the decoder's
    // run from the keyframe before the sample, then its frames, at the rates one core encodes
    // output pixels (the encoder at its defaults, with its threads) and decodes and scales input
    // pixels (bench/README.md, "How many and how long").
    constexpr double perSample = 1.2;
    constexpr double perRun = 0.3;
    // The run-ahead costs at most this: a second of 1080p at 25 frames a second. Yet a share's
    // sample up to full HD may lie a second past its keyframe at least, or samples of an input with
    // keyframes far apart all lie just after them. Above full HD the decode from the keyframe is
    // most of what a sample costs: they lie close after it, yet not on the scene cut it often marks.
    constexpr double leadTime = 0.25;
    constexpr double minReach = 1;
    constexpr double largeFrameReach = 0.3;
    const double input = double(std::max<qint64>(inputPixels, 0));
    const double rate = frameRate > 0 ? frameRate : assumedFrameRate;
    const double bitsPerPixel = input > 0 && inputBitsPerSecond > 0 ? inputBitsPerSecond / (input * rate) : 0;
    const double decoded = decodedPixelsPerSecond(bitsPerPixel);
    const double output = input > 0 ? input / 4 : double(referenceOutputPixels);
    const double perFrame = output / encodedPixelsPerSecond + input / decoded;
    const double leastReach = input > double(fullHdPixels) ? largeFrameReach : minReach;
    const double reach = input > 0 ? std::clamp(leadTime * decoded / (input * rate), leastReach, maxLead) : maxLead;
    const double frames = std::max(perSample - perRun - reach * rate * input / decoded, 0.0) / perFrame;
    // One sample per core, and a second round only when even two rounds' samples would pass 40
    // frames each: more samples follow a picture that changes over time better, but each run
    // costs its start and its lead again.
    const int rounds = frames > 80 ? 2 : 1;
    // A long video's picture changes in kind along the way: a sample a minute, and one more.
    const int perMinute = duration > 0 ? int(std::ceil(duration / 60)) + 1 : 0;
    // Above full HD each sample costs its decode, and a short video's three told its size about
    // as well as four (bench/README.md, "What a sample costs").
    const int fewest = input > double(fullHdPixels) ? planCores - 1 : planCores;
    const int count = std::clamp(std::max(fewest * rounds, perMinute), fewest, 16);
    // Fewer frames than that hold too few of the encoder's frame types to go by: a keyframe, two
    // P frames and five B frames said little of a 60 fps phone video's size.
    constexpr int fewestFrames = 16;
    return {count, std::clamp(int(frames * planCores / count), fewestFrames, 40), reach};
}

double SamplePlan::decodedPixelsPerSecond(double bitsPerPixel)
{
    // A frame costs its pixels at the plain rate and its bits at about as many bits a second.
    return plainDecodedPixelsPerSecond / (1 + std::max(bitsPerPixel, 0.0));
}

QList<SamplePlan::Sample> SamplePlan::place(double duration, int count, double seconds, const KeyframeIndex &keyframes,
                                            const SampleTables::Frames *frames, double reach)
{
    reach = std::clamp(reach, pastKeyframe, maxLead);
    if (!(duration > 0) || count <= 0 || !(seconds > 0) || duration <= 2 * count * seconds)
        return {Sample{0, 0}};
    // Keyframes with the sample's middle on them, started after the one before, within the longest
    // lead, not the reach: with the reach, the page turns of a screen recording that pages on every
    // 3 s went unsampled.
    QList<double> reachable;
    for (qsizetype k = 1; k < keyframes.times.size(); ++k) {
        const double at = keyframes.times.at(k);
        const double lead = at - seconds / 2 - keyframes.times.at(k - 1);
        if (lead >= pastKeyframe && lead <= maxLead && at + seconds / 2 <= duration)
            reachable.append(at);
    }
    // Samples around all of them would cover `around` of the video; the samples of it, as many as
    // their share of the time asks for, yet at least one and at most one in four.
    const double around = std::min(double(reachable.size()) * seconds, duration / 2);
    const int aroundCount = reachable.isEmpty()
                                ? 0
                                : std::min(std::max(1, int(std::lround(count * around / duration))), count / 4);
    QList<Sample> samples;
    for (int j = 0; j < aroundCount; ++j) {
        const double at = reachable.at(qsizetype((j + 0.5) * double(reachable.size()) / aroundCount));
        samples.append(Sample{at - seconds / 2, seconds, Sample::Kind::AroundKeyframe, around / aroundCount});
    }

    if (const auto costliest = frames && count >= 4 ? costliestStart(*frames, keyframes, duration, seconds, reach)
                                                    : std::nullopt)
        samples.append({*costliest, seconds, Sample::Kind::Costliest});

    // The tables give decode times: with B frames the first keyframe's lies a frame or two before
    // 0. Taken as 0, so that the first share's sample starts there and not in its middle, after
    // a long run of the decoder.
    const auto timeOf = [&keyframes](qsizetype k) { return std::max(keyframes.times.at(k), 0.0); };
    const int shares = count - int(samples.size());
    const double share = duration / shares;
    const double weight = aroundCount > 0 ? (duration - around) / shares : 0;
    // Where the input's frames tell how its cost is spread, the shares follow it: a screen
    // recording that is still most of the time and busy in bursts gets a sample in a burst.
    if (frames) {
        QList<double> taken;
        for (const Sample &sample : std::as_const(samples))
            taken.append(sample.start);
        const QList<double> starts = stratifiedStarts(*frames, keyframes, duration, shares, seconds, reach,
                                                      aroundCount > 0, taken);
        if (starts.size() == shares) {
            for (const double start : starts)
                samples.append(Sample{start, seconds, Sample::Kind::Share, weight});
            return samples;
        }
    }
    for (int i = 0; i < shares; ++i) {
        const double from = share * i;
        const double latest = std::min(share * (i + 1), duration) - seconds - pastKeyframe;
        const double middle = from + (share - seconds) / 2;
        qsizetype best = -1;
        for (qsizetype k = 0; k < keyframes.times.size(); ++k) {
            const double time = timeOf(k);
            if (time >= from && time <= latest
                && (best < 0 || std::abs(time - middle) < std::abs(timeOf(best) - middle)))
                best = k;
        }
        double start = middle;
        if (best >= 0) {
            // An input's keyframes often mark its scene changes, so samples that all start on
            // one would miss what lies just before the next. Sample i starts (i + ½) ÷ count of
            // the way to the next keyframe instead, as far as the decoder may run ahead.
            const double at = timeOf(best);
            const double next = best + 1 < keyframes.times.size() ? keyframes.times.at(best + 1) : duration;
            const double lead = std::min(next - at, reach) * (i + 0.5) / shares;
            start = at + std::max(lead, pastKeyframe);
            // The moments around keyframes have samples of their own.
            if (aroundCount > 0)
                start = std::max(std::min(start, next - seconds - pastKeyframe), at + pastKeyframe);
        }
        samples.append(
            Sample{std::clamp(start, 0.0, std::max(0.0, duration - seconds)), seconds, Sample::Kind::Share, weight});
    }
    return samples;
}

QList<SamplePlan::Sample> SamplePlan::refine(const QList<Sample> &first, double duration,
                                             const KeyframeIndex &keyframes, const SampleTables::Frames *frames,
                                             double reach)
{
    reach = std::clamp(reach, pastKeyframe, maxLead);
    QList<Sample> samples = first;
    QList<double> shares;
    QList<double> taken;
    bool around = false;
    double seconds = 0;
    for (const Sample &sample : first) {
        if (sample.kind == Sample::Kind::Audio)
            continue;
        // The whole input's run is already exact.
        if (sample.seconds <= 0)
            return first;
        taken.append(sample.start);
        around = around || sample.kind == Sample::Kind::AroundKeyframe;
        if (sample.kind == Sample::Kind::Share) {
            shares.append(sample.start);
            seconds = sample.seconds;
        }
    }
    if (shares.isEmpty() || !(duration > 0))
        return first;
    QList<double> added;
    if (frames)
        added = secondStarts(*frames, keyframes, duration, shares, seconds, reach, around, taken);
    if (added.size() != shares.size()) {
        // Halfway to the next share, or to the end: just after the keyframe nearest to that
        // middle where one lies in the gap, clear of the other samples; none where the gap
        // leaves no room.
        added.clear();
        QList<double> sorted = shares;
        std::sort(sorted.begin(), sorted.end());
        const auto clear = [&](double start) {
            return std::none_of(taken.cbegin(), taken.cend(),
                                [&](double other) { return std::abs(other - start) < seconds; });
        };
        for (qsizetype i = 0; i < sorted.size(); ++i) {
            const double from = sorted.at(i) + seconds;
            const double to = i + 1 < sorted.size() ? sorted.at(i + 1) : duration;
            const double latest = to - seconds - pastKeyframe;
            if (latest < from)
                continue;
            const double middle = (from + latest) / 2;
            std::optional<double> start;
            for (const double time : keyframes.times) {
                const double at = std::max(time, 0.0) + pastKeyframe;
                if (at >= from && at <= latest && clear(at)
                    && (!start || std::abs(at - middle) < std::abs(*start - middle)))
                    start = at;
            }
            if (!start && clear(middle))
                start = middle;
            if (start)
                added.append(*start);
        }
    }
    if (added.isEmpty())
        return first;
    // The shares stand for equal shares of what the others leave: 0 (an equal share without a
    // weight) stays 0.
    const double ratio = double(shares.size()) / double(shares.size() + added.size());
    double weight = 0;
    for (Sample &sample : samples) {
        if (sample.kind == Sample::Kind::Share) {
            sample.weight *= ratio;
            weight = sample.weight;
        }
    }
    for (const double start : std::as_const(added))
        samples.append(Sample{start, seconds, Sample::Kind::Share, weight});
    return samples;
}

QList<SamplePlan::Sample> SamplePlan::audioSamples(double duration)
{
    // Enough whole kilobytes of the summary even at 32 kbit/s each; the audio encoder is quick,
    // so these cost the samples beside them little. One stretch per half a minute, at most two:
    // each run costs its start again.
    constexpr double stretch = 6;
    constexpr int most = 2;
    if (!(duration > stretch))
        return {Sample{0, std::max(duration, 0.0), Sample::Kind::Audio}};
    const int count = std::clamp(int(duration / 30), 1, most);
    QList<Sample> samples;
    for (int i = 0; i < count; ++i) {
        const double middle = duration * (i + 0.5) / count;
        samples.append({std::clamp(middle - stretch / 2, 0.0, duration - stretch), stretch, Sample::Kind::Audio});
    }
    return samples;
}

SamplePlan::PartView SamplePlan::partOf(const std::shared_ptr<const FileProbe> &input, const SampleTables *tables,
                                        const ResizeRequest &request)
{
    PartView view{input, tables ? std::optional<SampleTables>(*tables) : std::nullopt};
    if (!input || request.isWhole())
        return view;
    auto probe = std::make_shared<FileProbe>(*input);
    const double start = request.partStart();
    const double videoLength = input->videoDuration.value_or(input->duration);
    probe->duration = request.partSeconds(input->duration);
    if (input->videoDuration)
        probe->videoDuration = request.partSeconds(*input->videoDuration);
    const double end = start + probe->videoDuration.value_or(probe->duration);
    view.probe = probe;
    if (!view.tables)
        return view;
    SampleTables &kept = *view.tables;
    kept.keyframes.times.clear();
    for (const double at : tables->keyframes.times) {
        if (at >= start && at < end)
            kept.keyframes.times.append(at - start);
    }
    if (kept.frames && videoLength > 0) {
        // Spread evenly, as between() takes them.
        const qsizetype count = kept.frames->sizes.size();
        const auto index = [&](double at) {
            return std::clamp<qsizetype>(qsizetype(std::lround(at / videoLength * double(count))), 0, count);
        };
        const qsizetype first = index(start);
        const qsizetype last = index(end);
        kept.frames->sizes = kept.frames->sizes.mid(first, last - first);
        kept.frames->keyframe = kept.frames->keyframe.mid(first, last - first);
    }
    return view;
}

SamplePlan::Runs SamplePlan::runsFor(const FileProbe &input, int cores, const SamplePlan &chosen,
                                     const SampleTables *tables)
{
    cores = std::max(cores, 1);
    const double duration = input.videoDuration.value_or(input.duration);
    // The video's own bytes a second, as its tables count them.
    double bitsPerSecond = 0;
    if (tables && tables->frames && duration > 0) {
        double bytes = 0;
        for (const quint32 size : tables->frames->sizes)
            bytes += double(size);
        bitsPerSecond = 8 * bytes / duration;
    }
    const SamplePlan plan = SamplePlan::choose(input.videoWidth.value_or(0) * input.videoHeight.value_or(0), duration,
                                               input.videoFrameRate.value_or(0), bitsPerSecond);
    const int count = chosen.count > 0 ? chosen.count : plan.count;
    const int frames = chosen.frames > 0 ? chosen.frames : plan.frames;
    const double seconds = frames / input.videoFrameRate.value_or(assumedFrameRate);
    Runs runs;
    runs.samples = place(duration, count, seconds, tables ? tables->keyframes : KeyframeIndex{},
                         tables && tables->frames ? &*tables->frames : nullptr, plan.reach);
    runs.whole = runs.samples.size() == 1 && runs.samples.first().seconds <= 0;
    runs.reach = plan.reach;
    runs.parallel = int(std::min<qsizetype>(cores, runs.samples.size()));
    // First, beside the video samples but below them, so that they take only what those leave
    // rather than adding their own runs to the wait.
    if (!runs.whole && input.hasAudioTrack && input.duration > 0) {
        const QList<Sample> sound = audioSamples(input.duration);
        runs.samples = sound + runs.samples;
        runs.parallel += int(sound.size());
    }
    return runs;
}

int SamplePlan::timeLimitMs(const Runs &runs, double duration, qint64 outputPixels, qint64 inputPixels,
                            double frameRate, int cores, Encoder encoder)
{
    // What the first figure's samples cost in all beside H.264's, measured on the bench clip
    // (bench/README.md, "The estimate per encoder"): the plan's rates are H.264's.
    const double encoderCost = encoder == Encoder::H265 ? 5 : encoder == Encoder::Av1 ? 2.2 : 1;
    // Many times the usual: a machine busy with other work is slow, not stalled.
    constexpr double margin = 20;
    constexpr double least = 30;
    constexpr double most = 3600;
    constexpr double perRun = 0.3;
    const double rate = frameRate > 0 ? frameRate : assumedFrameRate;
    const double input = double(std::max<qint64>(inputPixels, 0));
    const double perFrame = double(std::max<qint64>(outputPixels, 1)) / encodedPixelsPerSecond
                            + input / plainDecodedPixelsPerSecond;
    double seconds = 0;
    qsizetype videoRuns = 0;
    for (const Sample &sample : runs.samples) {
        if (sample.kind == Sample::Kind::Audio)
            continue;
        ++videoRuns;
        // The whole input's run is the resize itself.
        const double frames = (sample.seconds > 0 ? sample.seconds : std::max(duration, 0.0)) * rate;
        seconds += perRun + maxLead * rate * input / plainDecodedPixelsPerSecond + frames * perFrame;
    }
    const qsizetype side = std::clamp<qsizetype>(std::min<qsizetype>(runs.parallel, cores), 1,
                                                 std::max<qsizetype>(videoRuns, 1));
    return int(std::lround(std::clamp(seconds * encoderCost / double(side) * margin, least, most) * 1000));
}

QStringList SamplePlan::arguments(const FileProbe &probe, const QString &outputPath, const ResizeRequest &request,
                                  const Sample &sample, int encoderThreads, int encoderCores)
{
    // A sample's own bounds replace the kept stretch's: it lies inside it, its start counted from
    // the stretch's. The whole stretch's run is the resize itself.
    ResizeRequest bounds = request;
    if (sample.seconds > 0)
        bounds.startSeconds = bounds.endSeconds = std::nullopt;
    QStringList arguments = resizeArgumentList(probe, probe.fileFullPath.value_or(QString()), outputPath, bounds);
    // The decoder's threads, before the input: they change nothing in the output. The encoder's
    // threads, before the output (the last argument), do.
    const int decoding = sample.kind == Sample::Kind::Audio
                             ? 1
                             : decoderThreads(probe.videoWidth.value_or(0) * probe.videoHeight.value_or(0));
    QStringList input{QStringLiteral("-threads"), QString::number(decoding)};
    // The input's frames after the sample that its run-out takes, as far as the input has them.
    int following = 0;
    if (sample.seconds > 0) {
        const double rate = probe.videoFrameRate.value_or(assumedFrameRate);
        const double end = request.partStart() + sample.start + sample.seconds;
        const double left = probe.videoDuration.value_or(probe.duration) - end;
        if (sample.kind != Sample::Kind::Audio)
            following = std::clamp(int(std::floor(left * rate + 1e-6)) - 1, 0, runOutInputFrames(request.encoder));
        input << QStringLiteral("-ss") << secondsText(request.partStart() + sample.start) << QStringLiteral("-t")
              << secondsText(sample.seconds + following / rate);
    }
    const qsizetype at = arguments.indexOf(QStringLiteral("-i"));
    for (qsizetype i = input.size() - 1; i >= 0; --i)
        arguments.insert(std::max<qsizetype>(at, 0), input.at(i));
    if (sample.kind == Sample::Kind::Audio) {
        arguments.insert(arguments.size() - 1, QStringLiteral("-vn"));
    } else {
        // The sound of a stretch kept has its own run, and leaving it out changes nothing in the video's
        // figures. The whole input's run is the resize itself, sound and all.
        if (sample.seconds > 0) {
            arguments.insert(arguments.size() - 1, QStringLiteral("-an"));
            const qsizetype filter = arguments.indexOf(QStringLiteral("-vf"));
            if (filter >= 0 && filter + 1 < arguments.size())
                if (following < runOutFrames)
                    arguments[filter + 1] +=
                        QStringLiteral(",tpad=stop_mode=clone:stop=%1").arg(runOutFrames - following);
            arguments.insert(arguments.size() - 1, QStringLiteral("-vstats_file"));
            arguments.insert(arguments.size() - 1, frameLogPath(outputPath));
        }
        arguments.insert(arguments.size() - 1, QStringLiteral("-threads"));
        arguments.insert(arguments.size() - 1, QString::number(std::max(encoderThreads, 1)));
        // libsvtav1 takes no thread count from the wrapper and sizes its pool by the machine's
        // cores, whatever the process's; its output is the same with any. Added to its own
        // parameters where the list has them, since a second such option replaces the first.
        if (request.encoder == Encoder::Av1 && encoderCores > 0) {
            const QString bound = QStringLiteral("lp=%1").arg(encoderCores);
            const qsizetype own = arguments.indexOf(QStringLiteral("-svtav1-params"));
            if (own >= 0 && own + 1 < arguments.size() - 1) {
                arguments[own + 1] += u':' + bound;
            } else {
                arguments.insert(arguments.size() - 1, QStringLiteral("-svtav1-params"));
                arguments.insert(arguments.size() - 1, bound);
            }
        }
    }
    return QStringList{QStringLiteral("-nostdin"), QStringLiteral("-nostats"), QStringLiteral("-filter_threads"),
                       QStringLiteral("1")}
           + arguments;
}

int SamplePlan::runOutInputFrames(Encoder encoder)
{
    return encoder == Encoder::H264 ? 0 : runOutFrames;
}

bool SamplePlan::refines(qint64 inputPixels, Encoder encoder)
{
    return inputPixels <= fullHdPixels && encoder != Encoder::Av1;
}

int SamplePlan::decoderThreads(qint64 inputPixels)
{
    return int(std::clamp<qint64>(inputPixels / (2 * fullHdPixels), 1, 4));
}

int SamplePlan::encoderCores(int cores, int side)
{
    const int shared = std::max(cores, 1);
    return std::clamp((shared + std::max(side, 1) - 1) / std::max(side, 1), 1, shared);
}

QString SamplePlan::frameLogPath(const QString &outputPath)
{
    return outputPath + QStringLiteral(".frames");
}

QList<int> SamplePlan::coresFor(const QList<int> &allowed, int cores)
{
    QList<int> sorted = allowed;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    const qsizetype taken = std::clamp<qsizetype>(cores, 0, sorted.size());
    return sorted.mid(sorted.size() - taken);
}

int SamplePlan::nicenessOf(Sample::Kind kind)
{
    // Not as far down as the stills of a running resize.
    return kind == Sample::Kind::Audio ? audioNiceness : sampleNiceness;
}
