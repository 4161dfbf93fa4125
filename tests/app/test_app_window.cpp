#include "app/alert.h"
#include "app/appdelegate.h"
#include "app/doubleslider.h"
#include "util/mediatools.h"
#include "transcode/posterstills.h"
#include "util/temporaryfolder.h"
#include "views/imagedropview.h"
#include "util/notificationcenter.h"

#include "apptest.h"
#include "testmedia.h"

#include <QAction>
#include <QCheckBox>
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
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace AppTest;

namespace {

const QString unsupportedMessage = QStringLiteral("Seems to be an unsupported file.\nDoes the video play in a video player?");

QString stillsOf(AppDelegate &delegate)
{
    return PosterStills::stillsFolder(delegate.temporaryFolderPath());
}

QAction *action(const AppDelegate &delegate, const char *name)
{
    return delegate.window->findChild<QAction *>(QString::fromLatin1(name));
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The window as it is with nothing loaded; the poster view is not part of it.
void verifyEmptyState(const AppDelegate &delegate)
{
    QCOMPARE(delegate.inputLBL->text(), QStringLiteral("Input: 0 x 0"));
    QVERIFY(delegate.proportionalCBX->isChecked());
    QVERIFY(!delegate.proportionalCBX->isEnabled());
    QCOMPARE(delegate.sliderTitleLBL->text(), QStringLiteral("Scale:"));
    QCOMPARE(delegate.currentFocussedTF, QStringLiteral("None"));
    QVERIFY(!delegate.sizeSLDR->isEnabled());
    QCOMPARE(delegate.widthTF->text(), QStringLiteral("0"));
    QCOMPARE(delegate.heightTF->text(), QStringLiteral("0"));
    QVERIFY(!delegate.widthTF->isEnabled());
    QVERIFY(!delegate.heightTF->isEnabled());
    QCOMPARE(delegate.posterPositionSlider->value(), 6);
    QVERIFY(!delegate.posterPositionSlider->isEnabled());
    QVERIFY(!delegate.posterPositionSliderTBI->isEnabled());
    QVERIFY(!delegate.saveBTN->isEnabled());
}

void verifyLoaded(AppDelegate &delegate, int width, int height)
{
    QCOMPARE(delegate.inputLBL->text(), QStringLiteral("Input: %1 x %2").arg(width).arg(height));
    QCOMPARE(delegate.sizeSLDR->doubleValue(), 100.0);
    QVERIFY(delegate.sizeSLDR->isEnabled());
    QCOMPARE(delegate.widthTF->text(), QString::number(width));
    QCOMPARE(delegate.heightTF->text(), QString::number(height));
    QVERIFY(delegate.widthTF->isEnabled());
    QVERIFY(delegate.heightTF->isEnabled());
    QVERIFY(delegate.proportionalCBX->isChecked());
    QVERIFY(delegate.proportionalCBX->isEnabled());
    QCOMPARE(delegate.sliderTitleLBL->text(), QStringLiteral("Scale:"));
    QCOMPARE(delegate.posterPositionSlider->value(), 6);
    QVERIFY(delegate.posterPositionSlider->isEnabled());
    QVERIFY(delegate.posterPositionSliderTBI->isEnabled());
    QVERIFY(delegate.saveBTN->isEnabled());
    QCOMPARE(delegate.originalWidth, width);
    QCOMPARE(delegate.originalHeight, height);
}

} // namespace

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

    void openLoadsVideo_data();
    void openLoadsVideo();
    void openRoutes_data();
    void openRoutes();
    void cancelledOpenPanelChangesNothing();
    void refusals_data();
    void refusals();

    void secondVideoReplacesStills();
    void posterSlider_data();
    void posterSlider();

    void helpAlert();

private:
    QString media(const QString &name) const { return m_dir.filePath(QStringLiteral("media/") + name); }
    QString base() const { return m_dir.filePath(QStringLiteral("runtime")); }

    QTemporaryDir m_dir;
    QString m_encryptedTools;
};

