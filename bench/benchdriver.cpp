// Runs the window's own code paths offscreen and measures them against the tools run directly.
// Each subcommand prints one JSON line on standard output (the resize argument list the
// application prints goes there too); the scripts beside this file pick the JSON lines out.
//
//   plenmoor_bench open VIDEO [--repeat N] [--no-baseline] [--work DIR]
//   plenmoor_bench resize VIDEO WIDTH HEIGHT [--repeat N] [--work DIR]
//   plenmoor_bench memory VIDEO WIDTH HEIGHT [--work DIR]
//   plenmoor_bench outrank VIDEO WIDTH HEIGHT [--repeat N] [--work DIR]
//   plenmoor_bench still-arguments VIDEO DIR [--planned]
//   plenmoor_bench size-change VIDEO [--repeat N] [--after-stills]

#include "app/appdelegate.h"
#include "probe/fileprobe.h"
#include "transcode/opener.h"
#include "transcode/posterstills.h"
#include "transcode/resizearguments.h"
#include "util/diagnostics.h"
#include "util/mediatools.h"
#include "views/imagedropview.h"

#include "benchwindow.h"
#include "blockingprobe.h"
#include "childprocesses.h"
#include "directrun.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMainWindow>
#include <QMap>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <numeric>
#include <optional>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Spans are kept as integer nanoseconds and become fractional milliseconds in ms(), just before
// they are stored for the report.
constexpr double nsPerMs = 1e6;

// Takes its list by value because sorting reorders it, and callers still print the same list in
// run order. An even count averages the two middle values: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and
// gives 2.5.
double median(QList<double> values)
{
    // With no values n would be 0, which counts as even, and the last line would read index -1.
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

double maximum(const QList<double> &values)
{
    // max_element returns the end iterator for an empty list, which must not be dereferenced, so
    // no values give 0.
    return values.isEmpty() ? 0 : *std::max_element(values.cbegin(), values.cend());
}

// Keeps one decimal by scaling: 12.34 becomes 123.4, rounds to 123 and is stored as 12.3. The
// medians go into the report without this rounding, so they can show more digits than the lists
// beside them.
QJsonArray rounded(const QList<double> &values)
{
    QJsonArray array;
    for (const double v : values)
        array.append(std::round(v * 10) / 10);
    return array;
}

double ms(qint64 ns)
{
    return double(ns) / nsPerMs;
}

void printJson(const QJsonObject &object)
{
    // The compact form holds no line breaks, so the added newline makes the object exactly one
    // line for a script to pick out.
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    // Standard output is block-buffered when it goes to a pipe; the flush hands the line over at
    // once.
    std::fflush(stdout);
}

// Only prints, and to standard error so that standard output keeps its JSON lines. The caller
// still has to return its own failing status.
void fail(const QString &message)
{
    std::fprintf(stderr, "plenmoor_bench: %s\n", qPrintable(message));
}

// Kibibytes per field of /proc/self/status: VmHWM, VmRSS, RssAnon, RssFile, RssShmem.
QMap<QString, qint64> memoryStatus()
{
    // Stays empty if the file cannot be opened; later lookups with value() then give 0.
    QMap<QString, qint64> fields;
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return fields;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // Lines without a unit, such as the process name or the thread count, are no memory sizes
        // and are dropped here.
        if (colon < 0 || !line.endsWith("kB"))
            continue;
        // A line such as "VmRSS:   12345 kB" splits at the colon into the key VmRSS and the rest;
        // chopping the two letters of the unit and trimming leaves 12345.
        const QString key = QString::fromLatin1(line.left(colon));
        if (key == u"VmHWM" || key == u"VmRSS" || key.startsWith(u"Rss"))
            fields.insert(key, line.mid(colon + 1).chopped(2).trimmed().toLongLong());
    }
    return fields;
}

// Turns kibibytes into mebibytes with one decimal and says so in the key: VmRSS at 150000 becomes
// VmRSSMiB at 146.5.
QJsonObject memoryObject(const QMap<QString, qint64> &fields)
{
    QJsonObject object;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        object.insert(it.key() + QStringLiteral("MiB"), std::round(double(it.value()) / 1024 * 10) / 10);
    return object;
}

// Writing 5 to clear_refs sets the peak (VmHWM) back to the present resident size.
bool resetPeak()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

// Resident memory by mapping, largest first: what the peak is made of.
QJsonArray largestMappings(int count)
{
    // Sums kibibytes by name. A header line sets the current name, and the Rss line of the block
    // below it is added to that name, so the order of the lines matters.
    QMap<QString, qint64> byName;
    QFile file(QStringLiteral("/proc/self/smaps"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString name;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        // "7f3c2a000000-7f3c2a021000 r--p 00000000 08:01 1234   /usr/lib/.../libQt6Core.so.6.4.2"
        const QByteArray first = line.left(line.indexOf(' '));
        // A header starts with an address range, which has a dash and no closing colon. The lines
        // below it start with a field name such as "Rss:", which ends in one.
        const bool header = first.contains('-') && !first.endsWith(':');
        if (header) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            // Five fields come before the path: range, permissions, offset, device and inode. A
            // sixth part therefore means the mapping has a name, and the rest is joined again
            // because a path may contain spaces. Names in brackets such as [heap] stay as they
            // are.
            name = parts.size() >= 6 ? QString::fromLocal8Bit(parts.mid(5).join(' ')) : QStringLiteral("[anonymous]");
            // Libraries by file name; each of them maps several segments.
            if (name.startsWith(u'/'))
                name = QFileInfo(name).fileName();
            continue;
        }
        if (line.startsWith("Rss:"))
            byName[name] += line.mid(4).chopped(2).trimmed().toLongLong();
    }
    QList<std::pair<qint64, QString>> sorted;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        sorted.append({it.value(), it.key()});
    // The map is ordered by name, so its entries are copied to a list to be ordered by size
    // instead.
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QJsonArray array;
    for (qsizetype i = 0; i < std::min<qsizetype>(count, sorted.size()); ++i)
        array.append(QJsonObject{{QStringLiteral("mapping"), sorted.at(i).second},
                                 {QStringLiteral("MiB"), std::round(double(sorted.at(i).first) / 1024 * 10) / 10}});
    return array;
}

