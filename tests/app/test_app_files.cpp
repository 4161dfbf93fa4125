/*
 * Plays a user who opens a video, picks names and folders in the file panels and answers the
 * alerts, then checks the panels, the alert texts and the files on disk. One input video is made
 * once and shared by the tests, while the settings are cleared and an output folder is made anew
 * ahead of a test. A test launches a delegate, opens the input, triggers the save action and
 * chooses a name, in that order. Results arrive through signals and windows, so spies are attached
 * before the step that fires them and the checks poll with a long timeout.
 */
#include "app/alert.h"
#include "app/appdelegate.h"

#include "apptest.h"
#include "blockingprobe.h"
#include "testmedia.h"
#include "testsystem.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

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
    void ownNameRefusedBeforeReplace();
    void readOnlyFolderComesBackToPanel();
    void keyboardClosesAlerts_data();
    void keyboardClosesAlerts();

private:
    // An empty name gives the media folder itself, which is how the folder is created and later
    // compared with a panel's directory.
    QString media(const QString &name) const { return m_dir.filePath(QStringLiteral("media/") + name); }
    QString runtime() const { return m_dir.filePath(QStringLiteral("runtime")); }

    // Holds the input video and the runtime folder for the whole run; both are deleted with the
    // test object.
    QTemporaryDir m_dir;
    // Assigning a new folder here destroys the previous one together with the outputs in it.
    std::unique_ptr<QTemporaryDir> m_out;
};

// Runs once before the tests. If a check fails here, Qt Test runs none of the test functions, so
// they can rely on the input being there.
void TestAppFiles::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir().mkpath(media({})));
    TestMedia::useBuildTools();
    // 320 x 180 for one second: short enough to resize quickly, and the width is what the replace
    // test looks for in the output.
    QVERIFY(TestMedia::make(media(QStringLiteral("in.mp4")), {320, 180, 1, 0}));
}

// Qt Test calls this before each test function, and again for each data row of one, so a row
// starts without settings saved by an earlier launch and with an empty output folder.
void TestAppFiles::init()
{
    QSettings().clear();
    m_out = std::make_unique<QTemporaryDir>();
    QVERIFY(m_out->isValid());
}

// The typed names end in something other than .mp4, so the final name differs from the typed one:
// notes.txt is written as notes.txt.mp4, other.mov as other.mov.mp4.
void TestAppFiles::finalNameIsAskedAbout_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("answer");
    QTest::newRow("txt, kept") << QStringLiteral("notes.txt") << QStringLiteral("Cancel");
    QTest::newRow("txt, replaced") << QStringLiteral("notes.txt") << QStringLiteral("Replace");
    QTest::newRow("mov, kept") << QStringLiteral("other.mov") << QStringLiteral("Cancel");
}

// Creates the file under its final name only and types the shorter one. Nothing exists under the
// typed name, so the panel has no reason to ask and the question has to come from the application.
void TestAppFiles::finalNameIsAskedAbout()
{
    QFETCH(QString, typed);
    QFETCH(QString, answer);
    // The panel checks the name as typed; the file that would be replaced has ".mp4" added.
    const QString existing = m_out->filePath(typed + QStringLiteral(".mp4"));
    QVERIFY(writeFile(existing, "keep me\n"));

    const auto delegate = launch(runtime());
    QVERIFY(open(*delegate, media(QStringLiteral("in.mp4"))));
    // Both spies are in place before the save, so that a resize started too early would be
    // counted.
    QSignalSpy started(delegate.get(), &AppDelegate::resizeStarted);
    QSignalSpy finished(delegate.get(), &AppDelegate::resizeFinished);
    Controls(*delegate).saveBTN->trigger();
    QVERIFY(choose(delegate->window(), m_out->filePath(typed)));

    QMessageBox *question = nullptr;
    // The assignment is evaluated again on each try, so the pointer ends up with the alert that
    // made the condition true.
    QTRY_VERIFY_WITH_TIMEOUT((question = visibleAlert(delegate->window())), longWaitMs);
    // The question has to name the file that would be lost, notes.txt.mp4 and not the typed
    // notes.txt.
    QVERIFY2(question->text().contains(QFileInfo(existing).fileName()), qPrintable(question->text()));
    QCOMPARE(question->icon(), QMessageBox::Warning);
    QCOMPARE(started.size(), 0);
    QVERIFY(clickButton(question, answer));

    if (answer == u"Cancel") {
        // Back to the panel, as after the panel's own question; nothing touched.
        QFileDialog *panel = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((panel = visiblePanel(delegate->window())), longWaitMs);
        // Both paths go through QDir, so that they are compared in the same absolute form.
        QCOMPARE(QDir(panel->directory()).absolutePath(), QDir(m_out->path()).absolutePath());
        QCOMPARE(fileBytes(existing), QByteArray("keep me\n"));
        QCOMPARE(started.size(), 0);
        // Closes the panel that came back before the delegate is destroyed on return.
        panel->reject();
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, longWaitMs);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    // A width of 320 shows that a video now stands where the text was.
    QCOMPARE(BlockingProbe::probe(existing).videoWidth, 320);
    // One entry in the folder means that no notes.txt and no working file was left beside the
    // output.
    QCOMPARE(entriesOf(m_out->path()), QStringList{QFileInfo(existing).fileName()});
}

