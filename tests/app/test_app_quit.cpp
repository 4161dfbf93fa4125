#include "app/appdelegate.h"
#include "app/queuecontroller.h"
#include "app/quitsignals.h"
#include "transcode/posterstills.h"
#include "transcode/resizejob.h"
#include "util/mediatools.h"

#include "apptest.h"
#include "testmedia.h"
#include "testsystem.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>

using namespace AppTest;
using namespace TestSystem;

namespace {

enum class State { Idle, Analysing, PanelOpen, Resizing, QueueRunning, AlertUp };
enum class Way { CtrlQ, CloseButton, Sigterm, Sigint, Sighup };
// When the real application gets its signal.
enum class Moment { Starting, Opening, Loaded };

// What a quit may take in any state, however busy the machine: it waits for no tool.
constexpr int quitWithinMs = 2000;

int signalOf(Way way)
{
    return way == Way::Sigterm ? SIGTERM : way == Way::Sigint ? SIGINT : SIGHUP;
}

// Tool processes of this test that are still there, zombies included.
bool noToolsLeft()
{
    return childProcesses().isEmpty();
}

} // namespace

Q_DECLARE_METATYPE(State)
Q_DECLARE_METATYPE(Way)
Q_DECLARE_METATYPE(Moment)

// Quit in every state and by every way: the tools are stopped and reaped, the work file and the
// private folder are gone, and the controller is ready to end without waiting for the tools. While a
// resize runs, Ctrl+Q and the close button ask first; a signal does not.
class TestAppQuit final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void quitInEveryState_data();
    void quitInEveryState();
    void keepWorkingKeepsTheResize();
    void signalsEndTheRealApplication_data();
    void signalsEndTheRealApplication();

private:
    QString base() const { return m_dir.filePath(QStringLiteral("runtime")); }
    // Launched, with the window brought into `state`; the output folder for a resize.
    std::unique_ptr<AppDelegate> into(State state, const QString &outputFolder);

    QTemporaryDir m_dir;
    QString m_clip;
    QString m_otherClip;
    QString m_hangingTools;
};

void TestAppQuit::initTestCase()
{
    QVERIFY(m_dir.isValid());
    TestMedia::useBuildTools();
    m_clip = m_dir.filePath(QStringLiteral("clip.mp4"));
    QVERIFY(TestMedia::make(m_clip, {320, 180, 1, 2}));
    m_otherClip = m_dir.filePath(QStringLiteral("other.mp4"));
    QVERIFY(TestMedia::make(m_otherClip, {180, 320, 1, 2}));
    // A transcoder that never ends: the stills or the resize stay under way until the quit.
    m_hangingTools = m_dir.filePath(QStringLiteral("hanging-tools"));
    QVERIFY(makeToolFolder(m_hangingTools, QStringLiteral("creator"), "#!/bin/sh\nexec sleep 600\n"));
}

void TestAppQuit::cleanup()
{
    TestMedia::useBuildTools();
}

std::unique_ptr<AppDelegate> TestAppQuit::into(State state, const QString &outputFolder)
{
    auto delegate = launch(base());
    const Controls c(*delegate);
    switch (state) {
    case State::Idle:
        if (!open(*delegate, m_clip))
            return nullptr;
        break;
    case State::Analysing:
        MediaTools::setResourceFolder(m_hangingTools);
        delegate->openVideo(QUrl::fromLocalFile(m_clip));
        if (!QTest::qWaitFor([&] { return c.progressWindow->isVisible(); }, longWaitMs) || childProcesses().isEmpty())
            return nullptr;
        break;
    case State::PanelOpen:
        if (!open(*delegate, m_clip))
            return nullptr;
        c.saveBTN->trigger();
        if (!visiblePanel(c.window))
            return nullptr;
        break;
    case State::Resizing: {
        if (!open(*delegate, m_clip))
            return nullptr;
        MediaTools::setResourceFolder(m_hangingTools);
        bool running = false;
        onJobStarted(*delegate, this, [&running](const TranscodeRun &job) {
            connect(&job, &ResizeJob::launched, &job, [&running](bool ok) { running = ok; });
        });
        c.saveBTN->trigger();
        if (!choose(c.window, outputFolder + QStringLiteral("/out.mp4")))
            return nullptr;
        if (!QTest::qWaitFor([&] { return running; }, longWaitMs) || entriesOf(outputFolder).size() != 1)
            return nullptr;
        break;
    }
    case State::QueueRunning: {
        delegate->openVideos({QUrl::fromLocalFile(m_clip), QUrl::fromLocalFile(m_otherClip)});
        const BatchQueue *queue = delegate->queueController()->queue();
        if (!QTest::qWaitFor([&] { return queue->rowCount() == 2 && !queue->isProbing(); }, longWaitMs))
            return nullptr;
        MediaTools::setResourceFolder(m_hangingTools);
        c.saveBTN->trigger();
        if (!choose(c.window, outputFolder))
            return nullptr;
        // A row's work file is there and its tool runs (two rows at once on a larger machine). The
        // tool starts on the turn of the event loop after its work file is made.
        if (!QTest::qWaitFor(
                [&] { return queue->isRunning() && !entriesOf(outputFolder).isEmpty() && !childProcesses().isEmpty(); },
                longWaitMs))
            return nullptr;
        break;
    }
    case State::AlertUp:
        c.helpBTN->trigger();
        if (!visibleAlert(c.window))
            return nullptr;
        break;
    }
    return delegate;
}

