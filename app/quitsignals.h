#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into quitRequested() on the event loop, so that a running
// transcoder is stopped and its unfinished file removed before the process ends. One at a time:
// the signals have one handler, and destroying the object gives them their default back.
class QuitSignals final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QuitSignals)

public:
    // Catches the signals from now on, before any event loop exists; the first QuitSignals
    // object then reports those already caught. False when no socket pair could be made.
    static bool catchSignals();

    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

signals:
    void quitRequested();

private:
    QSocketNotifier *m_notifier = nullptr;
};
