/*
 * Takes the main window from start-up through opening, refusing and resizing to quitting, with
 * clips made on the spot and, in some tests, shell scripts in place of the video tools. Most tests
 * launch an AppDelegate of their own, open a file and compare the widgets through verifyEmptyState
 * or verifyLoaded. Opening is asynchronous: videoOpened gives the outcome, stillsFinished ends the
 * making of the stills, and posterShown tells that the poster view was updated, so the tests wait
 * on signals or conditions. The tool folder set in MediaTools outlasts a test, which is why
 * cleanup puts it back.
 */
#include "app/alert.h"
#include "app/appdelegate.h"
#include "app/doubleslider.h"
#include "app/mainwindow.h"
#include "transcode/posterstills.h"
#include "transcode/resizejob.h"
#include "util/mediatools.h"
#include "util/notificationcenter.h"
#include "util/temporaryfolder.h"
#include "views/imagedropview.h"

#include "apptest.h"
#include "blockingprobe.h"
#include "sheetwatcher.h"
#include "testmedia.h"
#include "testsystem.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace AppTest;
using namespace TestSystem;

namespace {

// The headline of the refusals that are not about .VOB files; what sets them apart is the
// informative text, where the cause is named.
const QString unsupportedMessage = QStringLiteral(
    "Seems to be an unsupported file.\nDoes the video play in a video player?");

// Instances on the same base folder have folders of their own, so the path has to be asked of the
// delegate and cannot be put together from base().
QString stillsOf(AppDelegate &delegate)
{
    return PosterStills::stillsFolder(delegate.temporaryFolderPath());
}

// Finds a menu or toolbar action by its object name, so a test triggers the very action the user
// does. The name has to match the window's own, as findChild returns null for one it does not
// know.
QAction *action(const AppDelegate &delegate, const char *name)
{
    return delegate.window()->findChild<QAction *>(QString::fromLatin1(name));
}

const QString dropHint = QStringLiteral("Drop a video here, or press Ctrl+O");

// The window as it is with nothing loaded: no numbers anywhere, no file, the hint in the poster.
void verifyEmptyState(const AppDelegate &delegate)
{
    // The checks in this helper and in verifyLoaded return from the helper alone. A failure marks
    // the test as failed, but the calling test function carries on with its next line.
    const Controls c(delegate);
    QCOMPARE(c.inputLBL->text(), QStringLiteral("Input:"));
    QCOMPARE(c.window->windowTitle(), QStringLiteral("Plenmoor"));
    QVERIFY(!c.window->findChild<QLabel *>(QStringLiteral("fileNameLBL"))->isVisible());
    QVERIFY(c.posterView->image().isNull());
    QCOMPARE(c.posterView->placeholderText(), dropHint);
    QCOMPARE(c.sizePercentLBL->text(), QString());
    QVERIFY(c.proportionalCBX->isChecked());
    QVERIFY(!c.proportionalCBX->isEnabled());
    QCOMPARE(c.sliderTitleLBL->text(), QStringLiteral("Scale:"));
    QCOMPARE(delegate.currentFocussedTF(), QStringLiteral("None"));
    QVERIFY(!c.sizeSLDR->isEnabled());
    QCOMPARE(c.widthTF->text(), QString());
    QCOMPARE(c.heightTF->text(), QString());
    QVERIFY(!c.widthTF->isEnabled());
    QVERIFY(!c.heightTF->isEnabled());
    // 6 is the middle of the eleven stills, and the slider is expected back there without a video
    // as well as after an accepted open.
    QCOMPARE(c.posterPositionSlider->value(), 6);
    QVERIFY(!c.posterPositionSlider->isEnabled());
    QVERIFY(!c.posterPositionSliderTBI->isEnabled());
    QVERIFY(!c.saveBTN->isEnabled());
    QVERIFY(!c.saveMenuBTN->isEnabled());
}

// Expects the state right after an accepted open, before the user has touched a thing, so the
// poster slider must stand at 6 and the box must be ticked. Width and height are the probed ones:
// 1281 x 721 is a valid pair here and turns off nothing but the two Save actions.
void verifyLoaded(const AppDelegate &delegate, int width, int height)
{
    const Controls c(delegate);
    QCOMPARE(c.inputLBL->text(), QStringLiteral("Input: %1 x %2").arg(width).arg(height));
    QCOMPARE(c.sizeSLDR->doubleValue(), 100.0);
    QVERIFY(c.sizeSLDR->isEnabled());
    QCOMPARE(c.widthTF->text(), QString::number(width));
    QCOMPARE(c.heightTF->text(), QString::number(height));
    QVERIFY(c.widthTF->isEnabled());
    QVERIFY(c.heightTF->isEnabled());
    QVERIFY(c.proportionalCBX->isChecked());
    QVERIFY(c.proportionalCBX->isEnabled());
    QCOMPARE(c.sliderTitleLBL->text(), QStringLiteral("Scale:"));
    QCOMPARE(c.posterPositionSlider->value(), 6);
    QVERIFY(c.posterPositionSlider->isEnabled());
    QVERIFY(c.posterPositionSliderTBI->isEnabled());
    // An odd size cannot be encoded: Save waits for one that can.
    const bool encodable = width % 2 == 0 && height % 2 == 0;
    QCOMPARE(c.saveBTN->isEnabled(), encodable);
    QCOMPARE(c.saveMenuBTN->isEnabled(), encodable);
    QCOMPARE(c.sizePercentLBL->text(), QStringLiteral("100.0 %"));
    // A still that is not made yet leaves the view empty; the drop hint is not for then.
    QCOMPARE(c.posterView->placeholderText(), QString());
    QCOMPARE(delegate.sizeState().originalWidth, width);
    QCOMPARE(delegate.sizeState().originalHeight, height);
}

// Needed for posterShown, a signal that MainWindow itself declares; a spy on it wants the pointer
// in that type.
MainWindow *mainWindow(const AppDelegate &delegate)
{
    return qobject_cast<MainWindow *>(delegate.window());
}

} // namespace

// No delegate is kept as a member: tests launch their own, so what one does to a window cannot
// reach the next. Two things do outlast a window, the tool folder, which cleanup sets back, and
// the saved encoder choice, which the test that changes it removes.
class TestAppWindow final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TestAppWindow)

public:
    TestAppWindow() = default;

private slots:
    void initTestCase();
    void cleanup();

    void startUpIsEmpty();
    void startUpAndQuitRemoveStills();
    void encoderChoiceIsRemembered();

    void openLoadsVideo_data();
    void openLoadsVideo();
    void dynamicRangeShownBySize();
    void openRoutes_data();
    void openRoutes();
    void opensWhileOpening_data();
    void opensWhileOpening();
    void cancelledOpenPanelChangesNothing();
    void refusals_data();
    void refusals();
    void hangingProbeKeepsWindowServed();

    void usableBeforeEveryStill();
    void keyframeShownBeforeTheStartStill();
    void secondVideoReplacesStills();
    void posterSlider_data();
    void posterSlider();

    void stillTimeAndClick_data();
    void stillTimeAndClick();
    void typingReplacesWidthAfterOpen();
    void nextVideoStartsFromItsOwnSize();
    void sheetNamesFilesAndPasses();

    void helpAlert();
    void inputFileName_data();
    void inputFileName();

private:
    // Builds a path and nothing more; whether the file exists is not looked at. The missing file
    // row relies on that with gone.mp4.
    QString media(const QString &name) const { return m_dir.filePath(QStringLiteral("media/") + name); }
    QString base() const { return m_dir.filePath(QStringLiteral("runtime")); }

    // Clips lie under media, the delegates' folders under runtime. The four paths below are tool
    // folders that initTestCase fills and that single tests hand to MediaTools::setResourceFolder.
    QTemporaryDir m_dir;
    QString m_encryptedTools;
    QString m_noProbeTools;
    QString m_hangingProbeTools;
    QString m_slowStillTools;
};

