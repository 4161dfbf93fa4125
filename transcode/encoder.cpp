#include "transcode/encoder.h"

#include <QCoreApplication>
#include <QSettings>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Encoders", text);
}

// Each the median, over the clip corpus's tune set, of the quality that matches the H.264
// default's SSIM (bench/README.md, "Encoders at equal quality"). x265's faster presets lost to
// H.264 on screen recordings, a side-scroller and a fast pan; slow, with transform skip for the
// sharp edges of text and blocky drawings, gains on them and takes longer than H.264. SVT-AV1's
// preset 8 lost to H.264 on flat animation; 7 is smaller on every clip and takes far less time
// than 6.
constexpr int h265Quality = 26;
constexpr int av1Quality = 42;
const QString h265Preset = QStringLiteral("slow");
const QString av1Preset = QStringLiteral("7");
// libsvtav1 puts a keyframe every 161 frames by default and none at a scene cut; the other two
// every 250 at most, which the estimate's model takes.
const QString av1KeyframeInterval = QStringLiteral("250");

// x265 prints its settings and per-frame-type summary as information; only its errors matter.
// Transform skip lets small blocks of hard edges, as in text, be coded as they are. x265's
// three-level motion search (hme) would save more on scrolled pages, but at the slow preset it
// crashed libx265 on a short stretch of a portrait clip.
QString x265Parameters(const QString &more = {})
{
    return QStringLiteral("log-level=error:tskip=1") + (more.isEmpty() ? QString() : u':' + more);
}

} // namespace

QList<Encoder> Encoders::all()
{
    return {Encoder::H264, Encoder::H265, Encoder::Av1};
}

QString Encoders::key(Encoder encoder)
{
    switch (encoder) {
    case Encoder::H264:
        return QStringLiteral("h264");
    case Encoder::H265:
        return QStringLiteral("h265");
    case Encoder::Av1:
        return QStringLiteral("av1");
    }
    return {};
}

std::optional<Encoder> Encoders::fromKey(const QString &key)
{
    for (Encoder encoder : all())
        if (Encoders::key(encoder) == key)
            return encoder;
    return std::nullopt;
}

namespace {

// One choice for the one video and the queue.
constexpr char choiceKey[] = "encoder/choice";

} // namespace

Encoder Encoders::remembered()
{
    return fromKey(QSettings().value(QLatin1String(choiceKey)).toString()).value_or(Encoder::H264);
}

void Encoders::remember(Encoder encoder)
{
    QSettings().setValue(QLatin1String(choiceKey), key(encoder));
}

QString Encoders::choiceText(Encoder encoder)
{
    switch (encoder) {
    case Encoder::H264:
        return tr("Plays everywhere (H.264)");
    case Encoder::H265:
        return tr("Smaller (H.265)");
    case Encoder::Av1:
        return tr("Smallest (AV1, newer players)");
    }
    return {};
}

QString Encoders::shortName(Encoder encoder)
{
    switch (encoder) {
    case Encoder::H264:
        return QStringLiteral("H.264");
    case Encoder::H265:
        return QStringLiteral("H.265");
    case Encoder::Av1:
        return QStringLiteral("AV1");
    }
    return {};
}

QString Encoders::codecName(Encoder encoder)
{
    switch (encoder) {
    case Encoder::H264:
        return QStringLiteral("h264");
    case Encoder::H265:
        return QStringLiteral("hevc");
    case Encoder::Av1:
        return QStringLiteral("av1");
    }
    return {};
}

QString Encoders::codecTag(Encoder encoder)
{
    switch (encoder) {
    case Encoder::H264:
        return QStringLiteral("avc1");
    case Encoder::H265:
        return QStringLiteral("hvc1");
    case Encoder::Av1:
        return QStringLiteral("av01");
    }
    return {};
}

QStringList Encoders::qualityArguments(Encoder encoder)
{
    switch (encoder) {
    case Encoder::H264:
        return {};
    case Encoder::H265:
        // The muxer's own tag, hev1, keeps Apple's players and Safari from playing the file.
        return {QStringLiteral("-c:v"),         QStringLiteral("libx265"),
                QStringLiteral("-preset"),      h265Preset,
                QStringLiteral("-crf"),         QString::number(h265Quality),
                QStringLiteral("-tag:v"),       QStringLiteral("hvc1"),
                QStringLiteral("-x265-params"), x265Parameters()};
    case Encoder::Av1:
        return {QStringLiteral("-c:v"), QStringLiteral("libsvtav1"), QStringLiteral("-preset"), av1Preset,
                QStringLiteral("-crf"), QString::number(av1Quality), QStringLiteral("-g"),      av1KeyframeInterval};
    }
    return {};
}

QStringList Encoders::rateArguments(Encoder encoder, qint64 videoBitsPerSecond, int pass, const QString &passLogPrefix)
{
    const QString rate = QString::number(videoBitsPerSecond);
    switch (encoder) {
    case Encoder::H264: {
        QStringList arguments{QStringLiteral("-c:v"), QStringLiteral("libx264")};
        if (pass > 0)
            arguments << QStringLiteral("-pass") << QString::number(pass) << QStringLiteral("-passlogfile")
                      << passLogPrefix;
        return arguments << QStringLiteral("-b:v") << rate;
    }
    case Encoder::H265: {
        // The wrapper passes no -pass to x265; its own options carry the pass and the log.
        const QString passes = pass > 0 ? QStringLiteral("pass=%1:stats=%2-0.log").arg(pass).arg(passLogPrefix)
                                        : QString();
        return {QStringLiteral("-c:v"),         QStringLiteral("libx265"),
                QStringLiteral("-preset"),      h265Preset,
                QStringLiteral("-b:v"),         rate,
                QStringLiteral("-tag:v"),       QStringLiteral("hvc1"),
                QStringLiteral("-x265-params"), x265Parameters(passes)};
    }
    case Encoder::Av1:
        // A rate without a quality is the encoder's one-pass variable rate.
        return {QStringLiteral("-c:v"),    QStringLiteral("libsvtav1"),
                QStringLiteral("-preset"), av1Preset,
                QStringLiteral("-b:v"),    rate,
                QStringLiteral("-g"),      av1KeyframeInterval};
    }
    return {};
}

bool Encoders::hasTwoPasses(Encoder encoder, const QString &passLogPrefix)
{
    switch (encoder) {
    case Encoder::H264:
        return true;
    case Encoder::H265:
        // x265's option text is split at ':' and '=' with no way to quote them.
        return !passLogPrefix.contains(u':') && !passLogPrefix.contains(u'=');
    case Encoder::Av1:
        // ffmpeg 5.1 hands libsvtav1 no statistics between passes.
        return false;
    }
    return false;
}

QString Encoders::sizeRefusal(Encoder encoder, qint64 width, qint64 height)
{
    // "Svt[error]: Instance 1: Source Height must be at least 64"
    constexpr qint64 av1LeastSide = 64;
    if (encoder == Encoder::Av1 && (width < av1LeastSide || height < av1LeastSide))
        return tr("AV1 needs a frame of at least %1 x %1. Choose a larger size or another encoder.").arg(av1LeastSide);
    return {};
}
