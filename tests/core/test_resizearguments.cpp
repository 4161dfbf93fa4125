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

    const QStringList head{QStringLiteral("-i"), QStringLiteral("/in dir/clip one.mov"), QStringLiteral("-sn"),
                           QStringLiteral("-dn"), QStringLiteral("-map_chapters"), QStringLiteral("-1"),
                           QStringLiteral("-map_metadata"), QStringLiteral("-1"), QStringLiteral("-pix_fmt"),
                           QStringLiteral("yuv420p"), QStringLiteral("-avoid_negative_ts"), QStringLiteral("1")};
    const QStringList downmix{QStringLiteral("-ac"), QStringLiteral("2")};
    auto tail = [](const char *filter) {
        return QStringList{QStringLiteral("-vf"), QString::fromLatin1(filter), QStringLiteral("-y"),
                           QStringLiteral("/out dir/Resized.mp4")};
    };

    QTest::newRow("stereo: 16 entries") << true << false << qint64(640) << qint64(360)
                                        << head + tail("scale=640:360,setsar=1:1");
    QTest::newRow("six channels: 18 entries") << true << true << qint64(640) << qint64(360)
                                              << head + downmix + tail("scale=640:360,setsar=1:1");
    QTest::newRow("many channels without audio track") << false << true << qint64(640) << qint64(360)
                                                       << head + tail("scale=640:360,setsar=1:1");
    QTest::newRow("zero width passed on") << true << false << qint64(0) << qint64(360)
                                          << head + tail("scale=0:360,setsar=1:1");
    QTest::newRow("odd and negative passed on") << false << false << qint64(641) << qint64(-2)
                                                << head + tail("scale=641:-2,setsar=1:1");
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

QTEST_GUILESS_MAIN(TestResizeArguments)
#include "test_resizearguments.moc"
