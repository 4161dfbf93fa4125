/*
 * Checks the blocking way of probing a file, with a shell script named sniffer in place of the
 * real tool. Each test decides what the script prints, how it exits or whether it can start, then
 * compares the resulting FileProbe and the captured diagnostics. The script records its arguments
 * beside itself, so the command line can be checked too. Before each test init removes the script
 * and that record and points MediaTools at the temporary tool folder; cleanup switches back to the
 * build's tools afterwards.
 */
#include "probe/fileprobe.h"
#include "proberun.h"
#include "util/diagnostics.h"
#include "util/mediatools.h"

#include "blockingprobe.h"
#include "testmedia.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The tests count on these values: two streams, six audio channels, 12.5 seconds and a bit rate of
// 800000.
const QByteArray fixedReport = R"({"streams": [
    {"index": 0, "codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080, "avg_frame_rate": "25/1"},
    {"index": 1, "codec_type": "audio", "codec_name": "aac", "channels": 6}],
    "format": {"duration": "12.500000", "bit_rate": "800000"}})";

} // namespace

// The tool run through stand-in `sniffer` scripts: what they print, how they fail.
class TestProbeRun final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void argumentsAndReport();
    void relativeNamesReachTheToolAbsolute_data();
    void relativeNamesReachTheToolAbsolute();
    void emptyPathRunsNoTool();
    void exitStatusAndStandardErrorIgnored();
    void largeReport();
    void unusableOutput_data();
    void unusableOutput();
    void toolCannotRun_data();
    void toolCannotRun();
    void hungToolIsKilled();

private:
    // Writes an executable `sniffer` with this shell body into the tool folder.
    void writeSniffer(const QByteArray &body, bool executable = true);
    QStringList recordedArguments() const;

    QTemporaryDir m_dir;
    // Holds the sniffer script and its arguments file, which must lie together because the script
    // finds the folder from its own path.
    QString m_tools;
    QString m_media;
};

void TestProbeRun::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_tools = m_dir.filePath(QStringLiteral("tools"));
    m_media = m_dir.filePath(QStringLiteral("media"));
    QVERIFY(QDir().mkpath(m_tools));
    QVERIFY(QDir().mkpath(m_media));
    QFile media(QDir(m_media).filePath(QStringLiteral("clip.mp4")));
    QVERIFY(media.open(QIODevice::WriteOnly));
    // These 18 bytes come back as the file size in the tests below. The content need not be a
    // video, because the scripts do not open it.
    media.write("not really a video");
}

// A leftover arguments file would make emptyPathRunsNoTool fail, and a leftover script would give
// the "no sniffer" row of toolCannotRun a tool to run.
void TestProbeRun::init()
{
    QFile::remove(QDir(m_tools).filePath(QStringLiteral("sniffer")));
    QFile::remove(QDir(m_tools).filePath(QStringLiteral("arguments")));
    MediaTools::setResourceFolder(m_tools);
}

// Runs after a failed test as well, so the tool folder set in init does not outlast the test.
void TestProbeRun::cleanup()
{
    TestMedia::useBuildTools();
}

// The printf format is reused for each argument, which gives one line apiece. They are written
// before the body runs, so they are there even if the body hangs or fails. A failed check leaves
// this helper only, not the test that called it.
void TestProbeRun::writeSniffer(const QByteArray &body, bool executable)
{
    QFile script(QDir(m_tools).filePath(QStringLiteral("sniffer")));
    // Truncating matters when one test writes the script twice, as hungToolIsKilled does: the tail
    // of a longer body would otherwise remain.
    QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Each argument on a line of its own beside the script, for the test to read back.
    script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/arguments\"\n" + body + '\n');
    script.close();
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (executable)
        permissions |= QFileDevice::ExeOwner;
    QVERIFY(script.setPermissions(permissions));
}

