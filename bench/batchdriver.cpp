// Resizing a folder of clips: the queue the application runs them through, against the same
// resizes run directly, one by one or several at a time. Each subcommand prints one JSON line on
// standard output (the argument lists the application prints go there too); bench/batch.sh picks
// the JSON lines out.
//
//   plenmoor_batch arguments FOLDER DIR [--percent P]
//   plenmoor_batch direct FOLDER [--percent P] [--parallel N] [--repeat N] [--work DIR]
//       one by one, two at a time, ... N at a time, taking turns
//   plenmoor_batch queue FOLDER [--percent P] [--parallel N] [--repeat N] [--work DIR] [--trace]
//       BatchQueue with one row at a time (and N at a time) against the transcoder run directly;
//       --trace also records from /proc when each tool ran, for the gaps between rows; --ways 0,1
//       runs only those of the six ways (numbered as in queueCommand)
//
// The queue runs on this process's event loop with a stall meter beside it. A mode that drives
// the window would hand its own queue to QueueWatch and runQueue's steps in the same way.

#include "probe/fileprobe.h"
#include "transcode/batchqueue.h"
#include "transcode/resizearguments.h"
#include "util/diagnostics.h"
#include "util/mediatools.h"

#include "blockingprobe.h"
#include "childprocesses.h"
#include "directrun.h"
#include "stallmeter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSize>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sched.h>

