/*
 * Drives the save-and-resize path of the application through its window: a clip is opened, the
 * save button is triggered, the panel is answered with a path, and the outcome is read from
 * signals, sheets, alerts and the files left on disk. The clips and two special tool folders are
 * made once for the run, while each test row gets an empty output folder, so a listing of that
 * folder shows what the resize left behind. Tests that must act in the middle of a job register a
 * hook through onJobStarted before saving, and the hook connects to the job's own signals. Signal
 * spies are likewise created before the action they observe, because an earlier emission would be
 * missed.
 */
#include "app/alert.h"
#include "app/appdelegate.h"
#include "app/doubleslider.h"
#include "probe/fileprobe.h"
#include "transcode/resizejob.h"
#include "transcode/resizesession.h"
#include "util/diagnostics.h"
#include "util/diskspace.h"
#include "util/mediatools.h"

#include "apptest.h"
#include "blockingprobe.h"
#include "sheetwatcher.h"
#include "testmedia.h"
#include "testsystem.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>
#include <sys/mount.h>

using namespace AppTest;
using namespace TestSystem;

namespace {

std::optional<qint64> nothingFree(const QString &)
{
    // An engaged optional holding zero: the reading succeeded and found no room, which differs
    // from an empty optional.
    return 0;
}

std::optional<qint64> plentyFree(const QString &)
{
    // 2^40 is 1,099,511,627,776 bytes. The 1 is widened before the shift, as shifting a 32-bit int
    // by 40 places would be undefined.
    return qint64(1) << 40;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot named with _data fills the
// rows for the slot of the same name, and init() and cleanup() surround each row, not just each
// test function.
class TestAppResize final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TestAppResize)

public:
    TestAppResize() = default;

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void savePanel();
    void resizeSucceeds_data();
    void resizeSucceeds();
    void audioChannels_data();
    void audioChannels();
    void cancel_data();
    void cancel();
    void hangingToolCanBeCancelled();
    void resizeAgainAfterCancel();
    void missingTranscoderFails();
    void sizeCheckedBeforeSaving_data();
    void sizeCheckedBeforeSaving();
    void samePathRefused_data();
    void samePathRefused();
    void quitDuringResize_data();
    void quitDuringResize();
    void progressReading_data();
    void progressReading();
    void unknownDurationGivesBusyBar();
    void freeSpaceAskedBeforeTheWork_data();
    void freeSpaceAskedBeforeTheWork();
    void freeSpaceOfARealDisk();

private:
    // An empty name gives the media folder itself, which initTestCase() uses to create it.
    QString media(const QString &name) const { return m_dir.filePath(QStringLiteral("media/") + name); }
    // Launched and with `clip` open; the probe and transcoder from `tools` when given.
    std::unique_ptr<AppDelegate> loaded(const QString &clip, RecordingDesktop::Calls *calls = nullptr,
                                        const QString &tools = {});
    // Triggers the save button and confirms `output` in its panel.
    bool save(AppDelegate &delegate, const QString &output);

    // Lives as long as the test object and holds what the tests share: clips, tool folders and the
    // runtime folder given to launch().
    QTemporaryDir m_dir;
    // Held by pointer so that each row can drop the old folder, contents included, and begin with
    // a new one.
    std::unique_ptr<QTemporaryDir> m_out;
    // Paths below m_dir, so the tool folders are removed together with it.
    QString m_hangingTools;
    QString m_noDurationTools;
};

// A failed check in here makes Qt Test skip the test functions, so they can take the clips and
// tool folders for granted.
void TestAppResize::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir().mkpath(media({})));
    TestMedia::useBuildTools();
    // Two seconds long with two channels. The length matters to progressReading(), whose
    // percentages are fractions of 2.0 seconds.
    QVERIFY(TestMedia::make(media(QStringLiteral("in.mp4")), {320, 180, 2, 2}));
    // One second long with six channels, the input that audioChannels() expects to be mixed down.
    QVERIFY(TestMedia::make(media(QStringLiteral("six.mp4")), {320, 180, 1, 6}));
    // An odd width that the transcoder's 4:2:0 output cannot take; only 4:4:4 keeps it.
    QString error;
    QVERIFY2(TestMedia::run({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                             QStringLiteral("testsrc=size=321x180:rate=25:duration=1"), QStringLiteral("-c:v"),
                             QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                             QStringLiteral("-pix_fmt"), QStringLiteral("yuv444p"), media(QStringLiteral("odd.mp4"))},
                            &error),
             qPrintable(error));

    m_hangingTools = m_dir.filePath(QStringLiteral("hanging-tools"));
    // With exec the shell turns into the sleep, so the process the job started is the one that
    // hangs. Without it, stopping the shell could leave the sleep running as an orphan.
    QVERIFY(makeToolFolder(m_hangingTools, QStringLiteral("creator"), "#!/bin/sh\nexec sleep 600\n"));

    // A stream the probe can size but not time: no duration anywhere in the report.
    m_noDurationTools = m_dir.filePath(QStringLiteral("no-duration-tools"));
    const QString report = m_dir.filePath(QStringLiteral("no-duration.json"));
    QVERIFY(writeFile(report, R"({"streams": [{"index": 0, "codec_name": "h264", "codec_type": "video",
        "codec_tag_string": "avc1", "width": 320, "height": 180, "avg_frame_rate": "25/1"}],
        "format": {"bit_rate": "200000"}})"));
    // Only the probing tool is replaced here; unknownDurationGivesBusyBar() still runs a transcode
    // to its end with this folder.
    QVERIFY(makeToolFolder(m_noDurationTools, QStringLiteral("sniffer"), fixedReportScript(report)));
}