// An empty list means that the script did not run or was given no arguments file to leave.
QStringList TestProbeRun::recordedArguments() const
{
    QFile file(QDir(m_tools).filePath(QStringLiteral("arguments")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    // The final newline makes split add an empty last entry: "-v", "quiet" and their newlines give
    // three parts, of which two are arguments.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void TestProbeRun::argumentsAndReport()
{
    writeSniffer("cat <<'EOF'\n" + fixedReport + "\nEOF");
    const QString path = QDir(m_media).filePath(QStringLiteral("clip.mp4"));

    Diagnostics::Capture capture;
    const FileProbe probe = BlockingProbe::probe(path);
    // A usable report leaves no diagnostics.
    QCOMPARE(capture.lines(), QStringList());
    // Eight options and then the path, nine in all, the number that
    // relativeNamesReachTheToolAbsolute expects.
    QCOMPARE(recordedArguments(),
             (QStringList{QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-print_format"),
                          QStringLiteral("json"), QStringLiteral("-show_format"), QStringLiteral("-show_streams"),
                          QStringLiteral("-show_chapters"), QStringLiteral("-show_error"), path}));
    QVERIFY(probe.isValidMediaFile);
    QVERIFY(probe.hasVideoTrack);
    QVERIFY(probe.hasAudioTrackWhichHasMoreThanTwoChannels);
    QCOMPARE(probe.numberOfStreams, 2);
    QCOMPARE(probe.duration, 12.5);
    QCOMPARE(probe.bitRate, 800000);
    QCOMPARE(probe.videoWidth, std::optional<qint64>(1920));
    QCOMPARE(probe.fileSize, std::optional<quint64>(18));
}

void TestProbeRun::relativeNamesReachTheToolAbsolute_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("plain") << QStringLiteral("clip.mp4");
    // Passed as it stands, this name would look like an option. An absolute path begins with a
    // slash, so it cannot.
    QTest::newRow("option-like") << QStringLiteral("-x.mp4");
    QTest::newRow("protocol-like") << QStringLiteral("concat:a.mp4|b.mp4");
    QTest::newRow("spaces and quotes") << QStringLiteral("it's a \"clip\".mp4");
}

void TestProbeRun::relativeNamesReachTheToolAbsolute()
{
    QFETCH(QString, name);
    writeSniffer("cat <<'EOF'\n" + fixedReport + "\nEOF");

    // The current folder belongs to the whole process, so it is put back before the checks below
    // can leave the test early.
    const QString folder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_media));
    // Built from currentPath after the change, not from m_media, because the system may report the
    // folder with its symbolic links resolved.
    const QString expected = QDir::currentPath() + u'/' + name;
    Diagnostics::Capture capture;
    const FileProbe probe = BlockingProbe::probe(name);
    QVERIFY(QDir::setCurrent(folder));

    const QStringList arguments = recordedArguments();
    // A name with spaces or quotes must still arrive as one argument.
    QCOMPARE(arguments.size(), 9);
    QCOMPARE(arguments.last(), expected);
    QCOMPARE(probe.fileFullPath, std::optional<QString>(expected));
    QCOMPARE(probe.fileFullURL->toLocalFile(), expected);
    // Of these names only clip.mp4 exists in the folder; validity comes from what the tool
    // reports.
    QVERIFY(probe.isValidMediaFile);
}

void TestProbeRun::emptyPathRunsNoTool()
{
    writeSniffer("cat <<'EOF'\n" + fixedReport + "\nEOF");
    Diagnostics::Capture capture;
    const FileProbe probe = BlockingProbe::probe(QString());
    // A working script is in place, so the missing record shows that it was not started.
    QVERIFY(!QFile::exists(QDir(m_tools).filePath(QStringLiteral("arguments"))));
    // The path is set but empty, which differs from an optional with no value.
    QCOMPARE(probe.fileFullPath, std::optional<QString>(QString()));
    QVERIFY(!probe.isValidMediaFile);
    QVERIFY(probe.tracksInfo.isEmpty());
    // Only the size lines, one for each field.
    QCOMPARE(capture.lines().size(), 2);
}

void TestProbeRun::exitStatusAndStandardErrorIgnored()
{
    // The report alone decides: an exit status of 3 and text on standard error neither spoil it
    // nor add a diagnostic.
    writeSniffer("echo 'not json on standard error' >&2\ncat <<'EOF'\n" + fixedReport + "\nEOF\nexit 3");
    Diagnostics::Capture capture;
    const FileProbe probe = BlockingProbe::probe(QDir(m_media).filePath(QStringLiteral("clip.mp4")));
    QCOMPARE(capture.lines(), QStringList());
    QVERIFY(probe.isValidMediaFile);
    QCOMPARE(probe.tracksInfo.size(), 2);
}

// A runner that waited for the exit before reading would hang here: the tool blocks on a full pipe
// and cannot exit until someone reads it.
void TestProbeRun::largeReport()
{
    // Far more than a pipe holds, written before the tool exits.
    writeSniffer("printf '{\"streams\": [{\"codec_type\": \"audio\", \"pad\": \"'\n"
                 "head -c 3000000 /dev/zero | tr '\\0' a\n"
                 "printf '\"}]}'");
    Diagnostics::Capture capture;
    const FileProbe probe = BlockingProbe::probe(QDir(m_media).filePath(QStringLiteral("clip.mp4")));
    QCOMPARE(capture.lines(), QStringList());
    QVERIFY(probe.hasAudioTrack);
    const QVariantMap dictionary = probe.tracksInfo.first().value(QStringLiteral("trackDictionary")).toMap();
    // The key pad means nothing to the probe, yet it is kept in the track's dictionary at its full
    // three million characters.
    QCOMPARE(dictionary.value(QStringLiteral("pad")).toString().size(), 3000000);
}