// Counts the CPUs in the affinity mask, so a run pinned to two cores reports 2 whatever the
// machine has. A failed call gives 0, and whoever divides by the count has to guard against that.
int allowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 0;
    return CPU_COUNT(&set);
}

// User and system time together. The kernel adds a child to RUSAGE_CHILDREN only once it has ended
// and been waited for, so the difference between two calls covers the children reaped between
// them, not those still running.
qint64 childrenCpuNs()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto ns = [](const timeval &t) { return qint64(t.tv_sec) * 1'000'000'000 + qint64(t.tv_usec) * 1000; };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// The first field is the one-minute average. An unreadable file gives -1, which no real load can
// be.
double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().split(' ').value(0).toDouble();
}

// The fields the JSON reports have in common. The load is sampled at the moment of the call, and
// each command adds its own figures to the object returned.
QJsonObject context(const QString &figure, const QString &video)
{
    return {{QStringLiteral("bench"), figure},
            {QStringLiteral("video"), QFileInfo(video).fileName()},
            {QStringLiteral("cpus"), allowedCpus()},
            {QStringLiteral("idealThreadCount"), QThread::idealThreadCount()},
            {QStringLiteral("load1AtStart"), loadAverage()}};
}

// A file that cannot be opened counts as different. Two empty files count as equal, which is why
// openCommand() also asks for a size above zero.
bool sameBytes(const QString &a, const QString &b)
{
    QFile fa(a);
    QFile fb(b);
    return fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly) && fa.readAll() == fb.readAll();
}

QString creatorPath()
{
    return MediaTools::locate(QString::fromLatin1(MediaTools::creator));
}

// The eleven argument lists the window's still runs get, with the stills written into `folder`.
QList<QStringList> stillArgumentLists(const QString &input, double duration, const QString &folder)
{
    // The list index is one less than the still's number. The times are whole twelfths of the
    // duration, leaving out both ends: a 120 second video gives 10, 20 and so on up to 110
    // seconds.
    QList<QStringList> lists;
    const double step = duration / 12;
    for (int n = 1; n <= PosterStills::stillCount; ++n)
        lists.append(
            PosterStills::stillArguments(input, PosterStills::timeText(n * step), PosterStills::stillPath(folder, n)));
    return lists;
}

// The eleven runs one after the other, each waited for, and the time of each; the folder is made
// anew first, as the window does.
std::optional<QList<qint64>> sequentialStills(const QList<QStringList> &lists, const QString &folder)
{
    // Clearing the folder also keeps a still left by an earlier repetition from being compared as
    // if this one had made it.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString creator = creatorPath();
    QList<qint64> times;
    for (const QStringList &arguments : lists) {
        const DirectRun::Result result = DirectRun::run(creator, arguments);
        // Only a tool that does not start ends the series. The exit code is not looked at here; a
        // still that was not written shows up later, when openCommand() compares the files.
        if (!result.started)
            return std::nullopt;
        times.append(result.elapsedNs);
    }
    return times;
}