void TestAppResize::init()
{
    // Assigning also destroys a folder left from before, so no row sees the files of another.
    m_out = std::make_unique<QTemporaryDir>();
    QVERIFY(m_out->isValid());
}

void TestAppResize::cleanup()
{
    // Tests point MediaTools at folders of their own through a static call, which outlives their
    // delegate. This runs after a failed row too, so the next one starts from the build tools
    // again.
    TestMedia::useBuildTools();
    m_out.reset();
}

// The tool folder is switched after the launch but before the clip is opened, so that opening it
// already probes with the given tools. Tests that want the real probe and a different transcoder
// call this without tools and switch afterwards. The result is null when the clip did not open,
// hence the check at the start of the callers.
std::unique_ptr<AppDelegate> TestAppResize::loaded(const QString &clip, RecordingDesktop::Calls *calls,
                                                   const QString &tools)
{
    auto delegate = launch(m_dir.filePath(QStringLiteral("runtime")), calls);
    if (!tools.isEmpty())
        MediaTools::setResourceFolder(tools);
    if (!open(*delegate, clip))
        return nullptr;
    return delegate;
}

// The result tells whether the panel could be answered, not whether the resize worked. On return
// the transcoder has not been started yet; that needs the event loop, so callers wait for
// resizeFinished.
bool TestAppResize::save(AppDelegate &delegate, const QString &output)
{
    Controls(delegate).saveBTN->trigger();
    return choose(delegate.window(), output);
}

void TestAppResize::savePanel()
{
    const auto delegate = loaded(media(QStringLiteral("in.mp4")));
    QVERIFY(delegate);
    QSignalSpy finished(delegate.get(), &AppDelegate::resizeFinished);

    // Triggered directly, not through save(), which would answer the panel before it could be
    // examined.
    Controls(*delegate).saveBTN->trigger();
    QFileDialog *panel = visiblePanel(delegate->window());
    QVERIFY(panel);
    QCOMPARE(panel->windowModality(), Qt::WindowModal);
    QCOMPARE(panel->acceptMode(), QFileDialog::AcceptSave);
    // This is the object name of the name field inside Qt's own file dialog; a native panel would
    // have no such child.
    const auto *name = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    // The name is shown without a suffix. The default suffix checked below is what turns it into
    // Resized.mp4 on acceptance.
    QCOMPARE(name->text(), QStringLiteral("Resized"));
    QCOMPARE(panel->nameFilters(), QStringList{QStringLiteral("MPEG-4 video (*.mp4)")});
    QCOMPARE(panel->defaultSuffix(), QStringLiteral("mp4"));

    // Confirmed as it opened, in some folder: Resized.mp4 there.
    panel->setDirectory(m_out->path());
    // Changing the folder must not clear or alter the proposed name.
    QCOMPARE(name->text(), QStringLiteral("Resized"));
    // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the file
    // dialog's own version still runs.
    static_cast<QDialog *>(panel)->accept();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, longWaitMs);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(entriesOf(m_out->path()), QStringList{QStringLiteral("Resized.mp4")});
}

// OK must do neither of the two follow-up actions, and the other buttons exactly one each.
void TestAppResize::resizeSucceeds_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("played");
    QTest::addColumn<bool>("revealed");

    QTest::newRow("OK") << QStringLiteral("OK") << false << false;
    QTest::newRow("Show in Folder") << QStringLiteral("Show in Folder") << false << true;
    QTest::newRow("Play Video") << QStringLiteral("Play Video") << true << false;
}

