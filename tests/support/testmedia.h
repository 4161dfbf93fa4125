#pragma once

#include <QString>
#include <QStringList>

// Small media made on the spot with the build's own transcoder (lavfi sources).
namespace TestMedia {

// Points the application's tool lookup at the build's tool folder.
void useBuildTools();

// Runs the transcoder with `arguments` (without the tool path); true on exit code 0.
bool run(const QStringList &arguments, QString *errorText = nullptr);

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

} // namespace TestMedia
