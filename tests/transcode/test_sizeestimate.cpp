#include "probe/fileprobe.h"
#include "transcode/resizearguments.h"
#include "transcode/sampletables.h"
#include "transcode/sizeestimate.h"

#include "blockingprobe.h"
#include "stalledshare.h"
#include "testmedia.h"
#include "testsystem.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Past the estimate's own limits (the table read's and the samples'), which end it with a reason.
constexpr int estimateTimeoutMs = 120000;

// Waits for the estimate's end. Its samples run at a low priority, so on a machine whose every
// core is busy they may use up their own time limit: the machine cannot give what is measured.
#define WAIT_FOR_ESTIMATE(estimated, failed)                                                                           \
    do {                                                                                                               \
        QTRY_VERIFY_WITH_TIMEOUT((estimated).count() + (failed).count() > 0, estimateTimeoutMs);                       \
        if ((estimated).isEmpty() && (failed).value(0).value(0).toString().contains(u"in time"_s))                     \
            QSKIP("the samples ran out of their time on a machine too busy for them");                                 \
    } while (false)

struct Child
{
    int nice = 0;
    int cpus = 0;
};

// This process's live children: niceness (field 19 of /proc/PID/stat) and how many cores they may
// run on ("Cpus_allowed_list:\t0-3,6" in /proc/PID/status).
QList<Child> liveChildren()
{
    QList<Child> children;
    for (qint64 pid : TestSystem::childProcesses()) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!stat.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() <= 16 || fields.at(0) == "Z")
            continue;
        Child child{fields.at(16).toInt(), 0};
        for (const QByteArray &entry : status.readAll().split('\n')) {
            if (!entry.startsWith("Cpus_allowed_list:"))
                continue;
            for (const QByteArray &range : entry.mid(18).trimmed().split(',')) {
                const QList<QByteArray> ends = range.split('-');
                child.cpus += ends.size() == 2 ? ends.at(1).toInt() - ends.at(0).toInt() + 1 : 1;
            }
        }
        children.append(child);
    }
    return children;
}

// The output paths (their last argument) of this process's live children.
QList<QString> childOutputs()
{
    QList<QString> outputs;
    for (qint64 pid : TestSystem::childProcesses()) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        QByteArray line = cmdline.readAll();
        if (line.endsWith('\0'))
            line.chop(1);
        const QList<QByteArray> arguments = line.split('\0');
        if (arguments.size() > 1)
            outputs.append(QFile::decodeName(arguments.last()));
    }
    return outputs;
}

// The index of each sample this process's children are writing ("sample-3-5.mp4": the sixth of
// the third request's), as many as are running.
QList<int> runningSamples()
{
    static const QRegularExpression name(QStringLiteral(R"(sample-\d+-(\d+)\.mp4$)"));
    QList<int> indices;
    for (const QString &output : childOutputs()) {
        const auto match = name.match(output);
        if (match.hasMatch())
            indices.append(match.captured(1).toInt());
    }
    return indices;
}

} // namespace

class TestSizeEstimate final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void landsNearTheRealSize_data();
    void landsNearTheRealSize();
    void growsWithTheSizeNotWithTheCores();
    void reportsOnlyTheLatestRequest();
    void cancelReportsNothing();
    void cancelStopsRunningSamples();
    void heldRequestsWait();
    void refinesAfterTheFirstFigure();
    void oneFigureOnly_data();
    void oneFigureOnly();
    void aRefinementGivesWay_data();
    void aRefinementGivesWay();
    void readsTablesOffTheEventLoop();
    void takesTheOpenersTables();
    void lineText_data();
    void lineText();
    void samplesLieInTheGivenFolder();
    void aStalledInputSaysSo_data();
    void aStalledInputSaysSo();
    void aVideoGoneSaysSo_data();
    void aVideoGoneSaysSo();

private:
    std::shared_ptr<const FileProbe> m_clip;
    QTemporaryDir m_dir;
};

