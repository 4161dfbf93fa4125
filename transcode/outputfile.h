#pragma once

#include <QString>

#include <optional>
#include <utility>

// Writing the resize output so that nothing is lost when a file is replaced.
namespace OutputFile {

// Same file by identity (device and inode, following links). False when either does not exist.
bool isSameFile(const QString &a, const QString &b);

// Same file seen through another view of its folder (a mirror or a network mount gives it another
// device and inode): equal size, modification second, and first and last MiB. False when either
// does not exist or cannot be read.
bool looksLikeSameFile(const QString &a, const QString &b);

// Why the output must not be written, as a sentence for the user, or empty: it is the input (by
// identity or by look), or it lies in the application's private folder, which goes at quit.
// An empty privateFolder is not checked.
QString refusalOf(const QString &inputPath, const QString &outputPath, const QString &privateFolder);

// "clip (2).mp4" for "clip.mp4" and 2: the name a kept file takes beside another, shortened to
// fit a file name.
QString numberedName(const QString &name, int number);

// The path that `path` ends at once every symbolic link is followed; it need not exist (a dangling
// link names the file to make). Empty for a loop of links.
QString finalTarget(const QString &path);

} // namespace OutputFile

// The hidden file a resize writes before it becomes the output. It is held through a descriptor of
// its folder, so that renaming or moving the folder meanwhile neither strands the file nor sends the
// output elsewhere. Removed at destruction unless committed.
class WorkFile final
{
public:
    struct Committed
    {
        bool ok = false;
        QString path;      // where the output now is
        QString notice;    // for the user when the output went under another name
        QString errorText; // on failure
    };

    // What the user agreed to replace at the output: the file there at create(), or nothing (a
    // batch, which replaces no file).
    enum class Replace { WhatIsThere, Nothing };

    WorkFile() = default;
    ~WorkFile();
    WorkFile(const WorkFile &) = delete;
    WorkFile &operator=(const WorkFile &) = delete;

    // Makes the work file, empty, beside the output's final target (links are written through):
    // hidden, with an mp4 name (".Resized.mp4.a1B2c3.mp4") and the permissions of a normal new
    // file (0666 less the umask). Notes
    // what stands at the output now: a file there is the one the user agreed to replace, unless
    // `replace` is Nothing. When recordFolder is given, the work file is recorded there until it
    // is committed or removed.
    bool create(const QString &outputPath, const QString &recordFolder = {}, QString *errorText = nullptr,
                Replace replace = Replace::WhatIsThere);

    bool exists() const;
    // The work file's path now, wherever its folder has gone; empty once committed or removed.
    QString path() const;
    // A path that reaches the work file while this process lives, even after its folder moved,
    // for the tools that write and read it.
    QString stablePath() const;
    // Where the output goes: the folder as it is now, and the output's final name; empty once
    // committed or removed.
    QString outputPath() const;

    // Puts the work file at the output's name. A file that appeared there since create(), or one
    // that took the place of the file there then, is left alone and the output goes under the
    // first free name "NAME (2).mp4", "NAME (3).mp4", … beside it. A replaced file passes its
    // permission bits on.
    Committed commit();
    // Removes the work file, as long as its name still leads to it.
    void remove();

private:
    QString folderNow() const;
    // Forgets the file in the record and closes both descriptors.
    void release();

    int m_folderFd = -1;
    int m_fd = -1;
    QString m_folderAtStart;
    QString m_name;     // the output's final name in the folder
    QString m_workName; // the work file's name in the folder
    QString m_recordFolder;
    QString m_recordedPath;
    quint64 m_device = 0;
    quint64 m_inode = 0;
    bool m_targetExisted = false;
    quint64 m_targetDevice = 0;
    quint64 m_targetInode = 0;
    // A freed inode number is soon given to a new file: its type and birth time tell them apart
    // (the birth time where the file system keeps one; a rewrite in place keeps it).
    quint32 m_targetType = 0;
    std::optional<std::pair<qint64, quint32>> m_targetBirth;
};
