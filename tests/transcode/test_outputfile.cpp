/*
 * Checks, on real files in temporary folders, how a finished video gets to its output name. A
 * WorkFile is created as a hidden file in the folder where the output will stand, is filled by the
 * test in place of the real tools, and is then committed to the output's name or removed. What
 * stands at the output when create() runs decides what commit() may replace, so the tests change
 * the folder between these two calls. The OutputFile tests cover the question that comes earlier,
 * whether a chosen output has to be refused. Helpers read modes, links and inodes directly,
 * because the expected results depend on which file bears a name as much as on its content.
 */
#include "transcode/outputfile.h"
#include "util/temporaryfolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The marker keeps a missing or unreadable file from comparing equal to an empty one, and it shows
// up in the failure message.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Writing over an existing file truncates it and keeps its inode, so this also serves as a rewrite
// in place; replaceWith() is the counterpart that changes the inode. A short write counts as
// failure.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// Restores the process umask when a test row ends, however it ends.
class UmaskGuard final
{
public:
    // umask() can only be read by setting it, so the one call both installs the new mask and
    // yields the old one. The mask belongs to the whole process, and a leaked one would change the
    // modes of files made by later rows.
    explicit UmaskGuard(mode_t mask)
        : m_previous(::umask(mask))
    { }
    ~UmaskGuard() { ::umask(m_previous); }
    // A copy would restore the mask a second time, at the end of its own life.
    UmaskGuard(const UmaskGuard &) = delete;
    UmaskGuard &operator=(const UmaskGuard &) = delete;

private:
    mode_t m_previous;
};

// Permission bits with setuid, setgid and sticky, but without the file type: a regular file's
// 0100644 becomes 0644. Links are followed. On failure the result is -1, which no masked mode can
// equal.
int modeOf(const QString &path)
{
    // The struct keyword is required because stat is also the name of a function.
    struct stat status
    { };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

// What a symbolic link holds; empty when `path` is no link.
QString linkText(const QString &path)
{
    char buffer[4096];
    // readlink() writes no terminating null, so the text is cut by the returned length. A path
    // that is no link gives -1 and ends as the empty string.
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return length > 0 ? QFile::decodeName(QByteArray(buffer, int(length))) : QString();
}

// Names, without their folder, of the files that start with a dot. Work files are named that way,
// so an empty list after a commit means that none was left behind.
QStringList hiddenIn(const QString &folder)
{
    return QDir(folder)
        .entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        .filter(QRegularExpression(QStringLiteral("^\\.")));
}

// Call this after the content is written, since a later write would set the date anew. ReadWrite
// opens the file without truncating it.
bool setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime);
}

// A file put at `path` in one step, as another program saving there would: a new inode.
bool replaceWith(const QString &path, const QByteArray &content)
{
    // A sibling name keeps both files on one file system, which rename() needs. Both files also
    // exist at the same moment, so their inode numbers must differ; deleting and writing again
    // could get the old number back.
    const QString other = path + QStringLiteral(".other");
    return writeFile(other, content)
           && ::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0;
}

} // namespace

// Qt Test calls initTestCase() first, then the slots in the order they are declared, running each
// test once for every row of its _data function.
class TestOutputFile final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void temporaryBeside_data();
    void temporaryBeside();
    void temporaryNamesDiffer();
    void temporaryFailure_data();
    void temporaryFailure();
    void commitReplaces();
    void commitFailure();
    void sameFile_data();
    void sameFile();

    // The input seen through another view, and outputs that would be deleted at quit.
    void refusal_data();
    void refusal();

    // The work file against whatever stands at the output when it is committed.
    void commitAgainstWhatIsThere_data();
    void commitAgainstWhatIsThere();
    void commitModes_data();
    void commitModes();
    void writesThroughLinks_data();
    void writesThroughLinks();
    void replacingNothingTakesNoLink_data();
    void replacingNothingTakesNoLink();
    void folderMovedMeanwhile_data();
    void folderMovedMeanwhile();
    void removesOnlyItsOwnFile();
    void recordedUntilCommitted();

private:
    // Shared by the tests and rows that use it, so files made by one remain for the next. Tests
    // that list everything left in a folder make a QTemporaryDir of their own.
    QTemporaryDir m_dir;
};