void TestAppResize::resizeSucceeds()
{
    QFETCH(QString, button);
    QFETCH(bool, played);
    QFETCH(bool, revealed);

    RecordingDesktop::Calls calls;
    const QString input = media(QStringLiteral("in.mp4"));
    // Launched without loaded(), because the sheet watcher has to be in place before the clip is
    // opened. Otherwise the analysing sheet would come and go unrecorded.
    const auto delegate = launch(m_dir.filePath(QStringLiteral("runtime")), &calls);
    const Controls c(*delegate);
    const SheetWatcher sheet(*delegate);
    QVERIFY(open(*delegate, input));
    QSignalSpy started(delegate.get(), &AppDelegate::resizeStarted);
    QSignalSpy finished(delegate.get(), &AppDelegate::resizeFinished);

    // Half of 320 is 160, and with the aspect ratio kept the height becomes 90, as the probe of
    // the output confirms below.
    c.sizeSLDR->setSliderPosition(50);
    QCOMPARE(c.widthTF->text(), QStringLiteral("160"));
    // A name that a shell or a URL would have to quote.
    const QString output = m_out->filePath(QStringLiteral("half size #1.mp4"));
    QVERIFY(save(*delegate, output));
    // The start is announced before save() returns, so it needs no waiting; the end arrives
    // through the event loop.
    QCOMPARE(started.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, longWaitMs);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QVERIFY(!c.progressWindow->isVisible());

    // Analysing without a cancel button, then resizing with one, each from 0.
    const QList<SheetWatcher::Shown> shown = sheet.shown();
    // Exactly two sheets, in this order: one from opening the clip and one from the resize.
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown.at(0).title, QStringLiteral("Analyzing Video..."));
    QVERIFY(!shown.at(0).cancelShown);
    QVERIFY(!shown.at(0).timeShown);
    QCOMPARE(shown.at(0).maximum, 100);
    QCOMPARE(shown.at(0).value, 0);
    QCOMPARE(shown.at(1).title, QStringLiteral("Resizing Video..."));
    QVERIFY(shown.at(1).cancelShown);
    QCOMPARE(shown.at(1).maximum, 100);
    QCOMPARE(shown.at(1).value, 0);
    QVERIFY(shown.at(1).timeShown);
    QVERIFY(shown.at(1).timeText.startsWith(QStringLiteral("Elapsed ")));

    // The output is probed afresh, so the size is that of the file itself and not what the window
    // claims.
    const FileProbe result = BlockingProbe::probe(output);
    QCOMPARE(result.videoWidth, 160);
    QCOMPARE(result.videoHeight, 90);
    QCOMPARE(entriesOf(m_out->path()), QStringList{QStringLiteral("half size #1.mp4")});

    QMessageBox *alert = visibleAlert(delegate->window());
    QVERIFY(alert);
    QCOMPARE(alert->windowModality(), Qt::WindowModal);
    QCOMPARE(alert->text(), QStringLiteral("Video Resized Successfully!"));
    // The two lines, sizes unbroken, then where the file went.
    const auto unbroken = [](QString size) { return size.replace(u' ', QChar(0x00A0)); };
    // Sizes such as "12 KB" contain a plain space when probed, while the alert joins number and
    // unit with a no-break space (U+00A0) so that a line never breaks between them. The expected
    // text is converted to match.
    QCOMPARE(
        alert->informativeText(),
        QStringLiteral("Input Resolution: 320 x 180 (%1)\nOutput Resolution: 160 x 90 (%2)"
                       "\n\nSaved as “half size #1.mp4” in %3")
            .arg(unbroken(*BlockingProbe::probe(input).fileSizeHuman), unbroken(*result.fileSizeHuman), m_out->path()));
    QCOMPARE(alert->icon(), QMessageBox::Information);
    QStringList titles;
    for (const QAbstractButton *b : alert->buttons())
        titles << b->text();
    // The order of buttons in a message box depends on the platform's style, so the titles are
    // sorted before comparing.
    titles.sort();
    QCOMPARE(titles,
             (QStringList{QStringLiteral("OK"), QStringLiteral("Play Video"), QStringLiteral("Show in Folder")}));
    // The response numbers tie each title to its own action. The sorted titles above would not
    // reveal two buttons having swapped roles.
    QCOMPARE(Alert::responseOf(alert, QStringLiteral("OK")), 1000);
    QCOMPARE(Alert::responseOf(alert, QStringLiteral("Show in Folder")), 1001);
    QCOMPARE(Alert::responseOf(alert, QStringLiteral("Play Video")), 1002);

    QVERIFY(clickButton(alert, button));
    QTRY_VERIFY_WITH_TIMEOUT(!visibleAlert(delegate->window()), longWaitMs);
    QCOMPARE(calls.opened, played ? QStringList{output} : QStringList{});
    // fromLocalFile() encodes the # in the name. In a URL put together as plain text it would
    // start a fragment and cut the path short.
    QCOMPARE(calls.revealed, revealed ? QList<QUrl>{QUrl::fromLocalFile(output)} : QList<QUrl>{});
}

void TestAppResize::audioChannels_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<bool>("downmixed");

    QTest::newRow("six channels") << QStringLiteral("six.mp4") << true;
    QTest::newRow("stereo") << QStringLiteral("in.mp4") << false;
}

void TestAppResize::audioChannels()
{
    QFETCH(QString, clip);
    QFETCH(bool, downmixed);

    const auto delegate = loaded(media(clip));
    QVERIFY(delegate);
    QSignalSpy finished(delegate.get(), &AppDelegate::resizeFinished);
    const QString output = m_out->filePath(QStringLiteral("mixed.mp4"));
    QStringList lines;
    {
        // The capture covers just the save, during which the transcoder's command is logged as a
        // single line. The lines are copied out before the capture ends, and the resize itself
        // runs outside it.
        const Diagnostics::Capture capture;
        QVERIFY(save(*delegate, output));
        lines = capture.lines();
    }
    QCOMPARE(lines.size(), 1);
    // The slider was not moved, so the scale filter carries the input's own size.
    QVERIFY2(lines.at(0).contains(QStringLiteral("\"-vf\", \"scale=320:180,setsar=1:1\"")), qPrintable(lines.at(0)));
    // The option to mix down to two channels appears for the six-channel clip only; a stereo clip
    // passes without it.
    QCOMPARE(lines.at(0).contains(QStringLiteral("\"-ac\", \"2\"")), downmixed);

    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, longWaitMs);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    const FileProbe result = BlockingProbe::probe(output);
    QVERIFY(result.hasAudioTrack);
    QVERIFY(!result.hasAudioTrackWhichHasMoreThanTwoChannels);
}

// The rows hit four moments or ways: before a job exists, inside the job-started hook, and twice
// during transcoding, by mouse and by key.
void TestAppResize::cancel_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("button before the launch") << QStringLiteral("before launch");
    QTest::newRow("button as the job is launched") << QStringLiteral("at launch");
    QTest::newRow("button after the first progress") << QStringLiteral("button");
    QTest::newRow("Escape after the first progress") << QStringLiteral("escape");
}