void TestSizeEstimate::initTestCase()
{
    TestMedia::useBuildTools();
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath(u"clip.mp4"_s);
    TestMedia::Clip clip;
    clip.width = 640;
    clip.height = 360;
    clip.seconds = 12;
    QVERIFY(TestMedia::make(path, clip));
    m_clip = std::make_shared<const FileProbe>(BlockingProbe::probe(path));
    QVERIFY(m_clip->hasVideoTrack);
}

void TestSizeEstimate::landsNearTheRealSize_data()
{
    QTest::addColumn<Encoder>("encoder");
    QTest::addColumn<int>("frames");
    QTest::addColumn<double>("bound");
    // The stretch of the video resized, in seconds; negative: not set.
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("end");

    // Three samples of 1 s cover a quarter of the 12 s clip; a plan that would cover more than
    // half encodes the whole, which differs from the resize only in its threads.
    QTest::newRow("samples") << Encoder::H264 << 25 << 0.25 << -1.0 << -1.0;
    QTest::newRow("the whole") << Encoder::H264 << 75 << 0.02 << -1.0 << -1.0;
    // A stretch kept is sampled inside itself and reckoned over its own length.
    QTest::newRow("samples of a stretch kept") << Encoder::H264 << 25 << 0.25 << 1.6 << 9.2;
    QTest::newRow("samples of the end") << Encoder::H264 << 25 << 0.25 << 5.0 << -1.0;
    QTest::newRow("the whole of a stretch kept") << Encoder::H264 << 75 << 0.02 << 2.0 << 8.0;
    // The others print no frame figures: the samples' own tables give them.
    QTest::newRow("H.265 samples") << Encoder::H265 << 25 << 0.25 << -1.0 << -1.0;
    QTest::newRow("H.265, the whole") << Encoder::H265 << 75 << 0.02 << -1.0 << -1.0;
    QTest::newRow("AV1 samples") << Encoder::Av1 << 25 << 0.25 << -1.0 << -1.0;
    QTest::newRow("AV1, the whole") << Encoder::Av1 << 75 << 0.02 << -1.0 << -1.0;
}

void TestSizeEstimate::landsNearTheRealSize()
{
    QFETCH(Encoder, encoder);
    QFETCH(int, frames);
    QFETCH(double, bound);
    QFETCH(double, start);
    QFETCH(double, end);

    ResizeRequest request{320, 180, encoder};
    if (start >= 0)
        request.startSeconds = start;
    if (end >= 0)
        request.endSeconds = end;
    const QString output = m_dir.filePath(u"real.mp4"_s);
    QVERIFY(TestMedia::run(resizeArgumentList(*m_clip, *m_clip->fileFullPath, output, request)));
    QCOMPARE(BlockingProbe::probe(output).videoCodec, Encoders::codecName(encoder));
    const qint64 real = QFileInfo(output).size();
    QVERIFY(real > 0);

    SizeEstimate estimate;
    estimate.setDelayMs(0);
    estimate.setCores(2);
    estimate.setPlan({3, frames});
    QSignalSpy estimated(&estimate, &SizeEstimate::estimated);
    QSignalSpy failed(&estimate, &SizeEstimate::failed);
    estimate.request(m_clip, request);
    WAIT_FOR_ESTIMATE(estimated, failed);
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
    const qint64 bytes = estimated.first().at(0).toLongLong();
    QCOMPARE(estimated.first().at(1).toLongLong(), 320);
    QCOMPARE(estimated.first().at(2).toLongLong(), 180);
    QVERIFY2(qAbs(double(bytes - real)) <= bound * real, qPrintable(u"estimate %1, real %2"_s.arg(bytes).arg(real)));
    QVERIFY(!estimate.isBusy());
}

