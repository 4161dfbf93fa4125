/*
 * Drops files on the window or picks them in a panel, then compares the list's cells, the queue
 * object and the files written with each other. Probing, estimates, stills and the resizes go on
 * in the background, so a test waits for the expected number of rows and the end of probing before
 * it reads them, and waits apart for estimates. The three inputs are made once and shared, while
 * outputs go to a folder of the test's own. A run starts with the save action and a folder choice,
 * and ends with runFinished and a summary alert.
 */
#include "app/appdelegate.h"
#include "app/queuecontroller.h"
#include "probe/fileprobe.h"
#include "transcode/queuemodel.h"
#include "util/diskspace.h"
#include "util/mediatools.h"

#include "apptest.h"
#include "blockingprobe.h"
#include "recordingdesktop.h"
#include "testmedia.h"
#include "testsystem.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTreeView>

#include "views/imagedropview.h"

using namespace AppTest;

namespace {

// Reads the display text from the model and not from the painted view, so a row need not be in
// sight. A cell without text gives an empty string.
QString textAt(const QTreeView *list, int row, int column)
{
    return list->model()->index(row, column).data().toString();
}

// The texts of the queue's rows, one line each: name | input | output | state. The size column,
// filled in by the estimates in the background, is looked at on its own.
QStringList rowsOf(const QTreeView *list)
{
    const QAbstractItemModel *model = list->model();
    QStringList rows;
    for (int i = 0; i < model->rowCount(); ++i) {
        QStringList cells;
        for (int column = 0; column < model->columnCount(); ++column) {
            if (column != QueueModel::SizeColumn)
                cells << textAt(list, i, column);
        }
        // Empty cells are kept, so a refused row without sizes still has its separators: name, two
        // blanks, state.
        rows << cells.join(QStringLiteral(" | "));
    }
    return rows;
}

// A drop of these files on `view` (the poster, or the list's viewport), as a file manager makes it.
bool dropFiles(QWidget *view, const QStringList &paths)
{
    // Can live on the stack because sendEvent() delivers both events before it returns.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    const QPoint at = view->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &enter);
    // As in a real drag, a widget that refuses the enter event gets no drop.
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &drop);
    // Tells that the drop was taken, not that the files are probed; callers wait for that on the
    // queue.
    return drop.isAccepted();
}

// Put in place of the real reading of the disk: whatever the path, no byte is free, so any need is
// too much.
std::optional<qint64> nothingFree(const QString &)
{
    return 0;
}

// 2 to the power of 40 bytes, about 1.1 TB. The cast comes before the shift because 40 places do
// not fit in a 32-bit int.
std::optional<qint64> plentyFree(const QString &)
{
    return qint64(1) << 40;
}

} // namespace

// Several videos at once, through the window: the rows, the rule, the folder panel, the run and
// its summary; one video dropped alone still takes the single-file path.
class TestAppQueue final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void threeFilesOneRefused();
    void severalChosenInTheOpenPanel();
    void oneFileStaysSingle();
    void selectedRowShowsItsStill();
    void folderDropListsEveryFile();
    void fitInAndTheRunningCount();
    void rowsShowTheirEstimates();
    void freeSpaceAskedForTheSum_data();
    void freeSpaceAskedForTheSum();
    void rowsAtOnceFollowTheMachine();

private:
    QString base() const { return m_dir.filePath(QStringLiteral("runtime")); }

    QTemporaryDir m_dir;
    // Paths set in initTestCase() and read by the tests: a wide video, a tall one and a file with
    // sound alone.
    QString m_wide;
    QString m_tall;
    QString m_audio;
};

// Makes the shared inputs. The two videos have mirrored sizes, 320 x 180 and 180 x 320, so that a
// mixed-up row or output shows in its numbers.
void TestAppQueue::initTestCase()
{
    QVERIFY(m_dir.isValid());
    TestMedia::useBuildTools();
    m_wide = m_dir.filePath(QStringLiteral("wide.mp4"));
    m_tall = m_dir.filePath(QStringLiteral("tall.mp4"));
    m_audio = m_dir.filePath(QStringLiteral("notes.m4a"));
    QVERIFY(TestMedia::make(m_wide, {320, 180, 1, 2}));
    QVERIFY(TestMedia::make(m_tall, {180, 320, 1, 0}));
    // The source gives one second of sound and no picture, so the queue has a readable media file
    // that it must refuse.
    QVERIFY(TestMedia::run({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                            QStringLiteral("sine=duration=1"), QStringLiteral("-y"), m_audio}));
}

