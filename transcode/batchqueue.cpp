/*
 * Keeps an ordered list of videos and moves each one from probing through waiting and resizing to
 * an end state. add() feeds probeNext(), whose results come back to probeEnded(), where the size
 * rule is applied and an output name planned. start() fixes the names and marks the rows of the
 * run; launchNext() then opens sessions up to the parallel limit, and sessionEnded() and
 * endRunIfDone() close them off. Callbacks carry an entry's id, not its index, and look it up on
 * arrival. Size estimates are made one at a time and only while no run is on.
 */
#include "transcode/batchqueue.h"

#include "probe/probejob.h"
#include "transcode/batchqueueplan.h"
#include "transcode/fitplan.h"
#include "transcode/opener.h"
#include "transcode/outputfile.h"
#include "transcode/refusalcause.h"
#include "transcode/resizejob.h"
#include "transcode/resizesession.h"
#include "transcode/sizeestimate.h"
#include "util/diagnostics.h"
#include "util/mediatools.h"
#include "util/utils.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr int queueToolNiceness = 5;

// Probes run at once: enough to keep a folder of clips moving, few enough not to crowd a resize.
constexpr int parallelProbes = 4;

} // namespace

using namespace BatchQueuePlan;

BatchQueue::BatchQueue(QObject *parent)
    : QObject(parent)
    , m_estimateAfterRun(new QTimer(this))
{
    m_estimateAfterRun->setSingleShot(true);
    // Zero fires on the next pass of the event loop. A member timer, unlike a static single shot,
    // can be withdrawn by stop().
    m_estimateAfterRun->setInterval(0);
    connect(m_estimateAfterRun, &QTimer::timeout, this, &BatchQueue::estimateNext);
}

BatchQueue::~BatchQueue()
{
    // Ends probes and sessions while the entries that point to them still exist, before QObject
    // deletes its remaining children.
    stop();
}

void BatchQueue::setPrivateFolder(const QString &folder)
{
    m_privateFolder = folder;
}

void BatchQueue::setMaxParallel(int n)
{
    // Below 1, launchNext() would start no row and a run could not end. Raising the limit during a
    // run fills the new slots at once; lowering it interrupts nothing, and new starts wait until
    // enough transcodes have ended.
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
    // Identities, not paths, decide what is a duplicate, both against the list and within this one
    // call.
    QSet<QString> listed;
    for (const Entry &entry : std::as_const(m_entries))
        listed.insert(entry.identity);
    QList<Expanded> leftOut;
    const QList<Expanded> files = expandMarked(paths, &leftOut);
    for (const Expanded &file : leftOut) {
        // m_leftOut is a set, so a file left out by several calls is counted once by
        // leftOutCount().
        if (!listed.contains(file.identity))
            m_leftOut.insert(file.identity);
    }
    for (const Expanded &file : files) {
        if (listed.contains(file.identity))
            continue;
        listed.insert(file.identity);
        Entry entry;
        entry.row.inputPath = file.path;
        entry.row.limitBytes = m_fitLimit;
        // The counter is not reset by clear(), so a late callback with an old id finds no entry
        // rather than a newer one.
        entry.id = m_nextId++;
        entry.identity = file.identity;
        // A video added during a run joins it. inRun lets launchNext() start the row and is
        // cleared when the run ends; ofRun stays set, so progress() still describes the last run
        // until the next start().
        entry.inRun = m_running;
        entry.ofRun = m_running;
        m_entries.append(entry);
        emit rowAdded(int(m_entries.size() - 1));
    }
    probeNext();
}

int BatchQueue::leftOutCount() const
{
    return int(m_leftOut.size());
}

void BatchQueue::clear()
{
    if (m_running)
        return;
    // The entries hold raw pointers to their probes, so these must be ended before the list is
    // emptied.
    stop();
    m_entries.clear();
    m_leftOut.clear();
    emit cleared();
}

