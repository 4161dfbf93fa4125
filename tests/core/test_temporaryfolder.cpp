/*
 * Exercises TemporaryFolder against real files: its private per-instance folder and lock, the
 * removal of what ended instances left behind, the record of work files inside such a folder, and
 * the choice of a default base. The executable has two roles: main() runs the Qt Test class or,
 * when a variable is set, takes a lock and exits without releasing it. initTestCase() starts that
 * second role once and keeps the lock text it leaves, which the stale-folder tests write beside
 * folders they make by hand. Scenes are built in QTemporaryDir folders and mostly checked through
 * lstat, so that a link counts as a link and not as its target.
 */
#include "util/temporaryfolder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// In a child run of this executable: take the lock at this path and vanish
// without releasing it, as a crashed instance would.
constexpr char abandonLockVariable[] = "PLENMOOR_TEST_ABANDON_LOCK";

// Named like an instance's folder: <pid>-<16 hex digits>.
const QString instanceLikeName = QStringLiteral("4194303-00c0ffee00c0ffee");

// Read, write and search for the owner, nothing for group or others.
constexpr int privateMode = 0700;
// Serves as both user and group id in giveToOtherUser(). It has to differ from the user running
// the tests, or the rows about foreign folders would test nothing.
constexpr uid_t otherUser = 65534;

