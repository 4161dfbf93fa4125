/*
 * Checks that the frame sizes, keyframe marks and keyframe times read from MP4 and Matroska files
 * match what those files hold. Small files are built byte by byte in memory by the helpers at the
 * top and go through readBytes; real ones are encoded into a temporary folder and read by path.
 * Most tests are a pair: a _data slot lists the rows, and its partner fetches one row per run.
 * Damaged files may give nothing, keyframe times without frames, or just the frames that are
 * whole, and the rows fix which. The background read reports through callbacks, so its test has to
 * keep the event loop running.
 */
#include "transcode/sampletables.h"

#include "mp4boxes.h"
#include "testmedia.h"
#include "testsystem.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

using namespace Mp4Boxes;

namespace {

// Big-endian values back to back with no count in front: a caller whose box needs a count puts it
// there itself.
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
    // One run of ten frames, 100 units each: at 1000 units a second frame n starts at (n - 1) *
    // 0.1 s, so sync number 6, counted from 1, is 0.5 s.
    QByteArray stbl = fullBox("stts", table({1, 10, 100}));
    // Left out rather than written with a count of zero, because a missing sync table has a
    // meaning of its own in MP4: every frame is a keyframe.
    if (!syncTable.isEmpty())
        stbl += fullBox("stss", be32(quint32(syncTable.size())) + table(syncTable));
    if (!sizeTable.isEmpty())
        stbl += fullBox("stsz", sizeTable);
    // The third value is the time scale, 1000 units a second; the times in the rows depend on it.
    const QByteArray mdhd = fullBox("mdhd", table({0, 0, 1000, 0, 0}));
    const QByteArray hdlr = fullBox("hdlr", be32(0) + QByteArray("vide") + QByteArray(12, '\0'));
    const QByteArray mdia = box("mdia", mdhd + hdlr + box("minf", box("stbl", stbl)));
    // The media data is 16 bytes whatever the size table claims (its sizes add up to 2100 in the
    // first row), so the rows that expect frames hold only while sizes are taken from the table
    // alone.
    return box("ftyp", QByteArray("isom") + be32(0)) + box("moov", box("trak", mdia))
           + box("mdat", QByteArray(16, 'x'));
}

// Matroska elements written by hand: the ID's own bytes, then the size in eight.
QByteArray element(quint32 id, const QByteArray &payload)
{
    // Leading zero bytes are dropped, since an ID's length is part of it: 0xA3 gives one byte,
    // 0x4282 two, 0x1F43B675 four.
    QByteArray bytes;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if ((id >> shift) != 0 || !bytes.isEmpty())
            bytes += char(quint8(id >> shift));
    }
    QByteArray size(8, '\0');
    // Bit 56 is the length marker: the first byte becomes 0x01, which announces eight bytes and
    // leaves 56 bits for the size. A payload of 100 bytes gives 01 00 00 00 00 00 00 64. The fixed
    // width lets rows further down overwrite a size at a known offset.
    qToBigEndian(quint64(payload.size()) | (quint64(1) << 56), size.data());
    return bytes + size + payload;
}

// The value takes eight bytes however small it is. That also lets it carry the bits of a double,
// as the duration needs.
QByteArray unsignedElement(quint32 id, quint64 value)
{
    QByteArray bytes(8, '\0');
    qToBigEndian(value, bytes.data());
    return element(id, bytes);
}

// A block's payload: track number, timecode, flags, then the frame's bytes (with lacing, its head).
QByteArray blockOf(quint8 track, qint16 timecode, quint8 flags, const QByteArray &rest)
{
    // The track number is itself size-coded; 0x80 marks a single byte, so track 2 becomes 0x82 and
    // the number has to stay below 127.
    QByteArray bytes(1, char(0x80 | track));
    // Big-endian and signed, counted from the time of the cluster around it; going through quint16
    // splits a negative timecode by its plain bits.
    bytes += char(quint8(quint16(timecode) >> 8));
    bytes += char(quint8(timecode));
    bytes += char(flags);
    return bytes + rest;
}