// Follows one queue from the drop to the summary: rows, change of rule, folder panel, run, outputs
// and the reveal in the folder.
void TestAppQueue::threeFilesOneRefused()
{
    RecordingDesktop::Calls calls;
    auto delegate = launch(base(), &calls);
    const Controls c(*delegate);
    auto *list = c.window->findChild<QTreeView *>(QStringLiteral("queueLIST"));
    QVERIFY(list);
    // The list stays hidden until several files arrive.
    QVERIFY(!list->isVisible());

    // The file to be refused goes in the middle, so the row after it shows whether a refusal
    // disturbs the others.
    QVERIFY(dropFiles(c.posterView, {m_wide, m_audio, m_tall}));
    const BatchQueue *queue = delegate->queueController()->queue();
    // Both halves are needed: the rows can be there while their sizes are still unknown, and
    // probing can be off because it has not begun.
    QTRY_VERIFY_WITH_TIMEOUT(queue->rowCount() == 3 && !queue->isProbing(), longWaitMs);
    QVERIFY(list->isVisible());
    // The title counts the refused file too; the summary further down does not count it as
    // resized.
    QCOMPARE(c.window->windowTitle(), QStringLiteral("3 videos — Plenmoor"));
    QCOMPARE(c.saveBTN->text(), QStringLiteral("Resize All"));
    // The rule's result shows before anything starts: half of each input.
    QCOMPARE(rowsOf(list), (QStringList{QStringLiteral("wide.mp4 | 320 x 180 | 160 x 90 | Waiting"),
                                        QStringLiteral("notes.m4a |  |  | Refused: “notes.m4a” has no video track."),
                                        QStringLiteral("tall.mp4 | 180 x 320 | 90 x 160 | Waiting")}));

    // Fitted within a box instead, as typed into the fields.
    auto *fit = c.window->findChild<QRadioButton *>(QStringLiteral("ruleFitRB"));
    QVERIFY(fit);
    click(fit);
    QVERIFY(c.widthTF->isEnabled());
    c.widthTF->setText(QStringLiteral("100"));
    // setText() clears the modified flag. Setting it again makes the field look typed into before
    // Return commits the value.
    c.widthTF->setModified(true);
    QTest::keyClick(c.widthTF, Qt::Key_Return);
    c.heightTF->setText(QStringLiteral("100"));
    c.heightTF->setModified(true);
    QTest::keyClick(c.heightTF, Qt::Key_Return);
    // 320 x 180 within 100 x 100 scales by 100 / 320 = 0.3125, and 180 x 0.3125 = 56.25 gives 56.
    // The tall video mirrors this.
    QCOMPARE(textAt(list, 0, 2), QStringLiteral("100 x 56"));
    QCOMPARE(textAt(list, 2, 2), QStringLiteral("56 x 100"));

    QTemporaryDir out;
    QVERIFY(out.isValid());
    QSignalSpy finished(delegate->queueController(), &QueueController::runFinished);
    c.saveBTN->trigger();
    QFileDialog *panel = visiblePanel(c.window);
    QVERIFY(panel);
    // A queue asks for a folder and not for a name, since the output names are made from the
    // inputs.
    QCOMPARE(panel->fileMode(), QFileDialog::Directory);
    QCOMPARE(panel->directory().absolutePath(), QFileInfo(m_wide).absolutePath());
    QVERIFY(choose(c.window, out.path()));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, longWaitMs);

    QMessageBox *summary = visibleAlert(c.window);
    QVERIFY(summary);
    QCOMPARE(summary->text(), QStringLiteral("2 resized, 1 refused"));
    // The name is the input's base name, a hyphen and the output size.
    const QString wideOut = out.filePath(QStringLiteral("wide-100x56.mp4"));
    const QString tallOut = out.filePath(QStringLiteral("tall-56x100.mp4"));
    // The refused file leaves nothing behind. The expected names are in alphabetical order, tall
    // before wide.
    QCOMPARE(TestSystem::entriesOf(out.path()),
             (QStringList{QFileInfo(tallOut).fileName(), QFileInfo(wideOut).fileName()}));
    const FileProbe wide = BlockingProbe::probe(wideOut);
    QCOMPARE(wide.videoWidth, 100);
    QCOMPARE(wide.videoHeight, 56);
    const FileProbe tall = BlockingProbe::probe(tallOut);
    QCOMPARE(tall.videoWidth, 56);
    QCOMPARE(tall.videoHeight, 100);
    // Column 4 is the state; column 3, left out by rowsOf(), is the size.
    QVERIFY(textAt(list, 0, 4).startsWith(QStringLiteral("Done, ")));
    QVERIFY(textAt(list, 1, 4).startsWith(QStringLiteral("Refused: ")));
    // The run's overall line stays with its count.
    auto *overall = c.window->findChild<QLabel *>(QStringLiteral("queueProgressLBL"));
    QVERIFY(overall);
    // Two of two, although the list has three rows: the refused one is not part of the run.
    QVERIFY2(overall->text().startsWith(QStringLiteral("2 of 2 videos · Elapsed ")), qPrintable(overall->text()));

    QVERIFY(clickButton(summary, QStringLiteral("Show in Folder")));
    QTRY_COMPARE_WITH_TIMEOUT(calls.revealed.size(), 1, longWaitMs);
    // Two files were made, but one request is sent, for the output of the first row.
    QCOMPARE(calls.revealed.first(), QUrl::fromLocalFile(wideOut));
    // The inputs are as they were.
    QCOMPARE(BlockingProbe::probe(m_wide).videoWidth, 320);
}

