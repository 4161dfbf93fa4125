#pragma once

#include "probe/fileprobe.h"
#include "transcode/failurecause.h"
#include "transcode/fitplan.h"
#include "transcode/pieceplan.h"
#include "transcode/resizeprogress.h"
#include "transcode/resizerequest.h"
#include "transcode/resizeresult.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class ProbeJob;
class QTemporaryDir;
class TranscodeRun;
class WorkFile;

// How one resize ended, for the alert.
struct ResizeOutcome
{
    bool succeeded = false;
    bool cancelled = false;
    QString failureText; // for the user; empty on success and after a cancel
    // The output at its final name, once it is there: the path actually written, in the folder
    // where it is now.
    std::shared_ptr<const FileProbe> output;
    // For an alert after a success that did not go as asked, such as the output kept under
    // another name because a file appeared at the chosen one; otherwise empty.
    QString notice = {};
    // The tool's lines behind failureText, for whoever asks to see them.
    QString failureDetails = {};
    // The size limit the resize aimed at (0: none), and the output's size in bytes once it was
    // written, also when it came out over the limit.
    qint64 limitBytes = 0;
    qint64 bytes = 0;
    // The second pass was run again, lower, after it first came out over the limit.
    bool retried = false;
};

// One resize: the work file beside the output, the transcoder's run, its progress, and the end
// judgement, after which the work file either becomes the output or is removed. Never blocks.
class ResizeSession final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ResizeSession)

public:
    // What is wrong with a run that the transcoder itself reported as ended, or an empty sentence
    // when its output is what was asked for: the frame size, and as long as the input. A size of
    // 0 or less is not checked, nor a duration that either record lacks. For a stretch kept, `partSeconds`
    // is its length, which the output's video must match within a frame either way.
    static FailureExplanation failureOf(const ResizeResult &run, const FileProbe &input, const FileProbe &output,
                                        qint64 width, qint64 height, std::optional<double> partSeconds = std::nullopt);

    explicit ResizeSession(QObject *parent = nullptr);
    // Stops a run under way as stop() does.
    ~ResizeSession() override;

    // The application's private folder: outputs inside it are refused, and the work file is
    // recorded there so that a later instance removes it after a crash. Before start().
    void setPrivateFolder(const QString &folder);
    // For a batch: no file at the output is replaced (the output then goes under "NAME (2).mp4"),
    // and the output must not be any of these other inputs either. Before start().
    void setReplaceNothing(bool on);
    void setOtherInputs(const QStringList &paths);
    // The transcoder's niceness (0: as this process), for runs that must leave the window first.
    void setToolNiceness(int niceness);
    // Aims the resize at this many bytes with two passes instead of the encoder's default quality;
    // 0, the default, turns it off. The pass logs go in the private folder (or a temporary one)
    // and are removed at the end. An output over the limit gets one lower second pass, then
    // fails. Before start(), which refuses a limit that FitPlan refuses, with its sentence.
    // `defaultQualityBytes` is the estimated default-quality size, when known (see FitPlan): at
    // or under the limit the resize runs once at that quality, and an output over the limit
    // after all is made again with both passes, which keep their one lower second pass.
    void setFitLimit(qint64 bytes, qint64 defaultQualityBytes = 0);
    // How a resize is made in pieces where that pays (see PiecewiseRun); a `coresPerPiece` of 0
    // keeps to the single run. Before start().
    void setPieceLimits(const PiecePlan::Limits &limits);

    // Makes the work file and the argument list (printing it) now, and launches the transcoder
    // from the event loop; finished() follows exactly once unless stop() comes first. What stands
    // at the output now is what the user agreed to replace. When the output is refused or the
    // work file cannot be made, returns why, and nothing follows.
    QString start(std::shared_ptr<const FileProbe> input, const QString &outputPath, const ResizeRequest &request);
    // The user's cancel: kept when it comes before the launch, repeated while the tool stops.
    void cancel();
    // Quit: kills and reaps the transcoder, removes the work file; finished() is not sent.
    void stop();

    bool isRunning() const;
    bool isCancelled() const;
    // The transcoder's job of this session, once made: a ResizeJob, or a PiecewiseRun.
    const TranscodeRun *job() const;
    QString outputPath() const;
    QString workPath() const;
    // The last percentage read from the transcoder, unclamped; with a size limit, of both passes
    // (the first is 0 to 50, the second 50 to 100, and a repeated second pass again 50 to 100;
    // an encoder without two passes 0 to 100 for its one).
    // A run at the usual quality is 0 to 100, and the two passes after it again 0 to 100.
    std::optional<double> lastPercent() const;
    // Whether percentages can be had: the input's duration is known.
    bool hasKnownDuration() const;
    // The seconds the output lasts, which the percentages are of: the kept stretch's, or the input's.
    double outputSeconds() const;