void TestAppWindow::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The folder has to be there before the first clip is written into it.
    QVERIFY(QDir().mkpath(media({})));
    TestMedia::useBuildTools();
    QVERIFY(TestMedia::make(media(QStringLiteral("hd.mp4")), {1920, 1080, 1, 2}));
    // Three small clips with different sizes: 320 x 180, 320 x 240 and 160 x 90. From the size of
    // a still or the text of a label a test can tell which video it came from.
    QVERIFY(TestMedia::make(media(QStringLiteral("small.mp4")), {320, 180, 1, 2}));
    QVERIFY(TestMedia::make(media(QStringLiteral("other.mp4")), {320, 240, 2, 0}));
    QVERIFY(TestMedia::make(media(QStringLiteral("tiny.mp4")), {160, 90, 1, 0}));
    // Twelve seconds: still n is at n seconds.
    QVERIFY(TestMedia::make(media(QStringLiteral("twelve.mp4")), {160, 90, 12, 0}));
    // The test source only makes even sizes, and 4:2:0 needs them; scale up and keep 4:4:4.
    QString error;
    QVERIFY2(TestMedia::run({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                             QStringLiteral("testsrc2=size=1280x720:rate=25:duration=1"), QStringLiteral("-vf"),
                             QStringLiteral("scale=1281:721"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                             QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"),
                             QStringLiteral("yuv444p"), media(QStringLiteral("odd.mp4"))},
                            &error),
             qPrintable(error));
    // Twenty seconds with a keyframe every two: the stills come from ten runs of their own.
    QVERIFY2(TestMedia::run({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                             QStringLiteral("testsrc2=size=320x180:rate=25:duration=20"), QStringLiteral("-c:v"),
                             QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                             QStringLiteral("-g"), QStringLiteral("50"), QStringLiteral("-pix_fmt"),
                             QStringLiteral("yuv420p"), media(QStringLiteral("keyframes.mp4"))},
                            &error),
             qPrintable(error));
    // A sound file the tools can read, so its refusal has to come from the lack of a video track
    // and not from damaged data.
    QVERIFY2(TestMedia::run({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                             QStringLiteral("sine=frequency=440:duration=1"), QStringLiteral("-c:a"),
                             QStringLiteral("aac"), media(QStringLiteral("audio.m4a"))},
                            &error),
             qPrintable(error));
    // Both names hold an ordinary clip, so the name alone can cause the refusal. QFile::copy does
    // not overwrite, so the second copy needs a file system that tells upper and lower case apart.
    QVERIFY(QFile::copy(media(QStringLiteral("small.mp4")), media(QStringLiteral("clip.VOB"))));
    QVERIFY(QFile::copy(media(QStringLiteral("small.mp4")), media(QStringLiteral("clip.vob"))));
    QVERIFY(writeFile(media(QStringLiteral("notes.mp4")), "Nothing to see here.\n"));
    // A folder with a video's name, for the row where the path exists but cannot be a file.
    QVERIFY(QDir().mkpath(media(QStringLiteral("folder.mp4"))));
    QVERIFY(writeFile(media(QStringLiteral("notes.txt")), "Nothing to see here.\n"));
    // A plain copy of small.mp4. It counts as encrypted, or as impossible to examine, only through
    // the tool folder in use when it is opened.
    QVERIFY(QFile::copy(media(QStringLiteral("small.mp4")), media(QStringLiteral("locked.mp4"))));

    // What the probe tool says of a protected stream: everything but the codec's name.
    m_encryptedTools = m_dir.filePath(QStringLiteral("encrypted-tools"));
    const QString report = m_dir.filePath(QStringLiteral("encrypted.json"));
    // The report gives small.mp4's size, 320 x 180, so that refusals can check that the probe's
    // figures reached the record although the video was turned down.
    QVERIFY(writeFile(report, R"({"streams": [{"index": 0, "codec_type": "video", "codec_tag_string": "encv",
        "width": 320, "height": 180, "avg_frame_rate": "25/1", "duration": "1.000000"}],
        "format": {"duration": "1.000000", "bit_rate": "200000"}})"));
    QVERIFY(makeToolFolder(m_encryptedTools, QStringLiteral("sniffer"), fixedReportScript(report)));

    m_noProbeTools = m_dir.filePath(QStringLiteral("no-probe-tools"));
    // The script is put in and taken out again. That leaves the folder as makeToolFolder sets it
    // up, but with no probe tool in it.
    QVERIFY(makeToolFolder(m_noProbeTools, QStringLiteral("sniffer"), "#!/bin/sh\nexit 0\n"));
    QVERIFY(QFile::remove(m_noProbeTools + QStringLiteral("/sniffer")));

    m_hangingProbeTools = m_dir.filePath(QStringLiteral("hanging-probe-tools"));
    // exec turns the shell itself into sleep, so the process the application started is the one
    // that hangs. With a separate sleep below the shell, ending the shell could leave the sleep
    // behind, and the test could not tell from one pid whether the probe is gone.
    QVERIFY(makeToolFolder(m_hangingProbeTools, QStringLiteral("sniffer"), "#!/bin/sh\nexec sleep 600\n"));

    // Every still run but the one that makes the start still waits a second first.
    m_slowStillTools = m_dir.filePath(QStringLiteral("slow-still-tools"));
    // The script knows the start still by its output name: a command line containing /out6.jpg
    // goes straight through, others sleep for a second. exec then hands the process to the real
    // tool with the arguments unchanged, spaces in paths included.
    QVERIFY(
        makeToolFolder(m_slowStillTools, QStringLiteral("creator"),
                       "#!/bin/sh\ncase \"$*\" in\n*/out6.jpg*) ;;\n*) sleep 1 ;;\nesac\nexec '" PLENMOOR_TEST_TOOLS_DIR
                       "/creator' \"$@\"\n"));
}

void TestAppWindow::cleanup()
{
    // Runs after each test function and each data row, also when a check failed half way. A test
    // may therefore leave its script folder set without spoiling the next one.
    TestMedia::useBuildTools();
}

void TestAppWindow::startUpIsEmpty()
{
    const auto delegate = launch(base());
    const Controls c(*delegate);
    verifyEmptyState(*delegate);
    QVERIFY(!c.progressWindow->isVisible());
    QVERIFY(!visibleAlert(delegate->window()));
}