// Lays out the names that later tests rely on: x and y have equal content but are two files, while
// "hard x" is a second name of x's inode. If a check fails here, Qt Test runs none of the test
// functions.
void TestOutputFile::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("x")), "x"));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("y")), "x"));
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("dir")));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("dir/x")), "x"));
    QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("x")), m_dir.filePath(QStringLiteral("link to x"))));
    QVERIFY(::link(QFile::encodeName(m_dir.filePath(QStringLiteral("x"))).constData(),
                   QFile::encodeName(m_dir.filePath(QStringLiteral("hard x"))).constData())
            == 0);
    // Nothing creates "gone", so this link stays dangling and "gone" itself can stand for a
    // missing file in sameFile().
    QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("gone")), m_dir.filePath(QStringLiteral("dangling"))));
}

// The expected mode is what a plain new file would get, 0666 without the bits of the mask: 0666 &
// ~022 = 0644, 0666 & ~002 = 0664 and 0666 & ~077 = 0600.
void TestOutputFile::temporaryBeside_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("mode");
    // QTemporaryFile would give 0600 in every row.
    QTest::newRow("usual umask") << QStringLiteral("Resized video.mp4") << 022 << 0644;
    QTest::newRow("group-writable umask") << QStringLiteral("Resized.mp4") << 002 << 0664;
    QTest::newRow("private umask") << QStringLiteral("Resized.mp4") << 077 << 0600;
    QTest::newRow("existing output") << QStringLiteral("x") << 022 << 0644;
    // 250 letters and ".mp4" make 254 bytes, one below the usual limit of 255 for a file name. The
    // leading dot alone would still fit, but not a unique part as well, so the work file's name
    // cannot hold the whole output name.
    QTest::newRow("very long name") << QString(250, u'n') + QStringLiteral(".mp4") << 022 << 0644;
}

void TestOutputFile::temporaryBeside()
{
    QFETCH(QString, name);
    QFETCH(int, mask);
    QFETCH(int, mode);
    const QString output = m_dir.filePath(name);
    // Has to be in force before create(), because the mask acts at the moment a file is made.
    const UmaskGuard guard{mode_t(mask)};

    WorkFile work;
    QString error;
    QVERIFY2(work.create(output, {}, &error), qPrintable(error));
    const QString temp = work.path();
    const QFileInfo info(temp);
    // The work file must share the output's folder: a rename within one folder never crosses file
    // systems, so the commit can happen in one step.
    QCOMPARE(info.absolutePath(), QFileInfo(output).absolutePath());
    // This holds for the output named "x" too, which has no suffix of its own.
    QVERIFY(temp.endsWith(u".mp4"));
    QVERIFY(info.fileName().startsWith(u'.'));
    QVERIFY(info.isFile());
    QCOMPARE(info.size(), 0);
    QVERIFY(temp != output);

    struct stat status
    { };
    QCOMPARE(::stat(QFile::encodeName(temp).constData(), &status), 0);
    QCOMPARE(int(status.st_mode & 07777), mode);
    work.remove();
    QVERIFY(!QFileInfo::exists(temp));
}

// Both work files are alive at once for the same output, as with two runs started together. Each
// needs its own name, and creating them must not bring the output itself into being.
void TestOutputFile::temporaryNamesDiffer()
{
    const QString output = m_dir.filePath(QStringLiteral("twice.mp4"));
    WorkFile first;
    WorkFile second;
    QVERIFY(first.create(output));
    QVERIFY(second.create(output));
    QVERIFY(!first.path().isEmpty());
    QVERIFY(!second.path().isEmpty());
    QVERIFY(first.path() != second.path());
    QVERIFY(!QFileInfo::exists(output));
}

void TestOutputFile::temporaryFailure_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder missing") << QStringLiteral("missing");
    QTest::newRow("folder is a file") << QStringLiteral("file");
    QTest::newRow("folder not writable") << QStringLiteral("readonly");
    QTest::newRow("no path") << QStringLiteral("empty");
}

