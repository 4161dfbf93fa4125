/*
 * Checks how a failed run of the resize tool becomes a sentence for the user and a set of details.
 * The main test drives the real tool into failure: realToolOutput prepares paths and arguments for
 * its row, runOf runs them through ResizeJob and packs the outcome as a FailureCause::Run, and
 * explain must give the expected sentence and line. A fake tool and plain strings cover cases that
 * are hard to provoke, such as unwritten encoder logs. Rows that need a mount or another user are
 * skipped where the system does not allow it.
 */
#include "probe/fileprobe.h"
#include "transcode/failurecause.h"
#include "transcode/resizearguments.h"
#include "transcode/resizejob.h"
#include "transcode/resizeprogress.h"
#include "util/diagnostics.h"
#include "util/mediatools.h"

#include "testmedia.h"
#include "testsystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <grp.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The path of the fake tool comes in as a macro, so the build has to define it for this test to
// compile.
const QString fakeCreator = QStringLiteral(PLENMOOR_FAKE_CREATOR);
constexpr int finishTimeoutMs = 60000;

// Sentences are compared whole, so a change of wording in FailureCause must be repeated here.
const QString diskFull = u"The disk is full: the resized video could not be written."_s;
const QString readOnly = u"The output folder is read-only: the resized video could not be written."_s;
const QString outputDenied = u"The resized video could not be written: permission was denied."_s;
const QString inputDenied = u"The input video could not be read: permission was denied."_s;
const QString folderGone = u"The output folder is gone: the resized video could not be written."_s;
const QString inputGone = u"The input video is no longer there."_s;
const QString damaged = u"The input video could not be read: it is damaged or not a video."_s;
const QString oddSize = u"The encoder does not accept this frame size: the width and height must be divisible by 2."_s;
const QString sizeRefused = u"The encoder does not accept this frame size."_s;
const QString crashed = u"The resize tool stopped unexpectedly."_s;
const QString stoppedFromOutside = u"The resize tool was stopped by another program (signal 15)."_s;
const QString general = u"The resize tool stopped with an error."_s;

// The failure a row provokes. realToolOutput acts on it before the run by choosing paths or
// arguments; Kill and Terminate also act during the run, in runOf.
enum class Setup {
    Plain,        // the clip, into a writable folder
    DevFull,      // output to /dev/full
    TinyDisk,     // a tmpfs too small for the output
    ReadOnlyDisk, // a tmpfs mounted read-only
    AsNobody,     // the tool run as an unprivileged user
    GoneFolder,   // the output folder does not exist
    GoneInput,    // the input does not exist
    RandomBytes,  // random bytes under an .mp4 name
    Truncated,    // the first half of an mp4 whose index is at its end
    Kill,         // SIGKILL at the first progress
    Terminate,    // SIGTERM at the first progress
};

