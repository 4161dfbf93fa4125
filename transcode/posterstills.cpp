#include "transcode/posterstills.h"

#include "util/toolrun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {
// How far runs started beside the start still give way to it.
constexpr int behindFirstStill = 10;
// Decoding this far from a keyframe costs little more than the keyframe alone.
constexpr double pictureWorthSeconds = 1.0;

__extension__ typedef __int128 Wide; // products of two 63-bit values

// Rounds to nearest, halves away from zero, as the transcoder's rescaling does.
std::optional<qint64> toTimeBase(qint64 microseconds, const StillTiming &timing)
{
    const Wide product = Wide(microseconds) * timing.timeBaseDen;
    const Wide divisor = Wide(timing.timeBaseNum) * 1000000;
    const Wide half = divisor / 2;
    const Wide result = product >= 0 ? (product + half) / divisor : -((-product + half) / divisor);
    if (result > std::numeric_limits<qint64>::max() || result < std::numeric_limits<qint64>::min())
        return std::nullopt;
    return qint64(result);
}

// The frame time a seek to `timeText` keeps frames from, in the stream's time base.
std::optional<qint64> seekStart(const QString &timeText, const StillTiming &timing)
{
    const auto at = PosterStills::microseconds(timeText);
    if (!at || *at > std::numeric_limits<qint64>::max() - std::max<qint64>(timing.startMicroseconds, 0))
        return std::nullopt;
    return toTimeBase(*at + timing.startMicroseconds, timing);
}

// Plain decimal digits only, at most 18 so they fit.
std::optional<qint64> wholeNumber(QStringView text)
{
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}
// One run for stills after one keyframe (see PosterStills::plan); nothing when a seek position
// cannot be timed.
std::optional<QStringList> sharedArguments(const QString &inputPath, double step, const QString &stillsFolder,
                                           const QList<int> &stills, const StillTiming &timing)
{
    const QString firstText = PosterStills::timeText(stills.first() * step);
    const auto firstStart = seekStart(firstText, timing);
    if (!firstStart)
        return std::nullopt;
    QStringList arguments{QStringLiteral("-v"),  QStringLiteral("quiet"),
                          QStringLiteral("-ss"), firstText,
                          QStringLiteral("-i"),  inputPath};
    for (int n : stills) {
        const auto start = seekStart(PosterStills::timeText(n * step), timing);
        if (!start || *start < *firstStart)
            return std::nullopt;
        // Frames after `offset` are timed from the first still's seek; its own would have timed
        // them from `offset`. The second trim ends the branch after its one frame, so it stops
        // converting frames while the others still wait for theirs.
        const qint64 offset = *start - *firstStart;
        const QString filters = offset == 0
                                    ? QStringLiteral("trim=end_frame=1")
                                    : QStringLiteral("trim=start_pts=%1,trim=end_frame=1,setpts=PTS-%1").arg(offset);
        // Written under a temporary name and renamed when complete, so that each still can be shown
        // as soon as it is there, while the run goes on for the others.
        arguments << QStringLiteral("-vf") << filters << QStringLiteral("-frames:v") << QStringLiteral("1")
                  << QStringLiteral("-atomic_writing") << QStringLiteral("1") << QStringLiteral("-update")
                  << QStringLiteral("1") << QStringLiteral("-y") << PosterStills::stillPath(stillsFolder, n);
    }
    return arguments;
}
} // namespace

std::optional<StillTiming> StillTiming::read(const QString &videoPath, const std::optional<QString> &startTimeText,
                                             const std::optional<QString> &timeBase)
{
    const auto keyframes = KeyframeIndex::read(videoPath);
    return keyframes ? from(startTimeText, timeBase, *keyframes) : std::nullopt;
}

