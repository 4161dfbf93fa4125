#include "transcode/sizeestimate.h"

#include "probe/fileprobe.h"
#include "transcode/estimatemodel.h"
#include "transcode/failurecause.h"
#include "util/mediatools.h"
#include "util/utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <utility>

#include <algorithm>

#include <sched.h>

namespace {

// Enough for the encoder's summary at the end of a run, which is all that is read of it.
constexpr qsizetype reportBytes = qsizetype(256) * 1024;
// A frame's line in the transcoder's log is some 150 bytes; a sample has a few hundred frames.
constexpr qint64 frameLogBytes = qint64(4) * 1024 * 1024;

// The cores this process may use, ascending; the first `fallback` when that cannot be read.
QList<int> allowedCores(int fallback)
{
    QList<int> cores;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &set))
                cores.append(cpu);
        }
    } else {
        for (int cpu = 0; cpu < std::min(fallback, CPU_SETSIZE); ++cpu)
            cores.append(cpu);
    }
    return cores;
}

} // namespace

SizeEstimate::SizeEstimate(QObject *parent)
    : QObject(parent)
    , m_cores(std::max(1, QThread::idealThreadCount() / 2))
{
    m_delay.setSingleShot(true);
    m_delay.setInterval(defaultDelayMs);
    connect(&m_delay, &QTimer::timeout, this, &SizeEstimate::begin);
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, &SizeEstimate::timedOut);
    // After the first figure's handlers, which may hold this or ask for another size.
    m_refineStart.setSingleShot(true);
    m_refineStart.setInterval(0);
    connect(&m_refineStart, &QTimer::timeout, this, &SizeEstimate::startRefinement);
}

QString SizeEstimate::aboutText(qint64 low, qint64 bytes, qint64 high)
{
    if (!(low < high) || low <= 0)
        return tr("about %1").arg(Utils::byteSizeText(bytes));
    // Both ends in the unit of the larger, to the tenth below 10 of it.
    struct Unit
    {
        double size;
        const char *name;
    };
    static constexpr Unit units[] = {{1e9, "GB"}, {1e6, "MB"}, {1e3, "kB"}, {1, "B"}};
    const Unit *unit = &units[3];
    for (const Unit &candidate : units) {
        if (double(high) >= candidate.size) {
            unit = &candidate;
            break;
        }
    }
    const QLocale locale;
    const auto number = [&](qint64 value) {
        const double scaled = double(value) / unit->size;
        return locale.toString(scaled, 'f', scaled < 10 && unit->size > 1 ? 1 : 0);
    };
    return tr("about %1")
        .arg(Utils::unbroken(QStringLiteral("%1–%2 %3").arg(number(low), number(high), QLatin1String(unit->name))));
}

QString SizeEstimate::failureText(const QString &reason)
{
    return tr("No estimate: %1").arg(reason);
}

SizeEstimate::~SizeEstimate()
{
    // Not waiting: a sample stuck reading a share that stopped answering must not hold up a quit.
    stopRuns();
}

void SizeEstimate::setDelayMs(int ms)
{
    m_delay.setInterval(std::max(ms, 0));
}

void SizeEstimate::setCores(int cores)
{
    m_cores = std::max(cores, 1);
}

void SizeEstimate::setHeld(bool held)
{
    if (held == m_held)
        return;
    m_held = held;
    if (held) {
        m_delay.stop();
        if (m_refineWanted) {
            // The first figure stands; its refinement is redone once released.
            stopRefinement();
        } else {
            // Redone from the start once released: the samples' figures must all come from one run.
            stopRuns();
        }
        ++m_generation;
    } else if (m_pending) {
        m_delay.start();
    } else if (m_refineWanted && m_refinementOn) {
        m_refineStart.start();
    }
}

void SizeEstimate::setRefinement(bool on)
{
    if (on == m_refinementOn)
        return;
    m_refinementOn = on;
    if (!on)
        stopRefinement();
    else if (m_refineWanted && !m_held)
        m_refineStart.start();
}

bool SizeEstimate::isRefining() const
{
    return m_refinementOn && m_refineWanted;
}

void SizeEstimate::useTables(const QString &path, const std::optional<SampleTables> &tables)
{
    if (path.isEmpty())
        return;
    m_tablesPath = path;
    m_tables = tables;
    // A read of the same file under way is no longer needed.
    if (path == m_readingPath) {
        m_readingPath.clear();
        if (m_awaitingTables) {
            m_awaitingTables = false;
            launchSamples();
        }
    }
}

void SizeEstimate::request(std::shared_ptr<const FileProbe> input, const ResizeRequest &request)
{
    stopRuns();
    ++m_generation;
    m_input = std::move(input);
    m_request = request;
    m_pending = true;
    if (m_held)
        m_delay.stop();
    else
        m_delay.start();
}

