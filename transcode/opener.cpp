/*
 * Takes one video from a path to a set of stills in asynchronous steps: the probe, the verdict,
 * the sample tables, then the still run, each begun when the one before it ends. `open()` stops
 * the last chain first, so at most one reports at a time. `m_generation` ties the steps together:
 * stopping or moving on raises it, and a callback that holds an older number drops its result. A
 * refused file ends the chain at `probed()`, with no tables read and no stills made.
 */
#include "transcode/opener.h"

#include "transcode/resizearguments.h"

#include "probe/probejob.h"
#include "transcode/posterstills.h"
#include "util/mediatools.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QThread>

namespace {

// Whether a file the size of a still can be written in `folder`. Only asked when no still was
// made: a full or read-only file system fails every run alike, and says nothing else.
bool takesFiles(const QString &folder)
{
    // An empty folder would turn the template below into a path in the root directory.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    // Removed again when `file` goes out of scope, so the test leaves nothing behind.
    QTemporaryFile file(folder + QStringLiteral("/write-test-XXXXXX"));
    if (!file.open())
        return false;
    // A full file system may still create an empty file, so data has to be written, and flushed
    // out of Qt's buffer, before success means anything.
    const QByteArray block(qsizetype(64) * 1024, '\0');
    return file.write(block) == block.size() && file.flush();
}

} // namespace

// `record` must not be null, even when `probeFailure` is set: the refusal is read from the
// record's fields, and the failure text is only carried along.
OpenVerdict Opener::judge(const QString &path, std::shared_ptr<const FileProbe> record, const QString &probeFailure)
{
    OpenVerdict verdict{std::move(record), OpenVerdict::Refusal::None, probeFailure, std::nullopt};
    const FileProbe &probe = *verdict.record;
    if (QFileInfo(path).suffix().toLower() == QStringLiteral("vob")) {
        verdict.refusal = OpenVerdict::Refusal::Vob;
    } else if (!(probe.isValidMediaFile && !probe.hasErrors && !probe.isEncrypted && probe.hasVideoTrack
                 && probe.videoWidth.value_or(0) != 0 && probe.videoHeight.value_or(0) != 0)) {
        // A missing width or height counts as 0 here and refuses the file too.
        verdict.refusal = OpenVerdict::Refusal::Unsupported;
    }
    return verdict;
}

Opener::Opener(QObject *parent)
    : QObject(parent)
    , m_stills(new PosterStills(this))
{
    m_stills->setFirstStill(startStill);
    m_stills->setFirstPicture(true);
    // Two signals pass straight through; the end of the run goes by way of `stillsEnded()`, which
    // looks at the folder first.
    connect(m_stills, &PosterStills::firstPictureReady, this, &Opener::firstPictureReady);
    connect(m_stills, &PosterStills::stillFinished, this, &Opener::stillFinished);
    connect(m_stills, &PosterStills::finished, this, &Opener::stillsEnded);
}

Opener::~Opener()
{
    stop();
}

void Opener::setStillsFolder(const QString &folder)
{
    m_stillsFolder = folder;
}

void Opener::open(const QString &path)
{
    stop();
    m_probe = new ProbeJob(this);
    connect(m_probe, &ProbeJob::finished, this,
            [this, path](const ProbeJob::Outcome &outcome) { probeEnded(path, outcome.record, outcome.failureText); });
    m_probe->start(MediaTools::locate(QString::fromLatin1(MediaTools::sniffer)), path);
}

void Opener::stop()
{
    // A table read in the background is not cancelled; the new number makes its callback return
    // early. That callback then never clears `m_readingTables`, so it is cleared here.
    ++m_generation;
    m_readingTables = false;
    if (m_probe) {
        m_probe->stop();
        m_probe->deleteLater();
        m_probe = nullptr;
    }
    m_stills->stop();
    m_stills->setLowPriority(false);
}

bool Opener::isProbing() const
{
    return (m_probe && m_probe->isRunning()) || m_readingTables;
}

bool Opener::isMakingStills() const
{
    return m_stills->isRunning();
}

void Opener::setStillsLowPriority(bool low)
{
    m_stills->setLowPriority(low);
}

void Opener::probeEnded(const QString &path, const std::shared_ptr<const FileProbe> &record, const QString &failure)
{
    // This runs inside the job's own signal, so the job has to live until control is back in the
    // event loop.
    m_probe->deleteLater();
    m_probe = nullptr;
    OpenVerdict verdict = judge(path, record, failure);
    if (!verdict.accepted()) {
        ++m_generation;
        emit probed(verdict);
        return;
    }
    // The file's tables, read once for the stills and the estimate; off the event loop, since the
    // file may lie on a share that stopped answering between the probe and now.
    const int generation = ++m_generation;
    m_readingTables = true;
    SampleTables::readInBackground(verdict.record->fileFullPath.value_or(path), this,
                                   [this, generation, verdict](const std::optional<SampleTables> &tables) mutable {
                                       if (generation != m_generation)
                                           return;
                                       m_readingTables = false;
                                       verdict.tables = tables;
                                       tablesRead(verdict);
                                   });
}

void Opener::tablesRead(const OpenVerdict &verdict)
{
    // Say this is 5: a slot of `probed()` that opens another file raises it to at least 6, and the
    // stills of the old file are not started.
    const int generation = ++m_generation;
    emit probed(verdict);
    // A receiver may have opened another file, or stopped.
    if (generation != m_generation)
        return;
    const FileProbe &probe = *verdict.record;
    const QString input = probe.fileFullPath.value_or(QString());
    m_stills->setDecoderThreadsForCores(QThread::idealThreadCount());
    m_stills->setVideoFilter(toneMapFilter(probe));
    m_stills->start(MediaTools::locate(QString::fromLatin1(MediaTools::creator)), input, probe.duration, m_stillsFolder,
                    verdict.tables
                        ? StillTiming::from(probe.startTimeText, probe.videoTimeBase, verdict.tables->keyframes)
                        : std::nullopt);
}

void Opener::stillsEnded()
{
    // One still is proof enough that the folder works; the write test runs only when there is
    // none.
    bool anyMade = false;
    for (int n = 1; n <= PosterStills::stillCount && !anyMade && !m_stillsFolder.isEmpty(); ++n)
        anyMade = QFileInfo::exists(PosterStills::stillPath(m_stillsFolder, n));
    // A receiver of `stillsUnavailable()` may open another file, which must not then get this
    // run's `stillsFinished()`.
    const int generation = m_generation;
    if (!anyMade && !takesFiles(m_stillsFolder))
        emit stillsUnavailable(QStringLiteral("No preview: the temporary folder could not be used"));
    if (generation == m_generation)
        emit stillsFinished();
}