// Launches twice on the same runtime folder. The first launch uses the open panel in the media
// folder and the save panel in another one; the second checks where each panel starts.
void TestAppFiles::foldersAreRemembered()
{
    const QString other = m_out->filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(other));
    {
        // The inner block destroys this delegate before the next launch, so a folder seen there
        // must have outlived it.
        const auto delegate = launch(runtime());
        // Opened through the panel: the open panel's folder is kept.
        Controls(*delegate).openToolBarBTN->trigger();
        // Attached after the panel is up but before a file is chosen, which is early enough, as
        // the video is opened by the choice.
        QSignalSpy opened(delegate.get(), &AppDelegate::videoOpened);
        QVERIFY(choose(delegate->window(), media(QStringLiteral("in.mp4"))));
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, longWaitMs);

        // The first save panel starts beside the input.
        Controls(*delegate).saveBTN->trigger();
        // Looked up once, without waiting: the panel has to be up when trigger() returns.
        QFileDialog *panel = visiblePanel(delegate->window());
        QVERIFY(panel);
        QCOMPARE(panel->directory().absolutePath(), QDir(media({})).absolutePath());
        QSignalSpy finished(delegate.get(), &AppDelegate::resizeFinished);
        QVERIFY(choose(delegate->window(), QDir(other).filePath(QStringLiteral("out.mp4"))));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, longWaitMs);
        QMessageBox *alert = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((alert = visibleAlert(delegate->window())), longWaitMs);
        // The alert that follows a resize is closed before the block ends and takes the window
        // with it.
        alert->accept();
    }
    // The next run starts each panel where the last one was used.
    const auto delegate = launch(runtime());
    Controls(*delegate).openToolBarBTN->trigger();
    QFileDialog *openPanel = visiblePanel(delegate->window());
    QVERIFY(openPanel);
    // The two panels keep separate folders. Were there one shared folder, this would show the one
    // last saved to and the comparison would fail.
    QCOMPARE(openPanel->directory().absolutePath(), QDir(media({})).absolutePath());
    openPanel->reject();
    // The open panel has to be gone first, or the lookup after the next save could find it in
    // place of the save panel.
    QTRY_VERIFY_WITH_TIMEOUT(!visiblePanel(delegate->window()), longWaitMs);

    // The input lies in the media folder again, so a save panel that starts elsewhere proves that
    // the remembered folder goes before the input's own.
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
    // With exactly two filters, first() and last() below are valid and are different entries.
    QCOMPARE(filters.size(), 2);
    // Looks for each pattern inside the filter's text, so further patterns and another order pass
    // as well.
    for (const char *pattern : {"*.mp4", "*.mov", "*.mkv", "*.webm", "*.avi", "*.m4v"})
        QVERIFY2(filters.first().contains(QLatin1String(pattern)), qPrintable(filters.first()));
    QCOMPARE(filters.last(), QStringLiteral("All files (*)"));
    QCOMPARE(panel->selectedNameFilter(), filters.first());
    panel->reject();
}

// A row presses one button of the result alert and gives the text expected when the desktop turns
// that request down.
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
    // Declared before the delegate, which is given its address, so that it is destroyed after it.
    RecordingDesktop::Calls calls;
    calls.refuse = true;
    const auto delegate = launch(runtime(), &calls);
    QVERIFY(open(*delegate, media(QStringLiteral("in.mp4"))));
    QSignalSpy finished(delegate.get(), &AppDelegate::resizeFinished);
    Controls(*delegate).saveBTN->trigger();
    const QString output = m_out->filePath(QStringLiteral("result.mp4"));
    QVERIFY(choose(delegate->window(), output));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, longWaitMs);

    // Looked up without waiting: the result alert has to be up by the time the finished signal is
    // counted.
    QMessageBox *result = visibleAlert(delegate->window());
    QVERIFY(result);
    QVERIFY(clickButton(result, button));
    // One button fills one of the two lists, so their sum is 1 for either row.
    QTRY_COMPARE_WITH_TIMEOUT(calls.opened.size() + calls.revealed.size(), 1, longWaitMs);
    // The refusal is said, with the path that the user can go to by hand.
    QMessageBox *alert = nullptr;
    // The result alert may still be visible for a moment, so the wait goes on until a different
    // alert is found.
    QTRY_VERIFY_WITH_TIMEOUT((alert = visibleAlert(delegate->window())) && alert != result, longWaitMs);
    QCOMPARE(alert->text(), message);
    QVERIFY2(alert->informativeText().contains(output), qPrintable(alert->informativeText()));
}

