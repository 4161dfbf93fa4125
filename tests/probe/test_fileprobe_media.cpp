/*
 * Runs FileProbe against small generated clips and a few awkward paths, then compares the fields
 * it fills with known values. The clips go into one temporary folder; initTestCase makes clip.mp4
 * there first, and several later tests probe or copy that same file. BlockingProbe::probe takes a
 * path and hands back a finished FileProbe, while two tests pass a hand-written JSON report
 * straight to the constructor instead. Where the logged lines matter, a Diagnostics::Capture is
 * set up before the probe so that its messages can be counted and read.
 */
#include "probe/fileprobe.h"
#include "util/diagnostics.h"

#include "blockingprobe.h"
#include "testmedia.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Gives one string per track, in track order, so comparing the result with a list checks the
// number and order of tracks as well as the values. A track without the key adds an empty string
// instead of being skipped.
QStringList trackColumn(const FileProbe &probe, const QString &key)
{
    QStringList column;
    for (const QVariantMap &track : probe.tracksInfo)
        column << track.value(key).toString();
    return column;
}

} // namespace

// The build's real ffprobe on small clips made by the build's ffmpeg.
class TestFileProbeMedia final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void videoWithAudio();
    // QtTest pairs a slot with its _data slot by name: the _data slot fills the table and the test
    // then runs once per row. Renaming one without the other breaks the pairing.
    void rotated_data();
    void rotated();
    void sixChannels();
    void audioOnly();
    void subtitles();
    void relativePath();
    void capitalTxtExtension();
    void missingFile();
    void notARegularFile_data();
    void notARegularFile();
    void notMedia();
    void dynamicRange_data();
    void dynamicRange();
    void dolbyVisionRecord();
    void bitDepth_data();
    void bitDepth();
    void recordingDate();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Shared by all the tests and deleted with its contents when the test object is destroyed.
    // File names inside it must stay distinct, since a file made by one test is still there for
    // the next.
    QTemporaryDir m_dir;
};

// QtTest calls this before the other tests and runs none of them if it fails, so they can rely on
// the folder and clip.mp4 being there.
void TestFileProbeMedia::initTestCase()
{
    QVERIFY(m_dir.isValid());
    TestMedia::useBuildTools();
    QVERIFY(TestMedia::make(path(QStringLiteral("clip.mp4"))));
}