void TestAppWindow::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir().mkpath(media({})));
    TestMedia::useBuildTools();
    QVERIFY(TestMedia::make(media(QStringLiteral("hd.mp4")), {1920, 1080, 1, 2}));
    QVERIFY(TestMedia::make(media(QStringLiteral("small.mp4")), {320, 180, 1, 2}));
    QVERIFY(TestMedia::make(media(QStringLiteral("other.mp4")), {320, 240, 2, 0}));
    // The test source only makes even sizes, and 4:2:0 needs them; scale up and keep 4:4:4.
    QString error;
    QVERIFY2(TestMedia::run({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                             QStringLiteral("testsrc2=size=1280x720:rate=25:duration=1"), QStringLiteral("-vf"),
                             QStringLiteral("scale=1281:721"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                             QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"),
                             QStringLiteral("yuv444p"), media(QStringLiteral("odd.mp4"))},
                            &error),
             qPrintable(error));
    QVERIFY2(TestMedia::run({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                             QStringLiteral("sine=frequency=440:duration=1"), QStringLiteral("-c:a"),
                             QStringLiteral("aac"), media(QStringLiteral("audio.m4a"))},
                            &error),
             qPrintable(error));
    QVERIFY(QFile::copy(media(QStringLiteral("small.mp4")), media(QStringLiteral("clip.VOB"))));
    QVERIFY(QFile::copy(media(QStringLiteral("small.mp4")), media(QStringLiteral("clip.vob"))));
    QVERIFY(writeFile(media(QStringLiteral("notes.mp4")), "Nothing to see here.\n"));
    QVERIFY(writeFile(media(QStringLiteral("notes.txt")), "Nothing to see here.\n"));
    QVERIFY(QFile::copy(media(QStringLiteral("small.mp4")), media(QStringLiteral("locked.mp4"))));

    // What the probe tool says of a protected stream: everything but the codec's name.
    m_encryptedTools = m_dir.filePath(QStringLiteral("encrypted-tools"));
    const QString report = m_dir.filePath(QStringLiteral("encrypted.json"));
    QVERIFY(writeFile(report, R"({"streams": [{"index": 0, "codec_type": "video", "codec_tag_string": "encv",
        "width": 320, "height": 180, "avg_frame_rate": "25/1", "duration": "1.000000"}],
        "format": {"duration": "1.000000", "bit_rate": "200000"}})"));
    QVERIFY(makeToolFolder(m_encryptedTools, QStringLiteral("sniffer"), fixedReportScript(report)));
}

void TestAppWindow::cleanup()
{
    TestMedia::useBuildTools();
}

void TestAppWindow::startUpIsEmpty()
{
    const auto delegate = launch(base());
    verifyEmptyState(*delegate);
    QVERIFY(delegate->posterView->image().isNull());
    QVERIFY(!delegate->progressWindow->isVisible());
    QVERIFY(!visibleAlert(delegate->window));
}

void TestAppWindow::startUpAndQuitRemoveStills()
{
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
    AppDelegate delegate(startBase);
    const QString own = delegate.temporaryFolderPath();
    QVERIFY(!own.isEmpty());
    QVERIFY(QDir().mkpath(PosterStills::stillsFolder(own)));
    QVERIFY(writeFile(PosterStills::stillPath(PosterStills::stillsFolder(own), 1), "jpeg"));
    delegate.window->show();
    delegate.applicationDidFinishLaunching();

    QVERIFY(!QFileInfo::exists(earlierStill));
    QVERIFY(!QFileInfo::exists(QFileInfo(earlierStill).path()));
    QVERIFY(!QFileInfo::exists(PosterStills::stillsFolder(own)));
    QVERIFY(QFileInfo::exists(runningStill));

    QVERIFY(open(delegate, media(QStringLiteral("small.mp4"))));
    QVERIFY(QFileInfo::exists(PosterStills::stillPath(PosterStills::stillsFolder(own), 6)));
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
    // The window keeps being served while the stills are made.
    int turns = 0;
    QTimer turn;
    connect(&turn, &QTimer::timeout, this, [&turns] { ++turns; });
    turn.start(0);
    QVERIFY(open(*delegate, media(file)));
    turn.stop();
    QVERIFY(turns > 0);
    verifyLoaded(*delegate, width, height);
    QVERIFY(!delegate->progressWindow->isVisible());
    QVERIFY(!visibleAlert(delegate->window));

    const QString stills = stillsOf(*delegate);
    for (int n = 1; n <= PosterStills::stillCount; ++n)
        QVERIFY2(!QImage(PosterStills::stillPath(stills, n)).isNull(), qPrintable(QString::number(n)));
    const QImage middle(PosterStills::stillPath(stills, 6));
    QCOMPARE(middle.size(), QSize(width, height));
    QCOMPARE(delegate->posterView->image(), middle);
}

