#include "app/quitsignals.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

// SIGTERM, SIGINT and SIGHUP ask the application to quit; they no longer end it on the spot.
class TestQuitSignals final : public QObject
{
    Q_OBJECT

private slots:
    void signalAsksToQuit_data();
    void signalAsksToQuit();
};

void TestQuitSignals::signalAsksToQuit_data()
{
    QTest::addColumn<int>("signal");

    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void TestQuitSignals::signalAsksToQuit()
{
    QFETCH(int, signal);
    {
        QuitSignals quitSignals;
        QSignalSpy spy(&quitSignals, &QuitSignals::quitRequested);
        // Had the default action run, this process would be gone now.
        QCOMPARE(::raise(signal), 0);
        QTRY_COMPARE(spy.count(), 1);
        // Time for a late signal to show; a busy machine can delay one, never make one.
        QTest::qWait(50);
        QCOMPARE(spy.count(), 1);

        // Each signal asks again.
        QCOMPARE(::raise(signal), 0);
        QTRY_COMPARE(spy.count(), 2);
    }
    struct sigaction action
    { };
    QCOMPARE(::sigaction(signal, nullptr, &action), 0);
    QVERIFY(action.sa_handler == SIG_DFL);
}

QTEST_GUILESS_MAIN(TestQuitSignals)
#include "test_quitsignals.moc"