// Uses lstat, so a dangling link counts as present, where a check that follows links would report
// nothing there. A failed lstat counts as absent.
bool present(const QString &path)
{
    struct stat info
    { };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Keeps the permission bits and drops the file type: 040700 & 07777 gives 0700. The -1 for a
// failed lstat equals no real mode, so a comparison fails instead of passing by accident.
int modeOf(const QString &path)
{
    struct stat info
    { };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

// A link to a folder gives false, because lstat describes the link itself.
bool isRealFolder(const QString &path)
{
    struct stat info
    { };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// WriteOnly empties an existing file first. The file is closed on return, so the content has left
// QFile's buffer before the caller's next step.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A missing file and an empty one give the same result, so only a comparison with non-empty
// content also proves that the file is there.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The path examined and the path recorded are separate, so a test can record the true device and
// inode of a file under another spelling of its path. A failed lstat leaves both numbers 0.
TemporaryFolder::WorkFileEntry entryOf(const QString &path, const QString &recordedAs)
{
    struct stat info
    { };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {recordedAs, 0, 0};
    return {recordedAs, quint64(info.st_dev), quint64(info.st_ino)};
}

// mkpath() also makes missing parents and accepts a folder that already exists. The chmod then
// sets the exact mode whatever the umask, but on the last folder of the path alone.
bool makeFolder(const QString &path, int mode = privateMode)
{
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

bool giveToOtherUser(const QString &path)
{
    return ::chown(QFile::encodeName(path).constData(), otherUser, otherUser) == 0;
}

// Joins without cleaning the path, and `name` may itself hold slashes, as in "album/photo.jpg".
QString child(const QString &folder, const QString &name)
{
    return folder + QLatin1Char('/') + name;
}

// Folders and files in `folder`, links included, sorted.
QStringList entriesOf(const QString &folder)
{
    // Hidden brings in dot files and System brings in dangling links; without them, leftovers of
    // either kind would go unnoticed in the comparisons.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Puts a variable back when the test function ends. QVERIFY and QCOMPARE return from the function
// on failure, so a restoring line at its end would be skipped and later tests would inherit the
// changed value.
class EnvironmentRestorer final
{
public:
    explicit EnvironmentRestorer(const char *name)
        : m_name(name)
    {
        if (qEnvironmentVariableIsSet(name))
            m_value = qgetenv(name);
    }
    ~EnvironmentRestorer()
    {
        if (m_value)
            qputenv(m_name, *m_value);
        else
            qunsetenv(m_name);
    }
    Q_DISABLE_COPY_MOVE(EnvironmentRestorer)

private:
    // The pointer is kept, not the text, so the name must outlive this object; a string literal
    // does.
    const char *m_name;
    // No value means the variable was unset, which the destructor keeps apart from a variable set
    // to an empty value.
    std::optional<QByteArray> m_value;
};

// The current folder belongs to the whole process, so a test that changes it has to put it back,
// also when a failed check returns early.
class CurrentFolderRestorer final
{
public:
    CurrentFolderRestorer()
        : m_previous(QDir::currentPath())
    { }
    ~CurrentFolderRestorer() { QDir::setCurrent(m_previous); }
    Q_DISABLE_COPY_MOVE(CurrentFolderRestorer)

private:
    QString m_previous;
};

} // namespace

// Qt Test runs initTestCase() before the other slots, so the data functions can already use the
// members it fills. A slot whose name ends in _data supplies the rows for the test named before
// that ending, which then runs once for each row.
class TestTemporaryFolder final : public QObject
{
    Q_OBJECT

public:
    // What happens to an instance's folder between two calls of path().
    enum class Damage { Cleared, BaseRemoved, ReplacedByFile, ReplacedByLink };
    // Q_ENUM lets the value travel through a test data column and lets a failed comparison print
    // its name.
    Q_ENUM(Damage)
    enum class BadBase { Empty, Link, File, OtherUsers };
    Q_ENUM(BadBase)
    enum class Runtime {
        Unset,
        EmptyValue,
        Usable,
        TrailingSlash,
        Relative,
        Missing,
        File,
        OtherUsers,
        // From here on the runtime folder itself is usable; what varies is the entry already
        // standing in it where the base belongs.
        BaseIsLink,
        BaseIsFile,
        BaseOfOtherUser,
        BaseTooOpen
    };
    Q_ENUM(Runtime)

private slots:
    void initTestCase();

    void pathIsPrivateFolderInBase();
    void clearRemovesOnlyOwnFolder();
    void clearDoesNotFollowLinkInFolderPlace();
    void clearOfMissingFolderTouchesNothing();
    void pathRecreatesFolder_data();
    void pathRecreatesFolder();
    void instancesDoNotShareFolders();
    void endedInstanceLeavesFolderToRemoveStale();
    void unusableBase_data();
    void unusableBase();

    void removeStale_data();
    void removeStale();
    void removeStaleLeavesLiveAndForeignEntries();
    void removeStaleRemovesRecordedWorkFiles();
    void removeStaleRemovesOnlyWorkFileNames_data();
    void removeStaleRemovesOnlyWorkFileNames();
    void removeStaleReadsOnlyItsOwnRecord_data();
    void removeStaleReadsOnlyItsOwnRecord();
    void recordIsRewrittenInPlace();

    void defaultBase_data();
    void defaultBase();
    void defaultBaseEmptyWhenNothingUsable();

private:
    // What QLockFile wrote for a process that has exited since.
    QByteArray m_abandonedLock;
    // The first line of that lock text, as digits without the newline, for building other lock
    // texts around a pid known to have ended.
    QByteArray m_deadPid;
};

// Runs this executable again in its lock-taking role to get a genuine lock text from a process
// that has really ended. An invented pid could happen to belong to a running process and would
// make the stale rows fail at random. If a check here fails, Qt Test does not go on to the other
// tests.
void TestTemporaryFolder::initTestCase()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString lockPath = child(scratch.path(), QStringLiteral("abandoned.lock"));

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The path travels in the environment because main() looks for it before it starts Qt Test.
    environment.insert(QString::fromLatin1(abandonLockVariable), lockPath);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QCoreApplication::applicationFilePath(), {});
    // Waits without a time limit, and gives false if the child could not be started.
    QVERIFY(process.waitForFinished(-1));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // The child exits with a failure code when it could not take the lock, so 0 means the file was
    // written by its holder.
    QCOMPARE(process.exitCode(), 0);

    // Has to be read here, because scratch removes the lock file when this function ends.
    m_abandonedLock = readFile(lockPath);
    m_deadPid = m_abandonedLock.left(m_abandonedLock.indexOf('\n'));
    bool isNumber = false;
    const qint64 pid = m_deadPid.toLongLong(&isNumber);
    QVERIFY2(isNumber && pid > 0, m_abandonedLock.constData());
    // The child has been reaped: its pid names no process.
    QCOMPARE(::kill(pid_t(pid), 0), -1);
    // Signal 0 checks for the process without sending anything. ESRCH means there is none, where
    // EPERM would mean one that belongs to another user.
    QCOMPARE(errno, ESRCH);
}

// Checks the form of an instance's folder: directly in the base, mode 0700, named after the pid,
// with a lock beside it. A repeated path() must give the same folder.
void TestTemporaryFolder::pathIsPrivateFolderInBase()
{
    QTemporaryDir base;
    QVERIFY(base.isValid());
    TemporaryFolder folder(base.path());

    const QString path = folder.path();
    QVERIFY(!path.isEmpty());
    QCOMPARE(QFileInfo(path).absolutePath(), base.path());
    QVERIFY(isRealFolder(path));
    QCOMPARE(modeOf(path), privateMode);
    // For pid 1234 the name has to start with "1234-".
    QVERIFY(QFileInfo(path).fileName().startsWith(QString::number(QCoreApplication::applicationPid()) + u'-'));
    // The lock stands next to the folder and not in it, so the folder can be emptied or removed
    // while the lock is still held.
    QVERIFY(present(path + QStringLiteral(".lock")));
    QCOMPARE(folder.path(), path);
    QCOMPARE(folder.base(), base.path());
}

// Fills the folder with nested files, a hidden file and links that lead out of it, then checks
// that clear() removes the links themselves and leaves a sibling in the base and the link targets
// as they were.
void TestTemporaryFolder::clearRemovesOnlyOwnFolder()
{
    QTemporaryDir base;
    QTemporaryDir outside;
    QVERIFY(base.isValid() && outside.isValid());
    QVERIFY(writeFile(child(base.path(), QStringLiteral("notes.txt")), "sibling"));
    QVERIFY(writeFile(child(outside.path(), QStringLiteral("keep.txt")), "outside"));
    QVERIFY(makeFolder(child(outside.path(), QStringLiteral("album"))));
    QVERIFY(writeFile(child(outside.path(), QStringLiteral("album/photo.jpg")), "photo"));

    TemporaryFolder folder(base.path());
    const QString path = folder.path();
    QVERIFY(makeFolder(child(path, QStringLiteral("Images"))));
    QVERIFY(writeFile(child(path, QStringLiteral("Images/out1.jpg")), "still"));
    QVERIFY(writeFile(child(path, QStringLiteral(".hidden")), "hidden"));
    // Links out of the folder: to a folder, to a file, and one that leads nowhere.
    QVERIFY(QFile::link(outside.path(), child(path, QStringLiteral("Images/outside"))));
    QVERIFY(QFile::link(child(outside.path(), QStringLiteral("keep.txt")), child(path, QStringLiteral("keep"))));
    // Nothing named "gone" is ever made, so a removal that asks whether the link's target exists
    // would miss this entry and leave the folder non-empty.
    QVERIFY(QFile::link(child(outside.path(), QStringLiteral("gone")), child(path, QStringLiteral("dangling"))));

    folder.clear();

    QVERIFY(!present(path));
    QCOMPARE(readFile(child(base.path(), QStringLiteral("notes.txt"))), QByteArray("sibling"));
    QCOMPARE(entriesOf(outside.path()), QStringList({QStringLiteral("album"), QStringLiteral("keep.txt")}));
    QCOMPARE(readFile(child(outside.path(), QStringLiteral("keep.txt"))), QByteArray("outside"));
    QCOMPARE(readFile(child(outside.path(), QStringLiteral("album/photo.jpg"))), QByteArray("photo"));
    // The instance is still running: its lock stays.
    QVERIFY(present(path + QStringLiteral(".lock")));
}

// Swaps the instance's folder for a link to a folder elsewhere. clear() has to remove the link and
// leave what it points to.
void TestTemporaryFolder::clearDoesNotFollowLinkInFolderPlace()
{
    QTemporaryDir base;
    QTemporaryDir outside;
    QVERIFY(base.isValid() && outside.isValid());
    QVERIFY(writeFile(child(outside.path(), QStringLiteral("keep.txt")), "outside"));

    TemporaryFolder folder(base.path());
    const QString path = folder.path();
    // The name has to be free first, since QFile::link() does not replace an existing entry.
    QVERIFY(QDir(path).removeRecursively());
    QVERIFY(QFile::link(outside.path(), path));

    folder.clear();

    QVERIFY(!present(path));
    QVERIFY(isRealFolder(outside.path()));
    QCOMPARE(entriesOf(outside.path()), QStringList{QStringLiteral("keep.txt")});
}

// Calls clear() before path() has been asked for, and then twice in a row, so the last call finds
// the folder already gone.
void TestTemporaryFolder::clearOfMissingFolderTouchesNothing()
{
    QTemporaryDir base;
    QVERIFY(base.isValid());
    QVERIFY(writeFile(child(base.path(), QStringLiteral("notes.txt")), "sibling"));

    TemporaryFolder folder(base.path());
    // Taken after construction on purpose. The last check expects this same list after path() and
    // clear(), and clear() keeps the lock, so the lock has to be in the base by the time the
    // constructor returns.
    const QStringList before = entriesOf(base.path());
    folder.clear();
    QCOMPARE(entriesOf(base.path()), before);

    const QString path = folder.path();
    folder.clear();
    folder.clear();
    QVERIFY(!present(path));
    QCOMPARE(entriesOf(base.path()), before);
}

void TestTemporaryFolder::pathRecreatesFolder_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::newRow("after clear") << Damage::Cleared;
    QTest::newRow("after the whole base was removed") << Damage::BaseRemoved;
    QTest::newRow("a file in its place") << Damage::ReplacedByFile;
    QTest::newRow("a link in its place") << Damage::ReplacedByLink;
}

// Damages the folder behind the object's back and asks for path() again. The same name has to come
// back as a real, empty, private folder, with the base private too.
void TestTemporaryFolder::pathRecreatesFolder()
{
    QFETCH(Damage, damage);
    QTemporaryDir scratch;
    QTemporaryDir outside;
    QVERIFY(scratch.isValid() && outside.isValid());
    // Mode 0755 differs from the 0700 that path() gives, so a removal or a chmod that reached this
    // folder through the link would show in the last checks.
    QVERIFY(makeFolder(child(outside.path(), QStringLiteral("kept")), 0755));
    const QString base = child(scratch.path(), QStringLiteral("base"));
    QVERIFY(makeFolder(base));

    TemporaryFolder folder(base);
    const QString path = folder.path();
    QVERIFY(writeFile(child(path, QStringLiteral("old.jpg")), "old"));

    switch (damage) {
    case Damage::Cleared:
        folder.clear();
        break;
    case Damage::BaseRemoved:
        // This takes the lock file along with the base, so path() has to make the base, the lock
        // and the folder anew.
        QVERIFY(QDir(base).removeRecursively());
        break;
    case Damage::ReplacedByFile:
        QVERIFY(QDir(path).removeRecursively());
        QVERIFY(writeFile(path, "not a folder"));
        break;
    case Damage::ReplacedByLink:
        QVERIFY(QDir(path).removeRecursively());
        QVERIFY(QFile::link(outside.path(), path));
        break;
    }

    QCOMPARE(folder.path(), path);
    QVERIFY(isRealFolder(path));
    QCOMPARE(modeOf(path), privateMode);
    // An empty list also shows that old.jpg did not survive in the rows where the folder was
    // merely replaced.
    QCOMPARE(entriesOf(path), QStringList());
    QCOMPARE(modeOf(base), privateMode);
    QCOMPARE(entriesOf(outside.path()), QStringList{QStringLiteral("kept")});
    QCOMPARE(modeOf(child(outside.path(), QStringLiteral("kept"))), 0755);

    // Locked again, so another instance does not take the folder for a stale one.
    QVERIFY(present(path + QStringLiteral(".lock")));
    TemporaryFolder::removeStale(base);
    QVERIFY(isRealFolder(path));
}

// Both objects live in one process and share its pid, so the rest of the name has to keep them
// apart. The files have equal names, so a shared folder would show as overwritten content.
void TestTemporaryFolder::instancesDoNotShareFolders()
{
    QTemporaryDir base;
    QVERIFY(base.isValid());
    TemporaryFolder first(base.path());
    TemporaryFolder second(base.path());
    const QString firstPath = first.path();
    const QString secondPath = second.path();
    QVERIFY(!firstPath.isEmpty());
    QVERIFY(!secondPath.isEmpty());
    QVERIFY(firstPath != secondPath);
    QVERIFY(writeFile(child(firstPath, QStringLiteral("out6.jpg")), "first"));
    QVERIFY(writeFile(child(secondPath, QStringLiteral("out6.jpg")), "second"));

    first.clear();

    QVERIFY(!present(firstPath));
    QCOMPARE(second.path(), secondPath);
    QCOMPARE(readFile(child(secondPath, QStringLiteral("out6.jpg"))), QByteArray("second"));

    // Each sees the other as running.
    TemporaryFolder::removeStale(base.path());
    QCOMPARE(readFile(child(secondPath, QStringLiteral("out6.jpg"))), QByteArray("second"));
    // The first instance has a lock but no folder at this point; removeStale() must not take that
    // lock for a leftover.
    QVERIFY(present(firstPath + QStringLiteral(".lock")));
}

// The destructor gives up the lock but leaves the folder and its files. A folder without a lock
// counts as stale, so the next removeStale() takes it.
void TestTemporaryFolder::endedInstanceLeavesFolderToRemoveStale()
{
    QTemporaryDir base;
    QVERIFY(base.isValid());
    QString path;
    {
        // The inner block ends the instance while the base is still there to look at.
        TemporaryFolder folder(base.path());
        path = folder.path();
        QVERIFY(writeFile(child(path, QStringLiteral("out1.jpg")), "still"));
    }
    QCOMPARE(readFile(child(path, QStringLiteral("out1.jpg"))), QByteArray("still"));
    QVERIFY(!present(path + QStringLiteral(".lock")));

    TemporaryFolder::removeStale(base.path());

    QCOMPARE(entriesOf(base.path()), QStringList());
}

void TestTemporaryFolder::unusableBase_data()
{
    QTest::addColumn<BadBase>("kind");
    QTest::newRow("empty") << BadBase::Empty;
    QTest::newRow("a link to a folder") << BadBase::Link;
    QTest::newRow("a file") << BadBase::File;
    QTest::newRow("another user's folder") << BadBase::OtherUsers;
}

// Nothing may be written or removed when the base cannot be trusted, least of
// all in the current folder, which an empty path would mean to QDir.
void TestTemporaryFolder::unusableBase()
{
    QFETCH(BadBase, kind);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString target = child(scratch.path(), QStringLiteral("target"));
    QVERIFY(makeFolder(target, 0755));
    // Bait: named like an instance's folder and without a lock, so removeStale() would delete it
    // if it accepted the base, as the row "folder whose lock is gone" shows for a usable one.
    QVERIFY(makeFolder(child(target, instanceLikeName), 0755));
    QVERIFY(writeFile(child(target, instanceLikeName + QStringLiteral("/still.jpg")), "still"));
    // Declared after scratch and so destroyed before it: the process has left the folder by the
    // time scratch is removed.
    CurrentFolderRestorer restoreCurrent;
    QVERIFY(QDir::setCurrent(target));

    QString base;
    switch (kind) {
    case BadBase::Empty:
        break;
    case BadBase::Link:
        base = child(scratch.path(), QStringLiteral("link"));
        QVERIFY(QFile::link(target, base));
        break;
    case BadBase::File:
        base = child(scratch.path(), QStringLiteral("file"));
        QVERIFY(writeFile(base, "plain"));
        break;
    case BadBase::OtherUsers:
        if (::geteuid() != 0)
            QSKIP("handing a folder to another user needs root");
        // Root can write here whoever owns the folder, so the refusal has to come from looking at
        // the owner and not from a failed write.
        base = target;
        QVERIFY(giveToOtherUser(target));
        break;
    }

    TemporaryFolder folder(base);
    QCOMPARE(folder.path(), QString());
    QCOMPARE(folder.base(), QString());
    folder.clear();
    TemporaryFolder::removeStale(base);

    QCOMPARE(entriesOf(target), QStringList{instanceLikeName});
    QCOMPARE(readFile(child(target, instanceLikeName + QStringLiteral("/still.jpg"))), QByteArray("still"));
    // A refused base is not tightened to 0700 either.
    QCOMPARE(modeOf(target), 0755);
    if (kind == BadBase::File)
        QCOMPARE(readFile(base), QByteArray("plain"));
}

// Builds lock texts from the genuine one by changing a line at a time, so each row turns on the
// pid, the host, the boot or the lack of content.
void TestTemporaryFolder::removeStale_data()
{
    QTest::addColumn<QByteArray>("lockContent"); // null: no lock file at all
    QTest::addColumn<bool>("removed");

    const QByteArray ownPid = QByteArray::number(QCoreApplication::applicationPid());
    // Five lines, each ended by a newline, split into six parts. The rows below read up to
    // lines[4], so a text of another shape must stop here.
    const QList<QByteArray> lines = m_abandonedLock.split('\n');
    // pid, program name, host name, machine id, boot id (and an empty tail)
    QCOMPARE(lines.size(), 6);

    QTest::newRow("lock of an exited instance") << m_abandonedLock << true;
    // Without machine and boot ids, the host name is all that ties the pid to this machine.
    QTest::newRow("three-line lock of an exited instance")
        << QByteArray(m_deadPid + '\n' + lines[1] + '\n' + QSysInfo::machineHostName().toUtf8() + '\n') << true;
    QTest::newRow("folder whose lock is gone") << QByteArray() << true;
    // The row needs a boot id to differ from, so it is left out where the system has none. Its pid
    // is this running process, yet the other boot id proves that the lock's owner was a different
    // one.
    if (!QSysInfo::bootUniqueId().isEmpty()) {
        QTest::newRow("lock from before a reboot, its pid taken since")
            << QByteArray(ownPid + '\n' + lines[1] + '\n' + lines[2] + '\n' + lines[3] + "\nnot-this-boot\n") << true;
    }

    QTest::newRow("lock of a running instance")
        << QByteArray(ownPid + '\n' + lines[1] + '\n' + lines[2] + '\n' + lines[3] + '\n' + lines[4] + '\n') << false;
    // The pid has ended here, but that says nothing about a process on another machine, so the
    // folder has to stay.
    QTest::newRow("lock of an instance on another machine")
        << QByteArray(m_deadPid
                      + "\nplenmoor\nelsewhere.invalid\n0123456789abcdef0123456789abcdef\n"
                        "fedcba98-7654-3210-fedc-ba9876543210\n")
        << false;
    // QByteArray("") is empty but not null, so the test makes a lock file of zero bytes, unlike
    // the QByteArray() row, which makes none.
    QTest::newRow("lock still being written") << QByteArray("") << false;
}

void TestTemporaryFolder::removeStale()
{
    QFETCH(QByteArray, lockContent);
    QFETCH(bool, removed);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString folder = child(base.path(), instanceLikeName);
    const QString lock = folder + QStringLiteral(".lock");
    // Makes the instance's folder as well, as the parent of Images, so removal has to work through
    // a nested folder.
    QVERIFY(makeFolder(child(folder, QStringLiteral("Images"))));
    QVERIFY(writeFile(child(folder, QStringLiteral("Images/out3.jpg")), "still"));
    if (!lockContent.isNull()) {
        QVERIFY(writeFile(lock, lockContent));
        // An instance may run for hours: the lock's age alone must not make it stale.
        QFile lockFile(lock);
        // ReadWrite keeps the content just written; WriteOnly would empty the file.
        QVERIFY(lockFile.open(QIODevice::ReadWrite));
        // Three hours back, 10800 seconds, is far beyond the 30 seconds after which QLockFile by
        // default treats a lock as old.
        QVERIFY(lockFile.setFileTime(QDateTime::currentDateTime().addSecs(qint64(-3) * 3600),
                                     QFileDevice::FileModificationTime));
    }

    TemporaryFolder::removeStale(base.path());

    if (removed) {
        // The base has to be empty, so the lock file must go together with its folder.
        QCOMPARE(entriesOf(base.path()), QStringList());
    } else {
        QCOMPARE(readFile(child(folder, QStringLiteral("Images/out3.jpg"))), QByteArray("still"));
        // The rows that keep the folder each have a lock, and its text must not change.
        QCOMPARE(readFile(lock), lockContent);
    }
}

// Puts a live instance, folders with almost matching names and one truly stale folder into the
// same base. A single removeStale() has to take the last and its lock, and nothing else.
void TestTemporaryFolder::removeStaleLeavesLiveAndForeignEntries()
{
    QTemporaryDir base;
    QTemporaryDir outside;
    QVERIFY(base.isValid() && outside.isValid());
    QVERIFY(writeFile(child(outside.path(), QStringLiteral("keep.txt")), "outside"));

    TemporaryFolder live(base.path());
    const QString livePath = live.path();
    QVERIFY(writeFile(child(livePath, QStringLiteral("out6.jpg")), "live"));

    // Not named like an instance's folder, whatever else they look like.
    const QStringList foreign = {
        QStringLiteral("notes.txt"),
        QStringLiteral("Images"),
        QStringLiteral("123-abc"),
        QStringLiteral("4194303-00C0FFEE00C0FFEE"),
        instanceLikeName + QStringLiteral(".txt"),
        QStringLiteral("x") + instanceLikeName,
    };
    // None of them has a lock, so the name alone has to spare them: "123-abc" has too few hex
    // digits, the upper-case one differs in case, and the last two carry a suffix or a prefix.
    for (const QString &name : foreign)
        QVERIFY(makeFolder(child(base.path(), name)));

    // A stale folder with links out of it.
    const QString stale = child(base.path(), instanceLikeName);
    QVERIFY(makeFolder(stale));
    QVERIFY(QFile::link(outside.path(), child(stale, QStringLiteral("outside"))));
    QVERIFY(QFile::link(child(outside.path(), QStringLiteral("keep.txt")), child(stale, QStringLiteral("keep"))));
    QVERIFY(writeFile(stale + QStringLiteral(".lock"), m_abandonedLock));

    TemporaryFolder::removeStale(base.path());

    QStringList expected = foreign;
    expected << QFileInfo(livePath).fileName() << QFileInfo(livePath).fileName() + QStringLiteral(".lock");
    // entriesOf() returns names in sorted order, so the expected list needs the same order.
    expected.sort();
    QCOMPARE(entriesOf(base.path()), expected);
    QCOMPARE(readFile(child(livePath, QStringLiteral("out6.jpg"))), QByteArray("live"));
    QCOMPARE(entriesOf(outside.path()), QStringList{QStringLiteral("keep.txt")});
    QCOMPARE(readFile(child(outside.path(), QStringLiteral("keep.txt"))), QByteArray("outside"));
}

// Work files lie outside the instance's folder, next to the videos, and are found through the
// record in it. removeStale() may delete such a file if the entry at the recorded path still has
// the recorded device and inode.
void TestTemporaryFolder::removeStaleRemovesRecordedWorkFiles()
{
    QTemporaryDir base;
    QTemporaryDir videos;
    QVERIFY(base.isValid() && videos.isValid());
    // Hides the two-argument helper of the same name within this test; here the path examined is
    // also the path recorded.
    const auto entryOf = [](const QString &path) {
        struct stat info
        { };
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            return TemporaryFolder::WorkFileEntry{path, 0, 0};
        return TemporaryFolder::WorkFileEntry{path, quint64(info.st_dev), quint64(info.st_ino)};
    };
    const QString elsewhere = child(videos.path(), QStringLiteral("elsewhere"));
    QVERIFY(makeFolder(elsewhere));

    const QString stale = child(base.path(), instanceLikeName);
    QVERIFY(makeFolder(stale));
    QVERIFY(writeFile(stale + QStringLiteral(".lock"), m_abandonedLock));
    // Still the recorded file, whatever its name holds.
    const QString ours = child(videos.path(), QStringLiteral(".out.mp4.aB3dE5.mp4"));
    // The newline, space and percent sign have to come back from the record unchanged, or the file
    // would not be found.
    const QString oddName = child(videos.path(), QStringLiteral(".odd name\n100%.mp4.Xy12zW.mp4"));
    // Another file has taken the recorded name since.
    const QString retaken = child(videos.path(), QStringLiteral(".retaken.mp4.q1w2e3.mp4"));
    // A link now stands at the name, to the recorded file moved elsewhere.
    const QString linked = child(videos.path(), QStringLiteral(".linked.mp4.r4t5y6.mp4"));
    const QString movedAway = child(elsewhere, QStringLiteral("kept.mp4"));
    // Each file is recorded while it is still the one just written; the swaps that follow then
    // leave the record out of date.
    for (const QString &path : {ours, oddName, retaken, linked}) {
        QVERIFY(writeFile(path, "work"));
        QVERIFY(TemporaryFolder::recordWorkFile(stale, entryOf(path)));
    }
    // The newcomer is written while the recorded file still exists, so the two cannot share an
    // inode. Deleting first and writing again could reuse the old number and make the files look
    // the same.
    QVERIFY(writeFile(retaken + QStringLiteral(".new"), "someone else's"));
    QVERIFY(::rename(QFile::encodeName(retaken + QStringLiteral(".new")).constData(),
                     QFile::encodeName(retaken).constData())
            == 0);
    // A rename keeps the inode, so the link made next leads to exactly the recorded file. A check
    // that follows links would match and remove something; lstat sees the link's own inode.
    QVERIFY(::rename(QFile::encodeName(linked).constData(), QFile::encodeName(movedAway).constData()) == 0);
    QVERIFY(QFile::link(movedAway, linked));
    // Recording adds to the list, and the swaps above do not touch it.
    QCOMPARE(TemporaryFolder::recordedWorkFiles(stale).size(), 4);

    // A running instance's work file stays, recorded or not.
    TemporaryFolder live(base.path());
    const QString liveWork = child(videos.path(), QStringLiteral(".live.mp4.u7i8o9.mp4"));
    QVERIFY(writeFile(liveWork, "live"));
    QVERIFY(TemporaryFolder::recordWorkFile(live.path(), entryOf(liveWork)));

    TemporaryFolder::removeStale(base.path());

    QVERIFY(!present(stale));
    QVERIFY(!present(ours));
    QVERIFY(!present(oddName));
    QCOMPARE(readFile(retaken), QByteArray("someone else's"));
    QVERIFY(present(linked));
    QCOMPARE(readFile(movedAway), QByteArray("work"));
    QCOMPARE(readFile(liveWork), QByteArray("live"));
    QCOMPARE(TemporaryFolder::recordedWorkFiles(live.path()), QList{entryOf(liveWork)});

    QVERIFY(TemporaryFolder::forgetWorkFile(live.path(), liveWork));
    QCOMPARE(TemporaryFolder::recordedWorkFiles(live.path()), QList<TemporaryFolder::WorkFileEntry>());
}

void TestTemporaryFolder::removeStaleRemovesOnlyWorkFileNames_data()
{
    QTest::addColumn<QString>("name");     // made in the videos folder
    QTest::addColumn<QString>("recorded"); // VIDEOS: the videos folder, LINK: a link to it
    QTest::addColumn<bool>("removed");

    // A leading dot, a name, a tag of six letters and digits, and the ending. The rows about names
    // spoil one of these parts or more.
    const QString work = QStringLiteral(".out.mp4.aB3dE5.mp4");
    QTest::newRow("work file") << work << QStringLiteral("VIDEOS/") + work << true;
    QTest::newRow("work file of a long name")
        << QStringLiteral(".Resized.mp4.Zz09aQ.mp4") << QStringLiteral("VIDEOS/.Resized.mp4.Zz09aQ.mp4") << true;
    QTest::newRow("user's video") << QStringLiteral("holiday.mp4") << QStringLiteral("VIDEOS/holiday.mp4") << false;
    QTest::newRow("hidden file of another form")
        << QStringLiteral(".holiday.mp4") << QStringLiteral("VIDEOS/.holiday.mp4") << false;
    // The tag "aB3dE" has five characters where six are needed.
    QTest::newRow("tag too short") << QStringLiteral(".out.mp4.aB3dE.mp4")
                                   << QStringLiteral("VIDEOS/.out.mp4.aB3dE.mp4") << false;
    QTest::newRow("not hidden") << QStringLiteral("out.mp4.aB3dE5.mp4") << QStringLiteral("VIDEOS/out.mp4.aB3dE5.mp4")
                                << false;
    // From this row on the name is right and the path leads to the very same file; the way the
    // path is spelled has to rule it out.
    QTest::newRow("through a linked folder") << work << QStringLiteral("LINK/") + work << false;
    QTest::newRow("doubled slash") << work << QStringLiteral("VIDEOS//") + work << false;
    QTest::newRow("dot-dot step") << work << QStringLiteral("VIDEOS/sub/../") + work << false;
    QTest::newRow("dot step") << work << QStringLiteral("VIDEOS/./") + work << false;
}

// In each row the entry carries the real device and inode of the file, so a refusal can come from
// the recorded path alone.
void TestTemporaryFolder::removeStaleRemovesOnlyWorkFileNames()
{
    // A record entry is trusted only as far as the application names its work files: hidden,
    // its own pattern, in a folder reached without links or detours.
    QFETCH(QString, name);
    QFETCH(QString, recorded);
    QFETCH(bool, removed);
    QTemporaryDir base;
    QTemporaryDir videos;
    QTemporaryDir links;
    QVERIFY(base.isValid() && videos.isValid() && links.isValid());
    // Has to exist, or the path with "sub/../" would lead nowhere and the row would pass for the
    // wrong reason.
    QVERIFY(makeFolder(child(videos.path(), QStringLiteral("sub"))));
    const QString linkedFolder = child(links.path(), QStringLiteral("videos"));
    QVERIFY(QFile::link(videos.path(), linkedFolder));
    const QString file = child(videos.path(), name);
    QVERIFY(writeFile(file, "video"));

    const QString stale = child(base.path(), instanceLikeName);
    QVERIFY(makeFolder(stale));
    QVERIFY(writeFile(stale + QStringLiteral(".lock"), m_abandonedLock));
    // Fills in the real folders: with the videos in /tmp/v, "VIDEOS/sub/../a" is recorded as
    // "/tmp/v/sub/../a".
    QVERIFY(
        TemporaryFolder::recordWorkFile(stale, entryOf(file, recorded.replace(QStringLiteral("VIDEOS"), videos.path())
                                                                 .replace(QStringLiteral("LINK"), linkedFolder))));

    TemporaryFolder::removeStale(base.path());

    // The stale folder goes in each row; an entry that is refused does not hold up its removal.
    QVERIFY(!present(stale));
    QCOMPARE(present(file), !removed);
    if (!removed)
        QCOMPARE(readFile(file), QByteArray("video"));
}

void TestTemporaryFolder::removeStaleReadsOnlyItsOwnRecord_data()
{
    QTest::addColumn<bool>("folderIsLink"); // else the record in it is a link
    QTest::newRow("stale folder is a link to a user's folder") << true;
    QTest::newRow("record is a link to a user's file") << false;
}

// Lets a link stand in for the stale folder or for the record in it. removeStale() has to delete
// the link without reading the list behind it, so the work file and the user's file both stay.
void TestTemporaryFolder::removeStaleReadsOnlyItsOwnRecord()
{
    QFETCH(bool, folderIsLink);
    QTemporaryDir base;
    QTemporaryDir videos;
    QTemporaryDir user;
    QVERIFY(base.isValid() && videos.isValid() && user.isValid());
    // Named like a work file, with the recorded device and inode: only where the record is read
    // from can keep it.
    const QString work = child(videos.path(), QStringLiteral(".out.mp4.aB3dE5.mp4"));
    QVERIFY(writeFile(work, "video"));
    // The user's own file called "workfiles", listing it.
    QVERIFY(TemporaryFolder::recordWorkFile(user.path(), entryOf(work, work)));
    const QString userRecord = child(user.path(), QStringLiteral("workfiles"));
    QVERIFY(present(userRecord));
    // Kept for comparison, since the user's file could also be harmed by being rewritten or
    // emptied through the link.
    const QByteArray userRecordContent = readFile(userRecord);

    const QString stale = child(base.path(), instanceLikeName);
    if (folderIsLink) {
        QVERIFY(QFile::link(user.path(), stale));
    } else {
        QVERIFY(makeFolder(stale));
        QVERIFY(QFile::link(userRecord, child(stale, QStringLiteral("workfiles"))));
    }
    // With a matching name and the lock of an ended process, the entry counts as stale in both
    // rows.
    QVERIFY(writeFile(stale + QStringLiteral(".lock"), m_abandonedLock));

    TemporaryFolder::removeStale(base.path());

    QVERIFY(!present(stale));
    QCOMPARE(readFile(work), QByteArray("video"));
    QCOMPARE(readFile(userRecord), userRecordContent);
}

void TestTemporaryFolder::recordIsRewrittenInPlace()
{
    // Replacing, shortening or removing the record would free a block, which waits on a disk
    // mounted with discard: the same file, never shorter, holds each new list.
    QTemporaryDir base;
    QVERIFY(base.isValid());
    TemporaryFolder folder(base.path());
    const QString record = folder.path() + QStringLiteral("/workfiles");
    // No file needs to exist at these paths: the test is about the list itself, so device and
    // inode are made-up numbers.
    const TemporaryFolder::WorkFileEntry longer{QStringLiteral("/videos/a rather long name of a work file.mp4"), 1, 2};
    const TemporaryFolder::WorkFileEntry shorter{QStringLiteral("/v/b.mp4"), 3, 4};
    QVERIFY(TemporaryFolder::recordWorkFile(folder.path(), longer));
    QVERIFY(TemporaryFolder::recordWorkFile(folder.path(), shorter));
    struct stat first
    { };
    // Taken with both entries recorded, which is the longest list in this test and so the size the
    // file has to keep.
    QCOMPARE(::stat(QFile::encodeName(record).constData(), &first), 0);

    // Forgets the longer entry first and then the last one, so the list shrinks twice, finally to
    // nothing.
    for (const QString &path : {longer.path, shorter.path}) {
        QVERIFY(TemporaryFolder::forgetWorkFile(folder.path(), path));
        struct stat now
        { };
        QCOMPARE(::stat(QFile::encodeName(record).constData(), &now), 0);
        // An equal inode shows that the file was not replaced by a new one, an equal size that it
        // was not cut short.
        QCOMPARE(now.st_ino, first.st_ino);
        QCOMPARE(now.st_size, first.st_size);
    }
    // What fills the unused rest of the file must not be read as entries.
    QCOMPARE(TemporaryFolder::recordedWorkFiles(folder.path()), QList<TemporaryFolder::WorkFileEntry>());
    QVERIFY(TemporaryFolder::recordWorkFile(folder.path(), shorter));
    // A short list now lies over a place that held a longer one; leftovers of the longer must not
    // turn up behind it.
    QCOMPARE(TemporaryFolder::recordedWorkFiles(folder.path()), QList{shorter});
}

void TestTemporaryFolder::defaultBase_data()
{
    QTest::addColumn<Runtime>("runtime");
    QTest::addColumn<bool>("inRuntime"); // else in the cache location

    QTest::newRow("runtime folder") << Runtime::Usable << true;
    QTest::newRow("runtime folder with a trailing slash") << Runtime::TrailingSlash << true;
    // The user's own base with mode 0755 is not refused but tightened to 0700, as the test checks
    // afterwards.
    QTest::newRow("existing base too open") << Runtime::BaseTooOpen << true;
    QTest::newRow("unset") << Runtime::Unset << false;
    QTest::newRow("empty") << Runtime::EmptyValue << false;
    QTest::newRow("relative") << Runtime::Relative << false;
    QTest::newRow("missing") << Runtime::Missing << false;
    QTest::newRow("a file") << Runtime::File << false;
    QTest::newRow("another user's runtime folder") << Runtime::OtherUsers << false;
    QTest::newRow("base is a link") << Runtime::BaseIsLink << false;
    QTest::newRow("base is a file") << Runtime::BaseIsFile << false;
    QTest::newRow("base of another user") << Runtime::BaseOfOtherUser << false;
}

// Starts from a usable runtime folder, spoils it as the row says, and checks which base is chosen:
// the one in the runtime folder, or the one in the cache location as fallback.
void TestTemporaryFolder::defaultBase()
{
    QFETCH(Runtime, runtime);
    QFETCH(bool, inRuntime);
    if ((runtime == Runtime::OtherUsers || runtime == Runtime::BaseOfOtherUser) && ::geteuid() != 0)
        QSKIP("handing a folder to another user needs root");

    const EnvironmentRestorer restoreRuntime("XDG_RUNTIME_DIR");
    const EnvironmentRestorer restoreCache("XDG_CACHE_HOME");
    CurrentFolderRestorer restoreCurrent;
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString runtimeDir = child(scratch.path(), QStringLiteral("run"));
    const QString cacheDir = child(scratch.path(), QStringLiteral("cache"));
    const QString elsewhere = child(scratch.path(), QStringLiteral("elsewhere"));
    const QString runtimeBase = child(runtimeDir, QStringLiteral("plenmoor"));
    QVERIFY(makeFolder(runtimeDir));
    QVERIFY(makeFolder(elsewhere, 0755));
    // The cache folder is named but not made, so the fallback has to create it together with the
    // base inside it.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheDir));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir));

    switch (runtime) {
    case Runtime::Usable:
        break;
    case Runtime::TrailingSlash:
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir + QLatin1Char('/')));
        break;
    case Runtime::BaseTooOpen:
        QVERIFY(makeFolder(runtimeBase, 0755));
        break;
    case Runtime::Unset:
        qunsetenv("XDG_RUNTIME_DIR");
        break;
    case Runtime::EmptyValue:
        qputenv("XDG_RUNTIME_DIR", QByteArray());
        break;
    case Runtime::Relative:
        // From this current folder "run" does lead to the usable runtime folder, so the value's
        // being relative is the one thing that can rule it out.
        QVERIFY(QDir::setCurrent(scratch.path()));
        qputenv("XDG_RUNTIME_DIR", "run");
        break;
    case Runtime::Missing:
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(child(scratch.path(), QStringLiteral("absent"))));
        break;
    case Runtime::File:
        QVERIFY(writeFile(child(scratch.path(), QStringLiteral("file")), "plain"));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(child(scratch.path(), QStringLiteral("file"))));
        break;
    case Runtime::OtherUsers:
        QVERIFY(giveToOtherUser(runtimeDir));
        break;
    case Runtime::BaseIsLink:
        QVERIFY(QFile::link(elsewhere, runtimeBase));
        break;
    case Runtime::BaseIsFile:
        QVERIFY(writeFile(runtimeBase, "plain"));
        break;
    case Runtime::BaseOfOtherUser:
        // Mode 0755 makes a chmod visible: root could tighten this folder although another user
        // owns it.
        QVERIFY(makeFolder(runtimeBase, 0755));
        QVERIFY(giveToOtherUser(runtimeBase));
        break;
    }

    const QString expected = inRuntime ? runtimeBase : child(cacheDir, QStringLiteral("plenmoor"));
    QCOMPARE(TemporaryFolder::defaultBase(), expected);
    QVERIFY(isRealFolder(expected));
    QCOMPARE(modeOf(expected), privateMode);

    // A base refused is left as it was; a link's target is not touched.
    QCOMPARE(entriesOf(elsewhere), QStringList());
    QCOMPARE(modeOf(elsewhere), 0755);
    if (runtime == Runtime::BaseIsFile)
        QCOMPARE(readFile(runtimeBase), QByteArray("plain"));
    if (runtime == Runtime::BaseOfOtherUser)
        QCOMPARE(modeOf(runtimeBase), 0755);
    // In the three rows left out the test itself put an entry there. In the other fallback rows
    // nothing may have been created in the runtime folder.
    if (!inRuntime && runtime != Runtime::BaseIsLink && runtime != Runtime::BaseIsFile
        && runtime != Runtime::BaseOfOtherUser)
        QVERIFY(!present(runtimeBase));
}