// Checks that choosing two files in the open panel leads to a queue, just as dropping them does.
void TestAppQueue::severalChosenInTheOpenPanel()
{
    auto delegate = launch(base());
    const Controls c(*delegate);
    c.openToolBarBTN->trigger();
    QFileDialog *panel = visiblePanel(c.window);
    QVERIFY(panel);
    QCOMPARE(panel->fileMode(), QFileDialog::ExistingFiles);
    // The names chosen next have no path, so they are looked up in this folder.
    panel->setDirectory(QFileInfo(m_wide).absolutePath());
    // Several names go in as one string with each name in quotes, the form the panel's name field
    // uses for a multiple choice.
    panel->selectFile(QStringLiteral("\"wide.mp4\" \"tall.mp4\""));
    // Called through QDialog, where accept() is public; the file dialog's own version runs all the
    // same.
    static_cast<QDialog *>(panel)->accept();
    const BatchQueue *queue = delegate->queueController()->queue();
    QTRY_VERIFY_WITH_TIMEOUT(queue->rowCount() == 2 && !queue->isProbing(), longWaitMs);
    QVERIFY(delegate->queueController()->isActive());
}

void TestAppQueue::oneFileStaysSingle()
{
    auto delegate = launch(base());
    const Controls c(*delegate);
    // A queue first; one video dropped then takes the window back.
    QVERIFY(dropFiles(c.posterView, {m_wide, m_tall}));
    const BatchQueue *queue = delegate->queueController()->queue();
    QTRY_VERIFY_WITH_TIMEOUT(queue->rowCount() == 2 && !queue->isProbing(), longWaitMs);
    // Compared with an optional that holds true, so neither false nor an empty result passes.
    QCOMPARE(drop(*delegate, m_tall, true), std::optional<bool>(true));
    // From here on the queue must have let go of everything it changed: the list, the button's
    // text, the title and the input line.
    QVERIFY(!delegate->queueController()->isActive());
    QVERIFY(!c.window->findChild<QTreeView *>(QStringLiteral("queueLIST"))->isVisible());
    QCOMPARE(c.inputLBL->text(), QStringLiteral("Input: 180 x 320"));
    QCOMPARE(c.saveBTN->text(), QStringLiteral("Save"));
    QCOMPARE(c.window->windowTitle(), QStringLiteral("tall.mp4 — Plenmoor"));
}

