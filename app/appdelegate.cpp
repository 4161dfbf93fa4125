/*
 * Joins the window's signals to two controllers, one for a single loaded video and one for a queue
 * of several, and raises the alerts and the save panel around them. Loading one video makes the
 * queue leave, and listing several unloads the single one; a save or a size edit then goes to the
 * queue while it is active, otherwise to the single video. A chosen output passes through
 * saveRefusalFor() and startResizeTo(), and its outcome comes back to resizeEnded(). Ending goes
 * through quitNow(), which sets m_quitting first, so that later opens, saves and desktop answers
 * do nothing, and clears the private folder only after the tools are stopped.
 */
#include "app/appdelegate.h"

#include "app/alert.h"
#include "app/desktopservices.h"
#include "app/filepanels.h"
#include "app/mainwindow.h"
#include "app/progresssheet.h"
#include "app/queuecontroller.h"
#include "app/singlevideocontroller.h"
#include "transcode/fitplan.h"
#include "transcode/opener.h"
#include "transcode/outputfile.h"
#include "transcode/posterstills.h"
#include "transcode/refusalcause.h"
#include "transcode/resizejob.h"
#include "transcode/resizesession.h"
#include "util/notificationcenter.h"
#include "util/toolrun.h"
#include "util/utils.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace {

// How long the end waits, in all, for killed tools that were slow to die; a tool stuck in the
// kernel must not hold the quit for long.
constexpr int killedToolsWaitMs = 1000;

} // namespace

// The window is made first because the sheet, the panels and both controllers are handed its
// pointer. The folder and the desktop layer go to the controllers as lambdas, which read the
// member at each call: a layer put in later by setDesktopServices() is the one the queue then
// gets.
AppDelegate::AppDelegate(const QString &temporaryBase, QObject *parent)
    : QObject(parent)
    , m_window(std::make_unique<MainWindow>())
    , m_sheet(new ProgressSheet(m_window.get()))
    , m_desktop(std::make_unique<DesktopServices>())
    , m_temporaryFolder(temporaryBase)
    , m_panels(new FilePanels(m_window.get(), this))
    , m_single(new SingleVideoController(
          m_window.get(), m_sheet, [this] { return stillsFolder(); }, this))
    , m_queue(new QueueController(
          m_window.get(), [this] { return m_temporaryFolder.path(); }, [this] { return m_desktop.get(); }, this))
{
    MainWindow *w = m_window.get();
    connect(w, &MainWindow::openRequested, m_panels, &FilePanels::showOpen);
    connect(m_panels, &FilePanels::openChosen, this, &AppDelegate::openVideos);
    connect(m_panels, &FilePanels::saveChosen, this, &AppDelegate::startResizeTo);
    // Both callbacks look at the state when the panels ask, not as it was here, so a quit or a
    // resize that began in between counts.
    m_panels->setWanted([this] { return !m_quitting && !m_single->isResizing(); });
    m_panels->setSaveCheck([this](const QString &outputPath) { return saveRefusalFor(outputPath); });
    connect(w, &MainWindow::saveRequested, this, &AppDelegate::saveRequested);
    connect(w, &MainWindow::helpRequested, this, &AppDelegate::showHelpAlert);
    connect(w, &MainWindow::quitRequested, this, &AppDelegate::requestQuit);

    // The size controls are the one video's size, or the rule of the queue the window shows.
    connect(w, &MainWindow::proportionalClicked, this, [this](bool on) { sizeControls()->proportionalClicked(on); });
    connect(w, &MainWindow::sizeSliderMoved, this, [this](double percent) { sizeControls()->sliderMoved(percent); });
    connect(w, &MainWindow::widthCommitted, this,
            [this](const QString &text) { sizeControls()->widthCommitted(text); });
    connect(w, &MainWindow::heightCommitted, this,
            [this](const QString &text) { sizeControls()->heightCommitted(text); });
    connect(w, &MainWindow::fieldClicked, this, [this](SizeField field) { sizeControls()->fieldClicked(field); });
    // The rule belongs to the queue and the size limit to the one video, so these three go
    // straight to their controller instead of through sizeControls().
    connect(w, &MainWindow::ruleChosen, m_queue, &QueueController::ruleChosen);
    connect(w, &MainWindow::fitToggled, m_single, &SingleVideoController::fitToggled);
    connect(w, &MainWindow::fitLimitEdited, m_single, &SingleVideoController::fitLimitEdited);

    // A refusal and the end of a resize come to methods here because they may raise an alert; the
    // three signals between them are passed on unchanged as this object's own.
    connect(m_single, &SingleVideoController::refused, this, &AppDelegate::showRefusalAlert);
    connect(m_single, &SingleVideoController::opened, this, &AppDelegate::videoOpened);
    connect(m_single, &SingleVideoController::stillsFinished, this, &AppDelegate::stillsFinished);
    connect(m_single, &SingleVideoController::resizeStarted, this, &AppDelegate::resizeStarted);
    connect(m_single, &SingleVideoController::resizeEnded, this, &AppDelegate::resizeEnded);
}