std::optional<StillTiming> StillTiming::from(const std::optional<QString> &startTimeText,
                                             const std::optional<QString> &timeBase, const KeyframeIndex &keyframes)
{
    if (!timeBase)
        return std::nullopt;
    StillTiming timing;
    timing.keyframes = keyframes;
    const qsizetype slash = timeBase->indexOf(u'/');
    const auto num = wholeNumber(QStringView(*timeBase).left(slash));
    const auto den = wholeNumber(QStringView(*timeBase).mid(slash + 1));
    if (slash < 0 || !num || !den || *num <= 0 || *den <= 0 || *num > std::numeric_limits<int>::max()
        || *den > std::numeric_limits<int>::max())
        return std::nullopt;
    timing.timeBaseNum = *num;
    timing.timeBaseDen = *den;
    if (startTimeText) {
        // Printed with six decimals, so it is whole microseconds.
        QStringView start(*startTimeText);
        const bool negative = start.startsWith(u'-');
        const auto at = PosterStills::microseconds(negative ? start.mid(1).toString() : start.toString());
        if (!at)
            return std::nullopt;
        timing.startMicroseconds = negative ? -*at : *at;
    }
    return timing;
}

std::optional<qint64> PosterStills::microseconds(const QString &timeText)
{
    const qsizetype point = timeText.indexOf(u'.');
    const auto whole = wholeNumber(QStringView(timeText).left(point));
    if (!whole || *whole > std::numeric_limits<qint64>::max() / 1000000 - 1)
        return std::nullopt;
    qint64 fraction = 0;
    if (point >= 0) {
        const QStringView digits = QStringView(timeText).mid(point + 1);
        if (digits.isEmpty())
            return std::nullopt;
        qint64 unit = 100000;
        for (QChar c : digits) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
            fraction += (c.unicode() - u'0') * unit;
            unit /= 10;
        }
    }
    return *whole * 1000000 + fraction;
}

QString PosterStills::timeText(double seconds)
{
    if (!std::isfinite(seconds))
        return QStringLiteral("0.0");
    // Fixed notation of the largest double has 309 digits.
    char buffer[400];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    if (error != std::errc())
        return QStringLiteral("0.0");
    QString text = QString::fromLatin1(buffer, end - buffer);
    if (!text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
}

QStringList PosterStills::stillArguments(const QString &inputPath, const QString &timeText, const QString &stillPath)
{
    // -ss before -i seeks the input; the .jpg extension picks the image writer. That writer reads
    // "%d" in a name as a frame number ("Could not open file : a1%b/out1.jpg" for a folder
    // "a%d%%b"); -update 1 makes it take the name as it is.
    return {QStringLiteral("-v"),        QStringLiteral("quiet"),
            QStringLiteral("-ss"),       timeText,
            QStringLiteral("-i"),        inputPath,
            QStringLiteral("-frames:v"), QStringLiteral("1"),
            QStringLiteral("-update"),   QStringLiteral("1"),
            QStringLiteral("-y"),        stillPath};
}

QStringList PosterStills::withFilter(const QStringList &arguments, const QString &filter)
{
    if (filter.isEmpty())
        return arguments;
    QStringList filtered;
    bool outputFiltered = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        // "-y" precedes each output's name: an output without "-vf" gets one there.
        if (arguments[i] == u"-y" && !outputFiltered)
            filtered << QStringLiteral("-vf") << filter;
        filtered << arguments[i];
        if (arguments[i] == u"-y")
            outputFiltered = false;
        if (arguments[i] == u"-vf" && i + 1 < arguments.size()) {
            filtered << arguments[++i] + u',' + filter;
            outputFiltered = true;
        }
    }
    return filtered;
}

QString PosterStills::stillsFolder(const QString &temporaryFolder)
{
    return temporaryFolder + QStringLiteral("/Images");
}

QString PosterStills::stillPath(const QString &stillsFolder, int n)
{
    return stillsFolder + QStringLiteral("/out") + QString::number(n) + QStringLiteral(".jpg");
}

