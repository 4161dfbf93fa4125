#pragma once

#include "app/sizecontrols.h"
#include "transcode/batchqueue.h"
#include "util/diskspace.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class DesktopServices;
class MainWindow;
class PosterStills;
class QueueModel;

// The window's side of a queue of videos resized with one rule: it keeps the rule the size
// controls set, asks for the output folder, shows the selected row's still and the summary at
// the end. The rows reach the window through a QueueModel. The one-video path never passes
// through here.
class QueueController final : public QObject, public SizeControls
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QueueController)

public:
    // The private folder and the desktop are asked for when needed: both may change.
    QueueController(MainWindow *window, std::function<QString()> privateFolder,
                    std::function<DesktopServices *()> desktop, QObject *parent = nullptr);
    ~QueueController() override;

    // Percentage and box the rule starts with.
    static constexpr double startPercent = 50;
    static constexpr qint64 startBoxWidth = 1280;
    static constexpr qint64 startBoxHeight = 720;

    // Hidden: the window shows one video. Shown: a queue is listed, its rule can change.
    // Running: Resize All has started and not yet ended.
    enum class State { Hidden, Shown, Running };
    State state() const;
    // The window shows a queue (running or not).
    bool isActive() const;
    bool isRunning() const;
    const BatchQueue *queue() const;

    // Shows a new queue of these files and folders; an earlier one, not running, goes.
    void open(const QStringList &paths);
    // Adds these files and folders to the queue shown, also while it runs.
    void add(const QStringList &paths);
    // Back to one video: the queue goes. Not while it runs.
    void leave();
    // Quit: the running row's tool is stopped and its work file removed.
    void stop();

    // The window's size controls, while a queue is shown: the rule.
    void sliderMoved(double percent) override;
    void widthCommitted(const QString &text) override;
    void heightCommitted(const QString &text) override;
    void fieldClicked(SizeField field) override;
    void proportionalClicked(bool on) override;
    void ruleChosen(bool fitWithin);
    // "Fit each in N MB": every output under the limit.
    void fitToggled(bool on);
    void fitLimitEdited(const QString &text);
    // The window's encoder, which every row takes.
    void encoderChosen(Encoder encoder);
    // For the quit question while the queue runs: "2 videos being resized and 3 waiting."
    QString runningText() const;
    // Resize All: the folder panel, the question when the disk looks too small, then the run.
    void startRequested();
    // How the free space of the output's and the private folder's disks is read.
    void setFreeBytesReader(DiskSpace::FreeBytesReader reader);

signals:
    void runStarted();
    // The summary alert is up.
    void runFinished(const BatchQueue::Summary &summary);

private:
    // The rule as the controls set it; the box keeps the fields' text as typed.
    struct Rule
    {
        bool fitWithin = false;
        double percent = startPercent;
        QString boxWidth = QString::number(startBoxWidth);
        QString boxHeight = QString::number(startBoxHeight);
        bool fitOn = false;
        QString fitText = QStringLiteral("8");
        Encoder encoder = Encoder::H264;
    };

    void applyRule();
    void showRule();
    void folderChosen(const QString &folder);
    // Asks before the run when the disks look too small for it; true when the question is up.
    bool askForRoom();
    // Rows at once for this machine and the frames the waiting rows make (RowsAtOnce).
    void fitParallelToRows();
    void startRun();
    // The rows still to run and what they are expected to write, while the queue waits.
    void showOutlook();
    void runEnded(const BatchQueue::Summary &summary);
    void showProgress();
    void showLeftOut();
    void showSummary(const BatchQueue::Summary &summary);
    void rowChanged(int index);
    void rowSelected(int index);
    void makeStill(int index);
    void stillMade(const QString &input, const QString &still, bool ok);
    void stopStill();
    QString stillsFolder() const;

    MainWindow *m_window;
    std::function<QString()> m_privateFolder;
    std::function<DesktopServices *()> m_desktop;
    BatchQueue *m_queue;
    QueueModel *m_model;
    State m_state = State::Hidden;
    Rule m_rule;
    // Stills made for the rows, by input; and the one being made.
    QHash<QString, QString> m_stills;
    PosterStills *m_rowStill;
    QString m_stillInput;
    QString m_stillPath;
    // The run's clock, and its tick for the time line.
    QElapsedTimer m_runClock;
    QTimer m_progressTick;
    DiskSpace::FreeBytesReader m_freeBytes = DiskSpace::freeBytes;
};
