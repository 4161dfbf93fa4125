/*
 * Runs real child processes through ToolRun and checks how each run ends, what it reports and what
 * state the child has in /proc. Each test sets up a ToolRun, attaches signal spies, calls start()
 * and lets Qt's event loop deliver started, output and finished, whose Result is then compared.
 * Tests that stop, time out or abandon a run also call ToolRun::reapLetGo() and then look for the
 * pid, so a leftover zombie fails them. The pid has to be read while the child runs, because it is
 * needed after the run has ended.
 */
#include "util/toolrun.h"

#include "testsystem.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <memory>
#include <sched.h>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

// The first argument passed to this program selects how it behaves, such as "hang" or "exit:3".
const QString fakeTool = QString::fromUtf8(PLENMOOR_FAKE_CREATOR);

// Takes the first argument of the first emission, so the spy must already hold at least one
// signal.
ToolRun::Result resultOf(const QSignalSpy &spy)
{
    return spy.first().first().value<ToolRun::Result>();
}

// Gone, or at least no longer running: a zombie nobody reaped counts as still there.
bool isGone(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    return !stat.open(QIODevice::ReadOnly);
}

// Field `n` (1-based) of /proc/PID/stat, after the command's parentheses.
QByteArray statField(qint64 pid, int n)
{
    // Requires n to be 3 or more. A process that has gone gives an empty array, which toInt()
    // turns into 0.
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    // The command name may itself hold spaces and parentheses, so splitting starts after the last
    // ')'. Skipping that and one space puts field 3 at index 0; niceness, field 19, is then at
    // index 16.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return n - 3 < fields.size() ? fields.at(n - 3) : QByteArray();
}

} // namespace

// Qt Test finds the private slots through the meta-object and calls the one with the suffix _data
// first, to fill the table QFETCH reads. Renaming a test means renaming its _data slot too.
class TestToolRun final : public QObject
{
    Q_OBJECT

private slots:
    void stopEndsEveryKindOfTool_data();
    void stopEndsEveryKindOfTool();
    void runsToItsEnd_data();
    void runsToItsEnd();
    void failedStartIsReportedFromTheEventLoop_data();
    void failedStartIsReportedFromTheEventLoop();
    void timeLimitEndsTheRunAtOnce();
    void abandonedRunReportsNothingAndIsReaped();
    void collectKeepsTheNewestBytes();
    void nicenessAndCoresReachTheChild();
    void smallPagesReachTheChild_data();
    void smallPagesReachTheChild();
    void workingFolderIsTheGivenOne();
};

void TestToolRun::stopEndsEveryKindOfTool_data()
{
    QTest::addColumn<QString>("behaviour");
    // The test waits 30000 ms for the end, so a delay of 60000 rules that route out: with a grace
    // of 60000 the kill cannot be what ended the tool, and with a let-go delay of 60000 the result
    // cannot be LetGo.
    QTest::addColumn<int>("graceMs");
    QTest::addColumn<int>("letGoAfterMs");
    QTest::addColumn<QList<int>>("ends"); // ToolRun::End values allowed
    QTest::addColumn<QByteArray>("saidBeforeEnd");
    // A tool ended by a signal is expected as Crashed, even when stop() itself asked for that
    // signal.
    const QList<int> crashed{int(ToolRun::End::Crashed)};
    // Whether the kill's end is seen before the let-go timer of 0 ms fires is the scheduler's
    // choice; either way the run ends at once and is reaped.
    const QList<int> killedOrLetGo{int(ToolRun::End::Crashed), int(ToolRun::End::LetGo)};
    QTest::newRow("stuck in a sleep: SIGTERM ends it") << u"hang"_s << 60000 << 500 << crashed << QByteArray("hanging");
    QTest::newRow("ignores SIGTERM: killed after the grace")
        << u"ignore-term"_s << 100 << 60000 << crashed << QByteArray("term ignored");
    QTest::newRow("ignores SIGTERM, no grace, let go at once")
        << u"ignore-term"_s << 0 << 0 << killedOrLetGo << QByteArray();
    // With SIGTERM's handler the fake writes its last words and ends with 255, as the real one does.
    QTest::newRow("asked twice") << u"stubborn"_s << 60000 << 500 << QList<int>{int(ToolRun::End::Exited)}
                                 << QByteArray();
}