void TestFileProbeMedia::videoWithAudio()
{
    Diagnostics::Capture capture;
    const FileProbe probe = BlockingProbe::probe(path(QStringLiteral("clip.mp4")));
    // An ordinary clip must be probed without logging anything.
    QCOMPARE(capture.lines(), QStringList());

    QVERIFY(probe.isValidMediaFile);
    QVERIFY(!probe.hasErrors);
    QVERIFY(!probe.isEncrypted);
    QCOMPARE(probe.numberOfStreams, 2);
    QVERIFY(probe.hasVideoTrack);
    QVERIFY(probe.hasAudioTrack);
    QVERIFY(!probe.hasSubtitleTrack);
    QVERIFY(!probe.hasAudioTrackWhichHasMoreThanTwoChannels);
    QCOMPARE(probe.videoWidth, std::optional<qint64>(320));
    QCOMPARE(probe.videoHeight, std::optional<qint64>(180));
    // QCOMPARE's tolerance for bare doubles does not reach into an optional, so the ratio has to
    // equal the quotient 320.0 / 180.0 exactly.
    QCOMPARE(probe.videoRatio, std::optional<double>(320.0 / 180.0));
    QCOMPARE(probe.tagRotateValue, 0);
    // A range, because encoded audio and video seldom end at exactly the requested length. The
    // measured value is printed on failure.
    QVERIFY2(probe.duration > 1.9 && probe.duration < 2.2, qPrintable(QString::number(probe.duration)));
    QVERIFY(probe.bitRate > 0);

    QCOMPARE(trackColumn(probe, QStringLiteral("trackType")),
             (QStringList{QStringLiteral("Video"), QStringLiteral("Audio")}));
    QCOMPARE(trackColumn(probe, QStringLiteral("trackCodec")),
             (QStringList{QStringLiteral("h264"), QStringLiteral("aac")}));
    QCOMPARE(trackColumn(probe, QStringLiteral("trackID")), (QStringList{QStringLiteral("0"), QStringLiteral("1")}));
    QCOMPARE(trackColumn(probe, QStringLiteral("trackSpecialInfo")),
             (QStringList{QStringLiteral("320x180"), QStringLiteral("stereo")}));
    // Every track repeats the path of the file it came from, hence the same path twice.
    QCOMPARE(trackColumn(probe, QStringLiteral("trackPresentInfile")),
             (QStringList{path(QStringLiteral("clip.mp4")), path(QStringLiteral("clip.mp4"))}));
    // Only the part that cannot vary is compared: the duration bounds above allow both 1 and 2 as
    // the last digit of the seconds.
    QVERIFY(trackColumn(probe, QStringLiteral("trackDurationHuman")).first().startsWith(QStringLiteral("00:00:0")));

    // The size check also guards at(9) below, because a failed QCOMPARE leaves the function.
    // Adding or moving a metadata row means updating both the count and the index.
    QCOMPARE(probe.metadata.size(), 12);
    QCOMPARE(probe.metadata.at(9).value(QStringLiteral("key")), QStringLiteral("Encoder"));
    // The text after Lavf is the library version, which changes with the ffmpeg build, so only the
    // prefix is fixed.
    QVERIFY(probe.metadata.at(9).value(QStringLiteral("value")).startsWith(QStringLiteral("Lavf")));

    QCOMPARE(probe.fileSize, std::optional<quint64>(quint64(QFileInfo(path(QStringLiteral("clip.mp4"))).size())));
    QCOMPARE(probe.fileFullURL, std::optional<QUrl>(QUrl::fromLocalFile(path(QStringLiteral("clip.mp4")))));
}

void TestFileProbeMedia::rotated_data()
{
    QTest::addColumn<int>("rotation");
    QTest::addColumn<qint64>("width");
    QTest::addColumn<qint64>("height");
    QTest::addColumn<qint64>("tagRotate");

    // Counter-clockwise display-matrix angles; an upright phone video carries -90.
    QTest::newRow("-90") << -90 << qint64(180) << qint64(320) << qint64(90);
    // The expected tag is the clockwise angle from 0 to 359, the negated matrix angle: -90 gives
    // 90, 90 gives 270 and 180 stays 180. Quarter turns also swap the 320x180 frame to 180x320,
    // while a half turn keeps it.
    QTest::newRow("90") << 90 << qint64(180) << qint64(320) << qint64(270);
    QTest::newRow("180") << 180 << qint64(320) << qint64(180) << qint64(180);
}

void TestFileProbeMedia::rotated()
{
    QFETCH(int, rotation);
    QFETCH(qint64, width);
    QFETCH(qint64, height);
    QFETCH(qint64, tagRotate);

    TestMedia::Clip clip;
    clip.seconds = 1;
    clip.audioChannels = 0;
    clip.rotation = rotation;
    // The angle in the name gives each row its own file, such as rotated-90.mp4 and rotated90.mp4.
    const QString file = path(QStringLiteral("rotated%1.mp4").arg(rotation));
    QVERIFY(TestMedia::make(file, clip));

    const FileProbe probe = BlockingProbe::probe(file);
    QVERIFY(probe.isValidMediaFile);
    // The clip must really carry the display matrix the case is about.
    const QVariantList sideData = probe.tracksInfo.first()
                                      .value(QStringLiteral("trackDictionary"))
                                      .toMap()
                                      .value(QStringLiteral("side_data_list"))
                                      .toList();
    QCOMPARE(sideData.size(), 1);
    QCOMPARE(sideData.first().toMap().value(QStringLiteral("side_data_type")).toString(),
             QStringLiteral("Display Matrix"));
    // Only the size of the angle is compared, so a half turn passes as 180 or -180. The direction
    // of a quarter turn is covered by the tagRotateValue check below.
    QCOMPARE(qAbs(sideData.first().toMap().value(QStringLiteral("rotation")).toInt()), qAbs(rotation));

    QCOMPARE(probe.videoWidth, std::optional<qint64>(width));
    QCOMPARE(probe.videoHeight, std::optional<qint64>(height));
    QCOMPARE(probe.tagRotateValue, tagRotate);
    // The list has a single entry because the clip is made with no audio channels, and its text
    // must show the size after rotation.
    QCOMPARE(trackColumn(probe, QStringLiteral("trackSpecialInfo")),
             QStringList{QString::number(width) + u'x' + QString::number(height)});
}

