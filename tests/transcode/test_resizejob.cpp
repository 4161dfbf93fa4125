#include "transcode/resizejob.h"
#include "transcode/resizeprogress.h"
#include "util/mediatools.h"

#include "testmedia.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <memory>
#include <sys/resource.h>

namespace {

// The macro has to expand to a string literal, because QStringLiteral works on literals at compile
// time. initTestCase() checks that the path can be executed.
const QString fakeCreator = QStringLiteral(PLENMOOR_FAKE_CREATOR);
// An upper limit, not a delay: the QTRY macros poll and go on as soon as their condition holds, so
// a full minute is spent only when a test is about to fail.
constexpr int finishTimeoutMs = 60000;

// The spy must already hold an emission, since at(0) on an empty list is out of range. Callers
// therefore wait for a count of 1 first.
ResizeResult resultOf(const QSignalSpy &spy)
{
    return spy.at(0).at(0).value<ResizeResult>();
}

// Signal 0 delivers nothing and only looks the process up. A failure other than ESRCH, such as
// EPERM, still means that the pid is taken. A child that has ended but was not reaped also counts
// as existing, so false means ended and reaped.
bool pidExists(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

// Lets queued calls run, so a second emission would show.
void settle()
{
    // qWait() keeps processing events while it waits; a plain sleep would hold the queued calls
    // back.
    QTest::qWait(50);
}

// The output comes last, after -y, which makes the tool overwrite an existing file instead of
// asking.
QStringList scaleArguments(const QString &input, const QString &filter, const QString &output)
{
    return {QStringLiteral("-i"),      input,
            QStringLiteral("-vf"),     filter,
            QStringLiteral("-c:v"),    QStringLiteral("libx264"),
            QStringLiteral("-preset"), QStringLiteral("ultrafast"),
            QStringLiteral("-y"),      output};
}

// A run that never ends by itself: an endless test pattern, read in real time.
QStringList endlessArguments(const QString &output)
{
    // The -re belongs to the input and so has to stand before -i; without it the pattern would be
    // encoded as fast as the machine allows and the file would grow quickly.
    // nicenessReachesEveryThread() relies on -y and the output being the last two entries.
    return {QStringLiteral("-re"),
            QStringLiteral("-f"),
            QStringLiteral("lavfi"),
            QStringLiteral("-i"),
            QStringLiteral("testsrc2=size=160x90:rate=25"),
            QStringLiteral("-c:v"),
            QStringLiteral("libx264"),
            QStringLiteral("-preset"),
            QStringLiteral("ultrafast"),
            QStringLiteral("-y"),
            output};
}

} // namespace

// QtTest calls initTestCase() first and then the other slots in the order declared here. A slot
// ending in _data supplies the rows for the test of the same name.
class TestResizeJob final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void resizeSucceeds();
    void toolErrorIsReported();
    void cancelAtFirstProgress();
    void cancelBeforeStart();
    void cancelRepeatsTerminate();
    void cancelKillsAfterGrace();
    void launchFailure_data();
    void launchFailure();
    void exitCodeAndStandardError();
    void crash();
    void standardErrorIsBounded_data();
    void standardErrorIsBounded();
    void standardStreamsAreNull();
    void destroyingRunningJobKillsChild_data();
    void destroyingRunningJobKillsChild();
    void nicenessReachesEveryThread_data();
    void nicenessReachesEveryThread();

private:
    // Deletes itself and its contents with the test object, so the outputs need no cleaning up of
    // their own.
    QTemporaryDir m_dir;
    QString m_creator;
    QString m_clip;
};

// When a check fails in here, QtTest runs none of the tests below, so they may take the folder,
// the tool and the clip for granted.
void TestResizeJob::initTestCase()
{
    QVERIFY(m_dir.isValid());
    TestMedia::useBuildTools();
    m_creator = MediaTools::locate(QString::fromLatin1(MediaTools::creator));
    QVERIFY(!m_creator.isEmpty());
    QVERIFY(QFileInfo(fakeCreator).isExecutable());
    // The blank in the name is of use: a path split at blanks on its way to the tool would make
    // the real runs fail.
    m_clip = m_dir.filePath(QStringLiteral("clip in.mp4"));
    QVERIFY(TestMedia::make(m_clip, {320, 180, 2, 0}));
}

