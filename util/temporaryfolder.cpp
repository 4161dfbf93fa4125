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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString folderName = QStringLiteral("plenmoor");
const QString lockSuffix = QStringLiteral(".lock");
const QString workFileRecord = QStringLiteral("workfiles");
// Far more than a few work files take; a larger record is not the application's.
constexpr qint64 maxRecordBytes = 1 << 20;

// <pid>-<16 hex digits>, optionally with the lock suffix: only such entries are the application's.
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
    struct stat info
    { };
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
    struct stat info
    { };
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

// One line an entry: "<device> <inode> <percent-encoded path>", so that any file name fits.
QByteArray recordLine(const TemporaryFolder::WorkFileEntry &entry)
{
    return QByteArray::number(entry.device) + ' ' + QByteArray::number(entry.inode) + ' '
           + QFile::encodeName(entry.path).toPercentEncoding("/") + '\n';
}

bool writeRecord(const QString &folder, const QList<TemporaryFolder::WorkFileEntry> &entries)
{
    // Rewritten in place by one write, padded with empty lines to the length it had, and never
    // removed until the folder is: a record replaced by rename, shortened or unlinked frees a
    // block, and on a disk mounted with discard that call waits on the disk, on the window's
    // thread, at every row of a queue. Not synced either: it is read after a crash of
    // the application, whose writes the kernel keeps, and a write of a page or less is not cut
    // short by the application's death. Empty lines are skipped when it is read.
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + workFileRecord);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    struct stat info
    { };
    bool written = false;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        QByteArray text;
        for (const TemporaryFolder::WorkFileEntry &entry : entries)
            text += recordLine(entry);
        if (text.size() < info.st_size)
            text.append(QByteArray(qsizetype(info.st_size) - text.size(), '\n'));
        written = ::pwrite(fd, text.constData(), size_t(text.size()), 0) == text.size();
    }
    ::close(fd);
    return written;
}

// ".clip.mp4.aB3dE5.mp4": the hidden name a work file gets beside its output. A record is only
// a list of names, so nothing of another form is ever removed, whatever the entry says.
bool isWorkFileName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^\\.[^/]+\\.[A-Za-z0-9]{6}\\.mp4$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    return pattern.match(name).hasMatch();
}

// Opens the folder `path` names without following a link at any step; -1 for a path with empty,
// "." or ".." steps, since the record holds the folder as the kernel names it.
int openFolderNoFollow(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return -1;
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (path == QStringLiteral("/"))
        return fd;
    const QStringList steps = path.mid(1).split(QLatin1Char('/'));
    for (const QString &step : steps) {
        if (fd < 0)
            return -1;
        if (step.isEmpty() || step == QStringLiteral(".") || step == QStringLiteral("..")) {
            ::close(fd);
            return -1;
        }
        const int next = ::openat(fd, QFile::encodeName(step).constData(),
                                  O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

// Removes a recorded work file only while its name is the recorded file: a name that now holds
// another file, a link or a folder is left as it is, and nothing is followed on the way.
void removeRecordedFile(const TemporaryFolder::WorkFileEntry &entry)
{
    const qsizetype slash = entry.path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || !isWorkFileName(entry.path.mid(slash + 1)))
        return;
    const int folderFd = openFolderNoFollow(slash == 0 ? QStringLiteral("/") : entry.path.left(slash));
    if (folderFd < 0)
        return;
    const QByteArray name = QFile::encodeName(entry.path.mid(slash + 1));
    struct stat info
    { };
    if (::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
        && quint64(info.st_dev) == entry.device && quint64(info.st_ino) == entry.inode)
        ::unlinkat(folderFd, name.constData(), 0);
    ::close(folderFd);
}

// The record of `folderFd`'s instance, read only from a regular file in that very folder.
QByteArray readRecord(int folderFd)
{
    const int fd = ::openat(folderFd, QFile::encodeName(workFileRecord).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    QFile file;
    struct stat info
    { };
    QByteArray content;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= maxRecordBytes
        && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        content = file.readAll();
    else
        ::close(fd);
    return content;
}

QList<TemporaryFolder::WorkFileEntry> parseRecord(const QByteArray &content)
{
    QList<TemporaryFolder::WorkFileEntry> entries;
    for (const QByteArray &line : content.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 3)
            continue;
        bool deviceOk = false;
        bool inodeOk = false;
        TemporaryFolder::WorkFileEntry entry;
        entry.device = fields[0].toULongLong(&deviceOk);
        entry.inode = fields[1].toULongLong(&inodeOk);
        entry.path = QFile::decodeName(QByteArray::fromPercentEncoding(fields[2]));
        if (deviceOk && inodeOk && QDir::isAbsolutePath(entry.path))
            entries.append(entry);
    }
    return entries;
}

// The entries of a stale instance's folder, opened without following a link: a link in the
// folder's place leads somewhere else, whose files are not the instance's.
QList<TemporaryFolder::WorkFileEntry> staleRecord(const QString &folder)
{
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0)
        return {};
    struct stat info
    { };
    QByteArray content;
    if (::fstat(folderFd, &info) == 0 && isOwnRealFolder(info))
        content = readRecord(folderFd);
    ::close(folderFd);
    return parseRecord(content);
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
        struct stat info
        { };
        const QByteArray native = QFile::encodeName(runtime);
        if (::stat(native.constData(), &info) == 0 && isOwnRealFolder(info)
            && ::access(native.constData(), W_OK | X_OK) == 0) {
            if (QString base = usableBaseIn(runtime); !base.isEmpty())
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
    struct stat info
    { };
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
    struct stat info
    { };
    if (!lstatPath(cleanBase, &info) || !isOwnRealFolder(info))
        return;

    QSet<QString> names;
    const QStringList entries = QDir(cleanBase).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                          | QDir::NoDotAndDotDot);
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
        const QList<WorkFileEntry> workFiles = staleRecord(folder);
        for (const WorkFileEntry &entry : workFiles)
            removeRecordedFile(entry);
        removeTree(folder);
        lock.unlock();
    }
}

bool TemporaryFolder::recordWorkFile(const QString &folder, const WorkFileEntry &entry)
{
    if (folder.isEmpty() || entry.path.isEmpty())
        return false;
    QList<WorkFileEntry> entries = recordedWorkFiles(folder);
    entries.removeIf([&](const WorkFileEntry &old) { return old.path == entry.path; });
    entries.append(entry);
    return writeRecord(folder, entries);
}

bool TemporaryFolder::forgetWorkFile(const QString &folder, const QString &path)
{
    if (folder.isEmpty())
        return false;
    QList<WorkFileEntry> entries = recordedWorkFiles(folder);
    if (entries.removeIf([&](const WorkFileEntry &old) { return old.path == path; }) == 0)
        return true;
    return writeRecord(folder, entries);
}

QList<TemporaryFolder::WorkFileEntry> TemporaryFolder::recordedWorkFiles(const QString &folder)
{
    if (folder.isEmpty())
        return {};
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return {};
    const QByteArray content = readRecord(folderFd);
    ::close(folderFd);
    return parseRecord(content);
}

bool TemporaryFolder::holdLock()
{
    struct stat info
    { };
    if (lstatPath(lockPath(), &info))
        return true;
    // Someone removed the base or this instance's lock file: without a lock another
    // instance would take this folder for a stale one.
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