void TestAppWindow::openRoutes_data()
{
    QTest::addColumn<QString>("route");

    QTest::newRow("toolbar open panel") << QStringLiteral("openToolBarBTN");
    QTest::newRow("menu open panel") << QStringLiteral("openMenuBTN");
    QTest::newRow("drop on the poster view") << QStringLiteral("drop");
    QTest::newRow("drop notification") << QStringLiteral("notification");
}

void TestAppWindow::openRoutes()
{
    QFETCH(QString, route);

    const auto delegate = launch(base());
    const QString path = media(QStringLiteral("small.mp4"));
    QSignalSpy opened(delegate.get(), &AppDelegate::videoOpened);

    if (route == u"drop") {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        const QPoint centre = delegate->posterView->rect().center();
        QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(delegate->posterView, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(delegate->posterView, &drop);
        QVERIFY(drop.isAccepted());
    } else if (route == u"notification") {
        NotificationCenter::defaultCenter().post(QString::fromLatin1(fileAddedByDragAndDropNotification), nullptr,
                                                 {{QStringLiteral("key"), QUrl::fromLocalFile(path)}});
    } else {
        action(*delegate, route.toLatin1().constData())->trigger();
        QFileDialog *panel = visiblePanel(delegate->window);
        QVERIFY(panel);
        QCOMPARE(panel->acceptMode(), QFileDialog::AcceptOpen);
        QVERIFY(choose(delegate->window, path));
        QVERIFY(!visiblePanel(delegate->window));
    }
    // The drop (or the panel) is done with before the video is looked at.
    QCOMPARE(opened.size(), 0);
    QCOMPARE(delegate->inputLBL->text(), QStringLiteral("Input: 0 x 0"));

    QTRY_COMPARE(opened.size(), 1);
    QCOMPARE(opened.at(0).at(0).toBool(), true);
    verifyLoaded(*delegate, 320, 180);
    QCOMPARE(delegate->globalFP->fileFullPath, path);
    QCOMPARE(delegate->posterView->image(), QImage(PosterStills::stillPath(stillsOf(*delegate), 6)));
}

void TestAppWindow::cancelledOpenPanelChangesNothing()
{
    const auto delegate = launch(base());
    QVERIFY(open(*delegate, media(QStringLiteral("hd.mp4"))));
    const auto record = delegate->globalFP;
    const QImage poster = delegate->posterView->image();
    QSignalSpy opened(delegate.get(), &AppDelegate::videoOpened);

    action(*delegate, "openToolBarBTN")->trigger();
    QFileDialog *panel = visiblePanel(delegate->window);
    QVERIFY(panel);
    panel->selectFile(media(QStringLiteral("small.mp4")));
    panel->reject();
    QTest::qWait(0);

    QCOMPARE(opened.size(), 0);
    QVERIFY(!visiblePanel(delegate->window));
    QCOMPARE(delegate->globalFP, record);
    verifyLoaded(*delegate, 1920, 1080);
    QCOMPARE(delegate->posterView->image(), poster);
}

void TestAppWindow::refusals_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("encryptedReport");
    // The probe itself found a valid video: the refusal comes from the name or the encryption.
    QTest::addColumn<bool>("probedVideo");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("informative");

    const QString vob = QStringLiteral("Plenmoor cannot open .VOB files.");
    const QString vobInfo = QStringLiteral("Questions? : ") + AppDelegate::supportEmail();
    const QString otherInfo = QStringLiteral("Please try opening some other file or contact : ") + AppDelegate::supportEmail();

    QTest::newRow("valid mp4 named .VOB") << QStringLiteral("clip.VOB") << false << true << vob << vobInfo;
    QTest::newRow("valid mp4 named .vob") << QStringLiteral("clip.vob") << false << true << vob << vobInfo;
    QTest::newRow("audio only") << QStringLiteral("audio.m4a") << false << false << unsupportedMessage << otherInfo;
    QTest::newRow("text named .mp4") << QStringLiteral("notes.mp4") << false << false << unsupportedMessage << otherInfo;
    QTest::newRow("text named .txt") << QStringLiteral("notes.txt") << false << false << unsupportedMessage << otherInfo;
    QTest::newRow("encrypted video") << QStringLiteral("locked.mp4") << true << true << unsupportedMessage << otherInfo;
}

