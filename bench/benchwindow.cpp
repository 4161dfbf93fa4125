/*
 * Drives the application's window through opening and resizing a video and turns the moments it
 * passes into OpenRun and ResizeRun figures. Signal handlers stamp the meter's clock and call
 * wake(), which quits the event loop waitUntil() is running, so that its condition is tested
 * again. The times and the stall figures come from the same meter, so they can be subtracted and
 * used as its ranges. open() resets the marks that finishOpen() reads, so finishOpen() must run
 * before another open() starts.
 */
#include "benchwindow.h"

#include "firstpicture.h"

#include "transcode/resizejob.h"
#include "transcode/resizesession.h"
#include "views/imagedropview.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include <cstdio>

#include <sys/resource.h>

namespace {

constexpr int openTimeoutMs = 180'000;
constexpr int resizeTimeoutMs = 1'800'000;

// User plus system time; 2 s and 5 us of it give 2'000'005'000 ns. RUSAGE_CHILDREN counts a child
// only once it has been waited for, so callers take the difference of two readings.
qint64 cpuNs(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    const auto ns = [](const timeval &t) { return qint64(t.tv_sec) * 1'000'000'000 + qint64(t.tv_usec) * 1000; };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

void say(const QString &message)
{
    std::fprintf(stderr, "plenmoor_bench: %s\n", qPrintable(message));
}

// Null when no such child exists, after saying so on standard error; the callers here that
// dereference the result check it first.
template<typename T>
T *named(const QObject *parent, const char *name)
{
    T *child = parent->findChild<T *>(QString::fromLatin1(name));
    if (!child)
        say(QStringLiteral("the window has no %1").arg(QString::fromLatin1(name)));
    return child;
}

QFileDialog *visiblePanel(const QWidget *window)
{
    for (QFileDialog *panel : window->findChildren<QFileDialog *>()) {
        if (panel->isVisible())
            return panel;
    }
    return nullptr;
}

// As typed: the text, then Return, which commits the field.
void type(QLineEdit *field, const QString &text)
{
    field->setText(text);
    // setText() clears the modified flag, so this has to come after it for the field to look
    // edited by hand.
    field->setModified(true);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // sendEvent() delivers before it returns, which is what lets typeWidth() time the field's
    // reaction with two clock readings.
    QCoreApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(field, &release);
}

} // namespace

BenchWindow::BenchWindow(bool threadTimes)
    : m_sheet(named<QDialog>(m_delegate.window(), "progressWindow"), m_meter)
    , m_picture(new FirstPicture(named<ImageDropView>(m_delegate.window(), "posterView"), m_meter))
{
    QObject::connect(&m_delegate, &AppDelegate::videoOpened, &m_context, [this](bool accepted) {
        // Having a value ends the wait in open(); the value itself says whether the video was
        // accepted, so a refusal does not run into the timeout.
        m_accepted = accepted;
        m_usableAt = m_meter.now();
        wake();
    });
    QObject::connect(&m_delegate, &AppDelegate::stillsFinished, &m_context, [this] {
        m_stillsAt = m_meter.now();
        wake();
    });
    m_delegate.window()->show();
    m_delegate.applicationDidFinishLaunching();
    m_meter.recordThreadTimes(threadTimes);
    m_meter.start();
    settle(200);
}

BenchWindow::~BenchWindow() = default;

AppDelegate &BenchWindow::delegate()
{
    return m_delegate;
}

QMainWindow *BenchWindow::window() const
{
    return m_delegate.window();
}

const StallMeter &BenchWindow::meter() const
{
    return m_meter;
}

// This loop is not entered in m_waiting, so a wake() from a signal does not cut the pause short.
void BenchWindow::settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void BenchWindow::wake()
{
    // Null outside waitUntil(). A signal that comes then leaves just its mark, which the next wait
    // finds on its first test.
    if (m_waiting)
        m_waiting->quit();
}

// Tests done() on entry, so something that has already happened costs no wait, and again after
// each wake(); there is no polling. The time limit ends the loop through the same wake().
bool BenchWindow::waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    bool timedOut = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &limit, [this, &timedOut] {
        timedOut = true;
        wake();
    });
    limit.start(timeoutMs);
    while (!done() && !timedOut) {
        QEventLoop loop;
        m_waiting = &loop;
        loop.exec();
        m_waiting = nullptr;
    }
    // Asked once more, so a condition met just as the limit ran out still counts as success.
    return done();
}