void TestToolRun::stopEndsEveryKindOfTool()
{
    QFETCH(QString, behaviour);
    QFETCH(int, graceMs);
    QFETCH(int, letGoAfterMs);
    QFETCH(QList<int>, ends);
    QFETCH(QByteArray, saidBeforeEnd);

    ToolRun run;
    run.setProgram(fakeTool);
    run.setArguments({behaviour});
    run.setStandardError(ToolRun::Channel::Collect);
    run.setStopGraceMs(graceMs);
    run.setLetGoAfterMs(letGoAfterMs);
    QSignalSpy started(&run, &ToolRun::started);
    QSignalSpy finished(&run, &ToolRun::finished);
    QByteArray said;
    connect(&run, &ToolRun::standardErrorRead, this, [&said](const QByteArray &chunk) { said += chunk; });
    run.start();
    // wait() counts only emissions made while it runs, so started has to come from the event loop
    // and not from inside start().
    QVERIFY(started.wait(20000));
    // The tool has set its handlers once it has spoken.
    QTRY_VERIFY_WITH_TIMEOUT(!said.isEmpty(), 20000);
    const qint64 pid = run.processId();
    QVERIFY(pid > 0);

    run.stop();
    if (behaviour == u"stubborn") {
        // A repeat asks again, once the first request has been heard.
        QTRY_VERIFY_WITH_TIMEOUT(said.contains("Received signal 15"), 20000);
        run.stop();
    }
    // Polling the count also accepts an end signalled before this line, which wait() would miss.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    const ToolRun::Result result = resultOf(finished);
    QVERIFY2(ends.contains(int(result.end)), qPrintable(QString::number(int(result.end))));
    QVERIFY(result.stopRequested);
    QVERIFY(!run.isRunning());
    // Rows with an empty text make no claim about the output.
    if (!saidBeforeEnd.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(said.contains(saidBeforeEnd), 20000);

    // Reaping comes before the pid check because a killed child keeps its /proc entry until its
    // parent has collected it.
    QCOMPARE(ToolRun::reapLetGo(20000), 0);
    QTRY_VERIFY_WITH_TIMEOUT(isGone(pid), 20000);
    // Nothing more once it has ended.
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);
}

void TestToolRun::runsToItsEnd_data()
{
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("standardError");
    QTest::newRow("exits at once with 3") << u"exit:3"_s << 3 << QByteArray("Conversion failed!");
    // It would read its input: it must find the null device, never the application's.
    QTest::newRow("never sees our input") << u"streams"_s << 0 << QByteArray("stdin:null\n");
}

void TestToolRun::runsToItsEnd()
{
    QFETCH(QString, behaviour);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, standardError);

    ToolRun run;
    run.setProgram(fakeTool);
    run.setArguments({behaviour});
    run.setStandardError(ToolRun::Channel::Collect);
    QSignalSpy finished(&run, &ToolRun::finished);
    run.start();
    // The run counts as running as soon as start() returns, before started has been delivered.
    QVERIFY(run.isRunning());
    QVERIFY(finished.wait(30000));
    const ToolRun::Result result = resultOf(finished);
    QCOMPARE(int(result.end), int(ToolRun::End::Exited));
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.succeeded(), exitCode == 0);
    // The tool may write more than the expected text, so this looks for a part and prints the
    // whole output on failure.
    QVERIFY2(result.standardError.contains(standardError), result.standardError.constData());
    QVERIFY(!result.stopRequested);
}

void TestToolRun::failedStartIsReportedFromTheEventLoop_data()
{
    QTest::addColumn<QString>("kind");
    // Compared in full below, so the two system messages must appear in the untranslated wording
    // of the C library.
    QTest::addColumn<QString>("errorText");
    QTest::newRow("no program") << u"empty"_s << u"no program was given"_s;
    QTest::newRow("missing") << u"missing"_s << u"No such file or directory"_s;
    QTest::newRow("not executable") << u"plain file"_s << u"Permission denied"_s;
}

