#include "transcode/batchqueue.h"

#include "probe/probejob.h"
#include "transcode/opener.h"
#include "transcode/outputfile.h"
#include "transcode/refusalcause.h"
#include "transcode/resizejob.h"
#include "transcode/resizesession.h"
#include "util/mediatools.h"
#include "util/sizemodel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace {

constexpr int queueToolNiceness = 5;

// Probes run at once: enough to keep a folder of clips moving, few enough not to crowd a resize.
constexpr int parallelProbes = 4;
// NAME_MAX on the usual Linux file systems.
constexpr qsizetype maxNameBytes = 255;

qint64 evenAtMost(qint64 value)
{
    return value - value % 2;
}

// The frame the rule gives before it is checked; 0 for a side it gives none.
std::pair<qint64, qint64> frameFor(const SizeRule &rule, qint64 width, qint64 height)
{
    if (width <= 0 || height <= 0)
        return {0, 0};
    // A side scaled below two pixels keeps two, the least that encodes.
    const auto scaled = [](double side) { return std::max<qint64>(2, SizeModel::even(side)); };
    if (rule.kind == SizeRule::Kind::Percent) {
        if (!std::isfinite(rule.percent) || rule.percent <= 0)
            return {0, 0};
        const double q = rule.percent / 100;
        return {scaled(double(width) * q), scaled(double(height) * q)};
    }
    // An odd side inside the box loses one rather than growing by one.
    const qint64 maxWidth = evenAtMost(std::min(rule.boxWidth, width));
    const qint64 maxHeight = evenAtMost(std::min(rule.boxHeight, height));
    if (maxWidth < 2 || maxHeight < 2)
        return {std::max<qint64>(maxWidth, 0), std::max<qint64>(maxHeight, 0)};
    if (double(width) * double(maxHeight) >= double(height) * double(maxWidth))
        return {maxWidth, std::min(maxHeight, scaled(double(maxWidth) * double(height) / double(width)))};
    return {std::min(maxWidth, scaled(double(maxHeight) * double(width) / double(height))), maxHeight};
}

std::optional<SizeProblem> problemOf(const std::pair<qint64, qint64> &frame)
{
    return SizeModel::problemWith(QString::number(frame.first), QString::number(frame.second));
}

// What tells one file from another: device and inode where it exists, its path where it does not.
QString identityOf(const QString &absolutePath)
{
    struct stat info {};
    if (::stat(QFile::encodeName(absolutePath).constData(), &info) != 0)
        return QStringLiteral("path:") + absolutePath;
    return QStringLiteral("inode:%1:%2").arg(quint64(info.st_dev)).arg(quint64(info.st_ino));
}

struct Expanded
{
    QString path;
    QString identity;
    bool fromFolder = false;
};

QList<Expanded> expandMarked(const QStringList &paths)
{
    QList<Expanded> result;
    QHash<QString, qsizetype> seen;
    const auto take = [&](const QString &path, bool fromFolder) {
        const QString identity = identityOf(path);
        if (const auto found = seen.constFind(identity); found != seen.constEnd()) {
            // Named directly somewhere, it stays listed whatever the probe finds.
            result[*found].fromFolder = result[*found].fromFolder && fromFolder;
            return;
        }
        seen.insert(identity, result.size());
        result.append({path, identity, fromFolder});
    };
    for (const QString &given : paths) {
        const QString path = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
        if (!QFileInfo(path).isDir()) {
            take(path, false);
            continue;
        }
        const QDir folder(path);
        for (const QFileInfo &file : folder.entryInfoList(QDir::Files, QDir::Name))
            take(file.absoluteFilePath(), true);
    }
    return result;
}

// "NAME-WxH.mp4", NAME shortened so that `room` more still fits a file name.
QString outputName(const QString &inputPath, qint64 width, qint64 height, const QString &room = {})
{
    QString stem = QFileInfo(inputPath).completeBaseName();
    const QString tail = QStringLiteral("-%1x%2.mp4").arg(width).arg(height);
    while (!stem.isEmpty() && QFile::encodeName(stem + tail + room).size() > maxNameBytes)
        stem.chop(1);
    return stem + tail;
}

