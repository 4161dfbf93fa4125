#include "app/appdelegate.h"
#include "probe/fileprobe.h"
#include "transcode/resizejob.h"
#include "transcode/resizesession.h"
#include "util/mediatools.h"

#include "appharness.h"
#include "blockingprobe.h"
#include "testmedia.h"
#include "testsystem.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <csignal>
#include <unistd.h>

using namespace TestSystem;

namespace {

// Where the output is chosen.
enum class Place {
    Folder,           // an ordinary folder, with an earlier file at the output path
    MissingFolder,    // a folder that is gone by the time the panel is confirmed
    UnderRegularFile, // "notes.txt/Resized.mp4"
    ReadOnlyFolder,   // mode 0555, with an earlier file at the output path
};

// What happens to the files or the transcoder while the work goes on.
enum class Action {
    None,
    DeleteInput,
    ReplaceInputWithText,
    ReplaceInputWithVideo, // another, smaller video under the same name
    RemoveOutputFolder,
    PutFolderAtOutputPath,
    Kill,      // SIGKILL from outside
    Terminate, // SIGTERM from outside, not through the cancel button
    Cancel,
    // Cancel, and again at every later message while the transcoder is still there. Two requests
    // sent back to back can reach it as one signal.
    CancelUntilGone,
};

// When the action happens.
enum class When {
    BeforeSave,    // after the video was opened, before the save panel is confirmed
    AtSheet,       // the progress sheet has opened, the transcoder does not exist yet
    FirstProgress, // the first status line with "time=" has been read
};

// KeptBeside: a success whose result went to "NAME (2).mp4" because the name was taken meanwhile.
// BackToPanel: nothing could start there; the save panel is up again with the reason over it.
enum class Outcome { Success, KeptBeside, FailureAlert, BackToPanel, Cancelled };

// Where the cancel button is pressed during a run of the real transcoder.
enum class CancelPoint {
    AtSheet,      // before the child exists
    AtStart,      // the controller has just started the child
    FirstMessage, // the first piece of standard error, before any progress
    FirstProgress,
    HalfWay,     // the first progress at 50 % or more
    ChildExited, // the child has written its summary and is ending; the end is not handled yet
    AfterEnd,    // the success alert is up: too late to undo anything
    EscapeAtFirstProgress,
    CloseAtFirstProgress,
    TwiceAtFirstProgress,
};

const QString successMessage = QStringLiteral("Video Resized Successfully!");
const QString failureMessage = QStringLiteral("Video Resize Failed!");
const QByteArray earlierOutput = "the file that stood at the output path before the resize\n";

bool isProgress(const QByteArray &chunk)
{
    return chunk.contains("time=");
}

} // namespace

Q_DECLARE_METATYPE(Place)
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(When)
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(CancelPoint)

// Faults in the middle of a resize: files that change under the job, a transcoder that dies, hangs or
// writes nothing, and cancels at every point of a run. After each, the input and any file that stood
// at the output path are as they were, no temporary file is left and no child process lives on.
class TestMidRunFaults final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void faults_data();
    void faults();
    void cancelPoints_data();
    void cancelPoints();
    void tenResizesInARow();

private:
    QString rowFolder();
    void act(Action action, AppHarness &harness, const QString &input, const QString &outputFolder,
             const QString &output);

    QTemporaryDir m_dir;
    QString m_clip;      // 2 s, 320 x 180 with sound
    QString m_longClip;  // 40 s, so that a run reads several status lines
    QString m_smallClip; // 1 s, 160 x 90
    QString m_private;
    int m_row = 0;
};

void TestMidRunFaults::initTestCase()
{
    QVERIFY(m_dir.isValid());
    TestMedia::useBuildTools();
    m_clip = m_dir.filePath(QStringLiteral("clip.mp4"));
    QVERIFY(TestMedia::make(m_clip, {320, 180, 2, 2}));
    m_longClip = m_dir.filePath(QStringLiteral("long.mp4"));
    QVERIFY(TestMedia::make(m_longClip, {320, 180, 40, 2}));
    m_smallClip = m_dir.filePath(QStringLiteral("small.mp4"));
    QVERIFY(TestMedia::make(m_smallClip, {160, 90, 1, 0}));
    m_private = m_dir.filePath(QStringLiteral("private"));
}