void TestAppWindow::startUpAndQuitRemoveStills()
{
    // A base folder of its own, so that the folders other tests use under runtime play no part in
    // what start-up has to clear away.
    const QString startBase = m_dir.filePath(QStringLiteral("startup"));
    QString earlierStill;
    {
        // An earlier run that ended without tidying up: its folder stays, its lock is gone.
        TemporaryFolder earlier(startBase);
        const QString stills = PosterStills::stillsFolder(earlier.path());
        QVERIFY(QDir().mkpath(stills));
        earlierStill = PosterStills::stillPath(stills, 6);
        QVERIFY(writeFile(earlierStill, "jpeg"));
    }
    // Another instance that is still running keeps its stills.
    TemporaryFolder running(startBase);
    const QString runningStill = PosterStills::stillPath(PosterStills::stillsFolder(running.path()), 6);
    QVERIFY(QDir().mkpath(QFileInfo(runningStill).path()));
    QVERIFY(writeFile(runningStill, "jpeg"));

    TestMedia::useBuildTools();
    // Built by hand and not through launch, because a still has to be planted between construction
    // and applicationDidFinishLaunching. The delegate has its folder from construction on, so the
    // path is known in time.
    AppDelegate delegate(startBase);
    const QString own = delegate.temporaryFolderPath();
    QVERIFY(!own.isEmpty());
    QVERIFY(QDir().mkpath(PosterStills::stillsFolder(own)));
    QVERIFY(writeFile(PosterStills::stillPath(PosterStills::stillsFolder(own), 1), "jpeg"));
    delegate.window()->show();
    delegate.applicationDidFinishLaunching();

    // Start-up must remove two things, the stills of the run that ended and the one planted in its
    // own folder, and must keep the still of the instance whose TemporaryFolder object is alive.
    QVERIFY(!QFileInfo::exists(earlierStill));
    QVERIFY(!QFileInfo::exists(QFileInfo(earlierStill).path()));
    QVERIFY(!QFileInfo::exists(PosterStills::stillsFolder(own)));
    QVERIFY(QFileInfo::exists(runningStill));

    QVERIFY(open(delegate, media(QStringLiteral("small.mp4"))));
    QVERIFY(QFileInfo::exists(PosterStills::stillPath(PosterStills::stillsFolder(own), 6)));
    // Quitting removes the delegate's whole folder, not just the stills made by the open before.
    // The other instance's still has to outlast this as well.
    delegate.applicationWillTerminate();
    QVERIFY(!QFileInfo::exists(own));
    QVERIFY(QFileInfo::exists(runningStill));
}

void TestAppWindow::openLoadsVideo_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");

    QTest::newRow("1920x1080") << QStringLiteral("hd.mp4") << 1920 << 1080;
    QTest::newRow("odd size shown as probed") << QStringLiteral("odd.mp4") << 1281 << 721;
}

void TestAppWindow::openLoadsVideo()
{
    QFETCH(QString, file);
    QFETCH(int, width);
    QFETCH(int, height);

    const auto delegate = launch(base());
    const Controls c(*delegate);
    // The window keeps being served while the video is probed and the stills are made.
    int turns = 0;
    QTimer turn;
    connect(&turn, &QTimer::timeout, this, [&turns] { ++turns; });
    // With an interval of zero the timer fires each time the event loop comes round, so turns
    // counts how often the window was served during the open.
    turn.start(0);
    QVERIFY(open(*delegate, media(file)));
    turn.stop();
    QVERIFY(turns > 0);
    verifyLoaded(*delegate, width, height);
    QVERIFY(!c.progressWindow->isVisible());
    QVERIFY(!visibleAlert(delegate->window()));

    const QString stills = stillsOf(*delegate);
    // A QImage read from a file is null when the file is missing or unreadable, so one check
    // covers both for each of the stills.
    for (int n = 1; n <= PosterStills::stillCount; ++n)
        QVERIFY2(!QImage(PosterStills::stillPath(stills, n)).isNull(), qPrintable(QString::number(n)));
    const QImage middle(PosterStills::stillPath(stills, 6));
    // Stills are made at the video's own size, an odd one such as 1281 x 721 included.
    QCOMPARE(middle.size(), QSize(width, height));
    // The file on disk can be complete before the view has its picture, hence a wait and not a
    // plain comparison.
    QTRY_COMPARE_WITH_TIMEOUT(c.posterView->image(), middle, longWaitMs);
}

void TestAppWindow::dynamicRangeShownBySize()
{
    const QString hlg = media(QStringLiteral("hlg.mp4"));
    // arib-std-b67 is the transfer characteristic that HLG video carries, and the label has to
    // turn it into HDR (HLG).
    QVERIFY(TestMedia::makeHdrBars(hlg, QStringLiteral("arib-std-b67")));
    const auto delegate = launch(base());
    const auto *label = delegate->window()->findChild<QLabel *>(QStringLiteral("dynamicRangeLBL"));
    QVERIFY(label);
    QVERIFY(!label->isVisible());
    QVERIFY(open(*delegate, hlg));
    QCOMPARE(label->text(), QStringLiteral("HDR (HLG)"));
    QVERIFY(label->isVisible());
    // The next video, a standard one, takes it away.
    QVERIFY(open(*delegate, media(QStringLiteral("small.mp4"))));
    QCOMPARE(label->text(), QString());
    QVERIFY(!label->isVisible());
}

void TestAppWindow::openRoutes_data()
{
    QTest::addColumn<QString>("route");

    // For the two panel rows the route is the object name of the action to trigger. The other two
    // are words that openRoutes tests for first, so a new panel row needs no new branch.
    QTest::newRow("toolbar open panel") << QStringLiteral("openToolBarBTN");
    QTest::newRow("menu open panel") << QStringLiteral("openMenuBTN");
    QTest::newRow("drop on the poster view") << QStringLiteral("drop");
    QTest::newRow("drop notification") << QStringLiteral("notification");
}

void TestAppWindow::openRoutes()
{
    QFETCH(QString, route);

    const auto delegate = launch(base());
    const Controls c(*delegate);
    const QString path = media(QStringLiteral("small.mp4"));
    // Set up before the route is taken; a signal sent too early would otherwise go unnoticed and
    // the check for 0 below would prove nothing.
    QSignalSpy opened(delegate.get(), &AppDelegate::videoOpened);

    if (route == u"drop") {
        QMimeData data;
        // The drag events hold a pointer to this object and no copy, so it has to live until both
        // have been sent.
        data.setUrls({QUrl::fromLocalFile(path)});
        const QPoint centre = c.posterView->rect().center();
        QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(c.posterView, &enter);
        // In a real drag Qt delivers a drop only where the drag was accepted before. Here both
        // events are sent by hand, so the acceptance has to be checked in so many words.
        QVERIFY(enter.isAccepted());
        QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(c.posterView, &drop);
        QVERIFY(drop.isAccepted());
    } else if (route == u"notification") {
        // Goes round the poster view and hands the file over the way a notification does, with the
        // URL filed under the name key.
        NotificationCenter::defaultCenter().post(QString::fromLatin1(fileAddedByDragAndDropNotification), nullptr,
                                                 {{QStringLiteral("key"), QUrl::fromLocalFile(path)}});
    } else {
        // trigger returns while the panel is still up, so the test can go on to look at it and
        // choose a file.
        action(*delegate, route.toLatin1().constData())->trigger();
        QFileDialog *panel = visiblePanel(delegate->window());
        QVERIFY(panel);
        QCOMPARE(panel->acceptMode(), QFileDialog::AcceptOpen);
        QVERIFY(choose(delegate->window(), path));
        QVERIFY(!visiblePanel(delegate->window()));
    }
    // The drop (or the panel) is done with before the video is looked at.
    QCOMPARE(opened.size(), 0);
    QCOMPARE(c.inputLBL->text(), QStringLiteral("Input:"));

    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, longWaitMs);
    QCOMPARE(opened.at(0).at(0).toBool(), true);
    verifyLoaded(*delegate, 320, 180);
    QCOMPARE(delegate->globalFP()->fileFullPath, path);
    QTRY_COMPARE_WITH_TIMEOUT(c.posterView->image(), QImage(PosterStills::stillPath(stillsOf(*delegate), 6)),
                              longWaitMs);
}

void TestAppWindow::opensWhileOpening_data()
{
    QTest::addColumn<QString>("route");
    // When the two later files come: while the first is probed, or once its analysing sheet is up.
    QTest::addColumn<bool>("atSheet");

    QTest::newRow("openVideo while probing") << QStringLiteral("openVideo") << false;
    QTest::newRow("drops while probing") << QStringLiteral("notification") << false;
    QTest::newRow("drops while the stills are made") << QStringLiteral("notification") << true;
}