bool BenchWindow::stillsMade() const
{
    return m_stillsAt >= 0;
}

OpenRun BenchWindow::open(const QString &video, Until until)
{
    // The marks of the previous open must be gone before openVideo(), or the waits below would end
    // on old values. The clock is read last, which keeps this preparation out of the measured
    // time.
    m_accepted.reset();
    m_usableAt = -1;
    m_stillsAt = -1;
    m_picture->arm();
    m_own0 = cpuNs(RUSAGE_SELF);
    m_tools0 = cpuNs(RUSAGE_CHILDREN);
    m_openedAt = m_meter.now();
    // Returns at once now: the probe and the stills report from the event loop.
    m_delegate.openVideo(QUrl::fromLocalFile(video));

    OpenRun run;
    run.startedAt = m_openedAt;
    if (!waitUntil([this] { return m_accepted.has_value(); }, openTimeoutMs)) {
        say(QStringLiteral("no videoOpened within %1 s").arg(openTimeoutMs / 1000));
        // Leaves usableNs at -1, which tells a timeout from a refusal: both have accepted false,
        // but a refusal has its time filled in.
        return run;
    }
    run.accepted = *m_accepted;
    run.usableNs = m_usableAt - m_openedAt;
    if (run.accepted && until == Until::StillsMade)
        finishOpen(run);
    return run;
}

void BenchWindow::finishOpen(OpenRun &run)
{
    if (!run.accepted)
        return;
    if (!waitUntil([this] { return m_stillsAt >= 0; }, openTimeoutMs)) {
        say(QStringLiteral("the stills were not all made within %1 s").arg(openTimeoutMs / 1000));
        return;
    }
    // Read before the waits below, so that their CPU time is not charged to the open.
    run.ownCpuNs = cpuNs(RUSAGE_SELF) - m_own0;
    run.toolsCpuNs = cpuNs(RUSAGE_CHILDREN) - m_tools0;
    // The start still is decoded off the main thread and may be painted after the last still.
    waitUntil([this] { return m_picture->paintedAt() >= 0; }, 2000);
    settle(100);

    const qint64 t0 = m_openedAt;
    // A showing from before this open does not count. With t0 at 5'000, the sheet last shown at
    // 3'000 and the controls usable at 9'000, the probe is given 4'000.
    const qint64 probeEnd = m_sheet.lastShown() > t0 ? m_sheet.lastShown() : m_usableAt;
    run.probeNs = probeEnd - t0;
    run.totalNs = m_stillsAt - t0;
    if (m_picture->paintedAt() >= 0) {
        run.firstPictureNs = m_picture->paintedAt() - t0;
        run.firstPaintStallNs = m_meter.stallAround(m_picture->paintedAt()).latenessNs;
    }
    // Without a paint the second value is -1 and the last still decides. A later paint extends the
    // range searched for stalls, but not totalNs.
    const qint64 end = std::max(m_stillsAt, m_picture->paintedAt());
    const StallMeter::Stall stall = m_meter.longestStall({t0, end});
    run.stallNs = stall.latenessNs;
    run.stallEndNs = stall.endedAt - t0;
    run.probeSpanStallNs = m_meter.longestStall({t0, probeEnd}).latenessNs;
}

// Success is judged by the delegate's size state, not by what was typed, so a value the
// application changed or refused makes this false.
bool BenchWindow::setSize(qint64 width, qint64 height)
{
    QLineEdit *widthField = named<QLineEdit>(window(), "widthTF");
    QLineEdit *heightField = named<QLineEdit>(window(), "heightTF");
    if (!widthField || !heightField || !widthField->isEnabled())
        return false;
    const auto matches = [&] {
        const SizeState &state = m_delegate.sizeState();
        return state.widthText == QString::number(width) && state.heightText == QString::number(height);
    };
    type(widthField, QString::number(width));
    // The proportional rule gives the height from the width; another shape needs both typed.
    if (!matches())
        type(heightField, QString::number(height));
    if (!matches()) {
        say(QStringLiteral("the size fields show %1 x %2, not %3 x %4")
                .arg(m_delegate.sizeState().widthText, m_delegate.sizeState().heightText)
                .arg(width)
                .arg(height));
        return false;
    }
    return true;
}

