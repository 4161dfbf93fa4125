/*
 * Checks the record that FileProbe builds from a file path and the JSON report of a media sniffer.
 * The reports are written out here as text, so no tool is run; the files exist just to give a path
 * and a size. Most tests come in pairs, where a _data slot lists reports with the expected fields
 * and the slot of the same name builds one probe for a row and compares. Tests that care about
 * messages open a Diagnostics::Capture before the probe is made and read its lines afterwards. The
 * fixture folder is shared by the whole run, so files written by one row are still there for the
 * next.
 */
#include "probe/fileprobe.h"
#include "util/diagnostics.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

// Stands for an empty optional in the data columns, so that a row can hold plain numbers. It works
// because no row expects a real value of -1.
constexpr qint64 absent = -1;

// Turns an optional into a number that fits a data column. An empty optional and a stored -1 come
// out the same.
qint64 orAbsent(const std::optional<qint64> &value)
{
    return value.value_or(absent);
}

// The same for doubles: the integer constant converts to exactly -1.0, which is what
// double(absent) or -1.0 in a row is compared with.
double orAbsent(const std::optional<double> &value)
{
    return value.value_or(absent);
}

// Collects one entry from every track summary, in track order, so that a whole column can be
// compared at once. A key missing from a summary gives an empty string, just as an empty value
// does, but the number of tracks still shows in the length of the list.
QStringList trackColumn(const FileProbe &probe, const QString &key)
{
    QStringList column;
    for (const QVariantMap &track : probe.tracksInfo)
        column << track.value(key).toString();
    return column;
}

// Everything but the four file fields at its value before probing.
void verifyOnlyFileFields(const FileProbe &probe)
{
    // A failed check returns from this helper, not from the test that called it. The caller then
    // goes on with its own checks, though the test is already recorded as failed.
    QCOMPARE(probe.hasErrors, false);
    QCOMPARE(probe.isValidMediaFile, false);
    QCOMPARE(probe.isEncrypted, false);
    QCOMPARE(probe.numberOfStreams, 0);
    QCOMPARE(probe.hasVideoTrack, false);
    QCOMPARE(probe.hasAudioTrack, false);
    QCOMPARE(probe.hasSubtitleTrack, false);
    QCOMPARE(probe.hasAudioTrackWhichHasMoreThanTwoChannels, false);
    QCOMPARE(probe.duration, 0.0);
    QCOMPARE(probe.bitRate, 0);
    // The geometry fields are optionals, so before probing they are empty rather than zero.
    QVERIFY(!probe.videoWidth);
    QVERIFY(!probe.videoHeight);
    QVERIFY(!probe.videoRatio);
    QCOMPARE(probe.tagRotateValue, 0);
    QVERIFY(probe.tracksInfo.isEmpty());
    QVERIFY(probe.metadata.isEmpty());
    // These four must hold a value even when the report is useless or the path is empty. What the
    // value is depends on the path, so the callers check that themselves.
    QVERIFY(probe.fileSize.has_value());
    QVERIFY(probe.fileSizeHuman.has_value());
    QVERIFY(probe.fileFullPath.has_value());
    QVERIFY(probe.fileFullURL.has_value());
}

} // namespace

// Qt Test runs the private slots in the order declared here, with initTestCase once before the
// rest. A slot ending in _data is not a test: it fills the table for the slot whose name it
// extends, and that slot then runs once for each row.
class TestFileProbe final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void flags_data();
    void flags();
    void geometry_data();
    void geometry();
    void frameRateAndChannels_data();
    void frameRateAndChannels();
    void unparseableReport_data();
    void unparseableReport();
    void strangeShapes_data();
    void strangeShapes();

    void metadata_data();
    void metadata();
    void trackSummaries_data();
    void trackSummaries();
    void trackDictionary();
    void durationText_data();
    void durationText();

    void fileSize_data();
    void fileSize();
    void unreadablePath();
    void symbolicLinkIsNotFollowed();
    void pathsAreMadeAbsolute_data();
    void pathsAreMadeAbsolute();
    void emptyPath();

private:
    // A file of ten bytes at `name` in the fixture folder.
    QString existingFile(const QString &name);

    // Made with the test object and deleted with its contents when the object goes. Tests reuse
    // names such as clip.mp4 in it, so a test must write its file itself and not count on what an
    // earlier one left.
    QTemporaryDir m_dir;
};

// Qt Test knows this slot by its name. If a check fails here, the other tests are not run, so they
// can take the folder and the locale for granted.
void TestFileProbe::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // A fixed locale for the size texts.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

// Opening for writing empties a file that is already there, so repeated calls for one name still
// leave ten bytes. The data reaches the disk when the QFile goes out of scope on return, before
// the caller can probe the path.
QString TestFileProbe::existingFile(const QString &name)
{
    QString path = m_dir.filePath(name);
    QFile file(path);
    // QVERIFY cannot be used here, since it returns without a value on failure and this function
    // must return a string. qFatal ends the whole run instead.
    if (!file.open(QIODevice::WriteOnly) || file.write("0123456789") != 10)
        qFatal("cannot write the fixture file %s", qPrintable(path));
    return path;
}

