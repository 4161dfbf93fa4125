#pragma once

#include "app/sizecontrols.h"
#include "probe/fileprobe.h"
#include "transcode/fitplan.h"
#include "util/diskspace.h"
#include "util/sizemodel.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class MainWindow;
class Opener;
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
    // The size offered beside the Fit in line was taken.
    void sizeTaken(qint64 width, qint64 height);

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
    // The estimate made for this frame size, in bytes; 0 when there is none.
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
    // True when the space for the resize falls short and the question is up instead.
    bool askForRoom(const QString &outputPath, const QString &privateFolder);

    MainWindow *m_window;
    ProgressSheet *m_sheet;
    std::function<QString()> m_stillsFolder;
    Opener *m_opener;
    SizeEstimate *m_estimate;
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
    // Idle: no estimate runs; Running: one for m_requested.
    enum class EstimateState { Idle, Running };
    EstimateState m_estimateState = EstimateState::Idle;
    std::pair<qint64, qint64> m_requested;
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
    };
    Estimate m_last;
};
