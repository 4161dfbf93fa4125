#pragma once

#include "recordingdesktop.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AppDelegate;
class DoubleSlider;
class ImageDropView;
class QAction;
class QCheckBox;
class QDialog;
class QFileDialog;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMessageBox;
class QObject;
class QProgressBar;
class QPushButton;
class QSlider;
class QWidget;
class TranscodeRun;

// Driving the real window in tests.
namespace AppTest {

// How long an open or a resize of a test clip may take at most.
inline constexpr int longWaitMs = 120000;

// A delegate started as main() starts it, with the build's own tools: window shown, launch
// finished. With `calls`, play and reveal are recorded there instead of reaching the desktop.
std::unique_ptr<AppDelegate> launch(const QString &temporaryBase, RecordingDesktop::Calls *calls = nullptr);

// openVideo on a local path, waiting until the open has ended and, for a loaded video, until
// every still is made. True when the video was loaded, false when it was refused.
bool open(AppDelegate &delegate, const QString &path);
// The same, waiting only until the open has ended (the window usable, stills maybe still coming).
bool openWindowUsable(AppDelegate &delegate, const QString &path);

// Drags `path` over the poster view and drops it there, waiting as open() does (or only for the
// end of the open). Empty when the view refused the drag or the drop, or the open never ended;
// otherwise whether the open that followed loaded the video.
std::optional<bool> drop(AppDelegate &delegate, const QString &path, bool allStills);

// The window's controls, found by their object names.
struct Controls
{
    explicit Controls(const AppDelegate &delegate);

    QMainWindow *window;
    QLabel *inputLBL;
    QLineEdit *widthTF;
    QLineEdit *heightTF;
    QCheckBox *proportionalCBX;
    QLabel *sliderTitleLBL;
    DoubleSlider *sizeSLDR;
    QLabel *sizePercentLBL;
    ImageDropView *posterView;
    QSlider *posterPositionSlider;
    QAction *posterPositionSliderTBI;
    QLabel *posterStateLBL;
    QAction *openMenuBTN;
    QAction *openToolBarBTN;
    QAction *saveMenuBTN;
    QAction *saveBTN;
    QAction *helpBTN;
    QAction *helpMenuBTN;
    QAction *quitMenuBTN;
    QDialog *progressWindow;
    QLabel *progressTitle;
    QProgressBar *progressBar;
    QPushButton *progressCancel;
    QLabel *progressTimeLBL;
};

// The shown alert or panel on `window`, or nullptr.
QMessageBox *visibleAlert(const QWidget *window);
QFileDialog *visiblePanel(const QWidget *window);

// Puts `path` into the shown panel and confirms it. When the file exists, the panel's replace
// question comes up and is answered Replace. False when no panel is shown.
bool choose(const QWidget *window, const QString &path);

// Clicks the button `title` of `box`; false when it has none.
bool clickButton(QMessageBox *box, const QString &title);

// A left click where a user would click the widget: a check box on its box, anything else in
// its middle.
void click(QWidget *widget);

// Ctrl+Q as the user presses it: into whatever has the keyboard, a panel or an alert included.
void pressCtrlQ(QWidget *window);

// `text` typed into `field` over what it holds, then Return.
void typeInto(QLineEdit *field, const QString &text);

// A close as the window's own close button sends it (a spontaneous event, which a close by
// the program is not).
void closeByUser(QWidget *window);

// `handler` gets every transcoder job of `delegate` as it is launched, before its child writes
// anything, for as long as `context` lives.
void onJobStarted(AppDelegate &delegate, QObject *context, std::function<void(const TranscodeRun &job)> handler);

} // namespace AppTest