void TestFileProbe::flags_data()
{
    // The values streamed into a row must follow this column order and match the column types
    // exactly. That is why the rows write qint64(0) and not 0, which would be an int and be
    // refused.
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<bool>("hasErrors");
    QTest::addColumn<bool>("isValid");
    QTest::addColumn<qint64>("numberOfStreams");
    QTest::addColumn<bool>("isEncrypted");
    QTest::addColumn<bool>("hasVideo");
    QTest::addColumn<bool>("hasAudio");
    QTest::addColumn<bool>("hasSubtitle");
    QTest::addColumn<bool>("moreThanTwoChannels");
    QTest::addColumn<double>("duration");
    QTest::addColumn<qint64>("bitRate");

    // A good report shared by several rows, so that those rows differ in nothing but the file
    // name. Duration and bit rate are text here; a later row gives them as numbers.
    const QByteArray videoAndAudio = R"({
        "streams": [
            {"index": 0, "codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080, "avg_frame_rate": "25/1"},
            {"index": 1, "codec_type": "audio", "codec_name": "aac", "channels": 2}
        ],
        "format": {"duration": "125.500000", "bit_rate": "1000000"}
    })";

    // The plain case: two streams, a duration of 125.5 seconds and a bit rate of 1000000, with
    // nothing encrypted and no more than two channels.
    QTest::newRow("video and audio") << QStringLiteral("clip.mp4") << videoAndAudio << false << true << qint64(2)
                                     << false << true << true << false << false << 125.5 << qint64(1000000);
    // An error member outweighs everything beside it. The h264 stream and the duration of 10.0 are
    // both usable, yet the row expects no streams, no video and a duration of 0.
    QTest::newRow("error with streams") << QStringLiteral("clip.mp4") << QByteArray(R"({
            "error": {"code": -1094995529, "string": "Invalid data found when processing input"},
            "streams": [{"codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080}],
            "format": {"duration": "10.0"}
        })") << true << false << qint64(0)
                                        << false << false << false << false << false << 0.0 << qint64(0);
    // The presence of the error member counts, not its value: null is still an error.
    QTest::newRow("error member null") << QStringLiteral("clip.mp4")
                                       << QByteArray(R"({"error": null, "streams": [{"codec_type": "audio"}]})") << true
                                       << false << qint64(0) << false << false << false << false << false << 0.0
                                       << qint64(0);
    // The streams are counted before the file name rules the record out, so the count is 2 while
    // the fields filled later, such as duration, stay at their defaults. It is not an error
    // either.
    QTest::newRow("TXT in capitals") << QStringLiteral("notes.TXT") << videoAndAudio << false << false << qint64(2)
                                     << false << false << false << false << false << 0.0 << qint64(0);
    QTest::newRow("txt in mixed case") << QStringLiteral("notes.tXt") << videoAndAudio << false << false << qint64(2)
                                       << false << false << false << false << false << 0.0 << qint64(0);
    // Just the last extension decides, so .txt in the middle of the name does no harm.
    QTest::newRow("txt not the last extension")
        << QStringLiteral("notes.txt.mp4") << videoAndAudio << false << true << qint64(2) << false << true << true
        << false << false << 125.5 << qint64(1000000);
    // The extension is compared as a whole: mtxt ends in txt but is a different extension.
    QTest::newRow("extension merely ending in txt")
        << QStringLiteral("clip.mtxt") << videoAndAudio << false << true << qint64(2) << false << true << true << false
        << false << 125.5 << qint64(1000000);
    QTest::newRow("no extension") << QStringLiteral("clip") << videoAndAudio << false << true << qint64(2) << false
                                  << true << true << false << false << 125.5 << qint64(1000000);
    // A report without streams is invalid but not an error, and its format section is not used:
    // the duration stays 0 although 10.0 is given.
    QTest::newRow("empty streams") << QStringLiteral("clip.mp4")
                                   << QByteArray(R"({"streams": [], "format": {"duration": "10.0"}})") << false << false
                                   << qint64(0) << false << false << false << false << false << 0.0 << qint64(0);
    // A missing list is expected to act just like an empty one.
    QTest::newRow("no streams member") << QStringLiteral("clip.mp4")
                                       << QByteArray(R"({"format": {"duration": "10.0"}})") << false << false
                                       << qint64(0) << false << false << false << false << false << 0.0 << qint64(0);
    // The video stream without a codec name is what matters here. Audio streams that lack the
    // member, as in the rows about channels below, are not expected to count as encrypted.
    QTest::newRow("encrypted: no codec name") << QStringLiteral("clip.mp4") << QByteArray(R"({"streams": [
            {"codec_type": "audio", "codec_name": null},
            {"codec_type": "video", "width": 1280, "height": 720, "avg_frame_rate": "24/1"}
        ]})") << false << true << qint64(2) << true
                                              << true << true << false << false << 0.0 << qint64(0);
    // A null name counts as no name. The frame rate of 0/0 also marks the stream as a still, so
    // the row expects encryption but no video track; the row above has 24/1 and expects both.
    QTest::newRow("encrypted: codec name null")
        << QStringLiteral("clip.mp4")
        << QByteArray(R"({"streams": [{"codec_type": "video", "codec_name": null, "avg_frame_rate": "0/0"}]})") << false
        << true << qint64(1) << true << false << false << false << false << 0.0 << qint64(0);
    // An empty string is still a name, so this differs from null and from a missing member.
    QTest::newRow("empty codec name is no encryption")
        << QStringLiteral("clip.mp4")
        << QByteArray(R"({"streams": [{"codec_type": "video", "codec_name": "", "avg_frame_rate": "0/0"}]})") << false
        << true << qint64(1) << false << false << false << false << false << 0.0 << qint64(0);
    QTest::newRow("audio only") << QStringLiteral(
        "song.m4a") << QByteArray(R"({"streams": [{"codec_type": "audio", "codec_name": "aac", "channels": 1}],
                          "format": {"duration": "2.000000", "bit_rate": "130000"}})")
                                << false << true << qint64(1) << false << false << true << false << false << 2.0
                                << qint64(130000);
    // Streams tagged text or tx3g do not set the subtitle flag, though they are counted. The
    // second one has no codec name and still does not make the file encrypted.
    QTest::newRow("text subtitles passed over") << QStringLiteral("clip.mp4") << QByteArray(R"({"streams": [
            {"codec_type": "subtitle", "codec_name": "mov_text", "codec_tag_string": "text"},
            {"codec_type": "subtitle", "codec_tag_string": "tx3g"}
        ]})") << false << true << qint64(2) << false
                                                << false << false << false << false << 0.0 << qint64(0);
    QTest::newRow("subrip subtitles") << QStringLiteral("clip.mkv") << QByteArray(R"({"streams": [
            {"codec_type": "subtitle", "codec_name": "subrip", "codec_tag_string": "[0][0][0][0]"}
        ]})") << false << true << qint64(1)
                                      << false << false << false << true << false << 0.0 << qint64(0);
    // A missing tag string must not be mistaken for one of the text tags: the stream counts as a
    // subtitle.
    QTest::newRow("subtitle without tag string")
        << QStringLiteral("clip.mkv") << QByteArray(R"({"streams": [{"codec_type": "subtitle", "codec_name": "ass"}]})")
        << false << true << qint64(1) << false << false << false << true << false << 0.0 << qint64(0);
    // The second track has more than two channels, so a check that stopped at the first audio
    // track would miss it.
    QTest::newRow("6 channels")
        << QStringLiteral("clip.mp4")
        << QByteArray(
               R"({"streams": [{"codec_type": "audio", "channels": 2}, {"codec_type": "audio", "channels": 6}]})")
        << false << true << qint64(2) << false << false << true << false << true << 0.0 << qint64(0);
    // The boundary: exactly two channels is not more than two.
    QTest::newRow("2 channels") << QStringLiteral("clip.mp4")
                                << QByteArray(R"({"streams": [{"codec_type": "audio", "channels": 2}]})") << false
                                << true << qint64(1) << false << false << true << false << false << 0.0 << qint64(0);
    // The text "6" is not read as a number here, unlike duration and bit rate, which are accepted
    // both ways. The stream still counts as audio.
    QTest::newRow("channels as text are not counted")
        << QStringLiteral("clip.mp4") << QByteArray(R"({"streams": [{"codec_type": "audio", "channels": "6"}]})")
        << false << true << qint64(1) << false << false << true << false << false << 0.0 << qint64(0);
    // The channel flag does not look at the stream type. A data stream with 3 channels sets it
    // while the audio flag stays false.
    QTest::newRow("channels on any stream type")
        << QStringLiteral("clip.mp4") << QByteArray(R"({"streams": [{"codec_type": "data", "channels": 3}]})") << false
        << true << qint64(1) << false << false << false << false << true << 0.0 << qint64(0);
    QTest::newRow("channels true is one")
        << QStringLiteral("clip.mp4") << QByteArray(R"({"streams": [{"codec_type": "audio", "channels": true}]})")
        << false << true << qint64(1) << false << false << true << false << false << 0.0 << qint64(0);
    // Text that is not a number gives 0. The stream's own duration of 9.0 is not used in place of
    // the missing one.
    QTest::newRow("N/A duration and bit rate")
        << QStringLiteral("clip.mp4") << QByteArray(R"({"streams": [{"codec_type": "audio", "duration": "9.0"}],
                          "format": {"duration": "N/A", "bit_rate": "N/A"}})")
        << false << true << qint64(1) << false << false << true << false << false << 0.0 << qint64(0);
    // The fraction of the bit rate is cut off: 64000.9 gives 64000, where rounding would give
    // 64001.
    QTest::newRow("duration and bit rate as numbers")
        << QStringLiteral("clip.mp4")
        << QByteArray(R"({"streams": [{"codec_type": "audio"}], "format": {"duration": 3.25, "bit_rate": 64000.9}})")
        << false << true << qint64(1) << false << false << true << false << false << 3.25 << qint64(64000);
}

void TestFileProbe::flags()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, report);
    QFETCH(bool, hasErrors);
    QFETCH(bool, isValid);
    QFETCH(qint64, numberOfStreams);
    QFETCH(bool, isEncrypted);
    QFETCH(bool, hasVideo);
    QFETCH(bool, hasAudio);
    QFETCH(bool, hasSubtitle);
    QFETCH(bool, moreThanTwoChannels);
    QFETCH(double, duration);
    QFETCH(qint64, bitRate);

    // The file is written before the capture opens, so the captured lines can come just from the
    // probe.
    const QString path = existingFile(fileName);
    Diagnostics::Capture capture;
    const FileProbe probe(path, report);
    // No row here may produce a message, not even those with an error member or without streams.
    // Messages are for reports that cannot be parsed and files that cannot be read.
    QCOMPARE(capture.lines(), QStringList());

    QCOMPARE(probe.hasErrors, hasErrors);
    QCOMPARE(probe.isValidMediaFile, isValid);
    QCOMPARE(probe.numberOfStreams, numberOfStreams);
    QCOMPARE(probe.isEncrypted, isEncrypted);
    QCOMPARE(probe.hasVideoTrack, hasVideo);
    QCOMPARE(probe.hasAudioTrack, hasAudio);
    QCOMPARE(probe.hasSubtitleTrack, hasSubtitle);
    QCOMPARE(probe.hasAudioTrackWhichHasMoreThanTwoChannels, moreThanTwoChannels);
    QCOMPARE(probe.duration, duration);
    QCOMPARE(probe.bitRate, bitRate);
    // The file fields come from the path, not the report, so the ten fixture bytes are expected in
    // invalid records as well.
    QCOMPARE(probe.fileSize, std::optional<quint64>(10));
    QCOMPARE(*probe.fileFullPath, path);

    // A record that is not valid media carries nothing past the validity step.
    if (!isValid) {
        QVERIFY(!probe.videoWidth);
        QVERIFY(probe.metadata.isEmpty());
        QVERIFY(probe.tracksInfo.isEmpty());
    } else {
        // The metadata list has twelve entries whatever tags the report has, as absent ones are
        // listed with a default. The tracks match the stream count one for one, including streams
        // that set no flag.
        QCOMPARE(probe.metadata.size(), 12);
        QCOMPARE(probe.tracksInfo.size(), qsizetype(numberOfStreams));
    }
}

