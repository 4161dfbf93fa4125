/*
 * Makes small clips and pictures by running the build's transcoder as a child process, and
 * measures how far two pictures of the colour bars are apart. The makers put together an argument
 * list and hand it to run(), which blocks until the tool ends, so a maker that returns true has
 * its output on disk. barsDifference() goes the other way: readBars() has run() write one frame as
 * raw RGB into a scratch folder and averages pixels out of it. Nothing is kept between calls, and
 * failures come back as false, an empty string or an empty optional.
 */
#include "testmedia.h"

#include "util/mediatools.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cmath>

namespace TestMedia {

// Only the application's own lookup is changed here. run() and probeOutput() name the tools by the
// path compiled in, so they work without this call and also while a test has pointed the lookup at
// another folder.
void useBuildTools()
{
    MediaTools::setResourceFolder(QStringLiteral(PLENMOOR_TEST_TOOLS_DIR));
}

// Waits up to two minutes for the tool to end. The text on standard error reaches the caller only
// on failure; after a success errorText is left as it was.
bool run(const QStringList &arguments, QString *errorText)
{
    QProcess process;
    process.setProgram(QStringLiteral(PLENMOOR_TEST_TOOLS_DIR "/creator"));
    // The caller's arguments come last, so the output path stays at the end where the tool expects
    // it. With -y an existing file is replaced, and -nostdin keeps the tool from reading the
    // test's own input.
    process.setArguments(
        QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")}
        + arguments);
    process.start();
    // waitForFinished() is false both for a tool that did not start and for one still running
    // after 120 s. The exit status comes before the code because the code means nothing after a
    // crash.
    const bool ok = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
                    && process.exitCode() == 0;
    if (!ok && errorText)
        *errorText = QString::fromUtf8(process.readAllStandardError());
    return ok;
}

// Works as run() does but hands back standard output. A probe that succeeds and prints nothing
// looks the same as one that failed.
QString probeOutput(const QStringList &arguments)
{
    QProcess process;
    process.setProgram(QStringLiteral(PLENMOOR_TEST_TOOLS_DIR "/sniffer"));
    process.setArguments(QStringList{QStringLiteral("-v"), QStringLiteral("error")} + arguments);
    process.start();
    const bool ok = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
                    && process.exitCode() == 0;
    return ok ? QString::fromUtf8(process.readAllStandardOutput()) : QString();
}

// Inputs come first, then the codecs, then the path, since the transcoder applies options to the
// file named after them. A clip without rotation takes one run; a rotated one is encoded first and
// then copied with a tag.
bool make(const QString &path, const Clip &clip)
{
    QStringList arguments{
        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc2=size=%1x%2:rate=25:duration=%3").arg(clip.width).arg(clip.height).arg(clip.seconds)};
    // The sound is a second input with the clip's own length. Channel counts other than 6 and 1
    // become stereo, so 4 gives two channels.
    if (clip.audioChannels > 0) {
        const QString layout = clip.audioChannels == 6   ? QStringLiteral("5.1")
                               : clip.audioChannels == 1 ? QStringLiteral("mono")
                                                         : QStringLiteral("stereo");
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                  << QStringLiteral("sine=frequency=440:duration=%1,aformat=channel_layouts=%2")
                         .arg(clip.seconds)
                         .arg(layout);
    }
    arguments << QStringLiteral("-c:v") << clip.videoCodec << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p");
    // Speed matters more than size here. Another encoder runs with its own default preset.
    if (clip.videoCodec == QStringLiteral("libx264"))
        arguments << QStringLiteral("-preset") << QStringLiteral("ultrafast");
    if (clip.audioChannels > 0)
        arguments << QStringLiteral("-c:a") << QStringLiteral("aac");
    if (clip.rotation == 0)
        return run(arguments + QStringList{path});

    // ffmpeg 5.1 has no -display_rotation; its mp4 muxer turns a "rotate" tag into the
    // display matrix instead. A tag of 270 reads back as a rotation of -90, 90 as 90.
    const QString plain = path + QStringLiteral(".plain.mp4");
    if (!run(arguments + QStringList{plain}))
        return false;
    // Brings the angle into 0 to 359, as % keeps the sign of a negative number: -90 gives -90,
    // then 270, and 450 gives 90, then 450 and 90 again.
    const int tag = ((clip.rotation % 360) + 360) % 360;
    // Copies the streams without encoding again, so only the container differs from the plain
    // clip; -map 0 takes the sound along with the picture.
    const bool ok = run({QStringLiteral("-i"), plain, QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-c"),
                         QStringLiteral("copy"), QStringLiteral("-metadata:s:v:0"),
                         QStringLiteral("rotate=%1").arg(tag), path});
    // The intermediate clip goes whether or not the second run worked.
    QFile::remove(plain);
    return ok;
}

namespace {
// One source for the SDR and the HDR bars, so that a difference between them comes from the
// conversion and not from the pattern.
QString barsSource(double seconds)
{
    return QStringLiteral("smptehdbars=size=320x180:rate=25:duration=%1").arg(seconds);
}
} // namespace

bool makeHdrBars(const QString &path, const QString &transfer, double seconds)
{
    // The filter converts the pixels, while the -color options further down only label the stream.
    // Both use the same transfer, so the label tells the truth about the samples. The input's
    // properties are spelled out so that the filter need not guess them.
    return run({QStringLiteral("-f"),
                QStringLiteral("lavfi"),
                QStringLiteral("-i"),
                barsSource(seconds),
                QStringLiteral("-vf"),
                QStringLiteral("zscale=tin=bt709:min=bt709:pin=bt709:rin=tv:t=%1:m=bt2020nc:p=bt2020:r=tv,"
                               "format=yuv420p10le")
                    .arg(transfer),
                QStringLiteral("-c:v"),
                QStringLiteral("libx265"),
                QStringLiteral("-preset"),
                QStringLiteral("ultrafast"),
                QStringLiteral("-x265-params"),
                QStringLiteral("log-level=error"),
                QStringLiteral("-tag:v"),
                QStringLiteral("hvc1"),
                QStringLiteral("-colorspace"),
                QStringLiteral("bt2020nc"),
                QStringLiteral("-color_primaries"),
                QStringLiteral("bt2020"),
                QStringLiteral("-color_trc"),
                transfer,
                path});
}

bool makeSdrBars(const QString &path)
{
    // One second holds 25 frames, of which the first is kept. Written as rgb24, the picture has no
    // chroma subsampling.
    return run({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), barsSource(1),
                QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"),
                path});
}

bool makeVariableRate(const QString &path)
{
    // between() is 1 for the frames to drop, and not() turns that into 0, which select discards: 3
    // + 10 of the 50 go. The vfr mode keeps the gaps, which a constant rate would fill with
    // repeated frames.
    return run({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("testsrc2=size=320x180:rate=25:duration=2"), QStringLiteral("-vf"),
                QStringLiteral("select='not(between(n,5,7)+between(n,20,29))'"), QStringLiteral("-fps_mode"),
                QStringLiteral("vfr"), QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
}

bool makeIrregular(const QString &path)
{
    // The offsets cycle through 0, 22, 44, 11 and 33 ms. The largest step back, 33 ms, is just
    // under the 33.3 ms between frames, so the times still rise. The passthrough mode hands them
    // on without evening them out.
    return run({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("testsrc2=size=320x180:rate=30:duration=2"), QStringLiteral("-vf"),
                QStringLiteral("setpts='(N/30+0.011*mod(N*7,5))/TB'"), QStringLiteral("-fps_mode"),
                QStringLiteral("passthrough"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"),
                QStringLiteral("yuv420p"), path});
}

bool makeRecording(const QString &path)
{
    // Both dates name the same moment, 07:08:09 UTC being 09:08:09 at +0200. Without
    // use_metadata_tags the muxer would leave out the com.apple keys, which are not among its
    // standard ones.
    return run({QStringLiteral("-f"),
                QStringLiteral("lavfi"),
                QStringLiteral("-i"),
                QStringLiteral("testsrc2=size=320x180:rate=25:duration=1"),
                QStringLiteral("-c:v"),
                QStringLiteral("libx264"),
                QStringLiteral("-preset"),
                QStringLiteral("ultrafast"),
                QStringLiteral("-pix_fmt"),
                QStringLiteral("yuv420p"),
                QStringLiteral("-metadata"),
                QStringLiteral("creation_time=2024-05-06T07:08:09.000000Z"),
                QStringLiteral("-metadata"),
                QStringLiteral("com.apple.quicktime.creationdate=2024-05-06T09:08:09+0200"),
                QStringLiteral("-metadata"),
                QStringLiteral("location=+48.8577+002.2950/"),
                QStringLiteral("-metadata"),
                QStringLiteral("com.apple.quicktime.location.ISO6709=+48.8577+002.2950+010.000/"),
                QStringLiteral("-movflags"),
                QStringLiteral("use_metadata_tags"),
                path});
}

namespace {
// The size to which readBars() scales a picture, and by which it then finds a pixel in the raw
// bytes.
constexpr int barsWidth = 320;
constexpr int barsHeight = 180;

// A colour in HSL without its hue, both values from 0 to 1.
struct Bar
{
    double saturation = 0;
    double lightness = 0;
};

// The mean colour of a small box in the middle of each of the top row's seven bars, which lie
// between an eighth of the width on either side.
std::optional<std::array<Bar, 7>> readBars(const QString &picture, const QString &rawPath)
{
    // Scaling to one size lets the same coordinates serve for pictures of different dimensions.
    if (!run({QStringLiteral("-i"), picture, QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-vf"),
              QStringLiteral("scale=%1:%2").arg(barsWidth).arg(barsHeight), QStringLiteral("-f"),
              QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"), rawPath}))
        return std::nullopt;
    QFile file(rawPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray pixels = file.readAll();
    // Exactly one frame of three bytes a pixel, 172800 in all. Checked before the loops below
    // index into the bytes.
    if (pixels.size() != barsWidth * barsHeight * 3)
        return std::nullopt;
    std::array<Bar, 7> bars;
    // Row 54 of 180; the box covers rows 44 to 63.
    const int middleY = barsHeight * 3 / 10;
    for (int i = 0; i < 7; ++i) {
        // The bars share 240 pixels starting at 40, about 34 each. Bar 0 is centred on 57 and bar
        // 6 on 262, so a box ten pixels wide stays well clear of the blurred edges.
        const int middleX = int(barsWidth / 8.0 + (i + 0.5) * (barsWidth * 3.0 / 4.0) / 7.0);
        std::array<double, 3> sum{};
        int count = 0;
        for (int y = middleY - 10; y < middleY + 10; ++y) {
            for (int x = middleX - 5; x < middleX + 5; ++x) {
                // A char may be signed, and without the cast a level of 200 would count as -56.
                for (int c = 0; c < 3; ++c)
                    sum[c] += quint8(pixels[(y * barsWidth + x) * 3 + c]);
                ++count;
            }
        }
        const double r = sum[0] / count / 255;
        const double g = sum[1] / count / 255;
        const double b = sum[2] / count / 255;
        const double high = std::max({r, g, b});
        const double low = std::min({r, g, b});
        const double lightness = (high + low) / 2;
        // The largest spread between channels that this lightness allows. For red and green at
        // 0.75 and blue at 0 the lightness is 0.375 and the spread 0.75, which gives a saturation
        // of 1.
        const double spread = 1 - std::abs(2 * lightness - 1);
        // Greys, black and white have no saturation; catching them here also avoids a division by
        // zero.
        bars[i] = {high == low || spread <= 0 ? 0 : (high - low) / spread, lightness};
    }
    return bars;
}
} // namespace

// The raw frames live in a scratch folder that is deleted on return, under two names so that
// neither overwrites the other.
std::optional<BarsDifference> barsDifference(const QString &picture, const QString &reference)
{
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return std::nullopt;
    const auto got = readBars(picture, scratch.filePath(QStringLiteral("picture.rgb")));
    const auto wanted = readBars(reference, scratch.filePath(QStringLiteral("reference.rgb")));
    if (!got || !wanted)
        return std::nullopt;
    BarsDifference difference;
    for (int i = 0; i < 7; ++i) {
        // Dividing each term by 7 makes the sum a mean: one bar off by 0.7 and six equal ones give
        // 0.1.
        difference.saturation += std::abs((*got)[i].saturation - (*wanted)[i].saturation) / 7;
        difference.lightness += std::abs((*got)[i].lightness - (*wanted)[i].lightness) / 7;
    }
    return difference;
}

} // namespace TestMedia
