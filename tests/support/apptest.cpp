/*
 * Opens files and plays user input against the real window, waiting on the delegate's signals
 * instead of fixed delays. launch() has to come first; Controls then finds the widgets by name,
 * and the other functions act on them or on the window. Signal spies are created before the action
 * they watch, because a signal may arrive before the call returns. Dialogs are found by searching
 * the window's children for a visible one.
 */
#include "apptest.h"

#include "app/appdelegate.h"
#include "app/doubleslider.h"
#include "transcode/resizejob.h"
#include "transcode/resizesession.h"
#include "views/imagedropview.h"

#include "testmedia.h"
#include "testsystem.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QtTest/qtestspontaneevent.h>

namespace AppTest {

namespace {

// A control the tests know by name; a renamed one stops every test at once, saying which.
template<typename T>
T *named(const QObject *parent, const char *name)
{
    // The search covers all descendants and matches type as well as name. qFatal ends the process,
    // so callers get a pointer that is never null.
    T *found = parent->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("The window has no %s named \"%s\"", T::staticMetaObject.className(), name);
    return found;
}

bool waitForStills(QSignalSpy &stills)
{
    // QSignalSpy::wait() only notices a further emission, so stills that were finished earlier
    // have to be checked first, or the wait would run into its timeout.
    return !stills.isEmpty() || stills.wait(longWaitMs);
}

bool waitForOpen(AppDelegate &delegate, const QString &path, bool allStills)
{
    QSignalSpy opened(&delegate, &AppDelegate::videoOpened);
    QSignalSpy stills(&delegate, &AppDelegate::stillsFinished);
    delegate.openVideo(QUrl::fromLocalFile(path));
    if (opened.isEmpty() && !opened.wait(longWaitMs))
        return false;
    // Exactly one videoOpened may have arrived; a second one makes the result false. A timeout
    // gives false too, so callers cannot tell it from a refusal.
    const bool accepted = opened.size() == 1 && opened.at(0).at(0).toBool();
    if (accepted && allStills && !waitForStills(stills))
        return false;
    return accepted;
}

} // namespace

std::unique_ptr<AppDelegate> launch(const QString &temporaryBase, RecordingDesktop::Calls *calls)
{
    // The tools are chosen before the delegate exists, and the recorder is installed before the
    // window shows, so nothing can reach the real desktop first. `calls` has to outlive the
    // delegate.
    TestMedia::useBuildTools();
    auto delegate = std::make_unique<AppDelegate>(temporaryBase);
    if (calls)
        delegate->setDesktopServices(std::make_unique<RecordingDesktop>(calls));
    delegate->window()->show();
    delegate->applicationDidFinishLaunching();
    return delegate;
}

bool open(AppDelegate &delegate, const QString &path)
{
    return waitForOpen(delegate, path, true);
}

bool openWindowUsable(AppDelegate &delegate, const QString &path)
{
    return waitForOpen(delegate, path, false);
}

// Sends the events a platform would: drag enter first, then the drop only if the view accepted the
// drag, otherwise a drag leave. Unlike waitForOpen(), a timeout gives an empty result, so false
// always means that the video was refused.
std::optional<bool> drop(AppDelegate &delegate, const QString &path, bool allStills)
{
    ImageDropView *view = Controls(delegate).posterView;
    // The events hold only a pointer to this data; it can live on the stack because sendEvent()
    // delivers before it returns.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    const QPoint centre = view->rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &enter);
    if (!enter.isAccepted()) {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(view, &leave);
        return std::nullopt;
    }
    QSignalSpy opened(&delegate, &AppDelegate::videoOpened);
    QSignalSpy stills(&delegate, &AppDelegate::stillsFinished);
    QDropEvent dropEvent(QPointF(centre), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &dropEvent);
    if (!dropEvent.isAccepted())
        return std::nullopt;
    if (opened.isEmpty() && !opened.wait(longWaitMs))
        return std::nullopt;
    const bool accepted = opened.constFirst().constFirst().toBool();
    if (accepted && allStills && !waitForStills(stills))
        return std::nullopt;
    return accepted;
}

// Members are initialised in the order the struct declares them, so window has to stay first and
// progressWindow ahead of the controls looked up inside it.
Controls::Controls(const AppDelegate &delegate)
    : window(delegate.window())
    , inputLBL(named<QLabel>(window, "inputLBL"))
    , widthTF(named<QLineEdit>(window, "widthTF"))
    , heightTF(named<QLineEdit>(window, "heightTF"))
    , proportionalCBX(named<QCheckBox>(window, "proportionalCBX"))
    , sliderTitleLBL(named<QLabel>(window, "sliderTitleLBL"))
    , sizeSLDR(named<DoubleSlider>(window, "sizeSLDR"))
    , sizePercentLBL(named<QLabel>(window, "sizePercentLBL"))
    , posterView(named<ImageDropView>(window, "posterView"))
    , posterPositionSlider(named<QSlider>(window, "posterPositionSlider"))
    , posterPositionSliderTBI(named<QAction>(window, "posterPositionSliderTBI"))
    , posterStateLBL(named<QLabel>(window, "posterStateLBL"))
    , openMenuBTN(named<QAction>(window, "openMenuBTN"))
    , openToolBarBTN(named<QAction>(window, "openToolBarBTN"))
    , saveMenuBTN(named<QAction>(window, "saveMenuBTN"))
    , saveBTN(named<QAction>(window, "saveBTN"))
    , helpBTN(named<QAction>(window, "helpBTN"))
    , helpMenuBTN(named<QAction>(window, "helpMenuBTN"))
    , quitMenuBTN(named<QAction>(window, "quitMenuBTN"))
    , progressWindow(named<QDialog>(window, "progressWindow"))
    , progressTitle(named<QLabel>(progressWindow, "progressTitle"))
    , progressBar(named<QProgressBar>(progressWindow, "progressBar"))
    , progressCancel(named<QPushButton>(progressWindow, "progressCancel"))
    , progressTimeLBL(named<QLabel>(progressWindow, "progressTimeLBL"))
{ }

QMessageBox *visibleAlert(const QWidget *window)
{
    // The latest one when several are up.
    QMessageBox *shown = nullptr;
    const QList<QMessageBox *> boxes = window->findChildren<QMessageBox *>();
    for (QMessageBox *box : boxes) {
        if (box->isVisible())
            shown = box;
    }
    return shown;
}

QFileDialog *visiblePanel(const QWidget *window)
{
    const QList<QFileDialog *> panels = window->findChildren<QFileDialog *>();
    for (QFileDialog *panel : panels) {
        if (panel->isVisible())
            return panel;
    }
    return nullptr;
}

bool choose(const QWidget *window, const QString &path)
{
    QFileDialog *panel = visiblePanel(window);
    if (!panel)
        return false;
    panel->selectFile(path);
    // Read before accept(), since confirming may lead to the file being created, and a new file
    // would then seem to need the replace question.
    const bool exists = QFileInfo::exists(path);
    // QFileDialog hides accept(); through QDialog it is the same virtual call.
    static_cast<QDialog *>(panel)->accept();
    // The save panel asks over itself before replacing a file; a refusal has no Replace.
    if (exists && panel->acceptMode() == QFileDialog::AcceptSave) {
        const QList<QMessageBox *> questions = panel->findChildren<QMessageBox *>();
        for (QMessageBox *question : questions) {
            if (question->isVisible() && clickButton(question, QStringLiteral("Replace")))
                break;
        }
    }
    return true;
}

bool clickButton(QMessageBox *box, const QString &title)
{
    const QList<QAbstractButton *> buttons = box->buttons();
    for (QAbstractButton *button : buttons) {
        // The title has to match exactly, including any "&" that marks a shortcut: "&Replace" is
        // not "Replace".
        if (button->text() == title) {
            QTest::mouseClick(button, Qt::LeftButton);
            return true;
        }
    }
    return false;
}

void click(QWidget *widget)
{
    QPoint point = widget->rect().center();
    if (auto *box = qobject_cast<QCheckBox *>(widget)) {
        // Only the box and its text take a click, not the empty rest of a wide row.
        QStyleOptionButton option;
        // Copies the widget's size, state and layout direction, so the style places the indicator
        // where it is drawn, also in a right-to-left layout.
        option.initFrom(box);
        point = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).center();
    }
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, point);
}