// In a simple block the flag 0x80 marks a keyframe. With frameBytes 0 only the four-byte head is
// left: a frame of no bytes, yet still a block that can be read.
QByteArray simpleBlock(quint8 track, qint16 timecode, quint8 flags, int frameBytes)
{
    return element(0xA3, blockOf(track, timecode, flags, QByteArray(frameBytes, 'f')));
}

// A block group's block; one that refers to another (ReferenceBlock) is no keyframe.
QByteArray blockGroup(quint8 track, qint16 timecode, int frameBytes, bool refers)
{
    // A plain block has no keyframe flag, hence flags 0: the reference beside it decides. Its one
    // byte 0xD8 is -40 when signed, so the block at 80 refers to the frame at 40.
    return element(0xA0, element(0xA1, blockOf(track, timecode, 0, QByteArray(frameBytes, 'f')))
                             + (refers ? element(0xFB, QByteArray(1, char(0xD8))) : QByteArray()));
}

// The cluster's time comes first and its blocks count from it: a block at 40 in a cluster at 120
// is shown at 160 ms.
QByteArray cluster(quint64 time, const QByteArray &blocks)
{
    return element(0x1F43B675, unsignedElement(0xE7, time) + blocks);
}

// A file of a sound track (1) and a video track (2) at a millisecond a tick, without cues.
QByteArray matroska(const QByteArray &clusters, double durationMs = 1000)
{
    const QByteArray head = element(0x1A45DFA3, element(0x4282, "matroska"));
    // 1000000 is the nanoseconds in a tick, which makes one tick a millisecond. The duration is a
    // floating-point element, so the double's bits are passed on unchanged, not converted to an
    // integer.
    const QByteArray info = element(0x1549A966, unsignedElement(0x2AD7B1, 1000000)
                                                    + unsignedElement(0x4489, std::bit_cast<quint64>(durationMs)));
    // Sound comes first, so a reader that simply took the first track would return the wrong
    // sizes.
    const QByteArray tracks = element(0x1654AE6B,
                                      element(0xAE, unsignedElement(0xD7, 1) + unsignedElement(0x83, 2))
                                          + element(0xAE, unsignedElement(0xD7, 2) + unsignedElement(0x83, 1)));
    return head + element(0x18538067, info + tracks + clusters);
}

// A size-coded integer at `at`: its value and length (the length marker kept for IDs).
std::pair<quint64, int> vintAt(const QByteArray &bytes, qsizetype at, bool keepMarker)
{
    // The position of the first set bit gives the length: 0x1F is 0001 1111, so four bytes; 0x01
    // means eight. The caller makes sure that the whole integer lies inside the bytes.
    const auto first = quint8(bytes.at(at));
    int length = 1;
    while (length < 8 && !(first & (0x80 >> (length - 1))))
        ++length;
    // A size drops the marker bit and an ID keeps it, so that IDs compare equal to the constants
    // written in full, such as 0x1F43B675.
    quint64 value = keepMarker ? first : (first & (0xFF >> length));
    for (int i = 1; i < length; ++i)
        value = value << 8 | quint8(bytes.at(at + i));
    return {value, length};
}

// The file with every cluster's size written as unknown, as a live stream writes them: the size's
// bytes kept in number, all their value bits set.
QByteArray withClustersOfUnknownSize(QByteArray file)
{
    const auto headId = vintAt(file, 0, true);
    const auto headSize = vintAt(file, headId.second, false);
    // Steps over the EBML head, then over the segment's ID and size. Just the length of the
    // segment's size is used, so a live segment whose size is unknown can be walked too.
    qsizetype at = headId.second + headSize.second + qsizetype(headSize.first);
    at += vintAt(file, at, true).second;
    at += vintAt(file, at, false).second; // the segment's payload
    // Twelve bytes hold an ID of up to four and a size of up to eight, so the two reads below stay
    // inside the file.
    while (at + 12 <= file.size()) {
        const auto id = vintAt(file, at, true);
        // Read before the cluster's size is overwritten: the step to the next element needs the
        // true one.
        const auto size = vintAt(file, at + id.second, false);
        if (id.first == 0x1F43B675) {
            // The marker stays and the value bits are set: eight bytes become 01 ff ff ff ff ff ff
            // ff, four become 1f ff ff ff. Since the length is kept, nothing behind it moves.
            file[at + id.second] = char(0xFF >> (size.second - 1));
            for (int i = 1; i < size.second; ++i)
                file[at + id.second + i] = char(0xFF);
        }
        at += id.second + size.second + qsizetype(size.first);
    }
    return file;
}