void SizeEstimate::cancel()
{
    m_delay.stop();
    stopRuns();
    ++m_generation;
    m_pending = false;
}

bool SizeEstimate::isBusy() const
{
    return m_pending;
}

void SizeEstimate::begin()
{
    if (m_held || !m_pending || !m_active.isEmpty())
        return;
    if (!m_input || !m_input->hasVideoTrack || !m_input->fileFullPath) {
        fail(tr("the video has no picture to estimate."));
        return;
    }
    if (m_request.width <= 0 || m_request.height <= 0) {
        fail(tr("the frame size is not valid."));
        return;
    }
    if (!makeFolder()) {
        fail(tr("no folder could be made for the samples."));
        return;
    }

    emit started();
    // Until the samples are planned, the longest the table read may take and a little more.
    m_tablesTimedOut = false;
    m_limit.start(m_timeLimitOverride > 0 ? m_timeLimitOverride : 2 * SampleTables::defaultReadLimitMs);
    const QString path = *m_input->fileFullPath;
    if (path != m_tablesPath) {
        m_awaitingTables = true;
        if (path != m_readingPath)
            readTables(path);
        return;
    }
    launchSamples();
}

void SizeEstimate::readTables(const QString &path)
{
    m_readingPath = path;
    // Dropped with this object if it goes first.
    SampleTables::readInBackground(
        path, this, [this, path](const std::optional<SampleTables> &read) { tablesRead(path, read); },
        SampleTables::defaultReadLimitMs,
        [this, path] {
            if (path == m_readingPath)
                m_tablesTimedOut = true;
        });
}

bool SizeEstimate::makeFolder()
{
    // The instance's folder may have been cleared since, or be another by now.
    const QString base = m_sampleFolder ? m_sampleFolder() : QString();
    if (m_folder && m_folder->isValid() && QFileInfo::exists(m_folder->path())
        && (!m_sampleFolder || QFileInfo(m_folder->path()).absolutePath() == QDir(base).absolutePath()))
        return true;
    m_folder.reset();
    if (m_sampleFolder && base.isEmpty())
        return false;
    auto folder = m_sampleFolder
                      ? std::make_unique<QTemporaryDir>(QDir(base).filePath(QStringLiteral("estimate-XXXXXX")))
                      : std::make_unique<QTemporaryDir>();
    if (!folder->isValid())
        return false;
    m_folder = std::move(folder);
    return true;
}

void SizeEstimate::tablesRead(const QString &path, const std::optional<SampleTables> &tables)
{
    if (path != m_readingPath)
        return;
    m_readingPath.clear();
    // A read that gave up is not kept: the share may answer again by the next request.
    if (std::exchange(m_tablesTimedOut, false)) {
        if (m_awaitingTables)
            fail(tr("the video did not answer in time."));
        return;
    }
    m_tablesPath = path;
    m_tables = tables;
    // Set only while the latest request waits for this input's tables.
    if (m_awaitingTables) {
        m_awaitingTables = false;
        launchSamples();
    }
}

void SizeEstimate::launchSamples()
{
    // A stretch kept is sampled and reckoned as a whole input of its own length.
    m_part = SamplePlan::partOf(m_input, tables(), m_request);
    m_runs = SamplePlan::runsFor(*m_part.probe, m_cores, m_planOverride, m_part.tablesOrNull());
    m_figures = QList<std::optional<SampleFigures>>(m_runs.samples.size());
    m_nextSample = 0;
    m_ended = 0;
    m_threads = SamplePlan::encoderThreads;
    m_coreList = SamplePlan::coresFor(allowedCores(m_cores), m_cores);
    m_limit.start(timeLimitMs(m_runs, m_part.probe->videoDuration.value_or(m_part.probe->duration)));
    launchMore();
}

QString SizeEstimate::samplePath(int index) const
{
    // Named by request too: a run that outlived its kill must not write into a later one's file.
    return m_folder->filePath(QStringLiteral("sample-%1-%2.mp4").arg(m_generation).arg(index));
}

void SizeEstimate::launchMore()
{
    const QString creator = m_creatorPath.isEmpty() ? MediaTools::locate(QString::fromLatin1(MediaTools::creator))
                                                    : m_creatorPath;
    if (creator.isEmpty()) {
        sampleFailed(tr("the resize tool was not found."));
        return;
    }
    while (m_active.size() < m_runs.parallel && m_nextSample < m_runs.samples.size())
        launch(int(m_nextSample++), creator);
}

