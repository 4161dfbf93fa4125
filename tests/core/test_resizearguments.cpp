/*
 * Checks the ffmpeg argument lists for a plain resize and for the passes that aim at a bit rate.
 * The tests take a probe from probeWith(), set the fields a case needs, and compare the list the
 * builders return, in full or in the stretch that matters. Order is part of the contract: seek
 * options stand before the input, output options after it, and the output path comes last. The
 * builders return lists and start nothing, so the paths need not exist.
 */
#include "probe/fileprobe.h"
#include "transcode/resizearguments.h"
#include "util/diagnostics.h"

#include <QTest>

class TestResizeArguments final : public QObject
{
    Q_OBJECT

private slots:
    void arguments_data();
    void arguments();
    void printedLine();
    void part_data();
    void part();
    void partInBothPasses();
    void fitPasses_data();
    void fitPasses();
    void encoderArguments_data();
    void encoderArguments();
    void encoderPasses_data();
    void encoderPasses();
    void encoderKeys();
    void colourTags_data();
    void colourTags();
    void toneMapped_data();
    void toneMapped();
    void recordingDate_data();
    void recordingDate();
};

namespace {
// Builds a probe of a file that does not exist from an empty JSON object, then sets the two audio
// flags by hand. The other fields keep what an empty probe leaves, and a test that needs a size, a
// colour or a date sets it afterwards.
FileProbe probeWith(bool audio, bool manyChannels)
{
    Diagnostics::Capture quiet; // the missing file's size lines
    FileProbe probe(QStringLiteral("/nonexistent/in.mp4"), QByteArray("{}"));
    probe.hasAudioTrack = audio;
    probe.hasAudioTrackWhichHasMoreThanTwoChannels = manyChannels;
    return probe;
}
} // namespace

void TestResizeArguments::arguments_data()
{
    QTest::addColumn<bool>("audio");
    QTest::addColumn<bool>("manyChannels");
    QTest::addColumn<qint64>("width");
    QTest::addColumn<qint64>("height");
    QTest::addColumn<QStringList>("expected");

    // These entries come after the input, so they apply to the output. They drop subtitles, data
    // streams, chapters and metadata and fix the pixel format. The path with a space is one entry
    // without quotes, because each entry is a separate argument and no shell splits it.
    const QStringList head{QStringLiteral("-i"),
                           QStringLiteral("/in dir/clip one.mov"),
                           QStringLiteral("-sn"),
                           QStringLiteral("-dn"),
                           QStringLiteral("-map_chapters"),
                           QStringLiteral("-1"),
                           QStringLiteral("-map_metadata"),
                           QStringLiteral("-1"),
                           QStringLiteral("-pix_fmt"),
                           QStringLiteral("yuv420p"),
                           QStringLiteral("-avoid_negative_ts"),
                           QStringLiteral("1"),
                           QStringLiteral("-fps_mode"),
                           QStringLiteral("vfr")};
    // Sits between the common entries and the filter, where the builder is expected to put it.
    const QStringList downmix{QStringLiteral("-ac"), QStringLiteral("2")};
    // A probe without a frame size gets the SD convention's tags.
    auto tail = [](const char *filter) {
        return QStringList{QStringLiteral("-vf"),
                           QString::fromLatin1(filter),
                           QStringLiteral("-colorspace"),
                           QStringLiteral("smpte170m"),
                           QStringLiteral("-color_primaries"),
                           QStringLiteral("smpte170m"),
                           QStringLiteral("-color_trc"),
                           QStringLiteral("smpte170m"),
                           QStringLiteral("-y"),
                           QStringLiteral("/out dir/Resized.mp4")};
    };

    QTest::newRow("stereo") << true << false << qint64(640) << qint64(360) << head + tail("scale=640:360,setsar=1:1");
    QTest::newRow("six channels") << true << true << qint64(640) << qint64(360)
                                  << head + downmix + tail("scale=640:360,setsar=1:1");
    // The channel flag has no effect by itself: the downmix needs an audio track too.
    QTest::newRow("many channels without audio track")
        << false << true << qint64(640) << qint64(360) << head + tail("scale=640:360,setsar=1:1");
    // The builder does not check sizes. Zero, odd and negative numbers reach the scale filter
    // unchanged, so valid sizes are up to the caller.
    QTest::newRow("zero width passed on")
        << true << false << qint64(0) << qint64(360) << head + tail("scale=0:360,setsar=1:1");
    QTest::newRow("odd and negative passed on")
        << false << false << qint64(641) << qint64(-2) << head + tail("scale=641:-2,setsar=1:1");
}