// Walks through the rows and tells the stills apart by their size, 320 wide for the first and 180
// for the last. It also watches the child processes, to see that no work goes on unasked.
void TestAppQueue::selectedRowShowsItsStill()
{
    auto delegate = launch(base());
    const Controls c(*delegate);
    QVERIFY(dropFiles(c.posterView, {m_wide, m_audio, m_tall}));
    const BatchQueue *queue = delegate->queueController()->queue();
    QTRY_VERIFY_WITH_TIMEOUT(queue->rowCount() == 3 && !queue->isProbing(), longWaitMs);
    auto *list = c.window->findChild<QTreeView *>(QStringLiteral("queueLIST"));
    QVERIFY(list);

    // The first row is selected, and its still comes from one run, which then ends.
    QTRY_VERIFY_WITH_TIMEOUT(!c.posterView->image().isNull(), longWaitMs);
    QCOMPARE(c.posterView->image().width(), 320);
    // The estimates run beside it; they end too.
    QTRY_VERIFY_WITH_TIMEOUT(queue->row(0).estimateBytes > 0 && queue->row(2).estimateBytes > 0, longWaitMs);
    // Once the still and both estimates are there, the processes that made them have to end.
    QTRY_COMPARE_WITH_TIMEOUT(TestSystem::childProcesses(), QList<qint64>(), longWaitMs);
    // The process list could be empty just between two runs, so it is looked at again after a
    // pause.
    QTest::qWait(200);
    QCOMPARE(TestSystem::childProcesses(), QList<qint64>());

    list->setCurrentIndex(list->model()->index(2, 0));
    // The picture of the first row may stay for a moment, so the wait is for the width of the new
    // one.
    QTRY_VERIFY_WITH_TIMEOUT(!c.posterView->image().isNull() && c.posterView->image().width() == 180, longWaitMs);
    QCOMPARE(c.posterView->image().height(), 320);
    list->setCurrentIndex(list->model()->index(1, 0));
    // No wait here: the refused row has no picture, and the old one must be gone when the
    // selection call returns.
    QVERIFY(c.posterView->image().isNull());
    QCOMPARE(c.posterView->placeholderText(), QStringLiteral("No preview"));
    // Made once, shown again without a run.
    list->setCurrentIndex(list->model()->index(0, 0));
    // Checked at once, without waiting for a process, which is what shows that the first still was
    // kept.
    QCOMPARE(c.posterView->image().width(), 320);
    QCOMPARE(TestSystem::childProcesses(), QList<qint64>());
}

// Drops a folder with five files and expects three rows. Then drops it again together with a new
// file and expects just that file to be added.
void TestAppQueue::folderDropListsEveryFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("drop"));
    QVERIFY(QDir().mkpath(folder));
    // The last two carry the names that resizing the first two to half size would give, yet they
    // are plain copies at full size. Leaving them out therefore rests on the name beside its
    // input, not on the content.
    for (const auto &[from, name] : {std::pair{m_wide, "wide.mp4"}, std::pair{m_tall, "tall.mp4"},
                                     std::pair{m_wide, "wide-160x90.mp4"}, std::pair{m_tall, "tall-90x160 (2).mp4"}})
        QVERIFY(QFile::copy(from, QDir(folder).filePath(QString::fromUtf8(name))));
    // A file that is no video still gets a row, with the reason for its refusal.
    QVERIFY(TestSystem::writeFile(QDir(folder).filePath(QStringLiteral("notes.txt")), "not a video\n"));

    auto delegate = launch(base());
    const Controls c(*delegate);
    auto *list = c.window->findChild<QTreeView *>(QStringLiteral("queueLIST"));
    auto *note = c.window->findChild<QLabel *>(QStringLiteral("queueNoteLBL"));
    QVERIFY(list && note);
    QVERIFY(dropFiles(c.posterView, {folder}));
    const BatchQueue *queue = delegate->queueController()->queue();
    QTRY_VERIFY_WITH_TIMEOUT(queue->rowCount() == 3 && !queue->isProbing(), longWaitMs);
    // Every file of the folder but what an earlier resize made of it, and a line that says so.
    QCOMPARE(rowsOf(list), (QStringList{QStringLiteral("notes.txt |  |  | Refused: “notes.txt” is not a video file."),
                                        QStringLiteral("tall.mp4 | 180 x 320 | 90 x 160 | Waiting"),
                                        QStringLiteral("wide.mp4 | 320 x 180 | 160 x 90 | Waiting")}));
    QVERIFY(note->isVisible());
    // The two left out are counted here, which with the three rows accounts for all five files.
    QCOMPARE(note->text(), QStringLiteral("2 videos resized earlier are left out: their names are those of outputs "
                                          "beside their inputs."));

    // Files dropped on the list join it.
    QVERIFY(dropFiles(list->viewport(), {m_audio, folder}));
    // Three rows and the sound file make four. The folder's files are listed already and do not
    // come up twice.
    QTRY_VERIFY_WITH_TIMEOUT(queue->rowCount() == 4 && !queue->isProbing(), longWaitMs);
    QVERIFY(delegate->queueController()->isActive());
    QCOMPARE(rowsOf(list).last(), QStringLiteral("notes.m4a |  |  | Refused: “notes.m4a” has no video track."));
    QCOMPARE(c.window->windowTitle(), QStringLiteral("4 videos — Plenmoor"));
}