// Measures the window's open and the tools run directly, in alternating order, then prints medians
// and lists. Returns 1 without a JSON line when a run fails, and 2 after printing it when the
// stills of the two sides differ.
int openCommand(const QString &video, int repeat, bool baseline, const QString &work)
{
    BenchWindow w;
    // Kept apart from the window's own stills folder, so that both sets exist side by side when
    // they are compared.
    const QString baselineFolder = QDir(work).filePath(QStringLiteral("baseline-stills"));
    QList<QStringList> lists;
    // With ffmpeg's options, -ss before -i seeks in the input, and -noaccurate_seek keeps the
    // frames from the keyframe on instead of decoding and dropping those before the requested
    // time. With one output frame asked for, that leaves very little to decode.
    QStringList keyframeList;
    if (baseline) {
        // The baseline's argument lists need the duration; without one, the window's probe is the only one.
        const FileProbe probe = BlockingProbe::probe(video);
        if (!probe.isValidMediaFile) {
            fail(QStringLiteral("%1 is not a video the probe accepts").arg(video));
            return 1;
        }
        lists = stillArgumentLists(*probe.fileFullPath, probe.duration, baselineFolder);
        // The least a picture of the start still's place takes: the keyframe before it, alone.
        keyframeList = {QStringLiteral("-threads"),
                        QStringLiteral("1"),
                        QStringLiteral("-v"),
                        QStringLiteral("quiet"),
                        QStringLiteral("-noaccurate_seek"),
                        QStringLiteral("-ss"),
                        PosterStills::timeText(Opener::startStill * (probe.duration / 12)),
                        QStringLiteral("-i"),
                        *probe.fileFullPath,
                        QStringLiteral("-copyts"),
                        QStringLiteral("-frames:v"),
                        QStringLiteral("1"),
                        QStringLiteral("-update"),
                        QStringLiteral("1"),
                        QStringLiteral("-y"),
                        QDir(work).filePath(QStringLiteral("keyframe.jpg"))};
    }
    const QString appFolder = PosterStills::stillsFolder(w.delegate().temporaryFolderPath());

    QJsonObject result = context(QStringLiteral("open"), video);
    // Most of these get one value per repetition. picture and paintStalls skip a run without a
    // painted still, and the lists of the direct runs stay empty without a baseline.
    QList<double> app, usable, picture, probeTimes, stalls, stallEnds, probeStalls, paintStalls, ownCpu, toolsCpu, base,
        baseCpu, directProbe, directStart, directKeyframe;
    const QString sniffer = MediaTools::locate(QString::fromLatin1(MediaTools::sniffer));
    // Starts true only when there is a baseline to compare with. It is then combined with each
    // comparison, so one mismatch in any repetition keeps it false.
    bool identical = baseline;
    for (int i = 0; i < repeat; ++i) {
        // Alternate which goes first, so a warm cache or a neighbour's load favours neither.
        const bool baselineFirst = i % 2 == 0;
        for (int part = 0; part < 2; ++part) {
            // With i at 0, part 0 is the direct runs and part 1 the window; with i at 1, part 0 is
            // the window and part 1 the direct runs.
            if ((part == 0) == baselineFirst) {
                // Without a baseline this half of the repetition is empty, and the window runs
                // once per repetition.
                if (!baseline)
                    continue;
                // The least two tools run one after the other can take: the probe, then the start still.
                const DirectRun::Result probeRun = DirectRun::run(sniffer, FileProbe::toolArguments(video));
                if (!probeRun.started) {
                    fail(QStringLiteral("the probe tool could not be started"));
                    return 1;
                }
                directProbe.append(ms(probeRun.elapsedNs));
                const DirectRun::Result keyframeRun = DirectRun::run(
                    MediaTools::locate(QString::fromLatin1(MediaTools::creator)), keyframeList);
                if (!keyframeRun.started) {
                    fail(QStringLiteral("the transcoder could not be started"));
                    return 1;
                }
                directKeyframe.append(ms(keyframeRun.elapsedNs));
                // Read after the probe and the keyframe run have finished, so their CPU time stays
                // out of the baseline's figure.
                const qint64 cpu0 = childrenCpuNs();
                const std::optional<QList<qint64>> times = sequentialStills(lists, baselineFolder);
                baseCpu.append(ms(childrenCpuNs() - cpu0));
                if (!times) {
                    fail(QStringLiteral("the transcoder could not be started"));
                    return 1;
                }
                // The sum of the single run times. Making the folder and the gaps between the runs
                // are left out.
                base.append(ms(std::accumulate(times->cbegin(), times->cend(), qint64(0))));
                // Stills are numbered from 1 and the list from 0, hence the subtraction.
                directStart.append(ms(times->value(Opener::startStill - 1)));
                BenchWindow::settle(50);
            } else {
                const OpenRun run = w.open(video);
                // A negative total means that the open was accepted but its stills were not
                // completed; such a run must not enter the medians.
                if (!run.accepted || run.totalNs < 0) {
                    fail(QStringLiteral("the window refused %1 or did not make its stills").arg(video));
                    return 1;
                }
                app.append(ms(run.totalNs));
                usable.append(ms(run.usableNs));
                // A negative value marks a start still that was never painted. Nothing is appended
                // then, so the list ends up shorter than app and the median is left out below.
                if (run.firstPictureNs >= 0)
                    picture.append(ms(run.firstPictureNs));
                probeTimes.append(ms(run.probeNs));
                stalls.append(ms(run.stallNs));
                stallEnds.append(ms(run.stallEndNs));
                probeStalls.append(ms(run.probeSpanStallNs));
                if (run.firstPictureNs >= 0)
                    paintStalls.append(ms(run.firstPaintStallNs));
                ownCpu.append(ms(run.ownCpuNs));
                toolsCpu.append(ms(run.toolsCpuNs));
            }
        }
        // Done after both halves, whichever went first, because only then do both folders hold the
        // stills of this repetition. The size check keeps a pair of empty files from passing as
        // identical.
        if (baseline) {
            for (int n = 1; n <= PosterStills::stillCount; ++n)
                identical = identical && QFileInfo(PosterStills::stillPath(appFolder, n)).size() > 0
                            && sameBytes(PosterStills::stillPath(appFolder, n),
                                         PosterStills::stillPath(baselineFolder, n));
        }
    }

    result.insert(QStringLiteral("repeat"), repeat);
    result.insert(QStringLiteral("openMs"), rounded(app));
    result.insert(QStringLiteral("openMedianMs"), median(app));
    result.insert(QStringLiteral("usableMs"), rounded(usable));
    result.insert(QStringLiteral("usableMedianMs"), median(usable));
    result.insert(QStringLiteral("firstPictureMs"), rounded(picture));
    // A run whose start still was never painted has no figure; the count says so.
    if (picture.size() == app.size())
        result.insert(QStringLiteral("firstPictureMedianMs"), median(picture));
    result.insert(QStringLiteral("probeMedianMs"), median(probeTimes));
    // A difference of two medians, not the median of the differences. Opens of 100, 110 and 150 ms
    // with probes of 10, 40 and 60 ms give 110 - 40 = 70, although the three differences 90, 70
    // and 90 have a median of 90.
    result.insert(QStringLiteral("stillsMedianMs"), median(app) - median(probeTimes));
    result.insert(QStringLiteral("stallMs"), rounded(stalls));
    result.insert(QStringLiteral("stallMaxMs"), maximum(stalls));
    result.insert(QStringLiteral("stallEndedAtMs"), rounded(stallEnds));
    result.insert(QStringLiteral("stallDuringProbeMaxMs"), maximum(probeStalls));
    result.insert(QStringLiteral("firstPaintStallMs"), rounded(paintStalls));
    result.insert(QStringLiteral("windowCpuMedianMs"), median(ownCpu));
    result.insert(QStringLiteral("toolsCpuMedianMs"), median(toolsCpu));
    // No schedule of the same runs on these cores can take less.
    const double cpuFloor = (median(ownCpu) + median(toolsCpu)) / std::max(1, allowedCpus());
    // 300 ms in the window and 900 ms in the tools on 4 CPUs give a floor of 300 ms. The lower
    // bound of 1 covers an affinity call that failed and returned 0.
    result.insert(QStringLiteral("cpuFloorMs"), cpuFloor);
    // Without a baseline these lists are empty, their medians would be 0 and the ratios below
    // would divide by zero.
    if (baseline) {
        result.insert(QStringLiteral("baselineMs"), rounded(base));
        result.insert(QStringLiteral("baselineMedianMs"), median(base));
        result.insert(QStringLiteral("baselineCpuMedianMs"), median(baseCpu));
        result.insert(QStringLiteral("directProbeMedianMs"), median(directProbe));
        result.insert(QStringLiteral("directStartStillMedianMs"), median(directStart));
        result.insert(QStringLiteral("usableFloorMs"), median(directProbe) + median(directStart));
        result.insert(QStringLiteral("directKeyframeMedianMs"), median(directKeyframe));
        result.insert(QStringLiteral("keyframeFloorMs"), median(directProbe) + median(directKeyframe));
        // Below 1 the window is faster than the runs in sequence: 1500 ms against 3000 ms gives
        // 0.5.
        result.insert(QStringLiteral("ratio"), median(app) / median(base));
        result.insert(QStringLiteral("floorRatio"), cpuFloor / median(base));
        result.insert(QStringLiteral("stillsIdentical"), identical);
    }
    result.insert(QStringLiteral("load1AtEnd"), loadAverage());
    printJson(result);
    // The status comes after the printed line, so the figures are still there to read when the
    // stills differ.
    return baseline && !identical ? 2 : 0;
}