void TestResizeArguments::arguments()
{
    QFETCH(bool, audio);
    QFETCH(bool, manyChannels);
    QFETCH(qint64, width);
    QFETCH(qint64, height);
    QFETCH(QStringList, expected);

    const FileProbe probe = probeWith(audio, manyChannels);
    // Starts after the probe is built, so that it holds just what the list builder prints.
    Diagnostics::Capture capture;
    const QStringList list = resizeArguments(probe, QStringLiteral("/in dir/clip one.mov"),
                                             QStringLiteral("/out dir/Resized.mp4"), {width, height});
    QCOMPARE(list, expected);
    // resizeArguments() prints its list as a single line, while resizeArgumentList(), used further
    // down, returns the entries without that check.
    QCOMPARE(capture.lines().size(), 1);
}

void TestResizeArguments::printedLine()
{
    const FileProbe probe = probeWith(false, false);
    Diagnostics::Capture capture;
    // The path holds quotes and a backslash, and the returned list is not needed. In the printed
    // line each quote becomes \" and the backslash is doubled, so the line still shows where an
    // entry ends.
    resizeArguments(probe, QStringLiteral("/a b/say \"hi\"\\x.mp4"), QStringLiteral("/o.mp4"), {2, 4});
    const QString expected = QStringLiteral("[\"-i\", \"/a b/say \\\"hi\\\"\\\\x.mp4\", \"-sn\", \"-dn\", "
                                            "\"-map_chapters\", \"-1\", \"-map_metadata\", \"-1\", \"-pix_fmt\", "
                                            "\"yuv420p\", \"-avoid_negative_ts\", \"1\", \"-fps_mode\", \"vfr\", "
                                            "\"-vf\", \"scale=2:4,setsar=1:1\", \"-colorspace\", \"smpte170m\", "
                                            "\"-color_primaries\", \"smpte170m\", \"-color_trc\", \"smpte170m\", "
                                            "\"-y\", \"/o.mp4\"]");
    // Comparing the whole list also proves that nothing else was printed.
    QCOMPARE(capture.lines(), QStringList{expected});
}

void TestResizeArguments::part_data()
{
    // Negative: not set.
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("end");
    // Holds complete option pairs, so an empty list means that "-i" is the first entry.
    QTest::addColumn<QStringList>("seek"); // what comes before "-i"

    QTest::newRow("the whole") << -1.0 << -1.0 << QStringList();
    // Times have six decimals and are cut, not rounded. 1001/30000 is 0.0333666…, and rounding
    // would print 0.033367, a moment after the frame, so the seek would miss it.
    QTest::newRow("start only") << 12.5 << -1.0 << QStringList{QStringLiteral("-ss"), QStringLiteral("12.500000")};
    // With no start, the length counts from the beginning and equals the end time.
    QTest::newRow("end only") << -1.0 << 107.04 << QStringList{QStringLiteral("-t"), QStringLiteral("107.040000")};
    // "-t" takes a length and not an end time: 107.04 − 12 = 95.04.
    QTest::newRow("both") << 12.0 << 107.04
                          << QStringList{QStringLiteral("-ss"), QStringLiteral("12.000000"), QStringLiteral("-t"),
                                         QStringLiteral("95.040000")};
    // A frame's time at 30000/1001 frames a second, cut down so that the seek keeps that frame.
    QTest::newRow("start on a frame of 29.97")
        << 1001.0 / 30000 << -1.0 << QStringList{QStringLiteral("-ss"), QStringLiteral("0.033366")};
    // A start of 0 is set, yet it gives the same list as no start, and the length is 5 − 0.
    QTest::newRow("start at 0 is no seek")
        << 0.0 << 5.0 << QStringList{QStringLiteral("-t"), QStringLiteral("5.000000")};
    // 6 − 8 would be a negative length, so it is held at 0.
    QTest::newRow("end before start is nothing") << 8.0 << 6.0
                                                 << QStringList{QStringLiteral("-ss"), QStringLiteral("8.000000"),
                                                                QStringLiteral("-t"), QStringLiteral("0.000000")};
}