void TestFileProbe::geometry_data()
{
    // The width, height and ratio columns hold -1 where the probe should leave the optional empty.
    // The last two columns list one text per track, in stream order, so they can name tracks that
    // did not supply the geometry.
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<bool>("hasVideo");
    QTest::addColumn<qint64>("width");
    QTest::addColumn<qint64>("height");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<qint64>("rotate");
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QStringList>("specialInfo");

    const QStringList video{QStringLiteral("Video")};

    QTest::newRow("upright") << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080, "avg_frame_rate": "25/1"}]})")
                             << true << qint64(1920) << qint64(1080) << 1920.0 / 1080.0 << qint64(0) << video
                             << QStringList{QStringLiteral("1920x1080")};
    // A quarter turn swaps the sides, in the fields as well as in the track text. The ratio is
    // taken after the swap: 1080 / 1920 = 0.5625.
    QTest::newRow("rotate tag 90 swaps") << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080, "avg_frame_rate": "30/1",
             "tags": {"rotate": "90"}}]})")
                                         << true << qint64(1080) << qint64(1920) << 0.5625 << qint64(90) << video
                                         << QStringList{QStringLiteral("1080x1920")};
    QTest::newRow("rotate tag 270 swaps") << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "hevc", "width": 1920, "height": 1080, "avg_frame_rate": "30/1",
             "tags": {"rotate": "270"}}]})")
                                          << true << qint64(1080) << qint64(1920) << 0.5625 << qint64(270) << video
                                          << QStringList{QStringLiteral("1080x1920")};
    // The tag's value is reported as -90, but the sides stay as they are. The swap goes by the tag
    // texts "90" and "270", so a negative angle there is no quarter turn, whereas one from a
    // display matrix is.
    QTest::newRow("rotate tag -90 text does not swap") << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080, "avg_frame_rate": "30/1",
             "tags": {"rotate": "-90"}}]})") << true << qint64(1920)
                                                       << qint64(1080) << 1920.0 / 1080.0 << qint64(-90) << video
                                                       << QStringList{QStringLiteral("1920x1080")};
    QTest::newRow("rotate tag 180 does not swap") << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080, "avg_frame_rate": "30/1",
             "tags": {"rotate": "180"}}]})") << true
                                                  << qint64(1920) << qint64(1080) << 1920.0 / 1080.0 << qint64(180)
                                                  << video << QStringList{QStringLiteral("1920x1080")};
    // As a number the tag still sets the reported value of 90 but does not swap the sides. Reading
    // the value is more lenient than the test for the swap.
    QTest::newRow("rotate number 90 does not swap") << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080, "avg_frame_rate": "30/1",
             "tags": {"rotate": 90}}]})") << true << qint64(1920)
                                                    << qint64(1080) << 1920.0 / 1080.0 << qint64(90) << video
                                                    << QStringList{QStringLiteral("1920x1080")};
    // The matrix angle has the opposite sign of the tag. It is negated and brought into the range
    // from 0 up to 360: -90 becomes 90.
    QTest::newRow("display matrix -90 swaps") << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080, "avg_frame_rate": "30/1",
             "side_data_list": [{"side_data_type": "Display Matrix", "displaymatrix": "...", "rotation": -90}]}]})")
                                              << true << qint64(1080) << qint64(1920) << 0.5625 << qint64(90) << video
                                              << QStringList{QStringLiteral("1080x1920")};
    // Here the negated angle is -90, and adding a full turn gives 270. Taking the matrix angle
    // unchanged would wrongly give 90.
    QTest::newRow("display matrix 90 swaps") << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080, "avg_frame_rate": "30/1",
             "side_data_list": [{"side_data_type": "Display Matrix", "rotation": 90}]}]})")
                                             << true << qint64(1080) << qint64(1920) << 0.5625 << qint64(270) << video
                                             << QStringList{QStringLiteral("1080x1920")};
    QTest::newRow("display matrix 180 does not swap")
        << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080, "avg_frame_rate": "30/1",
             "side_data_list": [{"side_data_type": "Display Matrix", "rotation": 180}]}]})")
        << true << qint64(1920) << qint64(1080) << 1920.0 / 1080.0 << qint64(180) << video
        << QStringList{QStringLiteral("1920x1080")};
    // Both signs of a half turn must end at 180: 180 becomes -180 and then 180, while -180 becomes
    // 180 at once. The sides are not swapped.
    QTest::newRow("display matrix -180 does not swap")
        << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080, "avg_frame_rate": "30/1",
             "side_data_list": [{"side_data_type": "Display Matrix", "rotation": -180}]}]})")
        << true << qint64(1920) << qint64(1080) << 1920.0 / 1080.0 << qint64(180) << video
        << QStringList{QStringLiteral("1920x1080")};
    // Angles beyond a half turn follow the same rule: 270 becomes -270, then 90. In the next row
    // -270 becomes 270 directly.
    QTest::newRow("display matrix 270 swaps") << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080, "avg_frame_rate": "30/1",
             "side_data_list": [{"side_data_type": "Display Matrix", "rotation": 270}]}]})")
                                              << true << qint64(1080) << qint64(1920) << 0.5625 << qint64(90) << video
                                              << QStringList{QStringLiteral("1080x1920")};
    QTest::newRow("display matrix -270 swaps") << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080, "avg_frame_rate": "30/1",
             "side_data_list": [{"side_data_type": "Display Matrix", "rotation": -270}]}]})")
                                               << true << qint64(1080) << qint64(1920) << 0.5625 << qint64(270) << video
                                               << QStringList{QStringLiteral("1080x1920")};
    // The first entry also has a rotation, of 0. Taking it because it comes first would leave the
    // picture unswapped.
    QTest::newRow("display matrix found by type, not position")
        << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080, "avg_frame_rate": "30/1",
             "side_data_list": [{"side_data_type": "Stereo 3D", "rotation": 0},
                                {"side_data_type": "Display Matrix", "rotation": -90}]}]})")
        << true << qint64(1080) << qint64(1920) << 0.5625 << qint64(90) << video
        << QStringList{QStringLiteral("1080x1920")};
    // The angle is the same -90, but the entry is of another type, so neither the value nor the
    // sides change.
    QTest::newRow("rotation of other side data ignored")
        << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080, "avg_frame_rate": "30/1",
             "side_data_list": [{"side_data_type": "Spherical Mapping", "rotation": -90}]}]})")
        << true << qint64(1920) << qint64(1080) << 1920.0 / 1080.0 << qint64(0) << video
        << QStringList{QStringLiteral("1920x1080")};
    // Value and swap are settled separately. The tag "0" is present and keeps the reported value
    // at 0, though the matrix would give 90; the swap happens if either source asks for it.
    QTest::newRow("tag kept over display matrix, either swaps")
        << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080, "avg_frame_rate": "30/1",
             "tags": {"rotate": "0"}, "side_data_list": [{"side_data_type": "Display Matrix", "rotation": -90}]}]})")
        << true << qint64(1080) << qint64(1920) << 0.5625 << qint64(0) << video
        << QStringList{QStringLiteral("1080x1920")};
    // The mjpeg stream with a 0/0 rate is a cover picture, so the geometry must come from the
    // second stream. The cover still gets its own track entry, with its own size.
    QTest::newRow("cover picture before the video")
        << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "mjpeg", "codec_tag_string": "[0][0][0][0]", "width": 600, "height": 600,
             "avg_frame_rate": "0/0"},
            {"codec_type": "video", "codec_name": "h264", "codec_tag_string": "avc1", "width": 1280, "height": 720,
             "avg_frame_rate": "24000/1001"}]})")
        << true << qint64(1280) << qint64(720) << 1280.0 / 720.0 << qint64(0)
        << QStringList{QStringLiteral("Poster"), QStringLiteral("Video")}
        << QStringList{QStringLiteral("600x600"), QStringLiteral("1280x720")};
    // A cover alone is no video: the flag is false and the geometry stays empty, although the
    // track text shows 600x600.
    QTest::newRow("only a png cover picture")
        << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "png", "codec_tag_string": "[0][0][0][0]", "width": 600, "height": 600,
             "avg_frame_rate": "0/0"}]})")
        << false << absent << absent << double(absent) << qint64(0) << QStringList{QStringLiteral("Poster")}
        << QStringList{QStringLiteral("600x600")};
    // Same codec family of stills, but the jpeg tag makes the track Other instead of Poster.
    // Tracks of type Other show their tag string in place of a size.
    QTest::newRow("only a jpeg-tagged cover picture")
        << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "mjpeg", "codec_tag_string": "jpeg", "width": 600, "height": 600,
             "avg_frame_rate": "0/0"}]})")
        << false << absent << absent << double(absent) << qint64(0) << QStringList{QStringLiteral("Other")}
        << QStringList{QStringLiteral("jpeg")};
    // A later h264 stream replaces the geometry of an earlier one, so the result is 640 by 480 and
    // not the larger picture. Both tracks are still listed as Video with their own sizes.
    QTest::newRow("two h264 streams: the second decides")
        << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080, "avg_frame_rate": "25/1"},
            {"codec_type": "video", "codec_name": "h264", "width": 640, "height": 480, "avg_frame_rate": "25/1"}]})")
        << true << qint64(640) << qint64(480) << 640.0 / 480.0 << qint64(0) << QStringList{video.first(), video.first()}
        << QStringList{QStringLiteral("1920x1080"), QStringLiteral("640x480")};
    // With hevc the geometry comes from its being the main video, not from the later refinement
    // that h264 gets. For audio the special text is the channel layout.
    QTest::newRow("hevc with a frame rate is Video and refines nothing")
        << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "hevc", "codec_tag_string": "hvc1", "width": 3840, "height": 2160,
             "avg_frame_rate": "60/1"},
            {"codec_type": "audio", "codec_name": "aac", "channel_layout": "stereo"}]})")
        << true << qint64(3840) << qint64(2160) << 3840.0 / 2160.0 << qint64(0)
        << QStringList{QStringLiteral("Video"), QStringLiteral("Audio")}
        << QStringList{QStringLiteral("3840x2160"), QStringLiteral("stereo")};
    // The track type and the video flag follow different rules. The frame rate makes this stream
    // the main video and gives the geometry, while the jpeg tag still makes the track Other.
    QTest::newRow("mjpeg tagged jpeg with a frame rate is Other")
        << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "mjpeg", "codec_tag_string": "jpeg", "width": 640, "height": 480,
             "avg_frame_rate": "15/1"}]})")
        << true << qint64(640) << qint64(480) << 640.0 / 480.0 << qint64(0) << QStringList{QStringLiteral("Other")}
        << QStringList{QStringLiteral("jpeg")};
    // The 0/0 rate keeps the h264 stream from being the main video, yet its size replaces that of
    // hevc. Its matrix swaps 640x360 to 360x640, but the reported rotation stays 0, as it belongs
    // to the main video, which has none.
    QTest::newRow("refinement by a later still stream, rotated by matrix")
        << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "hevc", "width": 1920, "height": 1080, "avg_frame_rate": "25/1"},
            {"codec_type": "video", "codec_name": "h264", "width": 640, "height": 360, "avg_frame_rate": "0/0",
             "side_data_list": [{"side_data_type": "Display Matrix", "rotation": -90}]}]})")
        << true << qint64(360) << qint64(640) << 360.0 / 640.0 << qint64(0) << QStringList{video.first(), video.first()}
        << QStringList{QStringLiteral("1920x1080"), QStringLiteral("360x640")};
    // wmv3 replaces the geometry as h264 does, provided that its tag is WMV3 in capitals.
    QTest::newRow("wmv3 tagged WMV3 refines")
        << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "hevc", "width": 1920, "height": 1080, "avg_frame_rate": "25/1"},
            {"codec_type": "video", "codec_name": "wmv3", "codec_tag_string": "WMV3", "width": 320, "height": 240,
             "avg_frame_rate": "0/0"}]})")
        << true << qint64(320) << qint64(240) << 320.0 / 240.0 << qint64(0) << QStringList{video.first(), video.first()}
        << QStringList{QStringLiteral("1920x1080"), QStringLiteral("320x240")};
    // The tag is compared with its case: in small letters the stream changes no geometry and its
    // track is Other, showing the tag instead of 320x240.
    QTest::newRow("wmv3 tagged otherwise does not") << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "hevc", "width": 1920, "height": 1080, "avg_frame_rate": "25/1"},
            {"codec_type": "video", "codec_name": "wmv3", "codec_tag_string": "wmv3", "width": 320, "height": 240,
             "avg_frame_rate": "0/0"}]})") << true << qint64(1920)
                                                    << qint64(1080) << 1920.0 / 1080.0 << qint64(0)
                                                    << QStringList{QStringLiteral("Video"), QStringLiteral("Other")}
                                                    << QStringList{QStringLiteral("1920x1080"), QStringLiteral("wmv3")};
    // theora counts even with a 0/0 rate and no other video, so the flag is true here although no
    // stream qualifies by frame rate.
    QTest::newRow("theora refines") << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "theora", "width": 400, "height": 300, "avg_frame_rate": "0/0"}]})")
                                    << true << qint64(400) << qint64(300) << 400.0 / 300.0 << qint64(0) << video
                                    << QStringList{QStringLiteral("400x300")};
    // Just an explicit 0/0 marks a still. A stream that gives no average rate can be the main
    // video.
    QTest::newRow("absent frame rate is no still: the main video")
        << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "vp9", "width": 256, "height": 144}]})")
        << true << qint64(256) << qint64(144) << 256.0 / 144.0 << qint64(0) << video
        << QStringList{QStringLiteral("256x144")};
    // Each side is kept on its own: the height is known although the width is not. The ratio needs
    // both and stays empty, and the track text leaves the missing side blank.
    QTest::newRow("h264 without width: no ratio") << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "h264", "height": 1080, "avg_frame_rate": "25/1"}]})")
                                                  << true << absent << qint64(1080) << double(absent) << qint64(0)
                                                  << video << QStringList{QStringLiteral("x1080")};
    // The division is done in floating point, so 1920 / 0 gives infinity and not a crash. The
    // ratio holds a value here, unlike in the row above.
    QTest::newRow("zero height gives an infinite ratio")
        << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "h264", "width": 1920, "height": 0, "avg_frame_rate": "25/1"}]})")
        << true << qint64(1920) << qint64(0) << std::numeric_limits<double>::infinity() << qint64(0) << video
        << QStringList{QStringLiteral("1920x0")};
}

