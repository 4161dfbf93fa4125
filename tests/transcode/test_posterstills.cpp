#include "transcode/mediatools.h"
#include "transcode/posterstills.h"

#include "testmedia.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

const QString fakeCreator = QStringLiteral(PLENMOOR_FAKE_CREATOR);
constexpr int finishTimeoutMs = 120000;

QStringList existingStills(const QString &folder)
{
    QStringList names;
    for (int n = 1; n <= PosterStills::stillCount; ++n) {
        if (QFileInfo::exists(PosterStills::stillPath(folder, n)))
            names << QStringLiteral("out%1.jpg").arg(n);
    }
    return names;
}

} // namespace

class TestPosterStills final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void timeText_data();
    void timeText();
    void timesOfAVideo_data();
    void timesOfAVideo();
    void arguments();
    void paths();

    void realRunWritesElevenStills();
    void restartEmptiesFolder();
    void hangingRunsAreCut();
    void withoutToolFinishesLater();
    void failedLaunchesStillFinish();
    void parallelRunsAreBounded();

private:
    QTemporaryDir m_dir;
    QString m_creator;
    QString m_clip;
};

void TestPosterStills::initTestCase()
{
    QVERIFY(m_dir.isValid());
    TestMedia::useBuildTools();
    m_creator = MediaTools::locate(QString::fromLatin1(MediaTools::creator));
    QVERIFY(!m_creator.isEmpty());
    QVERIFY(QFileInfo(fakeCreator).isExecutable());
    m_clip = m_dir.filePath(QStringLiteral("my clip.mp4"));
    QVERIFY(TestMedia::make(m_clip, {320, 180, 2, 0}));
}

void TestPosterStills::timeText_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("whole") << 10.0 << QStringLiteral("10.0");
    QTest::newRow("zero") << 0.0 << QStringLiteral("0.0");
    QTest::newRow("shortest round trip") << 125.5 / 12 << QStringLiteral("10.458333333333334");
    QTest::newRow("no exponent for small") << 1e-7 << QStringLiteral("0.0000001");
    QTest::newRow("no exponent for large") << 1e21 << QStringLiteral("1000000000000000000000.0");
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << QStringLiteral("0.0");
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << QStringLiteral("0.0");
}

void TestPosterStills::timeText()
{
    QFETCH(double, seconds);
    QFETCH(QString, expected);
    QCOMPARE(PosterStills::timeText(seconds), expected);
}

void TestPosterStills::timesOfAVideo_data()
{
    QTest::addColumn<double>("duration");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("120 s") << 120.0
                           << QStringList{QStringLiteral("10.0"), QStringLiteral("20.0"), QStringLiteral("30.0"),
                                          QStringLiteral("40.0"), QStringLiteral("50.0"), QStringLiteral("60.0"),
                                          QStringLiteral("70.0"), QStringLiteral("80.0"), QStringLiteral("90.0"),
                                          QStringLiteral("100.0"), QStringLiteral("110.0")};
    QTest::newRow("0 s") << 0.0 << QStringList(11, QStringLiteral("0.0"));
    // The quotient once, then times i: 7.3 / 12 * 3, not 7.3 * 3 / 12 (= 1.825).
    QTest::newRow("7.3 s") << 7.3
                           << QStringList{QStringLiteral("0.6083333333333333"), QStringLiteral("1.2166666666666666"),
                                          QStringLiteral("1.8249999999999997"), QStringLiteral("2.433333333333333"),
                                          QStringLiteral("3.0416666666666665"), QStringLiteral("3.6499999999999995"),
                                          QStringLiteral("4.258333333333333"), QStringLiteral("4.866666666666666"),
                                          QStringLiteral("5.475"), QStringLiteral("6.083333333333333"),
                                          QStringLiteral("6.691666666666666")};
    QTest::newRow("125.5 s") << 125.5
                             << QStringList{QStringLiteral("10.458333333333334"), QStringLiteral("20.916666666666668"),
                                            QStringLiteral("31.375"), QStringLiteral("41.833333333333336"),
                                            QStringLiteral("52.29166666666667"), QStringLiteral("62.75"),
                                            QStringLiteral("73.20833333333334"), QStringLiteral("83.66666666666667"),
                                            QStringLiteral("94.125"), QStringLiteral("104.58333333333334"),
                                            QStringLiteral("115.04166666666667")};
}