void TestResizeArguments::part()
{
    QFETCH(double, start);
    QFETCH(double, end);
    QFETCH(QStringList, seek);

    const FileProbe probe = probeWith(true, false);
    ResizeRequest request{640, 360};
    if (start >= 0)
        request.startSeconds = start;
    // A negative column value leaves the field unset, which is not the same as setting it to 0.
    if (end >= 0)
        request.endSeconds = end;
    const QString in = QStringLiteral("/in/a.mp4");
    const QString out = QStringLiteral("/out/b.mp4");
    // The comparison list comes from the same probe and size without a range, so the seek entries
    // are the one difference allowed.
    const QStringList whole = resizeArgumentList(probe, in, out, {640, 360});
    const QStringList list = resizeArgumentList(probe, in, out, request);
    // The seek and the length before the input, so that the demuxer seeks; the rest as for the whole.
    QCOMPARE(list, seek + whole);
}

void TestResizeArguments::partInBothPasses()
{
    const FileProbe probe = probeWith(true, false);
    // From 30 s to 40 s, which gives a seek to 30 and a length of 10.
    const ResizeRequest request{640, 360, Encoder::H264, 30.0, 40.0};
    const QStringList seek{QStringLiteral("-ss"), QStringLiteral("30.000000"), QStringLiteral("-t"),
                           QStringLiteral("10.000000")};
    const QStringList first = fitFirstPassArguments(probe, QStringLiteral("/in/a.mp4"), request,
                                                    QStringLiteral("/tmp/pass"), 500000);
    const QStringList second = fitSecondPassArguments(probe, QStringLiteral("/in/a.mp4"), QStringLiteral("/o.mp4"),
                                                      request, QStringLiteral("/tmp/pass"), 500000, 96000);
    // Both passes see the same frames.
    QCOMPARE(first.mid(0, 5), seek + QStringList{QStringLiteral("-i")});
    // Five entries are the two option pairs and the "-i" that must follow them. If the second pass
    // read another range, the statistics of the first would describe the wrong frames.
    QCOMPARE(second.mid(0, 5), seek + QStringList{QStringLiteral("-i")});
}

// Each row holds the full list for both passes, put together from shared pieces, so a difference
// between the passes is visible in the row itself.
void TestResizeArguments::fitPasses_data()
{
    QTest::addColumn<bool>("audio");
    QTest::addColumn<bool>("manyChannels");
    QTest::addColumn<qint64>("audioRate");
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second");

    // The plain list's entries, each pass's own before "-y OUTPUT".
    const QStringList head{QStringLiteral("-i"),
                           QStringLiteral("/in dir/clip one.mov"),
                           QStringLiteral("-sn"),
                           QStringLiteral("-dn"),
                           QStringLiteral("-map_chapters"),
                           QStringLiteral("-1"),
                           QStringLiteral("-map_metadata"),
                           QStringLiteral("-1"),
                           QStringLiteral("-pix_fmt"),
                           QStringLiteral("yuv420p"),
                           QStringLiteral("-avoid_negative_ts"),
                           QStringLiteral("1"),
                           QStringLiteral("-fps_mode"),
                           QStringLiteral("vfr")};
    const QStringList downmix{QStringLiteral("-ac"), QStringLiteral("2")};
    const QStringList filter{QStringLiteral("-vf"),
                             QStringLiteral("scale=640:360,setsar=1:1"),
                             QStringLiteral("-colorspace"),
                             QStringLiteral("smpte170m"),
                             QStringLiteral("-color_primaries"),
                             QStringLiteral("smpte170m"),
                             QStringLiteral("-color_trc"),
                             QStringLiteral("smpte170m")};
    // Both passes get the same encoder, log path and rate, and differ here in the pass number. The
    // second pass finds the first one's statistics through that log path.
    auto pass = [](const char *number, const char *rate) {
        return QStringList{QStringLiteral("-c:v"),         QStringLiteral("libx264"),
                           QStringLiteral("-pass"),        QString::fromLatin1(number),
                           QStringLiteral("-passlogfile"), QStringLiteral("/private/passes-a1/pass"),
                           QStringLiteral("-b:v"),         QString::fromLatin1(rate)};
    };
    // The first pass is run for its statistics alone: audio is off and the picture goes to the
    // null muxer, so no video file is written.
    const QStringList nothing{QStringLiteral("-an"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-y"),
                              QStringLiteral("/dev/null")};
    // The working name still ends in ".mp4", because ffmpeg chooses the container by the extension
    // when no format is given.
    const QStringList work{QStringLiteral("-y"), QStringLiteral("/out dir/.Resized.mp4.a1B2c3.mp4")};
    // The audio rate appears in the second pass only, since the first one encodes no audio.
    const QStringList aac{QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                          QStringLiteral("84812")};

    QTest::newRow("stereo") << true << false << qint64(84812) << head + filter + pass("1", "254438") + nothing
                            << head + filter + pass("2", "254438") + aac + work;
    // The downmix entries stay in the first pass although its audio is off, because both passes
    // start from the same common list.
    QTest::newRow("six channels: downmixed in both")
        << true << true << qint64(84812) << head + downmix + filter + pass("1", "254438") + nothing
        << head + downmix + filter + pass("2", "254438") + aac + work;
    // Without a track the second pass names no audio codec or rate, and the rate of 0 never
    // reaches the list.
    QTest::newRow("no audio track") << false << false << qint64(0) << head + filter + pass("1", "254438") + nothing
                                    << head + filter + pass("2", "254438") + work;
}

void TestResizeArguments::fitPasses()
{
    QFETCH(bool, audio);
    QFETCH(bool, manyChannels);
    QFETCH(qint64, audioRate);
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);

    const FileProbe probe = probeWith(audio, manyChannels);
    Diagnostics::Capture capture;
    // The request names no encoder, and the expected lists show that this means H.264 through
    // libx264.
    QCOMPARE(fitFirstPassArguments(probe, QStringLiteral("/in dir/clip one.mov"), {640, 360},
                                   QStringLiteral("/private/passes-a1/pass"), 254438),
             first);
    // Takes the same log path and video rate as the call above, plus the output and the audio
    // rate.
    QCOMPARE(fitSecondPassArguments(probe, QStringLiteral("/in dir/clip one.mov"),
                                    QStringLiteral("/out dir/.Resized.mp4.a1B2c3.mp4"), {640, 360},
                                    QStringLiteral("/private/passes-a1/pass"), 254438, audioRate),
             second);
    // Lists only: the session prints the lines it runs.
    QCOMPARE(capture.lines(), QStringList());
}

