#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Small media made on the spot with the build's own transcoder (lavfi sources).
namespace TestMedia {

// Points the application's tool lookup at the build's tool folder.
void useBuildTools();

// Runs the transcoder with `arguments` (without the tool path); true on exit code 0.
bool run(const QStringList &arguments, QString *errorText = nullptr);

// Runs the probe tool with `arguments` and gives what it printed; empty when it failed.
QString probeOutput(const QStringList &arguments);

struct Clip
{
    int width = 320;
    int height = 180;
    double seconds = 2;
    int audioChannels = 2; // 0 for no audio
    int rotation = 0;      // display-matrix rotation written into an mp4
    QString videoCodec = QStringLiteral("libx264");
};

// Writes a test-pattern clip to `path` (container from the extension); true on success.
bool make(const QString &path, const Clip &clip = {});

// HD colour bars, 320x180, as an HDR10 ("smpte2084") or HLG ("arib-std-b67") clip, or with another
// transfer ("bt709") as 10-bit SDR: converted from SDR BT.709 with SDR white at 100 nits,
// BT.2020, 10-bit HEVC, tagged. An mp4 `path`.
bool makeHdrBars(const QString &path, const QString &transfer, double seconds = 1);
// The SDR bars the HDR ones are made from, one picture (a .png `path`).
bool makeSdrBars(const QString &path);
// 25 frames per second with runs of dropped frames, as a phone writes when it cannot keep up:
// frames 5-7 and 20-29 of 50 are missing over two seconds, so 37 frames remain.
bool makeVariableRate(const QString &path);
// 30 frames per second whose times stray from the even grid by up to a frame and a third, as a
// screen recorder writes them: 60 frames over two seconds, in Matroska (a .mkv `path`).
bool makeIrregular(const QString &path);
// A QuickTime clip with a recording date (creation_time and the QuickTime creation date) and a
// location in both of its forms.
bool makeRecording(const QString &path);

// How far the seven bars of the top row (at three quarters of full level) of a picture of the bars
// (a still, or a video's first frame) are from those of another: the mean, over the bars, of the
// difference in HSL saturation and lightness (0 to 1). Nothing when either cannot be read.
struct BarsDifference
{
    double saturation = 0;
    double lightness = 0;
};
std::optional<BarsDifference> barsDifference(const QString &picture, const QString &reference);

} // namespace TestMedia