void TestMidRunFaults::init()
{
    TestMedia::useBuildTools();
}

void TestMidRunFaults::cleanup()
{
    TestMedia::useBuildTools();
    // The controller is gone: no transcoder lives on, and its private folder and lock went with it.
    QCOMPARE(childProcesses(), QList<qint64>());
    QCOMPARE(entriesOf(m_private), QStringList());
}

QString TestMidRunFaults::rowFolder()
{
    QString folder = m_dir.filePath(QStringLiteral("row%1").arg(++m_row));
    QDir().mkpath(folder);
    return folder;
}

void TestMidRunFaults::act(Action action, AppHarness &harness, const QString &input, const QString &outputFolder,
                           const QString &output)
{
    AppDelegate &app = harness.app();
    const auto childPid = [&app] { return app.globalProcess() ? app.globalProcess()->processId() : qint64(0); };
    switch (action) {
    case Action::None:
        break;
    case Action::DeleteInput:
        QVERIFY(QFile::remove(input));
        break;
    case Action::ReplaceInputWithText:
        QVERIFY(writeFile(input, "replaced by a few words of text\n"));
        break;
    case Action::ReplaceInputWithVideo:
        QVERIFY(QFile::remove(input));
        QVERIFY(QFile::copy(m_smallClip, input));
        break;
    case Action::RemoveOutputFolder:
        QVERIFY(QDir(outputFolder).removeRecursively());
        break;
    case Action::PutFolderAtOutputPath:
        QVERIFY(QFile::remove(output));
        QVERIFY(QDir().mkdir(output));
        break;
    case Action::Kill:
        QVERIFY(childPid() > 0);
        QCOMPARE(::kill(pid_t(childPid()), SIGKILL), 0);
        break;
    case Action::Terminate:
        QVERIFY(childPid() > 0);
        QCOMPARE(::kill(pid_t(childPid()), SIGTERM), 0);
        break;
    case Action::Cancel:
        harness.clickCancel();
        break;
    case Action::CancelUntilGone:
        harness.clickCancel();
        harness.onStandardError([&harness](const QByteArray &) { harness.clickCancel(); });
        break;
    }
}