// Takes a copy because QBuffer works on an array it can point to, which has to outlive the read.
std::optional<SampleTables> readBytes(QByteArray bytes)
{
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    return SampleTables::read(buffer);
}

} // namespace

// Qt Test runs initTestCase first and then the other slots in the order declared, each once for
// every row of its _data slot where it has one.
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
    void matroskaFrames_data();
    void matroskaFrames();
    void matroskaBlocks_data();
    void matroskaBlocks();
    void backgroundReadHasALimit_data();
    void backgroundReadHasALimit();

private:
    // Shared by the tests and removed with the object. Some file names come up twice, such as
    // live.mkv, so the encoder is told to overwrite.
    QTemporaryDir m_dir;
};

// A failure here stops the whole run, as the later tests need both the folder and the tools.
void TestSampleTables::initTestCase()
{
    QVERIFY(m_dir.isValid());
    TestMedia::useBuildTools();
}

// Where read is false, the remaining columns are not compared; where just framesRead is false, the
// keyframe times still are.
void TestSampleTables::frames_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QList<double>>("keyframeTimes");
    QTest::addColumn<bool>("framesRead");
    QTest::addColumn<QList<quint32>>("sizes");
    QTest::addColumn<QList<bool>>("keyframe");

    const QList<quint32> sizes{900, 10, 20, 30, 40, 800, 60, 70, 80, 90};
    // A common size of 0 says that sizes per frame follow; then come the count and the list.
    const QByteArray sizeTable = be32(0) + be32(10) + table(sizes);
    const QList<bool> firstAndSixth{true, false, false, false, false, true, false, false, false, false};
    QTest::newRow("a size per frame") << movie(sizeTable, {1, 6}) << true << QList<double>{0.0, 0.5} << true << sizes
                                      << firstAndSixth;
    // A common size other than 0 stands for all frames, so the table ends after the count: 500
    // bytes, ten times.
    QTest::newRow("one size for all") << movie(be32(500) + be32(10), {1, 6}) << true << QList<double>{0.0, 0.5} << true
                                      << QList<quint32>(10, 500) << firstAndSixth;
    // The list of times stays empty although all ten frames are marked: empty means that any frame
    // can serve as a keyframe.
    QTest::newRow("no sync table: every frame a keyframe")
        << movie(sizeTable, {}) << true << QList<double>{} << true << sizes << QList<bool>(10, true);
    // The keyframes are still there for the stills.
    QTest::newRow("no size table") << movie({}, {1, 6}) << true << QList<double>{0.0, 0.5} << false << QList<quint32>{}
                                   << QList<bool>{};
    // Eleven sizes promised and ten there, so the table is four bytes short; it is refused as a
    // whole, not read as far as it goes.
    QTest::newRow("sizes past the box's end") << movie(be32(0) + be32(11) + table(sizes), {1, 6}) << true
                                              << QList<double>{0.0, 0.5} << false << QList<quint32>{} << QList<bool>{};
    QTest::newRow("no frames in the size table") << movie(be32(0) + be32(0), {1, 6}) << true << QList<double>{0.0, 0.5}
                                                 << false << QList<quint32>{} << QList<bool>{};
    // At four bytes a size this count would need about 16 GiB, so it has to be checked against the
    // box before space is set aside for it.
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

    // One read gives both parts; each optional is compared before it is looked into, so a row that
    // expects nothing ends early.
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
    // 12 s * 25 frames a second. With a keyframe at least every 250 frames, the first and one no
    // later than the 251st are certain, hence the two or more below.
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

    // A file that is missing and one that is no movie both give an empty result.
    QVERIFY(!SampleTables::read(m_dir.filePath(u"missing.mp4"_s)));
    const QString text = m_dir.filePath(u"text.mp4"_s);
    QVERIFY(TestSystem::writeFile(text, QByteArray(4096, 'x')));
    QVERIFY(!SampleTables::read(text));
}