// Has two halves: the size limit and its missing value, then a run held open so that the progress
// line and the quit question can be read while rows are being resized.
void TestAppQueue::fitInAndTheRunningCount()
{
    auto delegate = launch(base());
    const Controls c(*delegate);
    auto *fit = c.window->findChild<QCheckBox *>(QStringLiteral("queueFitCBX"));
    auto *limit = c.window->findChild<QLineEdit *>(QStringLiteral("queueFitTF"));
    auto *list = c.window->findChild<QTreeView *>(QStringLiteral("queueLIST"));
    QVERIFY(fit && limit && list);
    QVERIFY(!fit->isVisible());
    const QString other = m_dir.filePath(QStringLiteral("other.mp4"));
    // The file stays in the shared folder for the whole run, and QFile::copy() refuses to
    // overwrite, so an existing copy is taken as it is.
    QVERIFY(QFile::exists(other) || QFile::copy(m_wide, other));
    QVERIFY(dropFiles(c.posterView, {m_wide, m_tall, other}));
    const BatchQueue *queue = delegate->queueController()->queue();
    QTRY_VERIFY_WITH_TIMEOUT(queue->rowCount() == 3 && !queue->isProbing(), longWaitMs);
    QVERIFY(fit->isVisible());
    // The queue has its own Fit in box; the one for a single video must not show beside it.
    QVERIFY(!c.window->findChild<QCheckBox *>(QStringLiteral("fitCBX"))->isVisible());

    // Each row says what the limit gives it.
    click(fit);
    QVERIFY(limit->isEnabled());
    typeInto(limit, QStringLiteral("2.5"));
    // The field is in decimal megabytes: 2.5 becomes 2 500 000 bytes.
    QCOMPARE(queue->fitLimit(), 2'500'000);
    QCOMPARE(textAt(list, 0, 3), QStringLiteral("at most 2.5 MB"));
    QCOMPARE(textAt(list, 2, 3), QStringLiteral("at most 2.5 MB"));
    // No size to fit in: asked for before the folder panel.
    limit->setFocus(Qt::OtherFocusReason);
    limit->selectAll();
    // Emptied by a key press, as a user would do it, so the field reports an edit.
    QTest::keyClick(limit, Qt::Key_Backspace);
    QCOMPARE(limit->text(), QString());
    c.saveBTN->trigger();
    QMessageBox *alert = visibleAlert(c.window);
    QVERIFY(alert);
    QCOMPARE(alert->text(), QStringLiteral("Enter the size to fit in."));
    // The missing size stops the save before a folder is asked for.
    QVERIFY(!visiblePanel(c.window));
    QVERIFY(clickButton(alert, QStringLiteral("OK")));
    // Puts a valid limit back, without which the run below would be stopped by the same alert.
    typeInto(limit, QStringLiteral("2.5"));

    // A run that does not end: the overall line, and the quit question counts what runs.
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString hanging = m_dir.filePath(QStringLiteral("hanging-tools"));
    // The script does nothing but sleep, so a row that starts keeps running. With exec the sleep
    // takes the shell's place, and there is one process to stop, not two.
    QVERIFY(TestSystem::makeToolFolder(hanging, QStringLiteral("creator"), "#!/bin/sh\nexec sleep 600\n"));
    MediaTools::setResourceFolder(hanging);
    // The tool folder is not tied to this delegate, so the guard sets the usual tools again
    // however the test ends. The change comes after probing, which needed them.
    const auto cleanup = qScopeGuard([] { TestMedia::useBuildTools(); });
    c.saveBTN->trigger();
    QVERIFY(choose(c.window, out.path()));
    // Waits until at least one row is being resized, so that the count below cannot be 0.
    QTRY_VERIFY_WITH_TIMEOUT(queue->isRunning() && queue->progress().resizing > 0, longWaitMs);
    auto *overall = c.window->findChild<QLabel *>(QStringLiteral("queueProgressLBL"));
    auto *bar = c.window->findChild<QProgressBar *>(QStringLiteral("queueProgressBAR"));
    QVERIFY(overall && bar);
    QVERIFY(bar->isVisible());
    QVERIFY2(overall->text().startsWith(QStringLiteral("0 of 3 videos · Elapsed ")), qPrintable(overall->text()));
    // The limit cannot be changed while a run uses it.
    QVERIFY(!fit->isEnabled());

    int resizing = 0;
    // How many rows run at once depends on the machine, so the expected sentence is built from the
    // row states instead of being fixed.
    for (int i = 0; i < queue->rowCount(); ++i)
        resizing += queue->row(i).state == BatchRow::State::Resizing ? 1 : 0;
    pressCtrlQ(c.window);
    QMessageBox *question = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (question = visibleAlert(c.window)) != nullptr; }, longWaitMs));
    QCOMPARE(question->text(), QStringLiteral("Stop the resize and quit?"));
    // Three rows in all: with 3 running none is left to wait, with 2 one waits, and otherwise 1
    // runs and two wait.
    const QString running = resizing == 3   ? QStringLiteral("3 videos being resized.")
                            : resizing == 2 ? QStringLiteral("2 videos being resized and 1 waiting.")
                                            : QStringLiteral("1 video being resized and 2 waiting.");
    QCOMPARE(question->informativeText(),
             running + QStringLiteral(" The videos resized so far are kept; those being resized are not."));
    // Keep Working must leave the run as it was.
    QVERIFY(clickButton(question, QStringLiteral("Keep Working")));
    QVERIFY(queue->isRunning());
}