void TestAppResize::cancel()
{
    QFETCH(QString, how);

    const auto delegate = loaded(media(QStringLiteral("in.mp4")));
    QVERIFY(delegate);
    const Controls c(*delegate);
    QSignalSpy finished(delegate.get(), &AppDelegate::resizeFinished);
    const QString output = m_out->filePath(QStringLiteral("cancelled.mp4"));

    bool launched = false;
    bool sheetUpAtJob = false;
    std::optional<ResizeResult> result;
    // The hook runs once the job object exists but before its launch is reported, so the
    // connections made here catch both the launch and the result.
    onJobStarted(*delegate, this, [&](const TranscodeRun &job) {
        sheetUpAtJob = c.progressWindow->isVisible();
        connect(&job, &ResizeJob::finished, this, [&result](const ResizeResult &r) { result = r; });
        connect(&job, &ResizeJob::launched, this, [&launched](bool ok) { launched = ok; });
        if (how == u"at launch")
            c.progressCancel->click();
        // These two rows cancel elsewhere, so they need no reaction to progress.
        if (how == u"before launch" || how == u"at launch")
            return;
        connect(&job, &ResizeJob::standardErrorChunk, this, [&] {
            // Header text arrives before any progress and gives no percentage, so those chunks are
            // passed over. Once cancelled, the transcoder may still print while it shuts down; the
            // second condition keeps the cancel to a single press.
            if (!delegate->resizeSession()->lastPercent() || *delegate->isProcessCancelledByUser())
                return;
            if (how == u"escape")
                QTest::keyClick(c.progressWindow, Qt::Key_Escape);
            else
                QTest::mouseClick(c.progressCancel, Qt::LeftButton);
            // The sheet stays until the transcoder has gone.
            QVERIFY(c.progressWindow->isVisible());
        });
    });
    QVERIFY(save(*delegate, output));
    QVERIFY(delegate->resizeSession());
    // The session exists as soon as the save is confirmed, the process only after the event loop
    // has turned. The "before launch" row cancels in this gap.
    QVERIFY(!delegate->globalProcess());
    if (how == u"before launch") {
        // The job is not even made yet.
        c.progressCancel->click();
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, longWaitMs);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QVERIFY(sheetUpAtJob);
    // The launch is expected in every row, even when the cancel came before the job was made: the
    // job is still started and then stopped.
    QVERIFY(launched);
    QVERIFY(*delegate->isProcessCancelledByUser());
    // The transcoder itself was told to stop, not left to run to its end.
    QVERIFY(result);
    QVERIFY(result->cancelled);
    // The last reading survives the cancel. The two early rows are left out, as they may end
    // before any progress was printed.
    if (how != u"before launch" && how != u"at launch")
        QVERIFY(delegate->resizeSession()->lastPercent());
    QVERIFY(!c.progressWindow->isVisible());
    // No alert, but the window says what happened.
    QVERIFY(!visibleAlert(delegate->window()));
    QCOMPARE(c.window->statusBar()->currentMessage(), QStringLiteral("Resize cancelled"));
    // Neither the output nor a partial file may remain.
    QCOMPARE(entriesOf(m_out->path()), QStringList{});
}

void TestAppResize::hangingToolCanBeCancelled()
{
    const auto delegate = loaded(media(QStringLiteral("in.mp4")));
    QVERIFY(delegate);
    const Controls c(*delegate);
    // Switched after loading, so the clip was probed normally and only the transcoder hangs.
    MediaTools::setResourceFolder(m_hangingTools);
    QSignalSpy finished(delegate.get(), &AppDelegate::resizeFinished);
    // A spy needs an existing object, and the job is made later. The pointer stays null until the
    // hook has run, so the wait below is first for the job and then for its launch.
    std::unique_ptr<QSignalSpy> launched;
    onJobStarted(*delegate, this, [&launched](const TranscodeRun &job) {
        launched = std::make_unique<QSignalSpy>(&job, &ResizeJob::launched);
    });
    QVERIFY(save(*delegate, m_out->filePath(QStringLiteral("never.mp4"))));
    QTRY_VERIFY_WITH_TIMEOUT(launched, longWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(launched->size(), 1, longWaitMs);
    QCOMPARE(launched->at(0).at(0).toBool(), true);
    // Read while the process is running, because the number is needed after it has gone.
    const qint64 pid = delegate->globalProcess()->processId();
    QVERIFY(processExists(pid));
    QCOMPARE(finished.size(), 0);

    QVERIFY(c.progressCancel->isVisible());
    QTest::mouseClick(c.progressCancel, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, longWaitMs);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    // Checked without waiting: the process must already be gone by the time the finish is
    // announced.
    QVERIFY(!processExists(pid));
    QVERIFY(!c.progressWindow->isVisible());
    QVERIFY(!visibleAlert(delegate->window()));
    QCOMPARE(entriesOf(m_out->path()), QStringList{});
}

void TestAppResize::resizeAgainAfterCancel()
{
    const auto delegate = loaded(media(QStringLiteral("in.mp4")));
    QVERIFY(delegate);
    const Controls c(*delegate);
    QSignalSpy finished(delegate.get(), &AppDelegate::resizeFinished);
    QVERIFY(save(*delegate, m_out->filePath(QStringLiteral("first.mp4"))));
    // Pressed straight after saving, before the event loop could start the transcoder.
    c.progressCancel->click();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, longWaitMs);
    QCOMPARE(finished.at(0).at(0).toBool(), false);

    // The cancel belonged to the first job only; the sizes are read anew.
    c.sizeSLDR->setSliderPosition(50);
    const QString second = m_out->filePath(QStringLiteral("second.mp4"));
    QVERIFY(save(*delegate, second));
    // The spy keeps counting, so the second job is the second entry, at index 1.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, longWaitMs);
    QCOMPARE(finished.at(1).at(0).toBool(), true);
    QVERIFY(visibleAlert(delegate->window()));
    QCOMPARE(visibleAlert(delegate->window())->text(), QStringLiteral("Video Resized Successfully!"));
    const FileProbe result = BlockingProbe::probe(second);
    QCOMPARE(result.videoWidth, 160);
    QCOMPARE(result.videoHeight, 90);
    QCOMPARE(entriesOf(m_out->path()), QStringList{QStringLiteral("second.mp4")});
}

