#pragma once

#include "probe/fileprobe.h"
#include "util/toolrun.h"

#include <QObject>
#include <QString>

#include <memory>

// One probe of a file, run without blocking the caller: the tool's report is read as it comes,
// and the record is made when the tool has ended. Owns its child and reaps it.
class ProbeJob final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProbeJob)

public:
    struct Outcome
    {
        std::shared_ptr<const FileProbe> record; // always set
        // Why the tool gave no usable report, for the user: "the probe tool is missing",
        // "it is not a regular file", "the probe tool could not be started (Permission denied)",
        // "The file did not answer within 30 s (is it on a network share that stopped
        // responding?)", "the probe tool crashed", "the probe tool ended with exit status 1 and
        // no report"; empty when it reported.
        QString failureText;
    };

    explicit ProbeJob(QObject *parent = nullptr);
    ~ProbeJob() override;

    // Probes `path` with the tool at `toolPath`. finished() follows exactly once, always from the
    // event loop, never from inside start(). One start per object. A tool past `timeoutMs` is
    // killed and the job fails at once, without waiting for the tool to end.
    void start(const QString &toolPath, const QString &path, int timeoutMs = FileProbe::toolTimeoutMs);
    // Kills the tool; finished() is not sent. Never waits more than a moment: a tool that does not
    // die at once is left to end on its own and is reaped then.
    void stop();
    bool isRunning() const;

signals:
    void finished(const ProbeJob::Outcome &outcome);

private:
    void fail(const QString &reason);
    void toolEnded(const ToolRun::Result &result);

    QString m_path;
    ToolRun *m_run = nullptr;
    int m_timeoutMs = 0;
    bool m_running = false;
};