void TestFileProbeMedia::sixChannels()
{
    TestMedia::Clip clip;
    clip.seconds = 1;
    clip.audioChannels = 6;
    const QString file = path(QStringLiteral("six.mp4"));
    QVERIFY(TestMedia::make(file, clip));

    const FileProbe probe = BlockingProbe::probe(file);
    QVERIFY(probe.hasAudioTrack);
    QVERIFY(probe.hasAudioTrackWhichHasMoreThanTwoChannels);
    // Index 1 is the audio track, as video comes first. trackDictionary holds the stream's own
    // ffprobe fields, so this confirms that the clip really has six channels and the flag above
    // was not set by chance.
    QCOMPARE(probe.tracksInfo.at(1)
                 .value(QStringLiteral("trackDictionary"))
                 .toMap()
                 .value(QStringLiteral("channels"))
                 .toInt(),
             6);
}

void TestFileProbeMedia::audioOnly()
{
    const QString file = path(QStringLiteral("tone.m4a"));
    // The sine source produces one channel, which is why the track is expected to read mono and
    // the more-than-two-channels flag to stay off.
    QVERIFY(TestMedia::run({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                            QStringLiteral("sine=frequency=440:duration=1"), QStringLiteral("-c:a"),
                            QStringLiteral("aac"), file}));
    const FileProbe probe = BlockingProbe::probe(file);
    QVERIFY(probe.isValidMediaFile);
    QVERIFY(!probe.hasVideoTrack);
    // Without video the width is an empty optional, not zero.
    QVERIFY(!probe.videoWidth);
    QVERIFY(probe.hasAudioTrack);
    QVERIFY(!probe.hasAudioTrackWhichHasMoreThanTwoChannels);
    QCOMPARE(trackColumn(probe, QStringLiteral("trackType")), QStringList{QStringLiteral("Audio")});
    QCOMPARE(trackColumn(probe, QStringLiteral("trackSpecialInfo")), QStringList{QStringLiteral("mono")});
}

void TestFileProbeMedia::subtitles()
{
    const QString srt = path(QStringLiteral("words.srt"));
    QFile subtitles(srt);
    QVERIFY(subtitles.open(QIODevice::WriteOnly));
    subtitles.write("1\n00:00:00,000 --> 00:00:01,000\nOver the moor\n");
    // Closing flushes the buffered text to disk; ffmpeg reads the file in the next step and could
    // otherwise find it empty.
    subtitles.close();
    const QString file = path(QStringLiteral("subtitled.mkv"));
    // The two -map options take all streams of the clip and then the subtitle, so the subtitle
    // track is last, as the checks below assume. Streams are copied except the subtitle, where the
    // later -c:s srt overrides -c copy.
    QVERIFY(TestMedia::run({QStringLiteral("-i"), path(QStringLiteral("clip.mp4")), QStringLiteral("-i"), srt,
                            QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"), QStringLiteral("1"),
                            QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-c:s"), QStringLiteral("srt"),
                            QStringLiteral("-metadata:s:s:0"), QStringLiteral("language=fra"), file}));

    const FileProbe probe = BlockingProbe::probe(file);
    QVERIFY(probe.isValidMediaFile);
    QVERIFY(probe.hasSubtitleTrack);
    QCOMPARE(trackColumn(probe, QStringLiteral("trackType")),
             (QStringList{QStringLiteral("Video"), QStringLiteral("Audio"), QStringLiteral("Subtitle")}));
    // For a subtitle track the special info is its language, where video shows the frame size and
    // audio the channel layout.
    QCOMPARE(trackColumn(probe, QStringLiteral("trackSpecialInfo")).last(), QStringLiteral("fra"));
    QCOMPARE(trackColumn(probe, QStringLiteral("trackLanguage")).last(), QStringLiteral("fra"));
}

