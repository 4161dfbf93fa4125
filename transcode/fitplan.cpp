#include "transcode/fitplan.h"

#include "probe/fileprobe.h"
#include "transcode/containeroverhead.h"
#include "util/sizemodel.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("FitPlan", text);
}

// The encoders' figures are measured (bench/README.md, "Fit in a size"); bench/fit.sh checks the
// outcome over a corpus. The native aac encoder's rate without -b:a:
constexpr double defaultStereoAudio = 128000;
constexpr double defaultMonoAudio = 69000;
// Chosen, not measured: below these the native encoder's artefacts cover speech. It keeps to a
// given rate closely over that range, noise and tones alike.
constexpr double stereoAudioFloor = 48000;
constexpr double monoAudioFloor = 32000;
// Audio gives way once it would take more than this share of the budget.
constexpr double audioShareCap = 0.25;
// Two-pass H.264 of detailed content steps up in quality between 0.03 and 0.04 bits per pixel per
// frame; below the step nothing is left of the detail.
constexpr double videoFloorBitsPerPixel = 0.04;
// The newer encoders keep the same look on fewer bits: the floor shrinks by about what they save
// at the usual quality (bench/README.md, "Encoders at equal quality").
constexpr double h265FloorShare = 0.75;
constexpr double av1FloorShare = 0.7;
// Content that the default quality encodes at far less (slides, screen recordings, flat
// animation) keeps its look down to a share of that rate instead; chosen, checked by bench/fit.sh.
constexpr double defaultRateFloorShare = 0.4;
// The same content at fewer pixels takes more bits for each at the same quality: the default
// quality's rate is taken to follow this power of the pixel count.
constexpr double ratePixelExponent = 0.75;
// Any video needs some rate; the encoder's second pass refuses one far below what its first pass
// spent on headers alone ("requested bitrate is too low").
constexpr double leastVideoRate = 16000;
// Two-pass libx264 overshoots its average a little on short clips, aac less; libsvtav1's one pass
// at a rate more, which the retry takes back.
constexpr double rateMargin = 0.03;
constexpr double onePassRateMargin = 0.1;
// The container's overhead from its model, with the sound taken at 48 kHz, and a quarter again:
// the model is a fit, and the sound's real rate, not known here, can make more chunk entries.
constexpr double overheadShare = 1.25;
constexpr double assumedAudioSampleRate = 48000;
// A frame rate beyond this is a broken report ("90000/1"), not a video; it would refuse every size.
constexpr double highestFrameRate = 120;
// The retry aims this far below what the first run's own overshoot says would land at its aim.
constexpr double retryShare = 0.95;
// No suggestion with a shorter side below this: nobody watches a video that small.
constexpr qint64 smallestSuggestedSide = 32;

double marginOf(const FitPlan::Input &input)
{
    return Encoders::hasTwoPasses(input.encoder) ? rateMargin : onePassRateMargin;
}

double floorBitsPerPixelOf(const FitPlan::Input &input)
{
    switch (input.encoder) {
    case Encoder::H264:
        break;
    case Encoder::H265:
        return videoFloorBitsPerPixel * h265FloorShare;
    case Encoder::Av1:
        return videoFloorBitsPerPixel * av1FloorShare;
    }
    return videoFloorBitsPerPixel;
}

double framesPerSecondOf(const FitPlan::Input &input)
{
    const double fps = input.framesPerSecond;
    return std::isfinite(fps) && fps > 0 ? std::clamp(fps, 1.0, highestFrameRate) : 25.0;
}

bool isMono(const FitPlan::Input &input)
{
    return input.audioChannels == 1;
}

double overheadBytes(const FitPlan::Input &input)
{
    const double seconds = std::max(input.durationSeconds, 0.0);
    const auto videoFrames = qint64(std::ceil(seconds * framesPerSecondOf(input)));
    const qint64 audioFrames = input.hasAudio ? ContainerOverhead::aacFrames(seconds, assumedAudioSampleRate) : 0;
    return overheadShare * double(ContainerOverhead::bytes(videoFrames, audioFrames));
}

// Bits a second for both streams together, margin and index taken off.
double budgetOf(const FitPlan::Input &input, double margin)
{
    const double bytes = double(input.limitBytes) * (1 - margin) - overheadBytes(input);
    return bytes * 8 / input.durationSeconds;
}