signals:
    // The job is made and its child is being launched; connect to it here.
    void jobStarted(const TranscodeRun *job);
    void progress(double percent);
    void finished(const ResizeOutcome &outcome);

private:
    void launch();
    void readProgress(const QByteArray &chunk);
    // The kept stretch's length for the end judgement; nothing for the whole.
    std::optional<double> partSeconds() const;
    void noteSeconds(double seconds);
    // Whether this run goes in pieces: a resize at the usual quality into an MP4 or QuickTime file.
    bool mayGoInPieces() const;
    // The limits given, with the input's frame where they leave it out.
    PiecePlan::Limits pieceLimits() const;
    void runEnded(const ResizeResult &result);
    void outputProbed(const ResizeResult &result, const std::shared_ptr<const FileProbe> &output);
    void end(ResizeOutcome outcome);
    // Why the output must not be written now: refusalOf() against the input and the other inputs.
    QString refusalNow(const QString &outputPath) const;

    // The two-pass run of a size limit.
    enum class FitStage { Off, UsualQuality, FirstPass, SecondPass, Retry };
    // Plans the passes and makes their log folder; why not, or empty.
    QString prepareFit(const ResizeRequest &request);
    double percentOfWhole(double passPercent) const;
    // The job of a pass has ended well; the next pass is launched from the event loop.
    void launchNextPass(const QStringList &arguments);
    // Whether an output over the limit is retried; its sentence otherwise, or empty within it.
    bool retriedOverLimit(const FileProbe &output, QString *failure);
    void noteFit(ResizeOutcome &outcome) const;
    QString passLogPrefix() const;
    // Whether the limit is met with two passes, or one at the rate (Encoders::hasTwoPasses).
    bool hasTwoPasses() const;
    // Why a failed pass could not write its logs, when that is why it failed; otherwise empty.
    QString passLogCause(const ResizeResult &result) const;

    std::shared_ptr<const FileProbe> m_input;
    QStringList m_arguments;
    QString m_outputPath;
    QString m_workPath; // as the tools reach it
    QString m_privateFolder;
    QStringList m_otherInputs;
    bool m_replaceNothing = false;
    int m_toolNiceness = 0;
    std::unique_ptr<WorkFile> m_workFile;
    ResizeRequest m_request;
    bool m_running = false;
    bool m_cancelled = false;
    std::optional<double> m_lastPercent;
    ResizeProgress m_progressReader; // of the running job
    QPointer<TranscodeRun> m_job;
    PiecePlan::Limits m_pieceLimits;
    QPointer<ProbeJob> m_probe;

    qint64 m_fitLimit = 0;
    qint64 m_defaultQualityBytes = 0;
    FitStage m_fitStage = FitStage::Off;
    FitPlan::Input m_fitInput;
    FitPlan m_fitPlan;
    std::unique_ptr<QTemporaryDir> m_passLogs;
    QStringList m_secondPassArguments;
    bool m_fitRetried = false;
    qint64 m_outputBytes = 0;
};
