/*
 * Gives the tests plain facts about files and processes, and builds the tool folders that stand in
 * for the real ones. File states are compared by size and hash, and processes are read from /proc,
 * so this part is for Linux. The folder builders link the build's tools and put a script or a fake
 * in the place of one of them; the caller then points the application at the folder.
 */
#include "testsystem.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace TestSystem {

// Links are followed, so a dangling one counts as absent. A folder, or a file that cannot be
// opened, keeps the size of -1 and an empty hash.
FileState stateOf(const QString &path)
{
    FileState state;
    const QFileInfo info(path);
    state.exists = info.exists();
    state.isFile = info.isFile();
    if (!state.isFile)
        return state;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return state;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    state.size = info.size();
    state.sha256 = hash.result().toHex();
    return state;
}

QString describe(const FileState &state)
{
    if (!state.exists)
        return QStringLiteral("<absent>");
    if (!state.isFile)
        return QStringLiteral("<not a file>");
    return QStringLiteral("%1 bytes, sha256 %2").arg(state.size).arg(QString::fromLatin1(state.sha256));
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Comparing the count catches a short write as well as a failed one.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QStringList entriesOf(const QString &folder)
{
    // System brings in dangling links and special files, which would otherwise be missing from the
    // list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QList<qint64> childProcesses()
{
    return childProcessesOf(::getpid());
}

QList<qint64> childProcessesOf(qint64 parent)
{
    // Field 4 of /proc/PID/stat is the parent; the command in field 2 may hold spaces and ")".
    QList<qint64> children;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool numeric = false;
        const qint64 id = pid.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process may end between the listing and this open.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The last ")" ends the command, even for one named "a) b".
        const qsizetype end = line.lastIndexOf(')');
        if (end < 0)
            continue;
        // Skipping ") " puts the state at index 0 and the parent at index 1.
        const QList<QByteArray> fields = line.mid(end + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toLongLong() == parent)
            children.append(id);
    }
    return children;
}

bool processExists(qint64 pid)
{
    // Signal 0 only asks. A refusal such as EPERM still proves the process is there. Zero and
    // negative numbers would address process groups.
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno != ESRCH);
}

int openDescriptors()
{
    // The listing's own descriptor is closed again by the time entryList() returns.
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

bool makeToolFolder(const QString &folder, const QString &fakeName, const QByteArray &body)
{
    if (!QDir().mkpath(folder))
        return false;
    for (const QString &tool : {QStringLiteral("sniffer"), QStringLiteral("creator")}) {
        const QString path = folder + u'/' + tool;
        // Linking fails on a taken name, and opening an old link for writing would overwrite the
        // real tool it points to.
        QFile::remove(path);
        if (tool == fakeName) {
            QFile script(path);
            if (!script.open(QIODevice::WriteOnly) || script.write(body) != body.size())
                return false;
            // Closing writes out what is still buffered before the script becomes executable.
            script.close();
            if (!script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
                return false;
        } else if (!QFile::link(QStringLiteral(PLENMOOR_TEST_TOOLS_DIR "/") + tool, path)) {
            return false;
        }
    }
    return true;
}

QByteArray fixedReportScript(const QString &reportPath)
{
    // exec turns the shell itself into cat, leaving no second process. The path must hold no
    // single quote.
    return "#!/bin/sh\nexec cat '" + QFile::encodeName(reportPath) + "'\n";
}

QString makeFakeTools(const QString &folder, const QByteArray &behaviour)
{
    if (!QDir().mkpath(folder))
        return {};
    const QDir dir(folder);
    QFile::remove(dir.filePath(QStringLiteral("sniffer")));
    QFile::remove(dir.filePath(QStringLiteral("creator")));
    if (!QFile::link(QStringLiteral(PLENMOOR_TEST_TOOLS_DIR "/sniffer"), dir.filePath(QStringLiteral("sniffer")))
        || !QFile::link(QStringLiteral(PLENMOOR_FAKE_CREATOR), dir.filePath(QStringLiteral("creator")))) {
        return {};
    }
    // The behaviour lies beside the fake creator, so each folder has its own.
    if (!writeFile(dir.filePath(QStringLiteral("behaviour")), behaviour))
        return {};
    return dir.absolutePath();
}

} // namespace TestSystem
