/*
 * Writes a result under a hidden temporary name in the folder of its target and gives it the real
 * name only once it is complete. Before that, the path checks refuse an output that is the input
 * itself or lies in a folder due to be deleted. `create()` opens the folder and notes what stands
 * at the target name; `commit()` replaces that very file or takes a free name, while `remove()`,
 * also run by the destructor, deletes a file not committed. Work on the names goes through the
 * folder's descriptor, so it still reaches the right folder after a rename. Both ways out end in
 * `release()`, which closes the descriptors.
 */
#include "transcode/outputfile.h"

#include "util/temporaryfolder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// When the file at `name` was made, where the file system says.
std::optional<std::pair<qint64, quint32>> birthTime(int folderFd, const QByteArray &name)
{
    struct statx info
    { };
    // The call can succeed on a file system that keeps no birth times; only the mask tells whether
    // the field was filled.
    if (::statx(folderFd, name.constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info) != 0
        || !(info.stx_mask & STATX_BTIME))
        return std::nullopt;
    return std::pair<qint64, quint32>(info.stx_btime.tv_sec, info.stx_btime.tv_nsec);
}

constexpr int nameAttempts = 100;
// NAME_MAX on the usual Linux file systems.
constexpr qsizetype maxNameBytes = 255;

// Free functions have no `tr()` of their own, so the translation context is named here, for the
// messages of `WorkFile` as well.
QString tr(const char *text)
{
    return QCoreApplication::translate("OutputFile", text);
}

void setError(QString *errorText, const QString &text)
{
    if (errorText)
        *errorText = text;
}

// What is hashed at each end of a file to tell two views of one file from two files.
constexpr qint64 endBytes = 1 << 20;
// Links followed before a chain counts as a loop, as the kernel does.
constexpr int maxLinkHops = 40;
constexpr int freeNameAttempts = 10000;

// Hashes the first MiB and up to one more from the end, without overlap: of 1.5 MiB the tail is
// the last 0.5, of 3 MiB the middle one is not read. An empty result means a failed read; an empty
// file still has a hash.
QByteArray endsHash(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QByteArray head = file.read(std::min(size, endBytes));
    // A short read would give a hash of less than was asked for, so it counts as a failure.
    if (head.size() != std::min(size, endBytes))
        return {};
    hash.addData(head);
    if (size > endBytes) {
        const qint64 tailStart = std::max(endBytes, size - endBytes);
        if (!file.seek(tailStart))
            return {};
        const QByteArray tail = file.read(size - tailStart);
        if (tail.size() != size - tailStart)
            return {};
        hash.addData(tail);
    }
    return hash.result();
}

QString randomTag()
{
    // `sizeof` counts the closing null as well: 63 less 1 leaves 62 characters, and `bounded()`
    // picks an index from 0 to 61.
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString tag;
    for (int i = 0; i < 6; ++i)
        tag += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))]);
    return tag;
}

} // namespace

