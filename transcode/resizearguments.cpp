#include "transcode/resizearguments.h"

#include "probe/fileprobe.h"
#include "util/diagnostics.h"

#include <QProcess>

#include <algorithm>
#include <cmath>

namespace {

bool oneOf(const QString &tag, std::initializer_list<QStringView> names)
{
    return std::any_of(names.begin(), names.end(), [&tag](QStringView name) { return tag == name; });
}

// Only names the transcoder's options take as they are printed: a tag outside them counts as none.
QString knownMatrix(const QString &tag)
{
    return oneOf(tag, {u"bt709", u"fcc", u"bt470bg", u"smpte170m", u"smpte240m", u"bt2020nc", u"bt2020c"}) ? tag
                                                                                                           : QString();
}

QString knownPrimaries(const QString &tag)
{
    return oneOf(tag, {u"bt709", u"bt470m", u"bt470bg", u"smpte170m", u"smpte240m", u"film", u"bt2020", u"smpte431",
                       u"smpte432"})
               ? tag
               : QString();
}

QString knownTransfer(const QString &tag)
{
    return oneOf(tag, {u"bt709", u"gamma22", u"gamma28", u"smpte170m", u"smpte240m", u"iec61966-2-1", u"bt2020-10",
                       u"bt2020-12"})
               ? tag
               : QString();
}

ColourTags conventionFor(const FileProbe &probe)
{
    const qint64 width = probe.videoWidth.value_or(0);
    const qint64 height = probe.videoHeight.value_or(0);
    const qint64 longSide = std::max(width, height);
    const qint64 shortSide = std::min(width, height);
    if (longSide >= 1280 || shortSide >= 720)
        return {QStringLiteral("bt709"), QStringLiteral("bt709"), QStringLiteral("bt709")};
    if (shortSide == 576 || shortSide == 288)
        return {QStringLiteral("bt470bg"), QStringLiteral("bt470bg"), QStringLiteral("smpte170m")};
    return {QStringLiteral("smpte170m"), QStringLiteral("smpte170m"), QStringLiteral("smpte170m")};
}

// What a known matrix implies for the other two tags.
ColourTags conventionForMatrix(const QString &matrix, const FileProbe &probe)
{
    if (matrix == u"bt709")
        return {matrix, QStringLiteral("bt709"), QStringLiteral("bt709")};
    if (matrix == u"bt470bg")
        return {matrix, QStringLiteral("bt470bg"), QStringLiteral("smpte170m")};
    if (matrix == u"smpte170m")
        return {matrix, QStringLiteral("smpte170m"), QStringLiteral("smpte170m")};
    if (matrix == u"bt2020nc" || matrix == u"bt2020c")
        return {matrix, QStringLiteral("bt2020"), QStringLiteral("bt709")};
    return conventionFor(probe);
}

bool needsToneMap(const FileProbe &probe)
{
    return probe.dynamicRange() != FileProbe::DynamicRange::Standard;
}

} // namespace

ColourTags outputColour(const FileProbe &probe)
{
    if (needsToneMap(probe))
        return {QStringLiteral("bt709"), QStringLiteral("bt709"), QStringLiteral("bt709")};
    const QString matrix = knownMatrix(probe.videoColorSpace);
    const ColourTags implied = conventionForMatrix(matrix, probe);
    const QString primaries = knownPrimaries(probe.videoColorPrimaries);
    const QString transfer = knownTransfer(probe.videoColorTransfer);
    return {matrix.isEmpty() ? implied.matrix : matrix, primaries.isEmpty() ? implied.primaries : primaries,
            transfer.isEmpty() ? implied.transfer : transfer};
}

QString toneMapFilter(const FileProbe &probe)
{
    if (!needsToneMap(probe))
        return {};
    // A Dolby Vision record without an HDR transfer tag is read as PQ, its usual base.
    const QString transfer = probe.dynamicRange() == FileProbe::DynamicRange::Hlg ? QStringLiteral("arib-std-b67")
                                                                                  : QStringLiteral("smpte2084");
    const QString matrix = oneOf(probe.videoColorSpace, {u"bt2020nc", u"bt2020c", u"bt709"})
                               ? probe.videoColorSpace
                               : QStringLiteral("bt2020nc");
    const QString primaries = oneOf(probe.videoColorPrimaries, {u"bt2020", u"bt709"}) ? probe.videoColorPrimaries
                                                                                      : QStringLiteral("bt2020");
    // Linear light with SDR white at 1, BT.709 primaries, then the tone curve in floating point.
    // Mobius keeps everything below its transition point as it is and rolls off the highlights
    // above it; of the curves tried on HDR bars made from SDR ones, it and this point came
    // closest to the SDR bars (bench/README.md, "HDR input"). Error diffusion down to 8 bits.
    return QStringLiteral("zscale=tin=%1:min=%2:pin=%3:t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,"
                          "tonemap=tonemap=mobius:param=0.4:desat=0,"
                          "zscale=t=bt709:m=bt709:r=tv:d=error_diffusion,format=yuv420p")
        .arg(transfer, matrix, primaries);
}