void TestAppWindow::refusals()
{
    QFETCH(QString, file);
    QFETCH(bool, encryptedReport);
    QFETCH(bool, probedVideo);
    QFETCH(QString, message);
    QFETCH(QString, informative);

    const auto delegate = launch(base());
    QVERIFY(open(*delegate, media(QStringLiteral("small.mp4"))));
    const QImage poster = delegate->posterView->image();
    QVERIFY(!poster.isNull());

    if (encryptedReport)
        MediaTools::setResourceFolder(m_encryptedTools);
    QVERIFY(!open(*delegate, media(file)));

    QMessageBox *alert = visibleAlert(delegate->window);
    QVERIFY(alert);
    QCOMPARE(alert->windowModality(), Qt::WindowModal);
    QCOMPARE(alert->text(), message);
    QCOMPARE(alert->informativeText(), informative);
    QCOMPARE(alert->buttons().size(), 1);
    QCOMPARE(alert->buttons().constFirst()->text(), QStringLiteral("OK"));
    QCOMPARE(Alert::responseOf(alert, QStringLiteral("OK")), 1000);
    QCOMPARE(alert->icon(), QMessageBox::NoIcon);

    verifyEmptyState(*delegate);
    QCOMPARE(delegate->posterView->image(), poster);
    QCOMPARE(delegate->globalFP->fileFullPath, media(file));
    QCOMPARE(delegate->globalFP->isEncrypted, encryptedReport);
    QCOMPARE(delegate->globalFP->isValidMediaFile && delegate->globalFP->hasVideoTrack
                 && delegate->globalFP->videoWidth == 320, probedVideo);
    // The last accepted video's size stays behind for the size arithmetic.
    QCOMPARE(delegate->originalWidth, 320);
    QCOMPARE(delegate->originalHeight, 180);

    QVERIFY(clickButton(alert, QStringLiteral("OK")));
    QTRY_VERIFY(!visibleAlert(delegate->window));
    verifyEmptyState(*delegate);
}

void TestAppWindow::secondVideoReplacesStills()
{
    const auto delegate = launch(base());
    QVERIFY(open(*delegate, media(QStringLiteral("small.mp4"))));
    const QString stills = stillsOf(*delegate);
    const QImage firstMiddle(PosterStills::stillPath(stills, 6));
    const QString marker = stills + QStringLiteral("/marker.txt");
    QVERIFY(writeFile(marker, "from the first video"));

    QVERIFY(open(*delegate, media(QStringLiteral("other.mp4"))));
    QVERIFY(!QFileInfo::exists(marker));
    for (int n = 1; n <= PosterStills::stillCount; ++n)
        QCOMPARE(QImage(PosterStills::stillPath(stills, n)).size(), QSize(320, 240));
    QCOMPARE(delegate->posterView->image(), QImage(PosterStills::stillPath(stills, 6)));
    QVERIFY(delegate->posterView->image() != firstMiddle);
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
    QVERIFY(open(*delegate, media(QStringLiteral("other.mp4"))));
    const QString stills = stillsOf(*delegate);
    const QImage middle(PosterStills::stillPath(stills, 6));
    const QImage wanted(PosterStills::stillPath(stills, position));
    QVERIFY(!wanted.isNull());
    QVERIFY(wanted != middle);
    if (stillMissing)
        QVERIFY(QFile::remove(PosterStills::stillPath(stills, position)));

    delegate->posterPositionSlider->setValue(position);
    if (stillMissing)
        QVERIFY(delegate->posterView->image().isNull());
    else
        QCOMPARE(delegate->posterView->image(), wanted);

    delegate->posterPositionSlider->setValue(6);
    QCOMPARE(delegate->posterView->image(), middle);
}

void TestAppWindow::helpAlert()
{
    const auto delegate = launch(base());
    action(*delegate, "helpBTN")->trigger();
    QMessageBox *alert = visibleAlert(delegate->window);
    QVERIFY(alert);
    QCOMPARE(alert->windowModality(), Qt::WindowModal);
    QCOMPARE(alert->text(), QStringLiteral("Questions?"));
    QCOMPARE(alert->informativeText(), AppDelegate::supportEmail());
    QVERIFY(AppDelegate::supportEmail().contains(u'@'));
    QCOMPARE(alert->buttons().size(), 1);
    QCOMPARE(alert->buttons().constFirst()->text(), QStringLiteral("OK"));
    QCOMPARE(alert->icon(), QMessageBox::NoIcon);
    QVERIFY(clickButton(alert, QStringLiteral("OK")));
    QTRY_VERIFY(!visibleAlert(delegate->window));
}

QTEST_MAIN(TestAppWindow)
#include "test_app_window.moc"
