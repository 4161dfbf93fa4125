#include "transcode/resizesession.h"

#include "probe/probejob.h"
#include "transcode/outputfile.h"
#include "transcode/piecewiserun.h"
#include "transcode/resizearguments.h"
#include "transcode/resizejob.h"
#include "transcode/resizeprogress.h"
#include "util/diagnostics.h"
#include "util/diskspace.h"
#include "util/mediatools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

// A run that loses its input mid-way ("partial file", "Input/output error") still exits with 0
// and leaves a shorter video. What the resize itself may change is far less: the start shift of
// -avoid_negative_ts, the last frame's duration, frames of a variable rate made constant; on the
// test media the output was never shorter than the input.
constexpr double allowedShortfallSeconds = 1.0;
constexpr double allowedShortfallShare = 0.01;

FailureExplanation shortOutput(const ResizeResult &run, double inputSeconds, double outputSeconds)
{
    return {QStringLiteral("The resized video is %1 s long, the input %2 s: the input could not be read to the end.")
                .arg(QString::number(outputSeconds, 'f', 1), QString::number(inputSeconds, 'f', 1)),
            FailureCause::details(run.standardError)};
}

// A stretch kept is cut at its frames, so its output lasts as long as the stretch: a frame more or less at
// most, where an end falls inside a frame, and the container's rounding.
FailureExplanation wrongPartLength(const ResizeResult &run, double partSeconds, double outputSeconds)
{
    return {QStringLiteral("The resized part is %1 s long instead of %2 s.")
                .arg(QString::number(outputSeconds, 'f', 3), QString::number(partSeconds, 'f', 3)),
            FailureCause::details(run.standardError)};
}

} // namespace

FailureExplanation ResizeSession::failureOf(const ResizeResult &run, const FileProbe &input, const FileProbe &output,
                                            qint64 width, qint64 height, std::optional<double> partSeconds)
{
    if (!run.started)
        return {run.errorText, {}};
    const FailureCause::Run tool{run.standardError, !run.normalExit, run.exitCode,
                                 input.fileFullPath.value_or(QString()), output.fileFullPath.value_or(QString())};
    if (!run.normalExit || run.exitCode != 0) {
        FailureExplanation explained = FailureCause::explain(tool);
        // The job's own words (a crash, an unreadable pipe) come first; the tool's lines can only guess.
        if (!run.errorText.isEmpty())
            explained.sentence = run.errorText;
        return explained;
    }
    if (!output.isValidMediaFile || !output.hasVideoTrack) {
        // A full disk at the end of a run still exits with 0 and leaves a file without its index.
        const QString cause = FailureCause::causeOf(tool);
        return {cause.isEmpty() ? QStringLiteral("The resized file could not be read back as a video.") : cause,
                FailureCause::details(run.standardError)};
    }
    if (width > 0 && height > 0 && (output.videoWidth != width || output.videoHeight != height)) {
        return {QStringLiteral("The resized video is %1 x %2 instead of %3 x %4.")
                    .arg(output.videoWidth.value_or(0))
                    .arg(output.videoHeight.value_or(0))
                    .arg(width)
                    .arg(height),
                FailureCause::details(run.standardError)};
    }
    if (partSeconds && output.videoDuration) {
        const double frame = 1 / std::clamp(input.videoFrameRate.value_or(25), 1.0, 240.0);
        constexpr double rounding = 0.002;
        if (std::abs(*output.videoDuration - *partSeconds) > frame + rounding)
            return wrongPartLength(run, *partSeconds, *output.videoDuration);
        return {};
    }
    if (input.videoDuration && output.videoDuration) {
        const double allowed = std::max(allowedShortfallSeconds, *input.videoDuration * allowedShortfallShare);
        if (*output.videoDuration < *input.videoDuration - allowed)
            return shortOutput(run, *input.videoDuration, *output.videoDuration);
    }
    return {};
}

ResizeSession::ResizeSession(QObject *parent)
    : QObject(parent)
{ }

ResizeSession::~ResizeSession()
{
    stop();
}

void ResizeSession::setPrivateFolder(const QString &folder)
{
    m_privateFolder = folder;
}

void ResizeSession::setReplaceNothing(bool on)
{
    m_replaceNothing = on;
}

void ResizeSession::setOtherInputs(const QStringList &paths)
{
    m_otherInputs = paths;
}