// Whether user and group 65534 have `mode` (as access() takes it) on `path`. Asked in a child that
// drops to that user, since the answer depends on every folder above the path.
bool nobodyMay(const QString &path, int mode)
{
    // The name is encoded before the fork because encoding allocates memory, which the child must
    // not do.
    const QByteArray name = QFile::encodeName(path);
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // Only async-signal-safe calls between fork() and _exit().
        const gid_t nobody = 65534;
        // The order matters: clearing the groups and changing the group id need the privileges
        // that changing the user id gives up. The real ids are changed along with the effective
        // ones, since access() judges by the real ones.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0
            || ::setresuid(nobody, nobody, nobody) != 0)
            ::_exit(2);
        ::_exit(::access(name.constData(), mode) == 0 ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Only an exit code of 0 is a yes: 1 is a refused access, 2 a failed change of user, and a
    // child ended by a signal counts as a no as well.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What the tool does after a stop from outside: the run is long enough to be caught at work.
QStringList endlessInput()
{
    // With -re the tool reads at playback speed, and the source has no duration, so the run goes
    // on until the signal comes.
    return {u"-re"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=160x90:rate=25"_s};
}

} // namespace

// Lets Qt Test carry the enum in a data column. The macro specialises a Qt template, so it has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Setup)

class TestFailureCause final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the tests and runs none of them if it fails.
    void initTestCase();
    // Qt Test runs this after each row, also when the row failed or was skipped, so mounts are
    // taken down whatever the outcome.
    void cleanup();

    void realToolOutput_data();
    void realToolOutput();
    void fakeTool_data();
    void fakeTool();
    void details_data();
    void details();
    void passLogCause_data();
    void passLogCause();

private:
    // Runs `program` and gives how it ended as the session would read it.
    FailureCause::Run runOf(const QString &program, const QStringList &arguments, Setup setup, const QString &input,
                            const QString &output);
    // Gives false when the mount is refused, as it is without the privileges for it; the callers
    // then skip the row.
    bool mountTmpfs(const QString &folder, const QByteArray &options);

    // Holds the clip, the rows' folders and the mount points, and is removed with its contents
    // when the test object goes.
    QTemporaryDir m_dir;
    QString m_clip;
    QString m_creator;
    // Mount points that cleanup() still has to take down.
    QStringList m_mounts;
};

void TestFailureCause::initTestCase()
{
    QVERIFY(m_dir.isValid());
    TestMedia::useBuildTools();
    m_creator = MediaTools::locate(QString::fromLatin1(MediaTools::creator));
    QVERIFY(!m_creator.isEmpty());
    // The clip is made once and shared, so rows that need a broken input write a file of their own
    // and leave this one whole.
    m_clip = m_dir.filePath(u"clip.mp4"_s);
    QVERIFY(TestMedia::make(m_clip, {320, 180, 2, 2}));
}

void TestFailureCause::cleanup()
{
    // MNT_DETACH takes the mount out of the tree at once, even if something still uses it. A mount
    // left in place would keep m_dir from being removed completely.
    for (const QString &mount : std::as_const(m_mounts))
        ::umount2(QFile::encodeName(mount).constData(), MNT_DETACH);
    m_mounts.clear();
}

bool TestFailureCause::mountTmpfs(const QString &folder, const QByteArray &options)
{
    if (!QDir().mkpath(folder))
        return false;
    // Read-only is a flag of mount(), so "ro" becomes MS_RDONLY with a fixed size, while "size=8k"
    // goes through unchanged with no flag. The test looks for the letters "ro" anywhere, so no
    // other option may contain them.
    const unsigned long flags = options.contains("ro") ? MS_RDONLY : 0;
    const QByteArray data = options.contains("ro") ? QByteArray("size=1m") : options;
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", flags, data.constData()) != 0)
        return false;
    // Recorded only after the mount succeeded, so cleanup() does not try to unmount a plain
    // folder.
    m_mounts.append(folder);
    return true;
}

// Waits for the job to finish but keeps the event loop running, so that output arrives and can set
// off the signal meanwhile.
FailureCause::Run TestFailureCause::runOf(const QString &program, const QStringList &arguments, Setup setup,
                                          const QString &input, const QString &output)
{
    ResizeJob job;
    QSignalSpy finishedSpy(&job, &ResizeJob::finished);
    // Connected before the start so that no output is missed. A chunk with an elapsed time shows
    // that the tool is past its start-up and at work, which is when the signal has to hit.
    connect(&job, &ResizeJob::standardErrorChunk, this, [&job, setup](const QByteArray &chunk) {
        if (!ResizeProgress::elapsedSeconds(chunk))
            return;
        const auto pid = pid_t(job.processId());
        if (setup == Setup::Kill)
            ::kill(pid, SIGKILL);
        else if (setup == Setup::Terminate)
            ::kill(pid, SIGTERM);
    });
    job.start(program, arguments);
    // A timeout gives an empty Run, which realToolOutput recognises by its empty standard error.
    if (!QTest::qWaitFor([&] { return finishedSpy.count() == 1; }, finishTimeoutMs))
        return {};
    const auto result = finishedSpy.first().first().value<ResizeResult>();
    // The second field is true for a crash, so the normal-exit flag is turned round.
    return {result.standardError, !result.normalExit, result.exitCode, input, output};
}