// Leaves neither place usable: no runtime folder, and a link where the base in the cache location
// belongs. The result has to be empty, with the link's target unchanged.
void TestTemporaryFolder::defaultBaseEmptyWhenNothingUsable()
{
    const EnvironmentRestorer restoreRuntime("XDG_RUNTIME_DIR");
    const EnvironmentRestorer restoreCache("XDG_CACHE_HOME");
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString cacheDir = child(scratch.path(), QStringLiteral("cache"));
    const QString elsewhere = child(scratch.path(), QStringLiteral("elsewhere"));
    QVERIFY(makeFolder(cacheDir));
    QVERIFY(makeFolder(elsewhere, 0755));
    QVERIFY(QFile::link(elsewhere, child(cacheDir, QStringLiteral("plenmoor"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheDir));
    qunsetenv("XDG_RUNTIME_DIR");

    QCOMPARE(TemporaryFolder::defaultBase(), QString());
    QCOMPARE(entriesOf(elsewhere), QStringList());
    QCOMPARE(modeOf(elsewhere), 0755);

    // An empty default base can be passed straight on: the object then gives an empty path, as in
    // unusableBase().
    TemporaryFolder folder(TemporaryFolder::defaultBase());
    QCOMPARE(folder.path(), QString());
}

// Written out instead of using a QTEST_MAIN macro, because the role has to be chosen before Qt
// Test takes over.
int main(int argc, char *argv[])
{
    // The child leaves within this block, so it cannot reach initTestCase() and start a child of
    // its own.
    if (const QString lockPath = qEnvironmentVariable(abandonLockVariable); !lockPath.isEmpty()) {
        // tryLock(0) does not wait: if the lock cannot be had at once, the child reports failure
        // and initTestCase() stops on the exit code.
        QLockFile lock(lockPath);
        // _Exit skips the destructor that would release the lock.
        std::_Exit(lock.tryLock(0) ? EXIT_SUCCESS : EXIT_FAILURE);
    }
    // initTestCase() needs the application object to find the path of this executable.
    QCoreApplication app(argc, argv);
    TestTemporaryFolder test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_temporaryfolder.moc"
