#pragma once

#include "probe/fileprobe.h"
#include "transcode/encoder.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class ProbeJob;
class ResizeSession;
class SizeEstimate;
class QTimer;
struct ResizeOutcome;

// One size for every video of a batch, worked out for each input's own frame.
struct SizeRule
{
    enum class Kind { Percent, FitWithin };
    Kind kind = Kind::Percent;
    double percent = 100;               // of each input, aspect kept
    qint64 boxWidth = 0, boxHeight = 0; // FitWithin: each video fitted into the box, aspect kept, never enlarged

    // The output frame for an input of this display size (the record's videoWidth/videoHeight, as
    // the single-file path sees them), always even, at least 2; nothing when the rule gives no
    // size that can be encoded (SizeModel::problemWith).
    std::optional<QSize> outputFor(qint64 width, qint64 height) const;
    // Why outputFor() gives nothing for this input, as SizeModel::problemWith words it; empty
    // when it gives a size.
    QString problemFor(qint64 width, qint64 height) const;

    bool operator==(const SizeRule &other) const = default;
};

struct BatchRow
{
    enum class State { Probing, Waiting, Resizing, Done, Failed, Cancelled, Refused };
    QString inputPath;                      // absolute
    std::shared_ptr<const FileProbe> input; // once probed
    State state = State::Probing;
    QString reason;               // Failed / Refused / Cancelled: the sentence for the user; Done: a notice
                                  // such as the output kept under another name, or empty
    QString details;              // Failed: the tool's lines
    qint64 width = 0, height = 0; // the output frame by the rule (0 while unknown)
    QString outputPath;           // the planned output; after Done the real one
    double percent = 0;           // while Resizing
    qint64 outputBytes = 0;       // Done
    qint64 limitBytes = 0;        // Fit in: what the output must stay under (0: no limit)
    qint64 estimateBytes = 0;     // Waiting: the output's size foretold for width x height (0: not yet)
    bool estimating = false;      // Waiting: its estimate is being made
};

// Resizes many videos with one size rule: probes and judges each as the single-file path does,
// plans an output name beside the others, and runs one ResizeSession per row, a few at once at
// most. Never blocks; reports through signals.
class BatchQueue final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BatchQueue)

public:
    struct Summary
    {
        int resized = 0, failed = 0, refused = 0, cancelled = 0;
        // "12 resized, 1 failed, 1 refused": parts of 0 left out, except "0 resized" when nothing was.
        QString text() const;
        bool operator==(const Summary &other) const = default;
    };

    // How far the run is: the rows it took, those ended, and the share done, weighted by each
    // input's duration.
    struct Progress
    {
        int total = 0, ended = 0, resizing = 0, waiting = 0;
        double percent = 0; // 0 to 100
        // "2 of 5 videos": the rows ended of those in the run.
        QString countText() const;
        // For the quit question: "2 videos being resized and 3 waiting."
        QString quitText() const;
        bool operator==(const Progress &other) const = default;
    };

    // What the rows still to run are expected to write.
    struct Outlook
    {
        int rows = 0;         // waiting or being examined
        int counted = 0;      // of those, the rows with an estimate or a limit
        qint64 bytes = 0;     // their sum: each row's limit under Fit in, otherwise its estimate
        bool limited = false; // the sum is of limits
        // "3 videos, about 25 MB in all", "3 videos, at most 24 MB in all", "3 videos, about 16 MB
        // for 2 so far"; "3 videos" while none is known; empty without rows.
        QString text() const;
        bool operator==(const Outlook &other) const = default;
    };

    // Folders taken one level deep (their regular files, sorted by name; hidden files left out),
    // files as given, duplicates (same file) once, and none that this application made earlier
    // (isEarlierOutput). Every path made absolute.
    static QStringList expand(const QStringList &paths);
    // "NAME-WxH.mp4" or "NAME-WxH (2).mp4" beside a file named NAME: an output of an earlier resize.
    static bool isEarlierOutput(const QString &path);
    // Output paths in `folder` for the rows: "NAME-WxH.mp4" (NAME = the input's name without its
    // extension); a name that exists in the folder or that an earlier row takes gets " (2)",
    // " (3)"… (OutputFile::numberedName). Rows that are resizing or done keep their outputPath,
    // which counts as taken; other rows without a size, or that have ended, get "".
    static QStringList plannedOutputs(const QList<BatchRow> &rows, const QString &folder);

    explicit BatchQueue(QObject *parent = nullptr);
    ~BatchQueue() override; // stops as stop() does

    void setPrivateFolder(const QString &folder); // passed to each ResizeSession
    void setMaxParallel(int n);                   // rows resized at once; default 1
    int maxParallel() const;

    // Adds rows for these paths (expanded), leaving out files already listed and earlier
    // outputs (counted by leftOutCount()); each is probed without blocking (a few at a time)
    // and judged as the single-file path judges (Opener::judge): refused rows, a folder's notes
    // and pictures among them, keep the refusalCause() sentence. Rows added during a run join it.
    void add(const QStringList &paths);
    // The earlier outputs that add() left out since the last clear().
    int leftOutCount() const;
    // Only when not running; then cleared().
    void clear();
    // Recomputes width/height (and planned names) of the rows not yet started; a row the rule
    // gives no size is refused until a rule gives it one.
    void setRule(const SizeRule &rule);
    SizeRule rule() const;
    void setOutputFolder(const QString &folder); // default: the first input's folder
    QString outputFolder() const;
    // Fit in: every row's output aims at and stays under this many bytes, with two passes and
    // the one lower retry of ResizeSession; 0 turns it off. A row that FitPlan refuses for its
    // frame and length is refused with FitPlan's sentence until the limit or the rule lets it.
    // For the rows not yet started.
    void setFitLimit(qint64 bytes);
    qint64 fitLimit() const;
    // The encoder of every row not yet started (H.264 by default); the estimates made with another
    // are made again.
    void setEncoder(Encoder encoder);
    Encoder encoder() const;
    // Foretells each waiting row's output (BatchRow::estimateBytes) with SizeEstimate, one row at a
    // time in the background, again for a row whose size the rule changes; nothing is estimated
    // while the queue runs. Off by default.
    void setEstimating(bool on);

    int rowCount() const;
    // Valid until the list next changes.
    const BatchRow &row(int index) const;
    bool isProbing() const;
    bool isRunning() const;

    // Runs the waiting rows (and those still probing, once they wait) one after another, or
    // setMaxParallel() at once, from the event loop; names are planned again now against the
    // folder as it is. Returns why it cannot start ("No video can be resized.", the folder
    // missing or not writable), or empty.
    QString start();
    // A waiting or probing row becomes Cancelled; a resizing one is cancelled through its session.
    void cancelRow(int index);
    // Every waiting and resizing row; rows still probing are listed but not run.
    void cancelAll();
    // Quit: kills the running rows' tools and removes their work files, stops the probes; those
    // rows are left Cancelled. No more signals come of what was under way.
    void stop();
    // Over every row listed.
    Summary summary() const;
    // Of the run under way, or of the last one once it has ended.
    Progress progress() const;
    // Of the rows waiting or being examined.
    Outlook outlook() const;

    // The signals below come once the queue's state is complete (a row's index and contents are
    // what row() gives); their slots must not change the queue (add, clear, setRule, start,
    // cancelRow, cancelAll, stop) from inside them, but through the event loop.