void ResizeSession::setToolNiceness(int niceness)
{
    m_toolNiceness = niceness;
}

void ResizeSession::setPieceLimits(const PiecePlan::Limits &limits)
{
    m_pieceLimits = limits;
}

void ResizeSession::setFitLimit(qint64 bytes, qint64 defaultQualityBytes)
{
    m_fitLimit = std::max<qint64>(0, bytes);
    m_defaultQualityBytes = std::max<qint64>(0, defaultQualityBytes);
}

QString ResizeSession::refusalNow(const QString &outputPath) const
{
    const QString inputPath = m_input ? m_input->fileFullPath.value_or(QString()) : QString();
    if (QString refusal = OutputFile::refusalOf(inputPath, outputPath, m_privateFolder); !refusal.isEmpty())
        return refusal;
    for (const QString &other : m_otherInputs) {
        if (QString refusal = OutputFile::refusalOf(other, outputPath, {}); !refusal.isEmpty())
            return refusal;
    }
    return {};
}

QString ResizeSession::start(std::shared_ptr<const FileProbe> input, const QString &outputPath,
                             const ResizeRequest &request)
{
    if (m_running || m_job || !input)
        return QStringLiteral("A resize is already under way.");
    if (QString refusal = Encoders::sizeRefusal(request.encoder, request.width, request.height); !refusal.isEmpty())
        return refusal;
    const QString inputPath = input->fileFullPath.value_or(QString());
    m_input = std::move(input);
    if (QString refusal = refusalNow(outputPath); !refusal.isEmpty()) {
        m_input.reset();
        return refusal;
    }
    if (m_fitLimit > 0) {
        if (QString refusal = prepareFit(request); !refusal.isEmpty()) {
            m_input.reset();
            return refusal;
        }
    }
    m_outputPath = outputPath;
    m_request = request;

    QString reason;
    auto workFile = std::make_unique<WorkFile>();
    if (!workFile->create(outputPath, m_privateFolder, &reason,
                          m_replaceNothing ? WorkFile::Replace::Nothing : WorkFile::Replace::WhatIsThere)) {
        m_passLogs.reset();
        return reason.isEmpty() ? QStringLiteral("The output file could not be made.") : reason;
    }
    m_workFile = std::move(workFile);
    // Through the folder's descriptor, so that the tools keep finding it if the folder moves.
    m_workPath = m_workFile->stablePath();
    m_running = true;
    if (m_fitStage == FitStage::Off || m_fitStage == FitStage::UsualQuality) {
        m_arguments = resizeArguments(*m_input, inputPath, m_workPath, request);
    } else {
        const QString passLog = passLogPrefix();
        m_arguments = fitFirstPassArguments(*m_input, inputPath, request, passLog, m_fitPlan.videoBitsPerSecond);
        m_secondPassArguments = fitSecondPassArguments(*m_input, inputPath, m_workPath, request, passLog,
                                                       m_fitPlan.videoBitsPerSecond, m_fitPlan.audioBitsPerSecond);
        if (m_arguments.isEmpty()) {
            // An encoder without two passes runs the second one's list alone.
            m_fitStage = FitStage::SecondPass;
            m_arguments = m_secondPassArguments;
        } else {
            Diagnostics::printLine(argumentLine(m_arguments));
        }
        Diagnostics::printLine(argumentLine(m_secondPassArguments));
    }
    QTimer::singleShot(0, this, &ResizeSession::launch);
    return {};
}

void ResizeSession::launch()
{
    // A stop() before this point has ended the session already.
    if (!m_running || m_job)
        return;
    // A missing tool is named by where it should be, so the failure alert says something useful.
    const QString creator = QString::fromLatin1(MediaTools::creator);
    const QString located = MediaTools::locate(creator);
    const QString tool = located.isEmpty() ? QDir(MediaTools::resourceFolder()).filePath(creator) : located;
    m_progressReader = {};
    if (mayGoInPieces()) {
        auto *run = new PiecewiseRun(this);
        run->setNiceness(m_toolNiceness);
        m_job = run;
        connect(run, &PiecewiseRun::progressed, this, &ResizeSession::noteSeconds);
        connect(run, &PiecewiseRun::finished, this, &ResizeSession::runEnded);
        if (m_cancelled)
            run->cancel();
        emit jobStarted(run);
        run->start(tool, {m_input, m_input->fileFullPath.value_or(QString()), m_workPath, m_request, m_privateFolder,
                          pieceLimits()});
        return;
    }
    auto *job = new ResizeJob(this);
    job->setNiceness(m_toolNiceness);
    m_job = job;
    connect(job, &ResizeJob::standardErrorChunk, this, &ResizeSession::readProgress);
    connect(job, &ResizeJob::finished, this, &ResizeSession::runEnded);
    // A cancel that came before the launch stops the child as soon as it exists.
    if (m_cancelled)
        job->cancel();
    emit jobStarted(job);
    job->start(tool, m_arguments);
}

