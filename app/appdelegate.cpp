#include "app/appdelegate.h"

#include "app/alert.h"
#include "app/desktopservices.h"
#include "app/mainwindow.h"
#include "app/progresssheet.h"
#include "app/queuecontroller.h"
#include "transcode/fitplan.h"
#include "transcode/opener.h"
#include "transcode/outputfile.h"
#include "transcode/posterstills.h"
#include "transcode/refusalcause.h"
#include "transcode/resizejob.h"
#include "transcode/resizesession.h"
#include "transcode/sizeestimate.h"
#include "util/childprocess.h"
#include "util/diagnostics.h"
#include "util/fieldvalue.h"
#include "util/notificationcenter.h"
#include "util/utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QSettings>
#include <QStandardPaths>

#include <cmath>

namespace {

// Where the panels were last used; kept across runs.
constexpr char openFolderKey[] = "folders/open";
constexpr char saveFolderKey[] = "folders/save";
// The last Fit in limit typed; the option itself starts off in every run.
constexpr char fitLimitKey[] = "fit/megabytes";
// How long the end waits, in all, for killed tools that were slow to die; a tool stuck in the
// kernel must not hold the quit for long.
constexpr int killedToolsWaitMs = 1000;

// The video types of the desktop entry, for the open panel's filter.
const QStringList &videoMimeTypes()
{
    static const QStringList types{
        QStringLiteral("video/mp4"),       QStringLiteral("video/quicktime"), QStringLiteral("video/x-matroska"),
        QStringLiteral("video/webm"),      QStringLiteral("video/x-msvideo"), QStringLiteral("video/mpeg"),
        QStringLiteral("video/ogg"),       QStringLiteral("video/x-ms-wmv"),  QStringLiteral("video/x-flv"),
        QStringLiteral("video/3gpp"),      QStringLiteral("video/mp2t"),      QStringLiteral("video/x-m4v"),
    };
    return types;
}

QString videoFilesFilter()
{
    const QMimeDatabase database;
    QStringList patterns;
    for (const QString &type : videoMimeTypes()) {
        for (const QString &pattern : database.mimeTypeForName(type).globPatterns()) {
            if (!patterns.contains(pattern))
                patterns << pattern;
        }
    }
    return QStringLiteral("Video files (%1)").arg(patterns.join(u' '));
}

QString rememberedFolder(const char *key)
{
    const QString folder = QSettings().value(QLatin1String(key)).toString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

// Before any folder was used: the user's videos, not wherever the program was started from.
QString firstOpenFolder()
{
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    return QFileInfo(videos).isDir() ? videos : QDir::homePath();
}

void rememberFolder(const char *key, const QString &folder)
{
    if (!folder.isEmpty())
        QSettings().setValue(QLatin1String(key), folder);
}

} // namespace

AppDelegate::AppDelegate(const QString &temporaryBase, QObject *parent)
    : QObject(parent)
    , m_window(std::make_unique<MainWindow>())
    , m_sheet(new ProgressSheet(m_window.get()))
    , m_desktop(std::make_unique<DesktopServices>())
    , m_temporaryFolder(temporaryBase)
    , m_size(m_window->sizeSliderMinimum(), m_window->sizeSliderMaximum())
    , m_opener(new Opener(this))
    , m_queue(new QueueController(
          m_window.get(), [this] { return m_temporaryFolder.path(); }, [this] { return m_desktop.get(); }, this))
    , m_estimate(new SizeEstimate(this))
{
    MainWindow *w = m_window.get();
    connect(w, &MainWindow::openRequested, this, &AppDelegate::showOpenPanel);
    connect(w, &MainWindow::saveRequested, this, &AppDelegate::saveRequested);
    connect(w, &MainWindow::helpRequested, this, &AppDelegate::showHelpAlert);
    connect(w, &MainWindow::quitRequested, this, &AppDelegate::requestQuit);

    connect(w, &MainWindow::proportionalClicked, this, [this](bool on) {
        const SizeField focus = m_size.setProportional(on);
        applySize();
        m_window->focusField(focus);
    });
    // While a queue is shown, the size controls are its rule.
    connect(w, &MainWindow::sizeSliderMoved, this, [this](double percent) {
        if (queueShown())
            return m_queue->sliderMoved(percent);
        m_size.moveSlider(percent);
        applySize();
    });
    connect(w, &MainWindow::widthCommitted, this, [this](const QString &text) {
        if (queueShown())
            return m_queue->widthCommitted(text);
        m_size.commitWidth(text);
        applySize();
    });
    connect(w, &MainWindow::heightCommitted, this, [this](const QString &text) {
        if (queueShown())
            return m_queue->heightCommitted(text);
        m_size.commitHeight(text);
        applySize();
    });
    connect(w, &MainWindow::fieldClicked, this, [this](SizeField field) {
        if (queueShown())
            return;
        m_size.click(field);
        applySize();
    });
    connect(w, &MainWindow::ruleChosen, m_queue, &QueueController::ruleChosen);

    connect(w, &MainWindow::fitToggled, this, [this](bool on) {
        m_fitOn = on;
        requestEstimate();
    });
    connect(w, &MainWindow::fitLimitEdited, this, [this](const QString &text) {
        m_fitText = text;
        QSettings().setValue(QLatin1String(fitLimitKey), text);
        showEstimate();
    });
    connect(m_estimate, &SizeEstimate::started, this, [this] {
        m_estimating = true;
        showEstimate();
    });
    connect(m_estimate, &SizeEstimate::estimated, this, [this](qint64 bytes, qint64 width, qint64 height) {
        m_estimating = false;
        m_lastEstimate = Estimate{bytes, width, height};
        showEstimate();
    });
    connect(m_estimate, &SizeEstimate::failed, this, [this](const QString &reason) {
        Diagnostics::printLine(QStringLiteral("No size estimate: ") + reason);
        m_estimating = false;
        m_lastEstimate.reset();
        showEstimate();
    });

    connect(m_sheet, &ProgressSheet::cancelRequested, this, [this] {
        if (m_session)
            m_session->cancel();
    });

    connect(m_opener, &Opener::probed, this, &AppDelegate::probed);
    connect(m_opener, &Opener::stillFinished, this, &AppDelegate::stillFinished);
    connect(m_opener, &Opener::stillsUnavailable, m_window.get(), &MainWindow::setPosterMessage);
    connect(m_opener, &Opener::stillsFinished, this, [this] {
        // Without a private folder no still is made, and the start still never comes.
        if (m_opening && m_globalFP)
            finishLoading();
        m_window->endStills();
        // The estimate's samples wait for the stills, which the user sees first.
        m_estimate->setHeld(isResizing());
        emit stillsFinished();
    });
}

AppDelegate::~AppDelegate()
{
    applicationWillTerminate();
    NotificationCenter::defaultCenter().removeObserver(this);
}

QString AppDelegate::supportEmail()
{
    return QStringLiteral(PLENMOOR_SUPPORT_EMAIL);
}

QMainWindow *AppDelegate::window() const
{
    return m_window.get();
}

void AppDelegate::applicationDidFinishLaunching()
{
    NotificationCenter::defaultCenter().addObserver(
        this, QString::fromLatin1(fileAddedByDragAndDropNotification), [this](const Notification &notification) {
            const QUrl url = notification.userInfo.value(QStringLiteral("key")).toUrl();
            // The drop is acknowledged to the dragging program first; opening then runs on its own.
            QMetaObject::invokeMethod(this, [this, url] { openVideo(url); }, Qt::QueuedConnection);
        });
    NotificationCenter::defaultCenter().addObserver(
        this, QString::fromLatin1(filesAddedByDragAndDropNotification), [this](const Notification &notification) {
            QList<QUrl> urls;
            for (const QVariant &url : notification.userInfo.value(QStringLiteral("keys")).toList())
                urls << url.toUrl();
            QMetaObject::invokeMethod(this, [this, urls] { openVideos(urls); }, Qt::QueuedConnection);
        });
    if (const QString base = m_temporaryFolder.base(); !base.isEmpty())
        TemporaryFolder::removeStale(base);
    m_temporaryFolder.clear();
    m_window->setStillsFolder(stillsFolder());
    m_fitText = QSettings().value(QLatin1String(fitLimitKey), m_fitText).toString();
    m_window->showFit(m_fitOn, m_fitText);
    m_window->resetControls();
    m_size.reset();
    applySize();
}

void AppDelegate::applicationWillTerminate()
{
    // Children are killed and reaped here, so nothing outlives the window.
    m_queue->stop();
    m_estimate->cancel();
    if (m_session) {
        m_session->stop();
        delete m_session.data();
    }
    m_opener->stop();
    ChildProcess::reapReleased(killedToolsWaitMs);
    m_temporaryFolder.clear();
}

void AppDelegate::requestQuit()
{
    if (!isResizing() && !m_queue->isRunning()) {
        quitNow();
        return;
    }
    if (m_quitQuestion)
        return;
    m_quitQuestion = Alert::present(m_window.get(), Alert::Style::Informational,
                                    QStringLiteral("Stop the resize and quit?"),
                                    m_queue->isRunning()
                                        ? QStringLiteral("The videos resized so far are kept; the one being resized is not.")
                                        : QStringLiteral("The video being resized is not kept."),
                                    {QStringLiteral("Keep Working"), QStringLiteral("Stop and Quit")},
                                    [this](int response) {
                                        if (response == Alert::firstButton + 1)
                                            quitNow();
                                    });
}

void AppDelegate::quitNow()
{
    if (m_quitting)
        return;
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
    return m_size.state();
}

QString AppDelegate::currentFocussedTF() const
{
    return SizeModel::focussedFieldName(m_size.state().mode);
}

std::shared_ptr<const FileProbe> AppDelegate::globalFP() const
{
    return m_globalFP;
}

const ResizeJob *AppDelegate::globalProcess() const
{
    return m_session ? m_session->job() : nullptr;
}

const ResizeSession *AppDelegate::resizeSession() const
{
    return m_session.data();
}

const QueueController *AppDelegate::queueController() const
{
    return m_queue;
}

std::optional<bool> AppDelegate::isProcessCancelledByUser() const
{
    return m_session ? std::optional<bool>(m_session->isCancelled()) : std::nullopt;
}

void AppDelegate::setDesktopServices(std::unique_ptr<DesktopServices> services)
{
    m_desktop = std::move(services);
}

void AppDelegate::applySize()
{
    m_window->showSize(m_size.state());
    requestEstimate();
}

void AppDelegate::requestEstimate()
{
    const SizeState &state = m_size.state();
    // Also while Fit in is on: a limit the default quality meets needs no floor (FitPlan).
    if (!m_loaded || queueShown() || SizeModel::problemWith(state.widthText, state.heightText)) {
        m_estimate->cancel();
        m_estimating = false;
        showEstimate();
        return;
    }
    const std::pair<qint64, qint64> size{FieldValue::integerValue(state.widthText), FieldValue::integerValue(state.heightText)};
    if ((m_estimating && m_estimateRequested == size) || (!m_estimating && defaultQualityEstimate() > 0)) {
        showEstimate();
        return;
    }
    // "Estimating…" from the change on, through the wait for the user to settle.
    m_estimating = true;
    m_estimateRequested = size;
    m_estimate->request(m_globalFP, size.first, size.second);
    showEstimate();
}

void AppDelegate::showEstimate()
{
    if (!m_loaded || queueShown()) {
        m_window->setEstimate(QString());
        return;
    }
    if (m_fitOn) {
        const std::optional<qint64> limit = fitLimit();
        m_window->setEstimate(limit ? QStringLiteral("Estimated size: at most %1").arg(Utils::unbroken(FitPlan::megabytesText(*limit, 3)))
                                    : QStringLiteral("Enter the largest file size in MB"));
        return;
    }
    if (m_estimating)
        m_window->setEstimate(QStringLiteral("Estimating…"));
    else if (defaultQualityEstimate() > 0)
        m_window->setEstimate(QStringLiteral("Estimated size: about %1")
                                  .arg(Utils::byteSizeText(m_lastEstimate->bytes)));
    else
        m_window->setEstimate(QString());
}

qint64 AppDelegate::defaultQualityEstimate() const
{
    const SizeState &state = m_size.state();
    const bool current = m_lastEstimate && m_lastEstimate->width == FieldValue::integerValue(state.widthText)
                         && m_lastEstimate->height == FieldValue::integerValue(state.heightText);
    return current ? m_lastEstimate->bytes : 0;
}

std::optional<qint64> AppDelegate::fitLimit() const
{
    if (!m_fitOn)
        return 0;
    QString text = m_fitText.trimmed();
    text.replace(u',', u'.');
    bool ok = false;
    const double megabytes = text.toDouble(&ok);
    if (!ok || !std::isfinite(megabytes) || megabytes <= 0)
        return std::nullopt;
    return qint64(std::llround(megabytes * 1e6));
}

QString AppDelegate::stillsFolder()
{
    // Without a usable private folder there are no stills; never "/Images".
    const QString temporary = m_temporaryFolder.path();
    return temporary.isEmpty() ? QString() : PosterStills::stillsFolder(temporary);
}

bool AppDelegate::isResizing() const
{
    return m_session && m_session->isRunning();
}

bool AppDelegate::queueShown() const
{
    return m_queue->isActive();
}

// ---------------------------------------------------------------- opening

void AppDelegate::showOpenPanel()
{
    auto *panel = new QFileDialog(m_window.get(), QStringLiteral("Open Video"), openFolder());
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // Several files chosen go to the queue.
    panel->setFileMode(QFileDialog::ExistingFiles);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setNameFilters({videoFilesFilter(), QStringLiteral("All files (*)")});
    panel->setWindowModality(Qt::WindowModal);
    connect(panel, &QFileDialog::finished, this, [this, panel](int response) {
        if (response != QDialog::Accepted)
            return;
        const QList<QUrl> urls = panel->selectedUrls();
        if (urls.isEmpty() || !urls.first().isLocalFile())
            return;
        rememberFolder(openFolderKey, panel->directory().absolutePath());
        panel->close();
        // Open once the panel is gone, not from inside its signal.
        QMetaObject::invokeMethod(this, [this, urls] { openVideos(urls); }, Qt::QueuedConnection);
    });
    Alert::centreOn(panel, m_window.get());
    panel->open();
}

QString AppDelegate::openFolder() const
{
    const QString last = rememberedFolder(openFolderKey);
    return last.isEmpty() ? firstOpenFolder() : last;
}

void AppDelegate::openVideos(const QList<QUrl> &fileURLs)
{
    QStringList paths;
    for (const QUrl &url : fileURLs) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    if (paths.size() == 1 && !QFileInfo(paths.first()).isDir()) {
        openVideo(QUrl::fromLocalFile(paths.first()));
        return;
    }
    // Not while the one video is being opened or resized, nor over a queue that runs.
    if (m_quitting || paths.isEmpty() || isResizing() || m_opening || m_queue->isRunning())
        return;
    m_opener->stop();
    m_globalFP.reset();
    m_loaded = false;
    m_lastEstimate.reset();
    m_window->resetControls();
    m_window->setPosterMessage(QString());
    m_size.reset();
    m_queue->open(paths);
}

void AppDelegate::openVideo(const QUrl &fileURL)
{
    if (m_quitting || !fileURL.isLocalFile() || isResizing() || m_queue->isRunning())
        return;
    // One video takes the window back from a queue.
    m_queue->leave();
    const QString path = fileURL.toLocalFile();
    // One open at a time: a file that comes meanwhile is opened next, the latest one winning.
    if (m_opening) {
        m_nextOpen = path;
        return;
    }
    openFile(path);
}

void AppDelegate::openFile(const QString &path)
{
    m_opening = path;
    m_loaded = false;
    m_lastEstimate.reset();
    m_window->resetControls();
    m_window->setPosterMessage(QString());
    m_size.reset();
    applySize();
    m_opener->setStillsFolder(stillsFolder());
    m_opener->open(path);
}

void AppDelegate::probed(const OpenVerdict &verdict)
{
    m_globalFP = verdict.record;
    const QString support = supportEmail();
    switch (verdict.refusal) {
    case OpenVerdict::Refusal::Vob:
        Alert::present(m_window.get(), Alert::Style::Default, QStringLiteral("Plenmoor cannot open .VOB files."),
                       support.isEmpty() ? QString() : QStringLiteral("Questions? : ") + support);
        openEnded(false);
        return;
    case OpenVerdict::Refusal::Unsupported: {
        // The cause first: the user cannot see it anywhere else.
        const QString contact = support.isEmpty() ? QStringLiteral("Please try opening some other file.")
                                                  : QStringLiteral("Please try opening some other file or contact : ") + support;
        Alert::present(m_window.get(), Alert::Style::Default,
                       QStringLiteral("Seems to be an unsupported file.\nDoes the video play in a video player?"),
                       refusalCause(m_opening.value_or(QString()), verdict) + QStringLiteral("\n\n") + contact);
        openEnded(false);
        return;
    }
    case OpenVerdict::Refusal::None:
        break;
    }
    m_window->beginStills();
    m_estimate->useTables(m_globalFP->fileFullPath.value_or(QString()), verdict.tables);
    m_estimate->setHeld(true);
    m_window->setWork(MainWindow::Work::Analysing);
    Alert::centreOn(m_sheet, m_window.get());
    m_sheet->beginAnalyzing();
}

void AppDelegate::stillFinished(int n, int finishedCount)
{
    m_window->stillReady(n);
    if (!m_opening || !m_globalFP)
        return;
    if (n != Opener::startStill) {
        m_sheet->setStillsMade(finishedCount);
        return;
    }
    finishLoading();
}

void AppDelegate::finishLoading()
{
    // The window is usable once the start still is in; the others fill in behind.
    const FileProbe &probe = *m_globalFP;
    m_sheet->endAnalyzing();
    m_window->setWork(MainWindow::Work::None);
    m_window->enableControls(Opener::startStill);
    m_loaded = true;
    m_size.load(probe.videoWidth.value_or(0), probe.videoHeight.value_or(0));
    m_window->setInputSize(m_size.state().originalWidth, m_size.state().originalHeight);
    applySize();
    m_window->setInputFile(probe.fileFullPath.value_or(*m_opening));
    openEnded(true);
}

void AppDelegate::openEnded(bool accepted)
{
    m_opening.reset();
    emit videoOpened(accepted);
    if (const std::optional<QString> next = std::exchange(m_nextOpen, std::nullopt); next && !m_quitting)
        openFile(*next);
}

// ---------------------------------------------------------------- saving and the resize

void AppDelegate::saveRequested()
{
    if (m_quitting || isResizing())
        return;
    if (queueShown()) {
        m_queue->startRequested();
        return;
    }
    // A size the encoder cannot make is said before any panel, with one that would work.
    if (const std::optional<SizeProblem> problem = SizeModel::problemWith(m_size.state().widthText, m_size.state().heightText)) {
        Alert::present(m_window.get(), Alert::Style::Warning, problem->text, problem->informative);
        return;
    }
    // So is a limit that no watchable video of this frame fits in.
    if (m_fitOn && m_globalFP) {
        const std::optional<qint64> limit = fitLimit();
        if (!limit) {
            Alert::present(m_window.get(), Alert::Style::Warning, QStringLiteral("Enter the size to fit in."),
                           QStringLiteral("“Fit in” takes the largest file size in megabytes, such as 8 or 24.5."));
            return;
        }
        FitPlan::Input input = FitPlan::inputFor(*m_globalFP, FieldValue::integerValue(m_size.state().widthText),
                                                 FieldValue::integerValue(m_size.state().heightText), *limit);
        input.defaultQualityBytes = defaultQualityEstimate();
        const FitPlan plan = FitPlan::compute(input);
        if (!plan.usable()) {
            Alert::present(m_window.get(), Alert::Style::Warning,
                           QStringLiteral("The video cannot fit in %1.").arg(Utils::unbroken(FitPlan::megabytesText(*limit, 3))),
                           plan.refusal);
            return;
        }
    }
    showSavePanel(saveFolder(), QStringLiteral("Resized"));
}

QString AppDelegate::saveFolder() const
{
    if (const QString last = rememberedFolder(saveFolderKey); !last.isEmpty())
        return last;
    return m_globalFP && m_globalFP->fileFullPath ? QFileInfo(*m_globalFP->fileFullPath).absolutePath() : QString();
}

void AppDelegate::showSavePanel(const QString &folder, const QString &name)
{
    if (m_quitting)
        return;
    auto *panel = new QFileDialog(m_window.get(), QStringLiteral("Save Resized Video"), folder);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setNameFilter(QStringLiteral("MPEG-4 video (*.mp4)"));
    panel->setDefaultSuffix(QStringLiteral("mp4"));
    panel->selectFile(name);
    panel->setWindowModality(Qt::WindowModal);
    connect(panel, &QFileDialog::finished, this, [this, panel](int response) { savePanelDidEnd(response, panel); });
    Alert::centreOn(panel, m_window.get());
    panel->open();
}

void AppDelegate::savePanelDidEnd(int response, QFileDialog *panel)
{
    // The panel's replace question runs an event loop of its own; a quit may have come in it.
    if (m_quitting || response != QDialog::Accepted || isResizing())
        return;
    const QStringList files = panel->selectedFiles();
    if (files.isEmpty())
        return;
    QString outputPath = files.first();
    const QString folder = panel->directory().absolutePath();
    rememberFolder(saveFolderKey, folder);
    // Every output is an mp4, as the panel's single type says. The panel asked about the name as
    // typed; a file at the name with the extension added gets its own question.
    if (QFileInfo(outputPath).suffix().toLower() != QStringLiteral("mp4")) {
        outputPath += QStringLiteral(".mp4");
        const QFileInfo final(outputPath);
        if (final.exists() || final.isSymLink()) {
            askToReplace(outputPath);
            return;
        }
    }
    startResizeTo(outputPath, folder);
}

void AppDelegate::askToReplace(const QString &outputPath)
{
    const QFileInfo final(outputPath);
    Alert::present(m_window.get(), Alert::Style::Warning,
                   QStringLiteral("“%1” already exists. Do you want to replace it?").arg(final.fileName()),
                   QStringLiteral("A file with the same name already exists in “%1”. Replacing it will overwrite its contents.")
                       .arg(final.absolutePath()),
                   {QStringLiteral("Cancel"), QStringLiteral("Replace")}, [this, outputPath, final](int response) {
                       if (m_quitting || isResizing())
                           return;
                       // Cancel goes back to the panel, as the panel's own question does.
                       if (response == Alert::firstButton + 1)
                           startResizeTo(outputPath, final.absolutePath());
                       else
                           showSavePanel(final.absolutePath(), final.completeBaseName());
                   });
}

void AppDelegate::startResizeTo(const QString &outputPath, const QString &folder)
{
    if (!m_globalFP || !m_globalFP->fileFullPath)
        return;
    const QString inputPath = *m_globalFP->fileFullPath;

    // The same text, or the same file by another name (a link, another spelling).
    const bool same = inputPath.normalized(QString::NormalizationForm_C) == outputPath.normalized(QString::NormalizationForm_C)
                      || OutputFile::isSameFile(inputPath, outputPath);
    if (same) {
        // The panel stays up for another choice, with the alert over it.
        showSavePanel(folder, QFileInfo(outputPath).fileName());
        Alert::present(m_window.get(), Alert::Style::Informational,
                       QStringLiteral("Input file name is same as the output file name!"),
                       QStringLiteral("Please specify a different file to save."));
        return;
    }
    // The input seen through another view of its folder, or a place that goes at quit.
    if (const QString refusal = OutputFile::refusalOf(inputPath, outputPath, m_temporaryFolder.path()); !refusal.isEmpty()) {
        showSavePanel(folder, QFileInfo(outputPath).fileName());
        Alert::present(m_window.get(), Alert::Style::Warning, QStringLiteral("The video cannot be saved there."),
                       refusal + QStringLiteral("\n\nPlease specify a different file to save."));
        return;
    }

    if (m_session)
        m_session->deleteLater();
    auto *session = new ResizeSession(this);
    m_session = session;
    connect(session, &ResizeSession::progress, m_sheet, &ProgressSheet::setPercent);
    // Any word from the tool shows it is not hung.
    connect(session, &ResizeSession::jobStarted, m_sheet, [this](const ResizeJob *job) {
        connect(job, &ResizeJob::standardErrorChunk, m_sheet, &ProgressSheet::noteToolOutput);
    });
    connect(session, &ResizeSession::finished, this, &AppDelegate::resizeEnded);
    // Work files are noted there, so that a start after a crash removes them.
    session->setPrivateFolder(m_temporaryFolder.path());
    if (m_fitOn)
        session->setFitLimit(fitLimit().value_or(0), defaultQualityEstimate());
    const QString failure = session->start(m_globalFP, outputPath, FieldValue::integerValue(m_size.state().widthText),
                                           FieldValue::integerValue(m_size.state().heightText));
    if (!failure.isEmpty()) {
        showFailureAlert(failure, QString());
        return;
    }
    // The resize has every core it can get; the stills still to come and the estimate wait for it.
    m_opener->setStillsLowPriority(true);
    m_estimate->setHeld(true);
    m_window->setWork(MainWindow::Work::Resizing);
    Alert::centreOn(m_sheet, m_window.get());
    m_sheet->beginResizing(session->hasKnownDuration());
    emit resizeStarted(session);
}

void AppDelegate::resizeEnded(const ResizeOutcome &outcome)
{
    m_sheet->endResizing();
    m_window->setWork(MainWindow::Work::None);
    m_opener->setStillsLowPriority(false);
    m_estimate->setHeld(m_opener->isMakingStills());
    if (outcome.cancelled) {
        m_window->showStatus(QStringLiteral("Resize cancelled"));
        emit resizeFinished(false);
        return;
    }
    if (!outcome.succeeded) {
        showFailureAlert(outcome.failureText, outcome.failureDetails);
        emit resizeFinished(false);
        return;
    }
    showSuccessAlert(outcome);
    emit resizeFinished(true);
}

void AppDelegate::showSuccessAlert(const ResizeOutcome &outcome)
{
    auto record = std::make_shared<const FileProbe>(*outcome.output);
    const QString notice = outcome.notice;
    const QString path = record->fileFullPath.value_or(QString());
    QString informative =
        QStringLiteral("Input Resolution: %1 x %2 (%3)\nOutput Resolution: %4 x %5 (%6)")
            .arg(m_globalFP->videoWidth.value_or(0))
            .arg(m_globalFP->videoHeight.value_or(0))
            .arg(Utils::unbroken(m_globalFP->fileSizeHuman.value_or(QString())))
            .arg(record->videoWidth.value_or(0))
            .arg(record->videoHeight.value_or(0))
            .arg(Utils::unbroken(record->fileSizeHuman.value_or(QString())));
    // What was foretold or asked for beside what came, so that the next estimate is trusted.
    const qint64 bytes = qint64(record->fileSize.value_or(0));
    if (outcome.limitBytes > 0) {
        informative += QStringLiteral("\nSize: %1 of %2")
                           .arg(Utils::unbroken(FitPlan::reachedText(bytes, outcome.limitBytes)),
                                Utils::unbroken(FitPlan::megabytesText(outcome.limitBytes, 3)));
    } else if (m_lastEstimate && m_lastEstimate->width == record->videoWidth.value_or(0)
               && m_lastEstimate->height == record->videoHeight.value_or(0)) {
        informative += QStringLiteral("\nEstimated: about %1, actual: %2").arg(Utils::byteSizeText(m_lastEstimate->bytes), Utils::byteSizeText(bytes));
    }
    // Where the file went.
    informative += QStringLiteral("\n\nSaved as “%1” in %2").arg(QFileInfo(path).fileName(), QFileInfo(path).absolutePath());
    if (!notice.isEmpty())
        informative += QStringLiteral("\n\n") + notice;
    Alert::present(m_window.get(), Alert::Style::Informational, QStringLiteral("Video Resized Successfully!"),
                   informative, {QStringLiteral("OK"), QStringLiteral("Show in Folder"), QStringLiteral("Play Video")},
                   [this, record](int response) { resultAlertDidEnd(response, *record); });
}

void AppDelegate::resultAlertDidEnd(int response, const FileProbe &output)
{
    const QString path = output.fileFullPath.value_or(QString());
    // The desktop may have no player or file manager; the user learns where the file is anyway.
    if (response == Alert::firstButton + 2) {
        m_desktop->openFile(path, [this, path](bool taken) {
            if (!taken && !m_quitting)
                Alert::present(m_window.get(), Alert::Style::Warning, QStringLiteral("The video could not be played."),
                               QStringLiteral("No video player is set up on this desktop. The video is at:\n%1").arg(path));
        });
    } else if (response == Alert::firstButton + 1) {
        m_desktop->revealFile(output.fileFullURL.value_or(QUrl::fromLocalFile(path)), [this, path](bool taken) {
            if (!taken && !m_quitting)
                Alert::present(m_window.get(), Alert::Style::Warning, QStringLiteral("The folder could not be shown."),
                               QStringLiteral("No file manager is set up on this desktop. The video is at:\n%1").arg(path));
        });
    }
}

void AppDelegate::showFailureAlert(const QString &sentence, const QString &details)
{
    QMessageBox *box = Alert::present(m_window.get(), Alert::Style::Warning, QStringLiteral("Video Resize Failed!"), sentence);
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
    if (const QString support = supportEmail(); !support.isEmpty())
        text += QStringLiteral("\nQuestions? %1").arg(support);
    Alert::present(m_window.get(), Alert::Style::Default, QStringLiteral("Questions?"), text, {QStringLiteral("OK")});
}