// A failed create() must leave an empty path, a text to show and no stray file.
void TestOutputFile::temporaryFailure()
{
    QFETCH(QString, kind);
    QString output;
    // The "empty" kind matches no branch, which leaves the output path empty on purpose.
    if (kind == u"missing") {
        output = m_dir.filePath(QStringLiteral("no such folder/Resized.mp4"));
    } else if (kind == u"file") {
        // x is an ordinary file made by initTestCase(), so the path runs through something that is
        // no folder.
        output = m_dir.filePath(QStringLiteral("x/Resized.mp4"));
    } else if (kind == u"readonly") {
        // Permission bits do not stop root, so create() would succeed and the row would fail for
        // no good reason.
        if (::geteuid() == 0)
            QSKIP("root may write into a folder of mode 0500");
        const QString folder = m_dir.filePath(QStringLiteral("readonly"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0500) == 0);
        output = folder + QStringLiteral("/Resized.mp4");
    }

    WorkFile work;
    QString error;
    QVERIFY(!work.create(output, {}, &error));
    QCOMPARE(work.path(), QString());
    QVERIFY(!error.isEmpty());
    // An empty output is left out because a QDir built from an empty path means the working
    // directory, whose files have nothing to do with this test.
    if (!output.isEmpty())
        QCOMPARE(QDir(QFileInfo(output).path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
}

void TestOutputFile::commitReplaces()
{
    const QString output = m_dir.filePath(QStringLiteral("replace me.mp4"));
    QVERIFY(writeFile(output, "old"));
    QFile oldHandle(output);
    QVERIFY(oldHandle.open(QIODevice::ReadOnly));

    WorkFile work;
    QVERIFY(work.create(output));
    // Kept in a variable because commit() empties path(), and the old name is still needed to
    // check that the file is gone.
    const QString temp = work.path();
    QVERIFY(writeFile(temp, "new"));
    const WorkFile::Committed committed = work.commit();
    QVERIFY2(committed.ok, qPrintable(committed.errorText));

    QCOMPARE(contentOf(output), QByteArray("new"));
    QVERIFY(!QFileInfo::exists(temp));
    // Renamed over, not written into: a reader of the old file still sees it whole.
    QCOMPARE(oldHandle.readAll(), QByteArray("old"));
}

void TestOutputFile::commitFailure()
{
    const QString output = m_dir.filePath(QStringLiteral("kept.mp4"));
    QVERIFY(writeFile(output, "kept"));
    // The work file taken away from under it: nothing to put in place, and the output stays.
    WorkFile work;
    QVERIFY(work.create(output));
    QVERIFY(QFile::remove(work.path()));
    const WorkFile::Committed committed = work.commit();
    QVERIFY(!committed.ok);
    QVERIFY(!committed.errorText.isEmpty());
    QCOMPARE(contentOf(output), QByteArray("kept"));
}

// Sameness is a matter of the file reached, not of path text or content. A name that reaches no
// file is the same as nothing, not even itself, as the rows for "gone" and "dangling" expect.
void TestOutputFile::sameFile_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("same path") << QStringLiteral("x") << QStringLiteral("x") << true;
    QTest::newRow("symbolic link") << QStringLiteral("x") << QStringLiteral("link to x") << true;
    QTest::newRow("hard link") << QStringLiteral("hard x") << QStringLiteral("x") << true;
    QTest::newRow("dot component") << QStringLiteral("dir/./x") << QStringLiteral("dir/x") << true;
    QTest::newRow("dot-dot component") << QStringLiteral("dir/../x") << QStringLiteral("x") << true;
    QTest::newRow("same content, other file") << QStringLiteral("x") << QStringLiteral("y") << false;
    QTest::newRow("same name, other folder") << QStringLiteral("x") << QStringLiteral("dir/x") << false;
    QTest::newRow("missing file") << QStringLiteral("gone") << QStringLiteral("gone") << false;
    QTest::newRow("dangling link") << QStringLiteral("dangling") << QStringLiteral("dangling") << false;
    QTest::newRow("one missing") << QStringLiteral("x") << QStringLiteral("gone") << false;
}

void TestOutputFile::sameFile()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(OutputFile::isSameFile(m_dir.filePath(a), m_dir.filePath(b)), same);
    // The answer must not depend on the order of the arguments; this also puts the missing file
    // first in the "one missing" row.
    QCOMPARE(OutputFile::isSameFile(m_dir.filePath(b), m_dir.filePath(a)), same);
}