void BatchQueue::setRule(const SizeRule &rule)
{
    m_rule = rule;
    reapply();
}

void BatchQueue::setFitLimit(qint64 bytes)
{
    // Zero means no limit, and a negative value is taken as zero.
    m_fitLimit = std::max<qint64>(0, bytes);
    reapply();
}

qint64 BatchQueue::fitLimit() const
{
    return m_fitLimit;
}

void BatchQueue::setEncoder(Encoder encoder)
{
    if (encoder == m_encoder)
        return;
    m_encoder = encoder;
    // An estimate belongs to the encoder it was made with. Rows that are resizing or have ended
    // keep theirs.
    for (Entry &entry : m_entries) {
        if (entry.row.state == BatchRow::State::Waiting || entry.row.state == BatchRow::State::Refused)
            entry.row.estimateBytes = 0;
    }
    reapply();
}

Encoder BatchQueue::encoder() const
{
    return m_encoder;
}

void BatchQueue::reapply()
{
    // Changes are collected and signalled only after rules, estimate and names are settled, so a
    // slot that reads other rows sees a finished state.
    QList<int> changed;
    for (int i = 0; i < m_entries.size(); ++i) {
        Entry &entry = m_entries[i];
        const BatchRow before = entry.row;
        applyRule(entry);
        if (entry.row.width != before.width || entry.row.height != before.height || entry.row.state != before.state
            || entry.row.limitBytes != before.limitBytes || entry.row.reason != before.reason)
            changed << i;
    }
    // The index is looked up first because dropEstimate() resets m_estimatingId. It may also keep
    // an estimate that still fits, and then the row has not changed.
    if (const int dropped = indexOf(m_estimatingId); dropped >= 0) {
        dropEstimate(false);
        if (!m_entries.at(dropped).row.estimating && !changed.contains(dropped))
            changed << dropped;
    }
    // Names are compared separately: they are planned for all rows together, so a row's name can
    // move though its own size and state did not.
    const QList<BatchRow> unplanned = rows();
    planAll();
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).row.outputPath != unplanned.at(i).outputPath && !changed.contains(i))
            changed << i;
    }
    std::sort(changed.begin(), changed.end());
    for (int i : std::as_const(changed))
        emit rowChanged(i);
    estimateNext();
}

SizeRule BatchQueue::rule() const
{
    return m_rule;
}

void BatchQueue::setOutputFolder(const QString &folder)
{
    // An empty folder is kept empty rather than turned into the current directory; outputFolder()
    // reads it as “beside the first video”.
    m_outputFolder = folder.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QList<BatchRow> before = rows();
    planAll();
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).row.outputPath != before.at(i).outputPath)
            emit rowChanged(i);
    }
}

QString BatchQueue::outputFolder() const
{
    if (!m_outputFolder.isEmpty() || m_entries.isEmpty())
        return m_outputFolder;
    // The first row decides for the whole list: with /a/x.mp4 first and /b/y.mp4 second, both
    // outputs are planned in /a.
    return QFileInfo(m_entries.first().row.inputPath).absolutePath();
}

int BatchQueue::rowCount() const
{
    return int(m_entries.size());
}