bool ResizeSession::mayGoInPieces() const
{
    if (m_fitStage != FitStage::Off && m_fitStage != FitStage::UsualQuality)
        return false;
    if (m_pieceLimits.coresPerPiece <= 0 || !hasKnownDuration())
        return false;
    // The pieces and their join are made for H.264 of the whole input: another encoder's tags
    // and a kept stretch's shifted times go through the one run.
    if (m_request.encoder != Encoder::H264 || !m_request.isWhole())
        return false;
    // The join copies the streams into a container that takes the pieces' H.264 and AAC as they are.
    static const QStringList joinable{QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("mov")};
    if (!joinable.contains(QFileInfo(m_outputPath).suffix(), Qt::CaseInsensitive))
        return false;
    // Whether the cores and the length allow pieces at all, as if any time could be a cut.
    return PiecePlan::compute({}, true, 0, m_input->duration, pieceLimits()).pieced();
}

PiecePlan::Limits ResizeSession::pieceLimits() const
{
    PiecePlan::Limits limits = m_pieceLimits;
    if (limits.framePixels <= 0 && m_input && m_input->videoWidth && m_input->videoHeight)
        limits.framePixels = std::max<qint64>(0, *m_input->videoWidth) * std::max<qint64>(0, *m_input->videoHeight);
    return limits;
}

void ResizeSession::cancel()
{
    if (!m_running)
        return;
    m_cancelled = true;
    // A job not launched yet keeps the request and carries it out at the launch.
    if (m_job)
        m_job->cancel();
}

void ResizeSession::stop()
{
    const bool running = std::exchange(m_running, false);
    if (m_probe) {
        m_probe->stop();
        delete m_probe.data();
    }
    // Destroying a running job kills its child and reaps it.
    delete m_job.data();
    if (running && m_workFile)
        m_workFile->remove();
    m_passLogs.reset();
}

bool ResizeSession::isRunning() const
{
    return m_running;
}

bool ResizeSession::isCancelled() const
{
    return m_cancelled;
}

const TranscodeRun *ResizeSession::job() const
{
    return m_job.data();
}

QString ResizeSession::outputPath() const
{
    return m_outputPath;
}

QString ResizeSession::workPath() const
{
    return m_workFile ? m_workFile->path() : QString();
}

std::optional<double> ResizeSession::lastPercent() const
{
    return m_lastPercent;
}

bool ResizeSession::hasKnownDuration() const
{
    return m_input && m_input->duration > 0 && std::isfinite(m_input->duration) && outputSeconds() > 0;
}

std::optional<double> ResizeSession::partSeconds() const
{
    if (m_request.isWhole() || !m_input)
        return std::nullopt;
    // The output's video is judged: a stretch kept to the end ends with the input's video,
    // which the sound may outlast.
    return m_request.partSeconds(m_input->videoDuration.value_or(ResizeRequest::lengthOf(*m_input)));
}

double ResizeSession::outputSeconds() const
{
    return m_input ? m_request.partSeconds(m_input->duration) : 0;
}

void ResizeSession::readProgress(const QByteArray &chunk)
{
    const std::optional<double> seconds = m_progressReader.read(chunk);
    if (!seconds || !hasKnownDuration())
        return;
    // A kept stretch's output starts at 0 as the whole's does.
    m_lastPercent = percentOfWhole(*seconds / outputSeconds() * 100);
    emit progress(*m_lastPercent);
}

void ResizeSession::noteSeconds(double seconds)
{
    if (!hasKnownDuration())
        return;
    m_lastPercent = percentOfWhole(seconds / m_input->duration * 100);
    emit progress(*m_lastPercent);
}

