/*
 * Runs the batch mode of the main window: it takes the dropped or opened files into a BatchQueue,
 * keeps the one size rule they share, and drives a run from the folder panel to the closing
 * summary. The state goes from Hidden to Shown with open(), to Running with startRun(), and back
 * to Shown when the run ends; most methods test it first and do nothing in the wrong state. Edits
 * in the window land in m_rule, and applyRule() carries them to the queue. Row changes come back
 * through rowChanged(), which refreshes the time line and, for the selected row, the preview
 * still.
 */
#include "app/queuecontroller.h"

#include "transcode/resizearguments.h"

#include "app/alert.h"
#include "app/desktopservices.h"
#include "app/mainwindow.h"
#include "transcode/fitlimit.h"
#include "transcode/posterstills.h"
#include "transcode/queuemodel.h"
#include "transcode/rowsatonce.h"
#include "util/fieldvalue.h"
#include "util/mediatools.h"
#include "util/progresstime.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <functional>

namespace {

// Wide enough for the poster view; small enough to decode on the window's thread.
constexpr int stillWidth = 640;
// The time line's elapsed clock counts seconds.
constexpr int progressTickMs = 1000;

} // namespace

QueueController::QueueController(MainWindow *window, std::function<QString()> privateFolder,
                                 std::function<DesktopServices *()> desktop, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_privateFolder(std::move(privateFolder))
    , m_desktop(std::move(desktop))
    , m_queue(new BatchQueue(this))
    , m_model(new QueueModel(m_queue, this))
    , m_rowStill(new PosterStills(this))
{
    // No row is known yet, so the frame size is given as 0; fitParallelToRows() sets the number
    // again from the real rows before each run.
    m_queue->setMaxParallel(RowsAtOnce::forMachine(QThread::idealThreadCount(), 0));
    m_queue->setEstimating(true);
    m_window->setQueueModel(m_model);
    connect(m_queue, &BatchQueue::rowChanged, this, &QueueController::rowChanged);
    connect(m_queue, &BatchQueue::finished, this, &QueueController::runEnded);
    connect(m_window, &MainWindow::queueRowSelected, this, &QueueController::rowSelected);
    // Cancels go straight to the queue; the state here changes only once the queue says it has
    // finished.
    connect(m_window, &MainWindow::cancelRowRequested, m_queue, &BatchQueue::cancelRow);
    connect(m_window, &MainWindow::cancelAllRequested, m_queue, &BatchQueue::cancelAll);
    // The drop is acknowledged to the dragging program first; the files join after.
    connect(m_window, &MainWindow::queueFilesDropped, this, &QueueController::add, Qt::QueuedConnection);
    connect(m_window, &MainWindow::queueFitToggled, this, &QueueController::fitToggled);
    connect(m_window, &MainWindow::queueFitLimitEdited, this, &QueueController::fitLimitEdited);
    connect(m_window, &MainWindow::encoderChosen, this, &QueueController::encoderChosen);
    m_progressTick.setInterval(progressTickMs);
    connect(&m_progressTick, &QTimer::timeout, this, &QueueController::showProgress);
    connect(m_rowStill, &PosterStills::finished, this, [this] {
        // Copies: stillMade() clears what it is given.
        const QString input = m_stillInput;
        const QString still = m_stillPath;
        // Success is judged by the file alone: a still that is missing or empty has size 0 and
        // counts as failed.
        stillMade(input, still, QFileInfo(still).size() > 0);
    });
}

QueueController::~QueueController()
{
    stop();
}

QueueController::State QueueController::state() const
{
    return m_state;
}

bool QueueController::isActive() const
{
    return m_state != State::Hidden;
}

bool QueueController::isRunning() const
{
    return m_state == State::Running;
}

const BatchQueue *QueueController::queue() const
{
    return m_queue;
}

// Replaces whatever list was shown, so it is refused while a run is under way. The old still is
// stopped and the remembered stills dropped together with the rows they belonged to.
void QueueController::open(const QStringList &paths)
{
    if (m_state == State::Running || paths.isEmpty())
        return;
    stopStill();
    m_queue->clear();
    m_stills.clear();
    // Must come before applyRule(), which passes the rule to the queue only in the Shown state.
    // The files are added last, so they join a queue that already has its rule, limit and encoder.
    m_state = State::Shown;
    m_queue->setPrivateFolder(m_privateFolder());
    m_window->setMode(MainWindow::Mode::Queue);
    m_window->showQueueStill({}, QStringLiteral("Examining the videos…"));
    m_window->showQueueProgress(std::nullopt, {});
    // An invalid clock means that no run has been made with this list, which lets showOutlook()
    // write its estimate freely.
    m_runClock.invalidate();
    // The one video's choice may have changed since.
    m_rule.encoder = Encoders::remembered();
    applyRule();
    m_queue->add(paths);
    showLeftOut();
}

// Unlike open(), this keeps the rows there are and is allowed during a run too, so files can join
// while others are being resized.
void QueueController::add(const QStringList &paths)
{
    if (m_state == State::Hidden || paths.isEmpty())
        return;
    m_queue->add(paths);
    showLeftOut();
}

void QueueController::showLeftOut()
{
    // A count of 0 gives an empty note, which takes away one left by an earlier list.
    const int count = m_queue->leftOutCount();
    m_window->showQueueNote(count == 0 ? QString()
                            : count == 1
                                ? QStringLiteral("1 video resized earlier is left out: its name is that of an output "
                                                 "beside its input.")
                                : QStringLiteral("%1 videos resized earlier are left out: their names are those of "
                                                 "outputs beside their inputs.")
                                      .arg(count));
}

// Only from Shown: a run has to end, or be stopped, before the window can go back to a single
// video.
void QueueController::leave()
{
    if (m_state != State::Shown)
        return;
    stopStill();
    m_queue->clear();
    m_state = State::Hidden;
    m_window->setMode(MainWindow::Mode::Single);
}

// Also called by the destructor, so it has to work in every state. A run falls back to Shown, not
// Hidden: the list stays up and isActive() stays true.
void QueueController::stop()
{
    stopStill();
    m_queue->stop();
    if (m_state == State::Running)
        m_state = State::Shown;
}

void QueueController::sliderMoved(double percent)
{
    m_rule.percent = percent;
    applyRule();
}

void QueueController::widthCommitted(const QString &text)
{
    m_rule.boxWidth = text;
    applyRule();
}

void QueueController::heightCommitted(const QString &text)
{
    m_rule.boxHeight = text;
    applyRule();
}

void QueueController::fieldClicked(SizeField)
{
    // A click chooses nothing in a box: the field is edited as it is.
}

void QueueController::proportionalClicked(bool)
{
    // Hidden while a queue is shown: every rule keeps each video's aspect.
}

void QueueController::ruleChosen(bool fitWithin)
{
    m_rule.fitWithin = fitWithin;
    applyRule();
}

void QueueController::fitToggled(bool on)
{
    // The limit's text is kept when the box is switched off, so switching it on again brings the
    // same limit back.
    m_rule.fitOn = on;
    applyRule();
}

void QueueController::fitLimitEdited(const QString &text)
{
    m_rule.fitText = text;
    applyRule();
}

void QueueController::encoderChosen(Encoder encoder)
{
    m_rule.encoder = encoder;
    // The window sends it for a single video too, whose size the rule must not replace.
    if (m_state == State::Hidden)
        return;
    applyRule();
}

QString QueueController::runningText() const
{
    return m_queue->progress().quitText();
}

// The window is brought up to date in every state, the queue only in Shown, so a run goes on with
// the values it was started with. The rule and the limit are compared first and set only when they
// differ; committing the same width twice leaves the queue's rule alone.
void QueueController::applyRule()
{
    showRule();
    SizeRule rule;
    rule.kind = m_rule.fitWithin ? SizeRule::Kind::FitWithin : SizeRule::Kind::Percent;
    rule.percent = m_rule.percent;
    rule.boxWidth = FieldValue::integerValue(m_rule.boxWidth);
    rule.boxHeight = FieldValue::integerValue(m_rule.boxHeight);
    if (m_state == State::Shown && !(rule == m_queue->rule()))
        m_queue->setRule(rule);
    // 0 stands for no limit, both when the box is off and when its text cannot be read. The second
    // case does not get as far as a run, because startRequested() asks for a proper size first.
    const qint64 limit = m_rule.fitOn ? FitLimit::bytesFrom(m_rule.fitText).value_or(0) : 0;
    if (m_state == State::Shown && limit != m_queue->fitLimit())
        m_queue->setFitLimit(limit);
    if (m_state == State::Shown)
        m_queue->setEncoder(m_rule.encoder);
}

// Only writes m_rule to the window and leaves the queue alone, which is why it can also be called
// when a run starts or ends.
void QueueController::showRule()
{
    SizeState shown;
    shown.slider = m_rule.percent;
    shown.widthText = m_rule.boxWidth;
    shown.heightText = m_rule.boxHeight;
    m_window->showSize(shown);
    m_window->showRule(m_rule.fitWithin);
    m_window->showQueueFit(m_rule.fitOn, m_rule.fitText);
    m_window->showEncoder(m_rule.encoder);
}

// May come many times for one row. Looking in m_stills first keeps a finished still from being
// read from disk again at every change.
void QueueController::rowChanged(int index)
{
    if (m_state == State::Running)
        showProgress();
    else if (m_state == State::Shown)
        showOutlook();
    // The selected row's still can be made once its video is known.
    if (index == m_window->selectedQueueRow() && !m_stills.contains(m_queue->row(index).inputPath))
        rowSelected(index);
}

// The first step of a run. The rest follows through callbacks: the panel's answer leads to
// folderChosen(), that to the question about disk space if one is needed, and then to startRun().
// Nothing here blocks, so the state can change between the steps and is tested again in each.
void QueueController::startRequested()
{
    if (m_state != State::Shown)
        return;
    // As the single video's Fit in: a limit is asked for before any panel.
    if (m_rule.fitOn && !FitLimit::bytesFrom(m_rule.fitText)) {
        Alert::present(m_window, Alert::Style::Warning, QStringLiteral("Enter the size to fit in."),
                       QStringLiteral("“Fit each in” takes the largest file size in megabytes, such as 8 or 24.5."));
        return;
    }
    auto *panel = new QFileDialog(m_window, QStringLiteral("Choose a Folder for the Resized Videos"),
                                  m_queue->outputFolder());
    panel->setObjectName(QStringLiteral("queueFolderPanel"));
    // The panel deletes itself once closed, so the chosen folder is copied into the queued call,
    // which must not touch the panel.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setLabelText(QFileDialog::Accept, QStringLiteral("Resize All"));
    panel->setWindowModality(Qt::WindowModal);
    connect(panel, &QFileDialog::finished, this, [this, panel](int response) {
        if (response != QDialog::Accepted)
            return;
        const QStringList chosen = panel->selectedFiles();
        if (chosen.isEmpty())
            return;
        // Started once the panel is gone, not from inside its signal.
        QMetaObject::invokeMethod(
            this, [this, folder = chosen.first()] { folderChosen(folder); }, Qt::QueuedConnection);
    });
    Alert::centreOn(panel, m_window);
    panel->open();
}

void QueueController::showOutlook()
{
    const BatchQueue::Outlook outlook = m_queue->outlook();
    // After a run its last count stays until rows wait again.
    if (outlook.rows > 0 || !m_runClock.isValid())
        m_window->showQueueProgress(std::nullopt, outlook.text());
}

void QueueController::setFreeBytesReader(DiskSpace::FreeBytesReader reader)
{
    // An empty reader puts the real disk query back.
    m_freeBytes = reader ? reader : DiskSpace::freeBytes;
}

void QueueController::folderChosen(const QString &folder)
{
    // The call was queued, so the list may have been left since the panel was accepted.
    if (m_state != State::Shown)
        return;
    // The order matters: askForRoom() reads back both the output folder and the number of rows
    // resized at once, so both are set before it.
    m_queue->setOutputFolder(folder);
    fitParallelToRows();
    if (askForRoom())
        return;
    startRun();
}

// True means that a question has been put and the caller must not start the run; a yes to it calls
// startRun() from the alert's callback.
bool QueueController::askForRoom()
{
    // The rows' outputs: each row's limit under Fit in, otherwise its estimate; a row not yet
    // estimated counts by its limit if it has one, and is left out of the sum otherwise.
    const BatchQueue::Outlook outlook = m_queue->outlook();
    // Each row's two-pass logs go when the row ends: at most those of the rows resized at once
    // are there together.
    QList<qint64> logs;
    for (int i = 0; i < m_queue->rowCount(); ++i) {
        const BatchRow &row = m_queue->row(i);
        // Logs are counted only for waiting rows with a limit whose video is known. Duration times
        // frame rate gives the number of frames: 60 at a rate of 25 makes 1500. An unknown rate
        // counts as 0 frames.
        if (row.state == BatchRow::State::Waiting && row.limitBytes > 0 && row.input)
            logs << DiskSpace::passLogBytes(row.width, row.height,
                                            row.input->duration * row.input->videoFrameRate.value_or(0));
    }
    // Largest first, so that the sum covers the worst set of rows that can run together: logs of
    // 5, 30 and 20 with two rows at once give 30 + 20 = 50.
    std::sort(logs.begin(), logs.end(), std::greater<>());
    qint64 logBytes = 0;
    for (int i = 0; i < std::min<int>(int(logs.size()), m_queue->maxParallel()); ++i)
        logBytes += logs.at(i);
    const QString folder = m_queue->outputFolder();
    const QString privateFolder = m_privateFolder();
    // Without a private folder its share is asked for as 0 bytes, so only the output folder can
    // fall short.
    const DiskSpace::Verdict room = DiskSpace::check(
        {{folder, outlook.bytes,
          QStringLiteral("The resized videos go to “%1”.").arg(QDir::toNativeSeparators(folder))},
         {privateFolder, privateFolder.isEmpty() ? 0 : logBytes,
          QStringLiteral("The encoder's logs for the two passes go to the temporary folder “%1”.")
              .arg(QDir::toNativeSeparators(privateFolder))}},
        m_freeBytes, outlook.rows);
    if (room.enough)
        return false;
    // Cancel first, the default and the Escape, as for the single video.
    Alert::present(m_window, Alert::Style::Warning, room.question, room.informative,
                   {QStringLiteral("Cancel"), QStringLiteral("Resize Anyway")}, [this](int response) {
                       // The space may be freed while the question is up: a yes checks nothing again.
                       if (response == Alert::firstButton + 1 && m_state == State::Shown)
                           startRun();
                   });
    return true;
}

void QueueController::fitParallelToRows()
{
    // By the largest frame to be made: rows that join later are of the same kind as a rule.
    qint64 largest = 0;
    // Only waiting rows count, as the others will not be made in this run. With 1280×720 and
    // 1920×1080 waiting, the larger, 2073600 pixels, decides; with none waiting it stays 0, as in
    // the constructor.
    for (int i = 0; i < m_queue->rowCount(); ++i) {
        const BatchRow &row = m_queue->row(i);
        if (row.state == BatchRow::State::Waiting)
            largest = std::max(largest, row.width * row.height);
    }
    m_queue->setMaxParallel(RowsAtOnce::forMachine(QThread::idealThreadCount(), largest));
}

void QueueController::startRun()
{
    // An empty text means the queue has started. On a refusal the state is still Shown and nothing
    // needs undoing, so the user can correct the cause and try again.
    if (const QString refusal = m_queue->start(); !refusal.isEmpty()) {
        Alert::present(m_window, Alert::Style::Warning, QStringLiteral("The videos cannot be resized."), refusal);
        return;
    }
    m_state = State::Running;
    m_window->setQueueRunning(true);
    showRule();
    m_runClock.start();
    m_progressTick.start();
    showProgress();
    emit runStarted();
}

void QueueController::runEnded(const BatchQueue::Summary &summary)
{
    // Drawn before the state changes, so the last line is still written as that of a run. The
    // clock is left valid on purpose: showOutlook() takes it as the sign that a finished run's
    // count is on display.
    showProgress();
    m_progressTick.stop();
    m_state = State::Shown;
    m_window->setQueueRunning(false);
    showRule();
    showSummary(summary);
    emit runFinished(summary);
}

void QueueController::showProgress()
{
    const BatchQueue::Progress progress = m_queue->progress();
    // The time left is worked out only while running; afterwards the line gives just the count and
    // the elapsed time.
    const qint64 elapsed = m_runClock.isValid() ? m_runClock.elapsed() : 0;
    // "2 of 5 videos · Elapsed 1:05 · about 2:10 left"
    const QString text = progress.countText() + QStringLiteral(" \u00b7 ")
                         + ProgressTime::text(elapsed, m_state == State::Running
                                                           ? std::optional<double>(progress.percent)
                                                           : std::nullopt);
    m_window->showQueueProgress(progress.percent, text);
}

void QueueController::showSummary(const BatchQueue::Summary &summary)
{
    QString firstOutput;
    // Stops at the first finished row, whose file is the one selected in the file manager later.
    for (int i = 0; i < m_queue->rowCount() && firstOutput.isEmpty(); ++i) {
        if (m_queue->row(i).state == BatchRow::State::Done)
            firstOutput = m_queue->row(i).outputPath;
    }
    const QString folder = m_queue->outputFolder();
    QString informative = QStringLiteral("The resized videos are in “%1”.").arg(QDir::toNativeSeparators(folder));
    if (summary.failed > 0 || summary.refused > 0)
        informative += QStringLiteral("\n\nThe list gives the reason for each video that was not resized.");
    QStringList buttons{QStringLiteral("OK")};
    // Offered only when something was resized. As the second button it answers with firstButton +
    // 1, which the callback tests for.
    if (summary.resized > 0)
        buttons << QStringLiteral("Show in Folder");
    Alert::present(m_window, summary.failed > 0 ? Alert::Style::Warning : Alert::Style::Informational, summary.text(),
                   informative, buttons, [this, firstOutput](int response) {
                       if (response != Alert::firstButton + 1 || firstOutput.isEmpty())
                           return;
                       // Asked for at the click and not when the alert is built; it may be null,
                       // and then the click does nothing.
                       DesktopServices *desktop = m_desktop();
                       if (!desktop)
                           return;
                       desktop->revealFile(QUrl::fromLocalFile(firstOutput), [this, firstOutput](bool taken) {
                           if (!taken)
                               Alert::present(
                                   m_window, Alert::Style::Warning, QStringLiteral("The folder could not be shown."),
                                   QStringLiteral("No file manager is set up on this desktop. The videos are in:\n%1")
                                       .arg(QFileInfo(firstOutput).absolutePath()));
                       });
                   });
}

// ---------------------------------------------------------------- the selected row's still

QString QueueController::stillsFolder() const
{
    // An empty base stays empty, so that makeStill() gives up and does not try a "/Queue" folder
    // at the root of the disk.
    const QString base = m_privateFolder();
    return base.isEmpty() ? QString() : base + QStringLiteral("/Queue");
}

// Shows the best there is for the row at this moment: a still already made, a word on the
// examination, "No preview" for a row that can have none, or else the start of a new still. It can
// be called again at any time, and rowChanged() and stillMade() do so as the row moves on.
void QueueController::rowSelected(int index)
{
    if (m_state == State::Hidden || index < 0 || index >= m_queue->rowCount())
        return;
    const BatchRow &row = m_queue->row(index);
    if (const auto made = m_stills.constFind(row.inputPath); made != m_stills.cend()) {
        QImageReader reader(*made);
        m_window->showQueueStill(reader.read(), QStringLiteral("No preview"));
        return;
    }
    if (row.state == BatchRow::State::Probing) {
        m_window->showQueueStill({}, QStringLiteral("Examining…"));
        return;
    }
    if (!row.input || !row.input->hasVideoTrack || row.state == BatchRow::State::Refused) {
        m_window->showQueueStill({}, QStringLiteral("No preview"));
        return;
    }
    makeStill(index);
}

void QueueController::makeStill(int index)
{
    const BatchRow &row = m_queue->row(index);
    // Rows can change again while their still is being made; without this test each change would
    // start the work over.
    if (m_rowStill->isRunning() && m_stillInput == row.inputPath)
        return;
    // One still is made at a time, so another row's unfinished one gives way to the row now
    // selected.
    stopStill();
    const QString folder = stillsFolder();
    // The name is a hash of the whole path, so clip.mp4 from two folders gets two stills, and no
    // character of the path can upset the file name.
    const QString still = folder + u'/'
                          + QString::fromLatin1(
                              QCryptographicHash::hash(row.inputPath.toUtf8(), QCryptographicHash::Sha1).toHex())
                          + QStringLiteral(".jpg");
    const QString creator = MediaTools::locate(QString::fromLatin1(MediaTools::creator));
    if (folder.isEmpty() || creator.isEmpty() || !QDir().mkpath(folder)) {
        m_window->showQueueStill({}, QStringLiteral("No preview"));
        return;
    }
    m_window->showQueueStill({}, QStringLiteral("Making preview…"));
    m_stillInput = row.inputPath;
    m_stillPath = still;
    // A third of the way in: past the titles, as the single-file poster's start still is.
    m_rowStill->setVideoFilter(toneMapFilter(*row.input));
    // A duration of 90 takes the frame at 30; one that is zero or negative takes the very first.
    m_rowStill->startOne(creator, row.inputPath, row.input->duration > 0 ? row.input->duration / 3 : 0, still,
                         stillWidth);
}

void QueueController::stillMade(const QString &input, const QString &still, bool ok)
{
    if (input != m_stillInput)
        return;
    m_stillInput.clear();
    // Failures are not remembered, so selecting the row again later makes a new attempt.
    if (ok)
        m_stills.insert(input, still);
    const int selected = m_window->selectedQueueRow();
    if (selected < 0 || selected >= m_queue->rowCount())
        return;
    // A success goes through rowSelected(), which now finds the still in m_stills. A failure must
    // not: with nothing stored it would start the same still again, and fail again, without end.
    if (m_queue->row(selected).inputPath == input) {
        if (ok)
            rowSelected(selected);
        else
            m_window->showQueueStill({}, QStringLiteral("No preview"));
    } else {
        // The selection has moved to another row meanwhile, so that row's own preview is brought
        // up to date.
        rowSelected(selected);
    }
}

void QueueController::stopStill()
{
    // Drops only the still in the making; those already finished stay in m_stills until open()
    // clears them.
    m_stillInput.clear();
    m_rowStill->stop();
}