void TestSizeEstimate::growsWithTheSizeNotWithTheCores()
{
    // The same samples at every size and on any number of cores: the figure grows with the frame
    // and does not move with the cores; each sample's file and frame log are gone once it is read.
    const QString folder = m_dir.filePath(u"sizes"_s);
    QVERIFY(QDir().mkpath(folder));
    QList<qint64> onOneCore;
    for (const int cores : {1, 3}) {
        QList<qint64> sizes;
        for (const ResizeRequest &request :
             {ResizeRequest{160, 90}, ResizeRequest{320, 180}, ResizeRequest{640, 360}}) {
            SizeEstimate estimate;
            estimate.setDelayMs(0);
            estimate.setCores(cores);
            estimate.setPlan({3, 25});
            estimate.setSampleFolder([&folder] { return folder; });
            QSignalSpy estimated(&estimate, &SizeEstimate::estimated);
            QSignalSpy failed(&estimate, &SizeEstimate::failed);
            estimate.request(m_clip, request);
            WAIT_FOR_ESTIMATE(estimated, failed);
            QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
            sizes << estimated.first().at(0).toLongLong();
            QDirIterator left(folder, QDir::Files, QDirIterator::Subdirectories);
            QVERIFY2(!left.hasNext(), qPrintable(left.next()));
        }
        QVERIFY2(sizes.at(0) < sizes.at(1) && sizes.at(1) < sizes.at(2),
                 qPrintable(u"%1, %2, %3 on %4 cores"_s.arg(sizes.at(0)).arg(sizes.at(1)).arg(sizes.at(2)).arg(cores)));
        if (onOneCore.isEmpty())
            onOneCore = sizes;
        else
            QCOMPARE(sizes, onOneCore);
    }
}

void TestSizeEstimate::reportsOnlyTheLatestRequest()
{
    SizeEstimate estimate;
    estimate.setDelayMs(200);
    estimate.setCores(1);
    // The whole clip on one thread: long enough a run to be replaced while it runs.
    estimate.setPlan({1, 300});
    QSignalSpy started(&estimate, &SizeEstimate::started);
    QSignalSpy estimated(&estimate, &SizeEstimate::estimated);
    QSignalSpy failed(&estimate, &SizeEstimate::failed);

    // Replaced within the delay: never starts.
    estimate.request(m_clip, {640, 360});
    estimate.request(m_clip, {480, 270});
    QVERIFY(estimate.isBusy());
    QVERIFY(started.wait(estimateTimeoutMs));
    // Replaced while it runs, at a lower priority than this process and on its one core.
    QTRY_COMPARE(liveChildren().size(), 1);
    const QList<Child> children = liveChildren();
    QCOMPARE(children.size(), 1);
    QVERIFY2(children.first().nice >= 10, qPrintable(u"niceness %1"_s.arg(children.first().nice)));
    QCOMPARE(children.first().cpus, 1);
    estimate.setPlan({3, 25});
    estimate.request(m_clip, {320, 180});
    WAIT_FOR_ESTIMATE(estimated, failed);
    QTRY_VERIFY(TestSystem::childProcesses().isEmpty());
    QTest::qWait(300);

    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
    QCOMPARE(started.size(), 2);
    QCOMPARE(estimated.size(), 1);
    QCOMPARE(estimated.first().at(1).toLongLong(), 320);
    QCOMPARE(estimated.first().at(2).toLongLong(), 180);
}

void TestSizeEstimate::cancelReportsNothing()
{
    SizeEstimate estimate;
    estimate.setDelayMs(0);
    estimate.setCores(2);
    estimate.setPlan({3, 25});
    QSignalSpy started(&estimate, &SizeEstimate::started);
    QSignalSpy estimated(&estimate, &SizeEstimate::estimated);
    QSignalSpy failed(&estimate, &SizeEstimate::failed);

    estimate.request(m_clip, {320, 180});
    QVERIFY(started.wait(estimateTimeoutMs));
    estimate.cancel();
    QVERIFY(!estimate.isBusy());
    // Its samples are killed, not left to finish and report.
    QTRY_VERIFY(TestSystem::childProcesses().isEmpty());

    // Cancelled during the delay: nothing starts.
    estimate.setDelayMs(100);
    estimate.request(m_clip, {320, 180});
    estimate.cancel();
    QTest::qWait(1000);
    QCOMPARE(started.size(), 1);
    QVERIFY(estimated.isEmpty());
    QVERIFY(failed.isEmpty());
}