signals:
    void rowAdded(int index);
    void rowChanged(int index);
    // Every row went (clear()).
    void cleared();
    void probingFinished();
    // All rows have ended after start().
    void finished(const BatchQueue::Summary &summary);

private:
    struct Entry
    {
        BatchRow row;
        quint64 id = 0;
        QString identity;         // the file, whatever path names it
        bool inRun = false;       // started with the run, or joined it; until it ends
        bool ofRun = false;       // taken by the last run, also once ended
        bool sizeRefused = false; // refused because the rule or the limit gave no size
        ProbeJob *probe = nullptr;
        ResizeSession *session = nullptr;
        // Said when it is done: the name it was planned under was taken by the time it started.
        QString renamedNotice;
        // Its transcoder runs. The next row starts once it has ended, while this row's output is
        // still being probed and put in place, which leaves the cores idle otherwise.
        bool transcoding = false;
        // The size whose estimate failed; not asked again until the size changes.
        QSize estimateFailedFor;
    };

    int indexOf(quint64 id) const;
    void probeNext();
    void probeEnded(quint64 id, const std::shared_ptr<const FileProbe> &record, const QString &failure);
    // Width, height and state of a probed row not yet started, by the rule and the limit.
    void applyRule(Entry &entry);
    // applyRule() on every row, then the names; rowChanged() for each row that changed.
    void reapply();
    void planAll();
    void planOne(int index);
    // Plans the row's name again against the folder as it is now; a name taken since the start,
    // by a file, a link or a folder, gives way to the next free one.
    void replanAtStart(int index);
    void launchNext();
    void startRow(int index);
    void sessionEnded(quint64 id, const ResizeOutcome &outcome);
    // Why a session refused `outputPath` when it is an input of this batch, or empty.
    QString inputRefusal(int index, const QString &outputPath) const;
    void endRunIfDone();
    QList<BatchRow> rows() const;
    // The estimates: the only users of SizeEstimate.
    void estimateNext();
    void estimateEnded(qint64 bytes, qint64 width, qint64 height, bool ok);
    // Stops the estimate under way when its row no longer waits at the size asked for, or always.
    void dropEstimate(bool always);

    QList<Entry> m_entries;
    QSet<QString> m_leftOut; // identities of earlier outputs left out
    SizeRule m_rule;
    qint64 m_fitLimit = 0;
    Encoder m_encoder = Encoder::H264;
    QString m_outputFolder;
    QString m_privateFolder;
    int m_maxParallel = 1;
    quint64 m_nextId = 1;
    bool m_running = false;
    SizeEstimate *m_estimate = nullptr; // while estimating is on
    QTimer *m_estimateAfterRun;         // from the event loop once a run has ended; stop() stops it
    quint64 m_estimatingId = 0;         // the row whose estimate is under way
    QSize m_estimatingSize;
};