// One open serves all repetitions. Each repetition then resizes once through the window and once
// with the transcoder directly, in alternating order, and any failed run ends the command with 1
// and no JSON line.
int resizeCommand(const QString &video, qint64 width, qint64 height, int repeat, const QString &work)
{
    BenchWindow w;
    const OpenRun opened = w.open(video);
    if (!opened.accepted) {
        fail(QStringLiteral("the window refused %1").arg(video));
        return 1;
    }
    // Holding a share keeps this probe alive for the whole function, even if the window drops its
    // own. The dereference below relies on the open having been accepted, which was checked above.
    const std::shared_ptr<const FileProbe> probe = w.delegate().globalFP();
    const QString input = *probe->fileFullPath;
    const QString appOutput = QDir(work).filePath(QStringLiteral("resized-by-window.mp4"));
    const QString directOutput = QDir(work).filePath(QStringLiteral("resized-directly.mp4"));
    QStringList arguments;
    {
        // The inner block ends the capture as soon as the list is built, before any measured run.
        const Diagnostics::Capture quiet;
        arguments = resizeArguments(*probe, input, directOutput, {width, height});
    }

    QJsonObject result = context(QStringLiteral("resize"), video);
    QList<double> runner, total, direct, stalls, stallEnds;
    for (int i = 0; i < repeat; ++i) {
        const bool directFirst = i % 2 == 0;
        for (int part = 0; part < 2; ++part) {
            // Even repetitions take the direct run first and odd ones the window, so neither side
            // always gets the warmer file cache.
            if ((part == 0) == directFirst) {
                // Without this, a file left by the previous repetition would satisfy the size
                // check below even if this run wrote nothing.
                QFile::remove(directOutput);
                const DirectRun::Result run = DirectRun::run(creatorPath(), arguments);
                // A run that breaks off early would look fast, so it has to start, exit with 0 and
                // leave a non-empty file before its time counts.
                if (!run.started || run.exitCode != 0 || !QFileInfo(directOutput).size()) {
                    fail(QStringLiteral("the transcoder run directly failed (exit %1)").arg(run.exitCode));
                    return 1;
                }
                direct.append(ms(run.elapsedNs));
                BenchWindow::settle(50);
            } else {
                QFile::remove(appOutput);
                // No value and a value without success are separate outcomes; both are failures
                // here, as is an empty output file.
                const std::optional<ResizeRun> run = w.resize(appOutput, width, height);
                if (!run || !run->succeeded || !QFileInfo(appOutput).size()) {
                    fail(QStringLiteral("the window's resize failed"));
                    return 1;
                }
                runner.append(ms(run->runnerNs));
                total.append(ms(run->totalNs));
                stalls.append(ms(run->stallNs));
                stallEnds.append(ms(run->stallEndNs));
            }
        }
    }
    QFile::remove(appOutput);
    QFile::remove(directOutput);

    result.insert(QStringLiteral("size"), QStringLiteral("%1x%2").arg(width).arg(height));
    result.insert(QStringLiteral("repeat"), repeat);
    result.insert(QStringLiteral("runnerMs"), rounded(runner));
    result.insert(QStringLiteral("totalMs"), rounded(total));
    result.insert(QStringLiteral("directMs"), rounded(direct));
    result.insert(QStringLiteral("runnerMedianMs"), median(runner));
    result.insert(QStringLiteral("totalMedianMs"), median(total));
    result.insert(QStringLiteral("directMedianMs"), median(direct));
    // The runner's time is set against the direct run: 2100 ms against 2000 ms gives 1.05. The
    // next ratio takes the longer span that also includes the probe of the output.
    result.insert(QStringLiteral("ratio"), median(runner) / median(direct));
    result.insert(QStringLiteral("ratioWithOutputProbe"), median(total) / median(direct));
    result.insert(QStringLiteral("stallMs"), rounded(stalls));
    result.insert(QStringLiteral("stallMaxMs"), maximum(stalls));
    result.insert(QStringLiteral("stallEndedAtMs"), rounded(stallEnds));
    // A single number and not a list, since the video is opened once before the repetitions.
    result.insert(QStringLiteral("openStallMs"), ms(opened.stallNs));
    result.insert(QStringLiteral("load1AtEnd"), loadAverage());
    printJson(result);
    return 0;
}