void pressCtrlQ(QWidget *window)
{
    // A modal window blocks input to the others, so it comes before the focus widget; the given
    // window is only the fallback when nothing has the focus.
    QWidget *target = QApplication::activeModalWidget();
    if (!target)
        target = QApplication::focusWidget();
    if (!target)
        target = window;
    QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier);
}

void typeInto(QLineEdit *field, const QString &text)
{
    field->setFocus(Qt::OtherFocusReason);
    // With everything selected, the first key replaces the old content. An empty `text` sends no
    // key, so the old content stays and is confirmed by Return.
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

void closeByUser(QWidget *window)
{
    QCloseEvent close;
    QSpontaneKeyEvent::setSpontaneous(&close);
    QCoreApplication::sendEvent(window, &close);
}

// Works in two steps, because each resize brings its own session: resizeStarted hands it over, and
// the inner connection then waits for its job. The session has to be announced before it launches
// the job, or the connection comes too late.
void onJobStarted(AppDelegate &delegate, QObject *context, std::function<void(const TranscodeRun &job)> handler)
{
    QObject::connect(&delegate, &AppDelegate::resizeStarted, context,
                     [context, handler = std::move(handler)](const ResizeSession *session) {
                         // The inner lambda copies the handler, so later sessions find it intact.
                         // Both connections use `context` and end with it.
                         QObject::connect(session, &ResizeSession::jobStarted, context,
                                          [handler](const TranscodeRun *job) { handler(*job); });
                     });
}

} // namespace AppTest
