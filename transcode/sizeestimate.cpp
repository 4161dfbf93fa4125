#include "transcode/sizeestimate.h"

#include "probe/fileprobe.h"
#include "transcode/resizearguments.h"
#include "util/childprocess.h"
#include "util/mediatools.h"

#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <functional>
#include <thread>
#include <utility>

#include <algorithm>
#include <cmath>

#include <sched.h>
#include <sys/resource.h>

namespace {
// Below the window, which must stay quick, but not as far down as the stills of a running resize.
constexpr int sampleNiceness = 10;
// The sound's run, beside the samples, takes only what they leave.
constexpr int audioNiceness = 19;
// The encoder's keyframe interval at its defaults ("keyint=250"), in frames.
constexpr double keyframeInterval = 250;
// The encoder writes its options as text into the first frame of a stream (about 700 bytes with
// this build: "x264 - core 164 ... options: cabac=1 ref=3 ..."), outside its per-frame figures.
constexpr qint64 optionsTextBytes = 700;
// Later than a keyframe's time as the sample tables give it (a decode time), so that a seek lands
// on that keyframe and not on the one before, whatever the composition offsets.
constexpr double pastKeyframe = 0.1;
// How far past a keyframe a sample may start at most: the decoder runs through that much first.
constexpr double maxLead = 3;
constexpr double assumedFrameRate = 30;
constexpr double endOfSampleShortfall = 0.8;

QString secondsText(double seconds)
{
    return QString::number(seconds, 'f', 3);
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

constexpr quint32 fourcc(const char (&s)[5])
{
    return quint32(quint8(s[0])) << 24 | quint32(quint8(s[1])) << 16 | quint32(quint8(s[2])) << 8 | quint8(s[3]);
}

struct Box
{
    qint64 payload = 0;
    qint64 size = 0;
    quint32 type = 0;
};

QList<Box> childBoxes(QIODevice &file, qint64 begin, qint64 end)
{
    QList<Box> boxes;
    for (qint64 at = begin; end - at >= 8 && boxes.size() < 4096;) {
        if (!file.seek(at))
            break;
        const QByteArray head = file.read(16);
        if (head.size() < 8)
            break;
        const auto *bytes = reinterpret_cast<const uchar *>(head.constData());
        qint64 size = qFromBigEndian<quint32>(bytes);
        qint64 header = 8;
        if (size == 1 && head.size() == 16) {
            size = qint64(qFromBigEndian<quint64>(bytes + 8));
            header = 16;
        } else if (size == 0) {
            size = end - at;
        }
        if (size < header || size > end - at)
            break;
        boxes.append({at + header, size - header, qFromBigEndian<quint32>(bytes + 4)});
        at += size;
    }
    return boxes;
}

std::optional<Box> childBox(QIODevice &file, const Box &parent, quint32 type)
{
    for (const Box &box : childBoxes(file, parent.payload, parent.payload + parent.size)) {
        if (box.type == type)
            return box;
    }
    return std::nullopt;
}

QByteArray payloadOf(QIODevice &file, const Box &box)
{
    constexpr qint64 limit = 256 * 1024 * 1024;
    if (box.size > limit || !file.seek(box.payload))
        return {};
    return file.read(box.size);
}

// The first video track's "stsz" (version and flags, one size for all or 0, the count, then a
// size per frame) and "stss" (version and flags, the count, the keyframes' 1-based numbers;
// without it every frame is a keyframe).
std::optional<SizeEstimate::InputFrames> readFrameTable(QIODevice &file)
{
    const auto moov = childBox(file, Box{0, file.size(), 0}, fourcc("moov"));
    if (!moov)
        return std::nullopt;
    for (const Box &trak : childBoxes(file, moov->payload, moov->payload + moov->size)) {
        if (trak.type != fourcc("trak"))
            continue;
        const auto mdia = childBox(file, trak, fourcc("mdia"));
        const auto hdlr = mdia ? childBox(file, *mdia, fourcc("hdlr")) : std::nullopt;
        const QByteArray handler = hdlr ? payloadOf(file, *hdlr) : QByteArray();
        if (handler.size() < 12 || handler.mid(8, 4) != "vide")
            continue;
        const auto minf = childBox(file, *mdia, fourcc("minf"));
        const auto stbl = minf ? childBox(file, *minf, fourcc("stbl")) : std::nullopt;
        const auto stsz = stbl ? childBox(file, *stbl, fourcc("stsz")) : std::nullopt;
        const QByteArray sizes = stsz ? payloadOf(file, *stsz) : QByteArray();
        if (sizes.size() < 12)
            return std::nullopt;
        const auto *bytes = reinterpret_cast<const uchar *>(sizes.constData());
        const quint32 common = qFromBigEndian<quint32>(bytes + 4);
        const quint32 count = qFromBigEndian<quint32>(bytes + 8);
        if (count == 0 || (common == 0 && quint64(sizes.size()) < 12 + 4ull * count))
            return std::nullopt;
        SizeEstimate::InputFrames frames;
        frames.sizes.resize(count);
        for (quint32 i = 0; i < count; ++i)
            frames.sizes[i] = common != 0 ? common : qFromBigEndian<quint32>(bytes + 12 + 4 * i);
        const auto stss = childBox(file, *stbl, fourcc("stss"));
        const QByteArray sync = stss ? payloadOf(file, *stss) : QByteArray();
        frames.keyframe.fill(sync.size() < 8, count);
        if (sync.size() >= 8) {
            const auto *entries = reinterpret_cast<const uchar *>(sync.constData());
            const quint32 n = std::min<quint32>(qFromBigEndian<quint32>(entries + 4), quint32((sync.size() - 8) / 4));
            for (quint32 i = 0; i < n; ++i) {
                const quint32 number = qFromBigEndian<quint32>(entries + 8 + 4 * i);
                if (number >= 1 && number <= count)
                    frames.keyframe[number - 1] = true;
            }
        }
        return frames;
    }
    return std::nullopt;
}

// Where a sample of `seconds` holds the most bytes of the input's frames other than keyframes,
// starting within `reach` of the keyframe before it; nothing when no stretch that near one stands
// out (half as costly again as the average), since a share's sample then tells as much.
std::optional<double> costliestStart(const SizeEstimate::InputFrames &frames, const KeyframeIndex &keyframes,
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

const QVariantMap *firstTrack(const FileProbe &probe, const QString &type)
{
    for (const QVariantMap &track : probe.tracksInfo) {
        if (track.value(QStringLiteral("trackType")).toString() == type)
            return &track;
    }
    return nullptr;
}
} // namespace

std::optional<SizeEstimate::Figures> SizeEstimate::readFigures(const QByteArray &errorOutput)
{
    const auto figures = readSummary(errorOutput);
    return figures && figures->frames() > 0 ? figures : std::nullopt;
}

std::optional<SizeEstimate::Figures> SizeEstimate::readSummary(const QByteArray &errorOutput)
{
    // At the encoder's close: "[libx264 @ 0x5591b6227540] frame I:1     Avg QP:17.42  size: 23086"
    // (no line for a type it made none of). Then the transcoder's summary, "kB" up to 6.0 and
    // "KiB" after: "video:336kB audio:17kB subtitle:0kB other streams:0kB global headers:0kB
    // muxing overhead: 0.859698%" (or "muxing overhead: unknown").
    static const QRegularExpression frameLine(
        QStringLiteral(R"(frame ([IPB]):\s*(\d+)\s+Avg QP:\s*[-\d.]+\s+size:\s*([\d.]+))"));
    static const QRegularExpression summary(
        QStringLiteral(R"(video:\s*(\d+)K?i?B\s+audio:\s*(\d+)K?i?B\b.*?muxing overhead:\s*(\S+))"),
        QRegularExpression::CaseInsensitiveOption);
    const QString text = QString::fromUtf8(errorOutput);
    Figures figures;
    for (auto it = frameLine.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        const qint64 count = match.captured(2).toLongLong();
        const double size = match.captured(3).toDouble();
        const QChar type = match.captured(1).at(0);
        if (type == u'I') {
            figures.iFrames = count;
            figures.iSize = size;
        } else if (type == u'P') {
            figures.pFrames = count;
            figures.pSize = size;
        } else {
            figures.bFrames = count;
            figures.bSize = size;
        }
    }
    QRegularExpressionMatch last;
    for (auto it = summary.globalMatch(text); it.hasNext();)
        last = it.next();
    if (!last.hasMatch())
        return std::nullopt;
    figures.videoKiB = last.captured(1).toLongLong();
    figures.audioKiB = last.captured(2).toLongLong();
    QString overhead = last.captured(3);
    if (overhead.endsWith(u'%')) {
        overhead.chop(1);
        bool ok = false;
        const double percent = overhead.toDouble(&ok);
        if (ok)
            figures.muxingOverheadPercent = percent;
    }
    return figures;
}

qint64 SizeEstimate::containerBytes(qint64 videoFrames, qint64 audioFrames)
{
    // Measured on whole resizes: a size entry and a composition offset per video frame, a size
    // entry and most of a chunk entry per audio frame, as the two streams interleave.
    return 1000 + 11 * std::max<qint64>(videoFrames, 0) + 13 * std::max<qint64>(audioFrames, 0);
}

qint64 SizeEstimate::extrapolate(const QList<Measured> &samples, const Whole &whole)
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
        const Figures &f = measured.figures;
        if (measured.sample.kind == Sample::Kind::Audio) {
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
        else if (measured.sample.kind != Sample::Kind::Costliest)
            ++unweighed;
    }
    if (counted.isEmpty() || seconds <= 0 || !(whole.videoSeconds > 0))
        return 0;

    const double rate = frames / seconds;
    // A sample of so many seconds may hold a frame more or less than its share.
    const double wholeFrames =
        std::max(1.0, std::round((whole.frameRate > 0 ? whole.frameRate : rate) * whole.videoSeconds));
    // What each sample stands for, as many times its own frames.
    const double rest = std::max(whole.videoSeconds - weighed, 0.0) / std::max(unweighed, 1);
    double others = 0;
    double otherBytes = 0;
    double cuts = 0;
    double standsFor = 0;
    // The shares' samples, and the line between the input's bytes per frame and the output's.
    struct Point
    {
        double weight = 0;
        double input = 0;
        double output = 0;
    };
    QList<Point> line;
    double shareOthers = 0;
    double shareBytes = 0;
    double shareInput = 0;
    bool inputKnown = whole.inputOtherBytes > 0 && whole.inputOtherFrames > 0;
    for (const Measured *measured : std::as_const(counted)) {
        const Figures &f = measured->figures;
        const Sample::Kind kind = measured->sample.kind;
        const double otherFrames = double(f.pFrames + f.bFrames);
        // Frames near a sample's end see less of the encoder's 40-frame lookahead than in one long
        // run, and it spends less on them. On the three bench clips (bench/make-media.sh, none of
        // those the estimate is measured on) the other frames of samples of F frames came out
        // short by about 0.8 ÷ F of their bytes.
        const double bytes = (f.pFrames * f.pSize + f.bFrames * f.bSize) * (1 + endOfSampleShortfall / f.frames());
        if (otherFrames > 0 && kind != Sample::Kind::AroundKeyframe) {
            if (measured->inputFrames > 0 && measured->inputBytes > 0)
                line.append({otherFrames, measured->inputBytes / measured->inputFrames, bytes / otherFrames});
            else
                inputKnown = false;
        }
        if (kind == Sample::Kind::Costliest)
            continue;
        const double times = (measured->sample.weight > 0 ? measured->sample.weight : rest) / measured->sample.seconds;
        others += times * otherFrames;
        standsFor += times * double(f.frames());
        // Every sample starts on a keyframe the whole run would not have; any further ones are
        // scene cuts.
        cuts += times * double(std::max<qint64>(f.iFrames - 1, 0));
        if (kind == Sample::Kind::AroundKeyframe) {
            otherBytes += times * bytes;
        } else {
            shareOthers += times * otherFrames;
            shareBytes += times * bytes;
            shareInput += times * otherFrames * (measured->inputFrames > 0 ? measured->inputBytes / measured->inputFrames : 0);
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
        audio = (audioSampleSeconds > 0 ? audioSampleBytes / audioSampleSeconds : audioBytes / seconds) * whole.audioSeconds;
        // An AAC frame holds 1024 samples.
        audioFrames = qint64(std::ceil(whole.audioSeconds * whole.audioSampleRate / 1024));
    }
    return qint64(std::llround(video + audio)) + containerBytes(qint64(wholeFrames), audioFrames);
}

SizeEstimate::InputFrames::Part SizeEstimate::InputFrames::between(double from, double to, double duration) const
{
    Part part;
    const qsizetype count = sizes.size();
    if (count == 0 || !(duration > 0))
        return part;
    const double step = duration / count;
    const qsizetype first = std::clamp<qsizetype>(qsizetype(std::ceil(from / step - 1e-9)), 0, count);
    const qsizetype last = std::clamp<qsizetype>(qsizetype(std::ceil(to / step - 1e-9)), 0, count);
    for (qsizetype i = first; i < last; ++i) {
        if (!keyframe.value(i)) {
            part.bytes += sizes.at(i);
            ++part.frames;
        }
    }
    return part;
}

std::optional<SizeEstimate::InputFrames> SizeEstimate::InputFrames::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return readFrameTable(file);
}

SizeEstimate::Plan SizeEstimate::planFor(qint64 outputPixels, qint64 inputPixels, int cores, double duration,
                                         double frameRate)
{
    // Measured on this kind of machine, one sample on one core: the encoder at its defaults,
    // with its threads, does about 25 M pixels a second (11 frames of 1080p); decoding and
    // scaling the input, about 200 M. Each run also costs about 0.3 s before its first frame
    // (the tool's start, opening the input, the encoder's threads and buffers), and the decoder's
    // run from the keyframe before the sample. With 1.2 s of that per sample, samples side by
    // side on four of eight cores end 1.1 to 1.6 s after they start (the 3-minute 1080p bench
    // clip, all three frame sizes). 1.4 s took 0.1 to 0.3 s longer and was no closer at its
    // worst over the size clips (bench/README.md).
    constexpr double perSample = 1.2;
    constexpr double perRun = 0.3;
    // The run-ahead costs at most a fifth of that: a second of 1080p at 25 frames a second. Yet
    // the shares' samples spread over a second past their keyframes at least: those of a 4K test
    // picture with keyframes 8 s apart all lay 0.1 s into a second of it, and its estimate at
    // 1280 x 720 came out 26 % short (24 % with the second).
    constexpr double leadPixels = 50e6;
    constexpr double minReach = 1;
    cores = std::max(cores, 1);
    const double input = double(std::max<qint64>(inputPixels, 0));
    const double perFrame = double(std::max<qint64>(outputPixels, 1)) / 25e6 + input / 200e6;
    const double rate = frameRate > 0 ? frameRate : assumedFrameRate;
    const double reach = input > 0 ? std::clamp(leadPixels / (input * rate), minReach, maxLead) : maxLead;
    const double frames = std::max(perSample - perRun - reach * rate * input / 200e6, 0.0) / perFrame;
    // One sample per core, and a second round only when even two rounds' samples would pass 40
    // frames each: more samples follow a picture that changes over time better, but each run
    // costs its start and its lead again.
    const int rounds = frames > 80 ? 2 : 1;
    // Up to two minutes of the five-part bench clip went unsampled with four samples over its ten.
    const int perMinute = duration > 0 ? int(std::ceil(duration / 60)) + 1 : 0;
    const int count = std::clamp(std::max(cores * rounds, perMinute), 4, 16);
    return {count, std::clamp(int(frames * cores / count), 8, 40), reach};
}

QList<SizeEstimate::Sample> SizeEstimate::placeSamples(double duration, int count, double seconds,
                                                       const KeyframeIndex &keyframes, const InputFrames *frames,
                                                       double reach)
{
    reach = std::clamp(reach, pastKeyframe, maxLead);
    if (!(duration > 0) || count <= 0 || !(seconds > 0) || duration <= 2 * count * seconds)
        return {Sample{0, 0}};
    // Keyframes with the sample's middle on them, started after the one before, within the longest
    // lead, not the reach: with the reach here, a screen recording that pages on every 3 s had
    // none of its page turns sampled, and 43-52 % of its size went unforeseen.
    QList<double> reachable;
    for (qsizetype k = 1; k < keyframes.times.size(); ++k) {
        const double at = keyframes.times.at(k);
        const double lead = at - seconds / 2 - keyframes.times.at(k - 1);
        if (lead >= pastKeyframe && lead <= maxLead && at + seconds / 2 <= duration)
            reachable.append(at);
    }
    // Samples around all of them would cover `around` of the video; the samples of it, as many as
    // their part of the time asks for, yet at least one and at most one in four.
    const double around = std::min(double(reachable.size()) * seconds, duration / 2);
    const int aroundCount = reachable.isEmpty()
        ? 0
        : std::min(std::max(1, int(std::lround(count * around / duration))), count / 4);
    QList<Sample> samples;
    for (int j = 0; j < aroundCount; ++j) {
        const double at = reachable.at(qsizetype((j + 0.5) * double(reachable.size()) / aroundCount));
        Sample sample{at - seconds / 2, seconds, Sample::Kind::AroundKeyframe, around / aroundCount};
        samples.append(sample);
    }

    if (const auto costliest = frames && count >= 4 ? costliestStart(*frames, keyframes, duration, seconds, reach) : std::nullopt)
        samples.append({*costliest, seconds, Sample::Kind::Costliest});

    // The tables give decode times: with B frames the first keyframe's lies a frame or two before
    // 0. Not taken for the first share, its sample lay in that share's middle, and a 4K clip's
    // decoder ran 3.6 s of it first (4.4 s for the estimate).
    const auto timeOf = [&keyframes](qsizetype k) { return std::max(keyframes.times.at(k), 0.0); };
    const int shares = count - int(samples.size());
    const double share = duration / shares;
    const double weight = aroundCount > 0 ? (duration - around) / shares : 0;
    for (int i = 0; i < shares; ++i) {
        const double from = share * i;
        const double latest = std::min(share * (i + 1), duration) - seconds - pastKeyframe;
        const double middle = from + (share - seconds) / 2;
        qsizetype best = -1;
        for (qsizetype k = 0; k < keyframes.times.size(); ++k) {
            const double time = timeOf(k);
            if (time >= from && time <= latest && (best < 0 || std::abs(time - middle) < std::abs(timeOf(best) - middle)))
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
        Sample sample{std::clamp(start, 0.0, std::max(0.0, duration - seconds)), seconds, Sample::Kind::Share, weight};
        samples.append(sample);
    }
    return samples;
}

SizeEstimate::Sample SizeEstimate::audioSample(double duration)
{
    // The audio encoder does about 25 s of sound a second on one core; 6 s holds enough whole
    // kilobytes even at 32 kbit/s, and costs the samples beside it little.
    constexpr double stretch = 6;
    if (!(duration > stretch))
        return {0, std::max(duration, 0.0), Sample::Kind::Audio};
    return {duration / 2 - stretch / 2, stretch, Sample::Kind::Audio};
}

QStringList SizeEstimate::sampleArguments(const FileProbe &probe, const QString &outputPath, qint64 width,
                                          qint64 height, const Sample &sample, int encoderThreads)
{
    QStringList arguments =
        resizeArgumentList(probe, probe.fileFullPath.value_or(QString()), outputPath, width, height);
    // One decoder thread, before the input: decoding is the small part, and its threads change
    // nothing in the output. The encoder's threads, before the output (the last argument), do.
    QStringList input{QStringLiteral("-threads"), QStringLiteral("1")};
    if (sample.seconds > 0)
        input << QStringLiteral("-ss") << secondsText(sample.start) << QStringLiteral("-t") << secondsText(sample.seconds);
    const qsizetype at = arguments.indexOf(QStringLiteral("-i"));
    for (qsizetype i = input.size() - 1; i >= 0; --i)
        arguments.insert(std::max<qsizetype>(at, 0), input.at(i));
    if (sample.kind == Sample::Kind::Audio) {
        arguments.insert(arguments.size() - 1, QStringLiteral("-vn"));
    } else {
        // The sound of a part has its own run; here it cost a tenth of a 360p sample and changed
        // nothing in the video's figures. The whole input's run is the resize itself, sound and all.
        if (sample.seconds > 0)
            arguments.insert(arguments.size() - 1, QStringLiteral("-an"));
        arguments.insert(arguments.size() - 1, QStringLiteral("-threads"));
        arguments.insert(arguments.size() - 1, QString::number(std::max(encoderThreads, 1)));
    }
    return QStringList{QStringLiteral("-nostdin"), QStringLiteral("-nostats"), QStringLiteral("-filter_threads"),
                       QStringLiteral("1")}
           + arguments;
}

int SizeEstimate::resizeEncoderThreads()
{
    // The encoder left to itself, as in the resize, starts 1.5 threads per core it may use. From
    // 12 threads on it splits its lookahead, which changes its frame-type decisions: on a 720p
    // test picture 11 % more bytes than with 8.
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : QThread::idealThreadCount();
    return std::max(1, cores * 3 / 2);
}

std::optional<double> SizeEstimate::audioSampleRateOf(const FileProbe &probe)
{
    const QVariantMap *track = firstTrack(probe, QStringLiteral("Audio"));
    if (!track)
        return std::nullopt;
    return ratio(track->value(QStringLiteral("trackDictionary")).toMap().value(QStringLiteral("sample_rate")).toString());
}

SizeEstimate::SizeEstimate(QObject *parent)
    : QObject(parent)
    , m_cores(std::max(1, QThread::idealThreadCount() / 2))
{
    m_delay.setSingleShot(true);
    m_delay.setInterval(defaultDelayMs);
    connect(&m_delay, &QTimer::timeout, this, &SizeEstimate::begin);
}

SizeEstimate::~SizeEstimate()
{
    // Not waiting: a sample stuck reading a share that stopped answering must not hold up a quit.
    stopRuns();
}

void SizeEstimate::setDelayMs(int ms)
{
    m_delay.setInterval(std::max(ms, 0));
}

void SizeEstimate::setCores(int cores)
{
    m_cores = std::max(cores, 1);
}

void SizeEstimate::setHeld(bool held)
{
    if (held == m_held)
        return;
    m_held = held;
    if (held) {
        m_delay.stop();
        // Redone from the start once released: the samples' figures must all come from one run.
        stopRuns();
        ++m_generation;
    } else if (m_pending) {
        m_delay.start();
    }
}

void SizeEstimate::request(std::shared_ptr<const FileProbe> input, qint64 width, qint64 height)
{
    stopRuns();
    ++m_generation;
    m_input = std::move(input);
    m_width = width;
    m_height = height;
    m_pending = true;
    if (m_held)
        m_delay.stop();
    else
        m_delay.start();
}

void SizeEstimate::cancel()
{
    m_delay.stop();
    stopRuns();
    ++m_generation;
    m_pending = false;
}

bool SizeEstimate::isBusy() const
{
    return m_pending;
}

void SizeEstimate::begin()
{
    if (m_held || !m_pending || !m_active.isEmpty())
        return;
    if (!m_input || !m_input->hasVideoTrack || !m_input->fileFullPath) {
        fail(tr("The video has no picture to estimate."));
        return;
    }
    if (m_width <= 0 || m_height <= 0) {
        fail(tr("The frame size is not valid."));
        return;
    }
    if (!m_folder) {
        m_folder = std::make_unique<QTemporaryDir>();
        if (!m_folder->isValid()) {
            m_folder.reset();
            fail(tr("No temporary folder could be made for the samples."));
            return;
        }
    }

    emit started();
    const QString path = *m_input->fileFullPath;
    if (path != m_keyframesPath) {
        m_awaitingTables = true;
        if (path != m_readingPath)
            readTables(path);
        return;
    }
    launchSamples();
}

void SizeEstimate::readTables(const QString &path)
{
    m_readingPath = path;
    QPromise<Tables> promise;
    QFuture<Tables> tables = promise.future();
    // A few boxes, far quicker than one sample, but from a file that may lie on a share that
    // stopped answering: not on the event loop, and not joined, so that a read that never returns
    // holds up neither the window nor a quit.
    std::thread([promise = std::move(promise), path]() mutable {
        promise.start();
        promise.addResult(Tables{KeyframeIndex::read(path).value_or(KeyframeIndex{}), InputFrames::read(path)});
        promise.finish();
    }).detach();
    // Dropped with this object if it goes first.
    tables.then(this, [this, path](const Tables &read) { tablesRead(path, read); });
}

void SizeEstimate::tablesRead(const QString &path, const Tables &tables)
{
    if (path != m_readingPath)
        return;
    m_readingPath.clear();
    m_keyframesPath = path;
    m_keyframes = tables.keyframes;
    m_inputFrames = tables.frames;
    // Set only while the latest request waits for this input's tables.
    if (m_awaitingTables) {
        m_awaitingTables = false;
        launchSamples();
    }
}

void SizeEstimate::launchSamples()
{
    const double duration = m_input->videoDuration.value_or(m_input->duration);
    const Plan chosen = planFor(m_width * m_height, m_input->videoWidth.value_or(0) * m_input->videoHeight.value_or(0),
                                m_cores, duration, m_input->videoFrameRate.value_or(0));
    const int count = m_planOverride.count > 0 ? m_planOverride.count : chosen.count;
    const int frames = m_planOverride.frames > 0 ? m_planOverride.frames : chosen.frames;
    const double seconds = frames / m_input->videoFrameRate.value_or(assumedFrameRate);
    m_samples = placeSamples(duration, count, seconds, m_keyframes, m_inputFrames ? &*m_inputFrames : nullptr, chosen.reach);
    m_wholeRun = m_samples.size() == 1 && m_samples.first().seconds <= 0;
    m_parallel = int(std::min<qsizetype>(m_cores, m_samples.size()));
    // First, beside the video samples but below them, so that it takes only what they leave: run
    // after them it added up to 0.2 s to the wait, and beside them at their priority it slowed them.
    if (!m_wholeRun && m_input->hasAudioTrack && m_input->duration > 0) {
        m_samples.prepend(audioSample(m_input->duration));
        ++m_parallel;
    }
    m_figures = QList<std::optional<Figures>>(m_samples.size());
    m_nextSample = 0;
    m_ended = 0;
    m_threads = resizeEncoderThreads();
    // The last cores this process may use, as many as it was given: the samples share them.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    CPU_ZERO(&m_coreSet);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        int taken = 0;
        for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && taken < m_cores; --cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &m_coreSet);
                ++taken;
            }
        }
    } else {
        for (int cpu = 0; cpu < m_cores && cpu < CPU_SETSIZE; ++cpu)
            CPU_SET(cpu, &m_coreSet);
    }
    launchMore();
}