namespace {

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

QJsonArray rounded(const QList<double> &values)
{
    QJsonArray array;
    for (const double v : values)
        array.append(std::round(v * 10) / 10);
    return array;
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

void printJson(const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

void fail(const QString &message)
{
    std::fprintf(stderr, "plenmoor_batch: %s\n", qPrintable(message));
}

int allowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 0;
    return CPU_COUNT(&set);
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().split(' ').value(0).toDouble();
}

QJsonObject context(const QString &figure, const QString &folder)
{
    return {{QStringLiteral("bench"), figure},
            {QStringLiteral("folder"), QFileInfo(folder).fileName()},
            {QStringLiteral("cpus"), allowedCpus()},
            {QStringLiteral("idealThreadCount"), QThread::idealThreadCount()},
            {QStringLiteral("load1AtStart"), loadAverage()}};
}

QString creatorPath()
{
    return MediaTools::locate(QString::fromLatin1(MediaTools::creator));
}

QStringList clipsIn(const QString &folder)
{
    QStringList clips;
    const QDir dir(folder);
    for (const QString &name : dir.entryList({QStringLiteral("*.mp4")}, QDir::Files, QDir::Name)) {
        if (!name.contains(QStringLiteral(".part.")))
            clips.append(dir.absoluteFilePath(name));
    }
    return clips;
}

struct Resize
{
    QString input;
    QSize size;
    QStringList arguments; // to the output in the work folder
};

SizeRule percentRule(double percent)
{
    SizeRule rule;
    rule.kind = SizeRule::Kind::Percent;
    rule.percent = percent;
    return rule;
}

// The size comes from the queue's own rule, so both sides make the same frames.
std::optional<QList<Resize>> plan(const QStringList &clips, double percent, const QString &outputs)
{
    QList<Resize> resizes;
    for (const QString &clip : clips) {
        const FileProbe probe = BlockingProbe::probe(clip);
        if (!probe.isValidMediaFile || !probe.videoWidth || !probe.videoHeight) {
            fail(QStringLiteral("%1 is not a video the probe accepts").arg(clip));
            return std::nullopt;
        }
        const std::optional<QSize> size = percentRule(percent).outputFor(*probe.videoWidth, *probe.videoHeight);
        if (!size) {
            fail(QStringLiteral("the rule gives %1 no size").arg(clip));
            return std::nullopt;
        }
        const QString output = QDir(outputs).filePath(QFileInfo(clip).completeBaseName() + QStringLiteral(".mp4"));
        resizes.append(
            {clip, *size, resizeArgumentList(probe, *probe.fileFullPath, output, {size->width(), size->height()})});
    }
    return resizes;
}

// The argument lists, one file each with its arguments NUL-separated, for xargs -0; the outputs
// go to DIR/out.
int argumentsCommand(const QStringList &clips, const QString &dir, double percent)
{
    const QString outputs = QDir(dir).filePath(QStringLiteral("out"));
    QDir().mkpath(outputs);
    const std::optional<QList<Resize>> resizes = plan(clips, percent, outputs);
    if (!resizes)
        return 1;
    for (const QString &name : QDir(dir).entryList({QStringLiteral("resize-*.args")}, QDir::Files))
        QFile::remove(QDir(dir).filePath(name));
    QJsonArray sizes;
    for (qsizetype i = 0; i < resizes->size(); ++i) {
        QFile file(QDir(dir).filePath(QStringLiteral("resize-%1.args").arg(i + 1, 2, 10, QChar(u'0'))));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            fail(QStringLiteral("cannot write %1").arg(file.fileName()));
            return 1;
        }
        for (const QString &argument : resizes->at(i).arguments)
            file.write(QFile::encodeName(argument) + '\0');
        const QSize size = resizes->at(i).size;
        sizes.append(QStringLiteral("%1 → %2x%3")
                         .arg(QFileInfo(resizes->at(i).input).fileName())
                         .arg(size.width())
                         .arg(size.height()));
    }
    QJsonObject result = context(QStringLiteral("batch-arguments"), QFileInfo(clips.value(0)).path());
    result.insert(QStringLiteral("percent"), percent);
    result.insert(QStringLiteral("resizes"), sizes);
    printJson(result);
    return 0;
}

// What follows each transcoder run directly: nothing, the probe of its output before the next
// run (as a queue that waits for its sessions' end does), or that probe beside the next run.
enum class OutputProbe { None, Before, Beside };

// Runs the lists `parallel` at a time, each straight from the driver as a shell would; returns
// the wall time, or nothing when one did not end with 0.
std::optional<qint64> runDirectly(const QList<QStringList> &lists, int parallel, OutputProbe probe = OutputProbe::None)
{
    const QString creator = creatorPath();
    const QString sniffer = MediaTools::locate(QString::fromLatin1(MediaTools::sniffer));
    std::atomic<qsizetype> next = 0;
    std::atomic<bool> ok = true;
    std::mutex besideLock;
    std::vector<std::thread> beside;
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> workers;
    for (int w = 0; w < std::max(1, parallel); ++w) {
        workers.emplace_back([&] {
            for (qsizetype i = next++; i < lists.size(); i = next++) {
                const DirectRun::Result run = DirectRun::run(creator, lists.at(i));
                if (!run.started || run.exitCode != 0)
                    ok = false;
                const QStringList probeArguments = FileProbe::toolArguments(lists.at(i).constLast());
                if (probe == OutputProbe::Before) {
                    if (!DirectRun::run(sniffer, probeArguments).started)
                        ok = false;
                } else if (probe == OutputProbe::Beside) {
                    const std::lock_guard guard(besideLock);
                    beside.emplace_back([&, probeArguments] {
                        if (!DirectRun::run(sniffer, probeArguments).started)
                            ok = false;
                    });
                }
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    for (std::thread &thread : beside)
        thread.join();
    const qint64 elapsed = clock.nsecsElapsed();
    return ok ? std::optional<qint64>(elapsed) : std::nullopt;
}

// runDirectly() on a thread of its own while this thread's event loop goes on, so that the
// stall meter sees what the same neighbours' load does to an event loop with nothing to do.
std::optional<qint64> runDirectlyBeside(const QList<QStringList> &lists, int parallel, OutputProbe probe)
{
    std::optional<qint64> elapsed;
    QEventLoop loop;
    std::thread runner([&] {
        elapsed = runDirectly(lists, parallel, probe);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    runner.join();
    return elapsed;
}

// One by one, two at a time, ... up to `parallel` at a time, taking turns in an order that turns
// with each round, so that a neighbour's load falls on all of them alike.
int directCommand(const QStringList &clips, double percent, int parallel, int repeat, const QString &work)
{
    const QString outputs = QDir(work).filePath(QStringLiteral("direct"));
    QDir(outputs).removeRecursively();
    QDir().mkpath(outputs);
    const std::optional<QList<Resize>> resizes = plan(clips, percent, outputs);
    if (!resizes)
        return 1;
    QList<QStringList> lists;
    for (const Resize &resize : *resizes)
        lists.append(resize.arguments);
    QJsonObject result = context(QStringLiteral("batch-direct"), QFileInfo(clips.value(0)).path());
    QList<QList<double>> times(parallel);
    for (int i = 0; i < repeat; ++i) {
        for (int k = 0; k < parallel; ++k) {
            const int p = (i + k) % parallel + 1;
            const std::optional<qint64> elapsed = runDirectly(lists, p);
            if (!elapsed) {
                fail(QStringLiteral("a resize run directly failed"));
                return 1;
            }
            times[p - 1].append(ms(*elapsed));
        }
    }
    result.insert(QStringLiteral("percent"), percent);
    result.insert(QStringLiteral("clips"), clips.size());
    result.insert(QStringLiteral("repeat"), repeat);
    QJsonArray modes;
    for (int p = 1; p <= parallel; ++p) {
        modes.append(QJsonObject{{QStringLiteral("atATime"), p},
                                 {QStringLiteral("ms"), rounded(times.at(p - 1))},
                                 {QStringLiteral("medianMs"), median(times.at(p - 1))},
                                 {QStringLiteral("ratio"), median(times.at(p - 1)) / median(times.at(0))}});
    }
    result.insert(QStringLiteral("modes"), modes);
    result.insert(QStringLiteral("load1AtEnd"), loadAverage());
    printJson(result);
    return 0;
}

// Which tools this process ran, and when, on the stall meter's clock. Polled from /proc on a
// thread of its own, so that the event loop being measured does none of the work. A child is seen
// from its fork (named after the driver until its exec), exits when it turns zombie, and is gone
// once reaped.
class ToolTrace final
{
public:
    struct Run
    {
        qint64 pid = 0;
        QString name;
        qint64 seenAt = -1;
        qint64 exitedAt = -1;
        qint64 goneAt = -1;
    };

    explicit ToolTrace(const StallMeter &meter)
        : m_meter(meter)
    { }
    ~ToolTrace() { stop(); }
    Q_DISABLE_COPY_MOVE(ToolTrace)

    void start()
    {
        m_runs.clear();
        m_stop = false;
        m_thread = std::thread([this] { poll(); });
    }

    QList<Run> stop()
    {
        if (m_thread.joinable()) {
            m_stop = true;
            m_thread.join();
        }
        QList<Run> runs = m_runs.values();
        std::sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) { return a.seenAt < b.seenAt; });
        return runs;
    }

private:
    static constexpr auto pollInterval = std::chrono::milliseconds(2);

    // The state letter of /proc/PID/stat, after the name in parentheses (which may hold either).
    static char stateOf(qint64 pid)
    {
        QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray line = file.read(512);
        const qsizetype close = line.lastIndexOf(')');
        return close >= 0 && close + 2 < line.size() ? line.at(close + 2) : '\0';
    }

    void poll()
    {
        while (!m_stop) {
            const qint64 now = m_meter.now();
            const QList<qint64> pids = ChildProcesses::ofThisProcess();
            for (const qint64 pid : pids) {
                Run &run = m_runs[pid];
                if (run.seenAt < 0)
                    run = {pid, {}, now, -1, -1};
                const char state = stateOf(pid);
                if (state == 'Z') {
                    if (run.exitedAt < 0)
                        run.exitedAt = now;
                } else if (state != 0) {
                    run.name = ChildProcesses::name(pid);
                }
            }
            for (Run &run : m_runs) {
                if (run.goneAt < 0 && !pids.contains(run.pid)) {
                    run.goneAt = now;
                    if (run.exitedAt < 0)
                        run.exitedAt = now;
                }
            }
            std::this_thread::sleep_for(pollInterval);
        }
    }

    const StallMeter &m_meter;
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
    QHash<qint64, Run> m_runs; // the poller's alone until stop() has joined it
};

// When each row of a queue changed state, on the stall meter's clock.
class QueueWatch final : public QObject
{
public:
    struct Event
    {
        qint64 at = 0;
        int row = 0;
        BatchRow::State state = BatchRow::State::Probing;
    };

    QueueWatch(const BatchQueue &queue, const StallMeter &meter)
        : m_queue(queue)
        , m_meter(meter)
    {
        connect(&queue, &BatchQueue::rowAdded, this, &QueueWatch::note);
        connect(&queue, &BatchQueue::rowChanged, this, &QueueWatch::note);
    }
    Q_DISABLE_COPY_MOVE(QueueWatch)

    const QList<Event> &events() const { return m_events; }

    // The last change before `at`, for telling what a stall came after.
    std::optional<Event> before(qint64 at) const
    {
        std::optional<Event> found;
        for (const Event &event : m_events) {
            if (event.at <= at)
                found = event;
        }
        return found;
    }

private:
    void note(int index)
    {
        if (index < 0 || index >= m_queue.rowCount())
            return;
        const BatchRow::State state = m_queue.row(index).state;
        const auto last = std::find_if(m_events.crbegin(), m_events.crend(),
                                       [index](const Event &e) { return e.row == index; });
        if (last == m_events.crend() || last->state != state)
            m_events.append({m_meter.now(), index, state});
    }

    const BatchQueue &m_queue;
    const StallMeter &m_meter;
    QList<Event> m_events;
};

QString stateName(BatchRow::State state)
{
    switch (state) {
    case BatchRow::State::Probing:
        return QStringLiteral("probing");
    case BatchRow::State::Waiting:
        return QStringLiteral("waiting");
    case BatchRow::State::Resizing:
        return QStringLiteral("resizing");
    case BatchRow::State::Done:
        return QStringLiteral("done");
    case BatchRow::State::Failed:
        return QStringLiteral("failed");
    case BatchRow::State::Cancelled:
        return QStringLiteral("cancelled");
    case BatchRow::State::Refused:
        return QStringLiteral("refused");
    }
    return {};
}

// Runs the event loop until `done` holds, waking on each of the queue's signals, or until the limit.
bool waitFor(const BatchQueue &queue, const std::function<bool()> &done, int timeoutMs)
{
    QEventLoop loop;
    QObject::connect(&queue, &BatchQueue::probingFinished, &loop, &QEventLoop::quit);
    QObject::connect(&queue, &BatchQueue::finished, &loop, &QEventLoop::quit);
    QObject::connect(&queue, &BatchQueue::rowChanged, &loop, &QEventLoop::quit);
    QTimer limit;
    limit.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    limit.start(timeoutMs);
    while (!done() && !timedOut)
        loop.exec();
    return done();
}

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

constexpr int probingTimeoutMs = 120'000;
constexpr int runTimeoutMs = 30 * 60'000;

// Ticks later than this are listed with what the thread did meanwhile.
constexpr qint64 listedStallNs = 20'000'000;

// A late tick with the growth of the thread's times across it: cpu (the driver's own work on the thread),
// wait (runnable, no core free) and the rest of the gap, blocked or asleep (10 ms of it is the
// timer's own sleep).
QJsonObject stallObject(const StallMeter::Stall &stall, qint64 runFrom)
{
    QJsonObject object{{QStringLiteral("atMs"), std::round(ms(stall.endedAt - runFrom))},
                       {QStringLiteral("lateMs"), std::round(ms(stall.latenessNs) * 10) / 10}};
    const StallMeter::ThreadTimes &a = stall.before, &b = stall.after;
    if (a.cpuNs >= 0 && b.cpuNs >= 0) {
        const qint64 gap = stall.endedAt - stall.beganAt;
        const qint64 cpu = b.cpuNs - a.cpuNs, wait = b.waitNs - a.waitNs;
        object.insert(QStringLiteral("cpuMs"), std::round(ms(cpu) * 10) / 10);
        object.insert(QStringLiteral("waitMs"), std::round(ms(wait) * 10) / 10);
        object.insert(QStringLiteral("offCoreMs"), std::round(ms(gap - cpu - wait) * 10) / 10);
    }
    if (a.minorFaults >= 0 && b.minorFaults >= 0) {
        object.insert(QStringLiteral("faults"),
                      QStringLiteral("%1/%2").arg(b.minorFaults - a.minorFaults).arg(b.majorFaults - a.majorFaults));
        object.insert(QStringLiteral("switches"), QStringLiteral("%1/%2")
                                                      .arg(b.voluntarySwitches - a.voluntarySwitches)
                                                      .arg(b.involuntarySwitches - a.involuntarySwitches));
    }
    return object;
}

struct QueueRun
{
    qint64 probingNs = 0; // add() until probingFinished
    qint64 runNs = 0;     // start() until finished
    StallMeter::Stall probingStall;
    StallMeter::Stall runStall;
    QString stallAfter; // the row change before the worst stall of the run
    QString stallTools; // when traced: the tools' forks and exits around it
    bool sameArguments = false;
    qint64 runFrom = 0, runTo = 0;
    QList<ToolTrace::Run> tools; // when traced
    QJsonArray longStalls;       // over listedStallNs, with the row change before each
};

// The lines the sessions printed hold the work file as the last argument; everything before it
// must be what the direct run got.
bool sameArguments(const QStringList &printed, const QList<Resize> &expected)
{
    for (const Resize &resize : expected) {
        QString prefix = argumentLine(resize.arguments.mid(0, resize.arguments.size() - 1));
        prefix.chop(1); // the closing bracket
        prefix += QStringLiteral(", ");
        if (std::none_of(printed.cbegin(), printed.cend(),
                         [&](const QString &line) { return line.startsWith(prefix); }))
            return false;
    }
    return printed.size() == expected.size();
}

// One pass of the clips through a fresh queue: rule and folder set, the clips added and probed,
// then start() until finished, checking that every row was resized to the planned size.
std::optional<QueueRun> runQueue(const StallMeter &meter, const QList<Resize> &resizes, double percent, int parallel,
                                 const QString &work, bool trace)
{
    const QString outputs = QDir(work).filePath(QStringLiteral("queue"));
    QDir(outputs).removeRecursively();
    QDir().mkpath(outputs);
    const QString privateFolder = QDir(work).filePath(QStringLiteral("private"));
    QDir().mkpath(privateFolder);
    QStringList clips;
    for (const Resize &resize : resizes)
        clips.append(resize.input);

    BatchQueue queue;
    queue.setPrivateFolder(privateFolder);
    queue.setMaxParallel(parallel);
    queue.setRule(percentRule(percent));
    queue.setOutputFolder(outputs);
    const QueueWatch watch(queue, meter);
    bool probed = false;
    bool finished = false;
    QObject::connect(&queue, &BatchQueue::probingFinished, &queue, [&] { probed = true; });
    QObject::connect(&queue, &BatchQueue::finished, &queue, [&] { finished = true; });
    ToolTrace tools(meter);
    const Diagnostics::Capture printed;

    QueueRun run;
    const qint64 addedAt = meter.now();
    queue.add(clips);
    if (!waitFor(
            queue, [&] { return probed || (!queue.isProbing() && queue.rowCount() == clips.size()); },
            probingTimeoutMs)) {
        fail(QStringLiteral("the queue did not finish probing"));
        return std::nullopt;
    }
    const qint64 probedAt = meter.now();
    for (int i = 0; i < queue.rowCount(); ++i) {
        if (queue.row(i).state != BatchRow::State::Waiting) {
            fail(QStringLiteral("row %1 is %2 after probing: %3")
                     .arg(queue.row(i).inputPath, stateName(queue.row(i).state), queue.row(i).reason));
            return std::nullopt;
        }
    }
    if (queue.rowCount() != clips.size()) {
        fail(QStringLiteral("the queue lists %1 rows for %2 clips").arg(queue.rowCount()).arg(clips.size()));
        return std::nullopt;
    }
    if (trace)
        tools.start();
    const qint64 startedAt = meter.now();
    if (const QString refusal = queue.start(); !refusal.isEmpty()) {
        fail(QStringLiteral("the queue did not start: %1").arg(refusal));
        return std::nullopt;
    }
    if (!waitFor(
            queue, [&] { return finished; }, runTimeoutMs)) {
        fail(QStringLiteral("the queue did not finish"));
        return std::nullopt;
    }
    const qint64 finishedAt = meter.now();
    // The last tool is reaped by then; a few polls more see it gone.
    settle(10);
    run.tools = tools.stop();

    for (int i = 0; i < queue.rowCount(); ++i) {
        const BatchRow &row = queue.row(i);
        const auto planned = std::find_if(resizes.cbegin(), resizes.cend(),
                                          [&](const Resize &r) { return r.input == row.inputPath; });
        if (row.state != BatchRow::State::Done || planned == resizes.cend()
            || QSize(int(row.width), int(row.height)) != planned->size || !QFileInfo(row.outputPath).size()) {
            fail(QStringLiteral("row %1 ended %2 at %3x%4: %5 %6")
                     .arg(row.inputPath, stateName(row.state))
                     .arg(row.width)
                     .arg(row.height)
                     .arg(row.reason, row.details.left(400)));
            return std::nullopt;
        }
    }
    run.probingNs = probedAt - addedAt;
    run.runNs = finishedAt - startedAt;
    run.runFrom = startedAt;
    run.runTo = finishedAt;
    run.probingStall = meter.longestStall({addedAt, probedAt});
    run.runStall = meter.longestStall({startedAt, finishedAt});
    if (const std::optional<QueueWatch::Event> event = watch.before(run.runStall.endedAt))
        run.stallAfter = QStringLiteral("row %1 %2 %3 ms before")
                             .arg(event->row + 1)
                             .arg(stateName(event->state))
                             .arg(ms(run.runStall.endedAt - event->at), 0, 'f', 0);
    for (const StallMeter::Stall &stall : meter.stallsOver({startedAt, finishedAt}, listedStallNs)) {
        QJsonObject object = stallObject(stall, startedAt);
        if (const std::optional<QueueWatch::Event> event = watch.before(stall.endedAt))
            object.insert(QStringLiteral("after"), QStringLiteral("row %1 %2 %3 ms before")
                                                       .arg(event->row + 1)
                                                       .arg(stateName(event->state))
                                                       .arg(ms(stall.endedAt - event->at), 0, 'f', 0));
        run.longStalls.append(object);
    }
    if (trace) {
        // The wait that ended late began one interval plus its lateness before its end.
        const qint64 to = run.runStall.endedAt;
        const qint64 from = to - run.runStall.latenessNs - StallMeter::intervalNs;
        QStringList around;
        for (const ToolTrace::Run &tool : run.tools) {
            const auto mark = [&](qint64 at, const char *what) {
                if (at >= from - 20'000'000 && at <= to)
                    around << QStringLiteral("%1 %2 %3 ms")
                                  .arg(tool.name, QLatin1String(what))
                                  .arg(ms(at - from), 0, 'f', 1);
            };
            mark(tool.seenAt, "forked");
            mark(tool.exitedAt, "exited");
        }
        run.stallTools = QStringLiteral("%1 ms wait: ").arg(ms(to - from), 0, 'f', 1)
                         + around.join(QStringLiteral(", "));
    }
    run.sameArguments = sameArguments(printed.lines(), resizes);
    QDir(outputs).removeRecursively();
    return run;
}

// Where the time of a traced run went: how long 0, 1, 2... transcoders ran at once, the gaps
// between one transcoder's exit and the next one's fork (one row at a time), and the probes.
QJsonObject profileOf(const QueueRun &run, int rowsAtOnce)
{
    QList<ToolTrace::Run> creators, sniffers;
    int unnamed = 0;
    for (const ToolTrace::Run &tool : run.tools) {
        if (tool.exitedAt < 0)
            continue;
        // A child that ended between two polls before its exec was seen keeps no tool's name.
        if (tool.name == QLatin1String(MediaTools::sniffer))
            sniffers.append(tool);
        else if (tool.name == QLatin1String(MediaTools::creator))
            creators.append(tool);
        else
            ++unnamed;
    }
    // A sweep over the transcoders' forks and exits.
    QList<std::pair<qint64, int>> edges;
    for (const ToolTrace::Run &tool : creators) {
        edges.append({tool.seenAt, 1});
        edges.append({tool.exitedAt, -1});
    }
    std::sort(edges.begin(), edges.end());
    QList<double> atOnce;
    int running = 0;
    qint64 from = run.runFrom;
    for (const auto &[at, step] : edges) {
        const qint64 t = std::clamp(at, run.runFrom, run.runTo);
        if (atOnce.size() <= running)
            atOnce.resize(running + 1);
        atOnce[running] += ms(t - from);
        running += step;
        from = t;
    }
    if (atOnce.size() <= running)
        atOnce.resize(running + 1);
    atOnce[running] += ms(run.runTo - from);

    QList<double> gaps, reaps, probes;
    for (qsizetype i = 1; rowsAtOnce == 1 && i < creators.size(); ++i)
        gaps.append(ms(creators.at(i).seenAt - creators.at(i - 1).exitedAt));
    for (const ToolTrace::Run &tool : creators)
        reaps.append(ms(tool.goneAt - tool.exitedAt));
    for (const ToolTrace::Run &tool : sniffers)
        probes.append(ms(tool.exitedAt - tool.seenAt));
    QJsonObject profile;
    profile.insert(QStringLiteral("transcoders"), creators.size());
    profile.insert(QStringLiteral("msWithTranscodersRunning"), rounded(atOnce));
    profile.insert(QStringLiteral("gapsMs"), rounded(gaps));
    profile.insert(QStringLiteral("gapMedianMs"), median(gaps));
    profile.insert(QStringLiteral("reapMedianMs"), median(reaps));
    profile.insert(QStringLiteral("probes"), sniffers.size());
    profile.insert(QStringLiteral("unnamedChildren"), unnamed);
    profile.insert(QStringLiteral("probeMedianMs"), median(probes));
    profile.insert(QStringLiteral("firstForkMs"), creators.isEmpty() ? -1 : ms(creators.first().seenAt - run.runFrom));
    profile.insert(QStringLiteral("afterLastExitMs"),
                   creators.isEmpty() ? -1 : ms(run.runTo - creators.last().exitedAt));
    return profile;
}

// The queue one row at a time against the transcoder run directly one by one, and, when
// `parallel` is above 1, both again with that many at a time, taking turns in an order that
// turns with each round.
int queueCommand(const QStringList &clips, double percent, int parallel, int repeat, const QString &work, bool trace,
                 const QList<int> &ways)
{
    StallMeter meter;
    meter.recordThreadTimes(true);
    meter.start();
    const QString directOutputs = QDir(work).filePath(QStringLiteral("direct"));
    QDir(directOutputs).removeRecursively();
    QDir().mkpath(directOutputs);
    const std::optional<QList<Resize>> resizes = plan(clips, percent, directOutputs);
    if (!resizes)
        return 1;
    QList<QStringList> lists;
    for (const Resize &resize : *resizes)
        lists.append(resize.arguments);

    struct Side
    {
        QList<double> ms, probingMs, stallMs, probingStallMs;
        QStringList stallAfter, stallTools;
        QJsonArray profiles;
        QJsonArray longStalls; // per round
        bool sameArguments = true;
    };
    // 0: direct, one by one; 1: queue, one row at a time; 2 and 3 the same `parallel` at a time;
    // 4 and 5: direct one by one with each output probed before the next run, or beside it.
    const int parts = 6;
    QList<Side> sides(parts);
    QJsonObject result = context(QStringLiteral("batch-queue"), QFileInfo(clips.value(0)).path());
    for (int i = 0; i < repeat; ++i) {
        for (int k = 0; k < parts; ++k) {
            const int part = (i + k) % parts;
            const int atOnce = part == 2 || part == 3 ? parallel : 1;
            if ((atOnce == 1 && (part == 2 || part == 3)) || (!ways.isEmpty() && !ways.contains(part)))
                continue;
            Side &side = sides[part];
            if (part != 1 && part != 3) {
                const OutputProbe probe = part == 4   ? OutputProbe::Before
                                          : part == 5 ? OutputProbe::Beside
                                                      : OutputProbe::None;
                const qint64 from = meter.now();
                const std::optional<qint64> elapsed = runDirectlyBeside(lists, atOnce, probe);
                if (!elapsed) {
                    fail(QStringLiteral("a resize run directly failed"));
                    return 1;
                }
                const qint64 to = meter.now();
                side.ms.append(ms(*elapsed));
                side.stallMs.append(ms(meter.longestStall({from, to}).latenessNs));
                QJsonArray stalls;
                for (const StallMeter::Stall &stall : meter.stallsOver({from, to}, listedStallNs))
                    stalls.append(stallObject(stall, from));
                side.longStalls.append(stalls);
            } else {
                const std::optional<QueueRun> run = runQueue(meter, *resizes, percent, atOnce, work, trace);
                if (!run)
                    return 1;
                side.ms.append(ms(run->runNs));
                side.probingMs.append(ms(run->probingNs));
                side.stallMs.append(ms(run->runStall.latenessNs));
                side.probingStallMs.append(ms(run->probingStall.latenessNs));
                side.stallAfter.append(run->stallAfter);
                side.stallTools.append(run->stallTools);
                side.sameArguments = side.sameArguments && run->sameArguments;
                side.longStalls.append(run->longStalls);
                if (trace)
                    side.profiles.append(profileOf(*run, atOnce));
            }
            settle(50);
        }
    }
    QDir(directOutputs).removeRecursively();

    const auto sideObject = [&](const Side &side, int atOnce, bool queued) {
        QJsonObject object{{QStringLiteral("atATime"), atOnce},
                           {QStringLiteral("ms"), rounded(side.ms)},
                           {QStringLiteral("medianMs"), median(side.ms)}};
        // For the direct runs, an idle event loop's stalls beside them: what the load alone does.
        const QString prefix = queued ? QStringLiteral("stall") : QStringLiteral("idleLoopStall");
        object.insert(prefix + QStringLiteral("Ms"), rounded(side.stallMs));
        object.insert(prefix + QStringLiteral("MaxMs"),
                      side.stallMs.isEmpty() ? 0 : *std::max_element(side.stallMs.cbegin(), side.stallMs.cend()));
        object.insert(prefix + QStringLiteral("sOver20Ms"), side.longStalls);
        if (queued) {
            object.insert(QStringLiteral("probingMs"), rounded(side.probingMs));
            object.insert(QStringLiteral("probingMedianMs"), median(side.probingMs));
            object.insert(QStringLiteral("stallAfter"), QJsonArray::fromStringList(side.stallAfter));
            object.insert(QStringLiteral("probingStallMaxMs"),
                          side.probingStallMs.isEmpty()
                              ? 0
                              : *std::max_element(side.probingStallMs.cbegin(), side.probingStallMs.cend()));
            object.insert(QStringLiteral("sameArguments"), side.sameArguments);
            if (!side.profiles.isEmpty()) {
                object.insert(QStringLiteral("profiles"), side.profiles);
                object.insert(QStringLiteral("stallTools"), QJsonArray::fromStringList(side.stallTools));
            }
        }
        return object;
    };
    result.insert(QStringLiteral("percent"), percent);
    result.insert(QStringLiteral("clips"), clips.size());
    result.insert(QStringLiteral("repeat"), repeat);
    result.insert(QStringLiteral("traced"), trace);
    result.insert(QStringLiteral("direct"), sideObject(sides.at(0), 1, false));
    result.insert(QStringLiteral("queue"), sideObject(sides.at(1), 1, true));
    result.insert(QStringLiteral("ratio"), median(sides.at(1).ms) / median(sides.at(0).ms));
    // Runs of one round lie close in time, so their ratios see the same neighbours' load.
    const auto paired = [&](int a, int b) {
        QList<double> ratios;
        for (qsizetype i = 0; i < std::min(sides.at(a).ms.size(), sides.at(b).ms.size()); ++i)
            ratios.append(sides.at(a).ms.at(i) / sides.at(b).ms.at(i));
        return ratios;
    };
    const auto roundedRatios = [](const QList<double> &ratios) {
        QJsonArray array;
        for (const double r : ratios)
            array.append(std::round(r * 1000) / 1000);
        return array;
    };
    result.insert(QStringLiteral("roundRatios"), roundedRatios(paired(1, 0)));
    result.insert(QStringLiteral("roundRatioMedian"), median(paired(1, 0)));
    result.insert(QStringLiteral("ratioWithProbing"),
                  (median(sides.at(1).ms) + median(sides.at(1).probingMs)) / median(sides.at(0).ms));
    result.insert(QStringLiteral("directProbedBefore"), sideObject(sides.at(4), 1, false));
    result.insert(QStringLiteral("directProbedBeside"), sideObject(sides.at(5), 1, false));
    result.insert(QStringLiteral("ratioToProbedBefore"), median(sides.at(1).ms) / median(sides.at(4).ms));
    result.insert(QStringLiteral("roundRatioToProbedBeforeMedian"), median(paired(1, 4)));
    result.insert(QStringLiteral("roundRatioProbedBesideMedian"), median(paired(5, 0)));
    if (parallel > 1) {
        result.insert(QStringLiteral("directParallel"), sideObject(sides.at(2), parallel, false));
        result.insert(QStringLiteral("queueParallel"), sideObject(sides.at(3), parallel, true));
        result.insert(QStringLiteral("ratioParallel"), median(sides.at(3).ms) / median(sides.at(2).ms));
        result.insert(QStringLiteral("roundRatiosParallel"), roundedRatios(paired(3, 2)));
        result.insert(QStringLiteral("roundRatioParallelMedian"), median(paired(3, 2)));
        result.insert(QStringLiteral("roundParallelGainMedian"), median(paired(3, 1)));
        result.insert(QStringLiteral("parallelGain"), median(sides.at(3).ms) / median(sides.at(1).ms));
        result.insert(QStringLiteral("directParallelGain"), median(sides.at(2).ms) / median(sides.at(0).ms));
    }
    result.insert(QStringLiteral("load1AtEnd"), loadAverage());
    printJson(result);
    return 0;
}

int usage()
{
    std::fputs("usage: plenmoor_batch arguments FOLDER DIR [--percent P]\n"
               "       plenmoor_batch direct FOLDER [--percent P] [--parallel N] [--repeat N] [--work DIR]\n"
               "       plenmoor_batch queue FOLDER [--percent P] [--parallel N] [--repeat N] [--work DIR] [--trace]\n"
               "                            [--ways 0,1,2,3,4,5]\n",
               stderr);
    return 64;
}

} // namespace

int main(int argc, char *argv[])
{
    // A GUI event loop, as the window's, though nothing is shown yet.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Plenmoor"));

    QStringList positional;
    int repeat = 5;
    int parallel = 2;
    double percent = 50;
    bool trace = false;
    QList<int> ways;
    QString work;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        if (a == u"--repeat" && i + 1 < arguments.size())
            repeat = std::max(1, arguments.at(++i).toInt());
        else if (a == u"--parallel" && i + 1 < arguments.size())
            parallel = std::max(1, arguments.at(++i).toInt());
        else if (a == u"--percent" && i + 1 < arguments.size())
            percent = arguments.at(++i).toDouble();
        else if (a == u"--ways" && i + 1 < arguments.size()) {
            for (const QString &way : arguments.at(++i).split(u','))
                ways.append(way.toInt());
        } else if (a == u"--trace")
            trace = true;
        else if (a == u"--work" && i + 1 < arguments.size())
            work = arguments.at(++i);
        else
            positional.append(a);
    }
    if (positional.size() < 2 || !(percent > 0))
        return usage();
    const QString command = positional.at(0);
    const QString folder = QFileInfo(positional.at(1)).absoluteFilePath();
    const QStringList clips = clipsIn(folder);
    if (clips.isEmpty()) {
        fail(QStringLiteral("no clips in %1").arg(folder));
        return 66;
    }
    if (work.isEmpty())
        work = QDir(folder).filePath(QStringLiteral("work"));
    work = QDir(work).absolutePath();
    QDir().mkpath(work);

    std::function<int()> body;
    if (command == u"arguments" && positional.size() == 3)
        body = [&] { return argumentsCommand(clips, QFileInfo(positional.at(2)).absoluteFilePath(), percent); };
    else if (command == u"direct" && positional.size() == 2)
        body = [&] { return directCommand(clips, percent, parallel, repeat, work); };
    else if (command == u"queue" && positional.size() == 2)
        body = [&] { return queueCommand(clips, percent, parallel, repeat, work, trace, ways); };
    else
        return usage();
    int status = 0;
    QTimer::singleShot(0, &application, [&] {
        status = body();
        QCoreApplication::exit(status);
    });
    application.exec();
    return status;
}