void ResizeSession::runEnded(const ResizeResult &result)
{
    if (!m_running)
        return;
    if (m_cancelled) {
        end({false, true, {}, {}});
        return;
    }
    if (!result.succeeded()) {
        FailureExplanation failure = failureOf(result, *m_input, FileProbe::unprobed(m_workPath), m_request.width,
                                               m_request.height, partSeconds());
        if (QString cause = passLogCause(result); !cause.isEmpty())
            failure.sentence = std::move(cause);
        ResizeOutcome outcome;
        outcome.failureText = failure.sentence;
        outcome.failureDetails = failure.details;
        end(std::move(outcome));
        return;
    }
    if (m_fitStage == FitStage::FirstPass) {
        m_fitStage = FitStage::SecondPass;
        launchNextPass(m_secondPassArguments);
        return;
    }
    auto *probe = new ProbeJob(this);
    m_probe = probe;
    connect(probe, &ProbeJob::finished, this, [this, result](const ProbeJob::Outcome &outcome) {
        m_probe->deleteLater();
        outputProbed(result, outcome.record);
    });
    probe->start(MediaTools::locate(QString::fromLatin1(MediaTools::sniffer)), m_workPath);
}

void ResizeSession::outputProbed(const ResizeResult &result, const std::shared_ptr<const FileProbe> &output)
{
    if (!m_running)
        return;
    if (m_cancelled) {
        end({false, true, {}, {}, {}});
        return;
    }
    const FailureExplanation explained = failureOf(result, *m_input, *output, m_request.width, m_request.height,
                                                   partSeconds());
    QString failure = explained.sentence;
    m_outputBytes = qint64(output->fileSize.value_or(0));
    if (failure.isEmpty() && m_fitStage != FitStage::Off && retriedOverLimit(*output, &failure))
        return;
    // The output may have become the input since the start, through another view of its folder; what
    // replaces nothing cannot write over it.
    if (failure.isEmpty() && !m_replaceNothing)
        failure = refusalNow(m_workFile->outputPath());
    WorkFile::Committed committed;
    if (failure.isEmpty()) {
        committed = m_workFile->commit();
        failure = committed.errorText;
        if (!committed.ok && failure.isEmpty())
            failure = QStringLiteral("The resized file could not be put in place.");
    }
    if (!failure.isEmpty()) {
        ResizeOutcome outcome;
        outcome.failureText = failure;
        outcome.failureDetails = explained.details;
        end(std::move(outcome));
        return;
    }
    // The record describes the file where it now is.
    auto record = std::make_shared<FileProbe>(*output);
    record->fileFullPath = committed.path;
    record->fileFullURL = QUrl::fromLocalFile(committed.path);
    m_workPath.clear();
    end({true, false, {}, std::move(record), committed.notice});
}

void ResizeSession::end(ResizeOutcome outcome)
{
    m_running = false;
    noteFit(outcome);
    m_passLogs.reset();
    // The tool knew the work file only by its descriptor path; the user knows its folder.
    if (m_workFile && !m_workPath.isEmpty() && m_workPath != m_workFile->path())
        outcome.failureDetails.replace(m_workPath, m_workFile->path());
    if (!outcome.succeeded && m_workFile)
        m_workFile->remove();
    emit finished(outcome);
}

QString ResizeSession::prepareFit(const ResizeRequest &request)
{
    m_fitInput = FitPlan::inputFor(*m_input, request, m_fitLimit);
    m_fitInput.defaultQualityBytes = m_defaultQualityBytes;
    m_fitPlan = FitPlan::compute(m_fitInput);
    if (!m_fitPlan.usable())
        return m_fitPlan.refusal;
    // In the private folder, which goes at quit and after a crash; a temporary one without it.
    m_passLogs = m_privateFolder.isEmpty()
                     ? std::make_unique<QTemporaryDir>()
                     : std::make_unique<QTemporaryDir>(QDir(m_privateFolder).filePath(QStringLiteral("passes-XXXXXX")));
    if (!m_passLogs->isValid()) {
        const QString reason = m_passLogs->errorString();
        m_passLogs.reset();
        return QStringLiteral("The folder for the encoder's logs could not be made: %1").arg(reason);
    }
    m_fitStage = m_fitPlan.usualQuality ? FitStage::UsualQuality : FitStage::FirstPass;
    m_fitRetried = false;
    return {};
}

