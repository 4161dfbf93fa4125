#pragma once

#include "probe/fileprobe.h"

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

    // Folders taken one level deep (their regular files, sorted by name; hidden files left out),
    // files as given, duplicates (same file) once. Every path made absolute.
    static QStringList expand(const QStringList &paths);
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

    // Adds rows for these paths (expanded), leaving out files already listed; each is probed
    // without blocking (a few at a time) and judged as the single-file path judges
    // (Opener::judge): refused rows keep the refusalCause() sentence. Files that came from a
    // folder and that the probe finds no video in are removed from the list again (rowRemoved)
    // rather than listed; files named directly are listed refused. Rows added during a run
    // join it.
    void add(const QStringList &paths);
    // Only when not running; then cleared().
    void clear();
    // Recomputes width/height (and planned names) of the rows not yet started; a row the rule
    // gives no size is refused until a rule gives it one.
    void setRule(const SizeRule &rule);
    SizeRule rule() const;
    void setOutputFolder(const QString &folder); // default: the first input's folder
    QString outputFolder() const;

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

    // The signals below come once the queue's state is complete (a row's index and contents are
    // what row() gives); their slots must not change the queue (add, clear, setRule, start,
    // cancelRow, cancelAll, stop) from inside them, but through the event loop.
signals:
    void rowAdded(int index);
    void rowChanged(int index);
    // A file from a folder held no video; the rows after it move up by one.
    void rowRemoved(int index);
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
        QString identity; // the file, whatever path names it
        bool fromFolder = false;
        bool inRun = false;       // started with the run, or joined it
        bool sizeRefused = false; // refused because the rule gave no size
        ProbeJob *probe = nullptr;
        ResizeSession *session = nullptr;
        // Its transcoder runs. The next row starts once it has ended, while this row's output is
        // still being probed and put in place, which leaves the cores idle otherwise.
        bool transcoding = false;
    };

    int indexOf(quint64 id) const;
    void probeNext();
    void probeEnded(quint64 id, const std::shared_ptr<const FileProbe> &record, const QString &failure);
    // Width, height and state of a probed row not yet started, by the rule.
    void applyRule(Entry &entry);
    void planAll();
    void planOne(int index);
    void launchNext();
    void startRow(int index);
    void sessionEnded(quint64 id, const ResizeOutcome &outcome);
    // Why a session refused `outputPath` when it is an input of this batch, or empty.
    QString inputRefusal(int index, const QString &outputPath) const;
    void endRunIfDone();
    QList<BatchRow> rows() const;

    QList<Entry> m_entries;
    QSet<QString> m_dropped; // identities of files from folders that held no video
    SizeRule m_rule;
    QString m_outputFolder;
    QString m_privateFolder;
    int m_maxParallel = 1;
    quint64 m_nextId = 1;
    bool m_running = false;
};
