#pragma once

#include "app/appdelegate.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QMessageBox;

// The real controller and window, driven the way a user does: a file dropped on the poster view,
// the save button and its panel, the cancel button of the progress sheet.
class AppHarness final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppHarness)

public:
    explicit AppHarness(const QString &temporaryBase, QObject *parent = nullptr);
    ~AppHarness() override;

    AppDelegate &app();

    // Drops `path` on the poster view and waits until openVideo is done. Empty when the drop itself
    // was refused, otherwise whether the video was accepted.
    std::optional<bool> drop(const QString &path);

    // Clicks save and confirms `path` in the panel (an existing file is replaced without asking,
    // as after the panel's own question). False when no panel came up.
    bool save(const QString &path);
    // Waits until the end of the resize has been handled, or a job that could not begin has shown its
    // alert; false when neither came in time.
    bool waitForResizeEnd(int timeoutMs = 120000);
    int resizeEnds() const;
    std::optional<bool> lastResizeSucceeded() const;

    // Called once with the chunk for every piece of the transcoder's standard error, while a job runs.
    void onStandardError(std::function<void(const QByteArray &chunk)> handler);
    // Called when the progress sheet opens for a resize, inside the controller's own call, before
    // the job exists.
    void onResizingSheetShown(std::function<void()> handler);
    // Called with the job once the controller has made and started it.
    void onJobStarted(std::function<void(ResizeJob &job)> handler);

    void clickCancel();

    // The alert on the window, if one is showing; its texts; dismissing it with its first button.
    QMessageBox *alert() const;
    QString alertMessage() const;
    QString alertInformative() const;
    void dismissAlerts();

    // Whether anything ever started the desktop's player or file manager.
    bool desktopUsed() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::unique_ptr<AppDelegate> m_app;
    std::shared_ptr<bool> m_desktopUsed;
    std::function<void(const QByteArray &)> m_stderrHandler;
    std::function<void()> m_sheetHandler;
    std::function<void(ResizeJob &)> m_jobHandler;
    QPointer<ResizeJob> m_watchedJob;
    int m_resizeEnds = 0;
    std::optional<bool> m_lastResizeSucceeded;
};
