#pragma once

#include "transcode/encoder.h"
#include "util/sizemodel.h"

#include <QFutureWatcher>
#include <QImage>
#include <QMainWindow>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QueueModel;
class QueuePanel;

namespace Ui {
class MainWindow;
}

// The main window over its interface file. It keeps its controls to itself: what the user asks
// for comes out as signals, and the controller tells it what to show.
class MainWindow final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The size slider's range, which the size rules clamp to.
    double sizeSliderMinimum() const;
    double sizeSliderMaximum() const;

    // Nothing loaded: every control disabled, the fields and the read-outs empty, no file name,
    // the poster slider at 6 and the poster view cleared down to its hint.
    void resetControls();
    // A video is loaded: the controls enabled, the poster slider at `still`, that still shown.
    void enableControls(int still);
    void setInputSize(qint64 width, qint64 height);
    // The loaded video's length, for the shown still's time beside the still slider; 0 hides it.
    // With its frame rate (0: 25 is taken), the Keep handles move over its frames; the whole
    // video is kept again.
    void setVideoDuration(double seconds, double framesPerSecond = 0);
    // The stretch the controller keeps, in seconds (no start: the video's; no end: its end).
    void showPart(std::optional<double> start, std::optional<double> end);
    // The frame at a handle, made at `seconds` as partFrameWanted() asked, is in the file at
    // `path`: shown unless a newer one was asked for since or the poster slider moved.
    void showPartFrame(double seconds, const QString &path);
    // The input's dynamic range under its size ("HDR (HLG)"); empty text hides it.
    void setInputRange(const QString &text);
    // The loaded video's file: its name in the title and above the size controls.
    void setInputFile(const QString &path);
    // A short line in the poster view ("No preview: …"); empty text hides it.
    void setPosterMessage(const QString &text);
    // A passing word in the status bar ("Resize cancelled").
    void showStatus(const QString &text);
    // While a sheet is up the window takes no other work, but it can still be quit (the sheet is
    // not modal, so that Ctrl+Q and the close button reach the window) and, while analysing, a
    // dropped file is still taken.
    enum class Work { None, Analysing, Resizing };
    void setWork(Work work);
    void showSize(const SizeState &state);
    void focusField(SizeField field);

    // The foretold output size beside the size controls ("Estimated size: about 6.5 MB",
    // "Estimating…"); empty hides it. Also on the save button's tooltip.
    void setEstimate(const QString &text);
    // The encoder chosen for the one video and the queue alike.
    void showEncoder(Encoder encoder);
    // The one video's size with each encoder, beside the choice; empty hides it.
    void setEncoderEstimates(const QString &text);
    // The "Fit in N MB" option as the controller keeps it.
    void showFit(bool on, const QString &limitText);
    // A frame size that the limit would take, offered under the estimate as "Use W x H"; 0 x 0
    // hides the offer. A click comes as suggestionTaken().
    void offerSize(qint64 width, qint64 height);
    // Why the fields' size cannot be encoded, beside them; while there is one, Save is off and
    // its tooltip says why. Empty text: none.
    void showSizeProblem(const QString &text);

    // One video, or a queue of several with one size rule for all: the queue list appears under
    // the poster, the rule's choice in the panel, and Save becomes "Resize All".
    enum class Mode { Single, Queue };
    void setMode(Mode mode);
    Mode mode() const { return m_mode; }
    // The queue's rule: each video scaled by the slider's percentage, or fitted within the fields'
    // width x height. Shown as the controller keeps it; a choice of the user comes as ruleChosen().
    void showRule(bool fitWithin);
    // The queue's rows, shown in the list under the poster.
    void setQueueModel(QueueModel *model);
    int selectedQueueRow() const;
    // While the queue runs: the rule and the fields wait, the list and the cancels stay usable.
    void setQueueRunning(bool running);
    // The poster view shows this image (a queue row's still); null clears it to `placeholder`.
    void showQueueStill(const QImage &image, const QString &placeholder);
    // The queue's "Fit each in N MB" as its controller keeps it.
    void showQueueFit(bool on, const QString &limitText);
    // Under the queue's list: what the run has done ("2 of 5 videos · …"; no percent hides the
    // bar), and a note on the files left out; empty hides each.
    void showQueueProgress(std::optional<double> percent, const QString &text);
    void showQueueNote(const QString &text);

    // Where the stills are; they count as made once stillReady() has said so.
    void setStillsFolder(const QString &folder);
    // A new set of stills is being made: none is ready.
    void beginStills();
    void stillReady(int n);
    void endStills();
    // Until still n is ready, the picture at `path` is shown in its place.
    void showStandIn(int n, const QString &path);

