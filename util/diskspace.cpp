#include "util/diskspace.h"

#include "util/utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>

#include <algorithm>

#include <sys/statvfs.h>

namespace {

constexpr qint64 minimumMargin = 1'000'000;

QString tr(const char *text)
{
    return QCoreApplication::translate("DiskSpace", text);
}

} // namespace

namespace DiskSpace {

std::optional<qint64> freeBytes(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    // The output does not exist before the resize: its folder's file system is the one asked.
    QString place = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    for (;;) {
        struct statvfs info
        { };
        if (::statvfs(QFile::encodeName(place).constData(), &info) == 0)
            return qint64(info.f_bavail) * qint64(info.f_frsize);
        if (place == QStringLiteral("/"))
            return std::nullopt;
        const qsizetype slash = place.lastIndexOf(QLatin1Char('/'));
        place = slash <= 0 ? QStringLiteral("/") : place.left(slash);
    }
}

qint64 marginFor(qint64 neededBytes)
{
    return std::max(neededBytes / 10, minimumMargin);
}

Verdict check(qint64 freeBytes, qint64 neededBytes)
{
    if (neededBytes <= 0 || freeBytes >= neededBytes + marginFor(neededBytes))
        return {};
    return {false, tr("The disk has %1 free; the video needs about %2. Resize anyway?")
                       .arg(Utils::byteSizeText(std::max<qint64>(freeBytes, 0)), Utils::byteSizeText(neededBytes))};
}

qint64 passLogBytes(qint64 width, qint64 height, double frames)
{
    if (width <= 0 || height <= 0 || !(frames > 0))
        return 0;
    constexpr qint64 statisticsLineBytes = 300;
    const qint64 blocks = ((width + 15) / 16) * ((height + 15) / 16);
    return qint64(frames * double(statisticsLineBytes + 2 * blocks));
}

Verdict check(const QList<Place> &places, FreeBytesReader reader)
{
    for (const Place &place : places) {
        if (place.neededBytes <= 0)
            continue;
        const std::optional<qint64> free = reader(place.path);
        if (!free)
            continue;
        if (Verdict verdict = check(*free, place.neededBytes); !verdict.enough) {
            verdict.informative = place.informative;
            return verdict;
        }
    }
    return {};
}

} // namespace DiskSpace
