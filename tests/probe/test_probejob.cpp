/*
 * Drives ProbeJob through the event loop with the real probe tool, with shell scripts written by
 * each test, and with tools that are absent or cannot start. A typical test starts one job, checks
 * that nothing is reported inside start, then lets the loop turn until finished arrives and reads
 * the Outcome from a signal spy. The scripts share one temporary folder and leave one mark file,
 * so a missing mark proves that no script ran. Tests that hang a tool have it write its process id
 * to a file, then wait until that process no longer exists.
 */
#include "probe/fileprobe.h"
#include "probe/probejob.h"
#include "util/diagnostics.h"
#include "util/mediatools.h"

#include "blockingprobe.h"
#include "testmedia.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <memory>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// The real clip is 160 by 90, so a width of 1920 in a record can only have come from this text.
const QByteArray fixedReport = R"({"streams": [
    {"index": 0, "codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080, "avg_frame_rate": "25/1"}],
    "format": {"duration": "12.500000", "bit_rate": "800000"}})";

// An empty spy gives a default Outcome, since first() on an empty list is not allowed. Later
// emissions are ignored here, so the tests check the count separately.
ProbeJob::Outcome outcomeOf(const QSignalSpy &spy)
{
    return spy.isEmpty() ? ProbeJob::Outcome{} : spy.first().first().value<ProbeJob::Outcome>();
}

// Gone and reaped: a zombie still answers kill(pid, 0).
bool isGone(qint64 pid)
{
    // Signal 0 delivers nothing and just asks whether the process exists. The errno test matters
    // because kill also returns -1 with EPERM for a process that is alive but belongs to someone
    // else.
    return ::kill(pid_t(pid), 0) == -1 && errno == ESRCH;
}

} // namespace

// The probe tool run from the event loop: the real one on a real clip, stand-in scripts for
// the cases it cannot show.
class TestProbeJob final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void realProbeMatchesTheDirectOne();
    void refusedWithoutRunningTheTool_data();
    void refusedWithoutRunningTheTool();
    void failedStartComesFromTheLoop_data();
    void failedStartComesFromTheLoop();
    void hungToolIsKilledAtItsLimit();
    void hungToolNeverFreezesTheLoop();
    void loopTurnsWhileTheToolRuns();
    void stopKillsAndReportsNothing();

private:
    // An executable shell script with this body; it first leaves a mark that it ran.
    QString writeTool(const QString &name, const QByteArray &body);

    // Removes the folder when the test object is destroyed, along with the scripts, the FIFO and
    // the pid files in it.
    QTemporaryDir m_dir;
    QString m_clip;
    // The file name contains a space, so the scripts have to quote it.
    QString m_mark;
};

void TestProbeJob::initTestCase()
{
    // Lets the spy store the signal's argument as a QVariant, from which outcomeOf takes it back.
    qRegisterMetaType<ProbeJob::Outcome>();
    QVERIFY(m_dir.isValid());
    TestMedia::useBuildTools();
    m_clip = m_dir.filePath(u"clip.mp4"_s);
    // The 160 and 90 come back as the width and height in realProbeMatchesTheDirectOne.
    QVERIFY(TestMedia::make(m_clip, {160, 90, 1, 2}));
    m_mark = m_dir.filePath(u"tool ran"_s);
}

// Runs before each data row as well as each plain test, so a mark left by one script cannot count
// for the next. Removing a mark that is not there does no harm.
void TestProbeJob::init()
{
    QFile::remove(m_mark);
}