void TestFileProbe::geometry()
{
    QFETCH(QByteArray, report);
    QFETCH(bool, hasVideo);
    QFETCH(qint64, width);
    QFETCH(qint64, height);
    QFETCH(double, ratio);
    QFETCH(qint64, rotate);
    QFETCH(QStringList, types);
    QFETCH(QStringList, specialInfo);

    Diagnostics::Capture capture;
    // Every row uses the same name, as the geometry depends on the report alone. The file is
    // rewritten each time.
    const FileProbe probe(existingFile(QStringLiteral("video.mp4")), report);
    // An invalid record has empty geometry, so the rows that expect absent values would prove
    // little without this check.
    QVERIFY(probe.isValidMediaFile);
    QCOMPARE(probe.hasVideoTrack, hasVideo);
    QCOMPARE(orAbsent(probe.videoWidth), width);
    QCOMPARE(orAbsent(probe.videoHeight), height);
    // QCOMPARE allows doubles a small relative difference, so ratios such as 16:9 need no exact
    // bits. Two infinities of the same sign compare equal.
    QCOMPARE(orAbsent(probe.videoRatio), ratio);
    QCOMPARE(probe.tagRotateValue, rotate);
    QCOMPARE(trackColumn(probe, QStringLiteral("trackType")), types);
    QCOMPARE(trackColumn(probe, QStringLiteral("trackSpecialInfo")), specialInfo);
}