// An empty expected text means that the output is accepted. The rest are refused either for being
// the input, by identity or by likeness, or for lying in the private folder.
void TestOutputFile::refusal_data()
{
    QTest::addColumn<QString>("output"); // relative to the fixture's folder
    QTest::addColumn<QString>("expected");

    const QString identity = QStringLiteral(
        "The output file is the video being resized. Choose another name or folder.");
    const auto looksLike = [](const QString &name) {
        return QStringLiteral("“%1” has the size, date and content of the video being resized: it is that video, "
                              "seen through another folder. Choose another name or folder.")
            .arg(name);
    };
    const auto inPrivate = [](const QString &name) {
        return QStringLiteral("“%1” is in the application's temporary folder, which is deleted when the application "
                              "quits. Choose another folder.")
            .arg(name);
    };
    QTest::newRow("the input") << QStringLiteral("refusal/input.mp4") << identity;
    QTest::newRow("a link to the input") << QStringLiteral("refusal/link to input.mp4") << identity;
    // A separate file with equal bytes, size and date stands in for the input seen through another
    // mount, where comparing file identity would not reveal it.
    QTest::newRow("a mirror of the input")
        << QStringLiteral("refusal/mirror/input.mp4") << looksLike(QStringLiteral("input.mp4"));
    QTest::newRow("a copy with another date") << QStringLiteral("refusal/copy, other date.mp4") << QString();
    // This row and the next each differ from the input in a single byte, near one end, so a check
    // that read only the other end would wrongly refuse one of them.
    QTest::newRow("same size and date, other start") << QStringLiteral("refusal/other start.mp4") << QString();
    QTest::newRow("same size and date, other end") << QStringLiteral("refusal/other end.mp4") << QString();
    QTest::newRow("a new file") << QStringLiteral("refusal/new.mp4") << QString();
    QTest::newRow("in the private folder")
        << QStringLiteral("refusal/private/out.mp4") << inPrivate(QStringLiteral("out.mp4"));
    QTest::newRow("deep in the private folder")
        << QStringLiteral("refusal/private/Images/out.mp4") << inPrivate(QStringLiteral("out.mp4"));
    QTest::newRow("the private folder by a linked name")
        << QStringLiteral("refusal/to private/out.mp4") << inPrivate(QStringLiteral("out.mp4"));
    // The output is itself a link, and its target does not exist yet. The link has to be resolved
    // all the same, while the message names the link, which is the name the user chose.
    QTest::newRow("a link into the private folder")
        << QStringLiteral("refusal/into private.mp4") << inPrivate(QStringLiteral("into private.mp4"));
    // Guards against comparing paths as bare text: "private-not" starts with "private" but is a
    // different folder.
    QTest::newRow("a folder sharing the private name's start")
        << QStringLiteral("refusal/private-not/out.mp4") << QString();
}

void TestOutputFile::refusal()
{
    QFETCH(QString, output);
    QFETCH(QString, expected);

    const QString folder = m_dir.filePath(QStringLiteral("refusal"));
    const QString input = folder + QStringLiteral("/input.mp4");
    // The first row builds the files and later rows find them in the shared folder. This keeps the
    // dates and contents identical for all rows.
    if (!QFileInfo::exists(input)) {
        // Three MiB, so that the two hashed ends do not overlap.
        QByteArray bytes(3 << 20, Qt::Uninitialized);
        // The pattern varies along the file, so the two ends differ from each other. At i = 10 it
        // gives 79190 >> 5 = 2474, stored as the low byte 170. The product reaches about 24.9
        // billion, more than an int holds, hence the qsizetype counter.
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919) >> 5);
        QByteArray otherStart = bytes;
        otherStart[10] = char(otherStart[10] + 1);
        QByteArray otherEnd = bytes;
        otherEnd[bytes.size() - 10] = char(otherEnd[bytes.size() - 10] + 1);
        // One moment is shared by the input and its lookalikes. It lies three days back so that
        // "copy, other date.mp4", which keeps the date of its writing, is sure to differ.
        const QDateTime time = QDateTime::currentDateTime().addDays(-3);
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/mirror")));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/private/Images")));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/private-not")));
        QVERIFY(writeFile(input, bytes) && setModified(input, time));
        QVERIFY(writeFile(folder + QStringLiteral("/mirror/input.mp4"), bytes));
        QVERIFY(setModified(folder + QStringLiteral("/mirror/input.mp4"), time));
        QVERIFY(writeFile(folder + QStringLiteral("/copy, other date.mp4"), bytes));
        QVERIFY(writeFile(folder + QStringLiteral("/other start.mp4"), otherStart));
        QVERIFY(setModified(folder + QStringLiteral("/other start.mp4"), time));
        QVERIFY(writeFile(folder + QStringLiteral("/other end.mp4"), otherEnd));
        QVERIFY(setModified(folder + QStringLiteral("/other end.mp4"), time));
        // These targets are relative, so they are resolved from the folder that holds the link,
        // not from the working directory.
        QVERIFY(QFile::link(QStringLiteral("input.mp4"), folder + QStringLiteral("/link to input.mp4")));
        QVERIFY(QFile::link(QStringLiteral("private"), folder + QStringLiteral("/to private")));
        QVERIFY(QFile::link(QStringLiteral("private/Images/x.mp4"), folder + QStringLiteral("/into private.mp4")));
    }

    const QString outputPath = m_dir.filePath(output);
    QCOMPARE(OutputFile::refusalOf(input, outputPath, folder + QStringLiteral("/private")), expected);
    // With no private folder named, only the input is refused.
    if (!output.contains(QStringLiteral("private")))
        QCOMPARE(OutputFile::refusalOf(input, outputPath, QString()), expected);
}