namespace OutputFile {

// `stat` follows links, so a symbolic or hard link to the file counts as the file. Inode numbers
// are unique only within one file system, hence the device too. A path that does not exist matches
// nothing.
bool isSameFile(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    struct stat first
    { };
    struct stat second
    { };
    if (::stat(QFile::encodeName(a).constData(), &first) != 0)
        return false;
    if (::stat(QFile::encodeName(b).constData(), &second) != 0)
        return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// For one file reached through two mounts, where device and inode differ. The cheap comparisons
// come first, so contents are read only when size and time agree.
bool looksLikeSameFile(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    struct stat first
    { };
    struct stat second
    { };
    if (::stat(QFile::encodeName(a).constData(), &first) != 0 || ::stat(QFile::encodeName(b).constData(), &second) != 0)
        return false;
    // Other kinds are ruled out before the hash opens them: opening a pipe, for one, can block.
    if (!S_ISREG(first.st_mode) || !S_ISREG(second.st_mode) || first.st_size != second.st_size)
        return false;
    // Whole seconds: a network or FUSE view may drop the fraction.
    if (first.st_mtim.tv_sec != second.st_mtim.tv_sec)
        return false;
    // Two failed reads both give an empty hash and must not pass for a match.
    const QByteArray hash = endsHash(a, first.st_size);
    return !hash.isEmpty() && hash == endsHash(b, second.st_size);
}

// Returns the reason against the output path, or an empty string when none is found.
QString refusalOf(const QString &inputPath, const QString &outputPath, const QString &privateFolder)
{
    // No refusal here; `create()` has its own message for an empty path.
    if (outputPath.isEmpty())
        return {};
    if (isSameFile(inputPath, outputPath))
        return tr("The output file is the video being resized. Choose another name or folder.");
    if (looksLikeSameFile(inputPath, outputPath)) {
        return tr("“%1” has the size, date and content of the video being resized: it is that video, "
                  "seen through another folder. Choose another name or folder.")
            .arg(QFileInfo(outputPath).fileName());
    }
    if (!privateFolder.isEmpty()) {
        const QString privateCanonical = QFileInfo(privateFolder).canonicalFilePath();
        // The output may not exist yet, and `canonicalFilePath()` is empty for a missing file, so
        // links at the name are followed first and then its folder is made canonical.
        const QString target = finalTarget(QDir::current().absoluteFilePath(outputPath));
        const qsizetype slash = target.lastIndexOf(u'/');
        const QString targetFolder = slash <= 0 ? QStringLiteral("/") : target.left(slash);
        const QString folderCanonical = QFileInfo(targetFolder).canonicalFilePath();
        // The added slash keeps a neighbour out: `/tmp/app2/x` starts with `/tmp/app` but not with
        // `/tmp/app/`.
        if (!privateCanonical.isEmpty() && !folderCanonical.isEmpty()
            && (folderCanonical == privateCanonical || folderCanonical.startsWith(privateCanonical + u'/'))) {
            return tr("“%1” is in the application's temporary folder, which is deleted when the application "
                      "quits. Choose another folder.")
                .arg(QFileInfo(outputPath).fileName());
        }
    }
    return {};
}

// Follows the links at the last part of the path by hand, since the file at the end need not
// exist: a dangling link gives the name it points to. `/v/out.mp4` linked to `../w/a.mp4` becomes
// `/v/../w/a.mp4`. A chain of 40 links still resolves; one more gives an empty string.
QString finalTarget(const QString &path)
{
    QString current = path;
    for (int hop = 0; hop <= maxLinkHops; ++hop) {
        const QByteArray native = QFile::encodeName(current);
        struct stat info
        { };
        if (::lstat(native.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t length = ::readlink(native.constData(), target.data(), size_t(target.size()));
        if (length <= 0)
            return current;
        // `readlink` writes no closing null; its return value is the only mark of where the target
        // ends.
        target.truncate(length);
        const QString next = QFile::decodeName(target);
        // A relative target is relative to the link's own folder; ".." is left to the kernel,
        // as a folder on the way may itself be a link.
        current = next.startsWith(u'/') ? next : current.left(current.lastIndexOf(u'/') + 1) + next;
    }
    return {};
}

} // namespace OutputFile

namespace {

// The link under `/proc` names the folder where it is now, even if it was renamed after it was
// opened. Empty when the link cannot be read.
QString folderOfDescriptor(int fd)
{
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), target.data(),
                                      size_t(target.size()));
    if (length <= 0)
        return {};
    target.truncate(length);
    return QFile::decodeName(target);
}

} // namespace

// The stem gives way when the name would be too long.
QString OutputFile::numberedName(const QString &name, int number)
{
    // A dot in first place starts a hidden name, not an extension: `a.mp4` gives `a (2).mp4`, but
    // `.clip` gives `.clip (2)`.
    const qsizetype dot = name.lastIndexOf(u'.');
    QString stem = dot > 0 ? name.left(dot) : name;
    const QString tail = QStringLiteral(" (%1)").arg(number) + (dot > 0 ? name.mid(dot) : QString());
    // The limit is in bytes while `chop()` takes characters, so the name is encoded anew each
    // time. With number 2 and `.mp4` the tail takes 8 bytes, which leaves 247 for the stem.
    while (!stem.isEmpty() && QFile::encodeName(stem + tail).size() > maxNameBytes)
        stem.chop(1);
    return stem + tail;
}

namespace {

// 0 or errno. Where the file system has no RENAME_NOREPLACE, a hard link refuses an existing name
// just as well.
int renameNoReplace(int folderFd, const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(folderFd, from.constData(), folderFd, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // These two say that the flag or the call is not supported. Any other error, `EEXIST` among
    // them, is the real answer and goes to the caller.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // The file has both names for a moment and is never without one.
    if (::linkat(folderFd, from.constData(), folderFd, to.constData(), 0) != 0)
        return errno;
    ::unlinkat(folderFd, from.constData(), 0);
    return 0;
}

} // namespace

// After a successful `commit()` the work name is already cleared, so this does not touch the
// placed file.
WorkFile::~WorkFile()
{
    remove();
}

bool WorkFile::create(const QString &outputPath, const QString &recordFolder, QString *errorText, Replace replace)
{
    // An open folder descriptor marks the object as in use until `release()`.
    if (m_folderFd >= 0) {
        setError(errorText, tr("A work file is already made."));
        return false;
    }
    if (outputPath.isEmpty()) {
        setError(errorText, tr("No output file was given."));
        return false;
    }
    // What replaces nothing takes the name as it stands: a link there is something taken, not a way elsewhere.
    const QString absolute = QDir::current().absoluteFilePath(outputPath);
    const QString target = replace == Replace::Nothing ? absolute : OutputFile::finalTarget(absolute);
    if (target.isEmpty()) {
        setError(errorText, tr("“%1” is a link that leads round in a loop.").arg(outputPath));
        return false;
    }
    // The path is absolute, so there is a slash. For `/clip.mp4` it is at 0 and the part before it
    // is empty, which has to become the root.
    const qsizetype slash = target.lastIndexOf(u'/');
    const QString folder = slash == 0 ? QStringLiteral("/") : target.left(slash);
    const QString name = target.mid(slash + 1);
    // `O_PATH` asks for no read permission on the folder; the descriptor serves only as the anchor
    // for the calls relative to it.
    m_folderFd = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_folderFd < 0) {
        // Kept at once, as the calls that build the message may change `errno`.
        const int error = errno;
        if (error == ENOENT)
            setError(errorText, tr("The folder “%1” does not exist.").arg(folder));
        else if (error == ENOTDIR)
            setError(errorText, tr("“%1” is not a folder.").arg(folder));
        else
            setError(errorText, tr("The folder “%1” cannot be used: %2").arg(folder, qt_error_string(error)));
        return false;
    }
    const QByteArray nativeName = QFile::encodeName(name);
    struct stat existing
    { };
    // Looks at the name itself, not through a link. What is noted here is what `commit()` compares
    // with later. Under `Replace::Nothing` the target never counts as existing, so `commit()`
    // cannot overwrite it, and a folder of that name is no error.
    if (::fstatat(m_folderFd, nativeName.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(existing.st_mode) && replace == Replace::WhatIsThere) {
            setError(errorText, tr("“%1” is a folder.").arg(target));
            return false;
        }
        m_targetExisted = replace == Replace::WhatIsThere;
        m_targetDevice = existing.st_dev;
        m_targetInode = existing.st_ino;
        m_targetType = existing.st_mode & S_IFMT;
        m_targetBirth = birthTime(m_folderFd, nativeName);
    }