void TestFileProbeMedia::relativePath()
{
    const QString folder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.path()));
    // Read back after the change of folder instead of built from m_dir, because the system may
    // report the folder with symbolic links resolved, as with /tmp on macOS.
    const QString expected = QDir::currentPath() + QStringLiteral("/clip.mp4");
    Diagnostics::Capture capture;
    const FileProbe probe = BlockingProbe::probe(QStringLiteral("clip.mp4"));
    // The working folder belongs to the whole process. It is restored before the comparisons,
    // since a failing one returns at once and would leave later tests in the temporary folder.
    QVERIFY(QDir::setCurrent(folder));

    QCOMPARE(capture.lines(), QStringList());
    QCOMPARE(probe.fileFullPath, std::optional<QString>(expected));
    QVERIFY(probe.isValidMediaFile);
    QCOMPARE(probe.videoWidth, std::optional<qint64>(320));
}

void TestFileProbeMedia::capitalTxtExtension()
{
    const QString file = path(QStringLiteral("clip.TXT"));
    QVERIFY(QFile::copy(path(QStringLiteral("clip.mp4")), file));
    const FileProbe probe = BlockingProbe::probe(file);
    // The bytes are those of clip.mp4, so both streams are still counted. The checks below show
    // that the extension alone, whatever its case, makes the file invalid and leaves the track
    // list empty.
    QCOMPARE(probe.numberOfStreams, 2);
    QVERIFY(!probe.isValidMediaFile);
    QVERIFY(!probe.hasVideoTrack);
    QVERIFY(probe.tracksInfo.isEmpty());
}

void TestFileProbeMedia::notARegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("fifo") << QStringLiteral("fifo");
    QTest::newRow("folder") << QStringLiteral("folder");
}

