#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "transcode/keyframeindex.h"

#include <optional>

class QFileSystemWatcher;
class ToolRun;

// What lets stills that share a keyframe come out of one decode: where the keyframes lie, and
// how the transcoder turns a seek position into a frame time (microseconds to the stream's time
// base, after adding the container's start time).
struct StillTiming
{
    KeyframeIndex keyframes;
    qint64 startMicroseconds = 0;
    qint64 timeBaseNum = 1;
    qint64 timeBaseDen = 1;

    // From the probe report's texts ("0.000000", "1/12800"); nothing unless both read cleanly.
    // A report without a start time means the transcoder adds none.
    static std::optional<StillTiming> from(const std::optional<QString> &startTimeText,
                                           const std::optional<QString> &timeBase, const KeyframeIndex &keyframes);
    // The same with the keyframes read from the video (KeyframeIndex::read): a few table boxes, no
    // frames, far quicker than one still run.
    static std::optional<StillTiming> read(const QString &videoPath, const std::optional<QString> &startTimeText,
                                           const std::optional<QString> &timeBase);
};

// Makes the eleven poster stills of a video with the transcoder, several runs at a time, each run
// bounded in time. Reports through signals; never blocks the caller.
class PosterStills final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PosterStills)

public:
    static constexpr int stillCount = 11;

    // Shortest decimal that reads back as the same double, with at least one digit after the point.
    static QString timeText(double seconds);
    static QStringList stillArguments(const QString &inputPath, const QString &timeText, const QString &stillPath);
    // `arguments` with `filter` after each output's own filters, or as the only one where an output
    // has none; the list as it is for an empty filter.
    static QStringList withFilter(const QStringList &arguments, const QString &filter);
    static QString stillsFolder(const QString &temporaryFolder);
    static QString stillPath(const QString &stillsFolder, int n);
    // The keyframe a seek to `timeText` starts decoding from, written to `picturePath`: the
    // transcoder keeps the first frame it decodes instead of dropping those before the position.
    static QStringList keyframeArguments(const QString &inputPath, const QString &timeText, const QString &picturePath);
    // Where the first picture goes, beside the stills.
    static QString firstPicturePath(const QString &stillsFolder);
    // Whether the first still lies far enough after its keyframe for a picture of the keyframe to
    // come much sooner than the still itself; true when the keyframes are not known.
    static bool keyframePictureHelps(double seconds, const std::optional<StillTiming> &timing);
    // Up to this many cores, the other runs wait until the first still is made, rather than run
    // beside it at a lower priority.
    static constexpr int fewCores = 3;
    // Decoder threads per run for `cores` usable cores and as many runs at a time (see
    // setDecoderThreads): one on up to three cores, two on up to six, three from seven on.
    static int decoderThreadsFor(int cores);
    // The same for `runs` runs in all: fewer runs than cores share the idle cores among them.
    static int decoderThreadsFor(int cores, int runs);

    // One run of the transcoder and the stills it writes.
    struct Run
    {
        QList<int> stills;
        QStringList arguments;
    };
    // Without timing, or when no two stills share a keyframe: one run per still in order, each with
    // stillArguments(). Otherwise the stills after one keyframe come from one run that seeks to the
    // first of them and writes each through its own output, trimmed at the frame time its own seek
    // would start at and timed as that seek would time it, so every still has the same bytes as
    // from its own run. Runs that decode the most come first.
    static QList<Run> plan(const QString &inputPath, double duration, const QString &stillsFolder,
                           const std::optional<StillTiming> &timing);
    // The seek position of `timeText` in microseconds as the transcoder reads it (digits past the
    // sixth after the point are dropped); nothing for text it would not read as plain seconds.
    static std::optional<qint64> microseconds(const QString &timeText);

    explicit PosterStills(QObject *parent = nullptr);
    ~PosterStills() override;

    void setMaxParallel(int n);
    // Given to each run before its input as "-threads N"; the stills are the same for any N. 0 (the
    // default) leaves it to the transcoder, which starts one thread more than the cores it may use
    // in every run at once.
    void setDecoderThreads(int n);
    // Chooses the threads at each start() with decoderThreadsFor(cores, runs planned).
    void setDecoderThreadsForCores(int cores);
    // A run past this is killed and its still removed; 0 or less: no limit.
    void setRunTimeoutMs(int ms);
    // The run that makes still `n` starts first, and runs started before still n is made give
    // way to it (0: the planned order, all alike).
    void setFirstStill(int n) { m_firstStill = n; }
    // With a first still, start() also runs one quick decode of the keyframe before it, ahead of
    // the still's own run, and reports it by firstPictureReady() unless the still comes first.
    // The other runs start once that decode has ended; on few cores, the first still's too.
    void setFirstPicture(bool on) { m_firstPicture = on; }
    // Runs under way and later ones give way to everything else (niceness 19), e.g. to a resize.
    void setLowPriority(bool low);
    // A filter every still goes through last (the tone mapping of an HDR input); runs started
    // later get it.
    void setVideoFilter(const QString &filter);

    // Empties the stills folder (removed and made again, without parents), then makes still i at
    // i × (duration ÷ 12) for i = 1..11. Stills after the last one made, whose times lie past the
    // last frame (a video of one frame, a video track shorter than the file), show the last frame
    // one more run can decode from there; failing that, the last still made. A start() while
    // running first kills the runs under way, which then report nothing. An empty creator path or folder: no run,
    // finished() still comes.
    void start(const QString &creatorPath, const QString &inputPath, double duration, const QString &stillsFolder,
               const std::optional<StillTiming> &timing = std::nullopt);
    // One still of `inputPath` at `seconds`, at most `maxWidth` wide, written to `stillPath`, behind
    // everything else (niceness 19): stillFinished(1, 1) and finished() follow, the file missing
    // when it could not be made. Stops the runs under way as start() does.
    void startOne(const QString &creatorPath, const QString &inputPath, double seconds, const QString &stillPath,
                  int maxWidth);
    bool isRunning() const;
    // Kills the runs under way and lets go of them without waiting; nothing more is reported.
    void stop();