void TestToolRun::failedStartIsReportedFromTheEventLoop()
{
    QFETCH(QString, kind);
    QFETCH(QString, errorText);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString program;
    if (kind == u"missing")
        program = dir.filePath(u"nowhere"_s);
    else if (kind == u"plain file") {
        // The row relies on this file lacking execute permission. The script is otherwise valid
        // and would exit with 0, giving Exited instead of FailedToStart.
        program = dir.filePath(u"tool"_s);
        QVERIFY(TestSystem::writeFile(program, "#!/bin/sh\nexit 0\n"));
    }

    ToolRun run;
    run.setProgram(program);
    QSignalSpy finished(&run, &ToolRun::finished);
    run.start();
    // Nothing may be reported inside start(), so a caller can still connect afterwards; the wait()
    // below depends on this too.
    QCOMPARE(finished.count(), 0);
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.count(), 1);
    const ToolRun::Result result = resultOf(finished);
    QCOMPARE(int(result.end), int(ToolRun::End::FailedToStart));
    QCOMPARE(result.errorText, errorText);
    QVERIFY(!run.isRunning());
}

void TestToolRun::timeLimitEndsTheRunAtOnce()
{
    ToolRun run;
    run.setProgram(fakeTool);
    run.setArguments({u"ignore-term"_s});
    // The tool ignores SIGTERM, so a polite request alone could not end this run. The result must
    // name the time limit, not the signal that killed the tool.
    run.setTimeLimitMs(200);
    QSignalSpy started(&run, &ToolRun::started);
    QSignalSpy finished(&run, &ToolRun::finished);
    run.start();
    QVERIFY(started.wait(20000));
    const qint64 pid = run.processId();
    QVERIFY(finished.wait(30000));
    QCOMPARE(int(resultOf(finished).end), int(ToolRun::End::TimedOut));
    QCOMPARE(ToolRun::reapLetGo(20000), 0);
    QTRY_VERIFY_WITH_TIMEOUT(isGone(pid), 20000);
}

void TestToolRun::abandonedRunReportsNothingAndIsReaped()
{
    // Held by pointer so that the run can be destroyed in mid-test while the spies stay readable.
    auto run = std::make_unique<ToolRun>();
    run->setProgram(fakeTool);
    run->setArguments({u"ignore-term"_s});
    QSignalSpy started(run.get(), &ToolRun::started);
    QSignalSpy finished(run.get(), &ToolRun::finished);
    run->start();
    QVERIFY(started.wait(20000));
    const qint64 pid = run->processId();
    // The destructor abandons: SIGKILL, no wait, no signal.
    run.reset();
    QCOMPARE(finished.count(), 0);
    QCOMPARE(ToolRun::reapLetGo(20000), 0);
    QTRY_VERIFY_WITH_TIMEOUT(isGone(pid), 20000);
}

void TestToolRun::collectKeepsTheNewestBytes()
{
    ToolRun run;
    run.setProgram(fakeTool);
    run.setArguments({u"many-lines"_s});
    run.setStandardError(ToolRun::Channel::Collect);
    // The cut falls on bytes, not lines. The last 90 lines take 11 bytes each, 990 in all, so the
    // remaining 10 bytes are "ine 19909\n", a line without its first letter.
    run.setCollectLimit(1000);
    qsizetype streamed = 0;
    connect(&run, &ToolRun::standardErrorRead, this,
            [&streamed](const QByteArray &chunk) { streamed += chunk.size(); });
    QSignalSpy finished(&run, &ToolRun::finished);
    run.start();
    QVERIFY(finished.wait(30000));
    const ToolRun::Result result = resultOf(finished);
    QVERIFY(result.succeeded());
    QCOMPARE(result.standardError.size(), 1000);
    QVERIFY(result.standardErrorCut);
    QVERIFY(result.standardError.endsWith("line 19998\nline 19999\n"));
    // Every byte still reached the reader as it came.
    // "line 0\n" to "line 19999\n".
    QCOMPARE(streamed, qsizetype(208890));
}