void TestResizeJob::resizeSucceeds()
{
    const QString output = m_dir.filePath(QStringLiteral("resized out.mp4"));
    ResizeJob job;
    QSignalSpy launchedSpy(&job, &ResizeJob::launched);
    QSignalSpy finishedSpy(&job, &ResizeJob::finished);
    QList<QByteArray> chunks;
    // Holds the number of chunks seen at the moment finished() fires. The start value of -1 can
    // never equal a list's size, so the comparison below also fails if the lambda was not called.
    qsizetype chunksAtFinish = -1;
    connect(&job, &ResizeJob::standardErrorChunk, this, [&chunks](const QByteArray &chunk) { chunks.append(chunk); });
    connect(&job, &ResizeJob::finished, this, [&] { chunksAtFinish = chunks.size(); });

    job.start(m_creator, scaleArguments(m_clip, QStringLiteral("scale=160:90"), output));
    // The job counts as running as soon as start() returns, before the event loop has had a turn.
    QVERIFY(job.isRunning());
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    // The wait above stops at the first emission, so a duplicate can only show after queued calls
    // have had time to run.
    settle();
    QCOMPARE(finishedSpy.count(), 1);
    QVERIFY(!job.isRunning());

    QCOMPARE(launchedSpy.count(), 1);
    QCOMPARE(launchedSpy.at(0).at(0).toBool(), true);
    const ResizeResult result = resultOf(finishedSpy);
    QVERIFY(result.started);
    QVERIFY(!result.cancelled);
    QVERIFY(result.normalExit);
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.errorText.isEmpty());
    QVERIFY(result.succeeded());
    QVERIFY(QFileInfo(output).size() > 0);

    // Every chunk came before finished(), and the progress reader finds times in them.
    QCOMPARE(chunksAtFinish, chunks.size());
    // One chunk that gives a time is enough. Reads may split a status line anywhere, so not every
    // chunk has to hold a whole one.
    bool sawTime = false;
    for (const QByteArray &chunk : std::as_const(chunks))
        sawTime = sawTime || (chunk.contains("time=") && ResizeProgress::elapsedSeconds(chunk).has_value());
    QVERIFY(sawTime);

    // Short of the bound, the whole of what was delivered is kept.
    const QByteArray all = chunks.join();
    QVERIFY(!all.isEmpty());
    // A precondition of the next comparison: beyond 64 KB the job keeps just the end of the text,
    // which would differ from the joined chunks.
    QVERIFY(all.size() < qsizetype(64) * 1024);
    // The chunks are joined before decoding, because one of them may end inside a multi-byte
    // character.
    QCOMPARE(result.standardError, QString::fromUtf8(all));
}

// The process itself starts and ends normally here, so exit code 1 alone has to make succeeded()
// false, and the reason has to be found in the kept standard error.
void TestResizeJob::toolErrorIsReported()
{
    // libx264 refuses odd frame sizes and the tool exits with 1.
    ResizeJob job;
    QSignalSpy finishedSpy(&job, &ResizeJob::finished);
    job.start(m_creator,
              scaleArguments(m_clip, QStringLiteral("scale=641:360"), m_dir.filePath(QStringLiteral("odd.mp4"))));
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);

    const ResizeResult result = resultOf(finishedSpy);
    QVERIFY(result.started);
    QVERIFY(result.normalExit);
    QCOMPARE(result.exitCode, 1);
    QVERIFY(!result.succeeded());
    QVERIFY2(result.standardError.contains(u"width not divisible by 2 (641x360)"), qPrintable(result.standardError));
}

// Calls cancel() from a slot of the job's own signal, so the job has to bear being stopped while
// it is still handing out a chunk. As the source is endless, reaching finished() at all shows that
// the stop worked.
void TestResizeJob::cancelAtFirstProgress()
{
    ResizeJob job;
    QSignalSpy finishedSpy(&job, &ResizeJob::finished);
    int progressChunks = 0;
    connect(&job, &ResizeJob::standardErrorChunk, this, [&](const QByteArray &chunk) {
        // The counter rises only for chunks that give a time, and it equals 1 just once, so chunks
        // arriving while the tool shuts down do not call cancel() again.
        if (ResizeProgress::elapsedSeconds(chunk) && ++progressChunks == 1)
            job.cancel();
    });
    job.start(m_creator, endlessArguments(m_dir.filePath(QStringLiteral("cancelled.mp4"))));
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    settle();
    QCOMPARE(finishedSpy.count(), 1);
    QVERIFY(progressChunks >= 1);

    const ResizeResult result = resultOf(finishedSpy);
    QVERIFY(result.started);
    QVERIFY(result.cancelled);
    QVERIFY(!result.succeeded());
    // A stop the user asked for is no crash.
    QVERIFY(result.errorText.isEmpty());
    QVERIFY(!job.isRunning());
}