QStringList PosterStills::keyframeArguments(const QString &inputPath, const QString &timeText,
                                            const QString &picturePath)
{
    // Shifted to the seek position, the keyframe would lie before the output's start, and the
    // transcoder would drop frames up to the position after all: -copyts keeps its own time.
    return {QStringLiteral("-v"),
            QStringLiteral("quiet"),
            QStringLiteral("-noaccurate_seek"),
            QStringLiteral("-ss"),
            timeText,
            QStringLiteral("-i"),
            inputPath,
            QStringLiteral("-copyts"),
            QStringLiteral("-frames:v"),
            QStringLiteral("1"),
            QStringLiteral("-update"),
            QStringLiteral("1"),
            QStringLiteral("-y"),
            picturePath};
}

QString PosterStills::firstPicturePath(const QString &stillsFolder)
{
    return stillsFolder + QStringLiteral("/first.jpg");
}

bool PosterStills::keyframePictureHelps(double seconds, const std::optional<StillTiming> &timing)
{
    if (!timing || timing->keyframes.times.isEmpty())
        return true;
    const int key = timing->keyframes.keyframeBefore(seconds);
    return seconds - (key >= 0 ? timing->keyframes.times[key] : 0.0) >= pictureWorthSeconds;
}

int PosterStills::decoderThreadsFor(int cores)
{
    // With one thread, the slow runs, those far from a keyframe, leave cores idle once the quick
    // ones have ended; more than three gain nothing with a run per core (bench/README.md, "Still
    // strategies").
    return std::clamp((cores + 2) / 3, 1, 3);
}

QList<PosterStills::Run> PosterStills::plan(const QString &inputPath, double duration, const QString &stillsFolder,
                                            const std::optional<StillTiming> &timing)
{
    const double step = duration / 12;
    QList<Run> runs;
    if (!timing || timing->keyframes.times.isEmpty() || !(step > 0) || !std::isfinite(step)) {
        for (int n = 1; n <= stillCount; ++n)
            runs.append(Run{{n}, stillArguments(inputPath, timeText(n * step), stillPath(stillsFolder, n))});
        return runs;
    }

    struct Group
    {
        QList<int> stills;
        double decoded = 0; // seconds from the keyframe to the last still
    };
    QList<Group> groups;
    int groupKey = 0;
    for (int n = 1; n <= stillCount; ++n) {
        const int key = timing->keyframes.keyframeBefore(n * step);
        if (groups.isEmpty() || key != groupKey)
            groups.append(Group{});
        groupKey = key;
        groups.last().stills.append(n);
        groups.last().decoded = n * step - (key >= 0 ? timing->keyframes.times[key] : 0.0);
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group &a, const Group &b) { return a.decoded > b.decoded; });

    for (const Group &group : std::as_const(groups)) {
        const auto shared = group.stills.size() > 1
                                ? sharedArguments(inputPath, step, stillsFolder, group.stills, *timing)
                                : std::nullopt;
        if (shared) {
            runs.append(Run{group.stills, *shared});
        } else {
            for (int n : group.stills)
                runs.append(Run{{n}, stillArguments(inputPath, timeText(n * step), stillPath(stillsFolder, n))});
        }
    }
    return runs;
}

int PosterStills::decoderThreadsFor(int cores, int runs)
{
    // Few runs share the idle cores among them, up to eight threads each, past which a run gains
    // nothing (bench/README.md, "Still strategies").
    return std::max(decoderThreadsFor(cores), std::clamp(cores / std::max(1, runs), 1, 8));
}

PosterStills::PosterStills(QObject *parent)
    : QObject(parent)
    , m_maxParallel(std::max(1, QThread::idealThreadCount()))
{ }

PosterStills::~PosterStills()
{
    stopAll();
}

void PosterStills::setMaxParallel(int n)
{
    m_maxParallel = std::max(1, n);
    if (m_running)
        launchMore();
}

void PosterStills::setDecoderThreads(int n)
{
    m_decoderThreads = std::max(0, n);
    m_cores = 0;
}

void PosterStills::setDecoderThreadsForCores(int cores)
{
    m_cores = std::max(1, cores);
}

void PosterStills::setRunTimeoutMs(int ms)
{
    m_runTimeoutMs = ms;
}