AppDelegate::~AppDelegate()
{
    // Runs while the window and the private folder still exist, since members are destroyed after
    // this body. The observers go too: their handlers hold a bare pointer to this object.
    applicationWillTerminate();
    NotificationCenter::defaultCenter().removeObserver(this);
}

QString AppDelegate::supportEmail()
{
    // Can be empty; the alerts that use it then leave the contact out.
    return QStringLiteral(PLENMOOR_SUPPORT_EMAIL);
}

QMainWindow *AppDelegate::window() const
{
    return m_window.get();
}

void AppDelegate::applicationDidFinishLaunching()
{
    // One dropped file arrives as a URL under "key", several as a list under "keys"; each has its
    // own notification name and handler.
    NotificationCenter::defaultCenter().addObserver(
        this, QString::fromLatin1(fileAddedByDragAndDropNotification), [this](const Notification &notification) {
            // Copied out now, because the notification is only lent to this handler by reference
            // and the queued call runs after it has returned. With this object as the context, a
            // call still waiting when it is destroyed is dropped.
            const QUrl url = notification.userInfo.value(QStringLiteral("key")).toUrl();
            // The drop is acknowledged to the dragging program first; opening then runs on its own.
            QMetaObject::invokeMethod(
                this, [this, url] { openVideo(url); }, Qt::QueuedConnection);
        });
    NotificationCenter::defaultCenter().addObserver(
        this, QString::fromLatin1(filesAddedByDragAndDropNotification), [this](const Notification &notification) {
            QList<QUrl> urls;
            for (const QVariant &url : notification.userInfo.value(QStringLiteral("keys")).toList())
                urls << url.toUrl();
            QMetaObject::invokeMethod(
                this, [this, urls] { openVideos(urls); }, Qt::QueuedConnection);
        });
    // With an empty base there is no place to sweep for stale folders.
    if (const QString base = m_temporaryFolder.base(); !base.isEmpty())
        TemporaryFolder::removeStale(base);
    m_temporaryFolder.clear();
    m_single->start();
}

void AppDelegate::applicationWillTerminate()
{
    // Children are killed and reaped here, so nothing outlives the window. The quit, the end of
    // the event loop and the destructor each come here: a tool stuck on a share that stopped
    // answering is waited for once, briefly, never at each of them.
    m_queue->stop();
    m_single->stop();
    // After a quit the first call may wait up to 1000 ms and the destructor's call then passes 0.
    // The flag is set only after this line, which reads it.
    ToolRun::reapLetGo(m_terminated ? 0 : killedToolsWaitMs);
    m_terminated = true;
    // Last, because a tool that is still running could be using files in the folder.
    m_temporaryFolder.clear();
}

