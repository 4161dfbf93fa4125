#include "transcode/sizeestimate.h"

#include "probe/fileprobe.h"
#include "transcode/estimatemodel.h"
#include "util/mediatools.h"
#include "util/toolrun.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <utility>

#include <algorithm>

#include <sched.h>

namespace {

// Enough for the encoder's summary at the end of a run, which is all that is read of it.
constexpr qsizetype reportBytes = qsizetype(256) * 1024;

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
        // Redone from the start once released: the samples' figures must all come from one run.
        stopRuns();
        ++m_generation;
    } else if (m_pending) {
        m_delay.start();
    }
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

void SizeEstimate::request(std::shared_ptr<const FileProbe> input, qint64 width, qint64 height)
{
    stopRuns();
    ++m_generation;
    m_input = std::move(input);
    m_width = width;
    m_height = height;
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
        fail(tr("The video has no picture to estimate."));
        return;
    }
    if (m_width <= 0 || m_height <= 0) {
        fail(tr("The frame size is not valid."));
        return;
    }
    if (!m_folder) {
        m_folder = std::make_unique<QTemporaryDir>();
        if (!m_folder->isValid()) {
            m_folder.reset();
            fail(tr("No temporary folder could be made for the samples."));
            return;
        }
    }

    emit started();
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
    SampleTables::readInBackground(path, this,
                                   [this, path](const std::optional<SampleTables> &read) { tablesRead(path, read); });
}

void SizeEstimate::tablesRead(const QString &path, const std::optional<SampleTables> &tables)
{
    if (path != m_readingPath)
        return;
    m_readingPath.clear();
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
    m_runs = SamplePlan::runsFor(*m_input, m_width, m_height, m_cores, m_planOverride, tables());
    m_figures = QList<std::optional<SampleFigures>>(m_runs.samples.size());
    m_nextSample = 0;
    m_ended = 0;
    const QList<int> allowed = allowedCores(m_cores);
    m_threads = SamplePlan::encoderThreadsFor(int(allowed.size()));
    m_coreList = SamplePlan::coresFor(allowed, m_cores);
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
        fail(tr("The resize tool was not found."));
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
    run->setArguments(SamplePlan::arguments(*m_input, samplePath(index), m_width, m_height, sample, m_threads));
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
        sampleEnded(index, result.succeeded(), result.end != ToolRun::End::FailedToStart,
                    result.succeeded() ? result.standardError : QByteArray());
    });
    m_active.append(run);
    run->start();
}

void SizeEstimate::sampleEnded(int index, bool clean, bool started, const QByteArray &report)
{
    if (!clean) {
        fail(started ? tr("The resize tool could not encode a sample of the video.")
                     : tr("The resize tool could not be started."));
        return;
    }
    if (!m_runs.whole) {
        const bool audio = m_runs.samples.at(index).kind == SamplePlan::Sample::Kind::Audio;
        m_figures[index] = audio ? SampleFigures::readSummary(report) : SampleFigures::read(report);
        QFile::remove(samplePath(index));
        if (!m_figures.at(index)) {
            fail(tr("The resize tool's report on a sample could not be read."));
            return;
        }
    }
    ++m_ended;
    if (m_ended == m_runs.samples.size())
        finish();
    else
        launchMore();
}

void SizeEstimate::finish()
{
    qint64 bytes = 0;
    if (m_runs.whole) {
        bytes = QFileInfo(samplePath(0)).size();
        QFile::remove(samplePath(0));
    } else {
        const EstimateModel::Whole whole = EstimateModel::wholeOf(*m_input, tables());
        QList<EstimateModel::Measured> measured;
        for (qsizetype i = 0; i < m_runs.samples.size(); ++i)
            measured.append(EstimateModel::measuredOf(m_runs.samples.at(i), *m_figures.at(i), whole, tables()));
        bytes = EstimateModel::extrapolate(measured, whole);
    }
    m_pending = false;
    if (bytes <= 0) {
        emit failed(tr("The samples held no video to go by."));
        return;
    }
    emit estimated(bytes, m_width, m_height);
}

void SizeEstimate::fail(const QString &reason)
{
    stopRuns();
    ++m_generation;
    m_pending = false;
    emit failed(reason);
}

void SizeEstimate::stopRuns()
{
    m_awaitingTables = false;
    // Killed and let go, never waited for.
    qDeleteAll(std::exchange(m_active, {}));
    if (m_folder) {
        for (qsizetype i = 0; i < m_runs.samples.size(); ++i)
            QFile::remove(samplePath(int(i)));
    }
    m_runs = {};
    m_figures.clear();
}