void PosterStills::start(const QString &creatorPath, const QString &inputPath, double duration,
                         const QString &stillsFolder, const std::optional<StillTiming> &timing)
{
    stopAll();
    ++m_generation;
    m_onePath.clear();
    m_creatorPath = creatorPath;
    m_stillsFolder = stillsFolder;
    m_inputPath = inputPath;
    m_step = duration / 12;
    m_runs = plan(inputPath, duration, stillsFolder, timing);
    // The still the window opens on comes first, with every core's decoder threads, and the runs
    // started beside it give way to it until it is made, so that the window is usable sooner
    // while idle cores still work on the others.
    m_holding = false;
    m_firstPending = false;
    if (m_firstStill > 0) {
        std::stable_partition(m_runs.begin(), m_runs.end(),
                              [this](const Run &run) { return run.stills.contains(m_firstStill); });
        m_firstPending = !m_runs.isEmpty() && m_runs.first().stills.contains(m_firstStill);
        m_holding = m_firstPending && m_runs.size() > 1;
    }
    m_nextRun = 0;
    m_pictureDue = m_firstPending && m_firstPicture && !creatorPath.isEmpty() && !stillsFolder.isEmpty()
                   && keyframePictureHelps(m_firstStill * m_step, timing);
    if (m_cores > 0)
        m_decoderThreads = decoderThreadsFor(m_cores, int(m_runs.size()));
    m_finishedCount = 0;
    m_expected = stillCount;
    m_running = true;

    // QDir("") is the current folder: never empty that.
    if (!stillsFolder.isEmpty()) {
        QDir(stillsFolder).removeRecursively();
        QDir().mkdir(stillsFolder);
        if (std::any_of(m_runs.cbegin(), m_runs.cend(), [](const Run &run) { return run.stills.size() > 1; })) {
            m_watcher = new QFileSystemWatcher(QStringList{stillsFolder}, this);
            connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &PosterStills::reportWrittenStills);
        }
    }

    if (creatorPath.isEmpty() || stillsFolder.isEmpty()) {
        m_nextRun = m_runs.size();
        const int generation = m_generation;
        // Queued, so a caller that connects after start() still hears it.
        QTimer::singleShot(0, this, [this, generation] {
            if (generation != m_generation)
                return;
            m_running = false;
            emit finished();
        });
        return;
    }
    launchMore();
}

void PosterStills::startOne(const QString &creatorPath, const QString &inputPath, double seconds,
                            const QString &stillPath, int maxWidth)
{
    stopAll();
    ++m_generation;
    m_creatorPath = creatorPath;
    m_stillsFolder.clear();
    m_onePath = stillPath;
    m_inputPath = inputPath;
    m_holding = false;
    m_firstPending = false;
    m_pictureDue = false;
    QStringList arguments = stillArguments(inputPath, timeText(seconds), stillPath);
    arguments.insert(arguments.size() - 2, QStringLiteral("-vf"));
    arguments.insert(arguments.size() - 2, QStringLiteral("scale='min(%1,iw)':-2").arg(maxWidth));
    m_runs = {Run{{1}, arguments}};
    m_nextRun = 0;
    m_finishedCount = 0;
    m_expected = 1;
    m_running = true;
    QFile::remove(stillPath);
    if (creatorPath.isEmpty() || stillPath.isEmpty()) {
        m_nextRun = m_runs.size();
        const int generation = m_generation;
        QTimer::singleShot(0, this, [this, generation] {
            if (generation == m_generation)
                report({1});
        });
        return;
    }
    launchMore();
}

void PosterStills::stop()
{
    stopAll();
    ++m_generation;
}

bool PosterStills::isRunning() const
{
    return m_running;
}

