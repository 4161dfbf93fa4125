#pragma once

#include "probe/fileprobe.h"
#include "transcode/posterstills.h"
#include "transcode/resizejob.h"
#include "util/temporaryfolder.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

class DesktopServices;
class DoubleSlider;
class ImageDropView;
class PosterStills;
class QAction;
class QCheckBox;
class QDialog;
class QFileDialog;
class QLabel;
class QLineEdit;
class QMainWindow;
class QProgressBar;
class QPushButton;
class QSlider;
struct Notification;

namespace Ui {
class MainWindow;
class ProgressWindow;
}

// The one controller: owns the window's state and every handler.
class AppDelegate final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppDelegate)

public:
    explicit AppDelegate(const QString &temporaryBase = TemporaryFolder::defaultBase(), QObject *parent = nullptr);
    ~AppDelegate() override;

    // Start-up and quit.
    void applicationDidFinishLaunching();
    void applicationWillTerminate();

    void setUpWindow();
    void clearTemporaryFolder();
    void resetControls();
    QString temporaryFolderPath();

    // Play and reveal go through this layer; tests replace it.
    void setDesktopServices(std::unique_ptr<DesktopServices> services);

    // Opening.
    void openMenuBTNClicked();
    void openToolBarBTNClicked();
    void showOpenPanel();
    void openPanelDidEnd(int response, QFileDialog *panel);
    void fileAddedByDragAndDropWithNotification(const Notification &notification);
    void openVideo(const QUrl &fileURL);
    void enableControls();
    void loadInputSize();

    // Poster stills.
    // `timing` lets stills that share a keyframe come out of one run (PosterStills::plan).
    void extractPosterStills(const QString &inputPath, double duration,
                             const std::optional<StillTiming> &timing = std::nullopt);
    void showPosterStill();
    void posterPositionSliderChanged();

    // Size controls.
    void proportionalCBXClicked();
    void sizeSLDRChanged();
    void widthTFChanged();
    void heightTFChanged();
    void widthTFClickedWithSender();
    void heightTFClickedWithSender();
    static qint64 even(double x);

    // Saving and the run.
    void saveBTNClicked();
    void saveMenuBTNClicked();
    void showSavePanel();
    void savePanelDidEnd(int response, QFileDialog *panel);
    void startResize(const QString &outputPath, const QString &workPath, const QStringList &arguments);
    void runResize(const QStringList &arguments, const QString &outputPath, const QString &workPath);
    void readResizeProgress(const QByteArray &chunk);

    // The progress sheet, completion and help.
    void beginAnalyzingSheet();
    void endAnalyzingSheet();
    void beginResizingSheet();
    void endResizingSheet();
    void closeBTNInsideProgressWindowClicked();
    void finishResize(const FileProbe &output, const ResizeResult &result);
    void resultAlertDidEnd(int response, const FileProbe &output);
    void helpBTNClickedWithSender();
    void showHelpAlert();

    static QString supportEmail();

    // Outlets.
    QMainWindow *window = nullptr;
    QAction *saveBTN = nullptr;
    QAction *saveMenuBTN = nullptr;
    QLabel *inputLBL = nullptr;
    QCheckBox *proportionalCBX = nullptr;
    QLabel *sliderTitleLBL = nullptr;
    DoubleSlider *sizeSLDR = nullptr;
    QLineEdit *widthTF = nullptr;
    QLineEdit *heightTF = nullptr;
    ImageDropView *posterView = nullptr;
    QSlider *posterPositionSlider = nullptr;
    QAction *posterPositionSliderTBI = nullptr;
    QDialog *progressWindow = nullptr;
    QLabel *progressTitle = nullptr;
    QProgressBar *progressBar = nullptr;
    QPushButton *progressCancel = nullptr;
    QLabel *progressTimeLBL = nullptr;

    // State.
    qint64 originalWidth = 854;
    qint64 originalHeight = 480;
    double originalRatio = 1.0;
    QString currentFocussedTF = QStringLiteral("None");
    std::shared_ptr<const FileProbe> globalFP;
    QPointer<ResizeJob> globalProcess;
    std::optional<bool> isProcessCancelledByUser;
    // The last percentage read from the transcoder, unclamped.
    std::optional<double> lastProgressPercent;

signals:
    // A video was loaded or refused (openVideo has returned).
    void videoOpened(bool accepted);
    // The end of a resize has been handled (alert shown, or a cancel cleaned up).
    void resizeFinished(bool succeeded);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The still an open ends on, decoded while the others are still being made.
    static constexpr int startStill = 6;
    struct StillAhead
    {
        QString path;
        QFuture<QImage> image;
    };

    struct Job
    {
        QString outputPath;
        QString workPath;
        qint64 width = 0;
        qint64 height = 0;
    };

    void presentSavePanel(const QString &folder, const QString &name);
    void resizeEnded(const ResizeResult &result);
    QString stillsFolder();
    void showStill(const QString &path);
    void showStillPreview(const QString &path);
    void decodeStillAhead(const QString &path);
    void showFailureAlert(const QString &details);
    void updateProgressTime();
    void setProgressPercent(double percent);
    void showSizePercent();

    std::unique_ptr<Ui::MainWindow> m_ui;
    std::unique_ptr<Ui::ProgressWindow> m_progressUi;
    std::unique_ptr<QMainWindow> m_window;
    std::unique_ptr<DesktopServices> m_desktop;
    TemporaryFolder m_temporaryFolder;
    std::optional<Job> m_job;
    StillAhead m_stillAhead;
    QElapsedTimer m_resizeClock;
    QTimer m_progressClock;
    bool m_opening = false;
};