void TestFileProbeMedia::notARegularFile()
{
    QFETCH(QString, kind);
    // A FIFO without a writer would hold the tool until its time limit.
    const QString item = path(kind + QStringLiteral(".mp4"));
    // Both items end in .mp4, so the refusal comes from the kind of item and not from its
    // extension. mkfifo returns 0 on success.
    if (kind == u"fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(item).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkpath(item));
    Diagnostics::Capture capture;
    const FileProbe probe = BlockingProbe::probe(item);
    QCOMPARE(capture.lines().size(), 1);
    QVERIFY2(capture.lines().first().endsWith(QStringLiteral("it is not a regular file")),
             qPrintable(capture.lines().first()));
    QVERIFY(!probe.isValidMediaFile);
    // A refused item is invalid but not flagged as an error, unlike the missing file, where
    // hasErrors is set.
    QVERIFY(!probe.hasErrors);
}

void TestFileProbeMedia::missingFile()
{
    const QString file = path(QStringLiteral("never-made.mp4"));
    Diagnostics::Capture capture;
    const FileProbe probe = BlockingProbe::probe(file);
    // One size line per field; ffprobe's own answer is an "error" report, which parses.
    QCOMPARE(capture.lines().size(), 2);
    QVERIFY(capture.lines().at(1).startsWith(QStringLiteral("Failed to get file attributes for local path: ") + file));
    QVERIFY(probe.hasErrors);
    QVERIFY(!probe.isValidMediaFile);
    // The size of a missing file is a present zero with its own text, not an empty optional.
    QCOMPARE(probe.fileSize, std::optional<quint64>(0));
    QCOMPARE(probe.fileSizeHuman, std::optional<QString>(QStringLiteral("Unknown File Size")));
}

void TestFileProbeMedia::notMedia()
{
    const QString file = path(QStringLiteral("noise.mp4"));
    QFile noise(file);
    QVERIFY(noise.open(QIODevice::WriteOnly));
    noise.write(QByteArray(4096, '\x5a'));
    noise.close();

    Diagnostics::Capture capture;
    const FileProbe probe = BlockingProbe::probe(file);
    // Unreadable content is reported through hasErrors alone and logs nothing. The file size below
    // is still filled in, as it does not depend on the content being media.
    QCOMPARE(capture.lines(), QStringList());
    QVERIFY(probe.hasErrors);
    QVERIFY(!probe.isValidMediaFile);
    QCOMPARE(probe.numberOfStreams, 0);
    QCOMPARE(probe.fileSize, std::optional<quint64>(4096));
}

void TestFileProbeMedia::dynamicRange_data()
{
    QTest::addColumn<QString>("transfer"); // empty: the plain test clip
    // Holds the enum value as an int; the test casts the probe's result the same way before
    // comparing.
    QTest::addColumn<int>("range");
    QTest::addColumn<QString>("primaries");
    QTest::addColumn<QString>("label");

    QTest::newRow("HDR10") << "smpte2084" << int(FileProbe::DynamicRange::Pq) << "bt2020"
                           << "HDR (PQ)";
    QTest::newRow("HLG") << "arib-std-b67" << int(FileProbe::DynamicRange::Hlg) << "bt2020"
                         << "HDR (HLG)";
    QTest::newRow("untagged SDR") << "" << int(FileProbe::DynamicRange::Standard) << ""
                                  << "";
}

void TestFileProbeMedia::dynamicRange()
{
    QFETCH(QString, transfer);
    QFETCH(int, range);
    QFETCH(QString, primaries);
    QFETCH(QString, label);

    QString clip = path(QStringLiteral("clip.mp4"));
    // The transfer name serves as the clip's file name, the setting it is encoded with and the
    // value expected back. A row without one reuses clip.mp4, which has no colour tags and 8-bit
    // samples.
    if (!transfer.isEmpty()) {
        clip = path(transfer + QStringLiteral(".mp4"));
        QVERIFY(TestMedia::makeHdrBars(clip, transfer));
    }
    const FileProbe probe = BlockingProbe::probe(clip);
    QVERIFY(probe.isValidMediaFile);
    QCOMPARE(probe.videoColorTransfer, transfer);
    QCOMPARE(probe.videoColorPrimaries, primaries);
    QCOMPARE(probe.videoColorSpace, transfer.isEmpty() ? QString() : QStringLiteral("bt2020nc"));
    QCOMPARE(int(probe.dynamicRange()), range);
    QCOMPARE(FileProbe::dynamicRangeText(probe.dynamicRange()), label);
    QVERIFY(!probe.hasDolbyVision);
    QCOMPARE(probe.videoBitDepth, transfer.isEmpty() ? 8 : 10);
}

void TestFileProbeMedia::bitDepth_data()
{
    QTest::addColumn<QByteArray>("pixelFormat");
    QTest::addColumn<int>("bits");

    QTest::newRow("8-bit 4:2:0") << QByteArray("yuv420p") << 8;
    QTest::newRow("10-bit 4:2:0") << QByteArray("yuv420p10le") << 10;
    QTest::newRow("10-bit 4:2:2, big-endian") << QByteArray("yuv422p10be") << 10;
    QTest::newRow("12-bit 4:4:4") << QByteArray("yuv444p12le") << 12;
    QTest::newRow("semi-planar 10-bit") << QByteArray("p010le") << 10;
    // The number in a packed RGB name counts all three channels: 48 / 3 gives 16 bits here, and 24
    // / 3 gives 8 in the next row.
    QTest::newRow("whole pixel's bits") << QByteArray("rgb48le") << 16;
    QTest::newRow("packed RGB") << QByteArray("bgr24") << 8;
    // The 12 is the average number of bits per pixel with 4:2:0 chroma, not a sample depth, so the
    // answer is still 8.
    QTest::newRow("8-bit semi-planar") << QByteArray("nv12") << 8;
    // Without a pixel format the depth falls back to 8.
    QTest::newRow("none given") << QByteArray() << 8;
}

void TestFileProbeMedia::bitDepth()
{
    QFETCH(QByteArray, pixelFormat);
    QFETCH(int, bits);

    // Adds the key only when the row has a format, for example , "pix_fmt": "yuv420p" with its
    // leading comma. The row without one therefore tests an absent key, not an empty value, and
    // the JSON stays well formed.
    const QByteArray format = pixelFormat.isEmpty() ? QByteArray() : R"(, "pix_fmt": ")" + pixelFormat + '"';
    const QByteArray report = R"({"streams": [{"index": 0, "codec_type": "video", "codec_name": "hevc",
        "width": 64, "height": 36, "avg_frame_rate": "25/1")"
                              + format + R"(}], "format": {"duration": "1.0"}})";
    Diagnostics::Capture quiet; // the missing file's size lines
    // The report is handed in ready-made, so no clip has to be encoded for each pixel format.
    const FileProbe probe(QStringLiteral("/nonexistent/in.mp4"), report);
    QVERIFY(probe.hasVideoTrack);
    QCOMPARE(probe.videoBitDepth, bits);
}