// Takes three snapshots of this process: before the open, after it and after a resize. They are
// read from /proc/self, so the memory of the tools it starts is not in them.
int memoryCommand(const QString &video, qint64 width, qint64 height, const QString &work)
{
    BenchWindow w;
    const QMap<QString, qint64> idle = memoryStatus();
    const OpenRun opened = w.open(video);
    if (!opened.accepted) {
        fail(QStringLiteral("the window refused %1").arg(video));
        return 1;
    }
    // Read before largestMappings(), which loads all of smaps into memory and could raise the
    // figures itself.
    const QMap<QString, qint64> loaded = memoryStatus();
    const QJsonArray loadedMappings = largestMappings(8);
    // Found by type and object name. If there is no such child the image stays null, and the
    // report says 0x0 and 0.0 MiB.
    const auto *view = w.window()->findChild<ImageDropView *>(QStringLiteral("posterView"));
    const QImage still = view ? view->image() : QImage();

    // The peak only ever rises by itself. If the open reached 180 MiB and the resize 150, the
    // second reading would show 180 again without this reset.
    if (!resetPeak()) {
        fail(QStringLiteral("/proc/self/clear_refs cannot be written"));
        return 1;
    }
    const QString output = QDir(work).filePath(QStringLiteral("resized-for-memory.mp4"));
    QFile::remove(output);
    const std::optional<ResizeRun> run = w.resize(output, width, height);
    if (!run || !run->succeeded) {
        fail(QStringLiteral("the window's resize failed"));
        return 1;
    }
    // VmHWM here is the peak since the reset, while VmRSS and the Rss fields are the sizes at this
    // moment, after the resize has ended.
    const QMap<QString, qint64> resized = memoryStatus();
    QFile::remove(output);

    QJsonObject result = context(QStringLiteral("memory"), video);
    result.insert(QStringLiteral("size"), QStringLiteral("%1x%2").arg(width).arg(height));
    result.insert(QStringLiteral("idle"), memoryObject(idle));
    result.insert(QStringLiteral("loaded"), memoryObject(loaded));
    result.insert(QStringLiteral("loadedMappings"), loadedMappings);
    result.insert(QStringLiteral("duringResize"), memoryObject(resized));
    // The size of the pixel buffer: 1920x1080 at 4 bytes a pixel is 8294400 bytes, printed as 7.9
    // MiB.
    result.insert(QStringLiteral("shownStill"), QStringLiteral("%1x%2, %3 MiB")
                                                    .arg(still.width())
                                                    .arg(still.height())
                                                    .arg(double(still.sizeInBytes()) / (1024 * 1024), 0, 'f', 1));
    result.insert(QStringLiteral("peakLoadedMiB"),
                  std::round(double(loaded.value(QStringLiteral("VmHWM"))) / 1024 * 10) / 10);
    result.insert(QStringLiteral("peakResizeMiB"),
                  std::round(double(resized.value(QStringLiteral("VmHWM"))) / 1024 * 10) / 10);
    printJson(result);
    return 0;
}

// A resize saved while the stills are still being made, which the window outranks by renicing the
// still runs to 19, against the same resize saved only once the stills are made, and against one
// where the driver puts the still runs back to niceness 0 as fast as the window lowers them.
enum class StillsDuringResize { Reniced, AlreadyMade, NormalPriority };

// These names become keys of the JSON report, so scripts that read it depend on them.
QString modeName(StillsDuringResize mode)
{
    // With no default label, compilers can warn when a new mode is added without a name. The
    // return after the switch is reached only by a value outside the enumeration.
    switch (mode) {
    case StillsDuringResize::Reniced:
        return QStringLiteral("reniced");
    case StillsDuringResize::AlreadyMade:
        return QStringLiteral("afterStills");
    case StillsDuringResize::NormalPriority:
        return QStringLiteral("normalPriority");
    }
    return {};
}

// The result of one resize in one mode. The sampler's fill() sets the CPU and thread fields, the
// keeper timer counts up putBack while the resize runs, and outrankOnce() sets the times at the
// end.
struct OutrankRun
{
    double runnerMs = 0;
    double totalMs = 0;
    double usableMs = 0;
    double stillsMs = 0;           // from the open until all eleven are made
    double stillsAfterSaveMs = -1; // from the save until then; -1 when they were made before it
    double saveAfterUsableMs = 0;  // the driver's own delay: fields typed, save panel up and confirmed
    // CPU time the still runs' threads used while the resize ran, by the niceness they had then.
    double stillCpuAt19Ms = 0;
    double stillCpuOtherMs = 0;
    int stillThreads = 0;
    int stillThreadsNotAt19 = 0; // seen at another niceness at least once
    int putBack = 0;             // thread niceness values the driver set back to 0
    double stallMs = 0;
};

// Follows the still runs' threads while a resize runs: how much CPU they get at which niceness.
class StillThreadSampler final
{
public:
    // Called again and again. Each look books the ticks used since the previous look under the
    // niceness the thread has now. A thread at 40 ticks and niceness 0, then at 55 ticks and
    // niceness 19, adds 15 to m_at19 and stays marked as seen elsewhere.
    void sample(qint64 transcoderPid)
    {
        for (const qint64 pid : ChildProcesses::ofThisProcess()) {
            // The resize runs the same program as the stills, so the name alone cannot tell them
            // apart; its process id keeps it out.
            if (pid == transcoderPid || ChildProcesses::name(pid) != QString::fromLatin1(MediaTools::creator))
                continue;
            for (const ChildProcesses::Thread &thread : ChildProcesses::threads(pid)) {
                auto it = m_seen.find(thread.tid);
                if (it == m_seen.end()) {
                    // What it used before it was first seen is not counted.
                    m_seen.insert(thread.tid, {thread.nice, thread.cpuTicks, thread.nice != 19});
                    continue;
                }
                const qint64 ticks = thread.cpuTicks - it->ticks;
                (thread.nice == 19 ? m_at19 : m_other) += ticks;
                it->ticks = thread.cpuTicks;
                it->nice = thread.nice;
                it->everOther = it->everOther || thread.nice != 19;
            }
        }
    }

    void fill(OutrankRun &run) const
    {
        // The kernel counts in clock ticks. At 100 ticks a second one tick is 10 ms, which is also
        // the finest step these figures can show.
        const double msPerTick = 1000.0 / double(sysconf(_SC_CLK_TCK));
        run.stillCpuAt19Ms = double(m_at19) * msPerTick;
        run.stillCpuOtherMs = double(m_other) * msPerTick;
        // Entries are not removed when a thread ends, so this counts every thread seen over the
        // whole resize, not those alive at one time.
        run.stillThreads = int(m_seen.size());
        run.stillThreadsNotAt19 = int(
            std::count_if(m_seen.cbegin(), m_seen.cend(), [](const Seen &s) { return s.everOther; }));
    }

private:
    // What the last look at a thread found. everOther does not go back to false once it has been
    // set.
    struct Seen
    {
        int nice = 0;
        qint64 ticks = 0;
        bool everOther = false;
    };
    // Keyed by thread id. The sampler is made afresh for each resize, so ids from an earlier one
    // do not mix in.
    QHash<qint64, Seen> m_seen;
    qint64 m_at19 = 0;
    qint64 m_other = 0;
};

