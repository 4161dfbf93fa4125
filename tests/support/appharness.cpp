#include "appharness.h"

#include "app/desktopservices.h"
#include "views/imagedropview.h"

#include <QAbstractButton>
#include <QAction>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

namespace {

constexpr int openTimeoutMs = 120000;

// Nothing the tests do may start the desktop's player or file manager.
class RecordingDesktop final : public DesktopServices
{
public:
    explicit RecordingDesktop(std::shared_ptr<bool> used)
        : m_used(std::move(used))
    {
    }
    void openFile(const QString &) override { *m_used = true; }
    void revealFile(const QUrl &) override { *m_used = true; }

private:
    std::shared_ptr<bool> m_used;
};

} // namespace

AppHarness::AppHarness(const QString &temporaryBase, QObject *parent)
    : QObject(parent)
    , m_app(std::make_unique<AppDelegate>(temporaryBase))
    , m_desktopUsed(std::make_shared<bool>(false))
{
    m_app->setDesktopServices(std::make_unique<RecordingDesktop>(m_desktopUsed));
    m_app->window->resize(900, 600);
    m_app->window->show();
    m_app->applicationDidFinishLaunching();
    m_app->progressWindow->installEventFilter(this);
    connect(m_app.get(), &AppDelegate::resizeFinished, this, [this](bool succeeded) {
        ++m_resizeEnds;
        m_lastResizeSucceeded = succeeded;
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

std::optional<bool> AppHarness::drop(const QString &path)
{
    ImageDropView *view = m_app->posterView;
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

    QSignalSpy opened(m_app.get(), &AppDelegate::videoOpened);
    QDropEvent dropEvent(QPointF(centre), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &dropEvent);
    if (!dropEvent.isAccepted())
        return std::nullopt;
    if (!opened.wait(openTimeoutMs) && opened.isEmpty())
        return std::nullopt;
    return opened.constFirst().constFirst().toBool();
}

bool AppHarness::save(const QString &path)
{
    m_app->saveBTN->trigger();
    QFileDialog *panel = nullptr;
    for (QFileDialog *candidate : m_app->window->findChildren<QFileDialog *>()) {
        if (candidate->isVisible())
            panel = candidate;
    }
    if (!panel)
        return false;
    panel->setOption(QFileDialog::DontConfirmOverwrite);
    panel->selectFile(path);
    // accept() is protected in QFileDialog; the base's public slot reaches the same override.
    static_cast<QDialog *>(panel)->accept();
    return true;
}

bool AppHarness::waitForResizeEnd(int timeoutMs)
{
    // A job that cannot even begin (no file can be made beside the output) ends with its alert
    // and no sheet.
    const int before = m_resizeEnds;
    const auto ended = [this, before] {
        const bool running = m_app->globalProcess && m_app->globalProcess->isRunning();
        return m_resizeEnds > before || (alert() && !running && !m_app->progressWindow->isVisible());
    };
    const QDeadlineTimer deadline(timeoutMs);
    while (!ended() && !deadline.hasExpired())
        QTest::qWait(10);
    return ended();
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

void AppHarness::onJobStarted(std::function<void(ResizeJob &)> handler)
{
    m_jobHandler = std::move(handler);
}

void AppHarness::clickCancel()
{
    m_app->progressCancel->click();
}

bool AppHarness::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_app->progressWindow && event->type() == QEvent::Show
        && m_app->progressTitle->text() == QStringLiteral("Resizing Video...")) {
        if (m_sheetHandler)
            m_sheetHandler();
        // The job is made right after the sheet opens. Posted events run before the pipe's notifier
        // in the next round of the event loop, so its first chunk is heard.
        QMetaObject::invokeMethod(this, [this] {
            ResizeJob *job = m_app->globalProcess.data();
            if (!job || job == m_watchedJob)
                return;
            m_watchedJob = job;
            connect(job, &ResizeJob::standardErrorChunk, this, [this](const QByteArray &chunk) {
                if (m_stderrHandler)
                    m_stderrHandler(chunk);
            });
            if (m_jobHandler)
                m_jobHandler(*job);
        }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

QMessageBox *AppHarness::alert() const
{
    QMessageBox *shown = nullptr;
    for (QMessageBox *box : m_app->window->findChildren<QMessageBox *>()) {
        if (box->isVisible())
            shown = box;
    }
    return shown;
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
    while (QMessageBox *box = alert()) {
        box->buttons().constFirst()->click();
        QCoreApplication::processEvents();
    }
    // Closed boxes delete themselves later.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool AppHarness::desktopUsed() const
{
    return *m_desktopUsed;
}