double ResizeSession::percentOfWhole(double passPercent) const
{
    switch (m_fitStage) {
    case FitStage::Off:
    case FitStage::UsualQuality:
        return passPercent;
    case FitStage::FirstPass:
        return passPercent / 2;
    case FitStage::SecondPass:
    case FitStage::Retry:
        break;
    }
    return hasTwoPasses() ? 50 + passPercent / 2 : passPercent;
}

void ResizeSession::launchNextPass(const QStringList &arguments)
{
    m_arguments = arguments;
    // Called from the ended job's own signal: it goes once that has returned.
    if (m_job)
        m_job->deleteLater();
    m_job = nullptr;
    QTimer::singleShot(0, this, &ResizeSession::launch);
}

bool ResizeSession::retriedOverLimit(const FileProbe &output, QString *failure)
{
    const qint64 bytes = output.fileSize ? qint64(*output.fileSize) : QFileInfo(m_workPath).size();
    if (bytes <= m_fitLimit)
        return false;
    // The two passes after a run at the usual quality keep their own retry: that run only
    // showed the estimate low.
    if (m_fitStage == FitStage::Retry) {
        *failure = FitPlan::overLimitText(bytes, m_fitLimit);
        return false;
    }
    const FitPlan lower = m_fitPlan.lowered(m_fitInput, bytes);
    if (!lower.usable()) {
        *failure = lower.refusal;
        return false;
    }
    Diagnostics::printLine(
        QStringLiteral("The resized video is %1 bytes, over the limit of %2; encoding it again lower.")
            .arg(bytes)
            .arg(m_fitLimit));
    const bool bothPasses = m_fitStage == FitStage::UsualQuality;
    m_fitPlan = lower;
    m_fitRetried = true;
    const QString inputPath = m_input->fileFullPath.value_or(QString());
    const QString passLog = passLogPrefix();
    m_secondPassArguments = fitSecondPassArguments(*m_input, inputPath, m_workPath, m_request, passLog,
                                                   m_fitPlan.videoBitsPerSecond, m_fitPlan.audioBitsPerSecond);
    if (bothPasses && !hasTwoPasses()) {
        m_fitStage = FitStage::SecondPass;
        Diagnostics::printLine(argumentLine(m_secondPassArguments));
        launchNextPass(m_secondPassArguments);
        return true;
    }
    if (bothPasses) {
        // No pass has run yet after a run at the usual quality.
        m_fitStage = FitStage::FirstPass;
        const QStringList first = fitFirstPassArguments(*m_input, inputPath, m_request, passLog,
                                                        m_fitPlan.videoBitsPerSecond);
        Diagnostics::printLine(argumentLine(first));
        Diagnostics::printLine(argumentLine(m_secondPassArguments));
        launchNextPass(first);
        return true;
    }
    // The first pass's log still holds; only the second pass runs again, lower.
    m_fitStage = FitStage::Retry;
    Diagnostics::printLine(argumentLine(m_secondPassArguments));
    launchNextPass(m_secondPassArguments);
    return true;
}

QString ResizeSession::passLogCause(const ResizeResult &result) const
{
    if (!m_passLogs || !result.started)
        return {};
    // The encoder does not say why its logs could not be written; a file system with next to
    // nothing left does.
    const std::optional<qint64> free = DiskSpace::freeBytes(m_passLogs->path());
    const FailureCause::Run run{result.standardError, !result.normalExit, result.exitCode,
                                m_input->fileFullPath.value_or(QString()), m_workPath};
    return FailureCause::passLogCause(run, QFileInfo(m_passLogs->path()).absolutePath(),
                                      free && *free < DiskSpace::marginFor(0));
}

bool ResizeSession::hasTwoPasses() const
{
    return Encoders::hasTwoPasses(m_request.encoder, m_passLogs ? passLogPrefix() : QString());
}

QString ResizeSession::passLogPrefix() const
{
    // Both passes of a run, and a retry of its second, read and write the same log.
    return QDir(m_passLogs->path()).filePath(QStringLiteral("pass"));
}

void ResizeSession::noteFit(ResizeOutcome &outcome) const
{
    outcome.bytes = m_outputBytes;
    if (m_fitStage == FitStage::Off)
        return;
    outcome.limitBytes = m_fitLimit;
    outcome.retried = m_fitRetried;
}