void PosterStills::launchMore()
{
    if (std::exchange(m_pictureDue, false)) {
        // A run for no still: the keyframe alone, on one thread, so that it ends long before the
        // first still's run beside it.
        launch(
            Run{{}, keyframeArguments(m_inputPath, timeText(m_firstStill * m_step), firstPicturePath(m_stillsFolder))});
        m_pictureRun = m_active.last();
    }
    // On few cores the first picture has them to itself until it is made, then the first still
    // until it is made; on more, the first picture has only the first still's run beside it.
    const bool few = m_cores > 0 && m_cores <= fewCores;
    const qsizetype launchable = m_pictureRun && few ? 0 : m_holding && (few || m_pictureRun) ? 1 : m_runs.size();
    while (m_active.size() < m_maxParallel && m_nextRun < launchable)
        launch(m_runs[m_nextRun++]);
}

void PosterStills::launch(const Run &run)
{
    auto *tool = new ToolRun(this);
    tool->setProgram(m_creatorPath);
    QStringList arguments = withFilter(run.arguments, m_videoFilter);
    const int threads = run.stills.isEmpty()                                            ? 1
                        : m_holding && m_cores > 0 && run.stills.contains(m_firstStill) ? decoderThreadsFor(m_cores, 1)
                                                                                        : m_decoderThreads;
    if (threads > 0)
        arguments = QStringList{QStringLiteral("-threads"), QString::number(threads)} + arguments;
    tool->setArguments(arguments);
    if (m_lowPriority || !m_onePath.isEmpty())
        tool->setNiceness(19);
    else if (m_holding && !run.stills.isEmpty() && !run.stills.contains(m_firstStill))
        tool->setNiceness(behindFirstStill);
    if (m_runTimeoutMs > 0)
        tool->setTimeLimitMs(m_runTimeoutMs);
    connect(tool, &ToolRun::finished, this, [this, tool](const ToolRun::Result &result) {
        // The transcoder seeking past the last frame ends in success without writing anything.
        runEnded(tool, result.end == ToolRun::End::TimedOut, result.succeeded());
    });
    m_active.append(tool);
    m_unreported.insert(tool, run.stills);
    if (run.stills.size() > 1)
        m_shared.insert(tool);
    tool->start();
}

void PosterStills::runEnded(ToolRun *run, bool timedOut, bool cleanEnd)
{
    if (!m_active.removeOne(run))
        return;
    const QList<int> unreported = m_unreported.take(run);
    m_shared.remove(run);
    run->disconnect(this);
    run->deleteLater();
    if (timedOut && run != m_endRun) {
        // Killed mid-write, a file may hold half an image. Those already reported were complete.
        for (int n : unreported)
            QFile::remove(pathOf(n));
    }
    if (run == m_endRun) {
        m_endRun = nullptr;
        useEndFrame(unreported);
        return;
    }
    if (run == m_pictureRun) {
        m_pictureRun = nullptr;
        const QString picture = firstPicturePath(m_stillsFolder);
        // Too late once the still itself is made.
        if (timedOut || !m_firstPending || !QFileInfo(picture).size()) {
            QFile::remove(picture);
        } else {
            const int generation = m_generation;
            emit firstPictureReady(picture);
            if (generation != m_generation)
                return;
        }
    }
    // The first still's run has ended, made or not: nothing waits for it any more.
    if (unreported.contains(m_firstStill)) {
        m_holding = false;
        m_firstPending = false;
    }
    // A still that is missing may lie past the last frame; that is known once every run has ended.
    // The one still of startOne() has no frames around it to go by.
    QList<int> ended;
    for (int n : unreported)
        (!cleanEnd || !m_onePath.isEmpty() || QFileInfo::exists(pathOf(n)) ? ended : m_missing).append(n);
    launchMore();
    report(ended);
    if (m_running && m_active.isEmpty() && m_nextRun == m_runs.size() && !m_missing.isEmpty())
        resolveMissing();
}

