#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Files, child processes and tool folders, as the tests look at them.
namespace TestSystem {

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

// `bytes` written to a new file at `path`; false on failure.
bool writeFile(const QString &path, const QByteArray &bytes);
// The file's bytes; empty when it cannot be read.
QByteArray fileBytes(const QString &path);
// Every entry of a folder, hidden ones included, sorted; empty for a missing folder.
QStringList entriesOf(const QString &folder);

// Children of this process that exist now, zombies included.
QList<qint64> childProcesses();
// Children of `parent` that exist now, zombies included.
QList<qint64> childProcessesOf(qint64 parent);
// Whether `pid` names a process, a zombie included.
bool processExists(qint64 pid);
// Open file descriptors of this process.
int openDescriptors();

// A folder with the build's two tools linked into it, except `fakeName`, which becomes an
// executable shell script with `body`.
bool makeToolFolder(const QString &folder, const QString &fakeName, const QByteArray &body);
// A probe tool that prints `reportPath` whatever it is asked.
QByteArray fixedReportScript(const QString &reportPath);
// A tool folder holding the build's real sniffer and, as creator, the fake that does `behaviour`
// (see fakecreator.cpp: its first line names the behaviour, the rest is its text). Returns the
// folder, or empty on failure.
QString makeFakeTools(const QString &folder, const QByteArray &behaviour);

} // namespace TestSystem