void TestFailureCause::realToolOutput_data()
{
    // Each row gives the way to fail, the frame size asked for, the whole sentence and a text the
    // details must contain. Lines of the tool are written here without the addresses it prints,
    // since the details leave them out.
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("line"); // a line the details must show

    QTest::newRow("disk full at the header")
        << Setup::DevFull << u"160:90"_s << diskFull << u"No space left on device"_s;
    // The tool exits with 0 when the disk fills as it writes the index.
    QTest::newRow("disk full mid-run") << Setup::TinyDisk << u"320:180"_s << diskFull << u"No space left on device"_s;
    QTest::newRow("read-only folder") << Setup::ReadOnlyDisk << u"160:90"_s << readOnly << u"Read-only file system"_s;
    QTest::newRow("folder not writable") << Setup::AsNobody << u"160:90"_s << outputDenied << u"Permission denied"_s;
    // The system's message is the same for a missing folder and a missing input, so this row and
    // the next check that explain still tells them apart.
    QTest::newRow("output folder gone") << Setup::GoneFolder << u"160:90"_s << folderGone
                                        << u"No such file or directory"_s;
    QTest::newRow("input gone") << Setup::GoneInput << u"160:90"_s << inputGone << u"No such file or directory"_s;
    QTest::newRow("random bytes") << Setup::RandomBytes << u"160:90"_s << damaged
                                  << u"Invalid data found when processing input"_s;
    QTest::newRow("truncated") << Setup::Truncated << u"160:90"_s << damaged << u"moov atom not found"_s;
    QTest::newRow("odd width") << Setup::Plain << u"641:480"_s << oddSize
                               << u"[libx264] width not divisible by 2 (641x480)"_s;
    QTest::newRow("odd height") << Setup::Plain << u"640:481"_s << oddSize
                                << u"[libx264] height not divisible by 2 (640x481)"_s;
    // libx264 takes up to 16384 a side; the largest frame also stays under libavutil's area limit.
    QTest::newRow("too wide") << Setup::Plain << u"16386:2"_s << sizeRefused
                              << u"[libx264] invalid width x height (16386x2)"_s;
    // Both sides are within the encoder's limit, so here it is the area that is refused and not a
    // side.
    QTest::newRow("too large an area") << Setup::Plain << u"16384:16384"_s << sizeRefused
                                       << u"[libx264] [IMGUTILS] Picture size 16384x16384 is invalid"_s;
    // This message comes from the scale filter and not from the encoder, yet the sentence is to be
    // the same.
    QTest::newRow("too narrow for its height")
        << Setup::Plain << u"2:16384"_s << sizeRefused
        << u"[Parsed_scale_0] Failed to configure output pad on Parsed_scale_0"_s;
    // SIGKILL cannot be caught, so the tool leaves no last message and only a status line can be
    // looked for. SIGTERM it catches and reports.
    QTest::newRow("killed") << Setup::Kill << u"160:90"_s << crashed << u"frame="_s;
    QTest::newRow("terminated") << Setup::Terminate << u"160:90"_s << stoppedFromOutside << u"received signal 15"_s;
}