bool isTaken(const QDir &folder, const QString &name, const QSet<QString> &taken)
{
    if (taken.contains(name))
        return true;
    // A dangling link takes the name as well: the rename at the end would not go past it.
    const QFileInfo file(folder.filePath(name));
    return file.exists() || file.isSymLink();
}

// The first free "NAME-WxH.mp4", "NAME-WxH (2).mp4", … for `row`, which it then takes.
QString planFor(const BatchRow &row, const QDir &folder, QSet<QString> &taken)
{
    QString name = outputName(row.inputPath, row.width, row.height);
    for (int number = 2; isTaken(folder, name, taken); ++number) {
        // Room for the number, so that numberedName() shortens NAME rather than the size.
        const QString room = QStringLiteral(" (%1)").arg(number);
        name = OutputFile::numberedName(outputName(row.inputPath, row.width, row.height, room), number);
    }
    taken.insert(name);
    return folder.filePath(name);
}

bool keepsItsOutput(const BatchRow &row)
{
    return row.state == BatchRow::State::Resizing || row.state == BatchRow::State::Done;
}

bool isPlanned(const BatchRow &row)
{
    return (row.state == BatchRow::State::Waiting || row.state == BatchRow::State::Probing) && row.width > 0
           && row.height > 0;
}

// The names in `folder` that rows resizing or done hold, and with `plannedBesides` the names
// planned for every row but that one.
QSet<QString> namesHeld(const QList<BatchRow> &rows, const QString &folder, std::optional<qsizetype> plannedBesides = {})
{
    QSet<QString> taken;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const BatchRow &row = rows.at(i);
        const bool holds = keepsItsOutput(row) || (plannedBesides && i != *plannedBesides && isPlanned(row));
        if (holds && !row.outputPath.isEmpty() && QFileInfo(row.outputPath).absolutePath() == folder)
            taken.insert(QFileInfo(row.outputPath).fileName());
    }
    return taken;
}

} // namespace

std::optional<QSize> SizeRule::outputFor(qint64 width, qint64 height) const
{
    const std::pair<qint64, qint64> frame = frameFor(*this, width, height);
    if (problemOf(frame))
        return std::nullopt;
    return QSize(int(frame.first), int(frame.second));
}

QString SizeRule::problemFor(qint64 width, qint64 height) const
{
    const std::optional<SizeProblem> problem = problemOf(frameFor(*this, width, height));
    return problem ? problem->text : QString();
}

QString BatchQueue::Summary::text() const
{
    QStringList parts{BatchQueue::tr("%1 resized").arg(resized)};
    if (failed > 0)
        parts << BatchQueue::tr("%1 failed").arg(failed);
    if (refused > 0)
        parts << BatchQueue::tr("%1 refused").arg(refused);
    if (cancelled > 0)
        parts << BatchQueue::tr("%1 cancelled").arg(cancelled);
    return parts.join(QStringLiteral(", "));
}

QStringList BatchQueue::expand(const QStringList &paths)
{
    QStringList result;
    for (const Expanded &file : expandMarked(paths))
        result << file.path;
    return result;
}

