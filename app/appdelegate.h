#pragma once

#include "app/filepanels.h"
#include "probe/fileprobe.h"
#include "util/sizemodel.h"
#include "util/temporaryfolder.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class DesktopServices;
class MainWindow;
class ProgressSheet;
class QueueController;
class SingleVideoController;
class SizeControls;
class QMainWindow;
class QMessageBox;
class TranscodeRun;
class ResizeSession;
struct Notification;
struct OpenVerdict;
struct ResizeOutcome;

// The application's controller: wires the window to the controller of the one video and to the
// queue's, shows the panels and the alerts, and ends everything at quit. Each mode keeps its
// own state; this keeps only whether the application is ending.
class AppDelegate final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppDelegate)

public:
    explicit AppDelegate(const QString &temporaryBase = TemporaryFolder::defaultBase(), QObject *parent = nullptr);
    ~AppDelegate() override;

    static QString supportEmail();

    QMainWindow *window() const;

    // Start-up: stale private folders removed, the window empty.
    void applicationDidFinishLaunching();
    // Stops every tool and removes the work file and the private folder. Safe to call again.
    void applicationWillTerminate();

    // Opens a file as the open panel or a drop would.
    void openVideo(const QUrl &fileURL);
    // Several files or a folder, as a drop of them or a choice of several in the open panel
    // would: they go to the queue. One file is opened as openVideo() does.
    void openVideos(const QList<QUrl> &fileURLs);

    // A quit that may ask first: while a resize runs, "Stop the resize and quit?".
    void requestQuit();
    // A quit that does not ask (a signal from outside): everything stops, then readyToQuit().
    void quitNow();

    // Read-only views of the controller's record.
    QString temporaryFolderPath();
    const SizeState &sizeState() const;
    QString currentFocussedTF() const;
    std::shared_ptr<const FileProbe> globalFP() const;
    // The transcoder job of the current or last resize.
    const TranscodeRun *globalProcess() const;
    const ResizeSession *resizeSession() const;
    const QueueController *queueController() const;
    // Unset until the first resize starts.
    std::optional<bool> isProcessCancelledByUser() const;

    // Play and reveal go through this layer; tests replace it.
    void setDesktopServices(std::unique_ptr<DesktopServices> services);
    // How free space is read before a resize; tests tell a chosen figure.
    void setFreeBytesReader(std::optional<qint64> (*reader)(const QString &path));

signals:
    // An open has ended: the video is loaded (controls usable, the other stills may still come)
    // or refused (its alert is up).
    void videoOpened(bool accepted);
    // Every still of the loaded video is made.
    void stillsFinished();
    // A resize has begun; its job is launched from the event loop, after this.
    void resizeStarted(const ResizeSession *session);
    // The end of a resize has been handled (alert shown, or a cancel cleaned up).
    void resizeFinished(bool succeeded);
    // Everything is stopped and removed: the application may end.
    void readyToQuit();

private:
    // The controller the size controls speak to: the queue's while one is shown.
    SizeControls *sizeControls() const;
    void showRefusalAlert(const OpenVerdict &verdict, const QString &path);
    void saveRequested();
    // Why the chosen output cannot be written, asked inside the save panel; nothing when it can.
    std::optional<FilePanels::Refusal> saveRefusalFor(const QString &outputPath);
    void startResizeTo(const QString &outputPath, const QString &folder);
    void resizeEnded(const ResizeOutcome &outcome);
    void showSuccessAlert(const ResizeOutcome &outcome);
    void resultAlertDidEnd(int response, const FileProbe &output);
    void showFailureAlert(const QString &sentence, const QString &details);
    void showHelpAlert();
    QString stillsFolder();

    std::unique_ptr<MainWindow> m_window;
    ProgressSheet *m_sheet;
    std::unique_ptr<DesktopServices> m_desktop;
    TemporaryFolder m_temporaryFolder;
    FilePanels *m_panels;
    SingleVideoController *m_single;
    QueueController *m_queue;
    QPointer<QMessageBox> m_quitQuestion;
    bool m_quitting = false;
    bool m_terminated = false;
};
