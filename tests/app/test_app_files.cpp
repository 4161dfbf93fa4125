#include "app/alert.h"
#include "app/appdelegate.h"

#include "apptest.h"
#include "blockingprobe.h"
#include "testmedia.h"
#include "testsystem.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace AppTest;
using namespace TestSystem;

// Where outputs go, which panels start where, and what the user is told about files.
class TestAppFiles final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TestAppFiles)

public:
    TestAppFiles() = default;

private slots:
    void initTestCase();
    void init();

    void finalNameIsAskedAbout_data();
    void finalNameIsAskedAbout();
    void foldersAreRemembered();
    void openPanelOffersVideoFiles();
    void desktopWithoutHandlers_data();
    void desktopWithoutHandlers();

private:
    QString media(const QString &name) const { return m_dir.filePath(QStringLiteral("media/") + name); }
    QString runtime() const { return m_dir.filePath(QStringLiteral("runtime")); }

    QTemporaryDir m_dir;
    std::unique_ptr<QTemporaryDir> m_out;
};

void TestAppFiles::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir().mkpath(media({})));
    TestMedia::useBuildTools();
    QVERIFY(TestMedia::make(media(QStringLiteral("in.mp4")), {320, 180, 1, 0}));
}

void TestAppFiles::init()
{
    QSettings().clear();
    m_out = std::make_unique<QTemporaryDir>();
    QVERIFY(m_out->isValid());
}

void TestAppFiles::finalNameIsAskedAbout_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("answer");
    QTest::newRow("txt, kept") << QStringLiteral("notes.txt") << QStringLiteral("Cancel");
    QTest::newRow("txt, replaced") << QStringLiteral("notes.txt") << QStringLiteral("Replace");
    QTest::newRow("mov, kept") << QStringLiteral("other.mov") << QStringLiteral("Cancel");
}

void TestAppFiles::finalNameIsAskedAbout()
{
    QFETCH(QString, typed);
    QFETCH(QString, answer);
    // The panel checks the name as typed; the file that would be replaced has ".mp4" added.
    const QString existing = m_out->filePath(typed + QStringLiteral(".mp4"));
    QVERIFY(writeFile(existing, "keep me\n"));

    const auto delegate = launch(runtime());
    QVERIFY(open(*delegate, media(QStringLiteral("in.mp4"))));
    QSignalSpy started(delegate.get(), &AppDelegate::resizeStarted);
    QSignalSpy finished(delegate.get(), &AppDelegate::resizeFinished);
    Controls(*delegate).saveBTN->trigger();
    QVERIFY(choose(delegate->window(), m_out->filePath(typed)));

    QMessageBox *question = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((question = visibleAlert(delegate->window())), longWaitMs);
    QVERIFY2(question->text().contains(QFileInfo(existing).fileName()), qPrintable(question->text()));
    QCOMPARE(question->icon(), QMessageBox::Warning);
    QCOMPARE(started.size(), 0);
    QVERIFY(clickButton(question, answer));

    if (answer == u"Cancel") {
        // Back to the panel, as after the panel's own question; nothing touched.
        QFileDialog *panel = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((panel = visiblePanel(delegate->window())), longWaitMs);
        QCOMPARE(QDir(panel->directory()).absolutePath(), QDir(m_out->path()).absolutePath());
        QCOMPARE(fileBytes(existing), QByteArray("keep me\n"));
        QCOMPARE(started.size(), 0);
        panel->reject();
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, longWaitMs);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(BlockingProbe::probe(existing).videoWidth, 320);
    QCOMPARE(entriesOf(m_out->path()), QStringList{QFileInfo(existing).fileName()});
}