QString SizeEstimate::samplePath(int index) const
{
    // Named by request too: a run that outlived its kill must not write into a later one's file.
    return m_folder->filePath(QStringLiteral("sample-%1-%2.mp4").arg(m_generation).arg(index));
}

void SizeEstimate::launchMore()
{
    const QString creator = m_creatorPath.isEmpty() ? MediaTools::locate(QString::fromLatin1(MediaTools::creator))
                                                    : m_creatorPath;
    if (creator.isEmpty()) {
        fail(tr("The resize tool was not found."));
        return;
    }
    while (m_active.size() < m_parallel && m_nextSample < m_samples.size()) {
        const int index = int(m_nextSample++);
        auto *process = new QProcess(this);
        process->setProgram(creator);
        process->setArguments(sampleArguments(*m_input, samplePath(index), m_width, m_height, m_samples.at(index), m_threads));
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->setStandardInputFile(QProcess::nullDevice());
        process->setStandardOutputFile(QProcess::nullDevice());
        ChildProcess::dieWithParent(*process);
        confine(*process, m_coreSet, m_samples.at(index).kind == Sample::Kind::Audio ? audioNiceness : sampleNiceness);
        connect(process, &QProcess::finished, this, [this, process, index] { runEnded(process, index); });
        connect(process, &QProcess::errorOccurred, this, [this, process, index](QProcess::ProcessError error) {
            // Only a failed start comes without finished(); reported from the event loop.
            if (error == QProcess::FailedToStart)
                QTimer::singleShot(0, process, [this, process, index] { runEnded(process, index); });
        });
        m_active.append(process);
        process->start();
    }
}