void TestPosterStills::timesOfAVideo()
{
    // The fake writes each run's arguments to a log, so this sees what start() really passes.
    QFETCH(double, duration);
    QFETCH(QStringList, expected);
    const QString folder = m_dir.filePath(QStringLiteral("times/Images"));
    QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
    const QString log = m_dir.filePath(QStringLiteral("times.log"));
    QFile::remove(log);
    const QString input = QStringLiteral("args:") + log;

    PosterStills stills;
    QSignalSpy finishedSpy(&stills, &PosterStills::finished);
    stills.start(fakeCreator, input, duration, folder);
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList times(PosterStills::stillCount);
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), PosterStills::stillCount);
    for (const QString &line : lines) {
        const QStringList arguments = line.split(u'|');
        QCOMPARE(arguments.size(), 10);
        const QString time = arguments.at(3);
        const QString still = arguments.at(9);
        bool found = false;
        for (int n = 1; n <= PosterStills::stillCount && !found; ++n) {
            if (still == PosterStills::stillPath(folder, n)) {
                QCOMPARE(line, PosterStills::stillArguments(input, time, still).join(u'|'));
                times[n - 1] = time;
                found = true;
            }
        }
        QVERIFY2(found, qPrintable(line));
    }
    QCOMPARE(times, expected);
}

void TestPosterStills::arguments()
{
    QCOMPARE(PosterStills::stillArguments(QStringLiteral("/in dir/a b.mov"), QStringLiteral("10.0"),
                                          QStringLiteral("/tmp/x/Images/out1.jpg")),
             (QStringList{QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-ss"), QStringLiteral("10.0"),
                          QStringLiteral("-i"), QStringLiteral("/in dir/a b.mov"), QStringLiteral("-frames:v"),
                          QStringLiteral("1"), QStringLiteral("-y"), QStringLiteral("/tmp/x/Images/out1.jpg")}));
}

void TestPosterStills::paths()
{
    QCOMPARE(PosterStills::stillsFolder(QStringLiteral("/tmp/app")), QStringLiteral("/tmp/app/Images"));
    QCOMPARE(PosterStills::stillsFolder(QStringLiteral("/tmp/app/")), QStringLiteral("/tmp/app//Images"));
    QCOMPARE(PosterStills::stillPath(QStringLiteral("/tmp/app/Images"), 1), QStringLiteral("/tmp/app/Images/out1.jpg"));
    QCOMPARE(PosterStills::stillPath(QStringLiteral("/tmp/app/Images"), 11), QStringLiteral("/tmp/app/Images/out11.jpg"));
}

void TestPosterStills::realRunWritesElevenStills()
{
    const QString folder = PosterStills::stillsFolder(m_dir.filePath(QStringLiteral("real")));
    QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
    PosterStills stills;
    QSignalSpy stillSpy(&stills, &PosterStills::stillFinished);
    QSignalSpy finishedSpy(&stills, &PosterStills::finished);
    stills.start(m_creator, m_clip, 2.0, folder);
    QVERIFY(stills.isRunning());
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    QVERIFY(!stills.isRunning());

    QCOMPARE(stillSpy.count(), PosterStills::stillCount);
    QList<int> numbers;
    for (int k = 0; k < stillSpy.count(); ++k) {
        numbers << stillSpy.at(k).at(0).toInt();
        QCOMPARE(stillSpy.at(k).at(1).toInt(), k + 1);
    }
    std::sort(numbers.begin(), numbers.end());
    QCOMPARE(numbers, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

    for (int n = 1; n <= PosterStills::stillCount; ++n) {
        QFile still(PosterStills::stillPath(folder, n));
        QVERIFY2(still.open(QIODevice::ReadOnly), qPrintable(still.fileName()));
        QVERIFY(still.read(2) == QByteArray("\xff\xd8")); // a JPEG
    }
}

void TestPosterStills::restartEmptiesFolder()
{
    const QString folder = m_dir.filePath(QStringLiteral("restart/Images"));
    QVERIFY(QDir().mkpath(folder));
    const QString marker = folder + QStringLiteral("/marker.txt");
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/nested")));
    QFile file(marker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    PosterStills stills;
    QSignalSpy finishedSpy(&stills, &PosterStills::finished);
    stills.start(m_creator, m_clip, 2.0, folder);
    QVERIFY(!QFileInfo::exists(marker));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/nested")));
    QVERIFY(QFileInfo(folder).isDir());
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    QCOMPARE(existingStills(folder).size(), PosterStills::stillCount);

    // The second extraction leaves nothing of the first behind, even when it makes no still.
    stills.start(QString(), m_clip, 2.0, folder);
    QVERIFY(existingStills(folder).isEmpty());
    QVERIFY(QFileInfo(folder).isDir());
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 2, finishTimeoutMs);

    // The folder is made without parents.
    const QString orphan = m_dir.filePath(QStringLiteral("no such parent/Images"));
    stills.start(QString(), m_clip, 2.0, orphan);
    QVERIFY(!QFileInfo::exists(orphan));
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 3, finishTimeoutMs);
}

