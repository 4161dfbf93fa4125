#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QProcess;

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
    static QString stillsFolder(const QString &temporaryFolder);
    static QString stillPath(const QString &stillsFolder, int n);
    // Decoder threads per run for `cores` usable cores and as many runs at a time (see
    // setDecoderThreads): one on up to three cores, two on up to six, three from seven on.
    static int decoderThreadsFor(int cores);

    explicit PosterStills(QObject *parent = nullptr);
    ~PosterStills() override;

    void setMaxParallel(int n);
    // Given to each run before its input as "-threads N"; the stills are the same for any N. 0 (the
    // default) leaves it to the transcoder, which starts one thread more than the cores it may use
    // in every run at once.
    void setDecoderThreads(int n);
    // A run past this is killed and its still removed; 0 or less: no limit.
    void setRunTimeoutMs(int ms);

    // Empties the stills folder (removed and made again, without parents), then makes still i at
    // i × (duration ÷ 12) for i = 1..11. A start() while running first kills the runs under way,
    // which then report nothing. An empty creator path or folder: no run, finished() still comes.
    void start(const QString &creatorPath, const QString &inputPath, double duration, const QString &stillsFolder);
    bool isRunning() const;

signals:
    void stillFinished(int n, int finishedCount);
    void finished();

private:
    void launchMore();
    void launch(int n);
    void runEnded(QProcess *process, int n);
    void stopAll();

    int m_maxParallel;
    int m_decoderThreads = 0;
    int m_runTimeoutMs = 20000;
    QString m_creatorPath;
    QString m_inputPath;
    QString m_stillsFolder;
    double m_step = 0;
    int m_nextStill = 1;
    int m_finishedCount = 0;
    int m_generation = 0;
    bool m_running = false;
    QList<QProcess *> m_active;
    QSet<QProcess *> m_timedOut;
};