qint64 BenchWindow::typeWidth(qint64 width)
{
    QLineEdit *widthField = named<QLineEdit>(window(), "widthTF");
    if (!widthField || !widthField->isEnabled())
        return -1;
    const qint64 t0 = m_meter.now();
    type(widthField, QString::number(width));
    return m_meter.now() - t0;
}

// Gives nothing when the resize could not be started or did not end in time. One that ended badly
// still gives a run, with succeeded false.
std::optional<ResizeRun> BenchWindow::resize(const QString &output, qint64 width, qint64 height,
                                             const std::function<void(qint64 pid)> &started)
{
    if (!setSize(width, height))
        return std::nullopt;
    QAction *save = named<QAction>(window(), "saveBTN");
    if (!save || !save->isEnabled()) {
        say(QStringLiteral("the save button is not enabled"));
        return std::nullopt;
    }
    save->trigger();
    // Looked for as soon as trigger() returns, so the action must show its panel without blocking.
    QFileDialog *panel = visiblePanel(window());
    if (!panel) {
        say(QStringLiteral("no save panel came up"));
        return std::nullopt;
    }
    panel->selectFile(output);
    // Going on with another selection would write to a path the caller did not name.
    if (panel->selectedFiles() != QStringList{output}) {
        say(QStringLiteral("the save panel chose %1, not %2").arg(panel->selectedFiles().join(u','), output));
        panel->reject();
        return std::nullopt;
    }

    ResizeRun run;
    bool ended = false;
    qint64 jobEnded = -1;
    // Declared after the locals the handlers capture by reference, so it is destroyed first and
    // cuts the connections before those locals go, on the timeout path too.
    QObject receiver;
    QObject::connect(&m_delegate, &AppDelegate::resizeStarted, &receiver, [&](const ResizeSession *session) {
        QObject::connect(session, &ResizeSession::jobStarted, &receiver, [&](const TranscodeRun *job) {
            // `job` is captured by value because the parameter is gone by the time launched()
            // arrives.
            QObject::connect(job, &ResizeJob::launched, &receiver, [&, job](bool ok) {
                if (ok)
                    run.transcoderPid = job->processId();
                if (ok && started)
                    started(run.transcoderPid);
            });
            QObject::connect(job, &ResizeJob::finished, &receiver, [&] { jobEnded = m_meter.now(); });
        });
    });
    QObject::connect(&m_delegate, &AppDelegate::resizeFinished, &receiver, [&](bool succeeded) {
        run.succeeded = succeeded;
        ended = true;
        wake();
    });
    const qint64 t0 = m_meter.now();
    // QFileDialog hides accept(); through QDialog it is the same virtual call.
    static_cast<QDialog *>(panel)->accept();
    if (!waitUntil([&ended] { return ended; }, resizeTimeoutMs)) {
        say(QStringLiteral("the resize did not end within %1 s").arg(resizeTimeoutMs / 1000));
        return std::nullopt;
    }
    // Taken before the pauses and the closing of the alert, which therefore stay out of totalNs.
    const qint64 t2 = m_meter.now();
    settle(100);
    // The completion alert would wait for a click.
    for (QMessageBox *box : window()->findChildren<QMessageBox *>())
        box->close();
    settle(50);

    run.confirmedAt = t0;
    // If no job reported its end, the whole time stands in. With t0 at 1'000 and t2 at 9'000, a
    // job ending at 8'000 gives 7'000, and none gives 8'000.
    run.runnerNs = (jobEnded >= 0 ? jobEnded : t2) - t0;
    run.totalNs = t2 - t0;
    const StallMeter::Stall stall = m_meter.longestStall({t0, t2});
    run.stallNs = stall.latenessNs;
    run.stallEndNs = stall.endedAt - t0;
    return run;
}
