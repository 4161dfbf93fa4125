#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

class QMessageBox;

namespace Ui {
class ProgressWindow;
}

// The sheet over the main window while a video is analysed or resized: title, bar, elapsed time
// with an estimate of what is left, and a cancel button while resizing. It asks for a cancel and
// never closes itself, nor keeps the application from quitting.
class ProgressSheet final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProgressSheet)

public:
    explicit ProgressSheet(QWidget *window);
    ~ProgressSheet() override;

    void beginAnalyzing();
    // How many stills of eleven are made.
    void setStillsMade(int count);
    void endAnalyzing();
    // A busy bar when no percentage can be had.
    void beginResizing(bool knownDuration);
    // The file being resized and where its copy goes, shown under the title until the end.
    void setResizeFiles(const QString &inputPath, const QString &outputPath);
    // Which pass of a run in several is under way (1 of 2); 0 passes says nothing of passes. The
    // bar and the time left are of the whole run, not of the pass.
    void setPass(int pass, int passes);
    // Unclamped; the bar shows 0 to 100.
    void setPercent(double percent);
    void endResizing();

    // A resize whose tool has written nothing for this long shows "No progress for m:ss" (1 min).
    void setStallAfterMs(int ms);
    // Escape on a resize running this long asks before cancelling (1 min); a shorter one, the
    // cancel button and the close button cancel at once.
    void setConfirmCancelAfterMs(int ms);

public slots:
    // The resize tool wrote something (its standard error): the run is not stalled.
    void noteToolOutput();

signals:
    // The cancel button, Escape (confirmed, on a long resize) or the sheet's close button, while
    // resizing.
    void cancelRequested();

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void updateTime();
    void updateStall();
    void askToCancel();
    void updateDetail();
    // Down, handing the keyboard back to the window when the sheet had it.
    void putAway();

    std::unique_ptr<Ui::ProgressWindow> m_ui;
    QElapsedTimer m_clock;
    QElapsedTimer m_sinceOutput;
    QTimer m_tick;
    QTimer m_stallTick;
    int m_stallAfterMs = 60000;
    int m_confirmCancelAfterMs = 60000;
    QPointer<QMessageBox> m_cancelQuestion;
    std::optional<double> m_percent;
    QString m_inputPath;
    QString m_outputPath;
    int m_pass = 0;
    int m_passes = 0;
};