// Opens the video, saves a resize in the given mode while timers watch the still runs, then waits
// for the stills to be complete. Returns nothing if the open, the resize or the stills fail, and
// the caller then gives up.
std::optional<OutrankRun> outrankOnce(BenchWindow &w, const QString &video, const QString &output, qint64 width,
                                      qint64 height, StillsDuringResize mode)
{
    // Returns as soon as the controls can be used, with the stills still being made. The record is
    // not const because finishOpen() completes it later.
    OpenRun opened = w.open(video, BenchWindow::Until::Usable);
    if (!opened.accepted) {
        fail(QStringLiteral("the window refused %1").arg(video));
        return std::nullopt;
    }
    if (mode == StillsDuringResize::AlreadyMade)
        w.finishOpen(opened);

    OutrankRun result;
    QObject receiver;
    qint64 transcoder = 0;
    StillThreadSampler threads;
    // Declared after the variables its lambda captures by reference, so it is destroyed before
    // them; the same holds for the keeper timer.
    QTimer sampler;
    sampler.setInterval(100);
    QObject::connect(&sampler, &QTimer::timeout, &receiver, [&] { threads.sample(transcoder); });
    // As fast as the window lowers them, the still runs go back to the resize's own niceness.
    QTimer keeper;
    keeper.setInterval(10);
    // Runs over all children, the resize included. On Linux, raising a thread's priority again
    // needs CAP_SYS_NICE or a fitting RLIMIT_NICE, so read this mode together with nicenessPutBack
    // and stillCpuOtherMs.
    QObject::connect(&keeper, &QTimer::timeout, &receiver, [&] {
        for (const qint64 pid : ChildProcesses::ofThisProcess())
            result.putBack += ChildProcesses::setThreadNiceness(pid, 0);
    });
    // Started before the save, so it is already running when the window lowers the still runs.
    if (mode == StillsDuringResize::NormalPriority)
        keeper.start();

    QFile::remove(output);
    // Has to be read before the resize: the stills may well be completed while it runs, and
    // stillsAfterSaveMs would then stay at -1.
    const bool stillsBefore = w.stillsMade();
    // The callback receives the process id of the resize. Sampling starts there and not earlier,
    // and the immediate first look sets the tick counts from which the later looks measure.
    const std::optional<ResizeRun> run = w.resize(output, width, height, [&](qint64 pid) {
        transcoder = pid;
        threads.sample(transcoder);
        sampler.start();
    });
    // Both timers stop before finishOpen() waits for the remaining stills; otherwise CPU time used
    // after the resize would be counted as used during it.
    sampler.stop();
    keeper.stop();
    if (!run || !run->succeeded || !QFileInfo(output).size()) {
        fail(QStringLiteral("the window's resize failed"));
        return std::nullopt;
    }
    w.finishOpen(opened);
    if (opened.totalNs < 0)
        return std::nullopt;
    threads.fill(result);
    result.runnerMs = ms(run->runnerNs);
    result.totalMs = ms(run->totalNs);
    result.usableMs = ms(opened.usableNs);
    result.stillsMs = ms(opened.totalNs);
    // startedAt and confirmedAt are points on one clock, totalNs a span. Opened at 1000 ms, stills
    // made after 4000 ms and saved at 2000 ms gives 1000 + 4000 - 2000 = 3000 ms.
    if (!stillsBefore)
        result.stillsAfterSaveMs = ms(opened.startedAt + opened.totalNs - run->confirmedAt);
    // In the same example, controls usable 600 ms after the open give 2000 - 1600 = 400 ms.
    result.saveAfterUsableMs = ms(run->confirmedAt - (opened.startedAt + opened.usableNs));
    result.stallMs = ms(run->stallNs);
    return result;
}

// Runs every mode once per repetition in the same window and groups the results by mode. A single
// failed run ends the command without a JSON line.
int outrankCommand(const QString &video, qint64 width, qint64 height, int repeat, const QString &work)
{
    BenchWindow w;
    QJsonObject result = context(QStringLiteral("outrank"), video);
    const QString output = QDir(work).filePath(QStringLiteral("resized-while-stills.mp4"));
    const QList<StillsDuringResize> modes{StillsDuringResize::Reniced, StillsDuringResize::AlreadyMade,
                                          StillsDuringResize::NormalPriority};
    QMap<QString, QList<OutrankRun>> runs;
    for (int i = 0; i < repeat; ++i) {
        // Each mode takes each place in turn.
        for (qsizetype k = 0; k < modes.size(); ++k) {
            // The start shifts by one each repetition: 0, 1, 2, then 1, 2, 0, then 2, 0, 1. A
            // repeat count divisible by three gives each mode each place equally often.
            const StillsDuringResize mode = modes.at((k + i) % modes.size());
            const std::optional<OutrankRun> run = outrankOnce(w, video, output, width, height, mode);
            if (!run)
                return 1;
            runs[modeName(mode)].append(*run);
            BenchWindow::settle(200);
        }
    }
    QFile::remove(output);

    result.insert(QStringLiteral("size"), QStringLiteral("%1x%2").arg(width).arg(height));
    result.insert(QStringLiteral("repeat"), repeat);
    // Each mode becomes a nested object under its own name, beside the size and the repeat count.
    for (auto it = runs.cbegin(); it != runs.cend(); ++it) {
        // The pointer to member picks the field, so one lambda serves all the double fields.
        // Values come in run order, which keeps the lists of one mode aligned with each other.
        const auto column = [&](double OutrankRun::*field) {
            QList<double> values;
            for (const OutrankRun &run : it.value())
                values.append(run.*field);
            return values;
        };
        // For the int fields, and a total over all repetitions: 30 threads in each of 5 runs are
        // reported as 150.
        const auto sum = [&](int OutrankRun::*field) {
            int total = 0;
            for (const OutrankRun &run : it.value())
                total += run.*field;
            return total;
        };
        QJsonObject mode;
        mode.insert(QStringLiteral("runnerMs"), rounded(column(&OutrankRun::runnerMs)));
        mode.insert(QStringLiteral("runnerMedianMs"), median(column(&OutrankRun::runnerMs)));
        mode.insert(QStringLiteral("totalMs"), rounded(column(&OutrankRun::totalMs)));
        mode.insert(QStringLiteral("totalMedianMs"), median(column(&OutrankRun::totalMs)));
        mode.insert(QStringLiteral("usableMedianMs"), median(column(&OutrankRun::usableMs)));
        mode.insert(QStringLiteral("stillsMs"), rounded(column(&OutrankRun::stillsMs)));
        mode.insert(QStringLiteral("stillsMedianMs"), median(column(&OutrankRun::stillsMs)));
        mode.insert(QStringLiteral("stillsAfterSaveMs"), rounded(column(&OutrankRun::stillsAfterSaveMs)));
        mode.insert(QStringLiteral("saveAfterUsableMs"), rounded(column(&OutrankRun::saveAfterUsableMs)));
        mode.insert(QStringLiteral("stillCpuAt19Ms"), rounded(column(&OutrankRun::stillCpuAt19Ms)));
        mode.insert(QStringLiteral("stillCpuOtherMs"), rounded(column(&OutrankRun::stillCpuOtherMs)));
        mode.insert(QStringLiteral("stillThreads"), sum(&OutrankRun::stillThreads));
        mode.insert(QStringLiteral("stillThreadsNotAt19"), sum(&OutrankRun::stillThreadsNotAt19));
        mode.insert(QStringLiteral("nicenessPutBack"), sum(&OutrankRun::putBack));
        mode.insert(QStringLiteral("stallMaxMs"), maximum(column(&OutrankRun::stallMs)));
        result.insert(it.key(), mode);
    }
    result.insert(QStringLiteral("load1AtEnd"), loadAverage());
    printJson(result);
    return 0;
}