// The request comes while there is no child to signal, so the job has to keep it through start().
// The launch still takes place and is reported as successful, which is why the result is both
// started and cancelled.
void TestResizeJob::cancelBeforeStart()
{
    // The endless run can only end because the early cancel reached the child.
    ResizeJob job;
    QSignalSpy launchedSpy(&job, &ResizeJob::launched);
    QSignalSpy finishedSpy(&job, &ResizeJob::finished);
    job.cancel();
    job.start(m_creator, endlessArguments(m_dir.filePath(QStringLiteral("early.mp4"))));
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    settle();
    QCOMPARE(finishedSpy.count(), 1);
    QCOMPARE(launchedSpy.count(), 1);
    QCOMPARE(launchedSpy.at(0).at(0).toBool(), true);

    const ResizeResult result = resultOf(finishedSpy);
    QVERIFY(result.started);
    QVERIFY(result.cancelled);
    QVERIFY(!result.succeeded());
}

void TestResizeJob::cancelRepeatsTerminate()
{
    auto job = std::make_unique<ResizeJob>();
    QSignalSpy finishedSpy(job.get(), &ResizeJob::finished);
    QByteArray seen;
    connect(job.get(), &ResizeJob::standardErrorChunk, this, [&seen](const QByteArray &chunk) { seen += chunk; });
    job->start(fakeCreator, {QStringLiteral("ignore-term")});
    // cancel() has to wait for the child's own word. A SIGTERM arriving before the child is set to
    // ignore it would end the process at once.
    QTRY_VERIFY_WITH_TIMEOUT(seen.contains("ready\n"), finishTimeoutMs);

    job->cancel();
    QTRY_COMPARE_WITH_TIMEOUT(seen.count("term ignored\n"), 1, finishTimeoutMs);
    QVERIFY(job->isRunning());
    job->cancel();
    QTRY_COMPARE_WITH_TIMEOUT(seen.count("term ignored\n"), 2, finishTimeoutMs);
    QVERIFY(job->isRunning());
    // The child is still alive here, so it falls to the job's destructor to get rid of it.
    QCOMPARE(finishedSpy.count(), 0);
}

void TestResizeJob::cancelKillsAfterGrace()
{
    ResizeJob job;
    // Shortens the time between SIGTERM and the kill, which the test would otherwise have to sit
    // out in full.
    job.setKillGraceMs(300);
    QSignalSpy finishedSpy(&job, &ResizeJob::finished);
    QByteArray seen;
    connect(&job, &ResizeJob::standardErrorChunk, this, [&seen](const QByteArray &chunk) { seen += chunk; });
    job.start(fakeCreator, {QStringLiteral("ignore-term")});
    QTRY_VERIFY_WITH_TIMEOUT(seen.contains("ready\n"), finishTimeoutMs);

    job.cancel();
    // The tool shrugs off SIGTERM; the job still ends, as cancelled and killed.
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    // Shows that SIGTERM was tried first and refused, so the abnormal end checked below came from
    // the kill.
    QVERIFY(seen.contains("term ignored\n"));
    const auto result = finishedSpy.at(0).at(0).value<ResizeResult>();
    QVERIFY(result.cancelled);
    QVERIFY(!result.normalExit);
    QVERIFY(!job.isRunning());
}

// "data file", "folder" and "garbage" are keywords that launchFailure() turns into real paths in
// the temporary folder; the empty and the missing path are used as they stand.
void TestResizeJob::launchFailure_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("empty path") << QString();
    QTest::newRow("missing file") << QStringLiteral("/nonexistent/plenmoor/creator");
    QTest::newRow("not executable") << QStringLiteral("data file");
    QTest::newRow("a folder") << QStringLiteral("folder");
    // Passes the checks before the launch; exec(2) refuses it.
    QTest::newRow("executable of no known format") << QStringLiteral("garbage");
}