// The class's declaration above is all that main needs, so the slots defined below run as well.
// Without a GUI the test needs no display but still has an event loop.
QTEST_GUILESS_MAIN(TestSampleTables)
void TestSampleTables::matroskaCues_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("encoding");
    QTest::addColumn<qint64>("keep"); // bytes of the file kept; -1 all
    QTest::addColumn<QList<double>>("keyframes");

    // Keyframes fall exactly on the second: 25 frames apart at 25 a second, with those at scene
    // changes turned off. Without B frames, decode and presentation order agree.
    const QStringList h264{u"-c:v"_s, u"libx264"_s, u"-bf"_s, u"0"_s, u"-g"_s, u"25"_s, u"-sc_threshold"_s, u"0"_s};
    const QList<double> everySecond{0, 1, 2, 3};
    QTest::newRow("Matroska, a keyframe a second") << u"cues.mkv"_s << h264 << qint64(-1) << everySecond;
    QTest::newRow("WebM") << u"cues.webm"_s
                          << QStringList{u"-c:v"_s, u"libvpx-vp9"_s, u"-g"_s, u"25"_s, u"-deadline"_s, u"realtime"_s}
                          << qint64(-1) << everySecond;
    // A live stream's segment has no size and no cues: its blocks' keyframe flags stand for them.
    QTest::newRow("live") << u"live.mkv"_s << (h264 + QStringList{u"-live"_s, u"1"_s}) << qint64(-1) << everySecond;
    // Its head alone: no cues and no blocks.
    QTest::newRow("the head alone") << u"head.mkv"_s << h264 << qint64(400) << QList<double>{};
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
    // An empty list in the row stands for a file that cannot be read at all, not for one where all
    // frames are keyframes.
    if (keyframes.isEmpty()) {
        QVERIFY(!tables);
        return;
    }
    QVERIFY(tables);
    QCOMPARE(tables->keyframes.times, keyframes);
    QVERIFY(tables->frames);
    QCOMPARE(tables->frames->keyframe.count(true), keyframes.size());
    QCOMPARE(KeyframeIndex::read(path)->times, keyframes);
}