signals:
    // Still n's run has ended, or for a run that makes several, n's file is complete. A still
    // that could not be made is reported too, once every run has ended: its file is then missing.
    void stillFinished(int n, int finishedCount);
    void finished();
    // The keyframe before the first still is at `path` (firstPicturePath()), a stand-in until
    // that still is made.
    void firstPictureReady(const QString &path);

private:
    void launchMore();
    void launch(const Run &run);
    void runEnded(ToolRun *run, bool timedOut, bool cleanEnd);
    void resolveMissing();
    void useEndFrame(const QList<int> &stills);
    QString endFramePath() const;
    void reportWrittenStills();
    void report(const QList<int> &stills);
    QString pathOf(int n) const;
    void stopAll();

    int m_maxParallel;
    int m_decoderThreads = 0;
    int m_cores = 0;
    int m_runTimeoutMs = 20000;
    QString m_creatorPath;
    QString m_videoFilter;
    QString m_stillsFolder;
    QList<Run> m_runs;
    qsizetype m_nextRun = 0;
    int m_finishedCount = 0;
    int m_expected = stillCount;
    int m_generation = 0;
    bool m_running = false;
    int m_firstStill = 0;
    bool m_holding = false;
    bool m_firstPicture = false;
    // The first still is planned and not yet reported.
    bool m_firstPending = false;
    // start() planned the first picture's run, which launchMore() starts before any other.
    bool m_pictureDue = false;
    ToolRun *m_pictureRun = nullptr;
    bool m_lowPriority = false;
    QList<ToolRun *> m_active;
    QHash<ToolRun *, QList<int>> m_unreported;
    QSet<ToolRun *> m_shared;
    QFileSystemWatcher *m_watcher = nullptr;
    // Set for a run of startOne(): its one still's file.
    QString m_onePath;
    QString m_inputPath;
    double m_step = 0;
    // Stills whose runs ended without them, held back until every run has ended.
    QList<int> m_missing;
    int m_lastMade = 0;
    ToolRun *m_endRun = nullptr;
};