void TestAppResize::missingTranscoderFails()
{
    const auto delegate = loaded(media(QStringLiteral("in.mp4")));
    QVERIFY(delegate);
    const QString tools = m_out->filePath(QStringLiteral("tools"));
    QVERIFY(makeToolFolder(tools, QStringLiteral("creator"), "#!/bin/sh\nexit 0\n"));
    // The folder is built with a transcoder that is then deleted, so the transcoder is the one
    // tool lacking and the failure can be pinned on it.
    QVERIFY(QFile::remove(tools + QStringLiteral("/creator")));
    MediaTools::setResourceFolder(tools);
    // A folder of its own for the output, since the tools also lie in the output folder and would
    // show up in its listing.
    const QString outputs = m_out->filePath(QStringLiteral("outputs"));
    QVERIFY(QDir().mkpath(outputs));
    QSignalSpy finished(delegate.get(), &AppDelegate::resizeFinished);

    QVERIFY(save(*delegate, outputs + QStringLiteral("/none.mp4")));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, longWaitMs);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QMessageBox *alert = visibleAlert(delegate->window());
    QVERIFY(alert);
    QCOMPARE(alert->text(), QStringLiteral("Video Resize Failed!"));
    // The alert names the tool that is missing.
    QVERIFY2(alert->informativeText().contains(QStringLiteral("/creator does not exist")),
             qPrintable(alert->informativeText()));
    QVERIFY(!Controls(*delegate).progressWindow->isVisible());
    QCOMPARE(entriesOf(outputs), QStringList{});
}

void TestAppResize::sizeCheckedBeforeSaving_data()
{
    QTest::addColumn<QString>("width"); // typed; empty: the odd input size as loaded
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("informative");
    // The input is 321 x 180; what would work keeps its aspect ratio.
    QTest::newRow("odd input size, unedited")
        << QString() << QStringLiteral("The width must be an even number of pixels.")
        << QStringLiteral("320 x 180 would work.");
    // At the input's ratio a width of 4 gives a height of 4 × 180 / 321 = 2.24, so 4 x 2 is the
    // even pair closest to that shape.
    QTest::newRow("width 0") << QStringLiteral("0") << QStringLiteral("The width must be at least 2 pixels.")
                             << QStringLiteral("4 x 2 would work.");
    // 16384 × 180 / 321 is about 9187.3, and the nearest even height is 9188.
    QTest::newRow("beyond the encoder") << QStringLiteral("99999")
                                        << QStringLiteral("The width must be at most 16384 pixels.")
                                        << QStringLiteral("16384 x 9188 would work.");
}

void TestAppResize::sizeCheckedBeforeSaving()
{
    QFETCH(QString, width);
    QFETCH(QString, message);
    QFETCH(QString, informative);
    const auto delegate = loaded(media(QStringLiteral("odd.mp4")));
    QVERIFY(delegate);
    const Controls c(*delegate);
    auto *problem = c.window->findChild<QLabel *>(QStringLiteral("sizeProblemLBL"));
    QVERIFY(problem);
    // The odd input size stays in the fields until edited.
    QCOMPARE(c.widthTF->text(), QStringLiteral("321"));
    // Typing replaces the selected text, and Return commits it as a user would. The unedited row
    // skips this, so the complaint there comes from loading alone.
    if (!width.isEmpty()) {
        c.widthTF->setFocus();
        c.widthTF->selectAll();
        QTest::keyClicks(c.widthTF, width);
        QTest::keyClick(c.widthTF, Qt::Key_Return);
    }

    // Said beside the fields once the size is in, with a size that would work; Save waits for
    // one and says why.
    QCOMPARE(problem->text(), message + u' ' + informative);
    QVERIFY(problem->isVisible());
    QVERIFY(!c.saveBTN->isEnabled());
    QVERIFY(!c.saveMenuBTN->isEnabled());
    QVERIFY2(c.saveBTN->toolTip().contains(message), qPrintable(c.saveBTN->toolTip()));
    QSignalSpy started(delegate.get(), &AppDelegate::resizeStarted);
    // Triggering a disabled action does nothing in Qt, so neither a panel nor an alert may follow.
    c.saveBTN->trigger();
    QVERIFY(!visibleAlert(delegate->window()));
    QVERIFY(!visiblePanel(delegate->window()));
    QCOMPARE(started.size(), 0);

    // The size that would work, typed, clears it.
    typeInto(c.widthTF, informative.section(u' ', 0, 0));
    // For "320 x 180 would work." the word typed was 320, and the first three words, "320 x 180",
    // are what both fields must then show. The height is not typed; it follows from the width.
    QCOMPARE(c.widthTF->text() + QStringLiteral(" x ") + c.heightTF->text(), informative.section(u' ', 0, 2));
    QVERIFY(problem->text().isEmpty());
    QVERIFY(!problem->isVisible());
    QVERIFY(c.saveBTN->isEnabled());
    QVERIFY(!c.saveBTN->toolTip().contains(message));
}

void TestAppResize::samePathRefused_data()
{
    QTest::addColumn<bool>("throughLink");

    QTest::newRow("the same path") << false;
    QTest::newRow("a symbolic link to the input") << true;
}

