#include "app/appdelegate.h"

#include "app/alert.h"
#include "app/desktopservices.h"
#include "app/doubleslider.h"
#include "transcode/mediatools.h"
#include "transcode/outputfile.h"
#include "transcode/posterstills.h"
#include "transcode/resizearguments.h"
#include "transcode/resizeprogress.h"
#include "util/fieldvalue.h"
#include "views/imagedropview.h"
#include "views/notificationcenter.h"
#include "views/viewstyling.h"

#include "ui_mainwindow.h"
#include "ui_progresswindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPromise>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QThread>
#include <QThreadPool>
#include <QToolBar>

#include <cmath>
#include <limits>

namespace {

const QString scaleTitle = QStringLiteral("Scale:");
const QString widthTitle = QStringLiteral("Width:");
const QString heightTitle = QStringLiteral("Height:");

QString clockText(qint64 seconds)
{
    const qint64 h = seconds / 3600;
    const qint64 m = seconds / 60 % 60;
    const qint64 s = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QChar(u'0')).arg(s, 2, 10, QChar(u'0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QChar(u'0'));
}

} // namespace

AppDelegate::AppDelegate(const QString &temporaryBase, QObject *parent)
    : QObject(parent)
    , m_ui(std::make_unique<Ui::MainWindow>())
    , m_progressUi(std::make_unique<Ui::ProgressWindow>())
    , m_window(std::make_unique<QMainWindow>())
    , m_desktop(std::make_unique<DesktopServices>())
    , m_temporaryFolder(temporaryBase)
{
    m_ui->setupUi(m_window.get());
    window = m_window.get();

    progressWindow = new QDialog(window);
    m_progressUi->setupUi(progressWindow);
    progressWindow->setWindowModality(Qt::WindowModal);

    saveBTN = m_ui->saveBTN;
    saveMenuBTN = m_ui->saveMenuBTN;
    inputLBL = m_ui->inputLBL;
    proportionalCBX = m_ui->proportionalCBX;
    sliderTitleLBL = m_ui->sliderTitleLBL;
    sizeSLDR = m_ui->sizeSLDR;
    widthTF = m_ui->widthTF;
    heightTF = m_ui->heightTF;
    posterView = m_ui->posterView;
    progressTitle = m_progressUi->progressTitle;
    progressBar = m_progressUi->progressBar;
    progressCancel = m_progressUi->progressCancel;
    progressTimeLBL = m_progressUi->progressTimeLBL;

    // The poster slider sits in the toolbar, between the file and help items.
    auto *sliderBox = new QWidget(window);
    auto *sliderLayout = new QHBoxLayout(sliderBox);
    sliderLayout->setContentsMargins(12, 0, 12, 0);
    auto *sliderCaption = new QLabel(QStringLiteral("Still:"), sliderBox);
    posterPositionSlider = new QSlider(Qt::Horizontal, sliderBox);
    posterPositionSlider->setObjectName(QStringLiteral("posterPositionSlider"));
    posterPositionSlider->setRange(1, PosterStills::stillCount);
    posterPositionSlider->setSingleStep(1);
    posterPositionSlider->setPageStep(1);
    posterPositionSlider->setTickPosition(QSlider::TicksBelow);
    posterPositionSlider->setTickInterval(1);
    posterPositionSlider->setValue(6);
    posterPositionSlider->setMinimumWidth(180);
    posterPositionSlider->setMaximumWidth(320);
    posterPositionSlider->setToolTip(QStringLiteral("Choose the still shown"));
    sliderLayout->addWidget(sliderCaption);
    sliderLayout->addWidget(posterPositionSlider);
    posterPositionSliderTBI = m_ui->toolBar->insertWidget(m_ui->helpBTN, sliderBox);
    posterPositionSliderTBI->setObjectName(QStringLiteral("posterPositionSliderTBI"));
    // Help sits at the far end of the toolbar.
    auto *toolBarSpacer = new QWidget(window);
    toolBarSpacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_ui->toolBar->insertWidget(m_ui->helpBTN, toolBarSpacer);

    ViewStyling::applyDynamicProperties(window);

    connect(m_ui->openMenuBTN, &QAction::triggered, this, &AppDelegate::openMenuBTNClicked);
    connect(m_ui->openToolBarBTN, &QAction::triggered, this, &AppDelegate::openToolBarBTNClicked);
    connect(m_ui->saveMenuBTN, &QAction::triggered, this, &AppDelegate::saveMenuBTNClicked);
    connect(m_ui->saveBTN, &QAction::triggered, this, &AppDelegate::saveBTNClicked);
    connect(m_ui->helpBTN, &QAction::triggered, this, &AppDelegate::helpBTNClickedWithSender);
    connect(m_ui->helpMenuBTN, &QAction::triggered, this, &AppDelegate::helpBTNClickedWithSender);
    connect(m_ui->quitMenuBTN, &QAction::triggered, this, [] { QCoreApplication::quit(); });
    connect(proportionalCBX, &QCheckBox::clicked, this, &AppDelegate::proportionalCBXClicked);
    connect(sizeSLDR, &QSlider::valueChanged, this, &AppDelegate::sizeSLDRChanged);
    connect(sizeSLDR, &QSlider::valueChanged, this, &AppDelegate::showSizePercent);
    connect(widthTF, &QLineEdit::editingFinished, this, &AppDelegate::widthTFChanged);
    connect(heightTF, &QLineEdit::editingFinished, this, &AppDelegate::heightTFChanged);
    connect(posterPositionSlider, &QSlider::valueChanged, this, &AppDelegate::posterPositionSliderChanged);
    connect(progressCancel, &QPushButton::clicked, this, &AppDelegate::closeBTNInsideProgressWindowClicked);
    // The sheet only goes away when its work ends: Escape and the close button mean cancel, or nothing.
    progressWindow->installEventFilter(this);

    m_progressClock.setInterval(1000);
    connect(&m_progressClock, &QTimer::timeout, this, &AppDelegate::updateProgressTime);
}

AppDelegate::~AppDelegate()
{
    applicationWillTerminate();
    NotificationCenter::defaultCenter().removeObserver(this);
}

void AppDelegate::applicationDidFinishLaunching()
{
    setUpWindow();
}

void AppDelegate::applicationWillTerminate()
{
    // A running transcoder is stopped and its unfinished file removed.
    if (globalProcess && globalProcess->isRunning())
        delete globalProcess.data();
    if (m_job) {
        QFile::remove(m_job->workPath);
        m_job.reset();
    }
    clearTemporaryFolder();
}

void AppDelegate::setUpWindow()
{
    widthTF->installEventFilter(this);
    heightTF->installEventFilter(this);
    NotificationCenter::defaultCenter().addObserver(
        this, QString::fromLatin1(fileAddedByDragAndDropNotification),
        [this](const Notification &notification) { fileAddedByDragAndDropWithNotification(notification); });
    if (const QString base = m_temporaryFolder.base(); !base.isEmpty())
        TemporaryFolder::removeStale(base);
    clearTemporaryFolder();
    resetControls();
}

void AppDelegate::clearTemporaryFolder()
{
    m_temporaryFolder.clear();
}

QString AppDelegate::temporaryFolderPath()
{
    return m_temporaryFolder.path();
}

void AppDelegate::setDesktopServices(std::unique_ptr<DesktopServices> services)
{
    m_desktop = std::move(services);
}

void AppDelegate::resetControls()
{
    inputLBL->setText(QStringLiteral("Input: 0 x 0"));
    proportionalCBX->setEnabled(false);
    proportionalCBX->setChecked(true);
    sizeSLDR->setEnabled(false);
    widthTF->setEnabled(false);
    heightTF->setEnabled(false);
    widthTF->setText(QString::number(0));
    heightTF->setText(QString::number(0));
    sliderTitleLBL->setText(scaleTitle);
    currentFocussedTF = QStringLiteral("None");
    posterPositionSliderTBI->setEnabled(false);
    posterPositionSlider->setEnabled(false);
    {
        const QSignalBlocker blocker(posterPositionSlider);
        posterPositionSlider->setValue(6);
    }
    saveBTN->setEnabled(false);
    saveMenuBTN->setEnabled(false);
}

// ---------------------------------------------------------------- opening

void AppDelegate::openMenuBTNClicked()
{
    showOpenPanel();
}

void AppDelegate::openToolBarBTNClicked()
{
    showOpenPanel();
}

void AppDelegate::showOpenPanel()
{
    auto *panel = new QFileDialog(window, QStringLiteral("Open Video"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setWindowModality(Qt::WindowModal);
    connect(panel, &QFileDialog::finished, this, [this, panel](int result) { openPanelDidEnd(result, panel); });
    panel->open();
}

void AppDelegate::openPanelDidEnd(int response, QFileDialog *panel)
{
    if (response != QDialog::Accepted)
        return;
    const QList<QUrl> urls = panel->selectedUrls();
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return;
    panel->close();
    // Open once the panel is gone, not from inside its signal.
    QMetaObject::invokeMethod(this, [this, url = urls.first()] { openVideo(url); }, Qt::QueuedConnection);
}

void AppDelegate::fileAddedByDragAndDropWithNotification(const Notification &notification)
{
    const QUrl url = notification.userInfo.value(QStringLiteral("key")).toUrl();
    // The drop is acknowledged to the dragging program first; opening then runs on its own.
    QMetaObject::invokeMethod(this, [this, url] { openVideo(url); }, Qt::QueuedConnection);
}

void AppDelegate::openVideo(const QUrl &fileURL)
{
    // One open at a time; the analysing sheet covers the window meanwhile.
    if (m_opening || m_job)
        return;
    m_opening = true;

    resetControls();
    const QString path = fileURL.toLocalFile();
    globalFP = std::make_shared<const FileProbe>(path);

    const FileProbe &probe = *globalFP;
    if (QFileInfo(fileURL.fileName()).suffix().toLower() == QStringLiteral("vob")) {
        Alert::present(window, Alert::Style::Default, QStringLiteral("Plenmoor cannot open .VOB files."),
                       QStringLiteral("Questions? : ") + supportEmail());
        m_opening = false;
        emit videoOpened(false);
        return;
    }

    const bool accepted = probe.isValidMediaFile && !probe.hasErrors && !probe.isEncrypted && probe.hasVideoTrack
                          && probe.videoWidth.value_or(0) != 0 && probe.videoHeight.value_or(0) != 0;
    if (!accepted) {
        Alert::present(window, Alert::Style::Default,
                       QStringLiteral("Seems to be an unsupported file.\nDoes the video play in a video player?"),
                       QStringLiteral("Please try opening some other file or contact : ") + supportEmail());
        m_opening = false;
        emit videoOpened(false);
        return;
    }

    const QString input = probe.fileFullPath.value_or(path);
    extractPosterStills(input, probe.duration, StillTiming::read(input, probe.startTimeText, probe.videoTimeBase));
    enableControls();
    loadInputSize();
    window->setWindowFilePath(probe.fileFullPath.value_or(path));
    m_opening = false;
    emit videoOpened(true);
}

void AppDelegate::enableControls()
{
    proportionalCBX->setEnabled(true);
    proportionalCBX->setChecked(true);
    sizeSLDR->setEnabled(true);
    widthTF->setEnabled(true);
    heightTF->setEnabled(true);
    sliderTitleLBL->setText(scaleTitle);
    currentFocussedTF = QStringLiteral("None");
    posterPositionSliderTBI->setEnabled(true);
    posterPositionSlider->setEnabled(true);
    {
        const QSignalBlocker blocker(posterPositionSlider);
        posterPositionSlider->setValue(startStill);
    }
    showPosterStill();
}

void AppDelegate::loadInputSize()
{
    originalWidth = globalFP->videoWidth.value_or(0);
    originalHeight = globalFP->videoHeight.value_or(0);
    originalRatio = double(originalWidth) / double(originalHeight);
    inputLBL->setText(QStringLiteral("Input: %1 x %2").arg(originalWidth).arg(originalHeight));
    sizeSLDR->setDoubleValue(100);
    showSizePercent();
    widthTF->setText(QString::number(originalWidth));
    heightTF->setText(QString::number(originalHeight));
    saveBTN->setEnabled(true);
    saveMenuBTN->setEnabled(true);
}

// ---------------------------------------------------------------- poster stills

void AppDelegate::extractPosterStills(const QString &inputPath, double duration,
                                      const std::optional<StillTiming> &timing)
{
    beginAnalyzingSheet();
    m_stillAhead = {};
    PosterStills stills;
    stills.setDecoderThreadsForCores(QThread::idealThreadCount());
    QEventLoop loop;
    const QString folder = stillsFolder();
    // Runs that end in one pass of the event loop are shown as one: only the last would be painted.
    QString latestStill;
    QTimer preview;
    preview.setSingleShot(true);
    connect(&preview, &QTimer::timeout, this, [this, &latestStill] { showStillPreview(latestStill); });
    connect(&stills, &PosterStills::stillFinished, this, [this, &folder, &latestStill, &preview](int n, int finishedCount) {
        const QString path = PosterStills::stillPath(folder, n);
        if (n == startStill)
            decodeStillAhead(path);
        // The last one would never be painted: enableControls() shows the start still right after.
        if (finishedCount < PosterStills::stillCount) {
            latestStill = path;
            preview.start(0);
        }
        progressBar->setValue((finishedCount - 1) * 10);
    });
    connect(&stills, &PosterStills::finished, &loop, &QEventLoop::quit);
    stills.start(MediaTools::locate(QString::fromLatin1(MediaTools::creator)), inputPath, duration, folder, timing);
    // The sheet blocks the window; the event loop keeps it painting while the runs go on.
    if (stills.isRunning())
        loop.exec();
    endAnalyzingSheet();
}

void AppDelegate::showPosterStill()
{
    const QString folder = stillsFolder();
    showStill(folder.isEmpty() ? QString() : PosterStills::stillPath(folder, posterPositionSlider->value()));
}

void AppDelegate::showStillPreview(const QString &path)
{
    // Decoded at the size the view shows it: a full 4K decode on this thread, while the runs fill
    // every core, held the window for a quarter of a second.
    QImageReader reader(path);
    const QSize natural = reader.size();
    const QSize shown = (QSizeF(posterView->contentsRect().size()) * posterView->devicePixelRatioF()).toSize();
    if (natural.isValid() && !shown.isEmpty() && (natural.width() > shown.width() || natural.height() > shown.height()))
        reader.setScaledSize(natural.scaled(shown, Qt::KeepAspectRatio));
    posterView->setImage(reader.read());
}

void AppDelegate::decodeStillAhead(const QString &path)
{
    // Decoded on a pool thread while the other runs go on; on this thread, at the end of the open,
    // a 4K still held the window for 50 ms.
    auto promise = std::make_shared<QPromise<QImage>>();
    m_stillAhead = {path, promise->future()};
    promise->start();
    QThreadPool::globalInstance()->start([promise, path] {
        promise->addResult(QImage(path));
        promise->finish();
    });
}

void AppDelegate::showStill(const QString &path)
{
    // Let go of the shown still before decoding the next: a 4K still is 32 MiB, and two at once
    // were most of the window's peak.
    posterView->setImage(QImage());
    const StillAhead ahead = std::exchange(m_stillAhead, {});
    if (path.isEmpty())
        return;
    posterView->setImage(path == ahead.path && ahead.image.isValid() ? ahead.image.result() : QImage(path));
}

QString AppDelegate::stillsFolder()
{
    // Without a usable private folder there are no stills; never "/Images".
    const QString temporary = m_temporaryFolder.path();
    return temporary.isEmpty() ? QString() : PosterStills::stillsFolder(temporary);
}

void AppDelegate::posterPositionSliderChanged()
{
    showPosterStill();
}

// ---------------------------------------------------------------- size controls

qint64 AppDelegate::even(double x)
{
    // Halves go away from zero; far out of range saturates instead of overflowing.
    constexpr double limit = double(std::numeric_limits<qint64>::max() / 2);
    const double half = std::round(x * 0.5);
    if (std::isnan(half))
        return 0;
    if (half >= limit)
        return std::numeric_limits<qint64>::max() / 2 * 2;
    if (half <= -limit)
        return -(std::numeric_limits<qint64>::max() / 2 * 2);
    return 2 * qint64(half);
}

void AppDelegate::proportionalCBXClicked()
{
    if (proportionalCBX->isChecked()) {
        sliderTitleLBL->setText(scaleTitle);
        currentFocussedTF = QStringLiteral("None");
        const double q = sizeSLDR->doubleValue() / 100;
        widthTF->setText(QString::number(even(double(originalWidth) * q)));
        heightTF->setText(QString::number(even(q * double(originalHeight))));
    } else {
        heightTF->setFocus(Qt::OtherFocusReason);
        sliderTitleLBL->setText(heightTitle);
        currentFocussedTF = QStringLiteral("HeightTF");
    }
}

void AppDelegate::sizeSLDRChanged()
{
    const QString mode = sliderTitleLBL->text();
    const double q = sizeSLDR->doubleValue() / 100;
    if (mode == widthTitle) {
        widthTF->setText(QString::number(even(q * double(originalWidth))));
    } else if (mode == heightTitle) {
        heightTF->setText(QString::number(even(q * double(originalHeight))));
    } else {
        widthTF->setText(QString::number(even(double(originalWidth) * q)));
        heightTF->setText(QString::number(even(q * double(originalHeight))));
    }
}

void AppDelegate::widthTFChanged()
{
    const qint64 w = FieldValue::integerValue(widthTF->text());
    if (w % 2 != 0)
        widthTF->setText(QString::number(w - 1));
    const double d = FieldValue::doubleValue(widthTF->text());
    if (sliderTitleLBL->text() == scaleTitle)
        heightTF->setText(QString::number(even(d / originalRatio)));
    sizeSLDR->setDoubleValue(d / double(originalWidth) * 100);
    showSizePercent();
}

void AppDelegate::heightTFChanged()
{
    const qint64 h = FieldValue::integerValue(heightTF->text());
    if (h % 2 != 0)
        heightTF->setText(QString::number(h - 1));
    const double d = FieldValue::doubleValue(heightTF->text());
    if (sliderTitleLBL->text() == scaleTitle)
        widthTF->setText(QString::number(even(d * originalRatio)));
    sizeSLDR->setDoubleValue(d / double(originalHeight) * 100);
    showSizePercent();
}

void AppDelegate::widthTFClickedWithSender()
{
    if (!proportionalCBX->isChecked()) {
        sliderTitleLBL->setText(widthTitle);
        currentFocussedTF = QStringLiteral("WidthTF");
    }
    sizeSLDR->setDoubleValue(FieldValue::doubleValue(widthTF->text()) / double(originalWidth) * 100);
    showSizePercent();
}

void AppDelegate::heightTFClickedWithSender()
{
    if (!proportionalCBX->isChecked()) {
        sliderTitleLBL->setText(heightTitle);
        currentFocussedTF = QStringLiteral("HeightTF");
    }
    sizeSLDR->setDoubleValue(FieldValue::doubleValue(heightTF->text()) / double(originalHeight) * 100);
    showSizePercent();
}

void AppDelegate::showSizePercent()
{
    m_ui->sizePercentLBL->setText(QStringLiteral("%1 %").arg(QLocale().toString(sizeSLDR->doubleValue(), 'f', 1)));
}

bool AppDelegate::eventFilter(QObject *watched, QEvent *event)
{
    // A primary-button click on a size field; the field still gets the click.
    if ((watched == widthTF || watched == heightTF) && event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        auto *field = static_cast<QWidget *>(watched);
        if (mouse->button() == Qt::LeftButton && field->rect().contains(mouse->position().toPoint())) {
            if (watched == widthTF)
                widthTFClickedWithSender();
            else
                heightTFClickedWithSender();
        }
        return false;
    }
    if (watched == progressWindow) {
        const bool escape = event->type() == QEvent::KeyPress
                            && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape;
        if (escape || event->type() == QEvent::Close) {
            if (progressCancel->isVisible())
                closeBTNInsideProgressWindowClicked();
            event->ignore();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------- saving and the run

void AppDelegate::saveBTNClicked()
{
    showSavePanel();
}

void AppDelegate::saveMenuBTNClicked()
{
    showSavePanel();
}

void AppDelegate::showSavePanel()
{
    presentSavePanel(QString(), QStringLiteral("Resized"));
}

void AppDelegate::presentSavePanel(const QString &folder, const QString &name)
{
    auto *panel = new QFileDialog(window, QStringLiteral("Save Resized Video"), folder);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setNameFilter(QStringLiteral("MPEG-4 video (*.mp4)"));
    panel->setDefaultSuffix(QStringLiteral("mp4"));
    panel->selectFile(name);
    panel->setWindowModality(Qt::WindowModal);
    connect(panel, &QFileDialog::finished, this, [this, panel](int result) { savePanelDidEnd(result, panel); });
    panel->open();
}

void AppDelegate::savePanelDidEnd(int response, QFileDialog *panel)
{
    if (response != QDialog::Accepted)
        return;
    const QStringList files = panel->selectedFiles();
    if (files.isEmpty())
        return;
    QString outputPath = files.first();
    // Every output is an mp4, as the panel's single type says.
    if (QFileInfo(outputPath).suffix().toLower() != QStringLiteral("mp4"))
        outputPath += QStringLiteral(".mp4");
    if (!globalFP || !globalFP->fileFullPath)
        return;
    const QString inputPath = *globalFP->fileFullPath;

    // The same text, or the same file by another name (a link, another spelling).
    const bool same = inputPath.normalized(QString::NormalizationForm_C) == outputPath.normalized(QString::NormalizationForm_C)
                      || OutputFile::isSameFile(inputPath, outputPath);
    if (same) {
        // The panel stays up for another choice, with the alert over it.
        presentSavePanel(panel->directory().absolutePath(), QFileInfo(outputPath).fileName());
        Alert::present(window, Alert::Style::Informational,
                       QStringLiteral("Input file name is same as the output file name!"),
                       QStringLiteral("Please specify a different file to save."));
        return;
    }
    panel->close();

    QString reason;
    const QString workPath = OutputFile::createTemporaryBeside(outputPath, &reason);
    if (workPath.isEmpty()) {
        showFailureAlert(reason);
        return;
    }
    const qint64 width = FieldValue::integerValue(widthTF->text());
    const qint64 height = FieldValue::integerValue(heightTF->text());
    m_job = Job{outputPath, workPath, width, height};
    const QStringList arguments = resizeArguments(*globalFP, inputPath, workPath, width, height);
    startResize(outputPath, workPath, arguments);
}

void AppDelegate::startResize(const QString &outputPath, const QString &workPath, const QStringList &arguments)
{
    isProcessCancelledByUser = false;
    QMetaObject::invokeMethod(
        this, [this, arguments, outputPath, workPath] { runResize(arguments, outputPath, workPath); },
        Qt::QueuedConnection);
}

void AppDelegate::runResize(const QStringList &arguments, const QString &outputPath, const QString &workPath)
{
    Q_UNUSED(outputPath);
    Q_UNUSED(workPath);
    // A quit between the save and this queued start has dropped the job and its file already.
    if (!m_job)
        return;
    beginResizingSheet();
    if (globalProcess)
        globalProcess->deleteLater();
    auto *job = new ResizeJob(this);
    connect(job, &ResizeJob::standardErrorChunk, this, &AppDelegate::readResizeProgress);
    connect(job, &ResizeJob::finished, this, &AppDelegate::resizeEnded);
    // A cancel that came before the launch stops the child as soon as it exists.
    if (isProcessCancelledByUser.value_or(false))
        job->cancel();
    // A missing tool is named by where it should be, so the failure alert says something useful.
    const QString creator = QString::fromLatin1(MediaTools::creator);
    const QString tool = MediaTools::locate(creator);
    job->start(tool.isEmpty() ? QDir(MediaTools::resourceFolder()).filePath(creator) : tool, arguments);
    globalProcess = job;
}

void AppDelegate::readResizeProgress(const QByteArray &chunk)
{
    const std::optional<double> seconds = ResizeProgress::elapsedSeconds(chunk);
    if (!seconds || !globalFP)
        return;
    const double duration = globalFP->duration;
    if (!(duration > 0) || !std::isfinite(duration))
        return; // the bar stays busy
    setProgressPercent(*seconds / duration * 100);
}

void AppDelegate::setProgressPercent(double percent)
{
    lastProgressPercent = percent;
    progressBar->setValue(int(std::clamp(percent, 0.0, 100.0)));
    updateProgressTime();
}

void AppDelegate::resizeEnded(const ResizeResult &result)
{
    endResizingSheet();
    const FileProbe output(m_job ? m_job->workPath : QString());
    finishResize(output, result);
}

// ---------------------------------------------------------------- sheet, completion, help

void AppDelegate::beginAnalyzingSheet()
{
    progressCancel->hide();
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressTimeLBL->hide();
    progressTitle->setText(QStringLiteral("Analyzing Video..."));
    progressWindow->open();
}

void AppDelegate::endAnalyzingSheet()
{
    progressBar->setValue(0);
    progressWindow->done(QDialog::Accepted);
    progressCancel->show();
}

void AppDelegate::beginResizingSheet()
{
    const bool knownDuration = globalFP && globalFP->duration > 0 && std::isfinite(globalFP->duration);
    progressBar->setRange(0, knownDuration ? 100 : 0); // a busy bar when no percentage can be had
    progressBar->setValue(0);
    lastProgressPercent.reset();
    progressTitle->setText(QStringLiteral("Resizing Video..."));
    progressCancel->show();
    progressTimeLBL->show();
    m_resizeClock.start();
    m_progressClock.start();
    updateProgressTime();
    progressWindow->open();
}

void AppDelegate::endResizingSheet()
{
    m_progressClock.stop();
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressCancel->hide();
    progressWindow->done(QDialog::Accepted);
}

void AppDelegate::updateProgressTime()
{
    if (!m_resizeClock.isValid())
        return;
    const qint64 elapsed = m_resizeClock.elapsed() / 1000;
    QString text = QStringLiteral("Elapsed %1").arg(clockText(elapsed));
    // An estimate only once there is enough progress to go on.
    if (lastProgressPercent && *lastProgressPercent >= 1 && *lastProgressPercent < 100 && m_resizeClock.elapsed() >= 2000) {
        const double p = *lastProgressPercent;
        const auto remaining = qint64(std::ceil(double(m_resizeClock.elapsed()) / 1000 * (100 - p) / p));
        text += QStringLiteral(" · about %1 left").arg(clockText(remaining));
    }
    progressTimeLBL->setText(text);
}

void AppDelegate::closeBTNInsideProgressWindowClicked()
{
    if (globalProcess && globalProcess->isRunning())
        globalProcess->cancel();
    isProcessCancelledByUser = true;
}

void AppDelegate::finishResize(const FileProbe &output, const ResizeResult &result)
{
    const std::optional<Job> job = std::exchange(m_job, std::nullopt);
    if (!job) {
        emit resizeFinished(false);
        return;
    }
    if (isProcessCancelledByUser.value_or(false)) {
        QFile::remove(job->workPath);
        emit resizeFinished(false);
        return;
    }

    QString failure;
    if (!result.started) {
        failure = result.errorText;
    } else if (!result.normalExit || result.exitCode != 0) {
        // A crash or a kill says so first; the tool's last lines alone read like an ordinary run.
        QStringList lines = result.stderrTail;
        if (!result.errorText.isEmpty())
            lines.prepend(result.errorText);
        else if (lines.isEmpty())
            lines << QStringLiteral("The resize tool stopped with exit status %1.").arg(result.exitCode);
        failure = lines.join(u'\n');
    } else if (!output.isValidMediaFile || !output.hasVideoTrack) {
        failure = QStringLiteral("The resized file could not be read back as a video.");
    } else if (job->width > 0 && job->height > 0
               && (output.videoWidth != job->width || output.videoHeight != job->height)) {
        failure = QStringLiteral("The resized video is %1 x %2 instead of %3 x %4.")
                      .arg(output.videoWidth.value_or(0)).arg(output.videoHeight.value_or(0))
                      .arg(job->width).arg(job->height);
    } else if (QString reason; !OutputFile::commit(job->workPath, job->outputPath, &reason)) {
        failure = reason;
    }
    if (!failure.isEmpty()) {
        QFile::remove(job->workPath);
        showFailureAlert(failure);
        emit resizeFinished(false);
        return;
    }

    // The record describes the file at its final name.
    auto record = std::make_shared<FileProbe>(output);
    record->fileFullPath = job->outputPath;
    record->fileFullURL = QUrl::fromLocalFile(job->outputPath);

    const QString informative =
        QStringLiteral("Input Resolution: %1 x %2 (%3)\nOutput Resolution: %4 x %5 (%6)")
            .arg(globalFP->videoWidth.value_or(0))
            .arg(globalFP->videoHeight.value_or(0))
            .arg(globalFP->fileSizeHuman.value_or(QString()))
            .arg(record->videoWidth.value_or(0))
            .arg(record->videoHeight.value_or(0))
            .arg(record->fileSizeHuman.value_or(QString()));
    Alert::present(window, Alert::Style::Informational, QStringLiteral("Video Resized Successfully!"), informative,
                   {QStringLiteral("OK"), QStringLiteral("Show in Folder"), QStringLiteral("Play Video")},
                   [this, record](int response) { resultAlertDidEnd(response, *record); });
    emit resizeFinished(true);
}

void AppDelegate::showFailureAlert(const QString &details)
{
    Alert::present(window, Alert::Style::Informational, QStringLiteral("Video Resize Failed!"), details);
}

void AppDelegate::resultAlertDidEnd(int response, const FileProbe &output)
{
    if (response == Alert::firstButton + 2)
        m_desktop->openFile(output.fileFullPath.value_or(QString()));
    else if (response == Alert::firstButton + 1)
        m_desktop->revealFile(output.fileFullURL.value_or(QUrl()));
}

void AppDelegate::helpBTNClickedWithSender()
{
    showHelpAlert();
}

void AppDelegate::showHelpAlert()
{
    Alert::present(window, Alert::Style::Default, QStringLiteral("Questions?"), supportEmail(),
                   {QStringLiteral("OK")});
}

QString AppDelegate::supportEmail()
{
    return QStringLiteral(PLENMOOR_SUPPORT_EMAIL);
}