void TestSampleTables::matroskaFrames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("arguments"); // the transcoder's, between the picture's input and the file
    QTest::addColumn<double>("keep");           // the share of the file kept, 1 for all
    QTest::addColumn<bool>("unknownSizes");     // the clusters' sizes rewritten as unknown
    QTest::addColumn<bool>("cued");

    // B frames: the decode order differs from the presentation order.
    const QStringList h264{u"-c:v"_s, u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-bf"_s, u"2"_s, u"-g"_s, u"30"_s};
    QTest::newRow("H.264 in Matroska") << u"h264.mkv"_s << h264 << 1.0 << false << true;
    QTest::newRow("VP9 in WebM") << u"vp9.webm"_s
                                 << QStringList{u"-c:v"_s,      u"libvpx-vp9"_s, u"-deadline"_s, u"realtime"_s,
                                                u"-cpu-used"_s, u"8"_s,          u"-g"_s,        u"40"_s}
                                 << 1.0 << false << true;
    QTest::newRow("AV1 in Matroska") << u"av1.mkv"_s
                                     << QStringList{u"-c:v"_s, u"libsvtav1"_s, u"-preset"_s, u"12"_s, u"-g"_s, u"40"_s}
                                     << 1.0 << false << true;
    QTest::newRow("sound between the frames")
        << u"sound.mkv"_s
        << (QStringList{u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:duration=4"_s, u"-c:a"_s, u"libopus"_s}
            + h264)
        << 1.0 << false << true;
    QTest::newRow("live") << u"live.mkv"_s << (h264 + QStringList{u"-live"_s, u"1"_s}) << 1.0 << false << false;
    QTest::newRow("clusters of unknown size")
        << u"unknown.mkv"_s << (h264 + QStringList{u"-live"_s, u"1"_s}) << 1.0 << true << false;
    // The cues are written behind the clusters, so keeping 0.6 of the file loses them and leaves
    // its last cluster incomplete.
    QTest::newRow("cut in a cluster") << u"cut.mkv"_s << h264 << 0.6 << false << false;
}

// The frames as the blocks say, against the probe tool's packets of the video stream.
void TestSampleTables::matroskaFrames()
{
    QFETCH(QString, name);
    QFETCH(QStringList, arguments);
    QFETCH(double, keep);
    QFETCH(bool, unknownSizes);
    QFETCH(bool, cued);

    const QString path = m_dir.filePath(name);
    QString error;
    if (!TestMedia::run(QStringList{u"-nostdin"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                    u"testsrc2=size=192x108:rate=25:duration=4"_s}
                            + arguments + QStringList{u"-shortest"_s, path},
                        &error)) {
        // Not every build of the transcoder has an AV1 encoder, so that row is skipped; a failure
        // in any other row counts.
        if (name.startsWith(u"av1"_s))
            QSKIP(qPrintable(u"no AV1 encoder: "_s + error));
        QFAIL(qPrintable(error));
    }
    if (keep < 1)
        QVERIFY(QFile::resize(path, qint64(double(QFileInfo(path).size()) * keep)));
    if (unknownSizes) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray sized = file.readAll();
        const QByteArray live = withClustersOfUnknownSize(sized);
        file.close();
        // Equal length shows that the sizes were changed in place; the difference checked next
        // shows that at least one cluster was found, without which the row would test nothing new.
        QCOMPARE(live.size(), sized.size());
        QVERIFY(live != sized);
        QVERIFY(TestSystem::writeFile(path, live));
    }

    const QString packets = TestMedia::probeOutput({u"-select_streams"_s, u"v:0"_s, u"-show_entries"_s,
                                                    u"packet=size,flags,pts_time"_s, u"-of"_s, u"csv=p=0"_s, path});
    QList<quint32> sizes;
    QList<bool> keyframe;
    QList<double> keyframeTimes;
    for (const QString &line : packets.split(u'\n', Qt::SkipEmptyParts)) {
        // "0.080000,1834,K__": presentation time, size, flags.
        const QStringList fields = line.split(u',');
        QCOMPARE(fields.size(), 3);
        sizes.append(fields[1].toUInt());
        keyframe.append(fields[2].startsWith(u'K'));
        if (keyframe.last())
            keyframeTimes.append(fields[0].toDouble());
    }
    // Guards against a probe that printed little or nothing, with which the comparisons below
    // would prove nothing.
    QVERIFY2(sizes.size() > 20, qPrintable(packets));
    // Packets come in decode order, which is also the order of sizes and marks, but the keyframe
    // times are compared in ascending order.
    std::sort(keyframeTimes.begin(), keyframeTimes.end());

    const auto tables = SampleTables::read(path);
    QVERIFY(tables);
    QVERIFY(tables->frames);
    QCOMPARE(tables->frames->sizes, sizes);
    QCOMPARE(tables->frames->keyframe, keyframe);
    QVERIFY(keyframe.count(true) >= 2);
    // From the cues or, without them, from the blocks' flags: the same keyframes.
    QCOMPARE(tables->keyframes.times.size(), keyframeTimes.size());
    // Matroska times are rounded to the millisecond here, hence a tolerance of one and a half.
    // Frames are 40 ms apart, so a neighbour cannot pass for the right one.
    for (qsizetype i = 0; i < keyframeTimes.size(); ++i)
        QVERIFY2(qAbs(tables->keyframes.times[i] - keyframeTimes[i]) < 0.0015,
                 qPrintable(QString::number(tables->keyframes.times[i])));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The track is read directly because the finished tables do not tell whether the keyframes
    // came from cues or blocks.
    const auto track = MatroskaTrack::read(file, SampleTables::matroskaBlockLimitMs);
    QVERIFY(track);
    QCOMPARE(track->cues.has_value(), cued);
    // A walk out of time gives up the blocks and keeps the cues.
    const auto hurried = MatroskaTrack::read(file, 0);
    QVERIFY(hurried);
    QVERIFY(!hurried->frames);
    QCOMPARE(hurried->cues.has_value(), cued);
}