// The touch comes before the body, so a script that hangs or fails still leaves its mark. Gives an
// empty path if the file cannot be opened.
QString TestProbeJob::writeTool(const QString &name, const QByteArray &body)
{
    QString path = m_dir.filePath(name);
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    script.write("#!/bin/sh\ntouch '" + m_mark.toUtf8() + "'\n" + body + '\n');
    // Closing flushes the text and must come before the script is run: Linux can refuse to execute
    // a file that is still open for writing.
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

void TestProbeJob::realProbeMatchesTheDirectOne()
{
    const QString sniffer = MediaTools::locate(QString::fromLatin1(MediaTools::sniffer));
    QVERIFY(!sniffer.isEmpty());
    ProbeJob job;
    QSignalSpy spy(&job, &ProbeJob::finished);
    job.start(sniffer, m_clip);
    QCOMPARE(spy.count(), 0);
    QVERIFY(job.isRunning());
    QTRY_COMPARE(spy.count(), 1);
    QVERIFY(!job.isRunning());

    const ProbeJob::Outcome outcome = outcomeOf(spy);
    QCOMPARE(outcome.failureText, QString());
    // Returns from the test when there is no record, so the dereference below is reached with a
    // valid pointer.
    QVERIFY(outcome.record);
    const FileProbe &record = *outcome.record;
    QVERIFY(record.isValidMediaFile);
    QVERIFY(record.hasVideoTrack);
    QVERIFY(record.hasAudioTrack);
    QCOMPARE(record.videoWidth, std::optional<qint64>(160));
    QCOMPARE(record.videoHeight, std::optional<qint64>(90));

    // The blocking probe of the same clip is the reference: both routes must agree field by field.
    const FileProbe direct = BlockingProbe::probe(m_clip);
    QCOMPARE(record.hasErrors, direct.hasErrors);
    QCOMPARE(record.isEncrypted, direct.isEncrypted);
    QCOMPARE(record.numberOfStreams, direct.numberOfStreams);
    QCOMPARE(record.hasSubtitleTrack, direct.hasSubtitleTrack);
    QCOMPARE(record.hasAudioTrackWhichHasMoreThanTwoChannels, direct.hasAudioTrackWhichHasMoreThanTwoChannels);
    QCOMPARE(record.duration, direct.duration);
    QCOMPARE(record.bitRate, direct.bitRate);
    QCOMPARE(record.videoRatio, direct.videoRatio);
    QCOMPARE(record.tagRotateValue, direct.tagRotateValue);
    QCOMPARE(record.tracksInfo, direct.tracksInfo);
    QCOMPARE(record.metadata, direct.metadata);
    QCOMPARE(record.fileSize, direct.fileSize);
    QCOMPARE(record.fileFullPath, std::optional<QString>(m_clip));
    QCOMPARE(record.fileFullURL, direct.fileFullURL);
    QCOMPARE(record.startTimeText, direct.startTimeText);
    QCOMPARE(record.videoTimeBase, direct.videoTimeBase);
    // Gives a second finished signal time to show up before the count is checked again.
    QTest::qWait(50);
    QCOMPARE(spy.count(), 1);
}

void TestProbeJob::refusedWithoutRunningTheTool_data()
{
    QTest::addColumn<QString>("item"); // "clip", "folder", "fifo" or "nothing" (an empty name)
    QTest::addColumn<bool>("withTool");
    QTest::addColumn<QString>("failure");

    // The clip itself is good, so the missing tool is the one reason left to refuse.
    QTest::newRow("no tool") << u"clip"_s << false << u"the probe tool is missing"_s;
    QTest::newRow("folder") << u"folder"_s << true << u"it is not a regular file"_s;
    QTest::newRow("FIFO") << u"fifo"_s << true << u"it is not a regular file"_s;
    // Nothing to describe, and nothing went wrong.
    QTest::newRow("empty name") << u"nothing"_s << true << QString();
}

void TestProbeJob::refusedWithoutRunningTheTool()
{
    QFETCH(QString, item);
    QFETCH(bool, withTool);
    QFETCH(QString, failure);

    QString path;
    // The "nothing" row matches no branch and leaves path empty.
    if (item == u"clip") {
        path = m_clip;
    } else if (item == u"folder") {
        path = m_dir.filePath(u"a folder.mp4"_s);
        QVERIFY(QDir().mkpath(path));
    } else if (item == u"fifo") {
        path = m_dir.filePath(u"a fifo.mp4"_s);
        // mkfifo fails on a name that is already taken.
        QFile::remove(path);
        // Opening it would block; nothing may.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
    // This tool would print a usable report, so running it by mistake would show twice: in the
    // mark and in a valid record.
    const QString tool = withTool ? writeTool(u"reporting"_s, "cat <<'EOF'\n" + fixedReport + "\nEOF") : QString();

    Diagnostics::Capture capture;
    ProbeJob job;
    QSignalSpy spy(&job, &ProbeJob::finished);
    job.start(tool, path);
    QCOMPARE(spy.count(), 0);
    QTRY_COMPARE(spy.count(), 1);
    QTest::qWait(20);
    QCOMPARE(spy.count(), 1);

    const ProbeJob::Outcome outcome = outcomeOf(spy);
    QCOMPARE(outcome.failureText, failure);
    // A refusal still delivers a record, which carries the path but is not valid.
    QVERIFY(outcome.record);
    QVERIFY(!outcome.record->isValidMediaFile);
    QCOMPARE(outcome.record->fileFullPath, std::optional<QString>(path));
    QVERIFY(!QFile::exists(m_mark));
    QVERIFY(!job.findChild<QProcess *>());
    // The folder row expects "Could not run the probe tool on", the path, then ": it is not a
    // regular file". Giving both values to one arg call keeps a percent sign in the path from
    // being taken as a placeholder.
    const QStringList said = failure.isEmpty()
                                 ? QStringList()
                                 : QStringList{u"Could not run the probe tool on %1: %2"_s.arg(path, failure)};
    QCOMPARE(capture.lines().filter(u"probe tool"_s), said);
}

void TestProbeJob::failedStartComesFromTheLoop_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("failure");

    // The system's reason, in words for the alert.
    QTest::newRow("not executable") << true << u"the probe tool could not be started (Permission denied)"_s;
    QTest::newRow("not there") << false << u"the probe tool could not be started (No such file or directory)"_s;
}

void TestProbeJob::failedStartComesFromTheLoop()
{
    QFETCH(bool, exists);
    QFETCH(QString, failure);

    const QString tool = m_dir.filePath(exists ? u"not executable"_s : u"no such tool"_s);
    if (exists) {
        QFile file(tool);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("#!/bin/sh\necho '{}'\n");
        file.close();
        // With no execute bit set the system refuses to start the file, even for root.
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    Diagnostics::Capture capture;
    ProbeJob job;
    QSignalSpy spy(&job, &ProbeJob::finished);
    job.start(tool, m_clip);
    QCOMPARE(spy.count(), 0);
    QTRY_COMPARE(spy.count(), 1);
    QTest::qWait(20);
    QCOMPARE(spy.count(), 1);
    QVERIFY(!job.isRunning());
    const ProbeJob::Outcome outcome = outcomeOf(spy);
    QCOMPARE(outcome.failureText, failure);
    QVERIFY(!outcome.record->isValidMediaFile);
    QCOMPARE(outcome.record->fileFullPath, std::optional<QString>(m_clip));
}

void TestProbeJob::hungToolIsKilledAtItsLimit()
{
    // A complete report, then a hang: a tool past its limit gives no report at all.
    const QString pidFile = m_dir.filePath(u"hung.pid"_s);
    // The exec replaces the shell with sleep under the same process id, so the id in the file is
    // that of the process that hangs. Without it, killing the shell would leave sleep running as
    // an orphan.
    const QString tool = writeTool(u"hung"_s, "cat <<'EOF'\n" + fixedReport + "\nEOF\necho $$ > '" + pidFile.toUtf8()
                                                  + "'\nexec sleep 600");
    Diagnostics::Capture capture;
    ProbeJob job;
    QSignalSpy spy(&job, &ProbeJob::finished);
    QElapsedTimer clock;
    clock.start();
    // Long enough for the shell to start and write its pid on a busy machine.
    job.start(tool, m_clip, 2000);
    QCOMPARE(spy.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 30000);
    // Ten milliseconds of slack for a timer that fires slightly early.
    QVERIFY2(clock.elapsed() >= 1990, qPrintable(QString::number(clock.elapsed())));

    const ProbeJob::Outcome outcome = outcomeOf(spy);
    QCOMPARE(outcome.failureText,
             u"The file did not answer within 2 s (is it on a network share that stopped responding?)"_s);
    QVERIFY(!outcome.record->isValidMediaFile);
    QVERIFY(outcome.record->tracksInfo.isEmpty());
    // Killed and let go at once, never waited for; reaped once it has ended.
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const qint64 pid = file.readAll().trimmed().toLongLong();
    // Text that is not a number reads as 0, and kill(0, 0) asks about the test's own process
    // group, which would never be gone.
    QVERIFY(pid > 0);
    QTRY_VERIFY_WITH_TIMEOUT(isGone(pid), 20000);
}

void TestProbeJob::hungToolNeverFreezesTheLoop()
{
    // Deaf to SIGTERM, as close as a script comes to a read from a share that stopped answering.
    const QString pidFile = m_dir.filePath(u"deaf.pid"_s);
    // An ignored signal stays ignored across exec, so sleep is deaf to SIGTERM too.
    const QString tool = writeTool(u"deaf"_s, "trap '' TERM\necho $$ > '" + pidFile.toUtf8() + "'\nexec sleep 600");
    Diagnostics::Capture capture;
    auto job = std::make_unique<ProbeJob>();
    QSignalSpy spy(job.get(), &ProbeJob::finished);

    // The longest time the loop went without turning, from the start to well past the limit.
    qint64 longestGap = 0;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setInterval(50);
    // restart returns the milliseconds since the last tick and begins the next gap. A quiet loop
    // gives about 50; waiting for the tool up to its limit would give about 1000.
    connect(&ticker, &QTimer::timeout, &ticker, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    // Started before the job, so time spent inside start counts towards the first gap.
    sinceTick.start();
    ticker.start();
    job->start(tool, m_clip, 1000);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    QCOMPARE(outcomeOf(spy).failureText,
             u"The file did not answer within 1 s (is it on a network share that stopped responding?)"_s);
    // Nor does the end of the job wait.
    job.reset();
    // Room for about six more ticks, the first of which measures how long destroying the job took.
    QTest::qWait(300);
    QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));

    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const qint64 pid = file.readAll().trimmed().toLongLong();
    QVERIFY(pid > 0);
    // The sleep would last 600 seconds and ignores SIGTERM, so its early end shows that it was
    // killed outright.
    QTRY_VERIFY(isGone(pid));
}

void TestProbeJob::loopTurnsWhileTheToolRuns()
{
    const QString tool = writeTool(u"slow"_s, "sleep 0.5\ncat <<'EOF'\n" + fixedReport + "\nEOF");
    int turns = 0;
    QTimer ticker;
    // A zero interval fires on each pass of the loop, which makes turns a count of passes.
    ticker.setInterval(0);
    connect(&ticker, &QTimer::timeout, &ticker, [&turns] { ++turns; });
    ticker.start();

    ProbeJob job;
    // Stays -1 until finished arrives, since 0 would be a possible count.
    int turnsAtEnd = -1;
    std::shared_ptr<const FileProbe> record;
    connect(&job, &ProbeJob::finished, &job, [&](const ProbeJob::Outcome &outcome) {
        turnsAtEnd = turns;
        record = outcome.record;
    });
    job.start(tool, m_clip);
    // Shows that start ran no event loop of its own.
    QCOMPARE(turns, 0);
    QTRY_VERIFY_WITH_TIMEOUT(turnsAtEnd >= 0, 10000);
    // Hundreds in half a second unless something waited for the tool.
    QVERIFY2(turnsAtEnd > 50, qPrintable(QString::number(turnsAtEnd)));
    QVERIFY(record && record->isValidMediaFile);
    QCOMPARE(record->videoWidth, std::optional<qint64>(1920));
}

void TestProbeJob::stopKillsAndReportsNothing()
{
    const QString pidFile = m_dir.filePath(u"stopped.pid"_s);
    const QString tool = writeTool(u"stopped"_s, "echo $$ > '" + pidFile.toUtf8() + "'\nexec sleep 600");
    ProbeJob job;
    QSignalSpy spy(&job, &ProbeJob::finished);
    job.start(tool, m_clip);
    qint64 pid = 0;
    // The macro evaluates the lambda again on each try. The shell creates the file before echo
    // fills it, so an absent or still empty file just means another try.
    QTRY_VERIFY([&] {
        QFile file(pidFile);
        return file.open(QIODevice::ReadOnly) && (pid = file.readAll().trimmed().toLongLong()) > 0;
    }());
    QVERIFY(job.isRunning());

    job.stop();
    QVERIFY(!job.isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(isGone(pid), 20000);
    // The process has ended by now; a report caused by its death would arrive in this time.
    QTest::qWait(100);
    QCOMPARE(spy.count(), 0);
}

QTEST_GUILESS_MAIN(TestProbeJob)
#include "test_probejob.moc"
