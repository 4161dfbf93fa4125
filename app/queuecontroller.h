#pragma once

#include "transcode/batchqueue.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class DesktopServices;
class MainWindow;
class QProcess;

// The window's side of a queue of videos resized with one rule: it shows the rows, turns the
// size controls into the rule, asks for the output folder, shows the selected row's still and
// the summary at the end. The one-video path never passes through here.
class QueueController final : public QObject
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

    // The window shows a queue (running or not).
    bool isActive() const;
    bool isRunning() const;
    const BatchQueue *queue() const;

    // Shows a new queue of these files and folders; an earlier one, not running, goes.
    void open(const QStringList &paths);
    // Back to one video: the queue goes. Not while it runs.
    void leave();
    // Quit: the running row's tool is stopped and its work file removed.
    void stop();

    // The window's controls, while a queue is shown.
    void sliderMoved(double percent);
    void widthCommitted(const QString &text);
    void heightCommitted(const QString &text);
    void ruleChosen(bool fitWithin);
    // Resize All: the folder panel, then the run.
    void startRequested();

signals:
    void runStarted();
    // The summary alert is up.
    void runFinished(const BatchQueue::Summary &summary);

private:
    void applyRule();
    void showRow(int index);
    void showAllRows();
    void folderChosen(const QString &folder);
    void runEnded(const BatchQueue::Summary &summary);
    void rowSelected(int index);
    void makeStill(int index);
    void stillMade(const QString &input, const QString &still, bool ok);
    void stopStill();
    QString stillsFolder() const;

    MainWindow *m_window;
    std::function<QString()> m_privateFolder;
    std::function<DesktopServices *()> m_desktop;
    BatchQueue *m_queue;
    bool m_active = false;
    bool m_fitWithin = false;
    double m_percent = startPercent;
    QString m_boxWidth = QString::number(startBoxWidth);
    QString m_boxHeight = QString::number(startBoxHeight);
    // Stills made for the rows, by input; and the one being made.
    QHash<QString, QString> m_stills;
    QPointer<QProcess> m_stillRun;
    QString m_stillInput;
};