QStringList BatchQueue::plannedOutputs(const QList<BatchRow> &rows, const QString &folder)
{
    const QDir dir(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
    QSet<QString> taken = namesHeld(rows, dir.path());
    QStringList result;
    for (const BatchRow &row : rows) {
        if (keepsItsOutput(row))
            result << row.outputPath;
        else if (isPlanned(row))
            result << planFor(row, dir, taken);
        else
            result << QString();
    }
    return result;
}

BatchQueue::BatchQueue(QObject *parent)
    : QObject(parent)
{
}

BatchQueue::~BatchQueue()
{
    stop();
}

void BatchQueue::setPrivateFolder(const QString &folder)
{
    m_privateFolder = folder;
}

void BatchQueue::setMaxParallel(int n)
{
    m_maxParallel = std::max(1, n);
    if (m_running)
        launchNext();
}

int BatchQueue::maxParallel() const
{
    return m_maxParallel;
}

void BatchQueue::add(const QStringList &paths)
{
    // A file a folder gave without a video stays out when the folder comes again.
    QSet<QString> listed = m_dropped;
    for (const Entry &entry : std::as_const(m_entries))
        listed.insert(entry.identity);
    for (const Expanded &file : expandMarked(paths)) {
        if (listed.contains(file.identity))
            continue;
        listed.insert(file.identity);
        Entry entry;
        entry.row.inputPath = file.path;
        entry.id = m_nextId++;
        entry.identity = file.identity;
        entry.fromFolder = file.fromFolder;
        entry.inRun = m_running;
        m_entries.append(entry);
        emit rowAdded(int(m_entries.size() - 1));
    }
    probeNext();
}

void BatchQueue::clear()
{
    if (m_running)
        return;
    stop();
    m_entries.clear();
    m_dropped.clear();
}

void BatchQueue::setRule(const SizeRule &rule)
{
    m_rule = rule;
    QList<int> changed;
    for (int i = 0; i < m_entries.size(); ++i) {
        Entry &entry = m_entries[i];
        const BatchRow before = entry.row;
        applyRule(entry);
        if (entry.row.width != before.width || entry.row.height != before.height || entry.row.state != before.state)
            changed << i;
    }
    const QList<BatchRow> unplanned = rows();
    planAll();
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).row.outputPath != unplanned.at(i).outputPath && !changed.contains(i))
            changed << i;
    }
    std::sort(changed.begin(), changed.end());
    const int generation = m_generation;
    for (int i : std::as_const(changed)) {
        emit rowChanged(i);
        if (generation != m_generation)
            return;
    }
}

SizeRule BatchQueue::rule() const
{
    return m_rule;
}

void BatchQueue::setOutputFolder(const QString &folder)
{
    m_outputFolder = folder.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QList<BatchRow> before = rows();
    planAll();
    const int generation = m_generation;
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).row.outputPath != before.at(i).outputPath) {
            emit rowChanged(i);
            if (generation != m_generation)
                return;
        }
    }
}

QString BatchQueue::outputFolder() const
{
    if (!m_outputFolder.isEmpty() || m_entries.isEmpty())
        return m_outputFolder;
    return QFileInfo(m_entries.first().row.inputPath).absolutePath();
}

int BatchQueue::rowCount() const
{
    return int(m_entries.size());
}

const BatchRow &BatchQueue::row(int index) const
{
    return m_entries.at(index).row;
}

bool BatchQueue::isProbing() const
{
    return std::any_of(m_entries.cbegin(), m_entries.cend(),
                       [](const Entry &entry) { return entry.row.state == BatchRow::State::Probing; });
}

bool BatchQueue::isRunning() const
{
    return m_running;
}

QString BatchQueue::start()
{
    if (m_running)
        return tr("The videos are being resized already.");
    const bool anyToRun = std::any_of(m_entries.cbegin(), m_entries.cend(), [](const Entry &entry) {
        return entry.row.state == BatchRow::State::Waiting || entry.row.state == BatchRow::State::Probing;
    });
    if (!anyToRun)
        return tr("No video can be resized.");
    const QString folder = outputFolder();
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.exists())
        return tr("The folder “%1” does not exist.").arg(folder);
    if (!info.isDir())
        return tr("“%1” is not a folder.").arg(folder);
    if (!info.isWritable())
        return tr("The folder “%1” cannot be written to.").arg(folder);
    const QStringList planned = plannedOutputs(rows(), folder);
    // The private folder refuses every name in it alike; the first says so for all.
    for (const QString &output : planned) {
        if (output.isEmpty())
            continue;
        if (const QString refusal = OutputFile::refusalOf({}, output, m_privateFolder); !refusal.isEmpty())
            return refusal;
        break;
    }

    QList<int> renamed;
    for (int i = 0; i < m_entries.size(); ++i) {
        BatchRow &row = m_entries[i].row;
        if (row.state == BatchRow::State::Waiting && row.outputPath != planned.at(i)) {
            row.outputPath = planned.at(i);
            renamed << i;
        }
    }
    m_running = true;
    for (Entry &entry : m_entries)
        entry.inRun = entry.row.state == BatchRow::State::Waiting || entry.row.state == BatchRow::State::Probing;
    // From the event loop, so that a row ending at once is reported after start() has returned.
    const int generation = m_generation;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation != m_generation)
            return;
        launchNext();
        endRunIfDone();
    });
    for (int i : std::as_const(renamed)) {
        emit rowChanged(i);
        if (generation != m_generation)
            break;
    }
    return {};
}