void SizeEstimate::runEnded(QProcess *process, int index)
{
    if (!m_active.removeOne(process))
        return;
    process->disconnect(this);
    process->deleteLater();
    const bool clean = process->error() != QProcess::FailedToStart && process->exitStatus() == QProcess::NormalExit
                       && process->exitCode() == 0;
    if (!clean) {
        fail(process->error() == QProcess::FailedToStart ? tr("The resize tool could not be started.")
                                                         : tr("The resize tool could not encode a sample of the video."));
        return;
    }
    if (!m_wholeRun) {
        const QByteArray report = process->readAllStandardError();
        m_figures[index] = m_samples.at(index).kind == Sample::Kind::Audio ? readSummary(report) : readFigures(report);
        QFile::remove(samplePath(index));
        if (!m_figures.at(index)) {
            fail(tr("The resize tool's report on a sample could not be read."));
            return;
        }
    }
    ++m_ended;
    if (m_ended == m_samples.size())
        finish();
    else
        launchMore();
}

void SizeEstimate::finish()
{
    qint64 bytes = 0;
    if (m_wholeRun) {
        bytes = QFileInfo(samplePath(0)).size();
        QFile::remove(samplePath(0));
    } else {
        QList<Measured> measured;
        Whole whole;
        whole.videoSeconds = m_input->videoDuration.value_or(m_input->duration);
        for (qsizetype i = 0; i < m_samples.size(); ++i) {
            Measured m{m_samples.at(i), *m_figures.at(i)};
            if (m_inputFrames) {
                const Sample &sample = m_samples.at(i);
                const auto part = m_inputFrames->between(sample.start, sample.start + sample.seconds, whole.videoSeconds);
                m.inputBytes = part.bytes;
                m.inputFrames = part.frames;
            }
            measured.append(m);
        }
        if (m_inputFrames) {
            const auto all = m_inputFrames->between(0, whole.videoSeconds, whole.videoSeconds);
            whole.inputOtherBytes = all.bytes;
            whole.inputOtherFrames = all.frames;
        }
        whole.audioSeconds = m_input->hasAudioTrack ? m_input->duration : 0;
        whole.audioSampleRate = audioSampleRateOf(*m_input).value_or(48000);
        whole.frameRate = m_input->videoFrameRate.value_or(0);
        whole.inputKeyframes = m_keyframes.times.size();
        bytes = extrapolate(measured, whole);
    }
    m_pending = false;
    if (bytes <= 0) {
        emit failed(tr("The samples held no video to go by."));
        return;
    }
    emit estimated(bytes, m_width, m_height);
}