void TestResizeJob::launchFailure()
{
    QFETCH(QString, program);
    if (program == u"data file") {
        program = m_dir.filePath(program);
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A valid script, in a file created without execute permission, so the permission is the
        // one thing that stands against it.
        file.write("#!/bin/sh\nexit 0\n");
    } else if (program == u"folder") {
        program = m_dir.path();
    } else if (program == u"garbage") {
        program = m_dir.filePath(program);
        // The QFile lives only in this branch and is closed before start(). An executable still
        // open for writing would be refused with ETXTBSY, which is a different failure.
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // An ELF file begins with 0x7f and the letters ELF, a script with #!. Sixty-four times
        // 0x7f is neither, so the execute permission lets it pass while the kernel finds no format
        // to run.
        file.write(QByteArray(64, '\x7f'));
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    ResizeJob job;
    QSignalSpy launchedSpy(&job, &ResizeJob::launched);
    QSignalSpy finishedSpy(&job, &ResizeJob::finished);
    job.start(program, {QStringLiteral("-version")});
    // Reported from the event loop, never from inside start().
    QCOMPARE(finishedSpy.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    settle();
    QCOMPARE(finishedSpy.count(), 1);
    // A failed launch sends both signals too, launched(false) and finished(), once each, so a
    // caller can rely on finished() for every ending shown here.
    QCOMPARE(launchedSpy.count(), 1);
    QCOMPARE(launchedSpy.at(0).at(0).toBool(), false);

    const ResizeResult result = resultOf(finishedSpy);
    QVERIFY(!result.started);
    QVERIFY(!result.succeeded());
    QVERIFY2(result.errorText.startsWith(u"The resize tool could not be started: "), qPrintable(result.errorText));
    QVERIFY(!job.isRunning());
}

// errorText stays empty for a plain non-zero exit. It is filled when the process could not be
// launched or crashed; here the exit code and the tool's own words have to do.
void TestResizeJob::exitCodeAndStandardError()
{
    ResizeJob job;
    QSignalSpy finishedSpy(&job, &ResizeJob::finished);
    job.start(fakeCreator, {QStringLiteral("exit:3")});
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);

    const ResizeResult result = resultOf(finishedSpy);
    QVERIFY(result.started);
    QVERIFY(result.normalExit);
    QCOMPARE(result.exitCode, 3);
    QVERIFY(!result.succeeded());
    QVERIFY(result.errorText.isEmpty());
    // As written, status lines and all, the last line kept although no break ends it.
    QCOMPARE(result.standardError,
             QStringLiteral("line 1\nline 2\nline 3\n\nframe=    1 time=00:00:00.04\rframe=   25 time=00:00:01.00\r"
                            "line 4\r\nline 5\n   \nline 6\nline 7\nline 8\nline 9\nConversion failed!"));
}

// What the child wrote before it crashed must still arrive, and the crash, though both an error
// and an end of the process, may be reported only once.
void TestResizeJob::crash()
{
    ResizeJob job;
    QSignalSpy finishedSpy(&job, &ResizeJob::finished);
    job.start(fakeCreator, {QStringLiteral("crash")});
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    settle();
    QCOMPARE(finishedSpy.count(), 1);

    const ResizeResult result = resultOf(finishedSpy);
    QVERIFY(result.started);
    QVERIFY(!result.normalExit);
    QVERIFY(!result.cancelled);
    QVERIFY(!result.succeeded());
    QVERIFY(!result.errorText.isEmpty());
    QCOMPARE(result.standardError, QStringLiteral("about to crash\n"));
}

void TestResizeJob::standardErrorIsBounded_data()
{
    QTest::addColumn<QString>("behaviour");
    QTest::newRow("one line of a megabyte") << QStringLiteral("long-line");
    QTest::newRow("many short lines") << QStringLiteral("many-lines");
}

void TestResizeJob::standardErrorIsBounded()
{
    QFETCH(QString, behaviour);
    ResizeJob job;
    QSignalSpy finishedSpy(&job, &ResizeJob::finished);
    job.start(fakeCreator, {behaviour});
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);

    const ResizeResult result = resultOf(finishedSpy);
    QVERIFY(result.succeeded());
    QVERIFY(result.standardError.size() <= qsizetype(64) * 1024);
    if (behaviour == u"long-line") {
        // The cut lands inside the long line, so the kept part starts at the next one.
        QCOMPARE(result.standardError, QStringLiteral("last line\n"));
        return;
    }
    // "line 0\n" to "line 19999\n", about 200 KB: the kept part is the unbroken end of them.
    QVERIFY(result.standardError.endsWith(QStringLiteral("\nline 19999\n")));
    // The cut may cost the rest of one broken line but no more than that, so the kept part has to
    // stay near the limit.
    QVERIFY(result.standardError.size() > qsizetype(60) * 1024);
    const QStringList lines = result.standardError.split(u'\n', Qt::SkipEmptyParts);
    const int first = lines.first().mid(5).toInt();
    QVERIFY(first > 0);
    for (int i = 0; i < lines.size(); ++i)
        QCOMPARE(lines[i], QStringLiteral("line %1").arg(first + i));
}