void BatchQueue::cancelRow(int index)
{
    if (index < 0 || index >= m_entries.size())
        return;
    Entry &entry = m_entries[index];
    bool wasProbing = false;
    switch (entry.row.state) {
    case BatchRow::State::Resizing:
        if (entry.session)
            entry.session->cancel();
        return;
    case BatchRow::State::Probing:
        if (entry.probe) {
            entry.probe->stop();
            entry.probe->deleteLater();
            entry.probe = nullptr;
        }
        wasProbing = true;
        break;
    case BatchRow::State::Waiting:
        break;
    default:
        return;
    }
    entry.row.state = BatchRow::State::Cancelled;
    entry.row.reason = tr("Cancelled before it started.");
    entry.row.outputPath.clear();
    const int generation = m_generation;
    emit rowChanged(index);
    if (generation != m_generation)
        return;
    probeNext();
    if (wasProbing && !isProbing()) {
        emit probingFinished();
        if (generation != m_generation)
            return;
    }
    endRunIfDone();
}

void BatchQueue::cancelAll()
{
    QList<int> changed;
    QList<ResizeSession *> sessions;
    for (int i = 0; i < m_entries.size(); ++i) {
        Entry &entry = m_entries[i];
        if (entry.row.state == BatchRow::State::Waiting) {
            entry.row.state = BatchRow::State::Cancelled;
            entry.row.reason = tr("Cancelled before it started.");
            entry.row.outputPath.clear();
            changed << i;
        } else if (entry.row.state == BatchRow::State::Resizing && entry.session) {
            sessions << entry.session;
        }
        entry.inRun = entry.inRun && entry.row.state == BatchRow::State::Resizing;
    }
    // Each session reports its own end.
    for (ResizeSession *session : std::as_const(sessions))
        session->cancel();
    const int generation = m_generation;
    for (int i : std::as_const(changed)) {
        emit rowChanged(i);
        if (generation != m_generation)
            return;
    }
    endRunIfDone();
}

void BatchQueue::stop()
{
    ++m_generation;
    m_running = false;
    for (Entry &entry : m_entries) {
        if (entry.probe) {
            entry.probe->stop();
            delete entry.probe;
            entry.probe = nullptr;
        }
        if (entry.session) {
            // Kills and reaps the tool and removes the work file.
            entry.session->stop();
            delete entry.session;
            entry.session = nullptr;
        }
        if (entry.row.state == BatchRow::State::Probing || entry.row.state == BatchRow::State::Resizing) {
            entry.row.state = BatchRow::State::Cancelled;
            entry.row.reason = tr("Stopped.");
        }
        entry.inRun = false;
    }
}

BatchQueue::Summary BatchQueue::summary() const
{
    Summary summary;
    for (const Entry &entry : m_entries) {
        switch (entry.row.state) {
        case BatchRow::State::Done:
            ++summary.resized;
            break;
        case BatchRow::State::Failed:
            ++summary.failed;
            break;
        case BatchRow::State::Refused:
            ++summary.refused;
            break;
        case BatchRow::State::Cancelled:
            ++summary.cancelled;
            break;
        default:
            break;
        }
    }
    return summary;
}

int BatchQueue::indexOf(quint64 id) const
{
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).id == id)
            return i;
    }
    return -1;
}

void BatchQueue::probeNext()
{
    int probing = 0;
    for (const Entry &entry : std::as_const(m_entries))
        probing += entry.probe ? 1 : 0;
    for (Entry &entry : m_entries) {
        if (probing >= parallelProbes)
            return;
        if (entry.row.state != BatchRow::State::Probing || entry.probe)
            continue;
        auto *probe = new ProbeJob(this);
        entry.probe = probe;
        ++probing;
        const quint64 id = entry.id;
        const QString path = entry.row.inputPath;
        connect(probe, &ProbeJob::finished, this, [this, id](const ProbeJob::Outcome &outcome) {
            probeEnded(id, outcome.record, outcome.failureText);
        });
        probe->start(MediaTools::locate(QString::fromLatin1(MediaTools::sniffer)), path);
    }
}

