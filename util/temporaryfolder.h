#pragma once

#include <QList>
#include <QString>

#include <memory>

class QLockFile;

// The application's own temporary folder. /tmp is shared by every program and
// user, so removing "the temporary folder" there would destroy other files;
// instead each running instance gets a private folder inside a per-user base,
// held by a lock file for as long as the instance lives, so that two instances
// never delete each other's stills.
class TemporaryFolder final
{
public:
    // $XDG_RUNTIME_DIR/plenmoor when XDG_RUNTIME_DIR is set, absolute and a
    // folder of this user; otherwise the cache location's plenmoor. The folder
    // is created with mode 0700 (an existing one is tightened to it); one that
    // is a symbolic link, not a folder or not owned by this user is not used.
    // Empty when neither place is usable.
    static QString defaultBase();

    explicit TemporaryFolder(const QString &base = defaultBase());
    // Releases the lock and leaves the folder: the controller decides when it goes.
    ~TemporaryFolder();

    // This instance's folder, base/<pid>-<random>, mode 0700. It exists whenever
    // asked for: recreated if it was removed. Empty when the base is unusable.
    QString path();

    // The base the folder lives in; empty when it is unusable. This, not the
    // parent of an empty path(), is what to hand to removeStale().
    QString base() const;

    // Removes this instance's folder with everything in it, and nothing outside
    // it: symbolic links are removed, never followed. A missing folder is fine;
    // failures are silent.
    void clear();

    // Removes the folders (and lock files) in `base` whose lock is stale, that
    // is, whose instance is no longer running. Folders of running instances and
    // anything not named like the application's are left alone.
    // Before a stale folder goes, the work files it recorded go too (see
    // recordWorkFile), each only while its name still has the recorded device
    // and inode, is named as a work file is (".NAME.a1B2c3.mp4") and lies in a
    // folder reached without links. The stale folder is opened without following
    // a link, and its record read only from a regular file in it.
    static void removeStale(const QString &base = defaultBase());

    // A file this instance writes outside its folder, such as a resize's work
    // file, so that a crash does not leave it behind for good.
    struct WorkFileEntry
    {
        QString path;
        quint64 device = 0;
        quint64 inode = 0;

        bool operator==(const WorkFileEntry &other) const = default;
    };
    // Adds or drops an entry in the record kept in `folder` (an instance's
    // folder, as path() gives it). False when the record cannot be written.
    static bool recordWorkFile(const QString &folder, const WorkFileEntry &entry);
    static bool forgetWorkFile(const QString &folder, const QString &path);
    // The entries recorded in `folder`, oldest first.
    static QList<WorkFileEntry> recordedWorkFiles(const QString &folder);

    Q_DISABLE_COPY_MOVE(TemporaryFolder)

private:
    bool holdLock();
    QString folderPath() const;
    QString lockPath() const;

    QString m_base;
    QString m_name;
    std::unique_ptr<QLockFile> m_lock;
};
