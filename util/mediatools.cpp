/*
 * Finds the tools beside the executable, or in a process-wide override that takes precedence over
 * it.
 */
#include "util/mediatools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {
QString &overrideFolder()
{
    static QString folder;
    return folder;
}
} // namespace

namespace MediaTools {

QString resourceFolder()
{
    if (!overrideFolder().isEmpty())
        return overrideFolder();
    // Relative to the executable, never to the current folder.
    const QDir bin(QCoreApplication::applicationDirPath());
    return QDir::cleanPath(bin.absoluteFilePath(QStringLiteral(PLENMOOR_TOOLS_FROM_BIN)));
}

void setResourceFolder(const QString &folder)
{
    // Resolved now, so that a later change of the current folder does not move it. Empty is kept
    // apart because QDir would read it as the current folder.
    overrideFolder() = folder.isEmpty() ? QString() : QDir(folder).absolutePath();
}

QString locate(const QString &name)
{
    const QFileInfo info(QDir(resourceFolder()).filePath(name));
    if (!info.isFile() || !info.isExecutable())
        return {};
    return info.absoluteFilePath();
}

} // namespace MediaTools