// The fixed floor of bits per pixel, or a share of what the default quality takes for this
// content when that is less; the latter measured at the input's frame and scaled to this one.
double videoFloorOf(const FitPlan::Input &input, qint64 width, qint64 height)
{
    const double pixels = double(width) * double(height);
    const double fixed = floorBitsPerPixelOf(input) * pixels * framesPerSecondOf(input);
    const double usual = double(FitPlan::defaultQualityVideoRate(input));
    const double scaled = usual * std::pow(pixels / (double(input.width) * double(input.height)), ratePixelExponent);
    return std::max(leastVideoRate, usual > 0 ? std::min(fixed, defaultRateFloorShare * scaled) : fixed);
}

// The largest even size of the input's shape whose video floor is within `videoRate`; empty below
// the smallest.
std::pair<qint64, qint64> largestSizeWithin(const FitPlan::Input &input, double videoRate)
{
    if (!(videoRate > 0))
        return {0, 0};
    const double ratio = double(input.width) / double(input.height);
    // The floor grows with the pixels: the first size from the top that takes it is the largest.
    for (qint64 height = SizeModel::even(double(input.height)); height >= 2; height -= 2) {
        const qint64 width = SizeModel::even(double(height) * ratio);
        if (width < 2 || std::min(width, height) < smallestSuggestedSide)
            break;
        if (videoFloorOf(input, width, height) <= videoRate)
            return {width, height};
    }
    return {0, 0};
}

} // namespace

FitPlan FitPlan::compute(const Input &input)
{
    FitPlan plan;
    if (!std::isfinite(input.durationSeconds) || input.durationSeconds <= 0) {
        plan.refusal = tr("The length of the video is not known, so no size can be aimed at.");
        return plan;
    }
    if (input.limitBytes <= 0) {
        plan.refusal = tr("The size limit must be more than 0 MB.");
        return plan;
    }
    if (input.width <= 0 || input.height <= 0) {
        plan.refusal = tr("The frame size must be chosen before a size limit.");
        return plan;
    }

    const double budget = budgetOf(input, marginOf(input));
    // Whether the limit holds a watchable video does not depend on how the encoder gets there: a
    // one-pass encoder's wider margin guards against its overshoot, which its retry takes back too,
    // so within the narrow margin it aims at the floor rather than being refused.
    const double heldBudget = budgetOf(input, rateMargin);
    const bool defaultFits = input.defaultQualityBytes > 0 && input.defaultQualityBytes <= input.limitBytes;
    const double videoFloor = videoFloorOf(input, input.width, input.height);
    const double audioFloor = !input.hasAudio ? 0 : isMono(input) ? monoAudioFloor : stereoAudioFloor;
    double audio = !input.hasAudio ? 0 : isMono(input) ? defaultMonoAudio : defaultStereoAudio;
    if (audio > budget * audioShareCap)
        audio = std::max(audioFloor, budget * audioShareCap);
    double video = budget - audio;
    if (video < videoFloor) {
        audio = std::max(audioFloor, budget - videoFloor);
        // Exactly the floor, which budget - audio need not give back in floating point.
        video = audio > audioFloor ? videoFloor : budget - audio;
    }

    plan.videoFloorBitsPerSecond = qint64(std::ceil(videoFloor));
    // A limit that the default quality meets is never refused: the rates are for a retry only.
    plan.usualQuality = defaultFits;
    if (video < videoFloor && heldBudget - audioFloor >= videoFloor)
        video = videoFloor;
    if (video < videoFloor && !defaultFits) {
        const QString limit = megabytesText(input.limitBytes);
        const QString length = durationText(input.durationSeconds);
        const auto [width, height] = largestSizeWithin(input, heldBudget - audioFloor);
        plan.suggestedWidth = width;
        plan.suggestedHeight = height;
        plan.refusal = width > 0 ? tr("%1 is too small for %2 x %3 over %4. %5 x %6 would fit.")
                                       .arg(limit)
                                       .arg(input.width)
                                       .arg(input.height)
                                       .arg(length)
                                       .arg(width)
                                       .arg(height)
                                 : tr("%1 is too small for a video of %2 at any frame size.").arg(limit, length);
        return plan;
    }
    plan.videoBitsPerSecond = std::max<qint64>(0, qint64(std::floor(video)));
    // At the floor, not a bit under it: a retry from there would be refused.
    if (video >= videoFloor)
        plan.videoBitsPerSecond = std::max(plan.videoBitsPerSecond, plan.videoFloorBitsPerSecond);
    plan.audioBitsPerSecond = qint64(std::floor(audio));
    return plan;
}