void TestMidRunFaults::faults_data()
{
    QTest::addColumn<Place>("place");
    QTest::addColumn<QByteArray>("tool"); // fake creator's behaviour; empty: the real one
    QTest::addColumn<Action>("action");
    QTest::addColumn<When>("when");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("reason"); // part of the failure alert's text

    const QByteArray real;
    const QString any;
    QTest::newRow("input deleted before saving")
        << Place::Folder << real << Action::DeleteInput << When::BeforeSave << Outcome::FailureAlert
        << QStringLiteral("No such file or directory");
    QTest::newRow("input replaced by text before saving")
        << Place::Folder << real << Action::ReplaceInputWithText << When::BeforeSave << Outcome::FailureAlert
        << QStringLiteral("Invalid data found");
    // The sizes in the fields still hold, so the other video comes out at them.
    QTest::newRow("input replaced by another video before saving")
        << Place::Folder << real << Action::ReplaceInputWithVideo << When::BeforeSave << Outcome::Success << any;
    // The transcoder holds the file open; its name going away changes nothing.
    QTest::newRow("input deleted during the run")
        << Place::Folder << real << Action::DeleteInput << When::FirstProgress << Outcome::Success << any;

    QTest::newRow("output folder removed before saving")
        << Place::MissingFolder << real << Action::None << When::BeforeSave << Outcome::BackToPanel
        << QStringLiteral("does not exist");
    QTest::newRow("output under a regular file") << Place::UnderRegularFile << real << Action::None << When::BeforeSave
                                                 << Outcome::BackToPanel << QStringLiteral("is not a folder");
    QTest::newRow("output folder not writable") << Place::ReadOnlyFolder << real << Action::None << When::BeforeSave
                                                << Outcome::BackToPanel << QStringLiteral("cannot be created");
    // The result is probed where it was written, which is gone by then.
    QTest::newRow("output folder removed during the run")
        << Place::Folder << real << Action::RemoveOutputFolder << When::FirstProgress << Outcome::FailureAlert
        << QStringLiteral("could not be read back");
    // The file the user agreed to replace is gone, and what took its name is left alone.
    QTest::newRow("a folder put at the output path during the run")
        << Place::Folder << real << Action::PutFolderAtOutputPath << When::FirstProgress << Outcome::KeptBeside
        << QStringLiteral("was replaced by another file");

    QTest::newRow("transcoder killed from outside") << Place::Folder << real << Action::Kill << When::FirstProgress
                                                    << Outcome::FailureAlert << QStringLiteral("stopped unexpectedly");
    QTest::newRow("transcoder terminated from outside")
        << Place::Folder << real << Action::Terminate << When::FirstProgress << Outcome::FailureAlert
        << QStringLiteral("signal 15");
    QTest::newRow("transcoder missing") << Place::Folder << QByteArray("missing") << Action::None << When::BeforeSave
                                        << Outcome::FailureAlert << QStringLiteral("could not be started");
    QTest::newRow("transcoder crashes") << Place::Folder << QByteArray("crash") << Action::None << When::BeforeSave
                                        << Outcome::FailureAlert << QStringLiteral("stopped unexpectedly");
    QTest::newRow("transcoder writes nothing")
        << Place::Folder << QByteArray("nothing") << Action::None << When::BeforeSave << Outcome::FailureAlert
        << QStringLiteral("could not be read back");
    QTest::newRow("transcoder writes no video")
        << Place::Folder << QByteArray("garbage") << Action::None << When::BeforeSave << Outcome::FailureAlert
        << QStringLiteral("could not be read back");

    QTest::newRow("transcoder hangs, cancelled")
        << Place::Folder << QByteArray("hang") << Action::Cancel << When::FirstProgress << Outcome::Cancelled << any;
    QTest::newRow("transcoder outlives the first terminate, cancelled again")
        << Place::Folder << QByteArray("stubborn") << Action::CancelUntilGone << When::FirstProgress
        << Outcome::Cancelled << any;
    QTest::newRow("silent hanging transcoder, cancelled before it starts")
        << Place::Folder << QByteArray("silent") << Action::Cancel << When::AtSheet << Outcome::Cancelled << any;
}