void SizeEstimate::fail(const QString &reason)
{
    stopRuns();
    ++m_generation;
    m_pending = false;
    emit failed(reason);
}

void SizeEstimate::stopRuns()
{
    m_awaitingTables = false;
    const QList<QProcess *> active = m_active;
    m_active.clear();
    for (QProcess *process : active) {
        process->disconnect(this);
        // One that will not die lets go of itself and is deleted once it ends.
        if (ChildProcess::killWithoutWaiting(*process))
            process->deleteLater();
    }
    if (m_folder) {
        for (qsizetype i = 0; i < m_samples.size(); ++i)
            QFile::remove(samplePath(int(i)));
    }
    m_samples.clear();
    m_figures.clear();
}

void SizeEstimate::confine(QProcess &process, const cpu_set_t &cores, int niceness)
{
    // In the child before it runs the tool, so that no thread of it ever runs elsewhere or
    // sooner: the encoder starts its threads within the first tenth of a second.
    const std::function<void()> dieWithParent = process.childProcessModifier();
    process.setChildProcessModifier([dieWithParent, cores, niceness] {
        if (dieWithParent)
            dieWithParent();
        // Only ever lower: a window already below that stays where it is.
        if (::getpriority(PRIO_PROCESS, 0) < niceness)
            ::setpriority(PRIO_PROCESS, 0, niceness);
        ::sched_setaffinity(0, sizeof cores, &cores);
    });
}