void TestProbeRun::unusableOutput_data()
{
    QTest::addColumn<QByteArray>("body");

    // The exit status is 0 here, so a successful exit is no substitute for a report.
    QTest::newRow("prints nothing") << QByteArray("exit 0");
    QTest::newRow("prints text") << QByteArray("echo 'sniffer: unknown option'");
    QTest::newRow("stops halfway") << QByteArray("printf '{\"streams\": [{\"codec_type\": '");
    // The shell kills itself, so it ends by a signal with its JSON unfinished.
    QTest::newRow("killed halfway") << QByteArray("printf '{\"streams\": ['\nkill -9 $$");
}

void TestProbeRun::unusableOutput()
{
    QFETCH(QByteArray, body);
    writeSniffer(body);
    Diagnostics::Capture capture;
    const FileProbe probe = BlockingProbe::probe(QDir(m_media).filePath(QStringLiteral("clip.mp4")));
    QCOMPARE(capture.lines().size(), 1);
    QVERIFY(!capture.lines().first().isEmpty());
    QVERIFY(!probe.isValidMediaFile);
    // hasErrors stays false without a readable report, so isValidMediaFile is the field that
    // tells.
    QVERIFY(!probe.hasErrors);
    QCOMPARE(probe.numberOfStreams, 0);
    QVERIFY(probe.metadata.isEmpty());
    // The size is filled in even though the tool gave nothing usable.
    QCOMPARE(probe.fileSize, std::optional<quint64>(18));
}

void TestProbeRun::toolCannotRun_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("write");
    QTest::addColumn<bool>("executable");

    QTest::newRow("no sniffer") << QByteArray() << false << false;
    QTest::newRow("not executable") << QByteArray() << true << false;
    // The script exists and is executable, but the system cannot find the program named in its
    // first line, so the start still fails.
    QTest::newRow("interpreter missing") << QByteArray("#!/nonexistent/interpreter\n") << true << true;
}

void TestProbeRun::toolCannotRun()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, write);
    QFETCH(bool, executable);

    if (write) {
        QFile script(QDir(m_tools).filePath(QStringLiteral("sniffer")));
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The body would print a good report, so a valid probe would betray that the script ran
        // after all.
        script.write(header + "cat <<'EOF'\n" + fixedReport + "\nEOF\n");
        script.close();
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | (executable ? QFileDevice::ExeOwner : QFileDevice::Permissions())));
    }
    Diagnostics::Capture capture;
    const FileProbe probe = BlockingProbe::probe(QDir(m_media).filePath(QStringLiteral("clip.mp4")));
    QCOMPARE(capture.lines().size(), 1);
    QVERIFY(!probe.isValidMediaFile);
    QVERIFY(!probe.hasErrors);
    QVERIFY(probe.tracksInfo.isEmpty());
    QCOMPARE(probe.fileSize, std::optional<quint64>(18));
    QCOMPARE(probe.fileFullPath, std::optional<QString>(QDir(m_media).filePath(QStringLiteral("clip.mp4"))));
}

void TestProbeRun::hungToolIsKilled()
{
    // A complete report followed by a hang: the report does not count.
    writeSniffer("cat <<'EOF'\n" + fixedReport + "\nEOF\nexec sleep 600");
    const QString program = MediaTools::locate(QStringLiteral("sniffer"));
    QVERIFY(!program.isEmpty());
    // Calls the runner directly to set a limit of 500 ms. The script merely records its argument,
    // so "x" will do.
    const ProbeRun::Result result = ProbeRun::run(program, {QStringLiteral("x")}, 500);
    QVERIFY(!result.ok);
    QVERIFY(result.output.isEmpty());
    QVERIFY(!result.errorText.isEmpty());

    // The same runner gives the report once the tool exits by itself.
    writeSniffer("cat <<'EOF'\n" + fixedReport + "\nEOF");
    // The path located above still holds, because the new script replaced the old one under the
    // same name.
    const ProbeRun::Result finished = ProbeRun::run(program, {QStringLiteral("x")}, FileProbe::toolTimeoutMs);
    QVERIFY(finished.ok);
    // Trimming drops the newline that ends the printed text.
    QCOMPARE(finished.output.trimmed(), fixedReport);
}

QTEST_GUILESS_MAIN(TestProbeRun)
#include "test_proberun.moc"