// Checks the size column through its stages: filled by estimates, emptied and filled again after a
// new size, then replaced by the limit.
void TestAppQueue::rowsShowTheirEstimates()
{
    auto delegate = launch(base());
    const Controls c(*delegate);
    auto *list = c.window->findChild<QTreeView *>(QStringLiteral("queueLIST"));
    auto *overall = c.window->findChild<QLabel *>(QStringLiteral("queueProgressLBL"));
    QVERIFY(list && overall);
    QVERIFY(dropFiles(c.posterView, {m_wide, m_audio, m_tall}));
    // Looks at the rows of the two videos, 0 and 2. Row 1 is the refused file, which gets no
    // estimate and would keep the wait from ending.
    const auto estimated = [&] {
        return textAt(list, 0, QueueModel::SizeColumn).startsWith(QStringLiteral("about "))
               && textAt(list, 2, QueueModel::SizeColumn).startsWith(QStringLiteral("about "));
    };
    QTRY_VERIFY_WITH_TIMEOUT(estimated(), longWaitMs);
    QCOMPARE(textAt(list, 1, QueueModel::SizeColumn), QString());
    QVERIFY(overall->isVisible());
    // The total covers the two videos and leaves out the refused row. The amount itself is not
    // compared, since it comes from an estimate.
    QVERIFY2(overall->text().startsWith(QStringLiteral("2 videos, about "))
                 && overall->text().endsWith(QStringLiteral(" in all")),
             qPrintable(overall->text()));
    // Nothing is left running once every row has its estimate.
    QTRY_COMPARE_WITH_TIMEOUT(TestSystem::childProcesses(), QList<qint64>(), longWaitMs);

    // A new size is estimated again.
    auto *box = c.window->findChild<QRadioButton *>(QStringLiteral("ruleFitRB"));
    QVERIFY(box);
    click(box);
    typeInto(c.widthTF, QStringLiteral("100"));
    QCOMPARE(textAt(list, 0, QueueModel::OutputColumn), QStringLiteral("100 x 56"));
    // The old estimate has to go at once. If it stayed, the wait below would be over before
    // anything was estimated again.
    QVERIFY(!textAt(list, 0, QueueModel::SizeColumn).startsWith(QStringLiteral("about ")));
    QTRY_VERIFY_WITH_TIMEOUT(estimated(), longWaitMs);

    // Under Fit in every row says its limit, and so does the line.
    auto *fit = c.window->findChild<QCheckBox *>(QStringLiteral("queueFitCBX"));
    auto *limit = c.window->findChild<QLineEdit *>(QStringLiteral("queueFitTF"));
    QVERIFY(fit && limit);
    click(fit);
    typeInto(limit, QStringLiteral("2.5"));
    QCOMPARE(textAt(list, 0, QueueModel::SizeColumn), QStringLiteral("at most 2.5 MB"));
    // Two videos at 2.5 MB each; the refused row adds nothing.
    QCOMPARE(overall->text(), QStringLiteral("2 videos, at most 5 MB in all"));
}

