#pragma once

#include <QString>
#include <QStringList>

class FileProbe;

// The transcoder's argument list for one resize (without the tool's own path). Reads nothing but
// its arguments.
QStringList resizeArgumentList(const FileProbe &probe, const QString &inputPath, const QString &outputPath,
                               qint64 width, qint64 height);
// The same, printed as one line: the list of a resize that runs.
QStringList resizeArguments(const FileProbe &probe, const QString &inputPath, const QString &outputPath,
                            qint64 width, qint64 height);

// ["a", "b \"c\""]: the form in which an argument list is printed.
QString argumentLine(const QStringList &arguments);
