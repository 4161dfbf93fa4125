#include "transcode/sampletables.h"

#include "mp4boxes.h"
#include "testmedia.h"
#include "testsystem.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

using namespace Mp4Boxes;

namespace {

QByteArray table(const QList<quint32> &values)
{
    QByteArray bytes;
    for (quint32 v : values)
        bytes += be32(v);
    return bytes;
}

// A movie of one video track, ten frames of 100 time units at 1000 a second, with the given size
// table ("stsz" payload after version and flags; none when empty) and sync table (none when empty).
QByteArray movie(const QByteArray &sizeTable, const QList<quint32> &syncTable)
{
    QByteArray stbl = fullBox("stts", table({1, 10, 100}));
    if (!syncTable.isEmpty())
        stbl += fullBox("stss", be32(quint32(syncTable.size())) + table(syncTable));
    if (!sizeTable.isEmpty())
        stbl += fullBox("stsz", sizeTable);
    const QByteArray mdhd = fullBox("mdhd", table({0, 0, 1000, 0, 0}));
    const QByteArray hdlr = fullBox("hdlr", be32(0) + QByteArray("vide") + QByteArray(12, '\0'));
    const QByteArray mdia = box("mdia", mdhd + hdlr + box("minf", box("stbl", stbl)));
    return box("ftyp", QByteArray("isom") + be32(0)) + box("moov", box("trak", mdia))
           + box("mdat", QByteArray(16, 'x'));
}

std::optional<SampleTables> readBytes(QByteArray bytes)
{
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    return SampleTables::read(buffer);
}

} // namespace

class TestSampleTables final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void frames_data();
    void frames();
    void realFile();
    void matroskaCues_data();
    void matroskaCues();
    void backgroundReadHasALimit_data();
    void backgroundReadHasALimit();

private:
    QTemporaryDir m_dir;
};

void TestSampleTables::initTestCase()
{
    QVERIFY(m_dir.isValid());
    TestMedia::useBuildTools();
}

void TestSampleTables::frames_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QList<double>>("keyframeTimes");
    QTest::addColumn<bool>("framesRead");
    QTest::addColumn<QList<quint32>>("sizes");
    QTest::addColumn<QList<bool>>("keyframe");

    const QList<quint32> sizes{900, 10, 20, 30, 40, 800, 60, 70, 80, 90};
    const QByteArray sizeTable = be32(0) + be32(10) + table(sizes);
    const QList<bool> firstAndSixth{true, false, false, false, false, true, false, false, false, false};
    QTest::newRow("a size per frame") << movie(sizeTable, {1, 6}) << true << QList<double>{0.0, 0.5} << true << sizes
                                      << firstAndSixth;
    QTest::newRow("one size for all") << movie(be32(500) + be32(10), {1, 6}) << true << QList<double>{0.0, 0.5} << true
                                      << QList<quint32>(10, 500) << firstAndSixth;
    QTest::newRow("no sync table: every frame a keyframe")
        << movie(sizeTable, {}) << true << QList<double>{} << true << sizes << QList<bool>(10, true);
    // The keyframes are still there for the stills.
    QTest::newRow("no size table") << movie({}, {1, 6}) << true << QList<double>{0.0, 0.5} << false << QList<quint32>{}
                                   << QList<bool>{};
    QTest::newRow("sizes past the box's end") << movie(be32(0) + be32(11) + table(sizes), {1, 6}) << true
                                              << QList<double>{0.0, 0.5} << false << QList<quint32>{} << QList<bool>{};
    QTest::newRow("no frames in the size table") << movie(be32(0) + be32(0), {1, 6}) << true << QList<double>{0.0, 0.5}
                                                 << false << QList<quint32>{} << QList<bool>{};
    QTest::newRow("a count past any real table") << movie(be32(0) + be32(0xffffffff) + table(sizes), {1}) << true
                                                 << QList<double>{0.0} << false << QList<quint32>{} << QList<bool>{};
    // A size table shorter than the time table: the keyframe past its end is left unmarked.
    QTest::newRow("fewer sizes than frames")
        << movie(be32(0) + be32(4) + table({900, 10, 20, 30}), {1, 6}) << true << QList<double>{0.0, 0.5} << true
        << QList<quint32>{900, 10, 20, 30} << QList<bool>{true, false, false, false};
    // Keyframe numbers that do not ascend: the tables do not add up, nothing is read.
    QTest::newRow("sync table out of order")
        << movie(sizeTable, {6, 1}) << false << QList<double>{} << false << QList<quint32>{} << QList<bool>{};
    QTest::newRow("not a movie") << QByteArray(4096, 'x') << false << QList<double>{} << false << QList<quint32>{}
                                 << QList<bool>{};
}

void TestSampleTables::frames()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, read);
    QFETCH(QList<double>, keyframeTimes);
    QFETCH(bool, framesRead);
    QFETCH(QList<quint32>, sizes);
    QFETCH(QList<bool>, keyframe);

    const auto tables = readBytes(file);
    QCOMPARE(tables.has_value(), read);
    if (!read)
        return;
    QCOMPARE(tables->keyframes.times, keyframeTimes);
    QCOMPARE(tables->frames.has_value(), framesRead);
    if (!framesRead)
        return;
    QCOMPARE(tables->frames->sizes, sizes);
    QCOMPARE(tables->frames->keyframe, keyframe);
}

