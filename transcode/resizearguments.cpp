#include "transcode/resizearguments.h"

#include "probe/fileprobe.h"
#include "util/diagnostics.h"

QStringList resizeArgumentList(const FileProbe &probe, const QString &inputPath, const QString &outputPath,
                               qint64 width, qint64 height)
{
    QStringList arguments{
        QStringLiteral("-i"), inputPath,
        QStringLiteral("-sn"),
        QStringLiteral("-dn"),
        QStringLiteral("-map_chapters"), QStringLiteral("-1"),
        QStringLiteral("-map_metadata"), QStringLiteral("-1"),
        QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
        QStringLiteral("-avoid_negative_ts"), QStringLiteral("1"),
    };
    if (probe.hasAudioTrack && probe.hasAudioTrackWhichHasMoreThanTwoChannels)
        arguments << QStringLiteral("-ac") << QStringLiteral("2");
    arguments << QStringLiteral("-vf")
              << QStringLiteral("scale=%1:%2,setsar=1:1").arg(width).arg(height)
              << QStringLiteral("-y")
              << outputPath;
    return arguments;
}

QStringList resizeArguments(const FileProbe &probe, const QString &inputPath, const QString &outputPath,
                            qint64 width, qint64 height)
{
    const QStringList arguments = resizeArgumentList(probe, inputPath, outputPath, width, height);
    Diagnostics::printLine(argumentLine(arguments));
    return arguments;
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
