#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Checks shared by the hostile-input and fault tests.
namespace HostileSupport {

// What a path holds, to tell afterwards that not one byte changed.
struct FileState
{
    bool exists = false;
    bool isFile = false;
    qint64 size = -1;
    QByteArray sha256;

    bool operator==(const FileState &other) const = default;
};
FileState stateOf(const QString &path);
QString describe(const FileState &state);

// Every entry of a folder, hidden ones included, sorted; empty for a missing folder.
QStringList entriesOf(const QString &folder);

// Children of this process that exist now, zombies included.
QList<qint64> childProcesses();
// Open file descriptors of this process.
int openDescriptors();

// A tool folder holding the build's real sniffer and, as creator, the stub that does `behaviour`
// (see stubcreator.cpp). Returns the folder, or empty on failure.
QString makeStubTools(const QString &folder, const QByteArray &behaviour);

// `bytes` written to a new file at `path`; false on failure.
bool writeFile(const QString &path, const QByteArray &bytes);

} // namespace HostileSupport