qint64 FitPlan::defaultQualityVideoRate(const Input &input)
{
    if (input.defaultQualityBytes <= 0 || !(input.durationSeconds > 0) || !std::isfinite(input.durationSeconds))
        return 0;
    const double seconds = input.durationSeconds;
    const double audio = !input.hasAudio ? 0 : isMono(input) ? defaultMonoAudio : defaultStereoAudio;
    const double videoBytes = double(input.defaultQualityBytes) - audio * seconds / 8 - overheadBytes(input);
    // Known, however little: an estimate under the audio's own share leaves the video next to nothing.
    return std::max<qint64>(1, qint64(videoBytes * 8 / seconds));
}

FitPlan::Input FitPlan::inputFor(const FileProbe &probe, const ResizeRequest &request, qint64 limitBytes)
{
    Input input;
    // The container's length is what the index and the audio run for; a stream's is the fallback.
    // A stretch kept spreads the budget over its own length.
    input.durationSeconds = request.partSeconds(ResizeRequest::lengthOf(probe));
    input.limitBytes = limitBytes;
    input.width = request.width;
    input.height = request.height;
    input.encoder = request.encoder;
    input.framesPerSecond = probe.videoFrameRate.value_or(25);
    input.hasAudio = probe.hasAudioTrack;
    // The resize downmixes more than two channels to two; an unknown count is taken as two.
    input.audioChannels = probe.audioChannels == 1 ? 1 : 2;
    return input;
}

FitPlan FitPlan::lowered(const Input &input, qint64 reachedBytes) const
{
    FitPlan plan = *this;
    if (!usable() || reachedBytes <= input.limitBytes || !(input.durationSeconds > 0))
        return plan;
    // At the floor already, a retry could only ask the encoder for what it cannot give.
    const auto overLimit = [&] {
        plan.refusal = overLimitText(reachedBytes, input.limitBytes);
        return plan;
    };
    if (usualQuality) {
        // The estimate was low; two passes aim at the limit itself.
        plan.usualQuality = false;
        return videoBitsPerSecond >= videoFloorBitsPerSecond ? plan : overLimit();
    }
    if (videoBitsPerSecond <= videoFloorBitsPerSecond)
        return overLimit();
    const double seconds = input.durationSeconds;
    const double nonVideoBytes = double(audioBitsPerSecond) * seconds / 8 + overheadBytes(input);
    const double plannedVideoBytes = double(videoBitsPerSecond) * seconds / 8;
    const double reachedVideoBytes = double(reachedBytes) - nonVideoBytes;
    // The video's own overshoot scales it back to its aim; when the rest overshot instead, the
    // excess over the aim comes off the video.
    double video = double(videoBitsPerSecond);
    if (reachedVideoBytes > plannedVideoBytes)
        video *= plannedVideoBytes / reachedVideoBytes;
    const double aimBytes = double(input.limitBytes) * (1 - marginOf(input));
    video = std::min(video, double(videoBitsPerSecond) - (double(reachedBytes) - aimBytes) * 8 / seconds);
    plan.videoBitsPerSecond = std::max(videoFloorBitsPerSecond, qint64(std::floor(video * retryShare)));
    return plan;
}

QString FitPlan::megabytesText(qint64 bytes, int decimals)
{
    // A limit of 1000 bytes must not read as "0 MB".
    while (bytes > 0 && decimals < 6 && std::floor(double(bytes) / 1e6 * std::pow(10, decimals)) == 0)
        ++decimals;
    QString number = QString::number(double(bytes) / 1e6, 'f', decimals);
    if (number.contains(u'.')) {
        while (number.endsWith(u'0'))
            number.chop(1);
        if (number.endsWith(u'.'))
            number.chop(1);
    }
    return number + QStringLiteral(" MB");
}

QString FitPlan::overLimitText(qint64 reachedBytes, qint64 limitBytes)
{
    // 8,040,000 bytes must not read as "8 MB, over the limit of 8 MB".
    int decimals = 1;
    while (decimals < 6 && megabytesText(reachedBytes, decimals) == megabytesText(limitBytes, decimals))
        ++decimals;
    return tr("The resized video is %1, over the limit of %2.")
        .arg(megabytesText(reachedBytes, decimals), megabytesText(limitBytes, decimals));
}

QString FitPlan::reachedText(qint64 reachedBytes, qint64 limitBytes)
{
    QString reached = megabytesText(reachedBytes);
    for (int decimals = 2; decimals <= 3 && reachedBytes < limitBytes && reached == megabytesText(limitBytes, 3);
         ++decimals)
        reached = megabytesText(reachedBytes, decimals);
    return reached;
}

QString FitPlan::durationText(double seconds)
{
    const qint64 whole = std::isfinite(seconds) && seconds > 0 ? qint64(std::llround(seconds)) : 0;
    if (whole < 3600)
        return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(whole / 3600)
        .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}