void SizeEstimate::launch(int index, const QString &creator)
{
    const SamplePlan::Sample &sample = m_runs.samples.at(index);
    auto *run = new ToolRun(this);
    run->setProgram(creator);
    qsizetype videoRuns = 0;
    for (const SamplePlan::Sample &each : std::as_const(m_runs.samples))
        videoRuns += each.kind == SamplePlan::Sample::Kind::Audio ? 0 : 1;
    const int side = int(std::min<qsizetype>(m_cores, videoRuns));
    run->setArguments(SamplePlan::arguments(*m_part.probe, samplePath(index), m_request, sample, m_threads,
                                            SamplePlan::encoderCores(m_cores, side)));
    // A sample's run is short: the huge pages the encoders ask for cost more to clear than they save.
    run->setSmallPages(true);
    // The report is the encoder's summary at the end; only its last lines are read.
    run->setStandardError(ToolRun::Channel::Collect);
    run->setCollectLimit(reportBytes);
    run->setNiceness(SamplePlan::nicenessOf(sample.kind));
    run->setCores(m_coreList);
    connect(run, &ToolRun::finished, this, [this, run, index](const ToolRun::Result &result) {
        if (!m_active.removeOne(run))
            return;
        run->disconnect(this);
        run->deleteLater();
        sampleEnded(index, result);
    });
    m_active.append(run);
    run->start();
}

void SizeEstimate::sampleEnded(int index, const ToolRun::Result &result)
{
    if (!result.succeeded()) {
        sampleFailed(failureOf(result));
        return;
    }
    const SamplePlan::Sample &sample = m_runs.samples.at(index);
    const bool audio = sample.kind == SamplePlan::Sample::Kind::Audio;
    m_figures[index] = audio ? SampleFigures::readSummary(result.standardError)
                             : SampleFigures::read(result.standardError);
    // Only libx264 prints its frames; the others' are read from the sample's own tables, a
    // small file in the sample folder.
    if (!audio && m_request.encoder != Encoder::H264) {
        m_figures[index] = SampleFigures::withFrames(SampleFigures::readSummary(result.standardError),
                                                     SampleTables::read(samplePath(index)),
                                                     sample.seconds > 0 ? SamplePlan::runOutFrames : 0);
    } else if (m_figures.at(index) && !audio && sample.seconds > 0) {
        // The copies of the last frame the sample ends in are not counted; without a log of its
        // frames the summary counts them too, and they cost little.
        QFile log(SamplePlan::frameLogPath(samplePath(index)));
        const QByteArray frames = log.open(QIODevice::ReadOnly) ? log.read(frameLogBytes) : QByteArray();
        if (const auto counted = SampleFigures::withoutRunOut(*m_figures.at(index), frames, SamplePlan::runOutFrames))
            m_figures[index] = counted;
    }
    // The whole input's run is the answer itself, its file kept until it is measured.
    if (!m_runs.whole) {
        QFile::remove(samplePath(index));
        QFile::remove(SamplePlan::frameLogPath(samplePath(index)));
    }
    // A run that ends well without a frame read what was left of a file cut short.
    if (!m_figures.at(index)) {
        sampleFailed(tr("the video could not be read."));
        return;
    }
    ++m_ended;
    if (m_ended == m_runs.samples.size())
        finish();
    else
        launchMore();
}

QString SizeEstimate::failureOf(const ToolRun::Result &result) const
{
    switch (result.end) {
    case ToolRun::End::FailedToStart:
        return tr("the resize tool could not be started.");
    case ToolRun::End::TimedOut:
    case ToolRun::End::LetGo:
        return tr("the video did not answer in time.");
    case ToolRun::End::Crashed:
        return tr("the resize tool stopped unexpectedly.");
    case ToolRun::End::Exited:
        break;
    }
    // The reasons a resize of the same input would give; the input's own are all the same to the
    // user here: the samples could not read it.
    const FailureCause::Run run{QString::fromUtf8(result.standardError), false, result.exitCode,
                                m_input ? m_input->fileFullPath.value_or(QString()) : QString(), QString()};
    const QString cause = FailureCause::causeOf(run);
    if (cause.isEmpty() || cause.contains(QStringLiteral("input"))
        || cause.contains(QStringLiteral("could not be found")))
        return tr("the video could not be read.");
    if (cause.contains(QStringLiteral("disk is full")))
        return tr("the disk has no room for the samples.");
    return cause.left(1).toLower() + cause.mid(1);
}

void SizeEstimate::timedOut()
{
    if (m_pending || m_refining)
        sampleFailed(tr("the video did not answer in time."));
}