void TestSampleTables::matroskaBlocks_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<quint32>>("sizes"); // none: nothing read
    QTest::addColumn<QList<bool>>("keyframe");
    QTest::addColumn<QList<double>>("keyframeTimes");

    // Video is track 2; the sound's blocks (track 1) lie between its own.
    const QByteArray blocks = cluster(0, simpleBlock(2, 0, 0x80, 100) + simpleBlock(1, 0, 0x80, 50)
                                             + simpleBlock(2, 40, 0, 30) + blockGroup(2, 80, 20, true)
                                             + blockGroup(1, 80, 20, false))
                              + cluster(120, blockGroup(2, 0, 60, false) + simpleBlock(2, 40, 0, 10));
    // The video frames lie at 0, 40, 80, 120 and 160 ms. The fourth is a group without a
    // reference, so a keyframe at 120 + 0 ms; the sound's 50 and 20 bytes must not show up.
    const QList<quint32> blockSizes{100, 30, 20, 60, 10};
    const QList<bool> blockKeyframes{true, false, false, true, false};
    QTest::newRow("simple blocks and groups")
        << matroska(blocks) << blockSizes << blockKeyframes << QList<double>{0, 0.12};
    QByteArray cut = matroska(blocks);
    // The last block holds ten frame bytes and loses five, so its frame is dropped while the four
    // before it stay.
    cut.chop(5);
    QTest::newRow("cut in the last block")
        << cut << blockSizes.mid(0, 4) << blockKeyframes.mid(0, 4) << QList<double>{0, 0.12};
    QByteArray unknown = cluster(0, simpleBlock(2, 0, 0x80, 100) + simpleBlock(2, 40, 0, 30));
    // The size's eight bytes follow the four of the cluster's ID. With its size unknown, the
    // cluster ends where the next cluster's ID turns up.
    unknown.replace(4, 8, QByteArray::fromHex("01ffffffffffffff"));
    QTest::newRow("a cluster of unknown size")
        << matroska(unknown + cluster(80, simpleBlock(2, 0, 0, 20)) + element(0x1254C367, QByteArray(8, 't')))
        << QList<quint32>{100, 30, 20} << QList<bool>{true, false, false} << QList<double>{0};

    // Three frames in each block: equal sizes; Xiph's (300 as 255 + 45, then 5); EBML's (20, then
    // 20 - 5 as a signed difference).
    const QByteArray fixed = element(0xA3, blockOf(2, 0, 0x80 | 0x04, QByteArray(1, 2) + QByteArray(30, 'f')));
    // Of the 312 bytes, 300 and 5 are named in the head and the last frame takes the remaining 7.
    const QByteArray xiph = element(0xA3, blockOf(2, 40, 0x02, QByteArray::fromHex("02ff2d05") + QByteArray(312, 'f')));
    // 0x94 without its marker is 20. 0xba without it is 58, less the bias of 63 makes -5, so 15.
    // The last frame gets 43 - 35 = 8.
    const QByteArray ebml = element(0xA3, blockOf(2, 80, 0x06, QByteArray::fromHex("0294ba") + QByteArray(43, 'f')));
    // A block's keyframe flag counts for its first frame only: one mark among nine frames.
    QTest::newRow("laced frames") << matroska(cluster(0, fixed + xiph + ebml))
                                  << QList<quint32>{10, 10, 10, 300, 5, 7, 20, 15, 8}
                                  << QList<bool>{true, false, false, false, false, false, false, false, false}
                                  << QList<double>{0};

    // Without cues, no keyframe to start from: an empty list would read as all frames keyframes.
    QTest::newRow("no keyframe among the blocks")
        << matroska(cluster(0, simpleBlock(2, 0, 0, 100) + simpleBlock(2, 40, 0, 30))) << QList<quint32>{}
        << QList<bool>{} << QList<double>{};

    // Files that lie: nothing is read, and nothing runs wild.
    QByteArray pastCluster = cluster(0, simpleBlock(2, 0, 0x80, 10));
    pastCluster[pastCluster.size() - 10 - 4 - 1] = char(0x7f); // the block's size: 127 more bytes than there are
    // The 300-byte frame behind it keeps the false size inside the file, so only a check against
    // the cluster's own end can refuse it.
    QTest::newRow("a block past its cluster") << matroska(pastCluster + cluster(40, simpleBlock(2, 0, 0x80, 300)))
                                              << QList<quint32>{} << QList<bool>{} << QList<double>{};
    // The cluster's size ends three bytes into its second block's head.
    QByteArray shortCluster = cluster(0, simpleBlock(2, 0, 0x80, 10) + simpleBlock(2, 40, 0, 20));
    shortCluster.replace(4, 8, QByteArray::fromHex("0100000000000000"));
    // Byte 11 is the last of the size, cleared just before. The payload is 73 bytes and the second
    // block 33 (ID and size 9, head 4, frame 20), so 73 - 33 + 3 = 43 is written.
    shortCluster[11] = char(shortCluster.size() - 12 - (20 + 4 + 9) + 3);
    QTest::newRow("a cluster that ends in a block's head")
        << matroska(shortCluster + cluster(80, simpleBlock(2, 0, 0x80, 300))) << QList<quint32>{} << QList<bool>{}
        << QList<double>{};
    // Two frames, the first said to be 255 + 255 + 16 = 526 bytes long in a block that has 40.
    const QByteArray overLaced = element(
        0xA3, blockOf(2, 0, 0x80 | 0x02, QByteArray::fromHex("01ffff10") + QByteArray(40, 'f')));
    QTest::newRow("lace sizes past the block")
        << matroska(cluster(0, overLaced)) << QList<quint32>{} << QList<bool>{} << QList<double>{};
    // Without a payload there is not even a track number. The good keyframe before it does not
    // save the file: the row expects nothing.
    QTest::newRow("a block of no bytes") << matroska(cluster(0, simpleBlock(2, 0, 0x80, 100) + element(0xA3, {})))
                                         << QList<quint32>{} << QList<bool>{} << QList<double>{};
    // 5000 frames of no bytes take 13 bytes of file each, so the file's length hardly limits their
    // number; the duration of 1 ms does.
    QByteArray crowd;
    for (int i = 0; i < 5000; ++i)
        crowd += simpleBlock(2, 0, 0x80, 0);
    QTest::newRow("more frames than the duration holds")
        << matroska(cluster(0, crowd), 1) << QList<quint32>{} << QList<bool>{} << QList<double>{};
    // The second cluster starts at 3600000 ms, an hour into a file said to last one second.
    QTest::newRow("blocks far past the duration")
        << matroska(cluster(0, simpleBlock(2, 0, 0x80, 100)) + cluster(3600000, simpleBlock(2, 0, 0x80, 100)))
        << QList<quint32>{} << QList<bool>{} << QList<double>{};
}

