#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <memory>
#include <optional>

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
    // Unclamped; the bar shows 0 to 100.
    void setPercent(double percent);
    void endResizing();

signals:
    // The cancel button, Escape or the sheet's close button, while resizing.
    void cancelRequested();

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void updateTime();

    std::unique_ptr<Ui::ProgressWindow> m_ui;
    QElapsedTimer m_clock;
    QTimer m_tick;
    std::optional<double> m_percent;
};