void TestResizeArguments::encoderArguments_data()
{
    QTest::addColumn<Encoder>("encoder");
    QTest::addColumn<QStringList>("expected");

    // The same entries must come first for each encoder, so the choice of encoder adds options
    // after the colour tags and changes nothing before them.
    const QStringList head{QStringLiteral("-i"),
                           QStringLiteral("/in.mov"),
                           QStringLiteral("-sn"),
                           QStringLiteral("-dn"),
                           QStringLiteral("-map_chapters"),
                           QStringLiteral("-1"),
                           QStringLiteral("-map_metadata"),
                           QStringLiteral("-1"),
                           QStringLiteral("-pix_fmt"),
                           QStringLiteral("yuv420p"),
                           QStringLiteral("-avoid_negative_ts"),
                           QStringLiteral("1"),
                           QStringLiteral("-fps_mode"),
                           QStringLiteral("vfr"),
                           QStringLiteral("-vf"),
                           QStringLiteral("scale=640:360,setsar=1:1"),
                           QStringLiteral("-colorspace"),
                           QStringLiteral("smpte170m"),
                           QStringLiteral("-color_primaries"),
                           QStringLiteral("smpte170m"),
                           QStringLiteral("-color_trc"),
                           QStringLiteral("smpte170m")};
    const QStringList output{QStringLiteral("-y"), QStringLiteral("/o.mp4")};

    // H.264 names nothing: the muxer's default encoder at its defaults, as before the choice.
    QTest::newRow("H.264") << Encoder::H264 << head + output;
    // Some players refuse H.265 in an MP4 file without the hvc1 tag. The x265 options form one
    // entry, joined by colons, so a further option must be added to that string and not as a
    // second "-x265-params".
    QTest::newRow("H.265 tagged hvc1")
        << Encoder::H265
        << head + QStringList{QStringLiteral("-c:v"),         QStringLiteral("libx265"),
                              QStringLiteral("-preset"),      QStringLiteral("slow"),
                              QStringLiteral("-crf"),         QStringLiteral("26"),
                              QStringLiteral("-tag:v"),       QStringLiteral("hvc1"),
                              QStringLiteral("-x265-params"), QStringLiteral("log-level=error:tskip=1")}
               + output;
    // Quality is set by a constant rate factor, as for H.265, but the scales of the two encoders
    // differ and the numbers cannot be compared. "-g" limits the distance between key frames to
    // 250 frames.
    QTest::newRow("AV1") << Encoder::Av1
                         << head + QStringList{QStringLiteral("-c:v"),    QStringLiteral("libsvtav1"),
                                               QStringLiteral("-preset"), QStringLiteral("7"),
                                               QStringLiteral("-crf"),    QStringLiteral("42"),
                                               QStringLiteral("-g"),      QStringLiteral("250")}
                                + output;
}