void TestSampleTables::matroskaBlocks()
{
    QFETCH(QByteArray, file);
    QFETCH(QList<quint32>, sizes);
    QFETCH(QList<bool>, keyframe);
    QFETCH(QList<double>, keyframeTimes);

    // These files have no cues, so the keyframe times compared at the end can only come from the
    // blocks.
    const auto tables = readBytes(file);
    // Without cues, blocks that do not add up leave nothing to plan with.
    QCOMPARE(tables.has_value(), !sizes.isEmpty());
    if (!tables)
        return;
    QVERIFY(tables->frames);
    QCOMPARE(tables->frames->sizes, sizes);
    QCOMPARE(tables->frames->keyframe, keyframe);
    QCOMPARE(tables->keyframes.times, keyframeTimes);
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
        // mkfifo fails on a path that exists, so anything left there goes first. Opening the pipe
        // for reading then waits until somebody opens it for writing.
        QFile::remove(path);
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
    QObject context;
    int calls = 0;
    int timeouts = 0;
    std::optional<SampleTables> read;
    // The limit is generous where the file answers, so that a slow machine does not trip it, and
    // 300 ms where waiting it out is the point.
    SampleTables::readInBackground(
        path, &context,
        [&](const std::optional<SampleTables> &tables) {
            ++calls;
            read = tables;
        },
        answers ? 60000 : 300, [&] { ++timeouts; });
    // Waiting here runs the event loop that delivers the callbacks. The result is reported once in
    // both rows: after a timeout it comes empty, next to the one call for the timeout.
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 60000);
    QCOMPARE(timeouts, answers ? 0 : 1);
    QCOMPARE(read.has_value(), answers);
    // The silent pipe is opened for reading and writing at once, which does not wait for another
    // end; closing it again leaves the reader at the end of an empty file.
    if (answers)
        QVERIFY(read->frames);
    else
        // A writer lets the reading thread end.
        ::close(::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
}

#include "test_sampletables.moc"