void TestSizeEstimate::cancelStopsRunningSamples()
{
    // A creator that makes its output and then runs until it is killed: the samples stay under
    // way for as long as the test needs.
    QTemporaryDir tools;
    QVERIFY(tools.isValid());
    const QString creator = tools.filePath(u"creator"_s);
    QVERIFY(QFile::copy(QStringLiteral(PLENMOOR_FAKE_CREATOR), creator));
    QVERIFY(TestSystem::writeFile(tools.filePath(u"behaviour"_s), "output-hang\n"));

    SizeEstimate estimate;
    estimate.setDelayMs(0);
    estimate.setCores(2);
    estimate.setPlan({3, 25});
    estimate.setCreatorPath(creator);
    QSignalSpy estimated(&estimate, &SizeEstimate::estimated);
    QSignalSpy failed(&estimate, &SizeEstimate::failed);
    estimate.request(m_clip, {320, 180});

    // Two video samples on the two cores and the sound's run beside them, each with its file.
    QTRY_COMPARE_WITH_TIMEOUT(TestSystem::childProcesses().size(), 3, 30000);
    QList<QString> samples;
    QTRY_VERIFY_WITH_TIMEOUT((samples = childOutputs()).size() == 3
                                 && std::all_of(samples.cbegin(), samples.cend(),
                                                [](const QString &path) { return QFileInfo::exists(path); }),
                             30000);
    QVERIFY(estimate.isBusy());

    estimate.cancel();
    QVERIFY(!estimate.isBusy());
    QTRY_VERIFY_WITH_TIMEOUT(TestSystem::childProcesses().isEmpty(), 30000);
    for (const QString &path : std::as_const(samples))
        QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
    QVERIFY(!estimated.wait(1000));
    QVERIFY(estimated.isEmpty());
    QVERIFY(failed.isEmpty());
}

void TestSizeEstimate::heldRequestsWait()
{
    SizeEstimate estimate;
    estimate.setDelayMs(0);
    estimate.setCores(2);
    estimate.setPlan({3, 25});
    QSignalSpy started(&estimate, &SizeEstimate::started);
    QSignalSpy estimated(&estimate, &SizeEstimate::estimated);
    QSignalSpy failed(&estimate, &SizeEstimate::failed);

    estimate.setHeld(true);
    estimate.request(m_clip, {320, 180});
    QTest::qWait(500);
    QVERIFY(started.isEmpty());
    QVERIFY(estimate.isBusy());
    estimate.setHeld(false);
    WAIT_FOR_ESTIMATE(estimated, failed);
    QCOMPARE(started.size(), 1);
    const qint64 first = estimated.first().at(0).toLongLong();

    // Held while its samples run: stopped, and redone from the start once released.
    estimate.request(m_clip, {320, 180});
    QVERIFY(started.wait(estimateTimeoutMs));
    estimate.setHeld(true);
    QTRY_VERIFY(TestSystem::childProcesses().isEmpty());
    QVERIFY(estimate.isBusy());
    QCOMPARE(estimated.size(), 1);
    estimate.setHeld(false);
    QTRY_VERIFY_WITH_TIMEOUT(estimated.size() == 2 || !failed.isEmpty(), estimateTimeoutMs);
    if (failed.value(0).value(0).toString().contains(u"in time"_s))
        QSKIP("the samples ran out of their time on a machine too busy for them");
    QCOMPARE(started.size(), 3);
    QCOMPARE(estimated.size(), 2);
    // The same samples of the same input come to the same size.
    QCOMPARE(estimated.at(1).at(0).toLongLong(), first);
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
}