void TestFileProbe::frameRateAndChannels_data()
{
    // Holds the entries of the streams list without its brackets; the test puts the rest of the
    // report around them.
    QTest::addColumn<QByteArray>("streams");
    QTest::addColumn<double>("frameRate"); // absent: -1
    QTest::addColumn<qint64>("channels");

    // Both rates are given and the average wins: 30000 / 1001 is about 29.97, while the base rate
    // would be about 59.94.
    QTest::newRow("NTSC average, stereo") << QByteArray(R"(
            {"codec_type": "video", "codec_name": "h264", "width": 640, "height": 480, "avg_frame_rate": "30000/1001",
             "r_frame_rate": "60000/1001"},
            {"codec_type": "audio", "codec_name": "aac", "channels": 2})")
                                          << 30000.0 / 1001.0 << qint64(2);
    // Some streams give no average; the base rate stands in.
    QTest::newRow("base rate when no average") << QByteArray(R"(
            {"codec_type": "video", "codec_name": "vp9", "width": 640, "height": 480, "r_frame_rate": "24/1"})")
                                               << 24.0 << qint64(0);
    // A zero denominator gives no rate at all. This differs from the picture ratio, where a zero
    // height leads to infinity.
    QTest::newRow("zero denominator, no base rate") << QByteArray(R"(
            {"codec_type": "video", "codec_name": "vp9", "width": 640, "height": 480, "avg_frame_rate": "25/0"})")
                                                    << -1.0 << qint64(0);
    // The cover has a base rate of 90000, which must not stand in for its 0/0 average. The rate
    // comes from the stream that is the main video.
    QTest::newRow("rate of the cover skipped") << QByteArray(R"(
            {"codec_type": "video", "codec_name": "mjpeg", "codec_tag_string": "[0][0][0][0]", "width": 600,
             "height": 600, "avg_frame_rate": "0/0", "r_frame_rate": "90000/1"},
            {"codec_type": "video", "codec_name": "h264", "width": 640, "height": 480, "avg_frame_rate": "50/1"})")
                                               << 50.0 << qint64(0);
    // The largest count is wanted: 6, not the first (1), the last (2) or the sum (9).
    QTest::newRow("most channels of several tracks") << QByteArray(R"(
            {"codec_type": "video", "codec_name": "h264", "width": 640, "height": 480, "avg_frame_rate": "25/1"},
            {"codec_type": "audio", "codec_name": "aac", "channels": 1},
            {"codec_type": "audio", "codec_name": "ac3", "channels": 6},
            {"codec_type": "audio", "codec_name": "aac", "channels": 2})")
                                                     << 25.0 << qint64(6);
    // Text that is no fraction counts as a missing rate. An unknown channel count is 0 and not
    // absent, since that field is a plain number.
    QTest::newRow("audio without a channel count") << QByteArray(R"(
            {"codec_type": "video", "codec_name": "h264", "width": 640, "height": 480, "avg_frame_rate": "N/A"},
            {"codec_type": "audio", "codec_name": "aac"})")
                                                   << -1.0 << qint64(0);
}

void TestFileProbe::frameRateAndChannels()
{
    QFETCH(QByteArray, streams);
    QFETCH(double, frameRate);
    QFETCH(qint64, channels);

    Diagnostics::Capture capture;
    // Joined as raw text, so the streams column must be valid list content with its own commas.
    const FileProbe probe(existingFile(QStringLiteral("video.mp4")), R"({"streams": [)" + streams + "]}");
    QVERIFY(probe.isValidMediaFile);
    QCOMPARE(orAbsent(probe.videoFrameRate), frameRate);
    QCOMPARE(probe.audioChannels, channels);
}

void TestFileProbe::unparseableReport_data()
{
    // Each report here fails as JSON as a whole. Reports that parse but have odd contents belong
    // to strangeShapes.
    QTest::addColumn<QByteArray>("report");

    QTest::newRow("empty output") << QByteArray();
    QTest::newRow("plain text") << QByteArray("sniffer: No such file or directory\n");
    // Stops inside the first stream. What came before the cut must not be used, so no video track
    // may show up.
    QTest::newRow("cut short") << QByteArray(R"({"streams": [{"codec_type": "video")");
    // Both documents are fine alone; the text after the end of the first one makes the report
    // unusable.
    QTest::newRow("two documents") << QByteArray(R"({"streams": []} {"streams": []})");
    // The length is given because the bytes include a zero, at which the text would otherwise end.
    QTest::newRow("binary") << QByteArray("\xff\xfe\x00\x01\x80", 5);
    // A hundred thousand open brackets: a parser that recursed without a limit could run out of
    // stack, so this must come back as an ordinary failure.
    QTest::newRow("nested too deep") << QByteArray(100000, '[');
}

void TestFileProbe::unparseableReport()
{
    QFETCH(QByteArray, report);
    const QString path = existingFile(QStringLiteral("clip.mp4"));
    Diagnostics::Capture capture;
    const FileProbe probe(path, report);
    // One message for the failure and none for the file, which exists. Compare emptyPath, where
    // the size fields add two more.
    QCOMPARE(capture.lines().size(), 1);
    QVERIFY(!capture.lines().first().isEmpty());
    // The message must stay on one line even though the report itself may contain a line break, as
    // the plain text row does.
    QVERIFY(!capture.lines().first().contains(u'\n'));
    // A parse failure is not the same as an error member in a report: the helper expects hasErrors
    // to be false.
    verifyOnlyFileFields(probe);
    QCOMPARE(probe.fileSize, std::optional<quint64>(10));
    QCOMPARE(probe.fileFullPath, std::optional<QString>(path));
}

void TestFileProbe::strangeShapes_data()
{
    // These reports are valid JSON, but with values of kinds the probe does not look for. They
    // should be read as if the value were missing, without a message.
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<bool>("isValid");
    QTest::addColumn<QStringList>("types");

    // The object inside the array would be a fine report, but it is not searched for.
    QTest::newRow("top level array") << QByteArray(R"([{"streams": [{"codec_type": "video"}]}])") << false
                                     << QStringList();
    QTest::newRow("streams a number") << QByteArray(R"({"streams": 5})") << false << QStringList();
    // The five entries still count as five streams, which makes the record valid. Having no usable
    // codec type, they become five tracks of type Other.
    QTest::newRow("entries that are not objects")
        << QByteArray(R"({"streams": [null, 7, "video", [], {"codec_type": 5}]})") << true
        << QStringList(5, QStringLiteral("Other"));
    // The stream type and codec name are sound and the rest is not, so the track must still be a
    // Video. The frame rate 25 is a number where a fraction in text is usual.
    QTest::newRow("members of the wrong kind") << QByteArray(R"({"format": [], "streams": [
            {"codec_type": "video", "codec_name": "h264", "width": "wide", "height": [], "tags": [],
             "side_data_list": {"side_data_type": "Display Matrix"}, "avg_frame_rate": 25}]})")
                                               << true << QStringList{QStringLiteral("Video")};
    QTest::newRow("side data entries of the wrong kind") << QByteArray(R"({"streams": [
            {"codec_type": "video", "codec_name": "h264", "width": 2, "height": 2,
             "side_data_list": [null, 3, {"side_data_type": "Display Matrix", "rotation": "sideways"}]}]})")
                                                         << true << QStringList{QStringLiteral("Video")};
    // Values far outside the range of qint64, which ends near 9.22e18. Converting such a double
    // directly is undefined in C++, so these would expose a conversion without a range check, the
    // rotation of -9.3e18 being just past the end.
    QTest::newRow("huge numbers") << QByteArray(R"({"format": {"duration": 1e308, "bit_rate": -1e308}, "streams": [
            {"codec_type": "video", "codec_name": "h264", "width": 1e300, "height": -1e300, "duration": 1e308,
             "side_data_list": [{"side_data_type": "Display Matrix", "rotation": -9.3e18}]}]})")
                                  << true << QStringList{QStringLiteral("Video")};
}

