#include "transcode/piecewiserun.h"

#include "probe/fileprobe.h"
#include "transcode/resizearguments.h"
#include "transcode/resizejob.h"
#include "transcode/sampletables.h"
#include "util/diagnostics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <numeric>

namespace {

QString seconds(double value)
{
    return QString::number(value, 'f', 6);
}

// The resize's list up to its closing "-y OUTPUT", and that end.
QStringList withoutEnd(const QStringList &arguments)
{
    return arguments.first(arguments.size() - 2);
}

QStringList outputEnd(const QStringList &arguments)
{
    return arguments.last(2);
}

// -copyts -start_at_zero: each piece keeps the input's own times, less the input's start as a
// single run takes it off, so that the join puts every frame where the single run does. The
// transcoder would otherwise start each piece at 0 and lose the fraction of a frame by which it
// lies past the cut. "-avoid_negative_ts disabled" keeps the encoder's delay out of the piece's
// times (the join shifts them once, for all, as the single run does).
QStringList keepingTimes()
{
    return {QStringLiteral("-copyts"), QStringLiteral("-start_at_zero")};
}

QStringList withNegativeTimes()
{
    return {QStringLiteral("-avoid_negative_ts"), QStringLiteral("disabled")};
}

QString quotedForList(const QString &path)
{
    QString quoted = path;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

} // namespace

QStringList PiecewiseRun::pieceArguments(const FileProbe &probe, const QString &inputPath, const QString &piecePath,
                                         const ResizeRequest &request, const PiecePlan::Piece &piece, bool last,
                                         int threads)
{
    QStringList whole = resizeArgumentList(probe, inputPath, piecePath, request);
    QStringList bounds = keepingTimes();
    if (piece.from > 0)
        bounds << QStringLiteral("-ss") << seconds(piece.from);
    if (!last) {
        // The tool's -t counts from the first frame it keeps, which after a gap of a variable-rate
        // input lies well past the cut: it only bounds the read, and the trim, at the input's own
        // times, ends the piece where the next one starts.
        bounds << QStringLiteral("-t") << seconds(piece.to - piece.from);
        const qsizetype filters = whole.indexOf(QStringLiteral("-vf")) + 1;
        if (filters > 0 && filters < whole.size())
            whole[filters].prepend(QStringLiteral("trim=end=%1,").arg(seconds(piece.to)));
    }
    QStringList more{QStringLiteral("-an")};
    if (threads > 0)
        more << QStringLiteral("-threads") << QString::number(threads);
    return bounds + withoutEnd(whole) + more + withNegativeTimes() + outputEnd(whole);
}

QStringList PiecewiseRun::soundArguments(const FileProbe &probe, const QString &inputPath, const QString &soundPath,
                                         const ResizeRequest &request)
{
    const QStringList whole = resizeArgumentList(probe, inputPath, soundPath, request);
    return keepingTimes() + withoutEnd(whole) + QStringList{QStringLiteral("-vn")} + withNegativeTimes()
           + outputEnd(whole);
}

QStringList PiecewiseRun::joinArguments(const FileProbe &probe, const QString &listPath, const QString &soundPath,
                                        const QString &outputPath, const ResizeRequest &request)
{
    QStringList arguments{QStringLiteral("-copyts"),
                          QStringLiteral("-f"),
                          QStringLiteral("concat"),
                          QStringLiteral("-safe"),
                          QStringLiteral("0"),
                          QStringLiteral("-i"),
                          listPath};
    if (!soundPath.isEmpty())
        arguments << QStringLiteral("-i") << soundPath;
    arguments << QStringLiteral("-map") << QStringLiteral("0:v:0");
    if (!soundPath.isEmpty())
        arguments << QStringLiteral("-map") << QStringLiteral("1:a:0");
    arguments << QStringLiteral("-c") << QStringLiteral("copy") << QStringLiteral("-map_metadata")
              << QStringLiteral("-1") << QStringLiteral("-map_chapters") << QStringLiteral("-1");
    // What the resize writes besides the streams (the recording date and how it is written) comes
    // from its own list, so that the two never differ.
    const QStringList whole = resizeArgumentList(probe, QString(), outputPath, request);
    for (qsizetype i = 0; i + 1 < whole.size(); ++i) {
        if (whole.at(i) == u"-metadata" || whole.at(i) == u"-movflags")
            arguments << whole.at(i) << whole.at(i + 1);
    }
    arguments << QStringLiteral("-avoid_negative_ts") << QStringLiteral("1") << outputEnd(whole);
    return arguments;
}

QByteArray PiecewiseRun::joinList(const QStringList &piecePaths, const QList<PiecePlan::Piece> &pieces)
{
    // Each piece from its own start (inpoint) and as long as its range (duration), so that the
    // demuxer adds nothing to its times; the last one to its end.
    QByteArray list("ffconcat version 1.0\n");
    for (qsizetype i = 0; i < piecePaths.size() && i < pieces.size(); ++i) {
        list += "file " + quotedForList(piecePaths.at(i)).toUtf8() + '\n';
        list += "inpoint " + seconds(pieces.at(i).from).toLatin1() + '\n';
        if (i + 1 < pieces.size())
            list += "duration " + seconds(pieces.at(i).to - pieces.at(i).from).toLatin1() + '\n';
    }
    return list;
}

PiecewiseRun::PiecewiseRun(QObject *parent)
    : TranscodeRun(parent)
{ }

PiecewiseRun::~PiecewiseRun()
{
    // The jobs kill their children before the pieces' folder goes; none of their signals may
    // come here.
    for (const auto &task : m_tasks) {
        if (task->job) {
            task->job->disconnect(this);
            delete task->job.data();
        }
    }
}

void PiecewiseRun::setNiceness(int niceness)
{
    m_niceness = niceness;
}

void PiecewiseRun::setKillGraceMs(int ms)
{
    m_graceMs = ms;
}

void PiecewiseRun::start(const QString &program, const Input &input)
{
    if (m_stage != Stage::Idle)
        return;
    m_stage = Stage::Reading;
    m_program = program;
    m_input = input;
    SampleTables::readInBackground(m_input.inputPath, this, [this](const std::optional<SampleTables> &tables) {
        keyframesRead(tables ? std::optional(tables->keyframes.times) : std::nullopt);
    });
}

void PiecewiseRun::cancel()
{
    if (m_stage == Stage::Done)
        return;
    m_cancelRequested = true;
    for (const auto &task : m_tasks) {
        if (task->job)
            task->job->cancel();
    }
    // Nothing runs yet: the keyframes are being read.
    if (m_stage == Stage::Reading || m_stage == Stage::Idle) {
        QTimer::singleShot(0, this, [this] {
            if (m_stage == Stage::Reading || m_stage == Stage::Idle)
                finish({});
        });
    }
}

bool PiecewiseRun::isRunning() const
{
    return m_stage != Stage::Idle && m_stage != Stage::Done;
}

qint64 PiecewiseRun::processId() const
{
    for (const auto &task : m_tasks) {
        if (task->job && task->job->processId() > 0)
            return task->job->processId();
    }
    return 0;
}

const PiecePlan &PiecewiseRun::plan() const
{
    return m_plan;
}

QString PiecewiseRun::piecesFolder() const
{
    return m_folder ? m_folder->path() : QString();
}

QStringList PiecewiseRun::piecePaths() const
{
    return m_piecePaths;
}

void PiecewiseRun::keyframesRead(const std::optional<QList<double>> &keyframes)
{
    if (m_stage != Stage::Reading)
        return;
    const FileProbe &probe = *m_input.probe;
    const double duration = probe.duration;
    m_plan = PiecePlan::compute(keyframes.value_or(QList<double>()), keyframes.has_value(), 0, duration,
                                m_input.limits);
    m_stage = Stage::Running;
    if (m_plan.pieced()) {
        m_folder = m_input.folder.isEmpty() ? std::make_unique<QTemporaryDir>()
                                            : std::make_unique<QTemporaryDir>(
                                                QDir(m_input.folder).filePath(QStringLiteral("pieces-XXXXXX")));
        if (!m_folder->isValid()) {
            Diagnostics::printLine(
                QStringLiteral("No folder for the pieces (%1): the resize runs whole.").arg(m_folder->errorString()));
            m_folder.reset();
            m_plan = {};
        }
    }
    if (!m_plan.pieced()) {
        // The single run, the list the session printed.
        auto task = std::make_unique<Task>();
        task->arguments = resizeArgumentList(probe, m_input.inputPath, m_input.outputPath, m_input.request);
        task->piece = 0;
        task->seconds = duration;
        m_tasks.push_back(std::move(task));
        emit planned(m_plan);
        runTask(0);
        return;
    }
    const QString suffix = u'.' + QFileInfo(m_input.outputPath).suffix();
    const QDir folder(m_folder->path());
    for (qsizetype i = 0; i < m_plan.pieces.size(); ++i) {
        const PiecePlan::Piece &piece = m_plan.pieces.at(i);
        const QString path = folder.filePath(QStringLiteral("piece-%1").arg(i, 3, 10, QLatin1Char('0')) + suffix);
        m_piecePaths.append(path);
        auto task = std::make_unique<Task>();
        task->arguments = pieceArguments(probe, m_input.inputPath, path, m_input.request, piece,
                                         i + 1 == m_plan.pieces.size(), m_plan.threadsPerPiece);
        task->piece = int(i);
        task->seconds = std::max(0.0, piece.to - piece.from);
        Diagnostics::printLine(argumentLine(task->arguments));
        m_tasks.push_back(std::move(task));
    }
    if (probe.hasAudioTrack) {
        m_soundPath = folder.filePath(QStringLiteral("sound") + suffix);
        auto task = std::make_unique<Task>();
        task->arguments = soundArguments(probe, m_input.inputPath, m_soundPath, m_input.request);
        Diagnostics::printLine(argumentLine(task->arguments));
        m_tasks.push_back(std::move(task));
    }
    emit planned(m_plan);
    // The sound takes one core and little time: it runs beside the first pieces.
    if (!m_soundPath.isEmpty())
        runTask(int(m_tasks.size()) - 1);
    launchWaiting();
}

void PiecewiseRun::runTask(int index)
{
    Task &task = *m_tasks.at(index);
    auto *job = new ResizeJob(this);
    task.job = job;
    job->setNiceness(m_niceness);
    if (m_graceMs >= 0)
        job->setKillGraceMs(m_graceMs);
    connect(job, &ResizeJob::launched, this, [this](bool ok) {
        if (ok && !std::exchange(m_launched, true))
            emit launched(true);
    });
    connect(job, &ResizeJob::standardErrorChunk, this, [this, index](const QByteArray &chunk) {
        readTask(index, chunk);
        emit standardErrorChunk(chunk);
    });
    connect(job, &ResizeJob::finished, this, [this, index](const ResizeResult &result) { taskEnded(index, result); });
    job->start(m_program, task.arguments);
    if (m_cancelRequested)
        job->cancel();
}

void PiecewiseRun::launchWaiting()
{
    if (m_cancelRequested || m_failure)
        return;
    for (qsizetype i = 0; i < m_piecePaths.size() && runningPieces() < m_plan.atOnce; ++i) {
        const Task &task = *m_tasks.at(i);
        if (!task.job && !task.ended)
            runTask(int(i));
    }
}

int PiecewiseRun::runningPieces() const
{
    int count = 0;
    for (const auto &task : m_tasks)
        count += task->piece >= 0 && task->job && !task->ended ? 1 : 0;
    return count;
}

bool PiecewiseRun::anyRunning() const
{
    return std::any_of(m_tasks.begin(), m_tasks.end(), [](const auto &task) { return task->job && !task->ended; });
}

void PiecewiseRun::readTask(int index, const QByteArray &chunk)
{
    Task &task = *m_tasks.at(index);
    if (task.piece < 0)
        return;
    const std::optional<double> time = task.reader.read(chunk);
    if (!time)
        return;
    // With -copyts the tool counts its time from its first report past the first second, so
    // a piece's count may fall back once; what it showed stays shown.
    task.done = std::max(task.done, std::clamp(*time, 0.0, task.seconds));
    emit progressed(secondsDone());
}

double PiecewiseRun::secondsDone() const
{
    return std::accumulate(m_tasks.begin(), m_tasks.end(), 0.0,
                           [](double sum, const auto &each) { return sum + each->done; });
}

void PiecewiseRun::taskEnded(int index, const ResizeResult &result)
{
    Task &task = *m_tasks.at(index);
    task.ended = true;
    // Called from the job's own signal: it goes once that has returned.
    if (task.job)
        task.job->deleteLater();
    if (m_stage == Stage::Done)
        return;
    if (m_stage == Stage::Joining || !m_plan.pieced()) {
        finish(result);
        return;
    }
    if (!result.succeeded() && !m_cancelRequested && !m_failure) {
        // The first failure is the run's; the others were stopped for it.
        m_failure = result;
        for (const auto &other : m_tasks) {
            if (other->job && !other->ended)
                other->job->cancel();
        }
    }
    if (result.succeeded() && task.piece >= 0) {
        task.done = task.seconds;
        emit progressed(secondsDone());
    }
    launchWaiting();
    if (anyRunning())
        return;
    if (m_cancelRequested || m_failure) {
        finish(m_failure.value_or(ResizeResult{}));
        return;
    }
    join();
}

void PiecewiseRun::join()
{
    const QString listPath = QDir(m_folder->path()).filePath(QStringLiteral("pieces.txt"));
    QFile list(listPath);
    if (!list.open(QIODevice::WriteOnly) || list.write(joinList(m_piecePaths, m_plan.pieces)) < 0 || !list.flush()) {
        ResizeResult result;
        result.started = true;
        result.errorText = tr("The list of the pieces could not be written: %1").arg(list.errorString());
        finish(result);
        return;
    }
    list.close();
    m_stage = Stage::Joining;
    auto task = std::make_unique<Task>();
    task->arguments = joinArguments(*m_input.probe, listPath, m_soundPath, m_input.outputPath, m_input.request);
    Diagnostics::printLine(argumentLine(task->arguments));
    m_tasks.push_back(std::move(task));
    runTask(int(m_tasks.size()) - 1);
}

void PiecewiseRun::finish(ResizeResult result)
{
    if (m_stage == Stage::Done)
        return;
    m_stage = Stage::Done;
    result.cancelled = m_cancelRequested;
    m_folder.reset();
    if (!m_launched)
        emit launched(result.started);
    emit finished(result);
}