void TestResizeArguments::encoderArguments()
{
    QFETCH(Encoder, encoder);
    QFETCH(QStringList, expected);

    const FileProbe probe = probeWith(false, false);
    // The encoder is the third field of the request. With no start or end given, the list begins
    // at "-i".
    QCOMPARE(resizeArgumentList(probe, QStringLiteral("/in.mov"), QStringLiteral("/o.mp4"), {640, 360, encoder}),
             expected);
}

// Shows three ways to reach a bit rate: two passes, one pass because the log path cannot be used,
// and one pass by choice. An empty first list means that there is no first pass to run.
void TestResizeArguments::encoderPasses_data()
{
    QTest::addColumn<Encoder>("encoder");
    QTest::addColumn<QString>("passLog");
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second");

    // What follows the colour tags.
    const QStringList nothing{QStringLiteral("-an"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-y"),
                              QStringLiteral("/dev/null")};
    const QStringList work{QStringLiteral("-y"), QStringLiteral("/o.mp4")};
    // A target rate takes the place of the quality factor used in a plain H.265 resize, while
    // preset and tag stay the same. The parameter string is the part that changes between passes.
    auto x265 = [](const char *parameters) {
        return QStringList{QStringLiteral("-c:v"),         QStringLiteral("libx265"), QStringLiteral("-preset"),
                           QStringLiteral("slow"),         QStringLiteral("-b:v"),    QStringLiteral("300000"),
                           QStringLiteral("-tag:v"),       QStringLiteral("hvc1"),    QStringLiteral("-x265-params"),
                           QString::fromLatin1(parameters)};
    };
    // A rate instead of the quality factor, with no pass number or log path, so the log path of
    // the row must not show up in the list.
    const QStringList svt{QStringLiteral("-c:v"), QStringLiteral("libsvtav1"), QStringLiteral("-preset"),
                          QStringLiteral("7"),    QStringLiteral("-b:v"),      QStringLiteral("300000"),
                          QStringLiteral("-g"),   QStringLiteral("250")};

    // The pass number and the statistics file go inside the x265 options, and not into "-pass" and
    // "-passlogfile" as for H.264. Both passes must name the same file, here the log path with
    // "-0.log" added.
    QTest::newRow("H.265: two passes in x265's own options")
        << Encoder::H265 << QStringLiteral("/private/passes-a1/pass")
        << x265("log-level=error:tskip=1:pass=1:stats=/private/passes-a1/pass-0.log") + nothing
        << x265("log-level=error:tskip=1:pass=2:stats=/private/passes-a1/pass-0.log") + work;
    // x265 splits its options at ':' and '=' and cannot take such a path.
    QTest::newRow("H.265: a log path x265 cannot take, one pass")
        << Encoder::H265 << QStringLiteral("/private/a:b/pass") << QStringList()
        << x265("log-level=error:tskip=1") + work;
    QTest::newRow("AV1: one pass at the rate")
        << Encoder::Av1 << QStringLiteral("/private/passes-a1/pass") << QStringList() << svt + work;
}

void TestResizeArguments::encoderPasses()
{
    QFETCH(Encoder, encoder);
    QFETCH(QString, passLog);
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);

    // No audio track, so neither a downmix nor audio options shift the positions counted below.
    const FileProbe probe = probeWith(false, false);
    const ResizeRequest request{640, 360, encoder};
    // The plain list's 22 entries up to the colour tags come first in both passes.
    const QStringList plain =
        resizeArgumentList(probe, QStringLiteral("/in.mov"), QStringLiteral("/o.mp4"), {640, 360}).first(22);
    const QStringList firstList = fitFirstPassArguments(probe, QStringLiteral("/in.mov"), request, passLog, 300000);
    // The audio rate is 0 to match a probe without audio.
    const QStringList secondList = fitSecondPassArguments(probe, QStringLiteral("/in.mov"), QStringLiteral("/o.mp4"),
                                                          request, passLog, 300000, 0);
    // An empty list is passed through as it is, so a row can expect that there is no first pass.
    // Otherwise the encoder's own entries are what remains after the common ones.
    QCOMPARE(firstList.isEmpty() ? QStringList() : firstList.mid(22), first);
    if (!firstList.isEmpty())
        QCOMPARE(firstList.first(22), plain);
    // Not guarded like the first list, because the second pass produces the output and must exist
    // for each encoder.
    QCOMPARE(secondList.first(22), plain);
    QCOMPARE(secondList.mid(22), second);
}