signals:
    void openRequested();
    void saveRequested();
    void helpRequested();
    // Ctrl+Q, the Quit command or the window's close button.
    void quitRequested();
    void fieldClicked(SizeField field);
    void widthCommitted(const QString &text);
    void heightCommitted(const QString &text);
    void proportionalClicked(bool on);
    void sizeSliderMoved(double percent);
    // The still at the poster slider's position is on screen (or, when its file is missing, the
    // view was emptied).
    void posterShown(int n);
    // The user moved a handle, set an end at the shown frame (I, O) or took the whole again:
    // the stretch wanted, in seconds of the video (no start: its start; no end: its end).
    void partEdited(std::optional<double> start, std::optional<double> end);
    // A handle moved: the frame at it, at `seconds`, should be shown.
    void partFrameWanted(double seconds);
    void encoderChosen(Encoder encoder);
    void fitToggled(bool on);
    void fitLimitEdited(const QString &text);
    void suggestionTaken(qint64 width, qint64 height);
    void ruleChosen(bool fitWithin);
    void queueRowSelected(int index);
    void cancelRowRequested(int index);
    void cancelAllRequested();
    // Files dropped on the queue's list: they join it.
    void queueFilesDropped(const QStringList &paths);
    void queueFitToggled(bool on);
    void queueFitLimitEdited(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildPosterSlider();
    void watchField(QLineEdit *field, void (MainWindow::*committed)(const QString &));
    void showPosterStill();
    void updatePosterState();
    void updateStillTime();
    void buildPartRow(class QGridLayout *layout, QWidget *box);
    // Frames of the video and seconds of one, in the Keep slider's terms.
    double frameSeconds() const;
    int frameAt(double seconds) const;
    void updatePartText();
    void updatePartActions();
    // The I and O keys: the stretch kept starts at, or ends after, the frame the view shows.
    void setPartEnd(bool start);
    void emitPart();
    void decode(int n, const QString &path);
    void updateActions();
    void updateSaveToolTip();
    void updateFileName();
    void showPercent(const SizeState &state);
    void buildQueuePanel();

    std::unique_ptr<Ui::MainWindow> m_ui;
    class QSlider *m_posterSlider = nullptr;
    class QAction *m_posterSliderItem = nullptr;
    QLabel *m_posterState = nullptr;
    QLabel *m_stillTime = nullptr;
    double m_duration = 0;
    double m_frameRate = 25;
    class PartSlider *m_partSlider = nullptr;
    QLabel *m_partText = nullptr;
    class QToolButton *m_partReset = nullptr;
    class QAction *m_partStart = nullptr;
    class QAction *m_partEnd = nullptr;
    class QAction *m_partWhole = nullptr;
    // The frame the view shows: a still's, or the one at a handle (its time asked for last).
    int m_shownFrame = 0;
    double m_partFrameTime = -1;
    QString m_stillsFolder;
    QSet<int> m_readyStills;
    // A picture shown for a still not yet made (showStandIn); 0: none.
    int m_standInStill = 0;
    QString m_standInPath;
    bool m_makingStills = false;
    // A video is loaded: its size is known and the fields show it.
    bool m_canSave = false;
    // What the estimate line says, and why the size cannot be saved (empty: it can).
    QString m_estimateText;
    QString m_sizeProblem;
    qint64 m_offeredWidth = 0;
    qint64 m_offeredHeight = 0;
    QString m_inputFile;
    Work m_work = Work::None;
    Mode m_mode = Mode::Single;
    bool m_queueRunning = false;
    QueuePanel *m_queuePanel = nullptr;
    // The still being decoded for the view, off this thread, from this file; partFrameStill for the
    // frame at a handle.
    static constexpr int partFrameStill = -1;
    int m_decoding = 0;
    QString m_decodingPath;
    // The view shows the stand-in of this still (0: none).
    int m_showingStandIn = 0;
    struct Decoded
    {
        QImage image;
        QImage fitted;
    };
    QFutureWatcher<Decoded> m_decode;
};
