#pragma once

#include "transcode/resizeresult.h"
#include "transcode/transcoderun.h"

#include "util/toolrun.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

// One run of the transcoder. Owns its child; reports through signals and never blocks the caller:
// destroying a running job kills the child and lets go of it without waiting.
class ResizeJob final : public TranscodeRun
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ResizeJob)

public:
    explicit ResizeJob(QObject *parent = nullptr);
    ~ResizeJob() override;

    // Standard error is piped, standard input and output go to the null device; no shell.
    // Only the first call does anything: one run per object.
    void start(const QString &program, const QStringList &arguments);
    // Asks the child to stop (SIGTERM), and kills it if it has not stopped after the grace;
    // repeated calls repeat the request. Before the child has
    // launched, the request is kept and carried out right after the launch.
    void cancel() override;
    // How long a cancelled child may take to stop before it is killed (default 5 s).
    void setKillGraceMs(int ms);
    // The child's niceness, set from here as soon as the child has started, before the tool
    // starts its threads (0, the default, leaves it as the application's).
    void setNiceness(int niceness);
    // From start() until finished() has been emitted.
    bool isRunning() const override;
    // The child's, while it runs; 0 otherwise.
    qint64 processId() const override;

private:
    enum class Stage { Idle, Launching, Running, Done };

    void failLaunch(const QString &reason);
    void handleStarted();
    void handleFinished(const ToolRun::Result &result);

    ToolRun *m_run;
    Stage m_stage = Stage::Idle;
    bool m_cancelRequested = false;
    ResizeResult m_result;
};