void TestAppFiles::foldersAreRemembered()
{
    const QString other = m_out->filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(other));
    {
        const auto delegate = launch(runtime());
        // Opened through the panel: the open panel's folder is kept.
        Controls(*delegate).openToolBarBTN->trigger();
        QSignalSpy opened(delegate.get(), &AppDelegate::videoOpened);
        QVERIFY(choose(delegate->window(), media(QStringLiteral("in.mp4"))));
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, longWaitMs);

        // The first save panel starts beside the input.
        Controls(*delegate).saveBTN->trigger();
        QFileDialog *panel = visiblePanel(delegate->window());
        QVERIFY(panel);
        QCOMPARE(panel->directory().absolutePath(), QDir(media({})).absolutePath());
        QSignalSpy finished(delegate.get(), &AppDelegate::resizeFinished);
        QVERIFY(choose(delegate->window(), QDir(other).filePath(QStringLiteral("out.mp4"))));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, longWaitMs);
        QMessageBox *alert = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((alert = visibleAlert(delegate->window())), longWaitMs);
        alert->accept();
    }
    // The next run starts each panel where the last one was used.
    const auto delegate = launch(runtime());
    Controls(*delegate).openToolBarBTN->trigger();
    QFileDialog *openPanel = visiblePanel(delegate->window());
    QVERIFY(openPanel);
    QCOMPARE(openPanel->directory().absolutePath(), QDir(media({})).absolutePath());
    openPanel->reject();
    QTRY_VERIFY_WITH_TIMEOUT(!visiblePanel(delegate->window()), longWaitMs);

    QVERIFY(open(*delegate, media(QStringLiteral("in.mp4"))));
    Controls(*delegate).saveBTN->trigger();
    QFileDialog *savePanel = visiblePanel(delegate->window());
    QVERIFY(savePanel);
    QCOMPARE(savePanel->directory().absolutePath(), QDir(other).absolutePath());
    savePanel->reject();
}

void TestAppFiles::openPanelOffersVideoFiles()
{
    const auto delegate = launch(runtime());
    Controls(*delegate).openMenuBTN->trigger();
    QFileDialog *panel = visiblePanel(delegate->window());
    QVERIFY(panel);
    const QStringList filters = panel->nameFilters();
    QCOMPARE(filters.size(), 2);
    for (const char *pattern : {"*.mp4", "*.mov", "*.mkv", "*.webm", "*.avi", "*.m4v"})
        QVERIFY2(filters.first().contains(QLatin1String(pattern)), qPrintable(filters.first()));
    QCOMPARE(filters.last(), QStringLiteral("All files (*)"));
    QCOMPARE(panel->selectedNameFilter(), filters.first());
    panel->reject();
}

void TestAppFiles::desktopWithoutHandlers_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("message");
    QTest::newRow("Show in Folder") << QStringLiteral("Show in Folder")
                                    << QStringLiteral("The folder could not be shown.");
    QTest::newRow("Play Video") << QStringLiteral("Play Video") << QStringLiteral("The video could not be played.");
}

void TestAppFiles::desktopWithoutHandlers()
{
    QFETCH(QString, button);
    QFETCH(QString, message);
    RecordingDesktop::Calls calls;
    calls.refuse = true;
    const auto delegate = launch(runtime(), &calls);
    QVERIFY(open(*delegate, media(QStringLiteral("in.mp4"))));
    QSignalSpy finished(delegate.get(), &AppDelegate::resizeFinished);
    Controls(*delegate).saveBTN->trigger();
    const QString output = m_out->filePath(QStringLiteral("result.mp4"));
    QVERIFY(choose(delegate->window(), output));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, longWaitMs);

    QMessageBox *result = visibleAlert(delegate->window());
    QVERIFY(result);
    QVERIFY(clickButton(result, button));
    QTRY_COMPARE_WITH_TIMEOUT(calls.opened.size() + calls.revealed.size(), 1, longWaitMs);
    // The refusal is said, with the path that the user can go to by hand.
    QMessageBox *alert = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((alert = visibleAlert(delegate->window())) && alert != result, longWaitMs);
    QCOMPARE(alert->text(), message);
    QVERIFY2(alert->informativeText().contains(output), qPrintable(alert->informativeText()));
}

QTEST_MAIN(TestAppFiles)
#include "test_app_files.moc"
