/*
 * Runs the application for a test and records what it reports about resizes, posters and desktop
 * calls. The constructor launches the delegate and connects its signals; a test then typically
 * calls drop(), save() and waitForResizeEnd() in that order and reads the counters or the alert.
 * Handlers are looked up when a signal arrives, so they can be set after construction, but before
 * the step they are to observe.
 */
#include "appharness.h"

#include "app/appdelegate.h"
#include "app/mainwindow.h"
#include "transcode/resizejob.h"
#include "transcode/resizesession.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

// The launch keeps a pointer to m_desktopCalls and m_controls is found in *m_app, so the header
// has to declare the three members in this order. Destruction runs backwards, so the calls outlive
// the delegate.
AppHarness::AppHarness(const QString &temporaryBase, QObject *parent)
    : QObject(parent)
    , m_app(AppTest::launch(temporaryBase, &m_desktopCalls))
    , m_controls(*m_app)
{
    m_app->window()->resize(900, 600);
    connect(m_app.get(), &AppDelegate::resizeFinished, this, [this](bool succeeded) {
        ++m_resizeEnds;
        m_lastResizeSucceeded = succeeded;
    });
    connect(m_app.get(), &AppDelegate::resizeStarted, this, [this] {
        if (m_sheetHandler)
            m_sheetHandler();
    });
    connect(qobject_cast<MainWindow *>(m_app->window()), &MainWindow::posterShown, this,
            [this](int n) { m_postersShown << n; });
    AppTest::onJobStarted(*m_app, this, [this](const TranscodeRun &job) {
        connect(&job, &ResizeJob::standardErrorChunk, this, [this](const QByteArray &chunk) {
            if (m_stderrHandler)
                m_stderrHandler(chunk);
        });
        if (m_jobHandler)
            m_jobHandler(job);
    });
}

AppHarness::~AppHarness()
{
    dismissAlerts();
}

AppDelegate &AppHarness::app()
{
    return *m_app;
}

const AppTest::Controls &AppHarness::controls() const
{
    return m_controls;
}

std::optional<bool> AppHarness::drop(const QString &path)
{
    return AppTest::drop(*m_app, path, true);
}

QList<int> AppHarness::postersShown() const
{
    return m_postersShown;
}

bool AppHarness::save(const QString &path)
{
    // choose() looks for the panel as soon as trigger() returns, without waiting. A disabled
    // action opens none, and save() then returns false.
    m_controls.saveBTN->trigger();
    return AppTest::choose(m_app->window(), path);
}

bool AppHarness::waitForResizeEnd(int timeoutMs)
{
    // A job that cannot even begin (no file can be made beside the output) ends with its alert
    // and no sheet.
    const int before = m_resizeEnds;
    // Only an end after this call counts: with m_resizeEnds at 2, the wait is for 3. The alert
    // alone is not enough, since it may be up while a session still runs or the sheet is still
    // showing.
    const auto ended = [this, before] {
        const ResizeSession *session = m_app->resizeSession();
        const bool running = session && session->isRunning();
        return m_resizeEnds > before || (alert() && !running && !m_controls.progressWindow->isVisible());
    };
    return QTest::qWaitFor(ended, timeoutMs);
}

int AppHarness::resizeEnds() const
{
    return m_resizeEnds;
}

std::optional<bool> AppHarness::lastResizeSucceeded() const
{
    return m_lastResizeSucceeded;
}

void AppHarness::onStandardError(std::function<void(const QByteArray &)> handler)
{
    m_stderrHandler = std::move(handler);
}

void AppHarness::onResizingSheetShown(std::function<void()> handler)
{
    m_sheetHandler = std::move(handler);
}

void AppHarness::onJobStarted(std::function<void(const TranscodeRun &)> handler)
{
    m_jobHandler = std::move(handler);
}

void AppHarness::clickCancel()
{
    m_controls.progressCancel->click();
}

QMessageBox *AppHarness::alert() const
{
    return AppTest::visibleAlert(m_app->window());
}

QString AppHarness::alertMessage() const
{
    const QMessageBox *box = alert();
    return box ? box->text() : QString();
}

QString AppHarness::alertInformative() const
{
    const QMessageBox *box = alert();
    return box ? box->informativeText() : QString();
}

void AppHarness::dismissAlerts()
{
    // Looks again after every click, so stacked alerts, and one raised by closing another, are
    // dismissed too. Each box needs at least one button.
    while (QMessageBox *box = alert()) {
        box->buttons().constFirst()->click();
        QCoreApplication::processEvents();
    }
    // Closed boxes delete themselves later.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool AppHarness::desktopUsed() const
{
    return !m_desktopCalls.opened.isEmpty() || !m_desktopCalls.revealed.isEmpty();
}
