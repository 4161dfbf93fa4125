#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "transcode/keyframeindex.h"

#include <memory>
#include <optional>

#include <sched.h>

class FileProbe;
class QProcess;
class QTemporaryDir;

// Foretells the size of a resize's output by encoding a few short samples of the very input with
// the resize's own argument list, then scaling them up to the whole length. Reports through
// signals; never blocks the caller.
class SizeEstimate final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SizeEstimate)

public:
    // What one sample run says on its standard error: the encoder's per-frame-type counts and
    // average sizes, and the transcoder's closing summary.
    struct Figures
    {
        qint64 iFrames = 0;
        qint64 pFrames = 0;
        qint64 bFrames = 0;
        // Average bytes per frame as the encoder prints them; they leave out its options text.
        double iSize = 0;
        double pSize = 0;
        double bSize = 0;
        qint64 videoKiB = 0;
        qint64 audioKiB = 0;
        // Absent for "muxing overhead: unknown".
        std::optional<double> muxingOverheadPercent;

        qint64 frames() const { return iFrames + pFrames + bFrames; }
    };
    // The figures of a finished run; nothing unless both the frame counts and the summary are there.
    static std::optional<Figures> readFigures(const QByteArray &errorOutput);
    // The summary alone, of a run without video.
    static std::optional<Figures> readSummary(const QByteArray &errorOutput);

    // One sample: where it starts in the input and how long it lasts, in seconds; 0 seconds for
    // the whole input, which is then the very resize.
    struct Sample
    {
        // A share of the video's time; the moment around an input keyframe, which often marks a
        // change of picture that the encoder pays for there; the stretch the input spent most on,
        // which shows how the output's cost follows the input's; or the sound alone, long enough
        // for the audio encoder's rate to show.
        enum class Kind { Share, AroundKeyframe, Costliest, Audio };
        double start = 0;
        double seconds = 0;
        Kind kind = Kind::Share;
        // Seconds of the whole it stands for; 0 for an equal part of what the others leave.
        double weight = 0;
    };
    // The input's video frames as its sample tables list them: sizes in decode order, keyframes.
    struct InputFrames
    {
        QList<qint64> sizes;
        QList<bool> keyframe;

        // The frames other than keyframes that lie in [from, to) of `duration`, the frames taken
        // as evenly spread.
        struct Part
        {
            double bytes = 0;
            qint64 frames = 0;
        };
        Part between(double from, double to, double duration) const;
        // An MP4 or QuickTime file's first video track; nothing for other files.
        static std::optional<InputFrames> read(const QString &path);
    };
    // What the samples measured, and what they were, with the input's frames other than
    // keyframes in the sample's stretch when its tables tell.
    struct Measured
    {
        Sample sample;
        Figures figures;
        double inputBytes = 0;
        qint64 inputFrames = 0;
    };
    // What the whole output holds.
    struct Whole
    {
        double videoSeconds = 0;
        double audioSeconds = 0; // 0 without an audio track
        double audioSampleRate = 48000;
        // Frames a second of the video as the probe read them; 0 when unknown.
        double frameRate = 0;
        // Keyframes of the input's video, and its bytes and count of other frames, when its
        // tables tell; 0 when unknown.
        qint64 inputKeyframes = 0;
        double inputOtherBytes = 0;
        qint64 inputOtherFrames = 0;
    };
    // The whole output's bytes from the samples' figures, each sample weighted by what it stands
    // for: the frames other than keyframes at their measured average, made up for the lookahead a
    // sample's end lacks, and moved along the line the samples draw between the input's bytes and
    // the output's as far as the input's frames in the whole differ from those in the shares'
    // samples; keyframes as the encoder would place them in one long run (its interval plus the
    // scene cuts the samples saw, not one per sample, yet no more than the input has when it has
    // more than the interval gives); the audio at its measured rate, and the container's tables. 0 when there is
    // nothing to go by.
    static qint64 extrapolate(const QList<Measured> &samples, const Whole &whole);
    // The container's bytes beyond the streams' own: its fixed boxes and a table entry or two per
    // video and audio frame.
    static qint64 containerBytes(qint64 videoFrames, qint64 audioFrames);

    // How many samples of how many frames, for frames of `outputPixels` made from frames of
    // `inputPixels` at `frameRate` on `cores` cores, and how far past a keyframe a share's sample
    // may start (`reach`, in seconds): fewer frames and a shorter reach for larger ones, so that
    // a sample takes about the same time, its start and its run from the keyframe included.
    struct Plan
    {
        int count = 0;
        int frames = 0;
        double reach = 3;
    };
    // A long video gets a sample for every minute or so, shorter ones, since its picture is
    // likelier to change in kind along the way.
    static Plan planFor(qint64 outputPixels, qint64 inputPixels, int cores, double duration = 0,
                        double frameRate = 0);
    // `count` samples of `seconds` each. Where the decoder can reach keyframes from the one before
    // (at most 3 s), one in four or fewer lies around such keyframes, spread over them, standing
    // for as much of the video as samples around all of them would cover. With the input's frames
    // and four samples or more, one lies on the stretch the input spent most on, within `reach`
    // of a keyframe, where that stands out; it stands for nothing itself. The rest spread evenly
    // over `duration`: each after the keyframe in its share nearest to the share's middle, at a
    // point of the stretch to the next keyframe (at most `reach`) that differs from sample to sample,
    // so that the decoder wastes little before it; ending before the end. One sample of the whole
    // input when the samples would cover half of it: that costs little more and is exact.
    static QList<Sample> placeSamples(double duration, int count, double seconds, const KeyframeIndex &keyframes,
                                      const InputFrames *frames = nullptr, double reach = 3);
    // The stretch of sound whose rate stands for the whole's: 6 s about the middle, or all of it.
    static Sample audioSample(double duration);
    // The resize's argument list with the sample's bounds, one decoding thread and
    // `encoderThreads` encoding ones, writing `outputPath`; without video for an audio sample, and
    // without sound for the other parts.
    static QStringList sampleArguments(const FileProbe &probe, const QString &outputPath, qint64 width,
                                       qint64 height, const Sample &sample, int encoderThreads);
    // The encoder's threads in the resize itself, which runs on every core this process may use.
    static int resizeEncoderThreads();
    // The sample rate of the input's audio, as the probe read it (its frame rate is the probe's
    // videoFrameRate).
    static std::optional<double> audioSampleRateOf(const FileProbe &probe);

    static constexpr int defaultDelayMs = 300;

    explicit SizeEstimate(QObject *parent = nullptr);
    ~SizeEstimate() override;

    void setDelayMs(int ms);
    // Cores the samples may use together (at least 1); half of the machine's by default.
    void setCores(int cores);
    // While held nothing starts; a request made meanwhile waits; a run under way is stopped and
    // redone once released.
    void setHeld(bool held);
    // Overrides planFor() (count or frames of 0 keep its choice); for measuring the method.
    void setPlan(const Plan &plan) { m_planOverride = plan; }
    // The tool's path; empty (the default) looks up the creator in the resource folder.
    void setCreatorPath(const QString &path) { m_creatorPath = path; }

    // Replaces any earlier request.
    void request(std::shared_ptr<const FileProbe> input, qint64 width, qint64 height);
    // Nothing more is reported until the next request().
    void cancel();
    bool isBusy() const;