// Reports no ffprobe writes: the record must come out whole, whatever it holds.
void TestFileProbe::strangeShapes()
{
    QFETCH(QByteArray, report);
    QFETCH(bool, isValid);
    QFETCH(QStringList, types);

    Diagnostics::Capture capture;
    const FileProbe probe(existingFile(QStringLiteral("clip.mp4")), report);
    QCOMPARE(capture.lines(), QStringList());
    QCOMPARE(probe.isValidMediaFile, isValid);
    QCOMPARE(trackColumn(probe, QStringLiteral("trackType")), types);
    // A track summary has its nine entries even when the stream was null or a number.
    // trackSummaries checks their names.
    for (const QVariantMap &track : probe.tracksInfo)
        QCOMPARE(track.size(), 9);
}

void TestFileProbe::metadata_data()
{
    QTest::addColumn<QByteArray>("format");
    // Twelve texts in the order of the keys in metadata(). An empty text means that the entry is
    // present without a value.
    QTest::addColumn<QStringList>("values");

    // Without tags the entries stay blank except HD, the sixth, which is a yes or no answer and
    // falls back to "No".
    QTest::newRow("no tags") << QByteArray(R"({"duration": "1.0"})")
                             << QStringList{QString(), QString(), QString(), QString(), QString(), QStringLiteral("No"),
                                            QString(), QString(), QString(), QString(), QString(), QString()};
    // The names differ between the two sides: the description tag becomes the Tagline, and
    // iTunEXTC becomes the Rating, passed on unparsed. hd_video and media_type are turned into
    // words.
    QTest::newRow("every tag") << QByteArray(R"({"tags": {
            "title": "Moor at Dawn", "description": "Fog lifts", "synopsis": "A long walk", "date": "2021-05-04",
            "genre": "Nature", "hd_video": "1", "media_type": "9", "composer": "R. Ash", "iTunEXTC": "mpaa|PG|200|",
            "encoder": "Lavf59.27.100", "copyright": "(c) 2021", "comment": "first cut"}})")
                               << QStringList{QStringLiteral("Moor at Dawn"), QStringLiteral("Fog lifts"),
                                              QStringLiteral("A long walk"),  QStringLiteral("2021-05-04"),
                                              QStringLiteral("Nature"),       QStringLiteral("Yes"),
                                              QStringLiteral("Movie"),        QStringLiteral("R. Ash"),
                                              QStringLiteral("mpaa|PG|200|"), QStringLiteral("Lavf59.27.100"),
                                              QStringLiteral("(c) 2021"),     QStringLiteral("first cut")};
    // Tags given as numbers are read like their texts, and 2021 comes out as the text "2021".
    QTest::newRow("numbers for hd and media kind")
        << QByteArray(R"({"tags": {"hd_video": 1, "media_type": 9, "date": 2021}})")
        << QStringList{QString(),
                       QString(),
                       QString(),
                       QStringLiteral("2021"),
                       QString(),
                       QStringLiteral("Yes"),
                       QStringLiteral("Movie"),
                       QString(),
                       QString(),
                       QString(),
                       QString(),
                       QString()};
    // A media type other than 9 gives a blank and not a number; 10 also shows that the text is not
    // matched by its beginning alone.
    QTest::newRow("not hd, not a movie") << QByteArray(R"({"tags": {"hd_video": "0", "media_type": "10"}})")
                                         << QStringList{QString(), QString(), QString(),
                                                        QString(), QString(), QStringLiteral("No"),
                                                        QString(), QString(), QString(),
                                                        QString(), QString(), QString()};
    // HD needs the value 1, so 2 is "No". The media type is cut to a whole number first: 9.5
    // becomes 9, a Movie, where rounding would give 10 and a blank.
    QTest::newRow("hd 2 is not yes")
        << QByteArray(R"({"tags": {"hd_video": "2", "media_type": "9.5"}})")
        << QStringList{
               QString(), QString(), QString(), QString(), QString(), QStringLiteral("No"), QStringLiteral("Movie"),
               QString(), QString(), QString(), QString(), QString()};
    // The case of tag names matters. Each of the three differs from a known name just in its
    // letters' case, so the result equals that of no tags.
    QTest::newRow("tag names match exactly")
        << QByteArray(R"({"tags": {"Title": "x", "itunextc": "y", "ENCODER": "z"}})")
        << QStringList{QString(), QString(), QString(), QString(), QString(), QStringLiteral("No"),
                       QString(), QString(), QString(), QString(), QString(), QString()};
}

void TestFileProbe::metadata()
{
    QFETCH(QByteArray, format);
    QFETCH(QStringList, values);

    // The order is part of the result, and the value lists in the rows rely on it.
    const QStringList keys{QStringLiteral("Title"),        QStringLiteral("Tagline"),   QStringLiteral("Synopsis"),
                           QStringLiteral("Release Date"), QStringLiteral("Genre"),     QStringLiteral("HD"),
                           QStringLiteral("Media Kind"),   QStringLiteral("Composer"),  QStringLiteral("Rating"),
                           QStringLiteral("Encoder"),      QStringLiteral("Copyright"), QStringLiteral("Comment")};
    // One audio stream makes the record valid; without it the metadata would stay empty, as the
    // flags test checks.
    const QByteArray report = R"({"streams": [{"codec_type": "audio"}], "format": )" + format + '}';
    const FileProbe probe(existingFile(QStringLiteral("clip.mp4")), report);
    QCOMPARE(probe.metadata.size(), 12);
    QStringList gotKeys;
    QStringList gotValues;
    for (const auto &entry : probe.metadata) {
        // An entry holds its name and its text under "key" and "value" and nothing else. Keeping
        // the pairs in a list is what preserves the order.
        QCOMPARE(entry.size(), 2);
        gotKeys << entry.value(QStringLiteral("key"));
        gotValues << entry.value(QStringLiteral("value"));
    }
    QCOMPARE(gotKeys, keys);
    // A null QString equals an empty one, so this does not tell a missing text from an empty one.
    QCOMPARE(gotValues, values);
}

void TestFileProbe::trackSummaries_data()
{
    // A position in the report written out in trackSummaries(). Rows and report must be changed
    // together.
    QTest::addColumn<int>("track");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("specialInfo");
    QTest::addColumn<double>("duration");
    QTest::addColumn<QString>("durationHuman");
    QTest::addColumn<QString>("language");

    // Index 0 must appear as "0" and not as a missing ID. The size is the turned one, because of
    // the tag, and the language "und" is passed on as it stands.
    QTest::newRow("rotated h264, index 0")
        << 0 << QStringLiteral("Video") << QStringLiteral("h264") << QStringLiteral("0") << QStringLiteral("1080x1920")
        << 125.5 << QStringLiteral("00:02:05.50") << QStringLiteral("und");
    // Two channels are given but no layout, and no layout is made up from the count. The missing
    // duration becomes 0.
    QTest::newRow("audio without channel layout")
        << 1 << QStringLiteral("Audio") << QStringLiteral("aac") << QStringLiteral("1") << QString() << 0.0
        << QStringLiteral("00:00:00.00") << QStringLiteral("eng");
    QTest::newRow("poster 600x600") << 2 << QStringLiteral("Poster") << QStringLiteral("mjpeg") << QStringLiteral("2")
                                    << QStringLiteral("600x600") << 0.04 << QStringLiteral("00:00:00.04") << QString();
    // 40000 seconds are 11 hours (39600), 6 minutes (360) and 40 seconds. A subtitle has its
    // language in two entries, its own and the special text.
    QTest::newRow("subtitle shows its language")
        << 3 << QStringLiteral("Subtitle") << QStringLiteral("subrip") << QStringLiteral("3") << QStringLiteral("fra")
        << 40000.0 << QStringLiteral("11:06:40.00") << QStringLiteral("fra");
    // The index is text here and is taken over as the ID. The missing codec name gives an empty
    // text and the duration N/A gives 0.
    QTest::newRow("other shows its tag string")
        << 4 << QStringLiteral("Other") << QString() << QStringLiteral("x4") << QStringLiteral("tmcd") << 0.0
        << QStringLiteral("00:00:00.00") << QString();
    // The number keeps its full 59.999 while the text shows 59.00; durationText_data explains why.
    QTest::newRow("stereo audio") << 5 << QStringLiteral("Audio") << QStringLiteral("opus") << QStringLiteral("5")
                                  << QStringLiteral("stereo") << 59.999 << QStringLiteral("00:00:59.00") << QString();
}