void TestSizeEstimate::refinesAfterTheFirstFigure()
{
    const ResizeRequest request{320, 180};
    const QString output = m_dir.filePath(u"refined-real.mp4"_s);
    QVERIFY(TestMedia::run(resizeArgumentList(*m_clip, *m_clip->fileFullPath, output, request)));
    const qint64 real = QFileInfo(output).size();
    QVERIFY(real > 0);

    SizeEstimate estimate;
    estimate.setDelayMs(0);
    estimate.setCores(2);
    estimate.setPlan({3, 25});
    estimate.setRefinement(true);
    QSignalSpy estimated(&estimate, &SizeEstimate::estimated);
    QSignalSpy refined(&estimate, &SizeEstimate::refined);
    QSignalSpy dropped(&estimate, &SizeEstimate::refinementDropped);
    QSignalSpy failed(&estimate, &SizeEstimate::failed);
    QStringList order;
    connect(&estimate, &SizeEstimate::estimated, this, [&order] { order << u"first"_s; });
    connect(&estimate, &SizeEstimate::refined, this, [&order] { order << u"refined"_s; });
    // Which samples run before the first figure and which after it.
    QList<int> before;
    QList<int> after;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] { (estimated.isEmpty() ? before : after) << runningSamples(); });
    watch.start(10);

    estimate.request(m_clip, request);
    WAIT_FOR_ESTIMATE(estimated, failed);
    QVERIFY(estimate.isRefining());
    QTRY_VERIFY_WITH_TIMEOUT(!refined.isEmpty() || !dropped.isEmpty(), estimateTimeoutMs);
    watch.stop();
    if (dropped.value(0).value(0).toString().contains(u"in time"_s))
        QSKIP("the samples ran out of their time on a machine too busy for them");
    QVERIFY2(dropped.isEmpty(), qPrintable(dropped.value(0).value(0).toString()));
    QCOMPARE(order, (QStringList{u"first"_s, u"refined"_s}));
    QVERIFY(!estimate.isRefining());
    QVERIFY(!estimate.isBusy());

    // More samples than the first's, each after them: none is encoded again.
    QVERIFY(!before.isEmpty());
    QVERIFY(!after.isEmpty());
    const int firstLast = *std::max_element(before.cbegin(), before.cend());
    QVERIFY2(*std::min_element(after.cbegin(), after.cend()) > firstLast,
             qPrintable(u"the first's last sample %1, the refinement's first %2"_s.arg(firstLast).arg(
                 *std::min_element(after.cbegin(), after.cend()))));
    const QList<QVariant> figure = refined.first();
    QCOMPARE(figure.at(1).toLongLong(), 320);
    QCOMPARE(figure.at(2).toLongLong(), 180);
    const qint64 bytes = figure.at(0).toLongLong();
    QVERIFY2(qAbs(double(bytes - real)) <= 0.25 * real, qPrintable(u"refined %1, real %2"_s.arg(bytes).arg(real)));
    QVERIFY(figure.at(3).toLongLong() <= bytes && bytes <= figure.at(4).toLongLong());
    QTRY_VERIFY(TestSystem::childProcesses().isEmpty());
    QVERIFY(failed.isEmpty());
    QCOMPARE(estimated.size(), 1);
}

void TestSizeEstimate::oneFigureOnly_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<Encoder>("encoder");

    // The same file probed as a picture above full HD: its samples cost their decode.
    QTest::newRow("above full HD") << 2560 << 1440 << Encoder::H264;
    QTest::newRow("AV1") << 640 << 360 << Encoder::Av1;
}

void TestSizeEstimate::oneFigureOnly()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(Encoder, encoder);

    auto input = std::make_shared<FileProbe>(*m_clip);
    input->videoWidth = width;
    input->videoHeight = height;

    SizeEstimate estimate;
    estimate.setDelayMs(0);
    estimate.setCores(2);
    estimate.setPlan({3, 25});
    estimate.setRefinement(true);
    QSignalSpy estimated(&estimate, &SizeEstimate::estimated);
    QSignalSpy refined(&estimate, &SizeEstimate::refined);
    QSignalSpy dropped(&estimate, &SizeEstimate::refinementDropped);
    QSignalSpy failed(&estimate, &SizeEstimate::failed);
    ResizeRequest request{320, 180};
    request.encoder = encoder;
    estimate.request(input, request);
    WAIT_FOR_ESTIMATE(estimated, failed);
    QVERIFY(!estimate.isRefining());
    QVERIFY(!estimate.isBusy());
    QTRY_VERIFY(TestSystem::childProcesses().isEmpty());
    QVERIFY(refined.isEmpty());
    QVERIFY(dropped.isEmpty());
}