signals:
    void started();
    void estimated(qint64 bytes, qint64 width, qint64 height);
    void failed(const QString &reason);

private:
    // What the input's tables tell, read off the event loop.
    struct Tables
    {
        KeyframeIndex keyframes;
        std::optional<InputFrames> frames;
    };
    void begin();
    void readTables(const QString &path);
    void tablesRead(const QString &path, const Tables &tables);
    void launchSamples();
    void launchMore();
    void runEnded(QProcess *process, int index);
    void finish();
    void fail(const QString &reason);
    void stopRuns();
    // Below the window's priority, on the given cores only.
    static void confine(QProcess &process, const cpu_set_t &cores, int niceness);
    QString samplePath(int index) const;

    std::shared_ptr<const FileProbe> m_input;
    qint64 m_width = 0;
    qint64 m_height = 0;
    // A request not yet answered, waiting or running.
    bool m_pending = false;
    bool m_held = false;
    int m_cores = 1;
    int m_generation = 0;
    Plan m_planOverride;
    QString m_creatorPath;
    QTimer m_delay;

    QString m_keyframesPath;
    // The input whose tables are being read; a request waits for them.
    QString m_readingPath;
    bool m_awaitingTables = false;
    KeyframeIndex m_keyframes;
    std::optional<InputFrames> m_inputFrames;

    QList<Sample> m_samples;
    QList<std::optional<Figures>> m_figures;
    qsizetype m_nextSample = 0;
    qsizetype m_ended = 0;
    int m_threads = 1;
    cpu_set_t m_coreSet;
    int m_parallel = 1;
    bool m_wholeRun = false;
    QList<QProcess *> m_active;
    std::unique_ptr<QTemporaryDir> m_folder;
};