void TestMidRunFaults::faults()
{
    QFETCH(Place, place);
    QFETCH(QByteArray, tool);
    QFETCH(Action, action);
    QFETCH(When, when);
    QFETCH(Outcome, outcome);
    QFETCH(QString, reason);

    if (place == Place::ReadOnlyFolder && ::geteuid() == 0)
        QSKIP("root writes into a folder of mode 0555");

    const QString folder = rowFolder();
    const QString input = folder + QStringLiteral("/in put.mp4");
    QVERIFY(QFile::copy(m_clip, input));
    QString outputFolder = folder + QStringLiteral("/out");
    QVERIFY(QDir().mkdir(outputFolder));
    switch (place) {
    case Place::Folder:
    case Place::ReadOnlyFolder:
        QVERIFY(writeFile(outputFolder + QStringLiteral("/Resized.mp4"), earlierOutput));
        break;
    case Place::MissingFolder:
        break;
    case Place::UnderRegularFile:
        QVERIFY(writeFile(outputFolder + QStringLiteral("/notes.txt"), "notes\n"));
        outputFolder += QStringLiteral("/notes.txt");
        break;
    }
    const QString output = outputFolder + QStringLiteral("/Resized.mp4");
    if (place == Place::ReadOnlyFolder)
        QVERIFY(QFile::setPermissions(outputFolder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    AppHarness harness(m_private);
    const AppTest::Controls &c = harness.controls();
    QCOMPARE(harness.drop(input), std::optional<bool>(true));
    if (when == When::BeforeSave)
        act(action, harness, input, outputFolder, output);
    if (place == Place::MissingFolder)
        QVERIFY(QDir(outputFolder).removeRecursively());
    if (!tool.isEmpty()) {
        const QString tools = makeFakeTools(folder + QStringLiteral("/tools"), tool);
        QVERIFY(!tools.isEmpty());
        if (tool == "missing")
            QVERIFY(QFile::remove(tools + QStringLiteral("/creator")));
        MediaTools::setResourceFolder(tools);
    }

    // What must still be there, byte for byte, when the job has ended.
    FileState inputExpected = stateOf(input);
    FileState outputExpected = stateOf(output);
    QStringList outputEntriesExpected = entriesOf(outputFolder);
    bool acted = when == When::BeforeSave;
    const auto actNow = [&] {
        if (acted)
            return;
        acted = true;
        act(action, harness, input, outputFolder, output);
        inputExpected = stateOf(input);
        outputExpected = stateOf(output);
        // The job's own temporary file is there now; it must not be there at the end.
        const QStringList before = outputEntriesExpected;
        outputEntriesExpected.clear();
        for (const QString &entry : entriesOf(outputFolder)) {
            if (before.contains(entry))
                outputEntriesExpected << entry;
        }
    };
    if (when == When::AtSheet)
        harness.onResizingSheetShown(actNow);
    if (when == When::FirstProgress) {
        harness.onStandardError([&](const QByteArray &chunk) {
            if (isProgress(chunk))
                actNow();
        });
    }

    QVERIFY(harness.save(output));
    QVERIFY2(harness.waitForResizeEnd(), "the resize never ended");
    QVERIFY2(acted, "the moment to act never came");

    switch (outcome) {
    case Outcome::Success: {
        QCOMPARE(harness.alertMessage(), successMessage);
        QCOMPARE(harness.lastResizeSucceeded(), std::optional<bool>(true));
        const FileProbe result = BlockingProbe::probe(output);
        QVERIFY(result.isValidMediaFile && result.hasVideoTrack);
        QCOMPARE(result.videoWidth, std::optional<qint64>(320));
        QCOMPARE(result.videoHeight, std::optional<qint64>(180));
        break;
    }
    case Outcome::KeptBeside: {
        QCOMPARE(harness.alertMessage(), successMessage);
        QVERIFY2(harness.alertInformative().contains(reason), qPrintable(harness.alertInformative()));
        QCOMPARE(describe(stateOf(output)), describe(outputExpected));
        const QFileInfo chosen(output);
        const FileProbe result = BlockingProbe::probe(
            chosen.dir().filePath(chosen.completeBaseName() + QStringLiteral(" (2).mp4")));
        QCOMPARE(result.videoWidth, std::optional<qint64>(320));
        break;
    }
    case Outcome::FailureAlert:
        QCOMPARE(harness.alertMessage(), failureMessage);
        // The tool's own words are behind the plain sentence; Escape still answers OK.
        QVERIFY2((harness.alertInformative() + u'\n' + harness.alert()->detailedText()).contains(reason),
                 qPrintable(harness.alertInformative()));
        QCOMPARE(harness.alert()->icon(), QMessageBox::Warning);
        QCOMPARE(harness.alert()->escapeButton()->text(), QStringLiteral("OK"));
        QCOMPARE(describe(stateOf(output)), describe(outputExpected));
        break;
    case Outcome::BackToPanel:
        QCOMPARE(harness.alertMessage(), QStringLiteral("The video cannot be saved there."));
        QVERIFY2(harness.alertInformative().contains(reason), qPrintable(harness.alertInformative()));
        QVERIFY(AppTest::visiblePanel(c.window));
        QCOMPARE(harness.alert()->parentWidget(), AppTest::visiblePanel(c.window));
        QCOMPARE(harness.alert()->escapeButton()->text(), QStringLiteral("OK"));
        QCOMPARE(describe(stateOf(output)), describe(outputExpected));
        break;
    case Outcome::Cancelled:
        QCOMPARE(harness.alertMessage(), QString());
        QCOMPARE(harness.lastResizeSucceeded(), std::optional<bool>(false));
        QCOMPARE(describe(stateOf(output)), describe(outputExpected));
        break;
    }
    QVERIFY(!c.progressWindow->isVisible());
    QCOMPARE(describe(stateOf(input)), describe(inputExpected));
    // Nothing new beside the output but a result kept beside it: no temporary file.
    if (outcome == Outcome::KeptBeside) {
        outputEntriesExpected << QFileInfo(output).completeBaseName() + QStringLiteral(" (2).mp4");
        outputEntriesExpected.sort();
    }
    QCOMPARE(entriesOf(outputFolder), outputEntriesExpected);
    // A tool that was stopped is let go and reaped once it has ended.
    QTRY_COMPARE_WITH_TIMEOUT(childProcesses(), QList<qint64>(), 20000);

    if (place == Place::ReadOnlyFolder)
        QFile::setPermissions(outputFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void TestMidRunFaults::cancelPoints_data()
{
    QTest::addColumn<CancelPoint>("point");

    QTest::newRow("sheet up, before the child exists") << CancelPoint::AtSheet;
    QTest::newRow("child just started") << CancelPoint::AtStart;
    QTest::newRow("first message") << CancelPoint::FirstMessage;
    QTest::newRow("first progress") << CancelPoint::FirstProgress;
    QTest::newRow("half way") << CancelPoint::HalfWay;
    QTest::newRow("child ending, end not yet handled") << CancelPoint::ChildExited;
    QTest::newRow("after the end") << CancelPoint::AfterEnd;
    QTest::newRow("Escape at first progress") << CancelPoint::EscapeAtFirstProgress;
    QTest::newRow("closing the sheet at first progress") << CancelPoint::CloseAtFirstProgress;
    QTest::newRow("twice at first progress") << CancelPoint::TwiceAtFirstProgress;
}

void TestMidRunFaults::cancelPoints()
{
    QFETCH(CancelPoint, point);

    const QString folder = rowFolder();
    const QString input = folder + QStringLiteral("/input.mp4");
    // Points that wait for the run's end need no run of many status lines.
    const bool toTheEnd = point == CancelPoint::ChildExited || point == CancelPoint::AfterEnd;
    QVERIFY(QFile::copy(toTheEnd ? m_clip : m_longClip, input));
    const QString output = folder + QStringLiteral("/Resized.mp4");
    QVERIFY(writeFile(output, earlierOutput));
    const FileState inputBefore = stateOf(input);
    const FileState outputBefore = stateOf(output);
    const QStringList entriesBefore = entriesOf(folder);

    AppHarness harness(m_private);
    AppDelegate &app = harness.app();
    const AppTest::Controls &c = harness.controls();
    QCOMPARE(harness.drop(input), std::optional<bool>(true));
    // Another size than the input's makes the run a little longer than a copy would be.
    c.widthTF->setFocus(Qt::TabFocusReason);
    c.widthTF->selectAll();
    QTest::keyClicks(c.widthTF, QStringLiteral("640"));
    QTest::keyClick(c.widthTF, Qt::Key_Return);
    QCOMPARE(c.heightTF->text(), QStringLiteral("360"));

    bool cancelled = false;
    bool sheetStayedUp = true;
    const auto cancel = [&] {
        if (cancelled)
            return;
        cancelled = true;
        switch (point) {
        case CancelPoint::EscapeAtFirstProgress:
            QTest::keyClick(c.progressWindow, Qt::Key_Escape);
            break;
        case CancelPoint::CloseAtFirstProgress:
            AppTest::closeByUser(c.progressWindow);
            break;
        case CancelPoint::TwiceAtFirstProgress:
            harness.clickCancel();
            harness.clickCancel();
            break;
        default:
            harness.clickCancel();
            break;
        }
        // The sheet waits for the child to go.
        sheetStayedUp = c.progressWindow->isVisible();
    };

    switch (point) {
    case CancelPoint::AtSheet:
        harness.onResizingSheetShown(cancel);
        break;
    case CancelPoint::AtStart:
        // Once the controller's launch has returned: the child is being started.
        harness.onJobStarted(
            [&](const TranscodeRun &) { QMetaObject::invokeMethod(&harness, cancel, Qt::QueuedConnection); });
        break;
    case CancelPoint::ChildExited:
        harness.onJobStarted([&](const TranscodeRun &job) {
            // The tool's last words, written as it ends: "... muxing overhead: 1.2%".
            connect(&job, &ResizeJob::standardErrorChunk, this, [&](const QByteArray &chunk) {
                if (chunk.contains("muxing overhead"))
                    cancel();
            });
        });
        break;
    case CancelPoint::AfterEnd:
        break;
    default:
        harness.onStandardError([&](const QByteArray &) {
            const bool due = point == CancelPoint::FirstMessage
                             || (point == CancelPoint::HalfWay ? app.resizeSession()->lastPercent().value_or(0) >= 50
                                                               : app.resizeSession()->lastPercent().has_value());
            if (due)
                cancel();
        });
        break;
    }

    QVERIFY(harness.save(output));
    QVERIFY2(harness.waitForResizeEnd(), "the resize never ended");

    if (point == CancelPoint::AfterEnd) {
        QCOMPARE(harness.alertMessage(), successMessage);
        const FileState result = stateOf(output);
        harness.clickCancel();
        // Time for a late signal to show; a busy machine can delay one, never make one.
        QTest::qWait(50);
        // A late click neither takes the result away nor ends anything else.
        QCOMPARE(describe(stateOf(output)), describe(result));
        QCOMPARE(harness.resizeEnds(), 1);
        QVERIFY(BlockingProbe::probe(output).hasVideoTrack);
    } else {
        QVERIFY2(cancelled, "the cancel point never came");
        QVERIFY(sheetStayedUp);
        QCOMPARE(harness.lastResizeSucceeded(), std::optional<bool>(false));
        QCOMPARE(harness.alertMessage(), QString());
        QCOMPARE(describe(stateOf(output)), describe(outputBefore));
    }
    QVERIFY(!c.progressWindow->isVisible());
    QCOMPARE(describe(stateOf(input)), describe(inputBefore));
    QCOMPARE(entriesOf(folder), entriesBefore);
    QCOMPARE(childProcesses(), QList<qint64>());
}

void TestMidRunFaults::tenResizesInARow()
{
    const QString folder = rowFolder();
    const QString input = folder + QStringLiteral("/input.mp4");
    QVERIFY(QFile::copy(m_clip, input));
    const FileState inputBefore = stateOf(input);

    AppHarness harness(m_private);
    AppDelegate &app = harness.app();
    QCOMPARE(harness.drop(input), std::optional<bool>(true));

    const auto resize = [&](const QString &output, bool cancel) {
        harness.onStandardError([&harness, cancel](const QByteArray &chunk) {
            if (cancel && isProgress(chunk))
                harness.clickCancel();
        });
        QVERIFY(harness.save(output));
        QVERIFY(harness.waitForResizeEnd());
        QCOMPARE(harness.lastResizeSucceeded(), std::optional<bool>(!cancel));
        QCOMPARE(harness.alertMessage(), cancel ? QString() : successMessage);
        harness.dismissAlerts();
    };

    // The first run opens what Qt keeps for later runs (the panel's file system watcher and the like).
    resize(folder + QStringLiteral("/warm-up.mp4"), false);
    // The pool's idle threads (the poster decoding's) each hold an event descriptor until they
    // expire, however many the timing happened to leave: let them go before each count.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(5000));
    const int descriptors = openDescriptors();

    QStringList expected{QStringLiteral("input.mp4"), QStringLiteral("warm-up.mp4")};
    for (int i = 0; i < 10; ++i) {
        // Every third run is cancelled; the others write over one another in turns.
        const bool cancel = i % 3 == 2;
        const QString name = QStringLiteral("out%1.mp4").arg(i % 2);
        resize(folder + u'/' + name, cancel);
        if (!cancel && !expected.contains(name))
            expected << name;
        QTRY_COMPARE_WITH_TIMEOUT(childProcesses(), QList<qint64>(), 20000);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(QThreadPool::globalInstance()->waitForDone(5000));
    QCOMPARE(openDescriptors(), descriptors);
    expected.sort();
    QCOMPARE(entriesOf(folder), expected);
    QCOMPARE(describe(stateOf(input)), describe(inputBefore));
    QVERIFY(app.globalProcess());
}

QTEST_MAIN(TestMidRunFaults)
#include "test_midrunfaults.moc"