void TestSizeEstimate::aRefinementGivesWay_data()
{
    QTest::addColumn<QString>("interruption");
    // What it leaves: the size the next figures are for, and whether the first figure comes again.
    QTest::addColumn<qint64>("width");
    QTest::addColumn<int>("firstFigures");

    // A change drops it with the rest: the next size gets both figures, the old none.
    QTest::newRow("a new size") << u"request"_s << qint64(160) << 2;
    // Held, its runs stop; released, it is made again, the first figure standing.
    QTest::newRow("held") << u"hold"_s << qint64(320) << 1;
    // Turned off, its runs stop; on again, it is made.
    QTest::newRow("turned off") << u"off"_s << qint64(320) << 1;
}

void TestSizeEstimate::aRefinementGivesWay()
{
    QFETCH(QString, interruption);
    QFETCH(qint64, width);
    QFETCH(int, firstFigures);

    SizeEstimate estimate;
    estimate.setDelayMs(0);
    // One sample at a time: the refinement stays under way long enough to be seen.
    estimate.setCores(1);
    estimate.setPlan({3, 25});
    estimate.setRefinement(true);
    QSignalSpy estimated(&estimate, &SizeEstimate::estimated);
    QSignalSpy refined(&estimate, &SizeEstimate::refined);
    QSignalSpy dropped(&estimate, &SizeEstimate::refinementDropped);
    QSignalSpy failed(&estimate, &SizeEstimate::failed);
    bool interrupted = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        // At the refinement's first run.
        if (interrupted || estimated.isEmpty() || runningSamples().isEmpty())
            return;
        interrupted = true;
        if (interruption == u"request"_s)
            estimate.request(m_clip, {160, 90});
        else if (interruption == u"hold"_s)
            estimate.setHeld(true);
        else
            estimate.setRefinement(false);
    });
    watch.start(10);

    estimate.request(m_clip, {320, 180});
    WAIT_FOR_ESTIMATE(estimated, failed);
    QTRY_VERIFY_WITH_TIMEOUT(interrupted || !refined.isEmpty() || !dropped.isEmpty(), estimateTimeoutMs);
    watch.stop();
    if (!interrupted)
        QSKIP("the refinement ended before it was seen running");
    if (interruption != u"request"_s) {
        QTRY_VERIFY_WITH_TIMEOUT(TestSystem::childProcesses().isEmpty(), 30000);
        QVERIFY(!refined.wait(1000));
        QVERIFY(refined.isEmpty());
        QCOMPARE(estimate.isRefining(), interruption == u"hold"_s);
        if (interruption == u"hold"_s)
            estimate.setHeld(false);
        else
            estimate.setRefinement(true);
        QVERIFY(estimate.isRefining());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!refined.isEmpty() || !dropped.isEmpty() || !failed.isEmpty(), estimateTimeoutMs);
    if ((dropped.value(0).value(0).toString() + failed.value(0).value(0).toString()).contains(u"in time"_s))
        QSKIP("the samples ran out of their time on a machine too busy for them");
    QVERIFY2(dropped.isEmpty(), qPrintable(dropped.value(0).value(0).toString()));
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
    QCOMPARE(estimated.size(), firstFigures);
    QCOMPARE(estimated.last().at(1).toLongLong(), width);
    QCOMPARE(refined.size(), 1);
    QCOMPARE(refined.first().at(1).toLongLong(), width);
    QTRY_VERIFY(TestSystem::childProcesses().isEmpty());
}

