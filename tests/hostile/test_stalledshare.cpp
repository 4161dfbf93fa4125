#include "app/appdelegate.h"
#include "app/quitsignals.h"

#include "apptest.h"
#include "stalledshare.h"
#include "testmedia.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <csignal>

using namespace AppTest;

namespace {

enum class Caught { Stills, LaterStills, Samples, Probe };
enum class Way { CtrlQ, Sigterm };

constexpr int quitWithinMs = 2000;
// How long the share holds its callers before the test lets them go, so that a quit that waits for
// them still ends and says how long it took.
constexpr int giveUpMs = 120000;

} // namespace

Q_DECLARE_METATYPE(Caught)
Q_DECLARE_METATYPE(Way)

// The video lies on a share that stops answering while a tool reads it: the stills, the estimate's
// samples or the probe. A tool caught there cannot end, even killed, so quitting must not wait for
// it: the window is ready to end and the controller gone within two seconds, whatever the share
// does.
class TestStalledShare final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void quitWhileAToolIsCaught_data();
    void quitWhileAToolIsCaught();

private:
    QString base() const { return m_dir.filePath(QStringLiteral("runtime")); }

    QTemporaryDir m_dir;
    QString m_clip;
};

void TestStalledShare::initTestCase()
{
    QVERIFY(m_dir.isValid());
    TestMedia::useBuildTools();
    m_clip = m_dir.filePath(QStringLiteral("clip.mp4"));
    QVERIFY(TestMedia::make(m_clip, {640, 360, 4, 2}));
}

void TestStalledShare::quitWhileAToolIsCaught_data()
{
    QTest::addColumn<Caught>("caught");
    QTest::addColumn<Way>("way");

    const struct
    {
        const char *name;
        Caught caught;
    } cases[] = {{"stills", Caught::Stills},
                 {"stills after the start still", Caught::LaterStills},
                 {"estimate samples", Caught::Samples},
                 {"probe", Caught::Probe}};
    const struct
    {
        const char *name;
        Way way;
    } ways[] = {{"Ctrl+Q", Way::CtrlQ}, {"SIGTERM", Way::Sigterm}};
    for (const auto &c : cases) {
        for (const auto &way : ways)
            QTest::addRow("%s, %s", c.name, way.name) << c.caught << way.way;
    }
}

void TestStalledShare::quitWhileAToolIsCaught()
{
    QFETCH(Caught, caught);
    QFETCH(Way, way);

    StalledShare share;
    if (const QString reason = share.mount(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    const QString clip = share.add(m_clip);
    QVERIFY(!clip.isEmpty());

    auto delegate = launch(base());
    const Controls c(*delegate);
    // The probe and the window's own reads of the file are answered; the transcoder's are not.
    const QStringList transcoder{QStringLiteral("creator")};
    QString tool = QStringLiteral("creator");
    switch (caught) {
    case Caught::Stills:
        QVERIFY(share.stall(transcoder));
        share.releaseAfter(giveUpMs);
        delegate->openVideo(QUrl::fromLocalFile(clip));
        break;
    case Caught::LaterStills: {
        // The window is usable and the other stills are under way, several runs at once.
        QSignalSpy stillsEnded(delegate.get(), &AppDelegate::stillsFinished);
        connect(delegate.get(), &AppDelegate::videoOpened, delegate.get(), [&share, &transcoder](bool accepted) {
            if (accepted)
                share.stall(transcoder);
        });
        share.releaseAfter(giveUpMs);
        QVERIFY(openWindowUsable(*delegate, clip));
        QVERIFY(QTest::qWaitFor([&] { return share.holds(tool) || !stillsEnded.isEmpty(); }, longWaitMs));
        if (!share.holds(tool))
            QSKIP("every still was made before the share stopped answering");
        break;
    }
    case Caught::Samples: {
        auto *estimate = c.window->findChild<QLabel *>(QStringLiteral("estimateLBL"));
        QVERIFY(estimate);
        QVERIFY(open(*delegate, clip));
        QTRY_VERIFY_WITH_TIMEOUT(estimate->text().startsWith(QStringLiteral("Estimated size: about ")), longWaitMs);
        QVERIFY(share.stall(transcoder));
        share.releaseAfter(giveUpMs);
        // A new size asks for new samples.
        typeInto(c.widthTF, QStringLiteral("320"));
        QCOMPARE(estimate->text(), QStringLiteral("Estimating…"));
        break;
    }
    case Caught::Probe:
        // The whole share is gone before the file is opened.
        QVERIFY(share.stall());
        share.releaseAfter(giveUpMs);
        tool = QStringLiteral("sniffer");
        delegate->openVideo(QUrl::fromLocalFile(clip));
        break;
    }
    QVERIFY2(QTest::qWaitFor([&] { return share.holds(tool); }, longWaitMs), "no tool reached the share");

    QuitSignals quitSignals;
    connect(&quitSignals, &QuitSignals::quitRequested, delegate.get(), &AppDelegate::quitNow);
    QElapsedTimer clock;
    qint64 readyAfter = -1;
    connect(delegate.get(), &AppDelegate::readyToQuit, delegate.get(), [&] { readyAfter = clock.elapsed(); });
    // From the quit on, the share holds its callers for as long again.
    share.releaseAfter(giveUpMs);
    clock.start();
    switch (way) {
    case Way::CtrlQ:
        pressCtrlQ(c.window);
        break;
    case Way::Sigterm:
        QCOMPARE(::raise(SIGTERM), 0);
        break;
    }
    QVERIFY2(QTest::qWaitFor([&] { return readyAfter >= 0; }, giveUpMs + longWaitMs), "the quit never ended");
    // What main() does once its event loop has returned.
    delegate->applicationWillTerminate();
    delegate.reset();
    const qint64 endedAfter = clock.elapsed();
    QStringList callers;
    for (const StalledShare::Held &request : share.held())
        callers << QStringLiteral("%1 %2 (%3)").arg(request.process).arg(request.pid).arg(request.operation);
    qInfo("ready to quit after %lld ms, the controller gone after %lld ms; held: %s", readyAfter, endedAfter,
          qPrintable(callers.join(QStringLiteral(", "))));

    if (endedAfter < giveUpMs) {
        // No tool is left running on the share: each one still there was killed and only waits
        // for the share to answer.
        QVERIFY(!share.caughtInKernel().isEmpty());
        QCOMPARE(share.callersAwake(), QList<qint64>{});
    }
    QVERIFY2(readyAfter <= quitWithinMs, qPrintable(QStringLiteral("ready to quit only after %1 ms").arg(readyAfter)));
    QVERIFY2(endedAfter <= quitWithinMs,
             qPrintable(QStringLiteral("the controller gone only after %1 ms").arg(endedAfter)));
    // Released, the caught tools end and nothing is left in the kernel's wait.
    QVERIFY(share.release());
}

QTEST_MAIN(TestStalledShare)
#include "test_stalledshare.moc"