void TestAppQuit::quitInEveryState_data()
{
    QTest::addColumn<State>("state");
    QTest::addColumn<Way>("way");
    QTest::addColumn<bool>("asks");

    const struct
    {
        const char *name;
        State state;
    } states[] = {
        {"idle", State::Idle},         {"analysing", State::Analysing},        {"panel open", State::PanelOpen},
        {"resizing", State::Resizing}, {"queue running", State::QueueRunning}, {"alert up", State::AlertUp}};
    const struct
    {
        const char *name;
        Way way;
    } ways[] = {{"Ctrl+Q", Way::CtrlQ},
                {"close button", Way::CloseButton},
                {"SIGTERM", Way::Sigterm},
                {"SIGINT", Way::Sigint},
                {"SIGHUP", Way::Sighup}};
    for (const auto &state : states) {
        for (const auto &way : ways) {
            // A window-modal panel or alert holds the window system's close request for the
            // window it covers; its own close button closes it instead.
            if (way.way == Way::CloseButton && (state.state == State::PanelOpen || state.state == State::AlertUp))
                continue;
            const bool asks = (state.state == State::Resizing || state.state == State::QueueRunning)
                              && (way.way == Way::CtrlQ || way.way == Way::CloseButton);
            QTest::addRow("%s, %s", state.name, way.name) << state.state << way.way << asks;
        }
    }
}

void TestAppQuit::quitInEveryState()
{
    QFETCH(State, state);
    QFETCH(Way, way);
    QFETCH(bool, asks);

    QTemporaryDir out;
    QVERIFY(out.isValid());
    auto delegate = into(state, out.path());
    QVERIFY(delegate);
    const Controls c(*delegate);
    const QString own = delegate->temporaryFolderPath();
    QVERIFY(QFileInfo::exists(own));
    QuitSignals quitSignals;
    connect(&quitSignals, &QuitSignals::quitRequested, delegate.get(), &AppDelegate::quitNow);
    QSignalSpy ready(delegate.get(), &AppDelegate::readyToQuit);

    switch (way) {
    case Way::CtrlQ:
        pressCtrlQ(c.window);
        break;
    case Way::CloseButton:
        closeByUser(c.window);
        break;
    case Way::Sigterm:
    case Way::Sigint:
    case Way::Sighup:
        QCOMPARE(::raise(signalOf(way)), 0);
        break;
    }

    if (asks) {
        QMessageBox *question = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (question = visibleAlert(c.window)) != nullptr; }, longWaitMs));
        QCOMPARE(question->text(), QStringLiteral("Stop the resize and quit?"));
        QCOMPARE(ready.size(), 0);
        // Asked again, it does not ask twice.
        pressCtrlQ(c.window);
        QTest::qWait(0);
        int questions = 0;
        for (const QMessageBox *box : c.window->findChildren<QMessageBox *>())
            questions += box->isVisible() ? 1 : 0;
        QCOMPARE(questions, 1);
        QVERIFY(clickButton(question, QStringLiteral("Stop and Quit")));
    }

    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, quitWithinMs);
    QTRY_VERIFY_WITH_TIMEOUT(noToolsLeft(), quitWithinMs);
    QVERIFY(!QFileInfo::exists(own));
    QCOMPARE(entriesOf(out.path()), QStringList{});
    // Nothing starts again once the quit is under way.
    delegate->openVideo(QUrl::fromLocalFile(m_clip));
    // Time let pass to show that nothing happens; a busy machine can only make less happen.
    QTest::qWait(50);
    QVERIFY(childProcesses().isEmpty());
    QCOMPARE(ready.size(), 1);
}