void TestToolRun::nicenessAndCoresReachTheChild()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    QCOMPARE(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    // Only a core this process may use can be given to the child, so the highest allowed one is
    // picked: with cores 0 to 3 allowed, last becomes 3.
    int last = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed))
            last = cpu;
    }
    QVERIFY(last >= 0);
    // getpriority() can return -1 as a real niceness, so only errno tells an error apart. A child
    // inherits our niceness, and without privileges it can be raised but not lowered, hence the
    // skip from 7 upwards.
    errno = 0;
    if (::getpriority(PRIO_PROCESS, 0) >= 7 && errno == 0)
        QSKIP("this test needs to run below niceness 7, to see the run lower its tool to it");

    ToolRun run;
    run.setProgram(fakeTool);
    run.setArguments({u"hang"_s});
    run.setNiceness(7);
    run.setCores({last});
    QSignalSpy started(&run, &ToolRun::started);
    run.start();
    QVERIFY(started.wait(20000));
    const qint64 pid = run.processId();
    // Read straight after started, so the niceness must already be in place by then.
    QCOMPARE(statField(pid, 19).toInt(), 7);
    QFile status(u"/proc/%1/status"_s.arg(pid));
    QVERIFY(status.open(QIODevice::ReadOnly));
    const QByteArray text = status.readAll();
    // The tab and the newline pin the whole list: for core 3, neither "13" nor "2-3" matches.
    QVERIFY2(text.contains("Cpus_allowed_list:\t" + QByteArray::number(last) + "\n"), text.constData());
    // Raised later, it reaches the running child; a lower one is ignored.
    run.setNiceness(12);
    run.setNiceness(3);
    // No event loop runs between the calls and this read, so setNiceness() must act on the child
    // before it returns.
    QCOMPARE(statField(pid, 19).toInt(), 12);
    run.stop();
    // The spy is attached after stop(), which works only because finished is delivered later, from
    // the event loop.
    QSignalSpy finished(&run, &ToolRun::finished);
    QVERIFY(finished.wait(30000));
}

void TestToolRun::smallPagesReachTheChild_data()
{
    QTest::addColumn<bool>("smallPages");
    QTest::newRow("kept off huge pages") << true;
    QTest::newRow("as the application") << false;
}

void TestToolRun::smallPagesReachTheChild()
{
    QFETCH(bool, smallPages);
    // The kernel's word for the flag, "1" where huge pages may be used.
    const auto flagOf = [](const QString &path) {
        QFile status(path);
        if (!status.open(QIODevice::ReadOnly))
            return QByteArray();
        const QByteArray text = status.readAll();
        const qsizetype at = text.indexOf("THP_enabled:\t");
        // 13 is the length of "THP_enabled:\t", so this takes the single character after the tab.
        // A missing entry gives an empty array, which leads to the skip below.
        return at < 0 ? QByteArray() : text.mid(at + 13, 1);
    };
    const QByteArray own = flagOf(u"/proc/self/status"_s);
    if (own.isEmpty())
        QSKIP("this kernel does not show a process's huge-page flag");
    // A child inherits this flag, so with huge pages already off here the row "as the application"
    // could not see a "1".
    if (own != "1")
        QSKIP("this process is kept off huge pages already");

    ToolRun run;
    run.setProgram(fakeTool);
    run.setArguments({u"hang"_s});
    run.setSmallPages(smallPages);
    QSignalSpy started(&run, &ToolRun::started);
    run.start();
    QVERIFY(started.wait(20000));
    QCOMPARE(flagOf(u"/proc/%1/status"_s.arg(run.processId())), QByteArray(smallPages ? "0" : "1"));
    // The application's own pages stay as they were.
    QCOMPARE(flagOf(u"/proc/self/status"_s), own);
    run.stop();
    QSignalSpy finished(&run, &ToolRun::finished);
    QVERIFY(finished.wait(30000));
}

void TestToolRun::workingFolderIsTheGivenOne()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ToolRun run;
    run.setProgram(u"/bin/pwd"_s);
    // With -P the program prints the path with symbolic links resolved, which is why the
    // comparison uses the canonical path; trimmed() drops the newline.
    run.setArguments({u"-P"_s});
    run.setWorkingDirectory(dir.path());
    run.setStandardOutput(ToolRun::Channel::Collect);
    QSignalSpy finished(&run, &ToolRun::finished);
    run.start();
    QVERIFY(finished.wait(30000));
    const ToolRun::Result result = resultOf(finished);
    QVERIFY(result.succeeded());
    QCOMPARE(QString::fromLocal8Bit(result.standardOutput.trimmed()), QFileInfo(dir.path()).canonicalFilePath());
}

// Provides a main() with a QCoreApplication, so timers and signals work without a display. The moc
// file is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestToolRun)
#include "test_toolrun.moc"