// A free name is used, and the file that stood there at the start may be replaced. Any other file
// is left alone, and the video goes to the first free numbered name with a notice for the user.
void TestOutputFile::commitAgainstWhatIsThere_data()
{
    QTest::addColumn<bool>("existed");   // a file stood at the output at the start
    QTest::addColumn<QString>("change"); // what happened to the output's name during the run
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("notice");

    const QString appeared = QStringLiteral(
        "“out.mp4” appeared while the video was being resized and was left alone. ");
    const QString replaced = QStringLiteral(
        "“out.mp4” was replaced by another file while the video was being resized and was left alone. ");
    QTest::newRow("new name") << false << QString() << QStringLiteral("out.mp4") << QString();
    QTest::newRow("a file appeared") << false << QStringLiteral("appear") << QStringLiteral("out (2).mp4")
                                     << appeared + QStringLiteral("The resized video is kept as “out (2).mp4”.");
    // With (2) and (3) both in use the search has to go on to (4), and the notice must name the
    // file actually written.
    QTest::newRow("a file appeared, (2) and (3) taken")
        << false << QStringLiteral("appear, take 2 and 3") << QStringLiteral("out (4).mp4")
        << appeared + QStringLiteral("The resized video is kept as “out (4).mp4”.");
    QTest::newRow("the agreed file") << true << QString() << QStringLiteral("out.mp4") << QString();
    // Rewriting keeps the inode, so this is still the file the user agreed to replace, although
    // its content and size have changed.
    QTest::newRow("the agreed file, rewritten in place")
        << true << QStringLiteral("rewrite") << QStringLiteral("out.mp4") << QString();
    QTest::newRow("another file in its place")
        << true << QStringLiteral("replace") << QStringLiteral("out (2).mp4")
        << replaced + QStringLiteral("The resized video is kept as “out (2).mp4”.");
    // With the agreed file gone the name is free, so nothing is lost and no notice is due.
    QTest::newRow("the agreed file removed")
        << true << QStringLiteral("remove") << QStringLiteral("out.mp4") << QString();
}