void TestFileProbeMedia::dolbyVisionRecord()
{
    // The transcoder cannot write the record, so the report is the one the probe tool prints for
    // a profile 5 stream, which carries no transfer tag.
    const QByteArray report = R"({"streams": [{"index": 0, "codec_type": "video", "codec_name": "hevc",
        "width": 1920, "height": 1080, "avg_frame_rate": "30/1", "pix_fmt": "yuv420p10le",
        "side_data_list": [{"side_data_type": "DOVI configuration record", "dv_version_major": 1,
            "dv_version_minor": 0, "dv_profile": 5, "dv_level": 4, "rpu_present_flag": 1,
            "el_present_flag": 0, "bl_present_flag": 1, "dv_bl_signal_compatibility_id": 0}]}],
        "format": {"duration": "1.0"}})";
    Diagnostics::Capture quiet; // the missing file's size lines
    const FileProbe probe(QStringLiteral("/nonexistent/dv.mp4"), report);
    QVERIFY(probe.hasDolbyVision);
    QCOMPARE(probe.videoColorTransfer, QString());
    // The side data record alone must decide the range here: the transfer is empty, and an empty
    // transfer without the record counts as standard range in the dynamicRange test.
    QCOMPARE(probe.dynamicRange(), FileProbe::DynamicRange::DolbyVision);
    QCOMPARE(FileProbe::dynamicRangeText(probe.dynamicRange()), QStringLiteral("HDR (Dolby Vision)"));
}

void TestFileProbeMedia::recordingDate()
{
    const QString clip = path(QStringLiteral("recording.mov"));
    QVERIFY(TestMedia::makeRecording(clip));
    const FileProbe probe = BlockingProbe::probe(clip);
    // The two tags name the same moment, 09:08:09 at +0200 being 07:08:09 UTC. Each is kept as its
    // own text, so the local offset in the QuickTime date is not lost.
    QCOMPARE(probe.creationTime, std::optional<QString>(QStringLiteral("2024-05-06T07:08:09.000000Z")));
    QCOMPARE(probe.quickTimeCreationDate, std::optional<QString>(QStringLiteral("2024-05-06T09:08:09+0200")));

    const FileProbe plain = BlockingProbe::probe(path(QStringLiteral("clip.mp4")));
    // A clip without date tags gives empty optionals, not empty strings.
    QCOMPARE(plain.creationTime, std::nullopt);
    QCOMPARE(plain.quickTimeCreationDate, std::nullopt);
}

// Supplies a main function with a QCoreApplication, so no display is needed. The .moc include must
// follow because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestFileProbeMedia)
#include "test_fileprobe_media.moc"