void TestAppWindow::opensWhileOpening()
{
    QFETCH(QString, route);
    QFETCH(bool, atSheet);

    const auto delegate = launch(base());
    const Controls c(*delegate);
    // Created before the first request so that the first analysing sheet is counted too.
    SheetWatcher sheet(*delegate);
    const QString first = media(QStringLiteral("small.mp4"));
    const QString skipped = media(QStringLiteral("other.mp4"));
    const QString last = media(QStringLiteral("tiny.mp4"));
    const auto request = [&](const QString &path) {
        if (route == u"openVideo")
            delegate->openVideo(QUrl::fromLocalFile(path));
        else
            NotificationCenter::defaultCenter().post(QString::fromLatin1(fileAddedByDragAndDropNotification), nullptr,
                                                     {{QStringLiteral("key"), QUrl::fromLocalFile(path)}});
    };

    // What the window shows as each open ends.
    QStringList loaded;
    connect(delegate.get(), &AppDelegate::videoOpened, this, [&](bool accepted) {
        // Written down inside the signal, because by the time the test looks again the next open
        // may have changed the record and the label. An accepted small.mp4 gives "1 small.mp4
        // Input: 320 x 180".
        loaded << QStringLiteral("%1 %2 %3")
                      .arg(accepted)
                      .arg(QFileInfo(delegate->globalFP()->fileFullPath.value_or(QString())).fileName(),
                           c.inputLBL->text());
    });
    QSignalSpy stills(delegate.get(), &AppDelegate::stillsFinished);
    bool requested = false;
    const auto requestTwo = [&] {
        // exchange hands back the old value, so the first call goes on and later ones return.
        // Without it the sheet of the last video would call this again and start two more opens.
        if (std::exchange(requested, true))
            return;
        request(skipped);
        request(last);
    };
    if (atSheet)
        sheet.onShown([&](const SheetWatcher::Shown &) { requestTwo(); });
    request(first);
    if (!atSheet) {
        // Lets the event loop run once, so that the first open gets under way before the two later
        // files arrive.
        QTest::qWait(0);
        requestTwo();
    }

    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 2, longWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!stills.isEmpty(), longWaitMs);
    // Time for a late signal to show; a busy machine can delay one, never make one.
    QTest::qWait(50);
    // The first open runs to its end with its own name and size although two files are waiting,
    // and of those two the later one wins. The extra parentheses keep the commas of the list from
    // being read as macro arguments.
    QCOMPARE(loaded, (QStringList{QStringLiteral("1 small.mp4 Input: 320 x 180"),
                                  QStringLiteral("1 tiny.mp4 Input: 160 x 90")}));
    QVERIFY(requested);
    // The one in between was never looked at: two analysing sheets, no third open.
    QCOMPARE(sheet.shown().size(), 2);
    QCOMPARE(delegate->globalFP()->fileFullPath, last);
    verifyLoaded(*delegate, 160, 90);
    QTRY_COMPARE_WITH_TIMEOUT(c.posterView->image(), QImage(PosterStills::stillPath(stillsOf(*delegate), 6)),
                              longWaitMs);
    // Still 1 is looked at as well as the start still: a size of 320 x 180 here would be a
    // leftover of the first video.
    QCOMPARE(QImage(PosterStills::stillPath(stillsOf(*delegate), 1)).size(), QSize(160, 90));
}

void TestAppWindow::cancelledOpenPanelChangesNothing()
{
    const auto delegate = launch(base());
    const Controls c(*delegate);
    QVERIFY(open(*delegate, media(QStringLiteral("hd.mp4"))));
    const auto record = delegate->globalFP();
    // The poster has to be in before it is kept for the comparison; a picture arriving later would
    // look like a change made by the panel.
    QTRY_VERIFY_WITH_TIMEOUT(!c.posterView->image().isNull(), longWaitMs);
    const QImage poster = c.posterView->image();
    QSignalSpy opened(delegate.get(), &AppDelegate::videoOpened);

    action(*delegate, "openToolBarBTN")->trigger();
    QFileDialog *panel = visiblePanel(delegate->window());
    QVERIFY(panel);
    // A file is selected and the panel then rejected, so code that read the selection without
    // regard to how the panel was closed would open small.mp4 and fail the test.
    panel->selectFile(media(QStringLiteral("small.mp4")));
    panel->reject();
    // Gives queued work a chance to run, so that an open started by the cancelled panel could show
    // itself.
    QTest::qWait(0);

    QCOMPARE(opened.size(), 0);
    QVERIFY(!visiblePanel(delegate->window()));
    QCOMPARE(delegate->globalFP(), record);
    verifyLoaded(*delegate, 1920, 1080);
    QCOMPARE(c.posterView->image(), poster);
}

void TestAppWindow::refusals_data()
{
    QTest::addColumn<QString>("file");
    // "encrypted": a probe tool that reports a protected stream; "no probe": none in the folder.
    QTest::addColumn<QString>("tools");
    QTest::addColumn<bool>("encrypted");
    // The probe itself found a valid video: the refusal comes from the name or the encryption.
    QTest::addColumn<bool>("probedVideo");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("informative");
    // Behind "Show Details…": the tool's words that the sentence leaves out.
    QTest::addColumn<QString>("details");

    // The expected texts are built from the address the application reports, so the rows hold with
    // an address and without one. With none, the .VOB refusal has no informative text and the
    // others end after "some other file.".
    const QString support = AppDelegate::supportEmail();
    const QString vob = QStringLiteral("Plenmoor cannot open .VOB files.");
    const QString vobInfo = support.isEmpty() ? QString() : QStringLiteral("Questions? : ") + support;
    // The cause, naming the file, then the contact line.
    const auto otherInfo = [support](const QString &cause) {
        return cause + QStringLiteral("\n\n")
               + (support.isEmpty() ? QStringLiteral("Please try opening some other file.")
                                    : QStringLiteral("Please try opening some other file or contact : ") + support);
    };
    // Rows with this value match neither of the two names that refusals looks for, so they run
    // with the tools cleanup has put back.
    const QString build;
    const QString invalid = QStringLiteral("Invalid data found when processing input");

    // The probe succeeds here, so the record is expected to hold a valid video 320 wide, and still
    // the file is refused. The row below shows that the case of the ending makes no difference,
    // while the message writes .VOB for both.
    QTest::newRow("valid mp4 named .VOB")
        << QStringLiteral("clip.VOB") << build << false << true << vob << vobInfo << QString();
    QTest::newRow("valid mp4 named .vob")
        << QStringLiteral("clip.vob") << build << false << true << vob << vobInfo << QString();
    QTest::newRow("audio only") << QStringLiteral("audio.m4a") << build << false << false << unsupportedMessage
                                << otherInfo(QStringLiteral("“audio.m4a” has no video track.")) << QString();
    QTest::newRow("text named .mp4") << QStringLiteral("notes.mp4") << build << false << false << unsupportedMessage
                                     << otherInfo(QStringLiteral("“notes.mp4” is not a video file."))
                                     << QStringLiteral("The probe tool says: %1").arg(invalid);
    QTest::newRow("text named .txt") << QStringLiteral("notes.txt") << build << false << false << unsupportedMessage
                                     << otherInfo(QStringLiteral("“notes.txt” is not a video file."))
                                     << QStringLiteral("The probe tool says: %1").arg(invalid);
    QTest::newRow("encrypted video") << QStringLiteral("locked.mp4") << QStringLiteral("encrypted") << true << true
                                     << unsupportedMessage << otherInfo(QStringLiteral("“locked.mp4” is encrypted."))
                                     << QString();
    // The same file as in the row above with another tool folder. Nothing could be probed, so the
    // record may claim neither encryption nor a video.
    QTest::newRow("probe tool missing") << QStringLiteral("locked.mp4") << QStringLiteral("no probe") << false << false
                                        << unsupportedMessage
                                        << otherInfo(QStringLiteral(
                                               "“locked.mp4” could not be examined: the probe tool is missing."))
                                        << QString();
    QTest::newRow("missing file") << QStringLiteral("gone.mp4") << build << false << false << unsupportedMessage
                                  << otherInfo(QStringLiteral("“gone.mp4” was not found.")) << QString();
    QTest::newRow("folder") << QStringLiteral("folder.mp4") << build << false << false << unsupportedMessage
                            << otherInfo(QStringLiteral("“folder.mp4” is a folder.")) << QString();
}