void TestSampleTables::realFile()
{
    // 12 s at 25 frames a second, the encoder's keyframe interval 250.
    const QString path = m_dir.filePath(u"clip.mp4"_s);
    TestMedia::Clip clip;
    clip.seconds = 12;
    QVERIFY(TestMedia::make(path, clip));
    const auto tables = SampleTables::read(path);
    QVERIFY(tables);
    QVERIFY(tables->frames);
    const SampleTables::Frames &frames = *tables->frames;
    QCOMPARE(frames.sizes.size(), 300);
    QCOMPARE(frames.keyframe.size(), 300);
    QVERIFY(frames.keyframe.first());
    QCOMPARE(frames.keyframe.count(true), tables->keyframes.times.size());
    QVERIFY(tables->keyframes.times.size() >= 2);
    QVERIFY(std::all_of(frames.sizes.cbegin(), frames.sizes.cend(), [](quint32 size) { return size > 0; }));
    // Frames other than keyframes in the first second: 24 of them.
    QCOMPARE(frames.between(0, 1, 12).frames, 24);
    // The keyframe index is the same read.
    const auto index = KeyframeIndex::read(path);
    QVERIFY(index);
    QCOMPARE(index->times, tables->keyframes.times);

    QVERIFY(!SampleTables::read(m_dir.filePath(u"missing.mp4"_s)));
    const QString text = m_dir.filePath(u"text.mp4"_s);
    QVERIFY(TestSystem::writeFile(text, QByteArray(4096, 'x')));
    QVERIFY(!SampleTables::read(text));
}

QTEST_GUILESS_MAIN(TestSampleTables)
void TestSampleTables::matroskaCues_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("encoding");
    QTest::addColumn<qint64>("keep"); // bytes of the file kept; -1 all
    QTest::addColumn<QList<double>>("keyframes");

    const QStringList h264{u"-c:v"_s, u"libx264"_s, u"-bf"_s, u"0"_s, u"-g"_s, u"25"_s, u"-sc_threshold"_s, u"0"_s};
    const QList<double> everySecond{0, 1, 2, 3};
    QTest::newRow("Matroska, a keyframe a second") << u"cues.mkv"_s << h264 << qint64(-1) << everySecond;
    QTest::newRow("WebM") << u"cues.webm"_s
                          << QStringList{u"-c:v"_s, u"libvpx-vp9"_s, u"-g"_s, u"25"_s, u"-deadline"_s, u"realtime"_s}
                          << qint64(-1) << everySecond;
    // The cues come last: a file cut short has none, and so no keyframes to plan with.
    QTest::newRow("cut short") << u"cut.mkv"_s << h264 << qint64(4096) << QList<double>{};
    // A live stream's segment has no size and no cues.
    QTest::newRow("live") << u"live.mkv"_s << (h264 + QStringList{u"-live"_s, u"1"_s}) << qint64(-1) << QList<double>{};
}

void TestSampleTables::matroskaCues()
{
    QFETCH(QString, name);
    QFETCH(QStringList, encoding);
    QFETCH(qint64, keep);
    QFETCH(QList<double>, keyframes);

    const QString path = m_dir.filePath(name);
    QString error;
    QVERIFY2(TestMedia::run(QStringList{u"-nostdin"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                        u"testsrc2=size=160x90:rate=25:duration=4"_s}
                                + encoding + QStringList{path},
                            &error),
             qPrintable(error));
    if (keep >= 0)
        QVERIFY(QFile::resize(path, keep));
    const auto tables = SampleTables::read(path);
    if (keyframes.isEmpty()) {
        QVERIFY(!tables);
        return;
    }
    QVERIFY(tables);
    QCOMPARE(tables->keyframes.times, keyframes);
    // Matroska keeps no frame sizes.
    QVERIFY(!tables->frames);
    QCOMPARE(KeyframeIndex::read(path)->times, keyframes);
}

void TestSampleTables::backgroundReadHasALimit_data()
{
    QTest::addColumn<bool>("answers");

    QTest::newRow("a file that answers") << true;
    // A named pipe without a writer stands for a file on a share that stopped answering.
    QTest::newRow("one that does not") << false;
}

void TestSampleTables::backgroundReadHasALimit()
{
    QFETCH(bool, answers);

    QString path = m_dir.filePath(answers ? QStringLiteral("answers.mp4") : QStringLiteral("silent.mp4"));
    if (answers) {
        QVERIFY(TestMedia::make(path, {320, 180, 2, 1}));
    } else {
        QFile::remove(path);
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
    QObject context;
    int calls = 0;
    int timeouts = 0;
    std::optional<SampleTables> read;
    SampleTables::readInBackground(
        path, &context,
        [&](const std::optional<SampleTables> &tables) {
            ++calls;
            read = tables;
        },
        answers ? 60000 : 300, [&] { ++timeouts; });
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 60000);
    QCOMPARE(timeouts, answers ? 0 : 1);
    QCOMPARE(read.has_value(), answers);
    if (answers)
        QVERIFY(read->frames);
    else
        // A writer lets the reading thread end.
        ::close(::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
}

#include "test_sampletables.moc"
