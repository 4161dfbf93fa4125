#pragma once

#include "app/sizecontrols.h"
#include "probe/fileprobe.h"
#include "transcode/encoder.h"
#include "transcode/fitplan.h"
#include "transcode/resizerequest.h"
#include "util/diskspace.h"
#include "util/sizemodel.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class MainWindow;
class Opener;
class PosterStills;
class ProgressSheet;
class ResizeSession;
class SizeEstimate;
struct OpenVerdict;
struct ResizeOutcome;

// The window's side of one video: opens it (probe, verdict, stills behind the analysing
// sheet), keeps its size and the Fit in limit, asks for the estimate and runs the resize. It
// says what happened through signals; the alerts are its owner's.
class SingleVideoController final : public QObject, public SizeControls
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SingleVideoController)

public:
    // Where the stills go is asked for at each open: the private folder may change.
    SingleVideoController(MainWindow *window, ProgressSheet *sheet, std::function<QString()> stillsFolder,
                          QObject *parent = nullptr);
    ~SingleVideoController() override;

    // Empty: nothing loaded (also while a queue is shown). Opening: the probe runs. Analysing:
    // accepted, the sheet is up until the start still or the keyframe before it is made. Loaded: the controls are
    // usable. Resizing: a resize runs. Stopped: the application is ending; nothing starts any more.
    enum class State { Empty, Opening, Analysing, Loaded, Resizing, Stopped };
    State state() const;
    bool isOpening() const;
    bool isResizing() const;

    // Start-up: the Fit in limit last typed, the controls empty.
    void start();
    // One open at a time: a file that comes meanwhile is opened next, the latest one winning.
    void open(const QString &path);
    // A queue takes the window: the video and its stills go.
    void unload();
    // Stops every tool and lets no more start.
    void stop();

    void sliderMoved(double percent) override;
    void widthCommitted(const QString &text) override;
    void heightCommitted(const QString &text) override;
    void fieldClicked(SizeField field) override;
    void proportionalClicked(bool on) override;
    void fitToggled(bool on);
    void fitLimitEdited(const QString &text);
    // The window's encoder for the resize, its estimate and Fit in.
    void encoderChosen(Encoder encoder);
    // The size offered beside the Fit in line was taken.
    void sizeTaken(qint64 width, qint64 height);
    // The stretch of the video the resize keeps (no start: its start; no end: its end); each video
    // starts whole.
    void partEdited(std::optional<double> start, std::optional<double> end);
    // The frame at `seconds`, for a handle being moved: made from the keyframe before, one run at
    // a time, the latest wish winning.
    void partFrameWanted(double seconds);
    // "1:35 of 3:00 kept" for a stretch of the loaded video; empty for the whole.
    QString keptText() const;

    // Why the fields' size or the Fit in limit cannot be made, said before any panel; nothing
    // when a resize can start.
    struct SaveRefusal
    {
        QString text;
        QString informative;
    };
    std::optional<SaveRefusal> saveRefusal() const;
    // Starts the resize to `outputPath` (its checks against the input are done); the failure's
    // sentence when it cannot start. When the estimate does not fit in the free space, first asks
    // "Resize anyway?"; a start after that answer that fails ends as resizeEnded() with it.
    QString startResize(const QString &outputPath, const QString &privateFolder, bool roomAsked = false);
    // How the free space is read before a resize (a stand-in in tests).
    void setFreeBytesReader(DiskSpace::FreeBytesReader reader);

    const SizeState &sizeState() const;
    std::shared_ptr<const FileProbe> record() const;
    // The session of the current or last resize.
    const ResizeSession *session() const;
    // The estimate made for this frame size with the chosen encoder, in bytes; 0 when there is none.
    qint64 estimateFor(qint64 width, qint64 height) const;

signals:
    // The open's verdict refused the file: its alert comes before opened(false).
    void refused(const OpenVerdict &verdict, const QString &path);
    // An open has ended: loaded (controls usable, the other stills may still come) or refused.
    void opened(bool accepted);
    void stillsFinished();
    void resizeStarted(const ResizeSession *session);
    // The sheet is down and the window free again.
    void resizeEnded(const ResizeOutcome &outcome);