void AppDelegate::requestQuit()
{
    if (!m_single->isResizing() && !m_queue->isRunning()) {
        quitNow();
        return;
    }
    // The box deletes itself on closing and the QPointer then turns null. A second request while
    // the question is up is ignored, and one made after "Keep Working" asks again.
    if (m_quitQuestion)
        return;
    // The first button is both the default and the escape button, so Enter and Escape keep the
    // work going; stopping has to be chosen.
    m_quitQuestion = Alert::present(
        m_window.get(), Alert::Style::Informational, QStringLiteral("Stop the resize and quit?"),
        m_queue->isRunning() ? m_queue->runningText()
                                   + QStringLiteral(" The videos resized so far are kept; those being resized are not.")
                             : QStringLiteral("The video being resized is not kept."),
        {QStringLiteral("Keep Working"), QStringLiteral("Stop and Quit")}, [this](int response) {
            // Buttons answer from 1000 up in list order: "Keep Working" gives 1000 and changes
            // nothing, "Stop and Quit" gives 1001.
            if (response == Alert::firstButton + 1)
                quitNow();
        });
}

void AppDelegate::quitNow()
{
    // Keeps readyToQuit() to one emission, however many quits arrive.
    if (m_quitting)
        return;
    // Set before anything is stopped, so that whatever the stopping sets off already finds new
    // opens and saves closed.
    m_quitting = true;
    applicationWillTerminate();
    emit readyToQuit();
}

QString AppDelegate::temporaryFolderPath()
{
    return m_temporaryFolder.path();
}

const SizeState &AppDelegate::sizeState() const
{
    // The one video's state, even while the size controls are speaking to the queue.
    return m_single->sizeState();
}

QString AppDelegate::currentFocussedTF() const
{
    return SizeModel::focussedFieldName(m_single->sizeState().mode);
}

std::shared_ptr<const FileProbe> AppDelegate::globalFP() const
{
    return m_single->record();
}

const TranscodeRun *AppDelegate::globalProcess() const
{
    // Null while the one video has no session; the queue's jobs are not reported here.
    return m_single->session() ? m_single->session()->job() : nullptr;
}

const ResizeSession *AppDelegate::resizeSession() const
{
    return m_single->session();
}

const QueueController *AppDelegate::queueController() const
{
    return m_queue;
}

std::optional<bool> AppDelegate::isProcessCancelledByUser() const
{
    return m_single->session() ? std::optional<bool>(m_single->session()->isCancelled()) : std::nullopt;
}

void AppDelegate::setFreeBytesReader(std::optional<qint64> (*reader)(const QString &path))
{
    m_single->setFreeBytesReader(reader);
    m_queue->setFreeBytesReader(reader);
}

void AppDelegate::setDesktopServices(std::unique_ptr<DesktopServices> services)
{
    // The old layer is destroyed here, and its destructor disconnects the lookups under way, so
    // their callbacks are not called. A pointer fetched from m_desktop earlier must not be kept
    // across this.
    m_desktop = std::move(services);
}

SizeControls *AppDelegate::sizeControls() const
{
    // Asks isActive(), not isRunning(): a queue that is listed but not started already owns the
    // size controls. The answer changes as videos are opened, so callers fetch it anew for each
    // signal.
    if (m_queue->isActive())
        return m_queue;
    return m_single;
}

QString AppDelegate::stillsFolder()
{
    // Without a usable private folder there are no stills; never "/Images".
    const QString temporary = m_temporaryFolder.path();
    return temporary.isEmpty() ? QString() : PosterStills::stillsFolder(temporary);
}

// ---------------------------------------------------------------- opening

