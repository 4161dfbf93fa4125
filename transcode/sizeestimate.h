#pragma once

#include "transcode/samplefigures.h"
#include "transcode/sampleplan.h"
#include "transcode/sampletables.h"
#include "util/toolrun.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

class FileProbe;
class QTemporaryDir;

// Foretells the size of a resize's output by encoding a few short samples of the very input with
// the resize's own argument list (SamplePlan), then scaling them up to the whole length
// (EstimateModel). Reports through signals; never blocks the caller.
class SizeEstimate final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SizeEstimate)

public:
    static constexpr int defaultDelayMs = 300;

    explicit SizeEstimate(QObject *parent = nullptr);
    ~SizeEstimate() override;

    void setDelayMs(int ms);
    // Cores the samples may use together (at least 1); half of the machine's by default.
    void setCores(int cores);
    // While held nothing starts; a request made meanwhile waits; a run under way is stopped and
    // redone once released.
    void setHeld(bool held);
    // Overrides SamplePlan::choose() (count or frames of 0 keep its choice); for measuring the method.
    void setPlan(const SamplePlan &plan) { m_planOverride = plan; }
    // The tool's path; empty (the default) looks up the creator in the resource folder.
    void setCreatorPath(const QString &path) { m_creatorPath = path; }
    // The folder the samples are written in, asked for at each estimate: the instance's private
    // folder, which a start after a crash clears. Without one, a temporary folder of its own.
    void setSampleFolder(std::function<QString()> folder) { m_sampleFolder = std::move(folder); }
    // Overrides SamplePlan::timeLimitMs() (0, the default, keeps it); for showing a stall.
    void setTimeLimitMs(int ms) { m_timeLimitOverride = std::max(ms, 0); }
    // The tables of `path` as the opener read them (nothing: not of that family); a request for
    // that file then reads none itself.
    void useTables(const QString &path, const std::optional<SampleTables> &tables);
    // Whether a first figure is followed by a second from more samples (SamplePlan::refine()),
    // reported by refined(); off by default. Off drops a refinement under way; on starts one for
    // the latest figure if it has none yet. Holding stops a refinement under way too, and redoes
    // it once released; a request drops it with the rest.
    void setRefinement(bool on);

    // Replaces any earlier request.
    void request(std::shared_ptr<const FileProbe> input, const ResizeRequest &request);
    // Nothing more is reported until the next request(); the sample runs are killed and their
    // files removed.
    void cancel();
    bool isBusy() const;
    // A first figure is out whose refinement is on and not yet reported, waiting or running.
    bool isRefining() const;

    // "about 7.2 MB", or "about 6.1–8.4 MB" where the samples disagree (`low` < `high`).
    static QString aboutText(qint64 low, qint64 bytes, qint64 high);
    // The line for a failed estimate, from the reason failed() gave.
    static QString failureText(const QString &reason);

signals:
    void started();
    // `bytes` is the size at the resize's usual quality; `low` and `high` how far it may be off,
    // both `bytes` where the samples agree.
    void estimated(qint64 bytes, qint64 width, qint64 height, qint64 low, qint64 high);
    // `reason` is a clause that ends the line "No estimate: ", such as "the video could not be read."
    void failed(const QString &reason);
    // The second figure, from the first's samples and one more share for each of its shares; as
    // estimated() says.
    void refined(qint64 bytes, qint64 width, qint64 height, qint64 low, qint64 high);
    // No second figure comes for the latest first one: nothing is left to sample, or a sample
    // failed (`reason` as failed() gives it). The first figure stands.
    void refinementDropped(const QString &reason);

private:
    void begin();
    void readTables(const QString &path);
    void tablesRead(const QString &path, const std::optional<SampleTables> &tables);
    void launchSamples();
    void launchMore();
    void launch(int index, const QString &creator);
    void sampleEnded(int index, const ToolRun::Result &result);
    // Why a sample run failed, as the input and the run tell.
    QString failureOf(const ToolRun::Result &result) const;
    void timedOut();
    bool makeFolder();
    void finish();
    void fail(const QString &reason);
    // A failure while the first figure is out drops the refinement; before, the estimate.
    void sampleFailed(const QString &reason);
    void startRefinement();
    // How long `runs` over `duration` seconds of the input may take: SamplePlan::timeLimitMs(), or
    // the override.
    int timeLimitMs(const SamplePlan::Runs &runs, double duration) const;
    // Kills the refinement's runs and keeps the first figure's samples, for a later one.
    void stopRefinement();
    void dropRefinement(const QString &reason);
    // Kills the runs and removes their files, the figures kept.
    void killRuns();
    // Kills the runs and forgets the samples and their figures.
    void stopRuns();
    QString samplePath(int index) const;
    const SampleTables *tables() const { return m_tables ? &*m_tables : nullptr; }

    std::shared_ptr<const FileProbe> m_input;
    ResizeRequest m_request;
    // A request not yet answered, waiting or running.
    bool m_pending = false;
    bool m_held = false;
    int m_cores = 1;
    int m_generation = 0;
    SamplePlan m_planOverride;
    QString m_creatorPath;
    QTimer m_delay;
    // From the start of an estimate to the longest it can take.
    QTimer m_limit;
    int m_timeLimitOverride = 0;
    std::function<QString()> m_sampleFolder;
    // The table read gave up: the input did not answer.
    bool m_tablesTimedOut = false;

    // The file whose tables are known, and those tables.
    QString m_tablesPath;
    std::optional<SampleTables> m_tables;
    // The input whose tables are being read; a request waits for them.
    QString m_readingPath;
    bool m_awaitingTables = false;

    SamplePlan::PartView m_part;
    SamplePlan::Runs m_runs;
    QList<std::optional<SampleFigures>> m_figures;
    // The first figure's samples as planned, their weights before a refinement's.
    QList<SamplePlan::Sample> m_firstSamples;
    bool m_refinementOn = false;
    // A first figure is out, and its refinement not yet reported.
    bool m_refineWanted = false;
    // Its runs are under way.
    bool m_refining = false;
    QTimer m_refineStart;
    qsizetype m_nextSample = 0;
    qsizetype m_ended = 0;
    int m_threads = 1;
    QList<int> m_coreList;
    QList<ToolRun *> m_active;
    std::unique_ptr<QTemporaryDir> m_folder;
};
