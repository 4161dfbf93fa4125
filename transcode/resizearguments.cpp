#include "transcode/resizearguments.h"

#include "probe/fileprobe.h"
#include "util/diagnostics.h"

#include <QProcess>

QStringList resizeArgumentList(const FileProbe &probe, const QString &inputPath, const QString &outputPath,
                               qint64 width, qint64 height)
{
    QStringList arguments{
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
    };
    if (probe.hasAudioTrack && probe.hasAudioTrackWhichHasMoreThanTwoChannels)
        arguments << QStringLiteral("-ac") << QStringLiteral("2");
    arguments << QStringLiteral("-vf") << QStringLiteral("scale=%1:%2,setsar=1:1").arg(width).arg(height)
              << QStringLiteral("-y") << outputPath;
    return arguments;
}

QStringList resizeArguments(const FileProbe &probe, const QString &inputPath, const QString &outputPath, qint64 width,
                            qint64 height)
{
    QStringList arguments = resizeArgumentList(probe, inputPath, outputPath, width, height);
    Diagnostics::printLine(argumentLine(arguments));
    return arguments;
}

namespace {

// The encoders the plain list gets from the mp4 muxer's defaults, named: the null muxer of the
// first pass would pick none, and the log of one encoder means nothing to another.
QStringList withPass(const QStringList &arguments, int pass, const QString &passLogPrefix, qint64 videoBitsPerSecond,
                     const QStringList &more)
{
    const QStringList options{QStringLiteral("-c:v"), QStringLiteral("libx264"),          QStringLiteral("-pass"),
                              QString::number(pass),  QStringLiteral("-passlogfile"),     passLogPrefix,
                              QStringLiteral("-b:v"), QString::number(videoBitsPerSecond)};
    // Before "-y OUTPUT", the list's end.
    return arguments.first(arguments.size() - 2) + options + more + arguments.last(2);
}

} // namespace

QStringList fitFirstPassArguments(const FileProbe &probe, const QString &inputPath, qint64 width, qint64 height,
                                  const QString &passLogPrefix, qint64 videoBitsPerSecond)
{
    return withPass(resizeArgumentList(probe, inputPath, QProcess::nullDevice(), width, height), 1, passLogPrefix,
                    videoBitsPerSecond, {QStringLiteral("-an"), QStringLiteral("-f"), QStringLiteral("null")});
}

QStringList fitSecondPassArguments(const FileProbe &probe, const QString &inputPath, const QString &outputPath,
                                   qint64 width, qint64 height, const QString &passLogPrefix, qint64 videoBitsPerSecond,
                                   qint64 audioBitsPerSecond)
{
    QStringList audio;
    if (audioBitsPerSecond > 0)
        audio = {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                 QString::number(audioBitsPerSecond)};
    return withPass(resizeArgumentList(probe, inputPath, outputPath, width, height), 2, passLogPrefix,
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