void TestResizeArguments::encoderKeys()
{
    // Fixes the order of the list as well as its content.
    QCOMPARE(Encoders::all(), (QList<Encoder>{Encoder::H264, Encoder::H265, Encoder::Av1}));
    // Each encoder must come back from its own key, so two encoders with the same key would fail
    // here.
    for (Encoder encoder : Encoders::all())
        QCOMPARE(Encoders::fromKey(Encoders::key(encoder)), encoder);
    // The round trip would pass with any spelling. This line pins the actual text, so that a key
    // saved earlier still works.
    QCOMPARE(Encoders::key(Encoder::H265), QStringLiteral("h265"));
    // An unknown or empty key gives no encoder, and the caller has to choose what to do then.
    // There is no silent fallback to H.264.
    QCOMPARE(Encoders::fromKey(QStringLiteral("vp9")), std::nullopt);
    QCOMPARE(Encoders::fromKey(QString()), std::nullopt);
}

// The rows set a source's size and colour tags and expect the three output tags in the order
// matrix, primaries, transfer. An empty string stands for a missing tag.
void TestResizeArguments::colourTags_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("matrix");
    QTest::addColumn<QString>("primaries");
    QTest::addColumn<QString>("transfer");
    QTest::addColumn<QStringList>("expected");

    const QStringList hd{QStringLiteral("bt709"), QStringLiteral("bt709"), QStringLiteral("bt709")};
    const QStringList ntsc{QStringLiteral("smpte170m"), QStringLiteral("smpte170m"), QStringLiteral("smpte170m")};
    // The 576-line convention has its own matrix and primaries but shares the transfer of the
    // 480-line one, so the three values are not alike.
    const QStringList pal{QStringLiteral("bt470bg"), QStringLiteral("bt470bg"), QStringLiteral("smpte170m")};
    QTest::newRow("untagged HD") << 1920 << 1080 << ""
                                 << ""
                                 << "" << hd;
    // The smallest size among these rows that gets the HD tags. 1278x718 below falls just short in
    // both directions.
    QTest::newRow("untagged 720p") << 1280 << 720 << ""
                                   << ""
                                   << "" << hd;
    // The width of 1080 is less than 1280, yet this is HD turned upright, so width alone must not
    // decide.
    QTest::newRow("untagged portrait phone") << 1080 << 1920 << ""
                                             << ""
                                             << "" << hd;
    QTest::newRow("untagged 480 lines") << 640 << 480 << ""
                                        << ""
                                        << "" << ntsc;
    QTest::newRow("untagged 576 lines") << 720 << 576 << ""
                                        << ""
                                        << "" << pal;
    // 718 lines are more than 576, but the result is the 480-line set and not the 576-line one.
    QTest::newRow("untagged just under HD") << 1278 << 718 << ""
                                            << ""
                                            << "" << ntsc;
    // Existing tags win over the size: untagged, 640x360 would not be treated as HD.
    QTest::newRow("tagged BT.709 at SD size keeps its tags") << 640 << 360 << "bt709"
                                                             << "bt709"
                                                             << "bt709" << hd;
    QTest::newRow("tagged SD at HD size keeps its tags") << 1920 << 1080 << "smpte170m"
                                                         << "smpte170m"
                                                         << "smpte170m" << ntsc;
    // The matrix belongs to the 576-line set, and the two missing tags are filled in from that set
    // although the picture has HD size.
    QTest::newRow("matrix alone implies the others") << 1920 << 1080 << "bt470bg"
                                                     << ""
                                                     << "" << pal;
    // Wide colour with an ordinary transfer is not HDR, so the tags pass through without
    // conversion.
    QTest::newRow("BT.2020 SDR") << 3840 << 2160 << "bt2020nc"
                                 << "bt2020"
                                 << "bt2020-10"
                                 << QStringList{QStringLiteral("bt2020nc"), QStringLiteral("bt2020"),
                                                QStringLiteral("bt2020-10")};
    // An RGB matrix cannot describe the yuv420p output, so the matrix alone is replaced by the one
    // for 480 lines. Primaries and transfer remain valid and are kept.
    QTest::newRow("RGB matrix: by size") << 640 << 480 << "gbr"
                                         << "bt709"
                                         << "iec61966-2-1"
                                         << QStringList{QStringLiteral("smpte170m"), QStringLiteral("bt709"),
                                                        QStringLiteral("iec61966-2-1")};
    // The HDR picture is converted to BT.709, so the tags must name the result and not the source.
    // The small size makes sure that the HD tags come from the conversion, since size alone would
    // give smpte170m.
    QTest::newRow("PQ becomes BT.709") << 640 << 480 << "bt2020nc"
                                       << "bt2020"
                                       << "smpte2084" << hd;
    QTest::newRow("HLG becomes BT.709") << 640 << 480 << "bt2020nc"
                                        << "bt2020"
                                        << "arib-std-b67" << hd;
}