void TestAppWindow::refusals()
{
    QFETCH(QString, file);
    QFETCH(QString, tools);
    QFETCH(bool, encrypted);
    QFETCH(bool, probedVideo);
    QFETCH(QString, message);
    QFETCH(QString, informative);
    QFETCH(QString, details);

    const auto delegate = launch(base());
    const Controls c(*delegate);
    // An accepted video comes first so that the refusal has a poster, a size and enabled controls
    // to clear away.
    QVERIFY(open(*delegate, media(QStringLiteral("small.mp4"))));
    QTRY_VERIFY_WITH_TIMEOUT(!c.posterView->image().isNull(), longWaitMs);

    // Switched only now, since small.mp4 had to be opened with the working tools.
    if (tools == u"encrypted")
        MediaTools::setResourceFolder(m_encryptedTools);
    else if (tools == u"no probe")
        MediaTools::setResourceFolder(m_noProbeTools);
    QVERIFY(!open(*delegate, media(file)));

    QMessageBox *alert = visibleAlert(delegate->window());
    QVERIFY(alert);
    QCOMPARE(alert->windowModality(), Qt::WindowModal);
    QCOMPARE(alert->text(), message);
    QCOMPARE(alert->informativeText(), informative);
    QCOMPARE(alert->detailedText(), details);
    // OK, and "Show Details…" when there are details.
    QCOMPARE(alert->buttons().size(), details.isEmpty() ? 1 : 2);
    QCOMPARE(alert->buttons().constFirst()->text(), QStringLiteral("OK"));
    QCOMPARE(Alert::responseOf(alert, QStringLiteral("OK")), 1000);
    QCOMPARE(alert->icon(), QMessageBox::NoIcon);

    // Nothing of the last video is left to look like the refused one's.
    verifyEmptyState(*delegate);
    QVERIFY(!c.progressWindow->isVisible());
    const auto record = delegate->globalFP();
    QVERIFY(record);
    // The record moves on to the refused file while sizeState below keeps small.mp4's 320 x 180.
    // After a refusal the two describe different files and must not be read as a pair.
    QCOMPARE(record->fileFullPath, media(file));
    QCOMPARE(record->isEncrypted, encrypted);
    // For a row with true, the valid file, the video track and the width must all be there; for
    // one with false it is enough that one of them is not.
    QCOMPARE(record->isValidMediaFile && record->hasVideoTrack && record->videoWidth == 320, probedVideo);
    // The last accepted video's size stays behind for the size arithmetic.
    QCOMPARE(delegate->sizeState().originalWidth, 320);
    QCOMPARE(delegate->sizeState().originalHeight, 180);

    QVERIFY(clickButton(alert, QStringLiteral("OK")));
    QTRY_VERIFY_WITH_TIMEOUT(!visibleAlert(delegate->window()), longWaitMs);
    // Closing the alert must not bring the earlier video back into the window.
    verifyEmptyState(*delegate);
}

void TestAppWindow::hangingProbeKeepsWindowServed()
{
    const auto delegate = launch(base());
    const Controls c(*delegate);
    MediaTools::setResourceFolder(m_hangingProbeTools);
    // The children that exist before the open, so that the probe can be picked out afterwards by
    // its pid.
    const QList<qint64> before = childProcesses();
    QSignalSpy opened(delegate.get(), &AppDelegate::videoOpened);

    int turns = 0;
    QTimer turn;
    connect(&turn, &QTimer::timeout, this, [&turns] { ++turns; });
    turn.start(0);
    delegate->openVideo(QUrl::fromLocalFile(media(QStringLiteral("small.mp4"))));
    // A probe waited for in the open call would have been killed at its limit by now, and the
    // refusal shown.
    QCOMPARE(opened.size(), 0);
    // One child more than before: openVideo has started the probe and come back without waiting
    // for it.
    QCOMPARE(childProcesses().size(), before.size() + 1);
    // The loop keeps turning while the probe hangs.
    QTRY_VERIFY_WITH_TIMEOUT(turns > 20, longWaitMs);
    turn.stop();
    QCOMPARE(opened.size(), 0);
    verifyEmptyState(*delegate);
    QVERIFY(!visibleAlert(delegate->window()));

    QList<qint64> probes;
    // What is left after taking away the earlier children is the probe; its pid is needed to see
    // whether quitting ends it.
    for (const qint64 pid : childProcesses()) {
        if (!before.contains(pid))
            probes << pid;
    }
    QCOMPARE(probes.size(), 1);

    // Quitting has to end the probe and not just forget it. The next line looks without waiting,
    // so the process must be gone when this call returns; the script sleeps for 600 seconds and
    // would not have finished by itself.
    delegate->applicationWillTerminate();
    QVERIFY(!processExists(probes.constFirst()));
    // Time for a late signal to show; a busy machine can delay one, never make one.
    QTest::qWait(50);
    // A probe that ends because the application quits must not be reported as a file that was
    // refused.
    QCOMPARE(opened.size(), 0);
    QVERIFY(!visibleAlert(delegate->window()));
}