void PosterStills::resolveMissing()
{
    int lastMade = 0;
    for (int n = 1; n <= stillCount; ++n) {
        if (QFileInfo::exists(pathOf(n)))
            lastMade = n;
    }
    QList<int> inside;
    QList<int> pastEnd;
    for (int n : std::as_const(m_missing))
        (n > lastMade ? pastEnd : inside).append(n);
    m_missing.clear();
    std::sort(inside.begin(), inside.end());
    std::sort(pastEnd.begin(), pastEnd.end());
    m_lastMade = lastMade;
    const int generation = m_generation;
    // One that failed between stills that were made stays missing: it is no end of the video.
    report(inside);
    if (generation != m_generation || pastEnd.isEmpty())
        return;
    // Every frame from the last still made on is written over the one before, so the file ends as
    // the last frame the decoder could give. Written atomically: a run cut at its limit leaves
    // the last complete frame it reached.
    QStringList arguments{QStringLiteral("-v"), QStringLiteral("quiet")};
    if (lastMade > 0)
        arguments << QStringLiteral("-ss") << timeText(lastMade * m_step);
    arguments << QStringLiteral("-i") << m_inputPath << QStringLiteral("-atomic_writing") << QStringLiteral("1")
              << QStringLiteral("-update") << QStringLiteral("1") << QStringLiteral("-y") << endFramePath();
    launch(Run{pastEnd, arguments});
    m_endRun = m_active.last();
}

void PosterStills::useEndFrame(const QList<int> &stills)
{
    const QString endFrame = endFramePath();
    const QString source = QFileInfo::exists(endFrame) ? endFrame
                           : m_lastMade > 0            ? stillPath(m_stillsFolder, m_lastMade)
                                                       : QString();
    if (!source.isEmpty()) {
        for (int n : stills)
            QFile::copy(source, pathOf(n));
    }
    QFile::remove(endFrame);
    report(stills);
}

QString PosterStills::endFramePath() const
{
    return m_stillsFolder + QStringLiteral("/end.jpg");
}

void PosterStills::reportWrittenStills()
{
    // A shared run renames each still into place once it is complete: report it then, not at the
    // run's end. A run of one still writes in place, so only its end says the file is whole.
    QList<int> written;
    for (auto it = m_unreported.begin(); it != m_unreported.end(); ++it) {
        if (!m_shared.contains(it.key()))
            continue;
        it.value().removeIf([this, &written](int n) {
            if (!QFileInfo::exists(pathOf(n)))
                return false;
            written.append(n);
            return true;
        });
    }
    std::sort(written.begin(), written.end());
    report(written);
}

void PosterStills::report(const QList<int> &stills)
{
    if (m_firstPending && stills.contains(m_firstStill))
        m_firstPending = false;
    if (m_holding && stills.contains(m_firstStill)) {
        m_holding = false;
        // The runs held back for it start now.
        if (m_running)
            launchMore();
    }
    const int generation = m_generation;
    for (int n : stills) {
        emit stillFinished(n, ++m_finishedCount);
        if (generation != m_generation)
            return;
    }
    // Finished once every still is there and every run has ended, so no child outlives it.
    if (m_running && m_finishedCount == m_expected && m_active.isEmpty()) {
        m_running = false;
        delete m_watcher;
        m_watcher = nullptr;
        emit finished();
    }
}

void PosterStills::setVideoFilter(const QString &filter)
{
    m_videoFilter = filter;
}

void PosterStills::setLowPriority(bool low)
{
    m_lowPriority = low;
    if (low) {
        for (ToolRun *run : std::as_const(m_active))
            run->setNiceness(19);
    }
}

QString PosterStills::pathOf(int n) const
{
    return m_onePath.isEmpty() ? stillPath(m_stillsFolder, n) : m_onePath;
}

void PosterStills::stopAll()
{
    const QList<ToolRun *> active = std::exchange(m_active, {});
    m_unreported.clear();
    m_shared.clear();
    m_missing.clear();
    m_endRun = nullptr;
    m_pictureRun = nullptr;
    m_pictureDue = false;
    delete m_watcher;
    m_watcher = nullptr;
    // Killed and let go, never waited for: a run stuck on a share that stopped answering must not
    // hold up the window or the quit.
    qDeleteAll(active);
    m_running = false;
}
