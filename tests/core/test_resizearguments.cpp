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
    void fitPasses_data();
    void fitPasses();
};

namespace {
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
                           QStringLiteral("1")};
    const QStringList downmix{QStringLiteral("-ac"), QStringLiteral("2")};
    auto tail = [](const char *filter) {
        return QStringList{QStringLiteral("-vf"), QString::fromLatin1(filter), QStringLiteral("-y"),
                           QStringLiteral("/out dir/Resized.mp4")};
    };

    QTest::newRow("stereo: 16 entries") << true << false << qint64(640) << qint64(360)
                                        << head + tail("scale=640:360,setsar=1:1");
    QTest::newRow("six channels: 18 entries")
        << true << true << qint64(640) << qint64(360) << head + downmix + tail("scale=640:360,setsar=1:1");
    QTest::newRow("many channels without audio track")
        << false << true << qint64(640) << qint64(360) << head + tail("scale=640:360,setsar=1:1");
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
    Diagnostics::Capture capture;
    const QStringList list = resizeArguments(probe, QStringLiteral("/in dir/clip one.mov"),
                                             QStringLiteral("/out dir/Resized.mp4"), width, height);
    QCOMPARE(list, expected);
    QCOMPARE(capture.lines().size(), 1);
}

void TestResizeArguments::printedLine()
{
    const FileProbe probe = probeWith(false, false);
    Diagnostics::Capture capture;
    resizeArguments(probe, QStringLiteral("/a b/say \"hi\"\\x.mp4"), QStringLiteral("/o.mp4"), 2, 4);
    const QString expected = QStringLiteral("[\"-i\", \"/a b/say \\\"hi\\\"\\\\x.mp4\", \"-sn\", \"-dn\", "
                                            "\"-map_chapters\", \"-1\", \"-map_metadata\", \"-1\", \"-pix_fmt\", "
                                            "\"yuv420p\", \"-avoid_negative_ts\", \"1\", \"-vf\", "
                                            "\"scale=2:4,setsar=1:1\", \"-y\", \"/o.mp4\"]");
    QCOMPARE(capture.lines(), QStringList{expected});
}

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
                           QStringLiteral("1")};
    const QStringList downmix{QStringLiteral("-ac"), QStringLiteral("2")};
    const QStringList filter{QStringLiteral("-vf"), QStringLiteral("scale=640:360,setsar=1:1")};
    auto pass = [](const char *number, const char *rate) {
        return QStringList{QStringLiteral("-c:v"),         QStringLiteral("libx264"),
                           QStringLiteral("-pass"),        QString::fromLatin1(number),
                           QStringLiteral("-passlogfile"), QStringLiteral("/private/passes-a1/pass"),
                           QStringLiteral("-b:v"),         QString::fromLatin1(rate)};
    };
    const QStringList nothing{QStringLiteral("-an"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-y"),
                              QStringLiteral("/dev/null")};
    const QStringList work{QStringLiteral("-y"), QStringLiteral("/out dir/.Resized.mp4.a1B2c3.mp4")};
    const QStringList aac{QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                          QStringLiteral("84812")};

    QTest::newRow("stereo") << true << false << qint64(84812) << head + filter + pass("1", "254438") + nothing
                            << head + filter + pass("2", "254438") + aac + work;
    QTest::newRow("six channels: downmixed in both")
        << true << true << qint64(84812) << head + downmix + filter + pass("1", "254438") + nothing
        << head + downmix + filter + pass("2", "254438") + aac + work;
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
    QCOMPARE(fitFirstPassArguments(probe, QStringLiteral("/in dir/clip one.mov"), 640, 360,
                                   QStringLiteral("/private/passes-a1/pass"), 254438),
             first);
    QCOMPARE(fitSecondPassArguments(probe, QStringLiteral("/in dir/clip one.mov"),
                                    QStringLiteral("/out dir/.Resized.mp4.a1B2c3.mp4"), 640, 360,
                                    QStringLiteral("/private/passes-a1/pass"), 254438, audioRate),
             second);
    // Lists only: the session prints the lines it runs.
    QCOMPARE(capture.lines(), QStringList());
}

QTEST_GUILESS_MAIN(TestResizeArguments)
#include "test_resizearguments.moc"