// One file per still run, its arguments separated by NUL, for `xargs -0` in the shell baseline.
// `planned`: the runs the window makes (stills after one keyframe share a run), in its order.
int stillArgumentsCommand(const QString &video, const QString &folder, bool planned)
{
    // Needs no window, so the probe is simply waited for, and main() calls this without entering
    // the event loop.
    const FileProbe probe = BlockingProbe::probe(video);
    if (!probe.isValidMediaFile) {
        fail(QStringLiteral("%1 is not a video the probe accepts").arg(video));
        return 1;
    }
    QDir().mkpath(folder);
    // This path goes into the argument lists as the place for the pictures; the function itself
    // creates only the folder above it.
    const QString stills = QDir(folder).filePath(QStringLiteral("stills"));
    QList<QStringList> lists = stillArgumentLists(*probe.fileFullPath, probe.duration, stills);
    if (planned) {
        // The plan depends on timing read from the video as well as on its duration, and it can
        // join stills into one run, so there may be fewer lists than stills.
        const auto timing = StillTiming::read(*probe.fileFullPath, probe.startTimeText, probe.videoTimeBase);
        lists.clear();
        for (const PosterStills::Run &run : PosterStills::plan(*probe.fileFullPath, probe.duration, stills, timing))
            lists.append(run.arguments);
    }
    // Old files go first because the number of lists can shrink: 7 runs written over an earlier 11
    // would leave still-08 to still-11 behind for the shell to run.
    for (const QString &name : QDir(folder).entryList({QStringLiteral("still-*.args")}, QDir::Files))
        QFile::remove(QDir(folder).filePath(name));
    for (qsizetype i = 0; i < lists.size(); ++i) {
        // Numbered from 1 and padded to two digits, so that a shell pattern lists still-02 before
        // still-10 and keeps the order of the runs.
        QFile file(QDir(folder).filePath(QStringLiteral("still-%1.args").arg(i + 1, 2, 10, QChar(u'0'))));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            fail(QStringLiteral("cannot write %1").arg(file.fileName()));
            return 1;
        }
        // An argument can hold spaces or line breaks but never a NUL, so the separator is
        // unambiguous. It also follows the last argument.
        for (const QString &argument : lists.at(i))
            file.write(QFile::encodeName(argument) + '\0');
    }
    return 0;
}

// The first and the second width typed after an open, as soon as the controls are usable (the
// stills still coming) or, with --after-stills, once every still is made: how long the typing held the window's thread,
// and the longest stall of its event loop in the second after (the estimate's start included), with the CPU the thread
// spent across that stall.
int sizeChangeCommand(const QString &video, int repeat, bool afterStills)
{
    BenchWindow w(true);
    // Index 0 belongs to the first width typed after an open and index 1 to the second.
    QList<double> handler[2], stall[2], stallCpu[2];
    for (int i = 0; i < repeat; ++i) {
        OpenRun run = w.open(video, afterStills ? BenchWindow::Until::StillsMade : BenchWindow::Until::Usable);
        if (!run.accepted) {
            fail(QStringLiteral("the window refused %1").arg(video));
            return 1;
        }
        BenchWindow::settle(200);
        const qint64 original = w.delegate().sizeState().originalWidth;
        for (int change = 0; change < 2; ++change) {
            // The division and multiplication by 2 at the end make the width even, with 2 as the
            // least. An original width of 1918 gives 958 first and 478 second, so the second entry
            // is a real change again.
            const qint64 width = std::max<qint64>(2, original / (change == 0 ? 2 : 4) / 2 * 2);
            // Taken before the typing, so the span searched for the longest stall holds the typing
            // itself as well as the second after it.
            const qint64 t0 = w.meter().now();
            const qint64 spent = w.typeWidth(width);
            // A negative time means the field could not be typed into, so there is nothing to
            // measure.
            if (spent < 0) {
                fail(QStringLiteral("the width field is not usable"));
                return 1;
            }
            BenchWindow::settle(1000);
            const StallMeter::Stall worst = w.meter().longestStall({t0, w.meter().now()});
            handler[change].append(ms(spent));
            stall[change].append(ms(worst.latenessNs));
            // A negative reading means the CPU time is not known, so this list can be shorter than
            // the one of the stalls. A stall of 80 ms with 75 ms of CPU was spent computing; one
            // with 5 ms was mostly spent waiting.
            if (worst.before.cpuNs >= 0 && worst.after.cpuNs >= 0)
                stallCpu[change].append(ms(worst.after.cpuNs - worst.before.cpuNs));
        }
        // When the open returned at the usable point, its stills may still be running here; they
        // have to be done before the next repetition opens the video again, or they would slow it
        // down.
        w.finishOpen(run);
        BenchWindow::settle(500);
    }
    QJsonObject result = context(QStringLiteral("size-change"), video);
    result.insert(QStringLiteral("repeat"), repeat);
    result.insert(QStringLiteral("afterStills"), afterStills);
    const char *names[2] = {"first", "second"};
    for (int change = 0; change < 2; ++change) {
        // Forms the keys of the report, such as firstTypingMs and secondStallMaxMs.
        const QString name = QString::fromLatin1(names[change]);
        result.insert(name + QStringLiteral("TypingMs"), rounded(handler[change]));
        result.insert(name + QStringLiteral("StallMs"), rounded(stall[change]));
        result.insert(name + QStringLiteral("StallMaxMs"), maximum(stall[change]));
        result.insert(name + QStringLiteral("StallCpuMs"), rounded(stallCpu[change]));
    }
    result.insert(QStringLiteral("load1AtEnd"), loadAverage());
    printJson(result);
    return 0;
}