void TestResizeArguments::colourTags()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, matrix);
    QFETCH(QString, primaries);
    QFETCH(QString, transfer);
    QFETCH(QStringList, expected);

    // The fields are set directly, so the test covers the choice of tags and not the reading of a
    // probe.
    FileProbe probe = probeWith(false, false);
    probe.videoWidth = width;
    probe.videoHeight = height;
    probe.videoColorSpace = matrix;
    probe.videoColorPrimaries = primaries;
    probe.videoColorTransfer = transfer;
    // The output has half the source's size. An HD source of 1280x720 goes to 640x360 and still
    // expects HD tags, so the source's size decides and not the target's.
    const QStringList list = resizeArgumentList(probe, QStringLiteral("/in.mp4"), QStringLiteral("/out.mp4"),
                                                {width / 2, height / 2});
    // Returns the entry after an option, or an empty string if the option is missing or last. A
    // missing tag then shows as a failed comparison and not as an index out of range.
    const auto after = [&list](const char *option) {
        const qsizetype at = list.indexOf(QString::fromLatin1(option));
        return at >= 0 && at + 1 < list.size() ? list.at(at + 1) : QString();
    };
    QCOMPARE((QStringList{after("-colorspace"), after("-color_primaries"), after("-color_trc")}), expected);
}

// Holds the whole filter text, because the order of the steps matters as much as their values.
void TestResizeArguments::toneMapped_data()
{
    QTest::addColumn<QString>("transfer");
    QTest::addColumn<bool>("dolbyVision");
    QTest::addColumn<QString>("filter");

    // The chain turns the picture into linear light in floating point, since tone mapping works on
    // linear values, and moves the primaries to BT.709 before it compresses the highlights. The
    // last step brings back the BT.709 curve and the limited range, with dithering to hide banding
    // in 8 bits.
    const QString tail = QStringLiteral(":min=bt2020nc:pin=bt2020:t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,"
                                        "tonemap=tonemap=mobius:param=0.4:desat=0,"
                                        "zscale=t=bt709:m=bt709:r=tv:d=error_diffusion,format=yuv420p,setsar=1:1");
    // Scaling comes first, so the costly floating-point steps run on the small picture. "tin"
    // states the input curve explicitly.
    QTest::newRow("PQ") << "smpte2084" << false << QStringLiteral("scale=640:360,zscale=tin=smpte2084") + tail;
    QTest::newRow("HLG") << "arib-std-b67" << false << QStringLiteral("scale=640:360,zscale=tin=arib-std-b67") + tail;
    // The flag alone is enough to start tone mapping. With no curve in the tags, the PQ curve is
    // assumed.
    QTest::newRow("Dolby Vision without a transfer tag: as PQ")
        << "" << true << QStringLiteral("scale=640:360,zscale=tin=smpte2084") + tail;
    // No tone mapping here: the range is already normal, and just the step from 10 to 8 bits needs
    // dithering.
    QTest::newRow("BT.2020 SDR: dithered to 8 bits")
        << "bt2020-10" << false << QStringLiteral("scale=640:360,zscale=d=error_diffusion,format=yuv420p,setsar=1:1");
}