const BatchRow &BatchQueue::row(int index) const
{
    // The index must be in range. The reference points into m_entries, so it should not be kept
    // across a change of the list.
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

// Returns an empty string once the run is set up, otherwise the reason for the user. Every refusal
// is returned before any row or flag is changed, so a refused start leaves the queue as it was.
QString BatchQueue::start()
{
    if (m_running)
        return tr("The videos are being resized already.");
    const bool anyToRun = std::any_of(m_entries.cbegin(), m_entries.cend(), [](const Entry &entry) {
        // Rows still being probed are enough to start with; probeEnded() calls launchNext() as
        // each becomes ready.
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
        if (QString refusal = OutputFile::refusalOf({}, output, m_privateFolder); !refusal.isEmpty())
            return refusal;
        break;
    }

    QList<int> renamed;
    // The run has the cores; the estimates wait for its end.
    if (const int estimating = indexOf(m_estimatingId); estimating >= 0) {
        // dropEstimate() emits nothing, so the row is put among those to be signalled below.
        dropEstimate(true);
        renamed << estimating;
    }
    for (int i = 0; i < m_entries.size(); ++i) {
        BatchRow &row = m_entries[i].row;
        if (row.state == BatchRow::State::Waiting && row.outputPath != planned.at(i)) {
            row.outputPath = planned.at(i);
            if (!renamed.contains(i))
                renamed << i;
        }
    }
    std::sort(renamed.begin(), renamed.end());
    m_running = true;
    for (Entry &entry : m_entries) {
        // Rows that ended earlier get both flags cleared, which takes them out of the new run's
        // progress.
        entry.inRun = entry.row.state == BatchRow::State::Waiting || entry.row.state == BatchRow::State::Probing;
        entry.ofRun = entry.inRun;
    }
    // From the event loop, so that a row ending at once is reported after start() has returned.
    // Both do nothing once stop() has ended the run.
    QTimer::singleShot(0, this, [this] {
        launchNext();
        endRunIfDone();
    });
    for (int i : std::as_const(renamed))
        emit rowChanged(i);
    return {};
}

// A waiting or probing row ends here at once. A resizing row is only asked to end: it stays
// Resizing until its session reports to sessionEnded().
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
            // probeNext() counts non-null probes, so clearing the pointer is what frees the slot.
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
    // The row is no longer Waiting, so an estimate being made for it is dropped, while one for
    // another row that still fits goes on.
    dropEstimate(false);
    emit rowChanged(index);
    probeNext();
    estimateNext();
    // Only the cancelling of a probing row can end the probing; without this check, cancelling a
    // waiting row would announce the end again.
    if (wasProbing && !isProbing())
        emit probingFinished();
    endRunIfDone();
}

// Waiting rows are cancelled at once and running sessions are told to cancel. Rows still being
// probed go on being probed but leave the run, so they end up waiting and are not started.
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
        // Done before any session is cancelled, so that the launchNext() called from
        // sessionEnded() finds nothing left to start in the freed slots.
        entry.inRun = entry.inRun && entry.row.state == BatchRow::State::Resizing;
    }
    dropEstimate(false);
    // Each session reports its own end.
    for (ResizeSession *session : std::as_const(sessions))
        session->cancel();
    for (int i : std::as_const(changed))
        emit rowChanged(i);
    endRunIfDone();
}

// Ends everything synchronously and emits neither rowChanged() nor finished(); waiting rows stay
// waiting. Also used by clear() and the destructor, hence the direct deletes instead of
// deleteLater().
void BatchQueue::stop()
{
    // Cleared first, so that the launch queued by start() and any endRunIfDone() reached from here
    // do nothing.
    m_running = false;
    m_estimateAfterRun->stop();
    dropEstimate(true);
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
        // Covers also the rows whose probe had not been started because all probe slots were
        // taken.
        if (entry.row.state == BatchRow::State::Probing || entry.row.state == BatchRow::State::Resizing) {
            entry.row.state = BatchRow::State::Cancelled;
            entry.row.reason = tr("Stopped.");
        }
        entry.inRun = false;
    }
}

BatchQueue::Progress BatchQueue::progress() const
{
    // Rows weigh by their length. With a 60 s video at 50 %, a 30 s one done and a 10 s one
    // waiting, 30 + 30 of 100 seconds are done, giving 60 %.
    Progress progress;
    double whole = 0;
    double done = 0;
    for (const Entry &entry : m_entries) {
        if (!entry.ofRun)
            continue;
        const BatchRow &row = entry.row;
        // A row still being examined counts as a second until its length is known.
        const double seconds = row.input && row.input->duration > 0 && std::isfinite(row.input->duration)
                                   ? row.input->duration
                                   : 1.0;
        whole += seconds;
        ++progress.total;
        switch (row.state) {
        case BatchRow::State::Probing:
        case BatchRow::State::Waiting:
            ++progress.waiting;
            break;
        case BatchRow::State::Resizing:
            ++progress.resizing;
            done += seconds * std::clamp(row.percent, 0.0, 100.0) / 100;
            break;
        default:
            ++progress.ended;
            // Failed, refused and cancelled rows count in full too, or a run containing one would
            // end short of 100 %.
            done += seconds;
            break;
        }
    }
    progress.percent = whole > 0 ? std::clamp(done / whole * 100, 0.0, 100.0) : 0;
    return progress;
}