// Prints the help to standard error and returns the status for main() to pass on. It differs from
// 1 for a failed run, 2 for differing stills and 66 for a missing video.
int usage()
{
    std::fputs("usage: plenmoor_bench open VIDEO [--repeat N] [--no-baseline] [--work DIR]\n"
               "       plenmoor_bench resize VIDEO WIDTH HEIGHT [--repeat N] [--work DIR]\n"
               "       plenmoor_bench memory VIDEO WIDTH HEIGHT [--work DIR]\n"
               "       plenmoor_bench outrank VIDEO WIDTH HEIGHT [--repeat N] [--work DIR]\n"
               "       plenmoor_bench still-arguments VIDEO DIR [--planned]\n"
               "       plenmoor_bench size-change VIDEO [--repeat N] [--after-stills]\n",
               stderr);
    return 64;
}

} // namespace

int main(int argc, char *argv[])
{
    // The window is real but never seen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Must come after the lines above, because the platform plugin is chosen while this object is
    // built. A platform already set in the environment is kept.
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Plenmoor"));

    QStringList positional;
    int repeat = 5;
    bool baseline = true;
    bool planned = false;
    bool afterStills = false;
    QString work;
    // Read from Qt and not from argv, since QApplication has already taken out the options it
    // handles itself.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    // Options may stand anywhere among the other arguments. An unknown option, or one missing its
    // value at the end, counts as positional, and the exact counts checked below then lead to the
    // usage text.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        // Text that is not a number converts to 0 and is raised to 1, as is a negative count, so
        // the loops run at least once and the medians have values.
        if (a == u"--repeat" && i + 1 < arguments.size())
            repeat = std::max(1, arguments.at(++i).toInt());
        else if (a == u"--no-baseline")
            baseline = false;
        else if (a == u"--planned")
            planned = true;
        else if (a == u"--after-stills")
            afterStills = true;
        else if (a == u"--work" && i + 1 < arguments.size())
            work = arguments.at(++i);
        else
            positional.append(a);
    }
    if (positional.size() < 2)
        return usage();
    const QString command = positional.at(0);
    // An absolute path starts with a slash, so the tools cannot take a file name with a leading
    // dash for an option.
    const QString video = QFileInfo(positional.at(1)).absoluteFilePath();
    if (!QFileInfo(video).isFile()) {
        fail(QStringLiteral("no such file: %1").arg(video));
        return 66;
    }
    // The default is a folder named work beside the video. It is made absolute and created below,
    // before any command writes to it.
    if (work.isEmpty())
        work = QFileInfo(video).dir().filePath(QStringLiteral("work"));
    work = QDir(work).absolutePath();
    QDir().mkpath(work);

    int status = 0;
    // The command is only chosen here and runs later from the event loop, so a bad command line
    // returns before the loop is entered.
    std::function<int()> body;
    if (command == u"open" && positional.size() == 2) {
        body = [&] { return openCommand(video, repeat, baseline, work); };
    } else if ((command == u"resize" || command == u"memory" || command == u"outrank") && positional.size() == 4) {
        // Text that is not a number becomes 0 and is turned away by the check below along with
        // negative sizes.
        const qint64 width = positional.at(2).toLongLong();
        const qint64 height = positional.at(3).toLongLong();
        if (width <= 0 || height <= 0)
            return usage();
        // width and height are copied into the lambda because they end with this branch, before it
        // runs. The variables captured by reference belong to main() and last until after exec().
        if (command == u"resize")
            body = [&, width, height] { return resizeCommand(video, width, height, repeat, work); };
        else if (command == u"outrank")
            body = [&, width, height] { return outrankCommand(video, width, height, repeat, work); };
        else
            body = [&, width, height] { return memoryCommand(video, width, height, work); };
    } else if (command == u"size-change" && positional.size() == 2) {
        body = [&] { return sizeChangeCommand(video, repeat, afterStills); };
    } else if (command == u"still-arguments" && positional.size() == 3) {
        return stillArgumentsCommand(video, QFileInfo(positional.at(2)).absoluteFilePath(), planned);
    } else {
        return usage();
    }
    // From inside the event loop, as the window's own handlers run.
    QTimer::singleShot(0, &application, [&] {
        // QCoreApplication::exit() has no effect before the loop is running, which is another
        // reason to start the command from a timer. The status is also kept in a variable that
        // main() returns.
        status = body();
        QCoreApplication::exit(status);
    });
    application.exec();
    return status;
}