void TestPosterStills::hangingRunsAreCut()
{
    const QString folder = m_dir.filePath(QStringLiteral("hang"));
    PosterStills stills;
    stills.setRunTimeoutMs(300);
    stills.setMaxParallel(4);
    QSignalSpy stillSpy(&stills, &PosterStills::stillFinished);
    QSignalSpy finishedSpy(&stills, &PosterStills::finished);
    // The fake reads its behaviour from the input path.
    stills.start(fakeCreator, QStringLiteral("hang"), 2.0, folder);
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    QCOMPARE(stillSpy.count(), PosterStills::stillCount);
    QVERIFY(existingStills(folder).isEmpty());
    QVERIFY(!stills.isRunning());
}

void TestPosterStills::withoutToolFinishesLater()
{
    const QString folder = m_dir.filePath(QStringLiteral("notool"));
    PosterStills stills;
    QSignalSpy stillSpy(&stills, &PosterStills::stillFinished);
    QSignalSpy finishedSpy(&stills, &PosterStills::finished);
    stills.start(QString(), m_clip, 2.0, folder);
    QCOMPARE(finishedSpy.count(), 0);
    QVERIFY(stills.isRunning());
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    QCOMPARE(stillSpy.count(), 0);
    QVERIFY(QFileInfo(folder).isDir());
    QVERIFY(!stills.isRunning());
}

void TestPosterStills::failedLaunchesStillFinish()
{
    const QString folder = m_dir.filePath(QStringLiteral("badtool"));
    PosterStills stills;
    QSignalSpy stillSpy(&stills, &PosterStills::stillFinished);
    QSignalSpy finishedSpy(&stills, &PosterStills::finished);
    stills.start(m_dir.filePath(QStringLiteral("no such tool")), m_clip, 2.0, folder);
    QCOMPARE(stillSpy.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);
    QTest::qWait(50);
    QCOMPARE(finishedSpy.count(), 1);
    QCOMPARE(stillSpy.count(), PosterStills::stillCount);
    QCOMPARE(stillSpy.constLast().at(1).toInt(), PosterStills::stillCount);
    QVERIFY(existingStills(folder).isEmpty());
}

void TestPosterStills::parallelRunsAreBounded()
{
    const QString folder = m_dir.filePath(QStringLiteral("parallel"));
    const QString log = m_dir.filePath(QStringLiteral("parallel.log"));
    PosterStills stills;
    stills.setMaxParallel(2);
    QSignalSpy finishedSpy(&stills, &PosterStills::finished);
    stills.start(fakeCreator, QStringLiteral("sleep:200:") + log, 2.0, folder);
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, finishTimeoutMs);

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    int running = 0;
    int most = 0;
    int starts = 0;
    for (const QByteArray &line : lines) {
        if (line == "start") {
            ++starts;
            most = std::max(most, ++running);
        } else if (line == "end") {
            --running;
        }
    }
    QCOMPARE(starts, PosterStills::stillCount);
    QCOMPARE(running, 0);
    QVERIFY2(most <= 2, qPrintable(QString::number(most)));
    // Two at once really happened; a runner that serialises everything would show 1.
    QCOMPARE(most, 2);
}

QTEST_GUILESS_MAIN(TestPosterStills)
#include "test_posterstills.moc"