BatchQueue::Summary BatchQueue::summary() const
{
    // Counts the whole list, not just the rows of the last run, so results of earlier runs are
    // included until clear().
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
    // Counted afresh on each call. With six new videos four probes start, and each probe that ends
    // or is cancelled calls this again for the next one.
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
        connect(probe, &ProbeJob::finished, this,
                [this, id](const ProbeJob::Outcome &outcome) { probeEnded(id, outcome.record, outcome.failureText); });
        probe->start(MediaTools::locate(QString::fromLatin1(MediaTools::sniffer)), path);
    }
}

void BatchQueue::probeEnded(quint64 id, const std::shared_ptr<const FileProbe> &record, const QString &failure)
{
    const int index = indexOf(id);
    if (index < 0)
        return;
    Entry &entry = m_entries[index];
    // This runs inside the probe's own finished() signal, so the probe may only be deleted later.
    entry.probe->deleteLater();
    entry.probe = nullptr;
    const OpenVerdict verdict = Opener::judge(entry.row.inputPath, record, failure);
    // A folder's notes and pictures are listed too, refused as the open panel refuses them.
    entry.row.input = record;
    if (verdict.accepted()) {
        applyRule(entry);
        planOne(index);
    } else {
        // sizeRefused is left unset, so a later change of rule or limit does not reopen a file
        // that could not be accepted at all.
        entry.row.state = BatchRow::State::Refused;
        entry.row.reason = refusalCause(entry.row.inputPath, verdict);
    }
    emit rowChanged(index);
    probeNext();
    if (!isProbing())
        emit probingFinished();
    launchNext();
    // A refused probe may have been the last thing the run was waiting for.
    endRunIfDone();
    estimateNext();
}

// Works out size, limit and refusal for one row from the current settings. It does not name the
// output of an accepted row; callers follow it with planOne() or planAll().
void BatchQueue::applyRule(Entry &entry)
{
    BatchRow &row = entry.row;
    // Running and ended rows keep the size they were given. A refused row is open again only if
    // its size or limit was the cause, so a new setting can bring it back to Waiting.
    const bool open = row.state == BatchRow::State::Waiting || (row.state == BatchRow::State::Probing && row.input)
                      || (row.state == BatchRow::State::Refused && entry.sizeRefused);
    if (!open || !row.input)
        return;
    const qint64 width = row.input->videoWidth.value_or(0);
    const qint64 height = row.input->videoHeight.value_or(0);
    row.limitBytes = m_fitLimit;
    const std::optional<QSize> size = m_rule.outputFor(width, height);
    if (!size) {
        row.state = BatchRow::State::Refused;
        row.width = 0;
        row.height = 0;
        row.estimateBytes = 0;
        row.outputPath.clear();
        row.reason = m_rule.problemFor(width, height);
        entry.sizeRefused = true;
        return;
    }
    // An estimate holds for the size it was made for.
    if (row.width != size->width() || row.height != size->height())
        row.estimateBytes = 0;
    row.width = size->width();
    row.height = size->height();
    // The single video's Fit in refuses a limit no watchable video of its frame fits in; so does
    // each row, before anything runs.
    if (m_fitLimit > 0) {
        const FitPlan plan = FitPlan::compute(
            FitPlan::inputFor(*row.input, {row.width, row.height, m_encoder}, m_fitLimit));
        // Unlike the refusal above, this one keeps the width and height, as only the limit stands
        // in the way.
        if (!plan.usable()) {
            row.state = BatchRow::State::Refused;
            row.outputPath.clear();
            row.reason = plan.refusal;
            entry.sizeRefused = true;
            return;
        }
    }
    row.state = BatchRow::State::Waiting;
    row.reason.clear();
    entry.sizeRefused = false;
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
        // Rows that are resizing or done keep their names, because files are being or have been
        // written under them.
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
    // A slot is held by the transcode, not by the whole session. A row whose transcode has ended
    // but whose session is still finishing stays Resizing without counting, so with a limit of 2 a
    // third row may already start.
    for (const Entry &entry : std::as_const(m_entries))
        resizing += entry.row.state == BatchRow::State::Resizing && entry.transcoding ? 1 : 0;
    for (int i = 0; i < m_entries.size() && resizing < m_maxParallel; ++i) {
        const Entry &entry = m_entries.at(i);
        if (!entry.inRun || entry.row.state != BatchRow::State::Waiting)
            continue;
        startRow(i);
        // Read again after startRow(), since a row that failed or was refused on starting takes no
        // slot and the loop goes on to the next.
        if (m_entries.at(i).row.state == BatchRow::State::Resizing)
            ++resizing;
    }
}