void TestResizeArguments::toneMapped()
{
    QFETCH(QString, transfer);
    QFETCH(bool, dolbyVision);
    QFETCH(QString, filter);

    FileProbe probe = probeWith(true, false);
    probe.videoWidth = 3840;
    probe.videoHeight = 2160;
    probe.videoColorSpace = QStringLiteral("bt2020nc");
    probe.videoColorPrimaries = QStringLiteral("bt2020");
    probe.videoColorTransfer = transfer;
    probe.hasDolbyVision = dolbyVision;
    // The ten bits are what calls for dithering in the SDR row. The tests above leave the depth
    // alone and expect a plain scale filter.
    probe.videoBitDepth = 10;
    const QStringList list = resizeArgumentList(probe, QStringLiteral("/in.mov"), QStringLiteral("/out.mp4"),
                                                {640, 360});
    // If "-vf" were missing, indexOf() would give −1 and the comparison would look at entry 0,
    // "-i", and fail without leaving the list.
    QCOMPARE(list.at(list.indexOf(QStringLiteral("-vf")) + 1), filter);
    // The two passes of a fit filter the same way.
    const QStringList first = fitFirstPassArguments(probe, QStringLiteral("/in.mov"), {640, 360},
                                                    QStringLiteral("/p/pass"), 100000);
    // The first pass must analyse the same picture that the second one encodes, or its statistics
    // would not fit.
    QCOMPARE(first.at(first.indexOf(QStringLiteral("-vf")) + 1), filter);
}

void TestResizeArguments::recordingDate_data()
{
    QTest::addColumn<QString>("creationTime");
    QTest::addColumn<QString>("quickTimeDate");
    QTest::addColumn<QStringList>("expected");

    // Without a date nothing is added, not even an empty tag.
    QTest::newRow("none") << ""
                          << "" << QStringList();
    // The text is passed on exactly as read, including the fraction and the zone.
    QTest::newRow("creation time") << "2024-05-06T07:08:09.000000Z"
                                   << ""
                                   << QStringList{QStringLiteral("-metadata"),
                                                  QStringLiteral("creation_time=2024-05-06T07:08:09.000000Z")};
    // Both dates name the same moment, 07:08:09 UTC, and the second also keeps the local time. Its
    // key is not one the MP4 muxer writes by default, so it needs the extra "-movflags" entry,
    // which the row above must not have.
    QTest::newRow("creation time and QuickTime date")
        << "2024-05-06T07:08:09.000000Z"
        << "2024-05-06T09:08:09+0200"
        << QStringList{
               QStringLiteral("-metadata"), QStringLiteral("creation_time=2024-05-06T07:08:09.000000Z"),
               QStringLiteral("-metadata"), QStringLiteral("com.apple.quicktime.creationdate=2024-05-06T09:08:09+0200"),
               QStringLiteral("-movflags"), QStringLiteral("use_metadata_tags")};
}

void TestResizeArguments::recordingDate()
{
    QFETCH(QString, creationTime);
    QFETCH(QString, quickTimeDate);
    QFETCH(QStringList, expected);

    FileProbe probe = probeWith(false, false);
    // An empty column leaves the field as the probe made it, so the first row tests a date that is
    // absent and not one that is empty.
    if (!creationTime.isEmpty())
        probe.creationTime = creationTime;
    if (!quickTimeDate.isEmpty())
        probe.quickTimeCreationDate = quickTimeDate;
    const QStringList list = resizeArgumentList(probe, QStringLiteral("/in.mov"), QStringLiteral("/out.mp4"), {64, 36});
    // After the colour tags, before "-y OUTPUT"; everything else stays dropped.
    const qsizetype from = list.indexOf(QStringLiteral("-color_trc")) + 2;
    // The length leaves out the last two entries, "-y" and the output. With no date it comes to 0
    // and the result is an empty list.
    QCOMPARE(list.mid(from, list.size() - 2 - from), expected);
    // The input's metadata is still dropped as a whole, and the dates are written back one by one.
    // Without this check, copying everything would also satisfy the comparison above.
    QCOMPARE(list.mid(list.indexOf(QStringLiteral("-map_metadata")), 2),
             (QStringList{QStringLiteral("-map_metadata"), QStringLiteral("-1")}));
}

QTEST_GUILESS_MAIN(TestResizeArguments)
#include "test_resizearguments.moc"
