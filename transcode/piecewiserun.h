#pragma once

#include "transcode/pieceplan.h"
#include "transcode/resizeprogress.h"
#include "transcode/resizerequest.h"
#include "transcode/transcoderun.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class FileProbe;
class QTemporaryDir;
class ResizeJob;

// A resize made in pieces at once: the input cut just past its keyframes, each piece encoded with
// the resize's own argument list and without sound, the sound encoded once for the whole, then
// all joined by stream copy into the output, with the frames and times a single run gives. Where
// the plan finds no pieces (too few cores, too short, no keyframe index) it is the single run.
// The pieces live in a folder of their own inside `folder`, which goes when the run ends.
class PiecewiseRun final : public TranscodeRun
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PiecewiseRun)

public:
    struct Input
    {
        std::shared_ptr<const FileProbe> probe;
        QString inputPath;
        QString outputPath;
        ResizeRequest request;
        // Where the pieces' folder is made (the private folder); empty: the system's temporary one.
        QString folder;
        PiecePlan::Limits limits;
    };

    // The lists of one piece, of the sound and of the join, for the transcoder without its path.
    static QStringList pieceArguments(const FileProbe &probe, const QString &inputPath, const QString &piecePath,
                                      const ResizeRequest &request, const PiecePlan::Piece &piece, bool last,
                                      int threads);
    static QStringList soundArguments(const FileProbe &probe, const QString &inputPath, const QString &soundPath,
                                      const ResizeRequest &request);
    static QStringList joinArguments(const FileProbe &probe, const QString &listPath, const QString &soundPath,
                                     const QString &outputPath, const ResizeRequest &request);
    // The concat demuxer's list: each piece read from its start at its own times.
    static QByteArray joinList(const QStringList &piecePaths, const QList<PiecePlan::Piece> &pieces);

    explicit PiecewiseRun(QObject *parent = nullptr);
    ~PiecewiseRun() override;

    void setNiceness(int niceness);
    void setKillGraceMs(int ms);
    // Reads the keyframes off the event loop, plans, and runs; finished() follows exactly once.
    // Only the first call does anything.
    void start(const QString &program, const Input &input);
    void cancel() override;
    bool isRunning() const override;
    qint64 processId() const override;

    // Once planned(): what the run does, the pieces' folder while it lasts, and the file each piece
    // is written to there (none for the single run).
    const PiecePlan &plan() const;
    QString piecesFolder() const;
    QStringList piecePaths() const;

signals:
    // Before any piece is launched.
    void planned(const PiecePlan &plan);
    // Seconds of the input encoded so far, over all pieces.
    void progressed(double seconds);

private:
    enum class Stage { Idle, Reading, Running, Joining, Done };
    struct Task
    {
        QStringList arguments;
        int piece = -1; // -1: the sound or the join
        double seconds = 0;
        double done = 0;
        ResizeProgress reader;
        QPointer<ResizeJob> job;
        bool ended = false;
    };

    void keyframesRead(const std::optional<QList<double>> &keyframes);
    void runTask(int index);
    void launchWaiting();
    void taskEnded(int index, const ResizeResult &result);
    void readTask(int index, const QByteArray &chunk);
    void join();
    void finish(ResizeResult result);
    int runningPieces() const;
    double secondsDone() const;
    bool anyRunning() const;

    QString m_program;
    Input m_input;
    Stage m_stage = Stage::Idle;
    PiecePlan m_plan;
    std::unique_ptr<QTemporaryDir> m_folder;
    QStringList m_piecePaths;
    QString m_soundPath;
    std::vector<std::unique_ptr<Task>> m_tasks; // the pieces, the sound, then the join
    int m_niceness = 0;
    int m_graceMs = -1;
    bool m_cancelRequested = false;
    bool m_launched = false;
    std::optional<ResizeResult> m_failure;
};