void TestAppWindow::usableBeforeEveryStill()
{
    const auto delegate = launch(base());
    const Controls c(*delegate);
    // From here on a still run other than the one for still 6 takes at least a second longer. That
    // opens a gap between a usable window and finished stills, wide enough for the checks below.
    MediaTools::setResourceFolder(m_slowStillTools);
    QSignalSpy stills(delegate.get(), &AppDelegate::stillsFinished);
    // Returns as soon as the window can be used. The open helper in the other tests comes back
    // later, when the complete set of stills can be read from disk.
    QVERIFY(openWindowUsable(*delegate, media(QStringLiteral("keyframes.mp4"))));

    // Only the start still is in; the window does not wait for the others.
    QCOMPARE(stills.size(), 0);
    verifyLoaded(*delegate, 320, 180);
    QVERIFY(!c.progressWindow->isVisible());
    const QString folder = stillsOf(*delegate);
    QTRY_COMPARE_WITH_TIMEOUT(c.posterView->image(), QImage(PosterStills::stillPath(folder, 6)), longWaitMs);
    QVERIFY(!c.posterStateLBL->isVisible());
    // The case under test needs a still that is not there yet. Moving the slider to it must empty
    // the view and say so, and must not leave the picture of still 6 standing under position 1.
    QVERIFY(!QFileInfo::exists(PosterStills::stillPath(folder, 1)));
    c.posterPositionSlider->setValue(1);
    QVERIFY(c.posterStateLBL->isVisible());
    QCOMPARE(c.posterStateLBL->text(), QStringLiteral("making preview…"));
    QVERIFY(c.posterView->image().isNull());

    QVERIFY(stills.wait(longWaitMs));
    for (int n = 1; n <= PosterStills::stillCount; ++n)
        QVERIFY2(!QImage(PosterStills::stillPath(folder, n)).isNull(), qPrintable(QString::number(n)));
    // The waiting still comes up by itself once it is made.
    QVERIFY(!c.posterStateLBL->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(c.posterView->image(), QImage(PosterStills::stillPath(folder, 1)), longWaitMs);
    // Back to the start still, since verifyLoaded expects the slider at 6.
    c.posterPositionSlider->setValue(6);
    verifyLoaded(*delegate, 320, 180);
    QTRY_COMPARE_WITH_TIMEOUT(c.posterView->image(), QImage(PosterStills::stillPath(folder, 6)), longWaitMs);
}

void TestAppWindow::secondVideoReplacesStills()
{
    const auto delegate = launch(base());
    const Controls c(*delegate);
    QVERIFY(open(*delegate, media(QStringLiteral("small.mp4"))));
    const QString stills = stillsOf(*delegate);
    // Read into memory now, because the second open replaces the file behind it.
    const QImage firstMiddle(PosterStills::stillPath(stills, 6));
    // No still has this name, so the file disappears only if the folder is cleared; overwriting
    // the stills one by one would leave it there.
    const QString marker = stills + QStringLiteral("/marker.txt");
    QVERIFY(writeFile(marker, "from the first video"));

    QVERIFY(open(*delegate, media(QStringLiteral("other.mp4"))));
    QVERIFY(!QFileInfo::exists(marker));
    // The first video was 320 x 180, so a height of 240 shows for each still that it was made from
    // the second.
    for (int n = 1; n <= PosterStills::stillCount; ++n)
        QCOMPARE(QImage(PosterStills::stillPath(stills, n)).size(), QSize(320, 240));
    QTRY_COMPARE_WITH_TIMEOUT(c.posterView->image(), QImage(PosterStills::stillPath(stills, 6)), longWaitMs);
    QVERIFY(c.posterView->image() != firstMiddle);
    verifyLoaded(*delegate, 320, 240);
}

void TestAppWindow::posterSlider_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<bool>("stillMissing");

    QTest::newRow("first") << 1 << false;
    QTest::newRow("last") << 11 << false;
    QTest::newRow("missing still empties the view") << 3 << true;
}

void TestAppWindow::posterSlider()
{
    QFETCH(int, position);
    QFETCH(bool, stillMissing);

    const auto delegate = launch(base());
    const Controls c(*delegate);
    QVERIFY(open(*delegate, media(QStringLiteral("other.mp4"))));
    const QString stills = stillsOf(*delegate);
    const QImage middle(PosterStills::stillPath(stills, 6));
    const QImage wanted(PosterStills::stillPath(stills, position));
    QVERIFY(!wanted.isNull());
    // Were the two stills alike, the comparison further down would pass even if the slider did
    // nothing.
    QVERIFY(wanted != middle);
    QTRY_COMPARE_WITH_TIMEOUT(c.posterView->image(), middle, longWaitMs);
    // Removed after the stills were finished, so this is a lost file and not one still on its way.
    // The view has to empty, and the text about making a preview must stay hidden.
    if (stillMissing)
        QVERIFY(QFile::remove(PosterStills::stillPath(stills, position)));

    // Created once the start poster is up, since the signal for that one would otherwise be
    // counted together with the single one expected here.
    QSignalSpy shown(mainWindow(*delegate), &MainWindow::posterShown);
    c.posterPositionSlider->setValue(position);
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, longWaitMs);
    QCOMPARE(shown.at(0).at(0).toInt(), position);
    if (stillMissing)
        QVERIFY(c.posterView->image().isNull());
    else
        QCOMPARE(c.posterView->image(), wanted);
    QVERIFY(!c.posterStateLBL->isVisible());

    c.posterPositionSlider->setValue(6);
    QTRY_COMPARE_WITH_TIMEOUT(c.posterView->image(), middle, longWaitMs);
}

void TestAppWindow::stillTimeAndClick_data()
{
    // Where on the slider's width the click lands; the still chosen; its time.
    QTest::addColumn<double>("at");
    QTest::addColumn<int>("still");
    QTest::addColumn<QString>("time");
    // In the twelve-second clip still n lies at n seconds, so the two ends of the slider are 0:01
    // and 0:11, not 0:00 and 0:12.
    QTest::newRow("left end") << 0.0 << 1 << QStringLiteral("0:01 of 0:12");
    QTest::newRow("right end") << 1.0 << 11 << QStringLiteral("0:11 of 0:12");
}

void TestAppWindow::stillTimeAndClick()
{
    QFETCH(double, at);
    QFETCH(int, still);
    QFETCH(QString, time);

    const auto delegate = launch(base());
    const Controls c(*delegate);
    auto *label = c.window->findChild<QLabel *>(QStringLiteral("stillTimeLBL"));
    QVERIFY(label);
    QVERIFY(!label->isVisible());
    QVERIFY(open(*delegate, media(QStringLiteral("twelve.mp4"))));
    QCOMPARE(c.posterPositionSlider->value(), 6);
    QVERIFY(label->isVisible());
    QCOMPARE(label->text(), QStringLiteral("0:06 of 0:12"));

    // One click goes to the still under the pointer, not one step towards it.
    QSignalSpy shown(mainWindow(*delegate), &MainWindow::posterShown);
    QSlider *slider = c.posterPositionSlider;
    // Keeps the click two pixels inside either end. With a slider 205 pixels wide, 0.0 gives x = 2
    // and 1.0 gives x = 202, the last pixel being 204.
    const QPoint point(int(2 + at * (slider->width() - 5)), slider->height() / 2);
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, point);
    QCOMPARE(slider->value(), still);
    QCOMPARE(label->text(), time);
    // Waits for the last signal to name the still and not for a number of signals, because a click
    // may cause more than one.
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty() && shown.last().at(0).toInt() == still, longWaitMs);
    QCOMPARE(c.posterView->image(), QImage(PosterStills::stillPath(stillsOf(*delegate), still)));

    // Nothing loaded, no time.
    delegate->openVideo(QUrl::fromLocalFile(media(QStringLiteral("gone.mp4"))));
    QTRY_VERIFY_WITH_TIMEOUT(visibleAlert(delegate->window()), longWaitMs);
    QVERIFY(!label->isVisible());
}

void TestAppWindow::typingReplacesWidthAfterOpen()
{
    const auto delegate = launch(base());
    const Controls c(*delegate);
    QVERIFY(open(*delegate, media(QStringLiteral("small.mp4"))));
    // The window gives the width field the keyboard with its text selected: typing replaces it.
    QTRY_VERIFY_WITH_TIMEOUT(c.widthTF->hasFocus(), longWaitMs);
    QCOMPARE(c.widthTF->selectedText(), QStringLiteral("320"));
    QTest::keyClicks(c.widthTF, QStringLiteral("160"));
    QTest::keyClick(c.widthTF, Qt::Key_Return);
    // Had the old text not been selected, the typed digits would have been added to the 320. The
    // height follows from the aspect ratio: 160 * 180 / 320 = 90.
    QCOMPARE(c.widthTF->text(), QStringLiteral("160"));
    QCOMPARE(c.heightTF->text(), QStringLiteral("90"));

    // So does the focus the check box hands on.
    AppTest::click(c.proportionalCBX);
    QTRY_VERIFY_WITH_TIMEOUT(c.heightTF->hasFocus(), longWaitMs);
    QCOMPARE(c.heightTF->selectedText(), QStringLiteral("90"));
}

