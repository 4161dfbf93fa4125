#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QProcess;
class QTimer;

// One run of an outside tool, the only way the application starts one. Standard input is the null
// device, the child dies with the application, and the niceness and cores are applied from here
// after the start, to every thread the child has. Nothing here ever waits for the child: a stop is
// SIGTERM, a grace, SIGKILL and, for a child that still has not ended (one stuck in the kernel on a
// share that stopped answering), letting go of it; what is let go is reaped at the application's
// end by reapLetGo().
class ToolRun final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ToolRun)

public:
    enum class Channel { Discard, Forward, Collect };
    enum class End {
        Exited,        // exitCode is the tool's
        Crashed,       // ended by a signal, also by the kill of a stop
        FailedToStart, // errorText says why
        TimedOut,      // past the time limit: killed and let go at once
        LetGo,         // stopped, and still not ended a moment after its kill
    };
    struct Result
    {
        End end = End::FailedToStart;
        int exitCode = -1;
        // For FailedToStart, the system's reason without the call that gave it ("Permission denied").
        QString errorText;
        // What a Collect channel kept: the newest bytes, at most the collect limit.
        QByteArray standardOutput;
        QByteArray standardError;
        bool standardOutputCut = false;
        bool standardErrorCut = false;
        bool stopRequested = false;

        bool succeeded() const { return end == End::Exited && exitCode == 0; }
    };

    explicit ToolRun(QObject *parent = nullptr);
    // Abandons a run under way.
    ~ToolRun() override;

    void setProgram(const QString &program);
    void setArguments(const QStringList &arguments);
    void setWorkingDirectory(const QString &folder);
    // Discard by default. Collect reads as the tool writes, so that it never blocks on a full pipe.
    void setStandardOutput(Channel channel);
    void setStandardError(Channel channel);
    // The most a Collect channel keeps (0, the default: all of it).
    void setCollectLimit(qsizetype bytes);
    // Only ever lowers the child's priority; also while it runs.
    void setNiceness(int niceness);
    // The cores the child may run on; empty (the default) leaves the application's.
    void setCores(const QList<int> &cores);
    // Keeps the child off transparent huge pages (false, the default: as the system gives them).
    // A short run pays for zeroing every huge page it touches and uses little of each.
    void setSmallPages(bool smallPages);
    // A run past this is killed and let go, and ends as TimedOut (0, the default: no limit).
    void setTimeLimitMs(int ms);
    // From SIGTERM to SIGKILL in a stop (default 5 s).
    void setStopGraceMs(int ms);
    // From SIGKILL to letting go (default 500 ms).
    void setLetGoAfterMs(int ms);

    // One start per object. finished() follows exactly once, from the event loop, never from
    // inside start(), unless the run is abandoned first.
    void start();
    // SIGTERM, and SIGKILL after the grace; finished() still follows. Before the tool has been
    // started, the request waits for it. A repeat asks again and keeps the first deadline.
    void stop();
    // SIGKILL at once and let go; nothing more is reported.
    void abandon();
    // From start() until finished() or abandon().
    bool isRunning() const;
    qint64 processId() const;

    // For the application's end, on the main thread: waits up to `waitMs` in all for the children
    // that were let go, and deletes those that have ended. Returns how many still run.
    static int reapLetGo(int waitMs);

signals:
    void started();
    void standardOutputRead(const QByteArray &chunk);
    void standardErrorRead(const QByteArray &chunk);
    void finished(const ToolRun::Result &result);

private:
    enum class Stage { Idle, Starting, Running, Done };

    void handleStarted();
    void handleEnded();
    void read(bool standardError);
    void placeChild();
    void sendTerm();
    void finishAt(End end, const QString &errorText = {});
    // No more signals or timers; the stage is Done.
    void end();
    void letGo();

    QString m_program;
    QStringList m_arguments;
    QString m_workingDirectory;
    Channel m_output = Channel::Discard;
    Channel m_error = Channel::Discard;
    qsizetype m_collectLimit = 0;
    int m_niceness = 0;
    QList<int> m_cores;
    bool m_smallPages = false;
    int m_timeLimitMs = 0;
    int m_stopGraceMs = 5000;
    int m_letGoAfterMs = 500;

    Stage m_stage = Stage::Idle;
    bool m_stopRequested = false;
    bool m_termSent = false;
    QProcess *m_process = nullptr;
    QTimer *m_limitTimer = nullptr;
    QTimer *m_stopTimer = nullptr;
    Result m_result;
};

Q_DECLARE_METATYPE(ToolRun::Result)
