#pragma once

#include "apptest.h"
#include "recordingdesktop.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AppDelegate;
class QMessageBox;
class TranscodeRun;

// The real controller and window, driven the way a user does: a file dropped on the poster view,
// the save button and its panel, the cancel button of the progress sheet; with hooks into the
// moments of a resize.
class AppHarness final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppHarness)

public:
    explicit AppHarness(const QString &temporaryBase, QObject *parent = nullptr);
    ~AppHarness() override;

    AppDelegate &app();
    const AppTest::Controls &controls() const;

    // Drops `path` on the poster view and waits until the open has ended and, for a loaded video,
    // every still is made. Empty when the drop itself was refused, otherwise whether the video was
    // accepted.
    std::optional<bool> drop(const QString &path);
    // The stills the poster view has shown (or been emptied for, when the file was missing).
    QList<int> postersShown() const;

    // Clicks save and confirms `path` in the panel (an existing file is replaced after the panel's
    // own question). False when no panel came up.
    bool save(const QString &path);
    // Waits until the end of the resize has been handled, or a job that could not begin has shown
    // its alert; false when neither came in time.
    bool waitForResizeEnd(int timeoutMs = AppTest::longWaitMs);
    int resizeEnds() const;
    std::optional<bool> lastResizeSucceeded() const;

    // Called with every piece of the transcoder's standard error, while a job runs.
    void onStandardError(std::function<void(const QByteArray &chunk)> handler);
    // Called when the progress sheet has opened for a resize, before the job exists.
    void onResizingSheetShown(std::function<void()> handler);
    // Called with the job as it is launched, before its child exists.
    void onJobStarted(std::function<void(const TranscodeRun &job)> handler);

    void clickCancel();

    // The alert on the window, if one is showing; its texts; dismissing it with its first button.
    QMessageBox *alert() const;
    QString alertMessage() const;
    QString alertInformative() const;
    void dismissAlerts();

    // Whether anything ever asked the desktop's player or file manager.
    bool desktopUsed() const;

private:
    RecordingDesktop::Calls m_desktopCalls;
    std::unique_ptr<AppDelegate> m_app;
    AppTest::Controls m_controls;
    std::function<void(const QByteArray &)> m_stderrHandler;
    std::function<void()> m_sheetHandler;
    std::function<void(const TranscodeRun &)> m_jobHandler;
    QList<int> m_postersShown;
    int m_resizeEnds = 0;
    std::optional<bool> m_lastResizeSucceeded;
};