void TestFileProbe::trackSummaries()
{
    QFETCH(int, track);
    QFETCH(QString, type);
    QFETCH(QString, codec);
    QFETCH(QString, id);
    QFETCH(QString, specialInfo);
    QFETCH(double, duration);
    QFETCH(QString, durationHuman);
    QFETCH(QString, language);

    const QByteArray report = R"({"streams": [
        {"index": 0, "codec_type": "video", "codec_name": "h264", "width": 1920, "height": 1080, "avg_frame_rate": "30/1",
         "duration": "125.500000", "tags": {"rotate": "90", "language": "und"}},
        {"index": 1, "codec_type": "audio", "codec_name": "aac", "channels": 2, "tags": {"language": "eng"}},
        {"index": 2, "codec_type": "video", "codec_name": "mjpeg", "codec_tag_string": "[0][0][0][0]", "width": 600,
         "height": 600, "avg_frame_rate": "0/0", "duration": 0.04},
        {"index": 3, "codec_type": "subtitle", "codec_name": "subrip", "duration": "40000", "tags": {"language": "fra"}},
        {"index": "x4", "codec_type": "data", "codec_tag_string": "tmcd", "duration": "N/A"},
        {"index": 5, "codec_type": "audio", "codec_name": "opus", "channel_layout": "stereo", "duration": "59.999"}
    ]})";
    // Needed later on, as each summary names the file it belongs to.
    const QString path = existingFile(QStringLiteral("tracks.mov"));
    const FileProbe probe(path, report);
    QCOMPARE(probe.tracksInfo.size(), 6);

    const QVariantMap summary = probe.tracksInfo.at(track);
    const QStringList keys{
        QStringLiteral("trackCodec"),         QStringLiteral("trackDictionary"),  QStringLiteral("trackDuration"),
        QStringLiteral("trackDurationHuman"), QStringLiteral("trackID"),          QStringLiteral("trackLanguage"),
        QStringLiteral("trackPresentInfile"), QStringLiteral("trackSpecialInfo"), QStringLiteral("trackType")};
    // QVariantMap sorts its keys, so this list must be alphabetical. Comparing the whole list also
    // catches entries that are added or dropped.
    QCOMPARE(summary.keys(), keys);
    QCOMPARE(summary.value(QStringLiteral("trackType")).toString(), type);
    QCOMPARE(summary.value(QStringLiteral("trackCodec")).toString(), codec);
    QCOMPARE(summary.value(QStringLiteral("trackID")).toString(), id);
    QCOMPARE(summary.value(QStringLiteral("trackPresentInfile")).toString(), path);
    QCOMPARE(summary.value(QStringLiteral("trackSpecialInfo")).toString(), specialInfo);
    QCOMPARE(summary.value(QStringLiteral("trackDuration")).typeId(), QMetaType::Double);
    QCOMPARE(summary.value(QStringLiteral("trackDuration")).toDouble(), duration);
    QCOMPARE(summary.value(QStringLiteral("trackDurationHuman")).toString(), durationHuman);
    QCOMPARE(summary.value(QStringLiteral("trackLanguage")).toString(), language);
}

void TestFileProbe::trackDictionary()
{
    // Contains a text, a nested object, a nested list and an entry that is no object, to show how
    // each kind arrives in the dictionary.
    const QByteArray report = R"({"streams": [
        {"index": 0, "codec_type": "video", "codec_name": "h264", "width": 320, "height": 180, "is_avc": "true",
         "disposition": {"default": 1, "attached_pic": 0},
         "side_data_list": [{"side_data_type": "Display Matrix", "rotation": -90}]},
        "not an object"
    ]})";
    const FileProbe probe(existingFile(QStringLiteral("clip.mp4")), report);
    QCOMPARE(probe.tracksInfo.size(), 2);

    const QVariantMap dictionary = probe.tracksInfo.at(0).value(QStringLiteral("trackDictionary")).toMap();
    // The members come over without additions or omissions, sorted by the map. The parentheses
    // around the list keep the macro from splitting it at the commas.
    QCOMPARE(dictionary.keys(),
             (QStringList{QStringLiteral("codec_name"), QStringLiteral("codec_type"), QStringLiteral("disposition"),
                          QStringLiteral("height"), QStringLiteral("index"), QStringLiteral("is_avc"),
                          QStringLiteral("side_data_list"), QStringLiteral("width")}));
    QCOMPARE(dictionary.value(QStringLiteral("width")).toInt(), 320);
    // The text "true" stays a text and is not turned into a boolean.
    QCOMPARE(dictionary.value(QStringLiteral("is_avc")).toString(), QStringLiteral("true"));
    QCOMPARE(dictionary.value(QStringLiteral("disposition")).toMap().value(QStringLiteral("default")).toInt(), 1);
    const QVariantList sideData = dictionary.value(QStringLiteral("side_data_list")).toList();
    QCOMPARE(sideData.size(), 1);
    // The dictionary holds the report's own angle with its sign; negating it is left to the
    // rotation field.
    QCOMPARE(sideData.first().toMap().value(QStringLiteral("rotation")).toInt(), -90);

    const QVariant second = probe.tracksInfo.at(1).value(QStringLiteral("trackDictionary"));
    // toMap() gives an empty map for other types too, so the type is checked first: the entry must
    // be a map even when the stream was not an object.
    QCOMPARE(second.typeId(), QMetaType::QVariantMap);
    QVERIFY(second.toMap().isEmpty());
    QCOMPARE(probe.tracksInfo.at(1).value(QStringLiteral("trackType")).toString(), QStringLiteral("Other"));
}

void TestFileProbe::durationText_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("expected");

    // 125 seconds are 2 minutes and 5 seconds, and the remaining .5 is written as 50 hundredths.
    QTest::newRow("125.5") << 125.5 << QStringLiteral("00:02:05.50");
    QTest::newRow("zero") << 0.0 << QStringLiteral("00:00:00.00");
    // The fraction .999 rounds to 100 hundredths, which shows as 00 and is not carried over into
    // the seconds. Rounding the whole value first would give 00:01:00.00.
    QTest::newRow("59.999: seconds truncated, hundredths rounded") << 59.999 << QStringLiteral("00:00:59.00");
    QTest::newRow("11:06:40") << 40000.0 << QStringLiteral("11:06:40.00");
    QTest::newRow("just under ten hours") << 35999.5 << QStringLiteral("09:59:59.50");
    QTest::newRow("ten hours") << 36000.0 << QStringLiteral("10:00:00.00");
    // The hours are padded to two digits but not limited to them, and they do not roll over into
    // days.
    QTest::newRow("a hundred hours") << 360000.25 << QStringLiteral("100:00:00.25");
    // The fraction .994 is 99.4 hundredths and rounds to 99.
    QTest::newRow("hundredths rounded") << 3599.994 << QStringLiteral("00:59:59.99");
    // 3661.07 has no exact binary form, so cutting off the hundredths could give 06; rounding
    // gives 07.
    QTest::newRow("one hour one minute one second") << 3661.07 << QStringLiteral("01:01:01.07");
    // Negative, NaN and infinite values have no clock reading and are shown as zero, the fraction
    // of -1.5 included.
    QTest::newRow("negative") << -1.5 << QStringLiteral("00:00:00.00");
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << QStringLiteral("00:00:00.00");
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << QStringLiteral("00:00:00.00");
    // The seconds are held at the largest qint64, 9223372036854775807. Divided by 3600 that is
    // 2562047788015215 hours with 1807 seconds left, which are 30 minutes and 7 seconds.
    QTest::newRow("beyond qint64 clamps the clock") << 1e19 << QStringLiteral("2562047788015215:30:07.00");
}