void TestAppResize::samePathRefused()
{
    QFETCH(bool, throughLink);

    const QString input = m_out->filePath(QStringLiteral("in.mp4"));
    // Works on a copy, so a resize that did overwrite its input would spoil only this row and not
    // the shared clip.
    QVERIFY(QFile::copy(media(QStringLiteral("in.mp4")), input));
    QString output = input;
    if (throughLink) {
        output = m_out->filePath(QStringLiteral("link.mp4"));
        // The two paths differ as text but lead to one file, so comparing the strings alone would
        // let the input be overwritten.
        QVERIFY(QFile::link(input, output));
    }
    // Contents and listing are recorded beforehand, to show at the end that the refusal touched
    // nothing.
    const QByteArray before = fileBytes(input);
    const QStringList entries = entriesOf(m_out->path());

    const auto delegate = loaded(input);
    QVERIFY(delegate);
    QSignalSpy started(delegate.get(), &AppDelegate::resizeStarted);
    QSignalSpy finished(delegate.get(), &AppDelegate::resizeFinished);
    QVERIFY(save(*delegate, output));
    QCOMPARE(started.size(), 0);

    QMessageBox *alert = visibleAlert(delegate->window());
    QVERIFY(alert);
    QCOMPARE(alert->windowModality(), Qt::WindowModal);
    QCOMPARE(alert->text(), QStringLiteral("Input file name is same as the output file name!"));
    QCOMPARE(alert->informativeText(), QStringLiteral("Please specify a different file to save."));
    QCOMPARE(alert->icon(), QMessageBox::Information);
    QCOMPARE(alert->buttons().size(), 1);
    QCOMPARE(alert->buttons().constFirst()->text(), QStringLiteral("OK"));

    QVERIFY(!Controls(*delegate).progressWindow->isVisible());
    // Lets queued events run, so a job that had been scheduled in spite of the alert would show up
    // in the checks that follow.
    QTest::qWait(0);
    QCOMPARE(started.size(), 0);
    QCOMPARE(finished.size(), 0);
    QVERIFY(!delegate->resizeSession());
    QVERIFY(!delegate->globalProcess());
    QCOMPARE(fileBytes(input), before);
    QCOMPARE(entriesOf(m_out->path()), entries);
}

// Both ways of quitting, terminating with the delegate still alive and destroying it outright, are
// paired with a running and a not yet started transcoder.
void TestAppResize::quitDuringResize_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::addColumn<bool>("running");

    QTest::newRow("terminate while running") << false << true;
    QTest::newRow("destroy while running") << true << true;
    QTest::newRow("terminate before the launch") << false << false;
    QTest::newRow("destroy before the launch") << true << false;
}

void TestAppResize::quitDuringResize()
{
    QFETCH(bool, destroy);
    QFETCH(bool, running);

    auto delegate = loaded(media(QStringLiteral("in.mp4")));
    QVERIFY(delegate);
    qint64 pid = 0;
    // Serves both as the wait for the first output and as the context of the connections, which
    // end with it.
    QEventLoop loop;
    onJobStarted(*delegate, &loop, [&](const TranscodeRun &job) {
        connect(&job, &ResizeJob::standardErrorChunk, &loop, [&] {
            // The process number doubles as a flag: zero until the first chunk, so later chunks
            // change nothing.
            if (pid != 0)
                return;
            // Held still, so that it cannot finish on its own before the quit.
            pid = job.processId();
            ::kill(pid_t(pid), SIGSTOP);
            loop.quit();
        });
    });
    QVERIFY(save(*delegate, m_out->filePath(QStringLiteral("quit.mp4"))));

    if (running) {
        // Returns once the transcoder has printed something and been stopped with SIGSTOP. A
        // process held that way acts on SIGKILL at once, but on SIGTERM only after being
        // continued.
        loop.exec();
        QVERIFY(processExists(pid));
    } else {
        // No event loop has turned since the save, so the launch is still pending and the quit has
        // to call it off.
        QVERIFY(!delegate->globalProcess());
    }
    // The transcoder's file, hidden beside the output, is there until the quit.
    QCOMPARE(entriesOf(m_out->path()).size(), 1);
    // The file is already there in the rows without a launch, so those must remove it as well.
    QVERIFY(entriesOf(m_out->path()).at(0).startsWith(u'.'));

    if (destroy) {
        // No events are processed between this and the checks below, so the destructor has to stop
        // the process and remove the file before it returns.
        delegate.reset();
    } else {
        delegate->applicationWillTerminate();
        // Whatever was still queued runs now, and must start nothing.
        QTest::qWait(0);
        QVERIFY(!delegate->globalProcess() || !delegate->globalProcess()->isRunning());
    }
    // Without a launch no process number was ever recorded, and there is nothing to look for.
    if (running)
        QVERIFY(!processExists(pid));
    QCOMPARE(entriesOf(m_out->path()), QStringList{});
}

void TestAppResize::progressReading_data()
{
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<double>("percent"); // -1: no reading
    QTest::addColumn<int>("bar");

    // One second of the clip's two is 50 percent.
    QTest::newRow("half way") << QByteArray("frame=   25 fps=0.0 q=28.0 size=0kB time=00:00:01.00 bitrate=0.4kbits/s\r")
                              << 50.0 << 50;
    // The first status alone would read 0.5 / 2 = 25 percent. The second, 1.5 / 2 = 75, must win,
    // as it is the latest.
    QTest::newRow("last of two lines") << QByteArray(
        "size=0kB time=00:00:00.50 bitrate=N/A\rsize=1kB time=00:00:01.50\r")
                                       << 75.0 << 75;
    // The header also holds a time, the duration of 2 seconds. Read as progress it would give 100
    // percent in place of 0.
    QTest::newRow("header and first status")
        << QByteArray("  Duration: 00:00:02.00, start: 0.000000, bitrate: 18 kb/s\n"
                      "frame=    1 fps=0.0 q=0.0 size=       0kB time=00:00:00.00 bitrate=N/A speed=   0x    \r")
        << 0.0 << 0;
    // 3 / 2 is 150 percent. The session keeps that figure, while the bar stops at its maximum of
    // 100.
    QTest::newRow("beyond the end, unclamped") << QByteArray("time=00:00:03.00 bitrate=N/A\r") << 150.0 << 100;
    QTest::newRow("no time") << QByteArray("Press [q] to stop, [?] for help\n") << -1.0 << 0;
}

