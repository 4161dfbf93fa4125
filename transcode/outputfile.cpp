#include "transcode/outputfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int nameAttempts = 100;
// NAME_MAX on the usual Linux file systems.
constexpr qsizetype maxNameBytes = 255;

QString tr(const char *text)
{
    return QCoreApplication::translate("OutputFile", text);
}

void setError(QString *errorText, const QString &text)
{
    if (errorText)
        *errorText = text;
}

QString randomTag()
{
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString tag;
    for (int i = 0; i < 6; ++i)
        tag += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))]);
    return tag;
}

} // namespace

namespace OutputFile {

QString createTemporaryBeside(const QString &outputPath, QString *errorText)
{
    if (outputPath.isEmpty()) {
        setError(errorText, tr("No output file was given."));
        return {};
    }
    const QFileInfo output(outputPath);
    const QString folder = output.absolutePath();
    const QFileInfo folderInfo(folder);
    if (!folderInfo.exists()) {
        setError(errorText, tr("The folder “%1” does not exist.").arg(folder));
        return {};
    }
    if (!folderInfo.isDir()) {
        setError(errorText, tr("“%1” is not a folder.").arg(folder));
        return {};
    }

    // The name keeps the mp4 extension so the transcoder picks the right container.
    QString stem = output.fileName();
    if (QFile::encodeName(stem).size() > maxNameBytes - 16)
        stem = QStringLiteral("Resized.mp4");

    int lastError = 0;
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        const QString path = folder + u'/' + u'.' + stem + u'.' + randomTag() + QStringLiteral(".mp4");
        // Mode 0666 through open(2) lets the kernel apply the umask, as for any new file.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        lastError = errno;
        if (lastError != EEXIST)
            break;
    }
    setError(errorText, tr("A file cannot be created in the folder “%1”: %2").arg(folder, qt_error_string(lastError)));
    return {};
}

bool commit(const QString &tempPath, const QString &outputPath, QString *errorText)
{
    if (tempPath.isEmpty() || outputPath.isEmpty()) {
        setError(errorText, tr("No file was given."));
        return false;
    }
    // rename(2) within one folder: readers see the old file or the new one, never a mix.
    if (::rename(QFile::encodeName(tempPath).constData(), QFile::encodeName(outputPath).constData()) != 0) {
        setError(errorText, tr("“%1” could not be replaced: %2").arg(outputPath, qt_error_string(errno)));
        return false;
    }
    return true;
}

bool isSameFile(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    struct stat first {};
    struct stat second {};
    if (::stat(QFile::encodeName(a).constData(), &first) != 0)
        return false;
    if (::stat(QFile::encodeName(b).constData(), &second) != 0)
        return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace OutputFile
