#pragma once

#include "probe/fileprobe.h"
#include "transcode/sampletables.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class PosterStills;
class ProbeJob;

// Whether a probed file can be resized, and if not, why.
struct OpenVerdict
{
    enum class Refusal { None, Vob, Unsupported };

    std::shared_ptr<const FileProbe> record;
    Refusal refusal = Refusal::None;
    // Why the probe tool gave no report ("the probe tool is missing"); empty when it did.
    QString probeFailure;
    // The video's sample tables, read once for the stills and the size estimate; absent when
    // refused or not of that family.
    std::optional<SampleTables> tables;

    bool accepted() const { return refusal == Refusal::None; }
};

// Opens one video: probes it without blocking, judges it, and makes its poster stills, reporting
// each step by a signal. A new open() stops whatever the last one still does.
class Opener final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Opener)

public:
    // The still the window opens on.
    static constexpr int startStill = 6;

    // The name's extension decides a VOB, whatever the probe found; otherwise the record must be
    // a valid, unencrypted, error-free video with a non-zero width and height.
    static OpenVerdict judge(const QString &path, std::shared_ptr<const FileProbe> record,
                             const QString &probeFailure = {});

    explicit Opener(QObject *parent = nullptr);
    ~Opener() override;

    // Where the stills go; empty: no stills are made.
    void setStillsFolder(const QString &folder);
    void open(const QString &path);
    // Stops the probe and the still runs without waiting for them; nothing more is reported.
    void stop();
    bool isProbing() const;
    bool isMakingStills() const;
    // Still runs give way to other work (a resize) until the next open.
    void setStillsLowPriority(bool low);

signals:
    // The probe has ended. When accepted, the stills are under way.
    void probed(const OpenVerdict &verdict);
    // The keyframe before the start still, decoded first: the window's picture until that still
    // is made. Does not come when the still is as quick, or came first.
    void firstPictureReady(const QString &path);
    // Still n's file is complete, or its run ended without it (the file is then missing).
    void stillFinished(int n, int finishedCount);
    // No still could be made because the stills folder could not be used (there is none, it
    // could not be made, or it takes no file: read-only or full), with the words for the poster
    // view. Comes just before stillsFinished().
    void stillsUnavailable(const QString &reason);
    void stillsFinished();

private:
    void probeEnded(const QString &path, const std::shared_ptr<const FileProbe> &record, const QString &failure);
    void tablesRead(const OpenVerdict &verdict);
    void stillsEnded();

    QString m_stillsFolder;
    ProbeJob *m_probe = nullptr;
    // Between the probe's end and its verdict, while the file's tables are read.
    bool m_readingTables = false;
    int m_generation = 0;
    PosterStills *m_stills;
};