void AppDelegate::openVideos(const QList<QUrl> &fileURLs)
{
    QStringList paths;
    for (const QUrl &url : fileURLs) {
        // URLs that are not local files are dropped before counting: one local file together with
        // one web address leaves one path and takes the single-video route.
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    // A lone folder still goes to the queue, since it can hold several videos.
    if (paths.size() == 1 && !QFileInfo(paths.first()).isDir()) {
        // Taken before the guard below, as openVideo() has its own, which does not turn away a
        // file that comes while another is being opened.
        openVideo(QUrl::fromLocalFile(paths.first()));
        return;
    }
    // Not while the one video is being opened or resized, nor over a queue that runs.
    if (m_quitting || paths.isEmpty() || m_single->isResizing() || m_single->isOpening() || m_queue->isRunning())
        return;
    // Unloaded first, so that the single video does not stay loaded behind the list.
    m_single->unload();
    m_queue->open(paths);
}

void AppDelegate::openVideo(const QUrl &fileURL)
{
    if (m_quitting || !fileURL.isLocalFile() || m_single->isResizing() || m_queue->isRunning())
        return;
    // One video takes the window back from a queue.
    m_queue->leave();
    // Reached only after the guard above, so an open that is turned away leaves a listed queue as
    // it was.
    m_single->open(fileURL.toLocalFile());
}

void AppDelegate::showRefusalAlert(const OpenVerdict &verdict, const QString &path)
{
    const QString support = supportEmail();
    // This type has a message of its own, with neither a cause nor details.
    if (verdict.refusal == OpenVerdict::Refusal::Vob) {
        Alert::present(m_window.get(), Alert::Style::Default, QStringLiteral("Plenmoor cannot open .VOB files."),
                       support.isEmpty() ? QString() : QStringLiteral("Questions? : ") + support);
        return;
    }
    // The cause first: the user cannot see it anywhere else.
    const QString contact = support.isEmpty()
                                ? QStringLiteral("Please try opening some other file.")
                                : QStringLiteral("Please try opening some other file or contact : ") + support;
    QMessageBox *box = Alert::present(
        m_window.get(), Alert::Style::Default,
        QStringLiteral("Seems to be an unsupported file.\nDoes the video play in a video player?"),
        refusalCause(path, verdict) + QStringLiteral("\n\n") + contact);
    // present() returns with the alert open and does not wait for an answer, so the details can
    // still be added. The box belongs to the window and deletes itself on closing; the pointer
    // must not be kept beyond this method.
    Alert::setDetails(box, refusalDetails(verdict));
}

// ---------------------------------------------------------------- saving and the resize

void AppDelegate::saveRequested()
{
    if (m_quitting || m_single->isResizing())
        return;
    // Asked before anything of the single video: an active queue has no use for its record and
    // handles its own start.
    if (m_queue->isActive()) {
        m_queue->startRequested();
        return;
    }
    // Checked before the panel opens, so that nobody picks a name for a save that cannot begin.
    if (const std::optional<SingleVideoController::SaveRefusal> refusal = m_single->saveRefusal()) {
        Alert::present(m_window.get(), Alert::Style::Warning, refusal->text, refusal->informative);
        return;
    }
    const std::shared_ptr<const FileProbe> input = m_single->record();
    // The input's own folder is offered, or an empty string when its path is unknown.
    m_panels->showSave(FilePanels::saveFolder(
                           input && input->fileFullPath ? QFileInfo(*input->fileFullPath).absolutePath() : QString()),
                       QStringLiteral("Resized"));
}

std::optional<FilePanels::Refusal> AppDelegate::saveRefusalFor(const QString &outputPath)
{
    // Without a loaded input there is nothing to compare, so nothing is refused; startResizeTo()
    // makes the same test itself and starts nothing.
    const std::shared_ptr<const FileProbe> input = m_single->record();
    if (!input || !input->fileFullPath)
        return std::nullopt;
    // Both paths are brought to one Unicode form before comparing: "é" stored as one character
    // equals "e" followed by a combining accent. Different spellings that pass this are then
    // compared as files.
    const QString inputPath = *input->fileFullPath;
    // The same text, or the same file by another name (a link, another spelling).
    if (inputPath.normalized(QString::NormalizationForm_C) == outputPath.normalized(QString::NormalizationForm_C)
        || OutputFile::isSameFile(inputPath, outputPath))
        return FilePanels::Refusal{QStringLiteral("Input file name is same as the output file name!"),
                                   QStringLiteral("Please specify a different file to save."), false};
    // The input seen through another view of its folder, or a place that goes at quit.
    if (const QString refusal = OutputFile::refusalOf(inputPath, outputPath, m_temporaryFolder.path());
        !refusal.isEmpty())
        return FilePanels::Refusal{QStringLiteral("The video cannot be saved there."),
                                   refusal + QStringLiteral("\n\nPlease specify a different file to save.")};
    return std::nullopt;
}

void AppDelegate::startResizeTo(const QString &outputPath, const QString &folder)
{
    const std::shared_ptr<const FileProbe> input = m_single->record();
    if (!input || !input->fileFullPath)
        return;
    // The panel checked the name; the place can still change before the start.
    std::optional<FilePanels::Refusal> refusal = saveRefusalFor(outputPath);
    // startResize() answers with an empty string once the resize is under way, otherwise with the
    // reason. Either kind of refusal reopens the panel: for "/videos/out.mp4" it comes back with
    // "out.mp4" filled in and the reason shown.
    if (!refusal) {
        const QString failure = m_single->startResize(outputPath, m_temporaryFolder.path());
        if (failure.isEmpty())
            return;
        refusal = FilePanels::Refusal{QStringLiteral("The video cannot be saved there."),
                                      failure + QStringLiteral("\n\nPlease choose another folder or name.")};
    }
    // Back to the panel with the reason, rather than making the user start over.
    m_panels->showSave(folder, QFileInfo(outputPath).fileName(), refusal);
}

void AppDelegate::resizeEnded(const ResizeOutcome &outcome)
{
    // Tested before success, so that a resize the user stopped is not reported as a failure; it
    // ends without an alert.
    if (outcome.cancelled) {
        emit resizeFinished(false);
        return;
    }
    if (!outcome.succeeded) {
        showFailureAlert(outcome.failureText, outcome.failureDetails);
        emit resizeFinished(false);
        return;
    }
    // The alert does not block, so resizeFinished() goes out while it is still on the screen.
    showSuccessAlert(outcome);
    emit resizeFinished(true);
}

void AppDelegate::showSuccessAlert(const ResizeOutcome &outcome)
{
    // A copy shared with the alert's callback, which runs after this method has returned and the
    // outcome it was lent may be gone. A successful outcome has to carry its output.
    auto record = std::make_shared<const FileProbe>(*outcome.output);
    const std::shared_ptr<const FileProbe> input = m_single->record();
    const QString notice = outcome.notice;
    const QString path = record->fileFullPath.value_or(QString());
    QString informative = QStringLiteral("Input Resolution: %1 x %2 (%3)\nOutput Resolution: %4 x %5 (%6)")
                              .arg(input->videoWidth.value_or(0))
                              .arg(input->videoHeight.value_or(0))
                              .arg(Utils::unbroken(input->fileSizeHuman.value_or(QString())))
                              .arg(record->videoWidth.value_or(0))
                              .arg(record->videoHeight.value_or(0))
                              .arg(Utils::unbroken(record->fileSizeHuman.value_or(QString())));
    if (const QString kept = m_single->keptText(); !kept.isEmpty())
        informative += QStringLiteral("\nLength: %1").arg(kept);
    // What was foretold or asked for beside what came, so that the next estimate is trusted.
    const qint64 bytes = qint64(record->fileSize.value_or(0));
    // A resize with a limit shows the size reached against that limit. Otherwise the estimate is
    // asked for the width and height the file really has, and the line is left out when that gives
    // zero or less.
    if (outcome.limitBytes > 0) {
        informative += QStringLiteral("\nSize: %1 of %2")
                           .arg(Utils::unbroken(FitPlan::reachedText(bytes, outcome.limitBytes)),
                                Utils::unbroken(FitPlan::megabytesText(outcome.limitBytes, 3)));
    } else if (const qint64 estimate = m_single->estimateFor(record->videoWidth.value_or(0),
                                                             record->videoHeight.value_or(0));
               estimate > 0) {
        informative += QStringLiteral("\nEstimated: about %1, actual: %2")
                           .arg(Utils::byteSizeText(estimate), Utils::byteSizeText(bytes));
    }
    // Where the file went.
    informative +=
        QStringLiteral("\n\nSaved as “%1” in %2").arg(QFileInfo(path).fileName(), QFileInfo(path).absolutePath());
    if (!notice.isEmpty())
        informative += QStringLiteral("\n\n") + notice;
    // The order fixes the answers that resultAlertDidEnd() tests: OK 1000, "Show in Folder" 1001,
    // "Play Video" 1002. Reordering the buttons means changing both places.
    Alert::present(m_window.get(), Alert::Style::Informational, QStringLiteral("Video Resized Successfully!"),
                   informative, {QStringLiteral("OK"), QStringLiteral("Show in Folder"), QStringLiteral("Play Video")},
                   [this, record](int response) { resultAlertDidEnd(response, *record); });
}

void AppDelegate::resultAlertDidEnd(int response, const FileProbe &output)
{
    const QString path = output.fileFullPath.value_or(QString());
    // The desktop may have no player or file manager; the user learns where the file is anyway.
    if (response == Alert::firstButton + 2) {
        // The answer can come later, after a lookup in the desktop's database. Hence the path is
        // captured by value and m_quitting is read when the answer arrives, so that no alert opens
        // during a quit.
        m_desktop->openFile(path, [this, path](bool taken) {
            if (!taken && !m_quitting)
                Alert::present(
                    m_window.get(), Alert::Style::Warning, QStringLiteral("The video could not be played."),
                    QStringLiteral("No video player is set up on this desktop. The video is at:\n%1").arg(path));
        });
    } else if (response == Alert::firstButton + 1) {
        // A false answer means that opening the containing folder failed as well, since
        // revealFile() tries that when no file manager can select the file.
        m_desktop->revealFile(output.fileFullURL.value_or(QUrl::fromLocalFile(path)), [this, path](bool taken) {
            if (!taken && !m_quitting)
                Alert::present(
                    m_window.get(), Alert::Style::Warning, QStringLiteral("The folder could not be shown."),
                    QStringLiteral("No file manager is set up on this desktop. The video is at:\n%1").arg(path));
        });
    }
}

void AppDelegate::showFailureAlert(const QString &sentence, const QString &details)
{
    QMessageBox *box = Alert::present(m_window.get(), Alert::Style::Warning, QStringLiteral("Video Resize Failed!"),
                                      sentence);
    // Empty details add no button, so a failure with nothing more to tell shows just its sentence.
    Alert::setDetails(box, details);
}

void AppDelegate::showHelpAlert()
{
    QString text = QStringLiteral(
        "1. Open a video with Ctrl+O, or drop it on the window.\n"
        "2. Set the new width and height, or a percentage with the slider. With “Keep aspect ratio” on, "
        "one follows the other.\n"
        "3. Choose Save (Ctrl+S) and a name for the resized copy. The original is never changed.\n\n"
        "The size the copy will have is estimated beside the controls; “Fit in” makes it no larger than "
        "the megabytes you give.\n\n"
        "Several videos, or a folder of them, opened or dropped together are listed for resizing with one "
        "rule: scaled by the percentage, or fitted within a width and height. Resize All asks for the "
        "folder to put them in.");
    text += QStringLiteral("\n\nPlenmoor %1").arg(QStringLiteral(PLENMOOR_VERSION));
    // The contact line is added only when there is an address to show.
    if (const QString support = supportEmail(); !support.isEmpty())
        text += QStringLiteral("\nQuestions? %1").arg(support);
    Alert::present(m_window.get(), Alert::Style::Default, QStringLiteral("Questions?"), text, {QStringLiteral("OK")});
}