void TestFailureCause::realToolOutput()
{
    QFETCH(Setup, setup);
    QFETCH(QString, size);
    QFETCH(QString, expected);
    QFETCH(QString, line);

    // Each row works in a folder named after it, so the files and mounts of one row do not disturb
    // another.
    const QString row = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(row));
    QString input = m_clip;
    QString output = QDir(row).filePath(u"out.mp4"_s);
    switch (setup) {
    case Setup::Plain:
    case Setup::Kill:
    case Setup::Terminate:
        break;
    case Setup::DevFull:
        // Each write to this device fails as on a full disk, so the run already stops at the
        // header.
        output = u"/dev/full"_s;
        break;
    case Setup::TinyDisk:
        // A few kilobytes let the file be opened and begun, so the disk fills later than in the
        // DevFull row.
        if (!mountTmpfs(QDir(row).filePath(u"disk"_s), "size=8k"))
            QSKIP("a tmpfs cannot be mounted here");
        output = QDir(row).filePath(u"disk/out.mp4"_s);
        break;
    case Setup::ReadOnlyDisk:
        if (!mountTmpfs(QDir(row).filePath(u"disk"_s), "ro"))
            QSKIP("a tmpfs cannot be mounted here");
        output = QDir(row).filePath(u"disk/out.mp4"_s);
        break;
    case Setup::AsNobody:
        if (::geteuid() != 0 || QStandardPaths::findExecutable(u"setpriv"_s).isEmpty())
            QSKIP("needs root and setpriv to run the tool as another user");
        break;
    case Setup::GoneFolder:
        output = QDir(row).filePath(u"gone/out.mp4"_s);
        break;
    case Setup::GoneInput:
        input = QDir(row).filePath(u"gone.mp4"_s);
        break;
    case Setup::RandomBytes: {
        input = QDir(row).filePath(u"random.mp4"_s);
        QByteArray bytes(100000, '\0');
        // A fixed start value gives the same bytes in each run, so the row cannot fail by chance.
        // The top byte is taken because the low bits of such a generator repeat after a few steps.
        // The first step gives 3554416254, whose top byte is 211.
        quint32 state = 12345;
        for (char &c : bytes) {
            state = state * 1103515245u + 12345u;
            c = char(state >> 24);
        }
        QVERIFY(TestSystem::writeFile(input, bytes));
        break;
    }
    case Setup::Truncated: {
        input = QDir(row).filePath(u"half.mp4"_s);
        // The index at the end of the file goes with the second half, so the tool finds the start
        // of an mp4 but no moov atom.
        const QByteArray whole = TestSystem::fileBytes(m_clip);
        QVERIFY(!whole.isEmpty());
        QVERIFY(TestSystem::writeFile(input, whole.left(whole.size() / 2)));
        break;
    }
    }

    Diagnostics::Capture capture;
    const QStringList sides = size.split(u':');
    QStringList arguments = resizeArguments(FileProbe::unprobed(input), input, output,
                                            {sides[0].toLongLong(), sides[1].toLongLong()});
    if (setup == Setup::DevFull) {
        // The device has no name to tell the container by.
        arguments.insert(arguments.size() - 1, u"-f"_s);
        // Both go in before the last argument, the output: [..., out] becomes [..., -f, out] and
        // then [..., -f, mp4, out].
        arguments.insert(arguments.size() - 1, u"mp4"_s);
    }
    // The endless source takes the place of the first two arguments, so this depends on
    // resizeArguments putting the input there.
    if (setup == Setup::Kill || setup == Setup::Terminate)
        arguments = endlessInput() + arguments.mid(2);
    QString program = m_creator;
    // QTemporaryDir opens its folder to the owner alone. Others get the right to read and enter it
    // here, but not to write.
    if (setup == Setup::AsNobody) {
        // A folder the tool may read from, owned by root, that it may not write into.
        QVERIFY(QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                        | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                        | QFileDevice::ExeOther));
        // A folder further up can still bar that user. The tool would then fail on the input or
        // not start at all, which says nothing about an output it may not write.
        if (!nobodyMay(input, R_OK) || !nobodyMay(m_creator, X_OK) || !nobodyMay(row, X_OK))
            QSKIP(
                qPrintable(u"user 65534 cannot reach the clip, the tool or the output folder under "_s + m_dir.path()));
        // setpriv replaces itself with the tool, so the exit code and the output are the tool's
        // own.
        arguments = QStringList{u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s, m_creator} + arguments;
        program = QStandardPaths::findExecutable(u"setpriv"_s);
    }

    const FailureCause::Run run = runOf(program, arguments, setup, input, output);
    QVERIFY2(!run.standardError.isEmpty(), "the run did not end or wrote nothing");
    const FailureExplanation explained = FailureCause::explain(run);
    // On a mismatch the end of the tool's output is printed too, since the sentence alone does not
    // show what it was drawn from.
    QVERIFY2(explained.sentence == expected,
             qPrintable(explained.sentence + u"\n---\n"_s + run.standardError.right(2000)));
    QVERIFY2(explained.details.contains(line), qPrintable(explained.details));
    QVERIFY2(!explained.details.contains(u" @ 0x"_s), qPrintable(explained.details));
}