namespace {

// The list without the encoder's own pieces, which the usual quality and the passes add.
QStringList plainArgumentList(const FileProbe &probe, const QString &inputPath, const QString &outputPath,
                              const ResizeRequest &request)
{
    QStringList arguments;
    // A stretch kept: the seek before the input, so that the demuxer jumps to the keyframe before the start
    // and the decoder drops what lies before it (frames from the start on, [start, end)); the sound
    // is cut at the same times, and both begin at 0.
    // Times are cut down to the microsecond: a start on a frame's own time keeps that frame (and the
    // sound keeps its place beside it), an end on one leaves it out.
    const auto microseconds = [](double seconds) { return QString::number(std::floor(seconds * 1e6) / 1e6, 'f', 6); };
    const double start = request.partStart();
    if (start > 0)
        arguments << QStringLiteral("-ss") << microseconds(start);
    if (request.endSeconds)
        arguments << QStringLiteral("-t") << microseconds(std::max(*request.endSeconds - start, 0.0));
    arguments << QStringList{
        QStringLiteral("-i"),
        inputPath,
        QStringLiteral("-sn"),
        QStringLiteral("-dn"),
        QStringLiteral("-map_chapters"),
        QStringLiteral("-1"),
        QStringLiteral("-map_metadata"),
        QStringLiteral("-1"),
        QStringLiteral("-pix_fmt"),
        QStringLiteral("yuv420p"),
        QStringLiteral("-avoid_negative_ts"),
        QStringLiteral("1"),
        // Each frame keeps its own time: the mp4 muxer's constant rate would repeat frames to fill
        // the gaps of a variable-rate input and stretch its last one, while the null muxer of a
        // first pass would not, and the second pass would then meet frames the log never saw
        // ("Incomplete MB-tree stats file").
        QStringLiteral("-fps_mode"),
        QStringLiteral("vfr"),
    };
    if (probe.hasAudioTrack && probe.hasAudioTrackWhichHasMoreThanTwoChannels)
        arguments << QStringLiteral("-ac") << QStringLiteral("2");
    const QString toneMap = toneMapFilter(probe);
    const QString scale = QStringLiteral("scale=%1:%2").arg(request.width).arg(request.height);
    // The scaler's own step down from 10 bits bands smooth gradients; error diffusion does not.
    const QString toEightBits = probe.videoBitDepth > 8 && toneMap.isEmpty()
                                    ? QStringLiteral(",zscale=d=error_diffusion,format=yuv420p")
                                    : QString();
    arguments << QStringLiteral("-vf")
              << (toneMap.isEmpty() ? scale : scale + u',' + toneMap) + toEightBits + QStringLiteral(",setsar=1:1");
    // Tagged, so that no player guesses the colours from the new frame size.
    const ColourTags colour = outputColour(probe);
    arguments << QStringLiteral("-colorspace") << colour.matrix << QStringLiteral("-color_primaries")
              << colour.primaries << QStringLiteral("-color_trc") << colour.transfer;
    // The recording date alone survives the dropped metadata, so that galleries sort the output
    // where the input was; the QuickTime date is written only as a metadata tag.
    if (probe.creationTime)
        arguments << QStringLiteral("-metadata") << QStringLiteral("creation_time=") + *probe.creationTime;
    if (probe.quickTimeCreationDate)
        arguments << QStringLiteral("-metadata")
                  << QStringLiteral("com.apple.quicktime.creationdate=") + *probe.quickTimeCreationDate
                  << QStringLiteral("-movflags") << QStringLiteral("use_metadata_tags");
    arguments << QStringLiteral("-y") << outputPath;
    return arguments;
}

// Before "-y OUTPUT", the list's end.
QStringList beforeOutput(const QStringList &arguments, const QStringList &more)
{
    return arguments.first(arguments.size() - 2) + more + arguments.last(2);
}

} // namespace

QStringList resizeArgumentList(const FileProbe &probe, const QString &inputPath, const QString &outputPath,
                               const ResizeRequest &request)
{
    return beforeOutput(plainArgumentList(probe, inputPath, outputPath, request),
                        Encoders::qualityArguments(request.encoder));
}

QStringList resizeArguments(const FileProbe &probe, const QString &inputPath, const QString &outputPath,
                            const ResizeRequest &request)
{
    QStringList arguments = resizeArgumentList(probe, inputPath, outputPath, request);
    Diagnostics::printLine(argumentLine(arguments));
    return arguments;
}

namespace {

// The encoders the plain list gets from the mp4 muxer's defaults, named: the null muxer of the
// first pass would pick none, and the log of one encoder means nothing to another.
QStringList withPass(const QStringList &arguments, const ResizeRequest &request, int pass, const QString &passLogPrefix,
                     qint64 videoBitsPerSecond, const QStringList &more)
{
    return beforeOutput(arguments,
                        Encoders::rateArguments(request.encoder, videoBitsPerSecond, pass, passLogPrefix) + more);
}

} // namespace

QStringList fitFirstPassArguments(const FileProbe &probe, const QString &inputPath, const ResizeRequest &request,
                                  const QString &passLogPrefix, qint64 videoBitsPerSecond)
{
    if (!Encoders::hasTwoPasses(request.encoder, passLogPrefix))
        return {};
    return withPass(plainArgumentList(probe, inputPath, QProcess::nullDevice(), request), request, 1, passLogPrefix,
                    videoBitsPerSecond, {QStringLiteral("-an"), QStringLiteral("-f"), QStringLiteral("null")});
}

QStringList fitSecondPassArguments(const FileProbe &probe, const QString &inputPath, const QString &outputPath,
                                   const ResizeRequest &request, const QString &passLogPrefix,
                                   qint64 videoBitsPerSecond, qint64 audioBitsPerSecond)
{
    QStringList audio;
    if (audioBitsPerSecond > 0)
        audio = {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                 QString::number(audioBitsPerSecond)};
    const int pass = Encoders::hasTwoPasses(request.encoder, passLogPrefix) ? 2 : 0;
    return withPass(plainArgumentList(probe, inputPath, outputPath, request), request, pass, passLogPrefix,
                    videoBitsPerSecond, audio);
}

QString argumentLine(const QStringList &arguments)
{
    QStringList quoted;
    quoted.reserve(arguments.size());
    for (QString argument : arguments) {
        argument.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
        quoted.append(u'"' + argument + u'"');
    }
    return u'[' + quoted.join(QStringLiteral(", ")) + u']';
}
