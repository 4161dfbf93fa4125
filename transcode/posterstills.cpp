#include "transcode/posterstills.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {
constexpr int reapTimeoutMs = 10000;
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
    // -ss before -i seeks the input; the .jpg extension picks the image writer.
    return {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-ss"), timeText,
            QStringLiteral("-i"), inputPath, QStringLiteral("-frames:v"), QStringLiteral("1"),
            QStringLiteral("-y"), stillPath};
}

QString PosterStills::stillsFolder(const QString &temporaryFolder)
{
    return temporaryFolder + QStringLiteral("/Images");
}

QString PosterStills::stillPath(const QString &stillsFolder, int n)
{
    return stillsFolder + QStringLiteral("/out") + QString::number(n) + QStringLiteral(".jpg");
}

int PosterStills::decoderThreadsFor(int cores)
{
    // Measured with as many runs at a time as cores on a three-minute 1080p clip: one thread each
    // is best on two cores (the transcoder's own three took 9 % longer), three on eight and on
    // fifteen (7 % and 16 % faster than its own cores + 1). With one thread, the slow runs, those
    // far from a keyframe, leave cores idle once the quick ones have ended.
    return std::clamp((cores + 2) / 3, 1, 3);
}

PosterStills::PosterStills(QObject *parent)
    : QObject(parent)
    , m_maxParallel(std::max(1, QThread::idealThreadCount()))
{
}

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
}

void PosterStills::setRunTimeoutMs(int ms)
{
    m_runTimeoutMs = ms;
}

void PosterStills::start(const QString &creatorPath, const QString &inputPath, double duration,
                         const QString &stillsFolder)
{
    stopAll();
    ++m_generation;
    m_creatorPath = creatorPath;
    m_inputPath = inputPath;
    m_stillsFolder = stillsFolder;
    m_step = duration / 12;
    m_nextStill = 1;
    m_finishedCount = 0;
    m_running = true;

    // QDir("") is the current folder: never empty that.
    if (!stillsFolder.isEmpty()) {
        QDir(stillsFolder).removeRecursively();
        QDir().mkdir(stillsFolder);
    }

    if (creatorPath.isEmpty() || stillsFolder.isEmpty()) {
        m_nextStill = stillCount + 1;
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

bool PosterStills::isRunning() const
{
    return m_running;
}

void PosterStills::launchMore()
{
    while (m_active.size() < m_maxParallel && m_nextStill <= stillCount)
        launch(m_nextStill++);
}

void PosterStills::launch(int n)
{
    auto *process = new QProcess(this);
    process->setProgram(m_creatorPath);
    QStringList arguments = stillArguments(m_inputPath, timeText(n * m_step), stillPath(m_stillsFolder, n));
    if (m_decoderThreads > 0)
        arguments = QStringList{QStringLiteral("-threads"), QString::number(m_decoderThreads)} + arguments;
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());

    connect(process, &QProcess::finished, this, [this, process, n] { runEnded(process, n); });
    connect(process, &QProcess::errorOccurred, this, [this, process, n](QProcess::ProcessError error) {
        // Only a failed start comes without finished(); report it from the event loop, never from
        // inside start().
        if (error == QProcess::FailedToStart)
            QTimer::singleShot(0, process, [this, process, n] { runEnded(process, n); });
    });

    QTimer *timer = nullptr;
    if (m_runTimeoutMs > 0) {
        timer = new QTimer(process);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, process, [this, process] {
            m_timedOut.insert(process);
            process->kill();
        });
    }

    m_active.append(process);
    process->start();
    if (timer)
        timer->start(m_runTimeoutMs);
}

void PosterStills::runEnded(QProcess *process, int n)
{
    if (!m_active.removeOne(process))
        return;
    // Stopped before deleteLater() runs, or a late timeout would mark a dead run.
    if (auto *timer = process->findChild<QTimer *>())
        timer->stop();
    if (m_timedOut.remove(process)) {
        // Killed mid-write, the file may hold half an image.
        QFile::remove(stillPath(m_stillsFolder, n));
    }
    process->disconnect(this);
    process->deleteLater();

    ++m_finishedCount;
    launchMore();

    const int generation = m_generation;
    emit stillFinished(n, m_finishedCount);
    // A receiver may have started a new extraction.
    if (generation != m_generation)
        return;
    if (m_finishedCount == stillCount) {
        m_running = false;
        emit finished();
    }
}

void PosterStills::stopAll()
{
    const QList<QProcess *> active = m_active;
    m_active.clear();
    m_timedOut.clear();
    for (QProcess *process : active) {
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(reapTimeoutMs);
        }
        delete process;
    }
    m_running = false;
}