void TestOutputFile::commitAgainstWhatIsThere()
{
    QFETCH(bool, existed);
    QFETCH(QString, change);
    QFETCH(QString, written);
    QFETCH(QString, notice);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString output = dir.filePath(QStringLiteral("out.mp4"));
    if (existed)
        QVERIFY(writeFile(output, "agreed"));

    // create() has to come after the agreed file and before the change, because commit() judges
    // the output against what stood there when the work file was made.
    WorkFile work;
    QString error;
    QVERIFY2(work.create(output, {}, &error), qPrintable(error));
    QVERIFY(writeFile(work.path(), "new"));
    // Matches both "appear" rows; the check below adds the taken numbers for the longer one only.
    if (change.startsWith(QStringLiteral("appear")))
        QVERIFY(writeFile(output, "other"));
    if (change.contains(QStringLiteral("take 2 and 3"))) {
        QVERIFY(writeFile(dir.filePath(QStringLiteral("out (2).mp4")), "2"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("out (3).mp4")), "3"));
    }
    if (change == u"rewrite")
        QVERIFY(writeFile(output, "agreed, then rewritten"));
    if (change == u"replace")
        QVERIFY(replaceWith(output, "other"));
    if (change == u"remove")
        QVERIFY(QFile::remove(output));

    const WorkFile::Committed committed = work.commit();
    QVERIFY2(committed.ok, qPrintable(committed.errorText));
    QCOMPARE(committed.path, dir.filePath(written));
    QCOMPARE(committed.notice, notice);
    QCOMPARE(contentOf(dir.filePath(written)), QByteArray("new"));
    // Whenever the video went to another name, the file that took the output's name must be
    // untouched.
    if (written != u"out.mp4")
        QCOMPARE(contentOf(output), QByteArray("other"));
    QCOMPARE(hiddenIn(dir.path()), QStringList());
    // A committed work file lets go of its path, so a later remove() or its destructor has no name
    // through which to reach the finished video.
    QCOMPARE(work.path(), QString());
}

// A new file follows the umask, while a replaced file passes its own mode on. With mask 077 a new
// file would get 0600, so the 0640 row shows that the mode comes from the old file; 0755 likewise
// has execute bits that no new file gets.
void TestOutputFile::commitModes_data()
{
    QTest::addColumn<int>("existingMode"); // -1: no file at the output
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("mode");
    QTest::newRow("new file") << -1 << 022 << 0644;
    QTest::newRow("new file, private umask") << -1 << 077 << 0600;
    QTest::newRow("replaced private file") << 0600 << 022 << 0600;
    QTest::newRow("replaced group-readable file") << 0640 << 077 << 0640;
    QTest::newRow("replaced executable file") << 0755 << 022 << 0755;
}

void TestOutputFile::commitModes()
{
    QFETCH(int, existingMode);
    QFETCH(int, mask);
    QFETCH(int, mode);
    const UmaskGuard guard{mode_t(mask)};
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString output = dir.filePath(QStringLiteral("out.mp4"));
    if (existingMode >= 0) {
        QVERIFY(writeFile(output, "old"));
        // chmod() ignores the umask, so the old file has exactly the row's mode whatever mask is
        // in force.
        QVERIFY(::chmod(QFile::encodeName(output).constData(), mode_t(existingMode)) == 0);
    }

    WorkFile work;
    QVERIFY(work.create(output));
    // Nothing was written to the work file: an empty one is committed like any other, and only the
    // mode matters here.
    QVERIFY(work.commit().ok);
    QCOMPARE(modeOf(output), mode);
}

// By default an output that is a link stays a link, and the file at the end of the chain is the
// one written, even when it does not exist yet.
void TestOutputFile::writesThroughLinks_data()
{
    QTest::addColumn<QString>("linkTarget");  // as the link holds it
    QTest::addColumn<QString>("finalTarget"); // relative to the row's folder
    QTest::addColumn<bool>("targetExists");
    QTest::newRow("link to a file beside it")
        << QStringLiteral("video.mp4") << QStringLiteral("links/video.mp4") << true;
    QTest::newRow("link to a file elsewhere")
        << QStringLiteral("../real/video.mp4") << QStringLiteral("real/video.mp4") << true;
    // The chain runs from links/out.mp4 to links/second link.mp4 and on to real/video.mp4, so
    // resolving one step would stop at the second link.
    QTest::newRow("link to a link") << QStringLiteral("second link.mp4") << QStringLiteral("real/video.mp4") << true;
    QTest::newRow("dangling link") << QStringLiteral("../real/not yet.mp4") << QStringLiteral("real/not yet.mp4")
                                   << false;
}

