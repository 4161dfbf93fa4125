#include "testmedia.h"

#include "util/mediatools.h"

#include <QFile>
#include <QProcess>

namespace TestMedia {

void useBuildTools()
{
    MediaTools::setResourceFolder(QStringLiteral(PLENMOOR_TEST_TOOLS_DIR));
}

bool run(const QStringList &arguments, QString *errorText)
{
    QProcess process;
    process.setProgram(QStringLiteral(PLENMOOR_TEST_TOOLS_DIR "/creator"));
    process.setArguments(
        QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")}
        + arguments);
    process.start();
    const bool ok = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
                    && process.exitCode() == 0;
    if (!ok && errorText)
        *errorText = QString::fromUtf8(process.readAllStandardError());
    return ok;
}

bool make(const QString &path, const Clip &clip)
{
    QStringList arguments{
        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc2=size=%1x%2:rate=25:duration=%3").arg(clip.width).arg(clip.height).arg(clip.seconds)};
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
    const int tag = ((clip.rotation % 360) + 360) % 360;
    const bool ok = run({QStringLiteral("-i"), plain, QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-c"),
                         QStringLiteral("copy"), QStringLiteral("-metadata:s:v:0"),
                         QStringLiteral("rotate=%1").arg(tag), path});
    QFile::remove(plain);
    return ok;
}

} // namespace TestMedia