namespace {

// The alert shown over `window` or a panel on it, with the keyboard on it.
QMessageBox *alertWithKeyboard(const QWidget *window)
{
    QMessageBox *alert = visibleAlert(window);
    if (!alert)
        return nullptr;
    const QWidget *focus = QApplication::focusWidget();
    // A visible alert without the focus gives null, so that a polling caller keeps waiting; a key
    // pressed too early would go to the panel or window below.
    return focus && focus->window() == alert ? alert : nullptr;
}

// The key as a user presses it: to whatever has the keyboard.
void press(Qt::Key key)
{
    QWidget *target = QApplication::focusWidget();
    if (!target)
        target = QApplication::activeModalWidget();
    // A failure here is recorded but returns from press() alone; the calling test goes on with its
    // next line.
    QVERIFY(target);
    QTest::keyClick(target, key);
}

} // namespace

void TestAppFiles::ownNameRefusedBeforeReplace()
{
    const QString input = m_out->filePath(QStringLiteral("in.mp4"));
    // Works on a copy in the output folder, so the input shared by the other tests is not at
    // stake.
    QVERIFY(QFile::copy(media(QStringLiteral("in.mp4")), input));
    const QByteArray before = fileBytes(input);
    const auto delegate = launch(runtime());
    QVERIFY(open(*delegate, input));
    QSignalSpy started(delegate.get(), &AppDelegate::resizeStarted);
    Controls(*delegate).saveBTN->trigger();
    QFileDialog *panel = visiblePanel(delegate->window());
    QVERIFY(panel);
    panel->selectFile(input);
    // accept() is protected in QFileDialog but public in QDialog. The call through the base is
    // virtual and still runs the file dialog's own checks.
    static_cast<QDialog *>(panel)->accept();

    // The refusal comes first, over the panel, and no replace question at all.
    QMessageBox *alert = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((alert = alertWithKeyboard(delegate->window())), longWaitMs);
    QCOMPARE(alert->text(), QStringLiteral("Input file name is same as the output file name!"));
    QCOMPARE(alert->parentWidget(), panel);
    // The search goes down through all children, so it also finds boxes whose parent is the panel.
    const QList<QMessageBox *> boxes = delegate->window()->findChildren<QMessageBox *>();
    for (const QMessageBox *box : boxes)
        QVERIFY2(!box->isVisible() || Alert::responseOf(box, QStringLiteral("Replace")) == 0, qPrintable(box->text()));

    // Return closes it; the panel stays for another name and has the keyboard again, so Escape
    // closes the panel.
    press(Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!visibleAlert(delegate->window()), longWaitMs);
    // The same pointer as before: the panel stayed open and was not closed and made again.
    QCOMPARE(visiblePanel(delegate->window()), panel);
    // press() sends its key to the focused widget, so Escape must wait until the focus is back in
    // the panel.
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() && QApplication::focusWidget()->window() == panel, longWaitMs);
    press(Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!visiblePanel(delegate->window()), longWaitMs);
    QCOMPARE(started.size(), 0);
    QCOMPARE(fileBytes(input), before);
}

void TestAppFiles::readOnlyFolderComesBackToPanel()
{
    if (::geteuid() == 0)
        QSKIP("Running as root: a folder without write permission is still written to.");
    const QString folder = m_out->filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkpath(folder));
    // Read and execute without write: the folder can be entered and listed, but no file can be
    // made in it.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    // Gives the write permission back however the test ends. Files in a folder without it cannot
    // be deleted when the temporary folder is cleaned up.
    const auto restore = qScopeGuard(
        [folder] { QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });

    const auto delegate = launch(runtime());
    QVERIFY(open(*delegate, media(QStringLiteral("in.mp4"))));
    QSignalSpy started(delegate.get(), &AppDelegate::resizeStarted);
    Controls(*delegate).saveBTN->trigger();
    QVERIFY(choose(delegate->window(), QDir(folder).filePath(QStringLiteral("out.mp4"))));

    // Back in the panel, in that folder and with that name, the reason over it.
    QMessageBox *alert = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((alert = alertWithKeyboard(delegate->window())), longWaitMs);
    QFileDialog *panel = visiblePanel(delegate->window());
    QVERIFY(panel);
    QCOMPARE(alert->parentWidget(), panel);
    QCOMPARE(panel->directory().absolutePath(), QDir(folder).absolutePath());
    // value(0) gives an empty string for an empty list, so a panel without a selection fails the
    // comparison instead of the access.
    QCOMPARE(QFileInfo(panel->selectedFiles().value(0)).fileName(), QStringLiteral("out.mp4"));
    QCOMPARE(alert->text(), QStringLiteral("The video cannot be saved there."));
    // The first letter is left out so that both "Permission" and "permission" match.
    QVERIFY2(alert->informativeText().contains(QStringLiteral("ermission")), qPrintable(alert->informativeText()));
    QCOMPARE(started.size(), 0);
    // Finding out that the folder cannot be written to must leave nothing behind in it.
    QCOMPARE(entriesOf(folder), QStringList());

    // Another folder from there goes on as usual.
    press(Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!visibleAlert(delegate->window()), longWaitMs);
    QSignalSpy finished(delegate.get(), &AppDelegate::resizeFinished);
    QVERIFY(choose(delegate->window(), m_out->filePath(QStringLiteral("out.mp4"))));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, longWaitMs);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
}