// Names were planned when the run started, possibly long ago, so the row is named again just
// before its session opens. A notice is kept only if the name changed because something now exists
// under the old one.
void BatchQueue::replanAtStart(int index)
{
    BatchRow &row = m_entries[index].row;
    const QString planned = row.outputPath;
    m_entries[index].renamedNotice.clear();
    planOne(index);
    // A name freed since the start is taken back without a word.
    const QFileInfo before(planned);
    if (row.outputPath == planned || planned.isEmpty() || !(before.exists() || before.isSymLink()))
        return;
    // Said once the row is done, in the words of the work file's own rename.
    m_entries[index].renamedNotice =
        tr("“%1” appeared while the video was being resized and was left alone. The resized video is kept as “%2”.")
            .arg(QFileInfo(planned).fileName(), QFileInfo(row.outputPath).fileName());
}

void BatchQueue::startRow(int index)
{
    replanAtStart(index);
    Entry &entry = m_entries[index];
    // The session is given every other video in the list, whatever its state, so that it knows
    // them as inputs.
    QStringList others;
    for (const Entry &other : std::as_const(m_entries)) {
        if (other.id != entry.id)
            others << other.row.inputPath;
    }
    auto *session = new ResizeSession(this);
    session->setPrivateFolder(m_privateFolder);
    session->setReplaceNothing(true);
    // A queue runs unattended for minutes: its tools give way to the window, which stalls while
    // a new transcoder's threads start beside it (bench/README.md, "Batch").
    session->setToolNiceness(queueToolNiceness);
    session->setOtherInputs(others);
    if (entry.row.limitBytes > 0)
        session->setFitLimit(entry.row.limitBytes);
    // The callbacks take the id because they may arrive after the list has changed.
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
    connect(session, &ResizeSession::jobStarted, this, [this, id](const TranscodeRun *job) {
        // Frees the slot as soon as the transcode ends, ahead of the session's own end. The flag
        // is tested first so that a row already ended by sessionEnded() does not launch again.
        connect(job, &ResizeJob::finished, this, [this, id] {
            const int i = indexOf(id);
            if (i < 0 || !m_entries.at(i).transcoding)
                return;
            m_entries[i].transcoding = false;
            launchNext();
        });
    });

    BatchRow &row = entry.row;
    if (const QString why = session->start(row.input, row.outputPath, {row.width, row.height, m_encoder});
        !why.isEmpty()) {
        // The entry does not yet point to this session, so it can be deleted directly.
        // inputRefusal() then looks for a clash with an input, which turns a plain failure into a
        // refusal with a clearer reason.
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
    if (QString refusal = OutputFile::refusalOf(row.inputPath, outputPath, m_privateFolder); !refusal.isEmpty())
        return refusal;
    for (const Entry &other : m_entries) {
        // The private folder was already checked above, so an empty one is passed and only a clash
        // with the other video's file counts.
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
    // Clearing the pointer keeps cancelRow() and stop() from reaching a session that is about to
    // be deleted.
    entry.session = nullptr;
    entry.transcoding = false;
    BatchRow &row = entry.row;
    row.details.clear();
    if (outcome.succeeded && outcome.output) {
        row.state = BatchRow::State::Done;
        row.percent = 100;
        // The reported path comes first, as the session may have kept the file under another name.
        // The size below falls back to the file on disk, so the path has to be settled before it.
        row.outputPath = outcome.output->fileFullPath.value_or(row.outputPath);
        row.outputBytes = qint64(outcome.output->fileSize.value_or(quint64(QFileInfo(row.outputPath).size())));
        // The session's own notice describes the latest rename and wins over the one noted by
        // replanAtStart().
        row.reason = outcome.notice.isEmpty() ? entry.renamedNotice : outcome.notice;
    } else if (outcome.cancelled) {
        row.state = BatchRow::State::Cancelled;
        row.reason = tr("Cancelled.");
    } else {
        row.state = BatchRow::State::Failed;
        row.reason = outcome.failureText;
        row.details = outcome.failureDetails;
    }
    emit rowChanged(index);
    launchNext();
    endRunIfDone();
}

void BatchQueue::endRunIfDone()
{
    if (!m_running)
        return;
    for (const Entry &entry : std::as_const(m_entries)) {
        const BatchRow::State state = entry.row.state;
        // A resizing row holds the run open even without inRun, while waiting or probing rows do
        // so only if they belong to it; those dropped by cancelAll() do not.
        if (state == BatchRow::State::Resizing
            || (entry.inRun && (state == BatchRow::State::Waiting || state == BatchRow::State::Probing)))
            return;
    }
    // Cleared before finished() is emitted, so that a slot may call start() or clear(). If a new
    // run is started there, the timer's estimateNext() finds it and does nothing.
    m_running = false;
    for (Entry &entry : m_entries)
        entry.inRun = false;
    emit finished(summary());
    // Rows added since, or left waiting, are estimated now; from the event loop, after the
    // slots of finished() have seen the queue as the run left it.
    m_estimateAfterRun->start();
}

// ---------------------------------------------------------------- the estimates

void BatchQueue::setEstimating(bool on)
{
    // The existence of m_estimate is itself the on switch, so setting the same value twice changes
    // nothing.
    if (on == (m_estimate != nullptr))
        return;
    if (!on) {
        if (const int index = indexOf(m_estimatingId); index >= 0) {
            // Has to come before the delete, because it calls cancel() on m_estimate.
            dropEstimate(true);
            emit rowChanged(index);
        }
        delete m_estimate;
        m_estimate = nullptr;
        return;
    }
    m_estimate = new SizeEstimate(this);
    connect(m_estimate, &SizeEstimate::estimated, this,
            [this](qint64 bytes, qint64 width, qint64 height) { estimateEnded(bytes, width, height, true); });
    connect(m_estimate, &SizeEstimate::failed, this, [this](const QString &reason) {
        // Logged before estimateEnded(), which forgets which row was asked for.
        if (const int index = indexOf(m_estimatingId); index >= 0)
            Diagnostics::printLine(QStringLiteral("No size estimate for %1: %2")
                                       .arg(QFileInfo(m_entries.at(index).row.inputPath).fileName(), reason));
        estimateEnded(0, 0, 0, false);
    });
    estimateNext();
}

void BatchQueue::estimateNext()
{
    // An m_estimatingId of 0 means no request is open. Rows are served in list order, and each
    // answer asks for the next.
    if (!m_estimate || m_running || m_estimatingId != 0)
        return;
    for (int i = 0; i < m_entries.size(); ++i) {
        Entry &entry = m_entries[i];
        BatchRow &row = entry.row;
        const QSize size(int(row.width), int(row.height));
        if (row.state != BatchRow::State::Waiting || row.estimateBytes > 0 || !row.input || size.isEmpty()
            || entry.estimateFailedFor == size)
            continue;
        // Recorded before request(), so that an answer given from within it would still find its
        // row.
        m_estimatingId = entry.id;
        m_estimatingSize = size;
        row.estimating = true;
        m_estimate->request(row.input, {row.width, row.height, m_encoder});
        emit rowChanged(i);
        return;
    }
}

void BatchQueue::estimateEnded(qint64 bytes, qint64 width, qint64 height, bool ok)
{
    const int index = indexOf(m_estimatingId);
    const QSize asked = m_estimatingSize;
    // Reset before rowChanged() is emitted, so that a slot which changes the settings is not held
    // up by a request already answered.
    m_estimatingId = 0;
    if (index >= 0) {
        Entry &entry = m_entries[index];
        BatchRow &row = entry.row;
        row.estimating = false;
        // The answer counts only if the row still waits at the size asked for; anything else is
        // discarded without marking a failure.
        if (row.state == BatchRow::State::Waiting && QSize(int(row.width), int(row.height)) == asked) {
            // A report of another size is not taken, nor asked for again: that would go round.
            if (ok && bytes > 0 && QSize(int(width), int(height)) == asked)
                row.estimateBytes = bytes;
            else
                entry.estimateFailedFor = asked;
        }
        emit rowChanged(index);
    }
    estimateNext();
}

// With always false, an estimate whose row still waits at the same size is left running; with true
// it is dropped regardless. Emits nothing, so callers signal the row where it matters.
void BatchQueue::dropEstimate(bool always)
{
    if (m_estimatingId == 0)
        return;
    const int index = indexOf(m_estimatingId);
    if (!always && index >= 0) {
        const BatchRow &row = m_entries.at(index).row;
        if (row.state == BatchRow::State::Waiting && QSize(int(row.width), int(row.height)) == m_estimatingSize)
            return;
    }
    m_estimate->cancel();
    m_estimatingId = 0;
    if (index >= 0)
        m_entries[index].row.estimating = false;
}

BatchQueue::Outlook BatchQueue::outlook() const
{
    Outlook outlook;
    for (const Entry &entry : m_entries) {
        const BatchRow &row = entry.row;
        if (row.state != BatchRow::State::Waiting && row.state != BatchRow::State::Probing)
            continue;
        // Rows without a known size are included here but not in counted; the difference makes
        // text() add “so far”.
        ++outlook.rows;
        // Under Fit in the output is at most the limit, whatever the estimate says.
        const qint64 bytes = row.limitBytes > 0 ? row.limitBytes : row.estimateBytes;
        if (bytes <= 0)
            continue;
        ++outlook.counted;
        outlook.bytes += bytes;
        outlook.limited = outlook.limited || row.limitBytes > 0;
    }
    return outlook;
}

QString BatchQueue::Outlook::text() const
{
    // With three rows of which two have a size, the result reads “3 videos, about … for 2 so far”;
    // once all three have one, it ends in “in all”.
    if (rows == 0)
        return {};
    QString videos = rows == 1 ? BatchQueue::tr("1 video") : BatchQueue::tr("%1 videos").arg(rows);
    if (counted == 0)
        return videos;
    const QString size = limited ? BatchQueue::tr("at most %1").arg(FitPlan::megabytesText(bytes, 3))
                                 : BatchQueue::tr("about %1").arg(Utils::byteSizeText(bytes));
    if (counted == rows)
        return BatchQueue::tr("%1, %2 in all").arg(videos, size);
    return BatchQueue::tr("%1, %2 for %3 so far").arg(videos, size).arg(counted);
}
