/*
 * Weighs the bytes a resize will write against what the file systems have free, and words the
 * question to ask when they fall short. A path is first brought to its nearest existing folder,
 * since output files need not be there yet. The list form of check() merges places by device
 * number, reads the free space once for each group and leaves the comparison to the single form,
 * which adds the margin. A figure that is unknown or cannot be read counts as enough.
 */
#include "util/diskspace.h"

#include "util/utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>

#include <algorithm>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {

constexpr qint64 minimumMargin = 1'000'000;

QString tr(const char *text)
{
    return QCoreApplication::translate("DiskSpace", text);
}

// `path`, or its nearest folder that exists: a file not written yet is on its folder's file system.
template<typename Call>
bool onNearestExisting(const QString &path, Call call)
{
    // Made absolute so that cutting at the last slash ends at "/": for /a/b/c.mp4 the tries are
    // that path, /a/b, /a and then the root, where the loop gives up.
    QString place = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    for (;;) {
        if (call(QFile::encodeName(place)))
            return true;
        if (place == QStringLiteral("/"))
            return false;
        const qsizetype slash = place.lastIndexOf(QLatin1Char('/'));
        place = slash <= 0 ? QStringLiteral("/") : place.left(slash);
    }
}

std::optional<dev_t> deviceOf(const QString &path)
{
    struct stat info
    { };
    if (!onNearestExisting(path, [&info](const QByteArray &place) { return ::stat(place.constData(), &info) == 0; }))
        return std::nullopt;
    return info.st_dev;
}

} // namespace

namespace DiskSpace {

std::optional<qint64> freeBytes(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    struct statvfs info
    { };
    if (!onNearestExisting(path, [&info](const QByteArray &place) { return ::statvfs(place.constData(), &info) == 0; }))
        return std::nullopt;
    // The block count is in units of f_frsize; both factors are widened before they are
    // multiplied.
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

qint64 marginFor(qint64 neededBytes)
{
    // The tenth takes over above a need of 10,000,000 bytes: 5,700,000 gets the minimum of
    // 1,000,000, while 50,000,000 gets 5,000,000.
    return std::max(neededBytes / 10, minimumMargin);
}

Verdict check(qint64 freeBytes, qint64 neededBytes, int videos)
{
    if (neededBytes <= 0 || freeBytes >= neededBytes + marginFor(neededBytes))
        return {};
    const QString question = videos > 1 ? tr("The disk has %1 free; the videos need about %2. Resize anyway?")
                                        : tr("The disk has %1 free; the video needs about %2. Resize anyway?");
    return {false, question.arg(Utils::byteSizeText(std::max<qint64>(freeBytes, 0)), Utils::byteSizeText(neededBytes))};
}

qint64 passLogBytes(qint64 width, qint64 height, double frames)
{
    // Written as a negation so that a NaN frame count gives 0 too.
    if (width <= 0 || height <= 0 || !(frames > 0))
        return 0;
    constexpr qint64 statisticsLineBytes = 300;
    // Rounded up to whole blocks: 1920 x 1080 makes 120 x 68 = 8160 blocks, so 300 + 16320 = 16620
    // bytes a frame.
    const qint64 blocks = ((width + 15) / 16) * ((height + 15) / 16);
    return qint64(frames * double(statisticsLineBytes + 2 * blocks));
}

Verdict check(const QList<Place> &places, FreeBytesReader reader, int videos)
{
    // Places on one file system share its free space: their needs add up.
    QList<Place> shared;
    QList<std::optional<dev_t>> devices;
    for (const Place &place : places) {
        if (place.neededBytes <= 0)
            continue;
        const std::optional<dev_t> device = deviceOf(place.path);
        // `devices` runs parallel to `shared`, so an index found in one serves the other. A place
        // whose device is unknown is never merged and stands on its own.
        const qsizetype same = device ? devices.indexOf(device) : -1;
        if (same >= 0) {
            shared[same].neededBytes += place.neededBytes;
        } else {
            shared.append(place);
            devices.append(device);
        }
    }
    for (const Place &place : std::as_const(shared)) {
        const std::optional<qint64> free = reader(place.path);
        if (!free)
            continue;
        if (Verdict verdict = check(*free, place.neededBytes, videos); !verdict.enough) {
            verdict.informative = place.informative;
            return verdict;
        }
    }
    return {};
}

} // namespace DiskSpace