void TestFailureCause::fakeTool_data()
{
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("details");

    QTest::newRow("crash") << u"crash"_s << crashed << u"about to crash"_s;
    // Its lines name no cause, and the closing line is none either.
    QTest::newRow("no cause in the lines") << u"exit:1"_s << general
                                           << u"line 2\nline 3\nframe=   25 time=00:00:01.00\nline 4\nline 5\n"
                                              "line 6\nline 7\nline 8\nline 9\nConversion failed!"_s;
}

void TestFailureCause::fakeTool()
{
    QFETCH(QString, behaviour);
    QFETCH(QString, expected);
    QFETCH(QString, details);
    const FailureExplanation explained = FailureCause::explain(runOf(fakeCreator, {behaviour}, Setup::Plain, {}, {}));
    QCOMPARE(explained.sentence, expected);
    QCOMPARE(explained.details, details);
}

void TestFailureCause::details_data()
{
    QTest::addColumn<QString>("standardError");
    QTest::addColumn<QString>("expected");

    QTest::newRow("nothing written") << QString() << QString();
    // Lines that name a cause come first, then a blank line, then the end of the output.
    // "Conversion failed!" names no cause, so it stands only in the second part.
    QTest::newRow("addresses shortened, the cause first")
        << u"Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'a.mp4':\nStream mapping:\n"
           "[libx264 @ 0x561db316a780] width not divisible by 2 (641x480)\n"
           "Error initializing output stream 0:0 -- Error while opening encoder for output stream #0:0\n"
           "Conversion failed!\n"_s
        << u"[libx264] width not divisible by 2 (641x480)\n"
           "Error initializing output stream 0:0 -- Error while opening encoder for output stream #0:0\n\n"
           "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'a.mp4':\nStream mapping:\n"
           "[libx264] width not divisible by 2 (641x480)\n"
           "Error initializing output stream 0:0 -- Error while opening encoder for output stream #0:0\n"
           "Conversion failed!"_s;
    // Status lines follow each other by "\r"; only the last of a run says where the tool was.
    QTest::newRow("a run of status lines") << u"frame=    1 time=00:00:00.04\rframe=   25 time=00:00:01.00\r"
                                              "video:50kB audio:42kB\nframe=   30 time=00:00:01.20\r"_s
                                           << u"frame=   25 time=00:00:01.00\nvideo:50kB audio:42kB\n"
                                              "frame=   30 time=00:00:01.20"_s;
    // Twelve different causes and a repeat of the first make thirteen lines. The first part lists
    // 0 to 9 and counts 10 and 11 as two more, leaving out the repeat. The second part is the last
    // ten lines, 3 to 11 and the repeated 0. Only the address after the @ is cut; the offset
    // stays, although it starts with 0x as well.
    QString many;
    for (int i = 0; i < 12; ++i)
        many += u"[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55ad13785a80] stream 0, offset 0x%1: partial file\n"_s.arg(i);
    many += u"[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55ad13785a80] stream 0, offset 0x0: partial file\n"_s;
    QString expectedMany;
    for (int i = 0; i < 10; ++i)
        expectedMany += u"[mov,mp4,m4a,3gp,3g2,mj2] stream 0, offset 0x%1: partial file\n"_s.arg(i);
    expectedMany += u"… and 2 more lines like these\n\n"_s;
    for (int i = 3; i < 12; ++i)
        expectedMany += u"[mov,mp4,m4a,3gp,3g2,mj2] stream 0, offset 0x%1: partial file\n"_s.arg(i);
    expectedMany += u"[mov,mp4,m4a,3gp,3g2,mj2] stream 0, offset 0x0: partial file"_s;
    QTest::newRow("repeated causes shown once, at most ten") << many << expectedMany;
}