void BatchQueue::probeEnded(quint64 id, const std::shared_ptr<const FileProbe> &record, const QString &failure)
{
    const int index = indexOf(id);
    if (index < 0)
        return;
    Entry &entry = m_entries[index];
    entry.probe->deleteLater();
    entry.probe = nullptr;
    const OpenVerdict verdict = Opener::judge(entry.row.inputPath, record, failure);
    const int generation = m_generation;
    // A folder holds pictures, notes and sound as well; a probe that could not run proves nothing.
    if (!verdict.accepted() && entry.fromFolder && verdict.refusal != OpenVerdict::Refusal::Vob
        && failure.isEmpty() && (!record->isValidMediaFile || !record->hasVideoTrack)) {
        m_dropped.insert(entry.identity);
        m_entries.removeAt(index);
        emit rowRemoved(index);
    } else {
        entry.row.input = record;
        if (verdict.accepted()) {
            applyRule(entry);
            planOne(index);
        } else {
            entry.row.state = BatchRow::State::Refused;
            entry.row.reason = refusalCause(entry.row.inputPath, verdict);
        }
        emit rowChanged(index);
    }
    if (generation != m_generation)
        return;
    probeNext();
    if (!isProbing()) {
        emit probingFinished();
        if (generation != m_generation)
            return;
    }
    launchNext();
    endRunIfDone();
}

void BatchQueue::applyRule(Entry &entry)
{
    BatchRow &row = entry.row;
    const bool open = row.state == BatchRow::State::Waiting || (row.state == BatchRow::State::Probing && row.input)
                      || (row.state == BatchRow::State::Refused && entry.sizeRefused);
    if (!open || !row.input)
        return;
    const qint64 width = row.input->videoWidth.value_or(0);
    const qint64 height = row.input->videoHeight.value_or(0);
    if (const std::optional<QSize> size = m_rule.outputFor(width, height)) {
        row.state = BatchRow::State::Waiting;
        row.width = size->width();
        row.height = size->height();
        row.reason.clear();
        entry.sizeRefused = false;
    } else {
        row.state = BatchRow::State::Refused;
        row.width = 0;
        row.height = 0;
        row.outputPath.clear();
        row.reason = m_rule.problemFor(width, height);
        entry.sizeRefused = true;
    }
}

QList<BatchRow> BatchQueue::rows() const
{
    QList<BatchRow> result;
    result.reserve(m_entries.size());
    for (const Entry &entry : m_entries)
        result << entry.row;
    return result;
}

void BatchQueue::planAll()
{
    const QStringList planned = plannedOutputs(rows(), outputFolder());
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).row.state == BatchRow::State::Waiting)
            m_entries[i].row.outputPath = planned.at(i);
    }
}

void BatchQueue::planOne(int index)
{
    // Against the names the other rows hold now; start() plans every row again in order.
    const QList<BatchRow> all = rows();
    const QDir folder(outputFolder());
    QSet<QString> taken = namesHeld(all, folder.path(), index);
    BatchRow &row = m_entries[index].row;
    row.outputPath = isPlanned(row) ? planFor(row, folder, taken) : QString();
}

void BatchQueue::launchNext()
{
    if (!m_running)
        return;
    int resizing = 0;
    for (const Entry &entry : std::as_const(m_entries))
        resizing += entry.row.state == BatchRow::State::Resizing && entry.transcoding ? 1 : 0;
    const int generation = m_generation;
    for (int i = 0; i < m_entries.size() && resizing < m_maxParallel; ++i) {
        const Entry &entry = m_entries.at(i);
        if (!entry.inRun || entry.row.state != BatchRow::State::Waiting)
            continue;
        startRow(i);
        if (generation != m_generation)
            return;
        if (m_entries.at(i).row.state == BatchRow::State::Resizing)
            ++resizing;
    }
}