void TestOutputFile::writesThroughLinks()
{
    QFETCH(QString, linkTarget);
    QFETCH(QString, finalTarget);
    QFETCH(bool, targetExists);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("links")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("real")));
    const QString target = dir.filePath(finalTarget);
    const QString link = dir.filePath(QStringLiteral("links/out.mp4"));
    if (targetExists) {
        QVERIFY(writeFile(target, "old"));
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0600) == 0);
    }
    // Made in every row, though only "link to a link" goes through it; elsewhere it may dangle
    // without effect.
    QVERIFY(QFile::link(QStringLiteral("../real/video.mp4"), dir.filePath(QStringLiteral("links/second link.mp4"))));
    QVERIFY(QFile::link(linkTarget, link));

    WorkFile work;
    QVERIFY(work.create(link));
    // The work file belongs beside the final target rather than beside the link, since the two
    // folders could be on different file systems.
    QCOMPARE(QFileInfo(work.path()).path(), QFileInfo(target).path());
    QVERIFY(writeFile(work.path(), "new"));
    const WorkFile::Committed committed = work.commit();
    QVERIFY2(committed.ok, qPrintable(committed.errorText));
    // Has to be evaluated after the commit, because canonicalFilePath() is empty for a file that
    // does not exist, as in the dangling row before it.
    QCOMPARE(committed.path, QFileInfo(target).canonicalFilePath());
    QCOMPARE(committed.notice, QString());

    QCOMPARE(linkText(link), linkTarget);
    QCOMPARE(contentOf(target), QByteArray("new"));
    // In the dangling row there was no old mode to keep, and the result would depend on the umask
    // of whoever runs the test.
    if (targetExists)
        QCOMPARE(modeOf(target), 0600);
    QCOMPARE(hiddenIn(dir.filePath(QStringLiteral("links"))), QStringList());
    QCOMPARE(hiddenIn(dir.filePath(QStringLiteral("real"))), QStringList());
}

void TestOutputFile::replacingNothingTakesNoLink_data()
{
    QTest::addColumn<QString>("taken"); // what stands at the name before the work file is made
    QTest::newRow("link to a file elsewhere") << QStringLiteral("link");
    QTest::newRow("dangling link") << QStringLiteral("dangling");
    QTest::newRow("folder") << QStringLiteral("folder");
}

// The opposite of writesThroughLinks(): under Replace::Nothing whatever bears the name counts as
// taken, be it a link, a dangling link or a folder. The link is not followed, and the video goes
// to "video (2).mp4" beside it.
void TestOutputFile::replacingNothingTakesNoLink()
{
    QFETCH(QString, taken);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("out")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("elsewhere")));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere/kept.mp4"));
    const QString output = dir.filePath(QStringLiteral("out/video.mp4"));
    if (taken == u"link") {
        QVERIFY(writeFile(elsewhere, "someone's"));
        QVERIFY(QFile::link(elsewhere, output));
    } else if (taken == u"dangling") {
        QVERIFY(QFile::link(elsewhere, output));
    } else {
        QVERIFY(QDir().mkpath(output));
    }

    WorkFile work;
    QString error;
    QVERIFY2(work.create(output, {}, &error, WorkFile::Replace::Nothing), qPrintable(error));
    // Had the link been followed, the work file would be in "elsewhere".
    QCOMPARE(QFileInfo(work.path()).path(), dir.filePath(QStringLiteral("out")));
    QVERIFY(writeFile(work.path(), "new"));
    const WorkFile::Committed committed = work.commit();
    QVERIFY2(committed.ok, qPrintable(committed.errorText));
    QCOMPARE(committed.path, dir.filePath(QStringLiteral("out/video (2).mp4")));
    QCOMPARE(contentOf(committed.path), QByteArray("new"));
    if (taken == u"folder") {
        QVERIFY(QFileInfo(output).isDir());
    } else {
        QCOMPARE(QFileInfo(output).symLinkTarget(), elsewhere);
        // For the dangling link this also proves that the commit did not create the missing target
        // through it.
        QCOMPARE(QFileInfo::exists(elsewhere), taken == u"link");
        if (taken == u"link")
            QCOMPARE(contentOf(elsewhere), QByteArray("someone's"));
    }
    QCOMPARE(hiddenIn(dir.filePath(QStringLiteral("out"))), QStringList());
}

void TestOutputFile::folderMovedMeanwhile_data()
{
    QTest::addColumn<bool>("commit"); // or remove
    QTest::newRow("committed") << true;
    QTest::newRow("removed") << false;
}