void TestAppWindow::encoderChoiceIsRemembered()
{
    // The other tests of this run resize with the default.
    QSettings().remove(QStringLiteral("encoder/choice"));
    // Runs on each way out, also when a check fails and returns early. Declared before both
    // delegates, it is destroyed after them, so the setting is removed once neither window is
    // left.
    const auto restore = qScopeGuard([] { QSettings().remove(QStringLiteral("encoder/choice")); });
    QTemporaryDir out;
    QVERIFY(out.isValid());
    {
        // This delegate ends with the block, before the second is launched. The second window is
        // given no pick, so index 2 there has to come from what was saved.
        const auto delegate = launch(base());
        const Controls c(*delegate);
        auto *choice = c.window->findChild<QComboBox *>(QStringLiteral("encoderCBX"));
        auto *estimate = c.window->findChild<QLabel *>(QStringLiteral("estimateLBL"));
        auto *each = c.window->findChild<QLabel *>(QStringLiteral("encoderEstimatesLBL"));
        QVERIFY(choice && estimate && each);
        QCOMPARE(choice->count(), 3);
        QCOMPARE(choice->itemText(0), QStringLiteral("Plays everywhere (H.264)"));
        QCOMPARE(choice->itemText(1), QStringLiteral("Smaller (H.265)"));
        QCOMPARE(choice->itemText(2), QStringLiteral("Smallest (AV1, newer players)"));
        QCOMPARE(choice->currentIndex(), 0);
        QVERIFY(!each->isVisible());

        // All three sizes before any work, each from its own samples.
        QVERIFY(open(*delegate, media(QStringLiteral("small.mp4"))));
        // No-break spaces and word joiners hold a codec's name and figure together when the label
        // wraps. The pattern writes them as escapes because on screen they cannot be told from
        // ordinary text. The figures depend on the encoders, so only their form is checked.
        const QRegularExpression three(QStringLiteral(
            "^H\\.\u2060264\u00a0about\u00a0[0-9.]+\u00a0kB · H\\.\u2060265\u00a0about\u00a0[0-9.]+\u00a0kB · "
            "AV1\u00a0about\u00a0[0-9.]+\u00a0kB$"));
        QTRY_VERIFY2_WITH_TIMEOUT(three.match(each->text()).hasMatch(), qPrintable(each->text()), longWaitMs);
        QVERIFY(each->isVisible());
        QVERIFY(estimate->text().startsWith(QStringLiteral("Estimated size: about ")));

        // The user's pick: the line is then AV1's own estimate, and so is the resize; the size
        // typed stays.
        const QString width = c.widthTF->text();
        const QString height = c.heightTF->text();
        choice->setFocus();
        // A key press in the focused box counts as the user's pick. Calling setCurrentIndex would
        // change the entry without the activated signal that QComboBox sends for a user's choice.
        QTest::keyClick(choice, Qt::Key_End);
        QCOMPARE(choice->currentIndex(), 2);
        QCOMPARE(c.widthTF->text(), width);
        QCOMPARE(c.heightTF->text(), height);
        const QString av1 = each->text().section(QStringLiteral(" · "), 2).section(u' ', 2);
        QTRY_COMPARE_WITH_TIMEOUT(estimate->text(), QStringLiteral("Estimated size: about ") + av1, longWaitMs);
        QSignalSpy finished(delegate.get(), &AppDelegate::resizeFinished);
        c.saveBTN->trigger();
        QVERIFY(choose(c.window, out.filePath(QStringLiteral("smallest.mp4"))));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, longWaitMs);
        QVERIFY(finished.at(0).at(0).toBool());
        // The codec is read from the finished file itself, so the test does not rest on what the
        // window says it did.
        const FileProbe written = BlockingProbe::probe(out.filePath(QStringLiteral("smallest.mp4")));
        QCOMPARE(written.videoCodec, QStringLiteral("av1"));
        QCOMPARE(written.videoCodecTag, QStringLiteral("av01"));
    }
    // Kept across a restart of the window.
    const auto delegate = launch(base());
    const Controls c(*delegate);
    auto *choice = c.window->findChild<QComboBox *>(QStringLiteral("encoderCBX"));
    QVERIFY(choice);
    QCOMPARE(choice->currentIndex(), 2);
    QCOMPARE(choice->currentText(), QStringLiteral("Smallest (AV1, newer players)"));
}

void TestAppWindow::nextVideoStartsFromItsOwnSize()
{
    const auto delegate = launch(base());
    const Controls c(*delegate);
    auto *fit = c.window->findChild<QCheckBox *>(QStringLiteral("fitCBX"));
    auto *limit = c.window->findChild<QLineEdit *>(QStringLiteral("fitTF"));
    QVERIFY(fit && limit);
    QVERIFY(open(*delegate, media(QStringLiteral("small.mp4"))));
    typeInto(c.widthTF, QStringLiteral("160"));
    // 160 of 320. With the box and Fit in changed below, there are then three choices that the
    // next video has to undo.
    QCOMPARE(c.sizePercentLBL->text(), QStringLiteral("50.0 %"));
    AppTest::click(c.proportionalCBX);
    QVERIFY(!c.proportionalCBX->isChecked());
    AppTest::click(fit);
    QVERIFY(fit->isChecked());
    typeInto(limit, QStringLiteral("5"));

    // The size, the aspect lock and Fit in are choices about that output; the limit typed stays.
    QVERIFY(open(*delegate, media(QStringLiteral("other.mp4"))));
    QCOMPARE(c.widthTF->text(), QStringLiteral("320"));
    QCOMPARE(c.heightTF->text(), QStringLiteral("240"));
    QCOMPARE(c.sizePercentLBL->text(), QStringLiteral("100.0 %"));
    QVERIFY(c.proportionalCBX->isChecked());
    QVERIFY(!fit->isChecked());
    // The limit keeps its text while the field is disabled, so ticking Fit in again brings the 5
    // back without typing.
    QVERIFY(!limit->isEnabled());
    QCOMPARE(limit->text(), QStringLiteral("5"));
    AppTest::click(fit);
    QVERIFY(limit->isEnabled());
    QCOMPARE(limit->text(), QStringLiteral("5"));
}

void TestAppWindow::sheetNamesFilesAndPasses()
{
    const auto delegate = launch(base());
    const Controls c(*delegate);
    QVERIFY(open(*delegate, media(QStringLiteral("small.mp4"))));
    auto *fit = c.window->findChild<QCheckBox *>(QStringLiteral("fitCBX"));
    auto *limit = c.window->findChild<QLineEdit *>(QStringLiteral("fitTF"));
    auto *detail = c.progressWindow->findChild<QLabel *>(QStringLiteral("progressDetailLBL"));
    QVERIFY(fit && limit && detail);
    // The limit is what makes this resize run in two passes, and with them comes the last line of
    // the sheet's text.
    AppTest::click(fit);
    typeInto(limit, QStringLiteral("1"));

    // What the sheet says as each pass's job is launched.
    QStringList said;
    // The receiver that bounds the life of the callback. It is declared after said and so
    // destroyed before it, which keeps the callback from writing to a list that is gone.
    QObject context;
    // The label is read as a job starts, because its text changes with the pass and it is hidden
    // again by the end.
    onJobStarted(*delegate, &context, [&](const TranscodeRun &) { said << detail->text(); });
    QSignalSpy finished(delegate.get(), &AppDelegate::resizeFinished);
    QTemporaryDir out;
    QVERIFY(out.isValid());
    c.saveBTN->trigger();
    QVERIFY(choose(c.window, out.filePath(QStringLiteral("fitted.mp4"))));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, longWaitMs);
    // If the resize failed and an alert is up, its explanation becomes the failure message.
    QVERIFY2(finished.at(0).at(0).toBool(),
             qPrintable(visibleAlert(c.window) ? visibleAlert(c.window)->informativeText() : QString()));
    const QString files =
        QStringLiteral("“small.mp4” to “fitted.mp4”\nin %1").arg(QDir::toNativeSeparators(out.path()));
    // value returns an empty text beyond the end of the list, so a pass that did not start fails
    // the comparison and does not read out of range.
    QCOMPARE(said.value(0), files + QStringLiteral("\npass 1 of 2"));
    QCOMPARE(said.value(1), files + QStringLiteral("\npass 2 of 2"));
    QVERIFY(!detail->isVisible());
}