void TestAppResize::progressReading()
{
    QFETCH(QByteArray, chunk);
    QFETCH(double, percent);
    QFETCH(int, bar);

    const auto delegate = loaded(media(QStringLiteral("in.mp4")));
    QVERIFY(delegate);
    const Controls c(*delegate);
    QCOMPARE(delegate->globalFP()->duration, 2.0);
    // The transcoder prints the chunk, then waits to be stopped.
    const QString tools = makeFakeTools(m_out->filePath(QStringLiteral("tools")), "chunk\n" + chunk);
    QVERIFY(!tools.isEmpty());
    MediaTools::setResourceFolder(tools);
    QSignalSpy finished(delegate.get(), &AppDelegate::resizeFinished);

    // Two layers, as two things can be absent. The outer one is empty until the chunk has been
    // heard; the inner one is the reading, which is rightly empty when the chunk has no time in
    // it.
    std::optional<std::optional<double>> reading;
    int value = -1;
    onJobStarted(*delegate, this, [&](const TranscodeRun &job) {
        connect(&job, &ResizeJob::standardErrorChunk, this, [&](const QByteArray &heard) {
            // Takes the first chunk that equals the row's and ignores the rest, so the reading
            // belongs to that text alone.
            if (reading || heard != chunk)
                return;
            // Reading and bar are taken in the same slot, before another chunk can change them. Qt
            // calls slots in the order they were connected, so this relies on the application
            // having connected its own first.
            reading = delegate->resizeSession()->lastPercent();
            value = c.progressBar->value();
        });
    });
    QVERIFY(save(*delegate, m_out->filePath(QStringLiteral("progress.mp4"))));
    QCOMPARE(c.progressBar->value(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(reading, 20000);
    if (percent < 0)
        QVERIFY(!*reading);
    else
        QCOMPARE(*reading, percent);
    QCOMPARE(value, bar);
    QCOMPARE(c.progressBar->maximum(), 100);

    // The tool does not end by itself, so the job is cancelled and reported as unsuccessful.
    c.progressCancel->click();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, longWaitMs);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
}

void TestAppResize::unknownDurationGivesBusyBar()
{
    const auto delegate = loaded(media(QStringLiteral("in.mp4")), nullptr, m_noDurationTools);
    QVERIFY(delegate);
    const Controls c(*delegate);
    // A report without a duration is seen as 0.0, which leaves nothing to divide the elapsed time
    // by.
    QCOMPARE(delegate->globalFP()->duration, 0.0);
    // Created after the clip was loaded, so it records the resizing sheet only, against two sheets
    // in resizeSucceeds().
    const SheetWatcher sheet(*delegate);
    QSignalSpy finished(delegate.get(), &AppDelegate::resizeFinished);

    // The maximum is noted at every chunk, so a bar that changed its mode halfway would be caught
    // and not just one that began wrongly.
    QList<int> maxima;
    int progressChunks = 0;
    onJobStarted(*delegate, this, [&](const TranscodeRun &job) {
        connect(&job, &ResizeJob::standardErrorChunk, this, [&](const QByteArray &chunk) {
            maxima << c.progressBar->maximum();
            progressChunks += chunk.contains("time=") ? 1 : 0;
        });
    });
    QVERIFY(save(*delegate, m_out->filePath(QStringLiteral("busy.mp4"))));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, longWaitMs);

    QCOMPARE(sheet.shown().size(), 1);
    QCOMPARE(sheet.shown().at(0).title, QStringLiteral("Resizing Video..."));
    QCOMPARE(sheet.shown().at(0).minimum, 0);
    // A minimum and maximum of 0 put a QProgressBar into its busy mode, which moves without
    // showing a percentage.
    QCOMPARE(sheet.shown().at(0).maximum, 0);
    // Proves that times were printed. Otherwise the missing percentage could simply mean a silent
    // transcoder.
    QVERIFY(progressChunks > 0);
    QVERIFY(!maxima.isEmpty());
    QCOMPARE(maxima, QList<int>(maxima.size(), 0));
    QVERIFY(!delegate->resizeSession()->lastPercent());
}

void TestAppResize::freeSpaceAskedBeforeTheWork_data()
{
    QTest::addColumn<DiskSpace::FreeBytesReader>("reader");
    QTest::addColumn<QString>("answer"); // empty: no question expected
    QTest::addColumn<bool>("resized");

    // Wrapped explicitly because Qt Test requires a value of exactly the column's type, and a
    // plain function pointer is another one.
    QTest::newRow("room enough") << DiskSpace::FreeBytesReader(plentyFree) << QString() << true;
    QTest::newRow("short, resized anyway")
        << DiskSpace::FreeBytesReader(nothingFree) << QStringLiteral("Resize Anyway") << true;
    QTest::newRow("short, cancelled") << DiskSpace::FreeBytesReader(nothingFree) << QStringLiteral("Cancel") << false;
    QTest::newRow("short, Escape") << DiskSpace::FreeBytesReader(nothingFree) << QStringLiteral("Escape") << false;
}