    // The name keeps the mp4 extension so the transcoder picks the right container.
    QString stem = name;
    // Two dots, six tag characters and `.mp4` add 12 bytes, so a name of 239 bytes makes a work
    // name of 251, within the limit.
    if (nativeName.size() > maxNameBytes - 16)
        stem = QStringLiteral("Resized.mp4");
    int lastError = 0;
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        // `clip.mp4` becomes something like `.clip.mp4.aB3xY9.mp4`. `O_EXCL` makes the open fail
        // on a name already taken rather than write into someone else's file.
        const QString workName = u'.' + stem + u'.' + randomTag() + QStringLiteral(".mp4");
        // Mode 0666 lets the kernel apply the umask, as for any new file.
        m_fd = ::openat(m_folderFd, QFile::encodeName(workName).constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (m_fd >= 0) {
            m_workName = workName;
            break;
        }
        lastError = errno;
        // Only a taken name is worth another tag; other errors end the attempts.
        if (lastError != EEXIST)
            break;
    }
    if (m_fd < 0) {
        setError(errorText,
                 tr("A file cannot be created in the folder “%1”: %2").arg(folder, qt_error_string(lastError)));
        return false;
    }
    struct stat created
    { };
    ::fstat(m_fd, &created);
    // Device and inode identify the file from here on, since its name may later belong to another.
    m_device = created.st_dev;
    m_inode = created.st_ino;
    m_name = name;
    m_folderAtStart = folder;
    m_recordFolder = recordFolder;
    // Needs the work name and starting folder set above. The path is kept as recorded, because
    // `release()` must forget the entry under the same path even if the folder has moved since.
    m_recordedPath = path();
    if (!m_recordFolder.isEmpty())
        TemporaryFolder::recordWorkFile(m_recordFolder, {m_recordedPath, m_device, m_inode});
    return true;
}

bool WorkFile::exists() const
{
    return !m_workName.isEmpty();
}

QString WorkFile::path() const
{
    return exists() ? folderNow() + u'/' + m_workName : QString();
}

// A path by way of the folder's descriptor, which stays good if the folder is renamed while a tool
// is using it. It is handed out only if it leads to the inode made by `create()`; otherwise the
// ordinary path is returned.
QString WorkFile::stablePath() const
{
    if (!exists())
        return {};
    // The tools are this process's children and may look through its descriptors.
    QString viaDescriptor = QStringLiteral("/proc/%1/fd/%2/").arg(QCoreApplication::applicationPid()).arg(m_folderFd)
                            + m_workName;
    struct stat info
    { };
    if (::stat(QFile::encodeName(viaDescriptor).constData(), &info) == 0 && quint64(info.st_ino) == m_inode)
        return viaDescriptor;
    return path();
}

QString WorkFile::outputPath() const
{
    return m_folderFd >= 0 ? folderNow() + u'/' + m_name : QString();
}

// Falls back on the folder's name at creation when its present one cannot be read.
QString WorkFile::folderNow() const
{
    const QString folder = folderOfDescriptor(m_folderFd);
    return folder.isEmpty() ? m_folderAtStart : folder;
}

// On failure nothing is released: the work file stays, and the caller can try again or call
// `remove()`.
WorkFile::Committed WorkFile::commit()
{
    Committed result;
    if (!exists()) {
        result.errorText = tr("The resized file is gone.");
        return result;
    }
    const QByteArray work = QFile::encodeName(m_workName);
    const QByteArray name = QFile::encodeName(m_name);
    struct stat now
    { };
    const bool present = ::fstatat(m_folderFd, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    // The user agreed to replace the file that was there when the resize began, and only that one.
    const bool sameTarget = present && quint64(now.st_dev) == m_targetDevice && quint64(now.st_ino) == m_targetInode
                            && (now.st_mode & S_IFMT) == m_targetType && birthTime(m_folderFd, name) == m_targetBirth;
    // An inode number can be used again after a deletion, so the birth time has to agree too;
    // where the file system gives none, both are absent and compare equal. The new file takes over
    // the old one's permission bits, without set-user-ID and the like.
    if (m_targetExisted && sameTarget) {
        ::fchmod(m_fd, now.st_mode & 0777);
        // rename(2) within one folder: readers see the old file or the new one, never a mix.
        if (::renameat(m_folderFd, work.constData(), m_folderFd, name.constData()) != 0) {
            result.errorText = tr("“%1” could not be replaced: %2").arg(m_name, qt_error_string(errno));
            return result;
        }
        result.path = outputPath();
    } else {
        QString written = m_name;
        // Also the way when the old target was deleted meanwhile: its name is free again, so the
        // first try can take it and no notice is given.
        int error = renameNoReplace(m_folderFd, work, name);
        // Tries `clip (2).mp4` and so on up to 9999, as long as the name is taken; any other error
        // ends the search.
        for (int number = 2; error == EEXIST && number < freeNameAttempts; ++number) {
            written = OutputFile::numberedName(m_name, number);
            error = renameNoReplace(m_folderFd, work, QFile::encodeName(written));
        }
        if (error != 0) {
            result.errorText =
                tr("The resized file could not be put in place as “%1”: %2").arg(written, qt_error_string(error));
            return result;
        }
        result.path = folderNow() + u'/' + written;
        if (written != m_name) {
            const QString kept = tr("The resized video is kept as “%1”.").arg(written);
            result.notice = (m_targetExisted
                                 ? tr("“%1” was replaced by another file while the video was being resized "
                                      "and was left alone.")
                                 : tr("“%1” appeared while the video was being resized and was left alone."))
                                .arg(m_name)
                            + u' ' + kept;
        }
    }
    result.ok = true;
    // Clears the work name, so the destructor finds nothing to delete.
    release();
    return result;
}

void WorkFile::remove()
{
    // `create()` may have failed after it opened the folder, so there can be a descriptor to close
    // even without a work file.
    if (!exists()) {
        release();
        return;
    }
    const QByteArray work = QFile::encodeName(m_workName);
    struct stat info
    { };
    // Someone may have put another file at the name since; that one is not the application's to remove.
    if (::fstatat(m_folderFd, work.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && quint64(info.st_dev) == m_device
        && quint64(info.st_ino) == m_inode)
        ::unlinkat(m_folderFd, work.constData(), 0);
    release();
}

// Can be called repeatedly: each descriptor is set to -1 as it is closed, and the cleared work
// name keeps the record from being forgotten twice.
void WorkFile::release()
{
    if (!m_workName.isEmpty() && !m_recordFolder.isEmpty())
        TemporaryFolder::forgetWorkFile(m_recordFolder, m_recordedPath);
    m_workName.clear();
    // Nothing needs the folder once the file is placed or gone; a kept session holds no descriptor.
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    if (m_folderFd >= 0)
        ::close(std::exchange(m_folderFd, -1));
}