void TestAppWindow::helpAlert()
{
    const auto delegate = launch(base());
    action(*delegate, "helpBTN")->trigger();
    QMessageBox *alert = visibleAlert(delegate->window());
    QVERIFY(alert);
    QCOMPARE(alert->windowModality(), Qt::WindowModal);
    QCOMPARE(alert->text(), QStringLiteral("Questions?"));
    // A how-to, the version, and the address only when one is set.
    const QString help = alert->informativeText();
    QVERIFY2(help.contains(QStringLiteral("drop it on the window")) && help.contains(QStringLiteral("Save")),
             qPrintable(help));
    // Accepts whatever stands after the name as long as it is not blank, so a new version number
    // needs no change here.
    QVERIFY2(help.contains(QRegularExpression(QStringLiteral("\n\nPlenmoor \\S+"))), qPrintable(help));
    const QString support = AppDelegate::supportEmail();
    // Checks both ways: with an address the help has to carry it after "Questions? ", and with
    // none that wording must not appear.
    QCOMPARE(help.contains(QStringLiteral("Questions? ") + support), !support.isEmpty());
    QCOMPARE(alert->buttons().size(), 1);
    QCOMPARE(alert->buttons().constFirst()->text(), QStringLiteral("OK"));
    QCOMPARE(alert->icon(), QMessageBox::NoIcon);
    QVERIFY(clickButton(alert, QStringLiteral("OK")));
    QTRY_VERIFY_WITH_TIMEOUT(!visibleAlert(delegate->window()), longWaitMs);
}

void TestAppWindow::inputFileName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    // What the label must show of the name: all of it, or its start and its end around an ellipsis.
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");

    // The paths are mere text for the window; the test creates no such files. An empty end column
    // marks a name that has to be shown whole.
    QTest::newRow("short name") << QStringLiteral("/home/u/Videos/clip.mp4") << QStringLiteral("clip.mp4 — Plenmoor")
                                << QStringLiteral("clip.mp4") << QString();
    const QString longName = QStringLiteral(
        "holiday-2023-the-whole-family-at-the-lake-before-the-storm-came-in-final-cut.mov");
    QTest::newRow("long name elided in the middle")
        << QStringLiteral("/home/u/") + longName << longName + QStringLiteral(" — Plenmoor")
        << QStringLiteral("holiday") << QStringLiteral("cut.mov");
}

void TestAppWindow::inputFileName()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QFETCH(QString, start);
    QFETCH(QString, end);

    // The controller's own calls after an accepted open, on the window alone.
    MainWindow window;
    // At its smallest size the window has no room for the long name, while clip.mp4 still fits, so
    // both rows run at the same width.
    window.resize(window.minimumSize());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.resetControls();
    QCOMPARE(window.windowTitle(), QStringLiteral("Plenmoor"));
    auto *label = window.findChild<QLabel *>(QStringLiteral("fileNameLBL"));
    QVERIFY(label);
    QVERIFY(!label->isVisible());

    window.enableControls(6);
    window.setInputSize(320, 180);
    window.setInputFile(path);
    QCOMPARE(window.windowTitle(), title);
    QVERIFY(label->isVisible());
    QCOMPARE(label->toolTip(), path);
    // How much of the name fits depends on the label's width, which may settle only after the
    // layout has run, so the test waits until the text is no wider than its place.
    QTRY_VERIFY_WITH_TIMEOUT(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width(),
                             longWaitMs);
    if (end.isEmpty()) {
        QCOMPARE(label->text(), start);
    } else {
        // Where the cut falls depends on the font, so only the two ends and the ellipsis between
        // them are checked.
        QVERIFY2(label->text().startsWith(start) && label->text().endsWith(end) && label->text().contains(u'…'),
                 qPrintable(label->text()));
    }

    // A refused file after it leaves no name behind.
    window.resetControls();
    QCOMPARE(window.windowTitle(), QStringLiteral("Plenmoor"));
    QVERIFY(!label->isVisible());
}

void TestAppWindow::keyframeShownBeforeTheStartStill()
{
    // 24 s at 100 fps, a keyframe only at the start: the start still, at 12 s, is 1200 frames
    // from it, its keyframe a single one.
    const QString clip = media(QStringLiteral("long gop.mp4"));
    QString error;
    // A group of 2400 frames spans the whole 24 * 100, and a scene change threshold of 0 stops the
    // encoder from adding keyframes at cuts, so frame 0 stays the only one.
    QVERIFY2(TestMedia::run({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                             QStringLiteral("testsrc2=size=320x180:rate=100:duration=24"), QStringLiteral("-c:v"),
                             QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                             QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-g"),
                             QStringLiteral("2400"), QStringLiteral("-sc_threshold"), QStringLiteral("0"),
                             QStringLiteral("-y"), clip},
                            &error),
             qPrintable(error));
    const QString keyframe = media(QStringLiteral("long gop first frame.jpg"));
    // Takes frame 0 straight from the clip with the tool. This is the picture the view has to show
    // first, and it is compared pixel for pixel.
    QVERIFY(TestMedia::run({QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-i"), clip,
                            QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-update"),
                            QStringLiteral("1"), QStringLiteral("-y"), keyframe}));

    const auto delegate = launch(base());
    const Controls c(*delegate);
    auto *window = qobject_cast<MainWindow *>(c.window);
    QVERIFY(window);
    // What the poster view holds each time it shows the start still's place, and whether the
    // size controls were usable then.
    QList<QImage> shown;
    QList<bool> usable;
    // Connected before the open, since the first picture may come while openWindowUsable is still
    // waiting. Each picture is kept as it appears because the exact still later takes its place in
    // the view.
    connect(window, &MainWindow::posterShown, this, [&](int n) {
        if (n != 6)
            return;
        shown << c.posterView->image();
        usable << c.widthTF->isEnabled();
    });
    QSignalSpy stills(delegate.get(), &AppDelegate::stillsFinished);
    QVERIFY(openWindowUsable(*delegate, clip));
    // The signal may already have come during the call above, and wait notices only new ones, so
    // the count is looked at first.
    QVERIFY(stills.size() > 0 || stills.wait(longWaitMs));
    const QImage exact(PosterStills::stillPath(stillsOf(*delegate), 6));
    QVERIFY(!exact.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty() && shown.last() == exact, longWaitMs);

    // The same place has to be shown at least twice, with the keyframe first and the exact still
    // last.
    QVERIFY(shown.size() >= 2);
    QCOMPARE(shown.first(), QImage(keyframe));
    // Guards the test itself: if the two pictures were equal, the change from one to the other
    // could not be seen.
    QVERIFY(shown.first() != exact);
    // The width field was already enabled when the keyframe appeared, so the user need not wait
    // for the exact still before changing the size.
    QVERIFY(usable.first());
    QCOMPARE(c.posterView->image(), exact);
}

QTEST_MAIN(TestAppWindow)
#include "test_app_window.moc"