void BatchQueue::startRow(int index)
{
    Entry &entry = m_entries[index];
    QStringList others;
    for (const Entry &other : std::as_const(m_entries)) {
        if (other.id != entry.id)
            others << other.row.inputPath;
    }
    auto *session = new ResizeSession(this);
    session->setPrivateFolder(m_privateFolder);
    session->setReplaceNothing(true);
    // A queue runs unattended for minutes: its tools give way to the window, which stalled up to
    // 80 ms as a new transcoder's threads started beside it.
    session->setToolNiceness(queueToolNiceness);
    session->setOtherInputs(others);
    const quint64 id = entry.id;
    connect(session, &ResizeSession::progress, this, [this, id](double percent) {
        const int i = indexOf(id);
        if (i < 0 || m_entries.at(i).row.state != BatchRow::State::Resizing)
            return;
        m_entries[i].row.percent = std::clamp(percent, 0.0, 100.0);
        emit rowChanged(i);
    });
    connect(session, &ResizeSession::finished, this,
            [this, id](const ResizeOutcome &outcome) { sessionEnded(id, outcome); });
    connect(session, &ResizeSession::jobStarted, this, [this, id](const ResizeJob *job) {
        connect(job, &ResizeJob::finished, this, [this, id] {
            const int i = indexOf(id);
            if (i < 0 || !m_entries.at(i).transcoding)
                return;
            m_entries[i].transcoding = false;
            launchNext();
        });
    });

    BatchRow &row = entry.row;
    if (const QString why = session->start(row.input, row.outputPath, row.width, row.height); !why.isEmpty()) {
        delete session;
        const QString refusal = inputRefusal(index, row.outputPath);
        row.state = refusal.isEmpty() ? BatchRow::State::Failed : BatchRow::State::Refused;
        row.reason = refusal.isEmpty() ? why : refusal;
        row.outputPath.clear();
    } else {
        entry.session = session;
        entry.transcoding = true;
        row.state = BatchRow::State::Resizing;
        row.percent = 0;
    }
    emit rowChanged(index);
}

QString BatchQueue::inputRefusal(int index, const QString &outputPath) const
{
    const BatchRow &row = m_entries.at(index).row;
    if (const QString refusal = OutputFile::refusalOf(row.inputPath, outputPath, m_privateFolder); !refusal.isEmpty())
        return refusal;
    for (const Entry &other : m_entries) {
        if (other.id == m_entries.at(index).id || OutputFile::refusalOf(other.row.inputPath, outputPath, {}).isEmpty())
            continue;
        return tr("The output “%1” is “%2”, another video in the list.")
            .arg(QFileInfo(outputPath).fileName(), QFileInfo(other.row.inputPath).fileName());
    }
    return {};
}

void BatchQueue::sessionEnded(quint64 id, const ResizeOutcome &outcome)
{
    const int index = indexOf(id);
    if (index < 0)
        return;
    Entry &entry = m_entries[index];
    entry.session->deleteLater();
    entry.session = nullptr;
    entry.transcoding = false;
    BatchRow &row = entry.row;
    row.details.clear();
    if (outcome.succeeded && outcome.output) {
        row.state = BatchRow::State::Done;
        row.percent = 100;
        row.outputPath = outcome.output->fileFullPath.value_or(row.outputPath);
        row.outputBytes = qint64(outcome.output->fileSize.value_or(quint64(QFileInfo(row.outputPath).size())));
        row.reason = outcome.notice;
    } else if (outcome.cancelled) {
        row.state = BatchRow::State::Cancelled;
        row.reason = tr("Cancelled.");
    } else {
        row.state = BatchRow::State::Failed;
        row.reason = outcome.failureText;
        row.details = outcome.failureDetails;
    }
    const int generation = m_generation;
    emit rowChanged(index);
    if (generation != m_generation)
        return;
    launchNext();
    endRunIfDone();
}

void BatchQueue::endRunIfDone()
{
    if (!m_running)
        return;
    for (const Entry &entry : std::as_const(m_entries)) {
        const BatchRow::State state = entry.row.state;
        if (state == BatchRow::State::Resizing || (entry.inRun && (state == BatchRow::State::Waiting || state == BatchRow::State::Probing)))
            return;
    }
    m_running = false;
    for (Entry &entry : m_entries)
        entry.inRun = false;
    emit finished(summary());
}