void TestFailureCause::details()
{
    QFETCH(QString, standardError);
    QFETCH(QString, expected);
    QCOMPARE(FailureCause::details(standardError), expected);
}

void TestFailureCause::passLogCause_data()
{
    QTest::addColumn<QString>("standardError");
    // Whether the disk that holds the encoder's logs is full. An empty expected text means that
    // the logs are not to blame.
    QTest::addColumn<bool>("folderFull");
    QTest::addColumn<QString>("expected");

    // The first pass with its logs on a full disk, as ffmpeg 5.1 reports it.
    const QString statsUnwritten = u"[libx264 @ 0x559b1163a880] ratecontrol_end: stats file could not be written to\n"
                                   "Error submitting video frame to the encoder\n"
                                   "[libx264 @ 0x559b1163a880] kb/s:923.40\nConversion failed!\n"_s;
    const QString full = u"The temporary folder's disk is full: the encoder's logs could not be written in "
                         "“/run/user/1000/plenmoor/1-00c0ffee00c0ffee”."_s;
    // The encoder's message about its stats file is enough to blame the logs; here the full folder
    // only decides which of the two sentences is shown.
    QTest::newRow("logs unwritten, folder full") << statsUnwritten << true << full;
    QTest::newRow("logs unwritten, room left") << statsUnwritten << false
                                               << u"The encoder's logs could not be written in the temporary folder "
                                                  "“/run/user/1000/plenmoor/1-00c0ffee00c0ffee”."_s;
    // Without that message it takes the full folder to blame the logs. The last row has the same
    // lines with room left and gets no sentence.
    QTest::newRow("encoder failed, folder full")
        << u"Error submitting video frame to the encoder\nConversion failed!\n"_s << true << full;
    // The output's own disk filled: its sentence stays.
    QTest::newRow("output disk full, folder full too")
        << u"[mp4 @ 0x55d0e6cfe200] Error writing trailer of /videos/.out.mp4.aB3dE5.mp4: No space left on device\n"_s
        << true << QString();
    QTest::newRow("other failure, room left")
        << u"Error submitting video frame to the encoder\nConversion failed!\n"_s << false << QString();
}

void TestFailureCause::passLogCause()
{
    QFETCH(QString, standardError);
    QFETCH(bool, folderFull);
    QFETCH(QString, expected);
    // A run that ended normally with exit code 1. Its output path is the one named in the trailer
    // message above.
    const FailureCause::Run run{standardError, false, 1, u"/videos/in.mp4"_s, u"/videos/.out.mp4.aB3dE5.mp4"_s};
    QCOMPARE(FailureCause::passLogCause(run, u"/run/user/1000/plenmoor/1-00c0ffee00c0ffee"_s, folderFull), expected);
    // Without a log folder there are no logs to blame, whatever the lines and the disk say.
    QCOMPARE(FailureCause::passLogCause(run, QString(), folderFull), QString());
}

// No window is needed, but runOf needs the event loop of the application that this sets up.
QTEST_GUILESS_MAIN(TestFailureCause)
#include "test_failurecause.moc"