private:
    void openFile(const QString &path);
    void probed(const OpenVerdict &verdict);
    void firstPictureReady(const QString &path);
    void stillFinished(int n, int finishedCount);
    void finishLoading();
    void openEnded(bool accepted);
    void sessionEnded(const ResizeOutcome &outcome);
    void resetWindow();
    void applySize();
    // The estimate for the size the fields show, or none when they show no size to make.
    void requestEstimate();
    void showEstimate();
    // The Fit in line: the limit's plan for the fields' size, and a size to use when it is refused.
    void showFitLine();
    // The plan for the fields' size under `limitBytes`, with the estimate when there is one.
    FitPlan planFor(qint64 limitBytes) const;
    // The Fit in limit in bytes; 0 when off, nothing when on and the text is no size.
    std::optional<qint64> fitLimit() const;
    // The estimate for the size the fields show; 0 when there is none.
    qint64 currentEstimate() const;
    std::pair<qint64, qint64> fieldsSize() const;
    // What a resize at this size makes: the size, the encoder and the stretch kept.
    ResizeRequest requestFor(qint64 width, qint64 height) const;
    void makePartFrame();
    // True when the space for the resize falls short and the question is up instead.
    bool askForRoom(const QString &outputPath, const QString &privateFolder);

    MainWindow *m_window;
    ProgressSheet *m_sheet;
    std::function<QString()> m_stillsFolder;
    Opener *m_opener;
    SizeModel m_size;
    State m_state = State::Empty;
    // The file being opened, or the last one; and one that came meanwhile (empty: none).
    QString m_path;
    QString m_nextOpen;
    std::shared_ptr<const FileProbe> m_record;
    QPointer<ResizeSession> m_session;
    bool m_fitOn = false;
    DiskSpace::FreeBytesReader m_freeBytes = DiskSpace::freeBytes;
    QString m_fitText = QStringLiteral("8");
    // Idle: no estimate runs; Running: one for `requested`.
    enum class EstimateState { Idle, Running };
    std::optional<double> m_partStart;
    std::optional<double> m_partEnd;
    PosterStills *m_partFrame;
    // The frame at a handle asked for last, and the one being made (negative: none).
    double m_partFrameWanted = -1;
    double m_partFrameMaking = -1;
    // The last estimate made, for the size it was made for; 0 bytes when there is none, and then
    // why, when it failed.
    struct Estimate
    {
        qint64 bytes = 0;
        qint64 width = 0;
        qint64 height = 0;
        qint64 low = 0;
        qint64 high = 0;
        QString failure;
        // The stretch kept it was made for.
        std::optional<double> start = std::nullopt;
        std::optional<double> end = std::nullopt;
    };
    // One estimate per encoder: the chosen one's is the line, the fit and the space check; the
    // others wait until it is done, for the comparison beside the choice.
    struct EncoderEstimate
    {
        SizeEstimate *job = nullptr;
        EstimateState state = EstimateState::Idle;
        ResizeRequest requested;
        Estimate last;
    };
    // Made for this frame size and the stretch of the video now kept.
    bool madeFor(const Estimate &estimate, qint64 width, qint64 height) const;
    EncoderEstimate &estimateOf(Encoder encoder);
    const EncoderEstimate &estimateOf(Encoder encoder) const;
    EncoderEstimate &chosen() { return estimateOf(m_encoder); }
    const EncoderEstimate &chosen() const { return estimateOf(m_encoder); }
    // While held (stills, a resize) no estimate runs; the others also wait for the chosen one.
    void holdEstimates(bool held);
    void applyHolds();
    void cancelEstimates();
    // "H.264 about 12 MB · H.265 about 8 MB · AV1 about 6 MB", as far as they are known.
    QString comparisonText() const;

    std::array<EncoderEstimate, 3> m_estimates;
    Encoder m_encoder = Encoder::H264;
    bool m_estimatesHeld = false;
};