void SizeEstimate::finish()
{
    m_limit.stop();
    qint64 bytes = 0;
    qint64 low = 0;
    qint64 high = 0;
    const bool refinement = std::exchange(m_refining, false);
    if (m_runs.whole) {
        bytes = QFileInfo(samplePath(0)).size();
        QFile::remove(samplePath(0));
        low = high = bytes;
    } else {
        const EstimateModel::Whole whole = EstimateModel::wholeOf(*m_part.probe, m_part.tablesOrNull());
        QList<EstimateModel::Measured> measured;
        for (qsizetype i = 0; i < m_runs.samples.size(); ++i)
            measured.append(
                EstimateModel::measuredOf(m_runs.samples.at(i), *m_figures.at(i), whole, m_part.tablesOrNull()));
        const EstimateModel::Range range = EstimateModel::estimate(measured, whole);
        bytes = range.bytes;
        low = range.low;
        high = range.high;
    }
    if (refinement) {
        m_refineWanted = false;
        if (bytes <= 0)
            emit refinementDropped(tr("the samples held no video to go by."));
        else
            emit refined(bytes, m_request.width, m_request.height, low, high);
        return;
    }
    m_pending = false;
    if (bytes <= 0) {
        emit failed(tr("the samples held no video to go by."));
        return;
    }
    m_firstSamples = m_runs.samples;
    m_refineWanted = !m_runs.whole
                     && SamplePlan::refines(m_input->videoWidth.value_or(0) * m_input->videoHeight.value_or(0),
                                            m_request.encoder);
    if (m_refineWanted && m_refinementOn && !m_held)
        m_refineStart.start();
    emit estimated(bytes, m_request.width, m_request.height, low, high);
}

void SizeEstimate::sampleFailed(const QString &reason)
{
    if (m_refining)
        dropRefinement(reason);
    else
        fail(reason);
}

void SizeEstimate::startRefinement()
{
    if (m_held || m_pending || !m_refinementOn || !m_refineWanted || m_refining || !m_part.probe)
        return;
    const double duration = m_part.probe->videoDuration.value_or(m_part.probe->duration);
    const SampleTables *tables = m_part.tablesOrNull();
    const QList<SamplePlan::Sample> samples = SamplePlan::refine(
        m_firstSamples, duration, tables ? tables->keyframes : KeyframeIndex{},
        tables && tables->frames ? &*tables->frames : nullptr, m_runs.reach);
    const qsizetype first = m_firstSamples.size();
    if (samples.size() <= first || !makeFolder()) {
        m_refineWanted = false;
        emit refinementDropped(samples.size() <= first ? tr("no more of the video is left to sample.")
                                                       : tr("no folder could be made for the samples."));
        return;
    }
    m_refining = true;
    m_runs.samples = samples;
    m_figures.resize(samples.size());
    m_nextSample = first;
    m_ended = first;
    SamplePlan::Runs added;
    added.samples = samples.mid(first);
    added.parallel = int(std::min<qsizetype>(m_cores, added.samples.size()));
    m_runs.parallel = added.parallel;
    m_limit.start(timeLimitMs(added, duration));
    launchMore();
}

int SizeEstimate::timeLimitMs(const SamplePlan::Runs &runs, double duration) const
{
    if (m_timeLimitOverride > 0)
        return m_timeLimitOverride;
    return SamplePlan::timeLimitMs(runs, duration, m_request.width * m_request.height,
                                   m_input->videoWidth.value_or(0) * m_input->videoHeight.value_or(0),
                                   m_input->videoFrameRate.value_or(0), m_cores, m_request.encoder);
}

void SizeEstimate::stopRefinement()
{
    m_refineStart.stop();
    if (!m_refining)
        return;
    m_refining = false;
    killRuns();
    // A run that outlived its kill must not write into the next refinement's files.
    ++m_generation;
    m_runs.samples = m_firstSamples;
    m_figures.resize(m_firstSamples.size());
}

void SizeEstimate::dropRefinement(const QString &reason)
{
    stopRefinement();
    m_refineWanted = false;
    emit refinementDropped(reason);
}

void SizeEstimate::fail(const QString &reason)
{
    stopRuns();
    ++m_generation;
    m_pending = false;
    emit failed(reason);
}

void SizeEstimate::killRuns()
{
    m_limit.stop();
    // Killed and let go, never waited for.
    qDeleteAll(std::exchange(m_active, {}));
    if (m_folder) {
        for (qsizetype i = 0; i < m_runs.samples.size(); ++i) {
            QFile::remove(samplePath(int(i)));
            QFile::remove(SamplePlan::frameLogPath(samplePath(int(i))));
        }
    }
}

void SizeEstimate::stopRuns()
{
    m_awaitingTables = false;
    m_refineStart.stop();
    m_refining = false;
    m_refineWanted = false;
    killRuns();
    m_runs = {};
    m_part = {};
    m_figures.clear();
    m_firstSamples.clear();
}