// The output's folder is renamed while the work file is open for use. Committing and removing must
// both act in the folder at its new place, and neither may bring the old path back.
void TestOutputFile::folderMovedMeanwhile()
{
    QFETCH(bool, commit);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("before/videos")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("after")));
    const QString before = dir.filePath(QStringLiteral("before/videos"));
    const QString after = dir.filePath(QStringLiteral("after/moved videos"));

    WorkFile work;
    QVERIFY(work.create(before + QStringLiteral("/out.mp4")));
    // Taken before the move on purpose, because a running tool keeps the path it was started with
    // and cannot be told a new one.
    const QString stable = work.stablePath();
    QVERIFY(QDir().rename(before, after));
    // path() has to be asked again after a move, since it reports where the file is now; a copy
    // taken earlier would name the old folder.
    QCOMPARE(QFileInfo(work.path()).path(), after);
    // The tools still reach the file by the path they were given.
    QVERIFY(writeFile(stable, "new"));
    QCOMPARE(work.outputPath(), after + QStringLiteral("/out.mp4"));

    if (commit) {
        const WorkFile::Committed committed = work.commit();
        QVERIFY2(committed.ok, qPrintable(committed.errorText));
        QCOMPARE(committed.path, after + QStringLiteral("/out.mp4"));
        QCOMPARE(QDir(after).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("out.mp4")});
        QCOMPARE(contentOf(committed.path), QByteArray("new"));
    } else {
        work.remove();
        QCOMPARE(QDir(after).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
    QVERIFY(!QFileInfo::exists(before));
}

void TestOutputFile::removesOnlyItsOwnFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Declared outside the block so that the file can be checked again after the work file's
    // destructor has run.
    QString taken;
    {
        WorkFile work;
        QVERIFY(work.create(dir.filePath(QStringLiteral("out.mp4"))));
        taken = work.path();
        // Another file now bears the work file's name: the work file must not remove it.
        QVERIFY(replaceWith(taken, "someone else's"));
        // The name is the same but the inode is not, so remove() must leave the file. The commit
        // that follows must fail as well, or a stranger's file would end up as the output.
        work.remove();
        QCOMPARE(contentOf(taken), QByteArray("someone else's"));
        QVERIFY(!work.commit().ok);
    }
    // The destructor is bound by the same rule as remove().
    QCOMPARE(contentOf(taken), QByteArray("someone else's"));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("out.mp4"))));

    // Left uncommitted, the work file goes with its owner.
    {
        WorkFile work;
        QVERIFY(work.create(dir.filePath(QStringLiteral("out.mp4"))));
        QVERIFY(QFileInfo::exists(work.path()));
    }
    // Only the stranger's file from the first block is left; it counts as hidden because it took
    // over the work file's dotted name.
    QCOMPARE(hiddenIn(dir.path()), QStringList{QFileInfo(taken).fileName()});
}

// A work file created with a private folder is listed there until it is committed or removed.
// Entries keep the order of creation, and ending one work file must not disturb the other's entry.
void TestOutputFile::recordedUntilCommitted()
{
    QTemporaryDir dir;
    QTemporaryDir privateFolder;
    QVERIFY(dir.isValid() && privateFolder.isValid());
    WorkFile first;
    WorkFile second;
    QVERIFY(first.create(dir.filePath(QStringLiteral("first.mp4")), privateFolder.path()));
    QVERIFY(second.create(dir.filePath(QStringLiteral("second.mp4")), privateFolder.path()));
    struct stat status
    { };
    QCOMPARE(::stat(QFile::encodeName(first.path()).constData(), &status), 0);
    // Device and inode are recorded with the path because a path alone could by then belong to
    // another file. They are read before the commit, which empties path().
    const TemporaryFolder::WorkFileEntry firstEntry{first.path(), quint64(status.st_dev), quint64(status.st_ino)};
    QCOMPARE(::stat(QFile::encodeName(second.path()).constData(), &status), 0);
    const TemporaryFolder::WorkFileEntry secondEntry{second.path(), quint64(status.st_dev), quint64(status.st_ino)};
    QCOMPARE(TemporaryFolder::recordedWorkFiles(privateFolder.path()), (QList{firstEntry, secondEntry}));

    QVERIFY(first.commit().ok);
    QCOMPARE(TemporaryFolder::recordedWorkFiles(privateFolder.path()), QList{secondEntry});
    second.remove();
    QCOMPARE(TemporaryFolder::recordedWorkFiles(privateFolder.path()), QList<TemporaryFolder::WorkFileEntry>());
}

// Runs with a QCoreApplication, so no display is needed. The .moc include below is required
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestOutputFile)
#include "test_outputfile.moc"