void TestFileProbe::durationText()
{
    QFETCH(double, seconds);
    QFETCH(QString, expected);
    // A static function, so it is tested without a file or a report.
    QCOMPARE(FileProbe::durationText(seconds), expected);
}

void TestFileProbe::fileSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("human");

    // The units are decimal, stepping at 1000 and not 1024, with one digit after the point from
    // kilobytes on. The point and unit names rely on the locale set in initTestCase.
    QTest::newRow("empty") << qint64(0) << QStringLiteral("0 bytes");
    QTest::newRow("under a kilobyte") << qint64(999) << QStringLiteral("999 bytes");
    QTest::newRow("decimal kilobyte") << qint64(1000) << QStringLiteral("1.0 kB");
    QTest::newRow("1234 bytes") << qint64(1234) << QStringLiteral("1.2 kB");
    QTest::newRow("megabytes") << qint64(2500000) << QStringLiteral("2.5 MB");
    // More than 32 bits can hold, so a size squeezed into an int along the way would show.
    QTest::newRow("beyond 4 GiB") << qint64(5000000000LL) << QStringLiteral("5.0 GB");
}

void TestFileProbe::fileSize()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, human);

    // One name for all rows; each run empties the file and sets its new size.
    const QString path = m_dir.filePath(QStringLiteral("sized.mp4"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(file.resize(bytes)); // sparse, so large sizes cost no disk
    file.close();

    Diagnostics::Capture capture;
    // An empty object parses without a message, so whatever is captured would have to come from
    // reading the file size.
    const FileProbe probe(path, QByteArray("{}"));
    QCOMPARE(capture.lines(), QStringList());
    QCOMPARE(probe.fileSize, std::optional<quint64>(quint64(bytes)));
    QCOMPARE(probe.fileSizeHuman, std::optional<QString>(human));
}

void TestFileProbe::unreadablePath()
{
    // No test writes this name, as the folder is shared and a file left there would make the probe
    // succeed.
    const QString path = m_dir.filePath(QStringLiteral("gone.mp4"));
    Diagnostics::Capture capture;
    const FileProbe probe(path, R"({"streams": [{"codec_type": "audio", "codec_name": "aac"}]})");

    // The fixed part of the message. The system's own error text follows and varies, so the check
    // below asks just that something comes after it.
    const QString attributes = QStringLiteral("Failed to get file attributes for local path: ") + path
                               + QStringLiteral(" with error: ");
    const QStringList lines = capture.lines();
    // One line for each of the two size fields.
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).startsWith(attributes) && lines.at(0).size() > attributes.size(), qPrintable(lines.at(0)));
    // The size and its readable text fail separately but for the same reason, so the two lines
    // must be equal.
    QCOMPARE(lines.at(1), lines.at(0));

    // The fields are filled even on failure: 0 for the number, and a text that cannot be confused
    // with the "0 bytes" of an empty file.
    QCOMPARE(probe.fileSize, std::optional<quint64>(0));
    QCOMPARE(probe.fileSizeHuman, std::optional<QString>(QStringLiteral("Unknown File Size")));
    // The probe goes on with the report.
    QVERIFY(probe.isValidMediaFile);
    QVERIFY(probe.hasAudioTrack);
}

void TestFileProbe::symbolicLinkIsNotFollowed()
{
    const QString target = m_dir.filePath(QStringLiteral("big.bin"));
    QFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Far from the 7 bytes of the link itself, so the check tells which of the two was measured.
    QVERIFY(file.resize(5000));
    file.close();
    const QString link = m_dir.filePath(QStringLiteral("link.mp4"));
    // QFile::link does not replace an existing file, so a link left behind would make it fail.
    QFile::remove(link);
    // A relative target of seven characters: the link's own size is 7.
    QVERIFY(QFile::link(QStringLiteral("big.bin"), link));

    Diagnostics::Capture capture;
    const FileProbe probe(link, QByteArray("{}"));
    QCOMPARE(capture.lines(), QStringList());
    QCOMPARE(probe.fileSize, std::optional<quint64>(7));
    QCOMPARE(probe.fileSizeHuman, std::optional<QString>(QStringLiteral("7 bytes")));
    // The path must stay that of the link as well and not be resolved to the target.
    QCOMPARE(probe.fileFullPath, std::optional<QString>(link));

    // A dangling link still has attributes of its own.
    QVERIFY(QFile::remove(target));
    // With the target gone, a lookup that followed the link would fail and add messages. The same
    // capture is still open and must still be empty.
    const FileProbe dangling(link, QByteArray("{}"));
    QCOMPARE(capture.lines(), QStringList());
    QCOMPARE(dangling.fileSize, std::optional<quint64>(7));
}

void TestFileProbe::pathsAreMadeAbsolute_data()
{
    // The path as handed to the probe, followed by where the file should be found below the
    // fixture folder once the path is cleaned up.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("inFolder");

    QTest::newRow("relative name") << QStringLiteral("clip.mp4") << QStringLiteral("clip.mp4");
    // Made absolute, the name no longer starts with a dash, so a command line tool cannot take it
    // for an option.
    QTest::newRow("looks like an option") << QStringLiteral("-x.mp4") << QStringLiteral("-x.mp4");
    // FFmpeg tools read "concat:" at the start of an input as a protocol. With a folder in front
    // it is a plain file name.
    QTest::newRow("looks like a protocol") << QStringLiteral("concat:a.mp4") << QStringLiteral("concat:a.mp4");
    // The dot parts are removed from the text: "./sub/.." cancels out and leaves clip.mp4.
    QTest::newRow("with a dot folder") << QStringLiteral("./sub/../clip.mp4") << QStringLiteral("clip.mp4");
    // In a URL a bare # would begin a fragment and cut the name short, so this row tests the way
    // to the URL and back.
    QTest::newRow("space and non-Latin") << QStringLiteral("ü clip #1.mp4") << QStringLiteral("ü clip #1.mp4");
}

void TestFileProbe::pathsAreMadeAbsolute()
{
    QFETCH(QString, path);
    QFETCH(QString, inFolder);

    // The current folder belongs to the whole process, so it is remembered here and put back
    // below.
    const QString folder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.path()));
    QVERIFY(QDir().mkpath(QStringLiteral("sub")));
    // Asked of the system after the change and not taken from m_dir, since the system may report
    // the folder with links in its path resolved.
    const QString expected = QDir::currentPath() + u'/' + inFolder;
    existingFile(inFolder);

    Diagnostics::Capture capture;
    const FileProbe probe(path, R"({"streams": [{"codec_type": "audio"}]})");
    // Put back before the comparisons, because a failed one returns at once and would leave later
    // tests in the wrong folder.
    QVERIFY(QDir::setCurrent(folder));

    QCOMPARE(capture.lines(), QStringList());
    QCOMPARE(probe.fileFullPath, std::optional<QString>(expected));
    QVERIFY(probe.fileFullURL->isLocalFile());
    QCOMPARE(probe.fileFullURL->toLocalFile(), expected);
    QCOMPARE(probe.fileSize, std::optional<quint64>(10));
    // The tracks carry the absolute path too, not the text handed in.
    QCOMPARE(probe.tracksInfo.first().value(QStringLiteral("trackPresentInfile")).toString(), expected);
}

void TestFileProbe::emptyPath()
{
    Diagnostics::Capture capture;
    const FileProbe probe(QString(), QByteArray("not json"));
    // One size line for each field, then the parse failure.
    QCOMPARE(capture.lines().size(), 3);
    verifyOnlyFileFields(probe);
    // An empty path stays empty. Making it absolute would turn it into the current folder, and the
    // probe would then describe that folder.
    QCOMPARE(probe.fileFullPath, std::optional<QString>(QString()));
    QVERIFY(probe.fileFullURL->isEmpty());
    // Zero and not empty, as for a file that cannot be read.
    QCOMPARE(probe.fileSize, std::optional<quint64>(0));
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestFileProbe)
#include "test_fileprobe.moc"