void TestAppQuit::keepWorkingKeepsTheResize()
{
    QTemporaryDir out;
    QVERIFY(out.isValid());
    auto delegate = into(State::Resizing, out.path());
    QVERIFY(delegate);
    const Controls c(*delegate);
    QSignalSpy ready(delegate.get(), &AppDelegate::readyToQuit);
    const qint64 pid = delegate->globalProcess()->processId();

    closeByUser(c.window);
    QMessageBox *question = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (question = visibleAlert(c.window)) != nullptr; }, longWaitMs));
    QVERIFY(clickButton(question, QStringLiteral("Keep Working")));
    QTRY_VERIFY_WITH_TIMEOUT(!visibleAlert(c.window), longWaitMs);
    // Time let pass to show that nothing happens; a busy machine can only make less happen.
    QTest::qWait(100);
    QCOMPARE(ready.size(), 0);
    QVERIFY(processExists(pid));
    QVERIFY(c.progressWindow->isVisible());
    QCOMPARE(entriesOf(out.path()).size(), 1);

    // The question comes again on the next try.
    pressCtrlQ(c.window);
    QVERIFY(QTest::qWaitFor([&] { return visibleAlert(c.window) != nullptr; }, longWaitMs));
    delegate->quitNow();
    QCOMPARE(ready.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!processExists(pid), quitWithinMs);
    QCOMPARE(entriesOf(out.path()), QStringList{});
}

void TestAppQuit::signalsEndTheRealApplication_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<Moment>("moment");

    QTest::newRow("SIGTERM while starting") << int(SIGTERM) << Moment::Starting;
    QTest::newRow("SIGTERM while opening") << int(SIGTERM) << Moment::Opening;
    QTest::newRow("SIGINT while opening") << int(SIGINT) << Moment::Opening;
    QTest::newRow("SIGHUP while opening") << int(SIGHUP) << Moment::Opening;
    QTest::newRow("SIGTERM once loaded") << int(SIGTERM) << Moment::Loaded;
}

void TestAppQuit::signalsEndTheRealApplication()
{
    QFETCH(int, signal);
    QFETCH(Moment, moment);

    // A clip whose stills take a while, so that the tools are at work when the signal comes.
    const QString clip = m_dir.filePath(QStringLiteral("long.mp4"));
    if (!QFileInfo::exists(clip))
        QVERIFY(TestMedia::make(clip, {640, 360, 10, 0}));
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(QStringLiteral(PLENMOOR_APP), {clip});
    QVERIFY(app.waitForStarted());
    // Waited for by what the application does, never by time: before its main() has caught the
    // signals, one would end it as if it had crashed. qWaitFor, whose limit is a deadline: a
    // QTRY_VERIFY here once gave up long before its limit on a busy machine.
    const QString base = runtime.path() + QStringLiteral("/plenmoor");
    switch (moment) {
    case Moment::Starting: // the private folder is made, nothing is opened yet
        QVERIFY(QTest::qWaitFor([&] { return !entriesOf(base).isEmpty(); }, longWaitMs));
        break;
    case Moment::Opening: // a tool is at work on the clip
        QVERIFY(QTest::qWaitFor(
            [&] { return !childProcessesOf(app.processId()).isEmpty() || app.state() != QProcess::Running; },
            longWaitMs));
        break;
    case Moment::Loaded: { // the stills are all there and the tools that made them have ended
        QSet<qint64> stillMakers;
        const auto stillsMade = [&] {
            const QList<qint64> now = childProcessesOf(app.processId());
            stillMakers.unite(QSet<qint64>(now.begin(), now.end()));
            const QStringList folders = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            return folders.size() == 1
                   && QDir(base + u'/' + folders.first() + QStringLiteral("/Images"))
                              .entryList({QStringLiteral("out*.jpg")})
                              .size()
                          == PosterStills::stillCount;
        };
        QVERIFY(QTest::qWaitFor([&] { return stillsMade() || app.state() != QProcess::Running; }, longWaitMs));
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QList<qint64> now = childProcessesOf(app.processId());
                return std::none_of(stillMakers.begin(), stillMakers.end(),
                                    [&](qint64 pid) { return now.contains(pid); });
            },
            longWaitMs));
        break;
    }
    }
    QVERIFY(app.state() == QProcess::Running);
    QCOMPARE(::kill(pid_t(app.processId()), signal), 0);

    QVERIFY2(app.waitForFinished(quitWithinMs), "still running two seconds after the signal");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    // No tool lives on, orphaned, with the clip in its arguments.
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString &pid : pids) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly))
            QVERIFY2(!cmdline.readAll().contains(QFile::encodeName(clip) + '\0') || pid.toLongLong() == app.processId(),
                     qPrintable(pid));
    }
    // Only the (empty) base is left of the private folders.
    QCOMPARE(entriesOf(runtime.path() + QStringLiteral("/plenmoor")), QStringList{});
}

QTEST_MAIN(TestAppQuit)
#include "test_app_quit.moc"