void TestAppResize::freeSpaceAskedBeforeTheWork()
{
    QFETCH(DiskSpace::FreeBytesReader, reader);
    QFETCH(QString, answer);
    QFETCH(bool, resized);

    const auto delegate = loaded(media(QStringLiteral("in.mp4")));
    QVERIFY(delegate);
    // Set before saving, so the question depends on the row and not on the disk the tests run on.
    delegate->setFreeBytesReader(reader);
    const Controls c(*delegate);
    auto *estimate = c.window->findChild<QLabel *>(QStringLiteral("estimateLBL"));
    QVERIFY(estimate);
    const QString about = QStringLiteral("Estimated size: about ");
    // The estimate appears some time after loading. The size is cut from the label, so the alert
    // must quote the same figure the window shows, whatever it is for this clip.
    QTRY_VERIFY_WITH_TIMEOUT(estimate->text().startsWith(about), longWaitMs);
    const QString needed = estimate->text().mid(about.size());
    QSignalSpy started(delegate.get(), &AppDelegate::resizeStarted);
    QSignalSpy finished(delegate.get(), &AppDelegate::resizeFinished);

    const QString output = m_out->filePath(QStringLiteral("out.mp4"));
    QVERIFY(save(*delegate, output));
    if (!answer.isEmpty()) {
        // Asked before anything is written.
        QTRY_VERIFY_WITH_TIMEOUT(visibleAlert(delegate->window()), longWaitMs);
        QMessageBox *alert = visibleAlert(delegate->window());
        QCOMPARE(
            alert->text(),
            QStringLiteral("The disk has 0\u00a0bytes free; the video needs about %1. Resize anyway?").arg(needed));
        QCOMPARE(alert->informativeText(), QStringLiteral("The resized video goes to “%1”.").arg(output));
        QCOMPARE(started.size(), 0);
        QCOMPARE(entriesOf(m_out->path()), QStringList());
        // Cancel is both the default and the Escape button, so neither a stray Return nor Escape
        // starts a resize the disk has no room for.
        QVERIFY(alert->defaultButton());
        QCOMPARE(alert->defaultButton()->text(), QStringLiteral("Cancel"));
        QVERIFY(alert->escapeButton());
        QCOMPARE(alert->escapeButton()->text(), QStringLiteral("Cancel"));
        if (answer == QStringLiteral("Escape"))
            QTest::keyClick(alert, Qt::Key_Escape);
        else
            QVERIFY(clickButton(alert, answer));
    }
    if (resized) {
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, longWaitMs);
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QCOMPARE(entriesOf(m_out->path()), QStringList{QStringLiteral("out.mp4")});
    } else {
        // Waits for the question to close before checking, as a resize set off by the answer could
        // not show earlier.
        QTRY_VERIFY_WITH_TIMEOUT(!visibleAlert(delegate->window()), longWaitMs);
        QCOMPARE(started.size(), 0);
        QCOMPARE(finished.size(), 0);
        QCOMPARE(entriesOf(m_out->path()), QStringList());
        QVERIFY(!c.progressWindow->isVisible());
    }
}

void TestAppResize::freeSpaceOfARealDisk()
{
    // A file system of 1.8 MB and a resize under a limit of 5.7 MB: asked before any work.
    const QString disk = m_out->filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(disk));
    // Mounting normally needs special privileges, so the test is skipped where they are lacking.
    // 1800k is 1,843,200 bytes, shown as 1.8 MB in decimal units.
    if (::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=1800k") != 0)
        QSKIP("a tmpfs cannot be mounted here");
    // Declared before the delegate, so it runs after the delegate is destroyed, and also when a
    // check returns early. The mount has to be gone before cleanup() deletes the folder around it;
    // MNT_DETACH takes it away even if something still uses it.
    const auto unmount = qScopeGuard([&disk] { ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH); });

    const auto delegate = loaded(media(QStringLiteral("in.mp4")));
    QVERIFY(delegate);
    const Controls c(*delegate);
    auto *fit = c.window->findChild<QCheckBox *>(QStringLiteral("fitCBX"));
    auto *field = c.window->findChild<QLineEdit *>(QStringLiteral("fitTF"));
    QVERIFY(fit && field);
    // With a size limit set, the space needed is a known 5.7 MB and the alert's text can be
    // compared word for word.
    click(fit);
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("5.7"));
    QSignalSpy started(delegate.get(), &AppDelegate::resizeStarted);

    // No reader is set in this test, so the free space comes from the mounted file system itself.
    QVERIFY(save(*delegate, QDir(disk).filePath(QStringLiteral("out.mp4"))));
    QTRY_VERIFY_WITH_TIMEOUT(visibleAlert(delegate->window()), longWaitMs);
    QMessageBox *alert = visibleAlert(delegate->window());
    QCOMPARE(alert->text(),
             QStringLiteral("The disk has 1.8\u00a0MB free; the video needs about 5.7\u00a0MB. Resize anyway?"));
    QVERIFY(clickButton(alert, QStringLiteral("Cancel")));
    QTRY_VERIFY_WITH_TIMEOUT(!visibleAlert(delegate->window()), longWaitMs);
    QCOMPARE(started.size(), 0);
    QCOMPARE(entriesOf(disk), QStringList());
}

// Creates the application object the widgets need and runs the slots. The include after it brings
// in the meta-object code for a class declared in a source file; without it the program would not
// link.
QTEST_MAIN(TestAppResize)
#include "test_app_resize.moc"