// Rows pair a reading of the free space with the answer given. The functions are wrapped because
// the data must have the column's exact type.
void TestAppQueue::freeSpaceAskedForTheSum_data()
{
    QTest::addColumn<DiskSpace::FreeBytesReader>("reader");
    QTest::addColumn<QString>("answer"); // empty: no question expected
    QTest::addColumn<bool>("resized");

    QTest::newRow("room enough") << DiskSpace::FreeBytesReader(plentyFree) << QString() << true;
    QTest::newRow("short, resized anyway")
        << DiskSpace::FreeBytesReader(nothingFree) << QStringLiteral("Resize Anyway") << true;
    QTest::newRow("short, cancelled") << DiskSpace::FreeBytesReader(nothingFree) << QStringLiteral("Cancel") << false;
}

// Takes the needed total from the window's own line, saves to a folder and checks that the
// question names the same total. Then follows either the run or the cancel.
void TestAppQueue::freeSpaceAskedForTheSum()
{
    QFETCH(DiskSpace::FreeBytesReader, reader);
    QFETCH(QString, answer);
    QFETCH(bool, resized);

    auto delegate = launch(base());
    // Set before the save, so that the check made there sees the faked disk.
    delegate->setFreeBytesReader(reader);
    const Controls c(*delegate);
    auto *list = c.window->findChild<QTreeView *>(QStringLiteral("queueLIST"));
    auto *overall = c.window->findChild<QLabel *>(QStringLiteral("queueProgressLBL"));
    QVERIFY(list && overall);
    QVERIFY(dropFiles(c.posterView, {m_wide, m_tall}));
    const BatchQueue *queue = delegate->queueController()->queue();
    // "2 videos, about 45.2 kB in all" once both rows are estimated.
    const QString prefix = QStringLiteral("2 videos, about ");
    const QString suffix = QStringLiteral(" in all");
    // Waits for the line with the total, as the number in it is needed to build the expected
    // question.
    QTRY_VERIFY_WITH_TIMEOUT(overall->text().startsWith(prefix) && overall->text().endsWith(suffix), longWaitMs);
    // Cuts out what stands between the two fixed parts. In the example above that is 30 - 16 - 7 =
    // 7 characters from position 16, "45.2 kB".
    const QString needed = overall->text().mid(prefix.size(), overall->text().size() - prefix.size() - suffix.size());

    QTemporaryDir out;
    QVERIFY(out.isValid());
    // Both spies come before the save: one shows that nothing starts while the question is open,
    // the other when the run is over.
    QSignalSpy started(delegate->queueController(), &QueueController::runStarted);
    QSignalSpy finished(delegate->queueController(), &QueueController::runFinished);
    c.saveBTN->trigger();
    QVERIFY(choose(c.window, out.path()));
    if (!answer.isEmpty()) {
        // Asked before anything runs.
        QTRY_VERIFY_WITH_TIMEOUT(visibleAlert(c.window), longWaitMs);
        QMessageBox *alert = visibleAlert(c.window);
        // The number and its unit are joined by a no-break space, so an ordinary space here would
        // not match.
        QCOMPARE(
            alert->text(),
            QStringLiteral("The disk has 0\u00a0bytes free; the videos need about %1. Resize anyway?").arg(needed));
        QCOMPARE(alert->informativeText(),
                 QStringLiteral("The resized videos go to “%1”.").arg(QDir::toNativeSeparators(out.path())));
        QVERIFY(!queue->isRunning());
        QCOMPARE(started.size(), 0);
        // Checked for null first, as the next line reads the button's text.
        QVERIFY(alert->defaultButton());
        // Return must not start a run that the disk has no room for, so Cancel is the default.
        QCOMPARE(alert->defaultButton()->text(), QStringLiteral("Cancel"));
        QVERIFY(clickButton(alert, answer));
    }
    if (resized) {
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, longWaitMs);
        QCOMPARE(started.size(), 1);
        QMessageBox *summary = visibleAlert(c.window);
        QVERIFY(summary);
        // Nothing was refused, so the summary has no second part.
        QCOMPARE(summary->text(), QStringLiteral("2 resized"));
        QCOMPARE(TestSystem::entriesOf(out.path()),
                 (QStringList{QStringLiteral("tall-90x160.mp4"), QStringLiteral("wide-160x90.mp4")}));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!visibleAlert(c.window), longWaitMs);
        QCOMPARE(started.size(), 0);
        QVERIFY(!queue->isRunning());
        // After a cancel the queue is back where it was before the save: rows waiting, nothing
        // written and the button ready for another try.
        QCOMPARE(delegate->queueController()->state(), QueueController::State::Shown);
        QCOMPARE(rowsOf(list), (QStringList{QStringLiteral("wide.mp4 | 320 x 180 | 160 x 90 | Waiting"),
                                            QStringLiteral("tall.mp4 | 180 x 320 | 90 x 160 | Waiting")}));
        QCOMPARE(TestSystem::entriesOf(out.path()), QStringList());
        QVERIFY(c.saveBTN->isEnabled());
    }
}

