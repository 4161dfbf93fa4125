#include "transcode/resizeprogress.h"

#include <QTest>

#include <optional>

Q_DECLARE_METATYPE(std::optional<double>)

class TestResizeProgress final : public QObject
{
    Q_OBJECT

private slots:
    void elapsedSeconds_data();
    void elapsedSeconds();
};

void TestResizeProgress::elapsedSeconds_data()
{
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<std::optional<double>>("expected");
    const std::optional<double> none;

    QTest::newRow("one status") << QByteArray("time=00:00:04.00") << std::optional<double>(4);
    QTest::newRow("hours, minutes, hundredths")
        << QByteArray("frame= 9000 time=10:02:03.45 bitrate=1.0") << std::optional<double>(36123.45);
    QTest::newRow("two status lines: the first")
        << QByteArray("frame=  100 time=00:00:04.00 speed=2x\rframe=  150 time=00:00:06.00 speed=2x\r")
        << std::optional<double>(4);
    QTest::newRow("earlier time code before time= wins")
        << QByteArray("  Duration: 00:01:05.50, start: 0.000000\nframe=    1 time=00:00:00.04\r")
        << std::optional<double>(65.5);
    QTest::newRow("no time=") << QByteArray("  Duration: 00:00:02.00, start: 0.000000\n") << none;
    QTest::newRow("empty") << QByteArray() << none;
    QTest::newRow("invalid UTF-8") << QByteArray("\xff time=00:00:01.00") << none;
    QTest::newRow("cut inside a UTF-8 character")
        << QByteArray("time=00:00:01.00 \xc3") << none;
    QTest::newRow("valid UTF-8 around") << QByteArray("Stream \xc3\xa9t\xc3\xa9 time=00:00:03.00") << std::optional<double>(3);

    // Captured from ffmpeg 5.1 re-encoding a 2 s clip (two status lines, "\r" between).
    QTest::newRow("real ffmpeg status")
        << QByteArray("frame=    1 fps=0.0 q=0.0 size=       0kB time=00:00:00.00 bitrate=N/A speed=   0x    \r"
                      "frame=   50 fps=0.0 q=-1.0 Lsize=      62kB time=00:00:01.96 bitrate= 257.6kbits/s speed=  80x    \n")
        << std::optional<double>(0);
    QTest::newRow("real ffmpeg final status")
        << QByteArray("frame=   50 fps=0.0 q=-1.0 Lsize=      62kB time=00:00:01.96 bitrate= 257.6kbits/s speed=  80x    \n"
                      "video:61kB audio:0kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 1.696936%\n")
        << std::optional<double>(1.96);
    // Captured from ffmpeg 5.1 copying a stream with B-frames: the first packet has a negative time.
    // The pattern still finds the digits after the minus sign.
    QTest::newRow("real negative time")
        << QByteArray("frame=    1 fps=0.0 q=-1.0 size=       0kB time=-00:00:00.07 bitrate=N/A speed=N/A    \r")
        << std::optional<double>(0.07);
    QTest::newRow("time=N/A alone")
        << QByteArray("frame=    0 fps=0.0 q=0.0 size=       0kB time=N/A bitrate=N/A speed=N/A    \r") << none;
    QTest::newRow("time=N/A, then a time code")
        << QByteArray("frame=    0 fps=0.0 q=0.0 size=N/A time=N/A bitrate=N/A speed=N/A    \r"
                      "frame=   13 fps=0.0 q=0.0 size=N/A time=00:00:00.52 bitrate=N/A speed=1.03x    \r")
        << std::optional<double>(0.52);
    QTest::newRow("cut status line") << QByteArray("frame=   50 fps=0.0 q=-1.0 time=00:0") << none;
    QTest::newRow("rest of a cut line, no time=") << QByteArray("0:01.96 bitrate= 257.6kbits/s\r") << none;
}

void TestResizeProgress::elapsedSeconds()
{
    QFETCH(QByteArray, chunk);
    QFETCH(std::optional<double>, expected);
    const std::optional<double> actual = ResizeProgress::elapsedSeconds(chunk);
    QCOMPARE(actual.has_value(), expected.has_value());
    if (expected)
        QCOMPARE(*actual, *expected);
}

QTEST_GUILESS_MAIN(TestResizeProgress)
#include "test_resizeprogress.moc"