void TestAppFiles::keyboardClosesAlerts_data()
{
    // What brings the alert up; the key; the alert's text; what is up once it is gone.
    QTest::addColumn<QString>("alert");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("panelAfter");

    const QString help = QStringLiteral("Questions?");
    const QString refusal = QStringLiteral("Seems to be an unsupported file.\nDoes the video play in a video player?");
    const QString replace = QStringLiteral("“taken.mp4” already exists. Do you want to replace it?");
    const QString success = QStringLiteral("Video Resized Successfully!");
    // Four alerts with two keys give eight rows, named like "help, Escape". The keys are cast to
    // int to fit the column's type.
    for (const auto &[name, key] :
         {std::pair{"Return", int(Qt::Key_Return)}, std::pair{"Escape", int(Qt::Key_Escape)}}) {
        QTest::addRow("help, %s", name) << QStringLiteral("help") << key << help << false;
        QTest::addRow("not a video, %s", name) << QStringLiteral("refusal") << key << refusal << false;
        // Cancel, the default and the escape, keeps the file and the panel.
        QTest::addRow("replace question, %s", name) << QStringLiteral("replace") << key << replace << true;
        QTest::addRow("success, %s", name) << QStringLiteral("success") << key << success << false;
    }
}

// Brings up the alert named by the row, presses one key and checks what is left. The part that
// follows the branches is the same for all rows.
void TestAppFiles::keyboardClosesAlerts()
{
    QFETCH(QString, alert);
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(bool, panelAfter);

    RecordingDesktop::Calls calls;
    const auto delegate = launch(runtime(), &calls);
    QVERIFY(open(*delegate, media(QStringLiteral("in.mp4"))));
    const QString taken = m_out->filePath(QStringLiteral("taken.mp4"));
    // Written in each row, although one alone chooses it, so that the check for untouched bytes
    // below applies to all of them.
    QVERIFY(writeFile(taken, "keep me\n"));
    QSignalSpy finished(delegate.get(), &AppDelegate::resizeFinished);
    if (alert == u"help") {
        Controls(*delegate).helpBTN->trigger();
    } else if (alert == u"refusal") {
        const QString notes = m_out->filePath(QStringLiteral("notes.mp4"));
        QVERIFY(writeFile(notes, "not a video\n"));
        // The name ends in .mp4 but the content is text, so the opening fails and leaves its alert
        // up for the common part below.
        QVERIFY(!open(*delegate, notes));
    } else {
        Controls(*delegate).saveBTN->trigger();
        QFileDialog *panel = visiblePanel(delegate->window());
        QVERIFY(panel);
        // The replace row picks the existing file and stops at the question; the success row picks
        // a free name and runs through to the result.
        panel->selectFile(alert == u"replace" ? taken : m_out->filePath(QStringLiteral("new.mp4")));
        static_cast<QDialog *>(panel)->accept();
        if (alert == u"success")
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, longWaitMs);
    }

    QMessageBox *box = nullptr;
    // Waits for the focus and not just for the alert, since the key goes to whatever holds the
    // focus.
    QTRY_VERIFY_WITH_TIMEOUT((box = alertWithKeyboard(delegate->window())), longWaitMs);
    QCOMPARE(box->text(), text);
    press(Qt::Key(key));
    QTRY_VERIFY_WITH_TIMEOUT(!visibleAlert(delegate->window()), longWaitMs);
    QCOMPARE(visiblePanel(delegate->window()) != nullptr, panelAfter);
    // The first button answered: nothing replaced, nothing played or shown.
    QCOMPARE(fileBytes(taken), QByteArray("keep me\n"));
    QCOMPARE(calls.opened.size() + calls.revealed.size(), 0);
    // A resize ran in the success rows alone; in the others the key must not have started one.
    QCOMPARE(finished.size(), alert == u"success" ? 1 : 0);
}

// Makes the QApplication and runs the tests. The moc file is included below because a class with
// Q_OBJECT is declared in this source file.
QTEST_MAIN(TestAppFiles)
#include "test_app_files.moc"