void TestResizeJob::standardStreamsAreNull()
{
    ResizeJob job;
    QSignalSpy finishedSpy(&job, &ResizeJob::finished);
    job.start(fakeCreator, {QStringLiteral("streams")});
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    QCOMPARE(resultOf(finishedSpy).standardError, QStringLiteral("stdin:null\nstdout:null\n"));
}

void TestResizeJob::destroyingRunningJobKillsChild_data()
{
    QTest::addColumn<bool>("real");
    QTest::newRow("real tool") << true;
    QTest::newRow("child ignoring SIGTERM") << false;
}

// The destructor has to use a signal that cannot be ignored, as the second row's child survives
// SIGTERM.
void TestResizeJob::destroyingRunningJobKillsChild()
{
    QFETCH(bool, real);
    auto job = std::make_unique<ResizeJob>();
    QSignalSpy launchedSpy(job.get(), &ResizeJob::launched);
    QSignalSpy chunkSpy(job.get(), &ResizeJob::standardErrorChunk);
    if (real)
        job->start(m_creator, endlessArguments(m_dir.filePath(QStringLiteral("quit.mp4"))));
    else
        job->start(fakeCreator, {QStringLiteral("ignore-term")});
    QTRY_COMPARE_WITH_TIMEOUT(launchedSpy.count(), 1, finishTimeoutMs);
    QVERIFY(launchedSpy.at(0).at(0).toBool());
    // Wait until the child is really at work, not merely forked.
    QTRY_VERIFY_WITH_TIMEOUT(chunkSpy.count() > 0, finishTimeoutMs);

    // Has to be read while the job exists; after reset() the number is the only trace of the
    // child.
    const qint64 pid = job->processId();
    QVERIFY(pid > 0);
    QVERIFY(pidExists(pid));
    // Destroys the job in the middle of a cancel: the child ignores the SIGTERM and the grace is
    // still running, so the destructor must not leave the kill for later.
    if (!real)
        job->cancel();
    job.reset();
    // Killed and let go without waiting, then reaped by the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(!pidExists(pid), finishTimeoutMs);
}

void TestResizeJob::nicenessReachesEveryThread_data()
{
    QTest::addColumn<int>("niceness");
    QTest::newRow("as ours") << 0;
    QTest::newRow("lowered") << 7;
}

// Linux keeps a niceness for each thread, and a new thread inherits that of its creator. Looking
// at the process alone would miss threads with another value, so every entry under /proc/PID/task
// is asked.
void TestResizeJob::nicenessReachesEveryThread()
{
    QFETCH(int, niceness);
    // -1 is a valid niceness as well as the error return, so errno has to be cleared before the
    // call and looked at after it.
    errno = 0;
    const int own = ::getpriority(PRIO_PROCESS, 0);
    QCOMPARE(errno, 0);
    if (own >= 7)
        QSKIP("this test needs to run below niceness 7, to see the job lower its tools to it");
    ResizeJob job;
    job.setNiceness(niceness);
    QSignalSpy chunkSpy(&job, &ResizeJob::standardErrorChunk);
    QStringList arguments = endlessArguments(m_dir.filePath(QStringLiteral("nice.mp4")));
    // Several encoder threads, started by the tool itself once it has read its input.
    arguments.insert(arguments.size() - 2, QStringLiteral("-threads"));
    // Both inserts go in front of the last two entries, so the list ends in -threads, 4, -y,
    // output.
    arguments.insert(arguments.size() - 2, QStringLiteral("4"));
    job.start(m_creator, arguments);
    QTRY_VERIFY_WITH_TIMEOUT(chunkSpy.count() > 0, finishTimeoutMs);

    const qint64 pid = job.processId();
    // The first words come before the encoder's threads on a busy machine: wait for them.
    const auto threadsNow = [pid] {
        return QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    };
    QTRY_VERIFY_WITH_TIMEOUT(threadsNow().size() > 1, finishTimeoutMs);
    const QStringList threads = threadsNow();
    for (const QString &thread : threads) {
        errno = 0;
        const int threadNiceness = ::getpriority(PRIO_PROCESS, id_t(thread.toUInt()));
        QCOMPARE(errno, 0);
        // The value set is absolute, not added to ours: with an own niceness of 5, the row with 7
        // expects 7 and not 12. A niceness of 0 leaves the inherited value alone.
        QCOMPARE(threadNiceness, niceness > 0 ? niceness : own);
    }
}

// Supplies a QCoreApplication, whose event loop delivers the job's signals, and needs no display.
QTEST_GUILESS_MAIN(TestResizeJob)
#include "test_resizejob.moc"
