#include "probe/probejob.h"
#include "transcode/posterstills.h"
#include "transcode/resizejob.h"
#include "util/childprocess.h"
#include "util/mediatools.h"

#include "testmedia.h"
#include "testsystem.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

const char holdOption[] = "--hold";

// Run as `test_childprocess --hold KIND ARGUMENT`: starts one job of KIND the way the application
// does, prints the pids of this process's children once there are any, and waits to be killed.
int hold(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestMedia::useBuildTools();
    const QString kind = QString::fromLocal8Bit(argv[2]);
    const QString argument = QString::fromLocal8Bit(argv[3]);
    const QString creator = MediaTools::locate(QString::fromLatin1(MediaTools::creator));

    ResizeJob resize;
    PosterStills stills;
    ProbeJob probe;
    if (kind == u"resize") {
        // Endless and read in real time: it runs until it is killed. Silent, as during a long
        // stretch without progress lines, or a write to the closed pipe would end it anyway.
        resize.start(creator, {u"-nostats"_s, u"-v"_s, u"quiet"_s, u"-re"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                               u"testsrc2=size=160x90:rate=25"_s, u"-f"_s, u"null"_s, u"-"_s});
    } else if (kind == u"stills") {
        // The input is a FIFO nobody writes: every run waits in open().
        stills.setMaxParallel(3);
        stills.start(creator, argument, 10.0, argument + u".Images"_s);
    } else if (kind == u"probe") {
        probe.start(argument, QCoreApplication::applicationFilePath(), 600000);
    } else {
        return 2;
    }

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&poll] {
        const QList<qint64> children = TestSystem::childProcesses();
        if (children.isEmpty())
            return;
        QStringList pids;
        for (qint64 pid : children)
            pids << QString::number(pid);
        std::printf("%s\n", qPrintable(pids.join(u' ')));
        std::fflush(stdout);
        poll.stop();
    });
    poll.start(20);
    return app.exec();
}

// Gone, or a zombie nobody has reaped yet: either way it runs no more.
bool hasEnded(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return !TestSystem::processExists(pid);
    const QByteArray line = stat.readAll();
    const qsizetype end = line.lastIndexOf(')');
    return end > 0 && line.mid(end + 2, 1) == "Z";
}

} // namespace

// The tools the application starts end when it dies, even by SIGKILL, when nothing can clean up.
class TestChildProcess final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void childrenEndWithTheApplication_data();
    void childrenEndWithTheApplication();
    void killedChildrenAreReapedAtTheEnd_data();
    void killedChildrenAreReapedAtTheEnd();

private:
    QTemporaryDir m_dir;
};

void TestChildProcess::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestChildProcess::childrenEndWithTheApplication_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("resize") << u"resize"_s;
    QTest::newRow("stills") << u"stills"_s;
    QTest::newRow("probe") << u"probe"_s;
}

void TestChildProcess::childrenEndWithTheApplication()
{
    QFETCH(QString, kind);
    QString argument;
    if (kind == u"stills") {
        argument = m_dir.filePath(u"silent.fifo"_s);
        QCOMPARE(::mkfifo(QFile::encodeName(argument).constData(), 0600), 0);
    } else if (kind == u"probe") {
        // The real probe tool never hangs on a regular file; this one does.
        argument = m_dir.filePath(u"hanging sniffer"_s);
        QVERIFY(TestSystem::writeFile(argument, "#!/bin/sh\nexec sleep 600\n"));
        QVERIFY(QFile::setPermissions(argument, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    QProcess app;
    app.setProgram(QCoreApplication::applicationFilePath());
    app.setArguments({QString::fromLatin1(holdOption), kind, argument});
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start();
    QVERIFY(app.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(app.canReadLine() || app.state() != QProcess::Running, 20000);
    QList<qint64> tools;
    for (const QByteArray &pid : app.readLine().trimmed().split(' '))
        tools << pid.toLongLong();
    QVERIFY(!tools.isEmpty() && tools.first() > 0);
    // Whatever the outcome, none may linger after the test.
    const auto cleanUp = qScopeGuard([&tools] {
        for (qint64 pid : tools) {
            if (!hasEnded(pid))
                ::kill(pid_t(pid), SIGKILL);
        }
    });
    for (qint64 pid : tools)
        QVERIFY2(!hasEnded(pid), qPrintable(QString::number(pid)));

    // No destructor, no quit handler: only the kernel can end the tools now.
    ::kill(pid_t(app.processId()), SIGKILL);
    QVERIFY(app.waitForFinished(5000));
    for (qint64 pid : tools)
        QTRY_VERIFY2_WITH_TIMEOUT(hasEnded(pid), qPrintable(u"tool %1 outlived the application"_s.arg(pid)), 5000);
}

void TestChildProcess::killedChildrenAreReapedAtTheEnd_data()
{
    QTest::addColumn<bool>("eventLoopFirst");
    // The application's end: no event loop runs the let-go child's deleteLater() any more.
    QTest::newRow("at the end") << false;
    // The event loop saw it end and deleted it; the reap must not touch it again.
    QTest::newRow("deleted by its own end first") << true;
}

void TestChildProcess::killedChildrenAreReapedAtTheEnd()
{
    QFETCH(bool, eventLoopFirst);
    auto *process = new QProcess;
    process->start(u"sleep"_s, {u"600"_s});
    QVERIFY(process->waitForStarted());
    const qint64 pid = process->processId();
    const QPointer<QProcess> watched = process;
    // No wait at all: the kill has not been seen yet, as with a tool slow to die.
    if (ChildProcess::killWithoutWaiting(*process, 0)) {
        delete process;
        QSKIP("the child's end was seen within the kill itself");
    }
    QVERIFY(watched);
    if (eventLoopFirst)
        QTRY_VERIFY(watched.isNull());

    QCOMPARE(ChildProcess::reapReleased(5000), 0);
    QVERIFY(watched.isNull());
    // Reaped, not left a zombie.
    QVERIFY(!QFile::exists(u"/proc/%1"_s.arg(pid)));
    QCOMPARE(ChildProcess::reapReleased(0), 0);
}

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], holdOption) == 0)
        return hold(argc, argv);
    QCoreApplication app(argc, argv);
    TestChildProcess test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_childprocess.moc"
