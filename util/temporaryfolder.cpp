#include "util/temporaryfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString folderName = QStringLiteral("plenmoor");
const QString lockSuffix = QStringLiteral(".lock");

// <pid>-<16 hex digits>, optionally with the lock suffix: only such entries are ours.
const QRegularExpression &entryPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9]+-[0-9a-f]{16})(\\.lock)?$"));
    return pattern;
}

bool lstatPath(const QString &path, struct stat *info)
{
    return ::lstat(QFile::encodeName(path).constData(), info) == 0;
}

bool isOwnRealFolder(const struct stat &info)
{
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

// Creates `path` (its parent must exist) with mode 0700, or tightens an existing
// folder to it. False when something else is there: a symbolic link, a file, or
// a folder of another user, none of which may be written into.
bool ensurePrivateFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) {
        if (::mkdir(native.constData(), S_IRWXU) != 0 && errno != EEXIST)
            return false;
        if (::lstat(native.constData(), &info) != 0)
            return false;
    }
    if (!isOwnRealFolder(info))
        return false;
    if ((info.st_mode & 07777) != S_IRWXU && ::chmod(native.constData(), S_IRWXU) != 0)
        return false;
    return true;
}

// Removes a file, a link or a folder tree without leaving `path`.
void removeTree(const QString &path)
{
    struct stat info {};
    if (!lstatPath(path, &info))
        return;
    // QDir would resolve a linked folder and empty its target.
    if (!S_ISDIR(info.st_mode)) {
        ::unlink(QFile::encodeName(path).constData());
        return;
    }
    // Inside the tree QDir removes links to folders as links and does not descend.
    QDir(path).removeRecursively();
}

QString newInstanceName()
{
    return QStringLiteral("%1-%2")
        .arg(QCoreApplication::applicationPid())
        .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
}

QString usableBaseIn(const QString &parent)
{
    if (parent.isEmpty() || !QDir::isAbsolutePath(parent))
        return {};
    const QString base = QDir::cleanPath(parent + QLatin1Char('/') + folderName);
    return ensurePrivateFolder(base) ? base : QString();
}

} // namespace

QString TemporaryFolder::defaultBase()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime)) {
        // The runtime folder itself may be a link; what matters is that it is this user's.
        struct stat info {};
        const QByteArray native = QFile::encodeName(runtime);
        if (::stat(native.constData(), &info) == 0 && isOwnRealFolder(info)
            && ::access(native.constData(), W_OK | X_OK) == 0) {
            if (const QString base = usableBaseIn(runtime); !base.isEmpty())
                return base;
        }
    }
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!QDir::isAbsolutePath(cache) || !QDir().mkpath(cache))
        return {};
    return usableBaseIn(cache);
}

TemporaryFolder::TemporaryFolder(const QString &base)
{
    if (base.isEmpty())
        return;
    m_base = QDir::cleanPath(base);
    if (!ensurePrivateFolder(m_base))
        return;
    // A clash of 64 random bits is not expected; a few tries cover a freak one.
    for (int attempt = 0; attempt < 4; ++attempt) {
        m_name = newInstanceName();
        m_lock = std::make_unique<QLockFile>(lockPath());
        m_lock->setStaleLockTime(0);
        if (m_lock->tryLock(0))
            return;
        if (m_lock->error() != QLockFile::LockFailedError)
            break;
    }
    m_lock.reset();
}

TemporaryFolder::~TemporaryFolder() = default;

QString TemporaryFolder::path()
{
    if (!m_lock)
        return {};
    if (!holdLock())
        return {};
    const QString folder = folderPath();
    struct stat info {};
    // Never hand out a link or a file standing in the folder's place.
    if (lstatPath(folder, &info) && !S_ISDIR(info.st_mode))
        ::unlink(QFile::encodeName(folder).constData());
    return ensurePrivateFolder(folder) ? folder : QString();
}

QString TemporaryFolder::base() const
{
    return m_lock ? m_base : QString();
}

void TemporaryFolder::clear()
{
    if (!m_lock)
        return;
    removeTree(folderPath());
}

void TemporaryFolder::removeStale(const QString &base)
{
    if (base.isEmpty())
        return;
    const QString cleanBase = QDir::cleanPath(base);
    struct stat info {};
    if (!lstatPath(cleanBase, &info) || !isOwnRealFolder(info))
        return;

    QSet<QString> names;
    const QStringList entries = QDir(cleanBase).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        if (const QRegularExpressionMatch match = entryPattern().match(entry); match.hasMatch())
            names.insert(match.captured(1));
    }

    for (const QString &name : std::as_const(names)) {
        const QString folder = cleanBase + QLatin1Char('/') + name;
        // With no stale time, QLockFile takes over a lock only when its owner is
        // gone (pid not running, another program under that pid, or an earlier
        // boot); a running owner also holds flock on it, so it is never taken.
        QLockFile lock(folder + lockSuffix);
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0))
            continue;
        removeTree(folder);
        lock.unlock();
    }
}

bool TemporaryFolder::holdLock()
{
    struct stat info {};
    if (lstatPath(lockPath(), &info))
        return true;
    // Someone removed the base or our lock file: without a lock another
    // instance would take our folder for a stale one.
    if (!ensurePrivateFolder(m_base))
        return false;
    // QLockFile warns when the file it is to remove has gone; leave it one.
    if (QFile placeholder(lockPath()); !placeholder.open(QIODevice::WriteOnly))
        return false;
    m_lock->unlock();
    return m_lock->tryLock(0);
}

QString TemporaryFolder::folderPath() const
{
    return m_base + QLatin1Char('/') + m_name;
}

QString TemporaryFolder::lockPath() const
{
    return folderPath() + lockSuffix;
}