// Compares the queue's limit on rows run at once with the same sum worked out here from the number
// of cores.
void TestAppQueue::rowsAtOnceFollowTheMachine()
{
    auto delegate = launch(base());
    const Controls c(*delegate);
    QVERIFY(dropFiles(c.posterView, {m_wide, m_tall}));
    const BatchQueue *queue = delegate->queueController()->queue();
    QTRY_VERIFY_WITH_TIMEOUT(queue->rowCount() == 2 && !queue->isProbing(), longWaitMs);

    QTemporaryDir out;
    QVERIFY(out.isValid());
    QSignalSpy finished(delegate->queueController(), &QueueController::runFinished);
    c.saveBTN->trigger();
    QVERIFY(choose(c.window, out.path()));
    // The one-second videos may be done before the first look, so a finished run counts as well as
    // a running one.
    QTRY_VERIFY_WITH_TIMEOUT(queue->isRunning() || finished.size() > 0, longWaitMs);
    // Frames of 160 x 90 and 90 x 160: a row for every two cores, at most four, and never fewer
    // than two from eight cores on.
    const int cores = QThread::idealThreadCount();
    // Whole-number division: 1 to 3 cores give 1, 4 give 2, 6 give 3, and from 8 on it stays at 4.
    // The max() covers a single core, where half would be 0.
    const int expected = cores >= 8 ? 4 : std::max(1, cores / 2);
    // This is the limit the queue set itself, not a count of rows seen running, so it can still be
    // read when the run is over.
    QCOMPARE(queue->maxParallel(), expected);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, longWaitMs);
    QMessageBox *summary = visibleAlert(c.window);
    QVERIFY(summary);
    QCOMPARE(summary->text(), QStringLiteral("2 resized"));
    summary->close();
}

// Makes the application and runs the tests; the include below brings in the moc code for the class
// in this source file.
QTEST_MAIN(TestAppQueue)
#include "test_app_queue.moc"