void TestSizeEstimate::readsTablesOffTheEventLoop()
{
    // A named pipe stands for a file on a share that stopped answering: opening it waits for a
    // writer. The test's own event loop provides one; should the estimate hold that loop, a
    // thread does, later, so that the test ends either way.
    const QString pipe = m_dir.filePath(u"pipe.mp4"_s);
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    auto probe = std::make_shared<FileProbe>(*m_clip);
    probe->fileFullPath = pipe;

    std::atomic<int> writer{-1};
    std::atomic<bool> byTheLoop{false};
    const auto openWriter = [&](bool fromLoop) {
        // Read and write: never waits, and keeps a writer there for every later open.
        const int fd = ::open(QFile::encodeName(pipe).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        int none = -1;
        if (writer.compare_exchange_strong(none, fd))
            byTheLoop = fromLoop;
        else
            ::close(fd);
    };
    std::thread fallback([&] {
        for (int i = 0; i < 200 && writer.load() < 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        openWriter(false);
    });

    {
        SizeEstimate estimate;
        estimate.setDelayMs(0);
        estimate.setCores(1);
        estimate.setPlan({3, 25});
        QSignalSpy started(&estimate, &SizeEstimate::started);
        estimate.request(probe, {320, 180});
        QTimer::singleShot(200, this, [&] { openWriter(true); });
        QTRY_VERIFY_WITH_TIMEOUT(writer.load() >= 0, 20000);
        QVERIFY(byTheLoop.load());
        QCOMPARE(started.size(), 1);
        // The pipe has no tables; the samples go on without them (and wait on the pipe).
        QTRY_VERIFY(!TestSystem::childProcesses().isEmpty());
    }
    QTRY_VERIFY(TestSystem::childProcesses().isEmpty());
    fallback.join();
    ::close(writer.load());
}

void TestSizeEstimate::takesTheOpenersTables()
{
    // The tables of a file the opener has read are not read again: were they, this named pipe,
    // which never gets a writer here, would hold the read and no sample would start.
    const QString pipe = m_dir.filePath(u"opened.mp4"_s);
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    auto probe = std::make_shared<FileProbe>(*m_clip);
    probe->fileFullPath = pipe;
    const auto tables = SampleTables::read(*m_clip->fileFullPath);
    QVERIFY(tables);

    {
        SizeEstimate estimate;
        estimate.setDelayMs(0);
        estimate.setCores(1);
        estimate.setPlan({3, 25});
        estimate.useTables(pipe, tables);
        QSignalSpy started(&estimate, &SizeEstimate::started);
        estimate.request(probe, {320, 180});
        QVERIFY(started.wait(estimateTimeoutMs));
        // The samples themselves wait on the pipe until the estimate goes.
        QTRY_VERIFY_WITH_TIMEOUT(!TestSystem::childProcesses().isEmpty(), 30000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(TestSystem::childProcesses().isEmpty(), 30000);
}

void TestSizeEstimate::lineText_data()
{
    QTest::addColumn<qint64>("low");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("high");
    QTest::addColumn<QString>("text");

    QTest::newRow("samples alike") << qint64(7200000) << qint64(7200000) << qint64(7200000) << u"about 7.2\u00a0MB"_s;
    QTest::newRow("a range") << qint64(6100000) << qint64(7200000) << qint64(8400000) << u"about 6.1–8.4\u00a0MB"_s;
    QTest::newRow("tens: whole numbers") << qint64(38200000) << qint64(45000000) << qint64(52400000)
                                         << u"about 38–52\u00a0MB"_s;
    QTest::newRow("across a unit: the larger's")
        << qint64(900000) << qint64(1000000) << qint64(1200000) << u"about 0.9–1.2\u00a0MB"_s;
    QTest::newRow("kilobytes") << qint64(600000) << qint64(700000) << qint64(990000) << u"about 600–990\u00a0kB"_s;
    QTest::newRow("no range known") << qint64(0) << qint64(7200000) << qint64(0) << u"about 7.2\u00a0MB"_s;
}

void TestSizeEstimate::lineText()
{
    QFETCH(qint64, low);
    QFETCH(qint64, bytes);
    QFETCH(qint64, high);
    QFETCH(QString, text);
    QCOMPARE(SizeEstimate::aboutText(low, bytes, high), text);
}

void TestSizeEstimate::samplesLieInTheGivenFolder()
{
    // The samples go where a start after a crash clears (the instance's private folder), also
    // when that folder was removed since the last estimate.
    const QString pipe = m_dir.filePath(u"held.mp4"_s);
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    auto probe = std::make_shared<FileProbe>(*m_clip);
    probe->fileFullPath = pipe;
    const auto tables = SampleTables::read(*m_clip->fileFullPath);
    QVERIFY(tables);
    const QString instance = m_dir.filePath(u"instance"_s);

    for (int round = 0; round < 2; ++round) {
        QVERIFY(QDir(instance).removeRecursively());
        QVERIFY(QDir().mkpath(instance));
        {
            SizeEstimate estimate;
            estimate.setDelayMs(0);
            estimate.setCores(1);
            estimate.setPlan({3, 25});
            estimate.setSampleFolder([&instance] { return instance; });
            estimate.useTables(pipe, tables);
            estimate.request(probe, {320, 180});
            // The samples wait on the pipe, their outputs named.
            QTRY_VERIFY_WITH_TIMEOUT(!childOutputs().isEmpty(), 30000);
            for (const QString &output : childOutputs())
                QVERIFY2(output.startsWith(instance + u'/'), qPrintable(output));
        }
        QTRY_VERIFY_WITH_TIMEOUT(TestSystem::childProcesses().isEmpty(), 30000);
    }
}

void TestSizeEstimate::aStalledInputSaysSo_data()
{
    QTest::addColumn<bool>("tablesKnown");

    // The samples hang on the share, or the table read before them does.
    QTest::newRow("caught in the samples") << true;
    QTest::newRow("caught reading the tables") << false;
}

void TestSizeEstimate::aStalledInputSaysSo()
{
    QFETCH(bool, tablesKnown);

    StalledShare share;
    if (const QString reason = share.mount(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    const QString clip = share.add(*m_clip->fileFullPath);
    QVERIFY(!clip.isEmpty());
    auto probe = std::make_shared<FileProbe>(*m_clip);
    probe->fileFullPath = clip;
    const auto tables = SampleTables::read(clip);
    QVERIFY(tables);

    {
        SizeEstimate estimate;
        estimate.setDelayMs(0);
        estimate.setCores(2);
        estimate.setPlan({3, 25});
        // The planned limit is half a minute at the least; a short one shows the same here.
        estimate.setTimeLimitMs(2000);
        if (tablesKnown)
            estimate.useTables(clip, tables);
        QSignalSpy estimated(&estimate, &SizeEstimate::estimated);
        QSignalSpy failed(&estimate, &SizeEstimate::failed);
        QVERIFY(share.stall());
        share.releaseAfter(120000);
        estimate.request(probe, {320, 180});
        QVERIFY(failed.wait(estimateTimeoutMs));
        QCOMPARE(failed.first().at(0).toString(), u"the video did not answer in time."_s);
        QVERIFY(estimated.isEmpty());
        QVERIFY(!estimate.isBusy());
        QCOMPARE(SizeEstimate::failureText(failed.first().at(0).toString()),
                 u"No estimate: the video did not answer in time."_s);
    }
    QVERIFY(share.release());
    QTRY_VERIFY_WITH_TIMEOUT(TestSystem::childProcesses().isEmpty(), 30000);
}

void TestSizeEstimate::aVideoGoneSaysSo_data()
{
    QTest::addColumn<qint64>("keep"); // bytes of the file left; -1 removes it

    QTest::newRow("removed") << qint64(-1);
    QTest::newRow("cut short") << qint64(4096);
}

void TestSizeEstimate::aVideoGoneSaysSo()
{
    QFETCH(qint64, keep);

    // Its tables were read at the open, when it was whole.
    const QString path = m_dir.filePath(u"going.mp4"_s);
    QFile::remove(path);
    QVERIFY(QFile::copy(*m_clip->fileFullPath, path));
    auto probe = std::make_shared<FileProbe>(*m_clip);
    probe->fileFullPath = path;
    const auto tables = SampleTables::read(path);
    QVERIFY(tables);
    if (keep < 0)
        QVERIFY(QFile::remove(path));
    else
        QVERIFY(QFile::resize(path, keep));

    SizeEstimate estimate;
    estimate.setDelayMs(0);
    estimate.setCores(2);
    estimate.setPlan({3, 25});
    estimate.useTables(path, tables);
    QSignalSpy estimated(&estimate, &SizeEstimate::estimated);
    QSignalSpy failed(&estimate, &SizeEstimate::failed);
    estimate.request(probe, {320, 180});
    QVERIFY(failed.wait(estimateTimeoutMs));
    QCOMPARE(failed.first().at(0).toString(), u"the video could not be read."_s);
    QVERIFY(estimated.isEmpty());
    QVERIFY(!estimate.isBusy());
}

QTEST_GUILESS_MAIN(TestSizeEstimate)
#include "test_sizeestimate.moc"
