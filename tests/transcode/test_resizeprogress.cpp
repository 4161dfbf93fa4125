/*
 * Checks how ResizeProgress turns the media tool's status output into seconds done. The reader
 * object is fed chunk by chunk, cut as reads from a pipe may cut them, and has to carry an
 * unfinished line over to the next call; the static elapsedSeconds() judges one block of text by
 * itself. Both are driven by tables whose rows pair input with a Reading, in which an empty
 * optional means that no time was found and is kept apart from 0.0, the very start. Presence is
 * compared first and the value after it.
 */
#include "transcode/resizeprogress.h"

#include <QTest>

#include <optional>

using Reading = std::optional<double>;
// addColumn() and QFETCH find their values by metatype, so the types used as columns are declared
// to it.
Q_DECLARE_METATYPE(Reading)
Q_DECLARE_METATYPE(QList<Reading>)

namespace {

// Captured from ffmpeg 5.1 resizing a three-minute clip: the header up to the first status line,
// then the final status line, as one read may deliver them.
const QByteArray header =
    "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'long.mp4':\n"
    "  Metadata:\n"
    "    major_brand     : isom\n"
    "  Duration: 00:03:00.00, start: 0.000000, bitrate: 18 kb/s\n"
    "  Stream #0:0[0x1](und): Video: h264 (High 4:4:4 Predictive) (avc1 / 0x31637661), "
    "yuv444p(progressive), 64x36 [SAR 1:1 DAR 16:9], 18 kb/s, 10 fps, 10 tbr, 10240 tbn (default)\n"
    "Stream mapping:\n"
    "  Stream #0:0 -> #0:0 (h264 (native) -> h264 (libx264))\n";
// Ends in \r, as the tool writes its next status over this one, while the last status ends in \n.
// The reader has to take either as the end of a line.
const QByteArray firstStatus =
    "frame=    1 fps=0.0 q=0.0 size=       0kB time=00:00:00.00 bitrate=N/A speed=   0x    \r";
const QByteArray lastStatus =
    "frame=   10 fps=0.0 q=25.0 Lsize=       2kB time=00:00:00.70 bitrate=  26.7kbits/s speed=4.32x    \n";
// Holds no time code, so a chunk of it gives no reading, even though a time was read before.
const QByteArray summary =
    "video:1kB audio:0kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 65.485474%\n";

} // namespace

class TestResizeProgress final : public QObject
{
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void elapsedSeconds_data();
    void elapsedSeconds();
    void unendedLineIsBounded();
};

// A chunk that completes no status line expects an empty reading, not a repeat of the last one
// known. When several lines are completed at once, the last time among them counts.
void TestResizeProgress::read_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<Reading>>("expected"); // one reading per chunk
    const Reading none;

    // The expected 0.0 comes from firstStatus. Taking the first time code in the text would give
    // 180 instead, from the duration of 00:03:00.00.
    QTest::newRow("header and first status in one chunk: the duration is not the time done")
        << QList<QByteArray>{header + firstStatus} << QList<Reading>{0.0};
    QTest::newRow("header, then the status lines, then the summary")
        << QList<QByteArray>{header, firstStatus, lastStatus, summary} << QList<Reading>{none, 0.0, 0.7, none};
    QTest::newRow("two status lines in one chunk: the last")
        << QList<QByteArray>{firstStatus + lastStatus} << QList<Reading>{0.7};
    // Captured from ffmpeg 5.1 writing a one-second tone to the null muxer.
    QTest::newRow("several status lines, \\r between")
        << QList<QByteArray>{"size=N/A time=00:00:00.02 bitrate=N/A speed= 197x    \r"
                             "size=N/A time=00:00:00.51 bitrate=N/A speed= 250x    \r"
                             "size=N/A time=00:00:01.00 bitrate=N/A speed= 317x    \n"}
        << QList<Reading>{1.0};
    // "time=00:00:00.7" could pass for a whole time code, but its line has not ended. Only the
    // second chunk brings the missing 0 and the line break, and with them 0.7.
    QTest::newRow("status line cut inside its time code")
        << QList<QByteArray>{"frame=   10 fps=0.0 q=25.0 Lsize=       2kB time=00:00:00.7",
                             "0 bitrate=  26.7kbits/s speed=4.32x    \n"}
        << QList<Reading>{none, 0.7};
    QTest::newRow("status line cut after a whole one: the whole one now, the cut one next")
        << QList<QByteArray>{firstStatus + "frame=   10 fps=0.0 q=25.0 Lsize=       2kB time=00:00:00.",
                             "70 bitrate=\n"}
        << QList<Reading>{0.0, 0.7};
    QTest::newRow("status line cut inside \"time=\"")
        << QList<QByteArray>{"frame=   10 fps=0.0 q=25.0 Lsize=       2kB ti", "me=00:00:00.70 bitrate=\r"}
        << QList<Reading>{none, 0.7};
    // An empty chunk must neither end the kept piece nor drop it: "00:0", nothing and "0:01.00"
    // join to 00:00:01.00.
    QTest::newRow("cut across three chunks, the middle one empty")
        << QList<QByteArray>{"size=N/A time=00:0", "", "0:01.00 bitrate=N/A\r"} << QList<Reading>{none, none, 1.0};
    // The time code is complete in the first chunk, yet it is held back until the line break
    // arrives alone in the second.
    QTest::newRow("status line not ended yet")
        << QList<QByteArray>{"frame=  100 time=00:00:04.00 speed=2x", "\r"} << QList<Reading>{none, 4.0};
    // Captured from ffmpeg 5.1 decoding a stream whose first packets have no time yet.
    QTest::newRow("time=N/A alone")
        << QList<QByteArray>{"frame=    0 fps=0.0 q=0.0 size=       0kB time=N/A bitrate=N/A speed=N/A    \r"}
        << QList<Reading>{none};
    QTest::newRow("time=N/A, then a time code")
        << QList<QByteArray>{"frame=    0 fps=0.0 q=0.0 size=N/A time=N/A bitrate=N/A speed=N/A    \r"
                             "frame=   13 fps=0.0 q=0.0 size=N/A time=00:00:00.52 bitrate=N/A speed=1.03x    \r"}
        << QList<Reading>{0.52};
    QTest::newRow("a time code, then time=N/A: the time stands")
        << QList<QByteArray>{"size=N/A time=00:00:00.52 bitrate=N/A\rsize=N/A time=N/A bitrate=N/A\r"}
        << QList<Reading>{0.52};
    // Captured from ffmpeg 5.1 copying a stream with B-frames into MPEG-TS.
    QTest::newRow("negative time counts as nothing done")
        << QList<QByteArray>{"frame=    1 fps=0.0 q=-1.0 size=       4kB time=-00:00:00.07 bitrate=N/A speed=N/A    \r",
                             "frame=   50 fps=0.0 q=-1.0 Lsize=      24kB time=00:00:01.88 bitrate= 102.4kbits/s "
                             "speed=5.55e+03x    \n"}
        << QList<Reading>{0.0, 1.88};
    // Captured from ffmpeg 5.1 with the frames' times moved by setpts.
    QTest::newRow("ten hours")
        << QList<QByteArray>{"frame=   10 fps=0.0 q=25.0 Lsize=       7kB time=10:02:04.10 bitrate=   0.0kbits/s "
                             "speed=2.31e+05x    \n"}
        << QList<Reading>{36124.1};
    // 125 x 3600 + 0.7 = 450000.7, so the hours may have more than two digits. In the row above,
    // 10 x 3600 + 2 x 60 + 4.1 = 36124.1.
    QTest::newRow("a hundred hours and more: three digits")
        << QList<QByteArray>{"frame=   10 fps=0.0 q=25.0 Lsize=       7kB time=125:00:00.70 bitrate=   0.0kbits/s "
                             "speed=3.81e+06x    \n"}
        << QList<Reading>{450000.7};
    // Captured from ffmpeg 5.1 reading "café.mp4"; the chunk ends between the two bytes of "é".
    QTest::newRow("chunk cut inside a UTF-8 character")
        << QList<QByteArray>{"Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'caf\xc3",
                             "\xa9.mp4':\n  Duration: 00:03:00.00, start: 0.000000, bitrate: 18 kb/s\n" + firstStatus,
                             lastStatus}
        << QList<Reading>{none, 0.0, 0.7};
    // The byte 0xe9 followed by a full stop is not valid UTF-8. The status after it must be found
    // all the same.
    QTest::newRow("header that is not UTF-8 hides nothing")
        << QList<QByteArray>{"Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'caf\xe9.mp4':\n" + lastStatus}
        << QList<Reading>{0.7};
    QTest::newRow("no time at all") << QList<QByteArray>{"Press [q] to stop, [?] for help\n", QByteArray()}
                                    << QList<Reading>{none, none};
}

// One reader serves all the chunks of a row, in order, because what it keeps between calls is part
// of what is tested.
void TestResizeProgress::read()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<Reading>, expected);
    QCOMPARE(chunks.size(), expected.size());

    ResizeProgress reader;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        const Reading actual = reader.read(chunks.at(i));
        const QByteArray where = "chunk " + QByteArray::number(i);
        // Has to come before the value check, which reads expected.at(i) on the strength of it.
        // qFuzzyCompare() is relative, so a row expecting 0.0 passes only for an exact zero.
        QVERIFY2(actual.has_value() == expected.at(i).has_value(), where.constData());
        if (actual)
            QVERIFY2(qFuzzyCompare(*actual, *expected.at(i)), (where + ": " + QByteArray::number(*actual)).constData());
    }
}

// Unlike the reader, elapsedSeconds() keeps nothing between calls and does not wait for a line to
// end, as the first row shows.
void TestResizeProgress::elapsedSeconds_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<Reading>("expected");
    const Reading none;

    QTest::newRow("one status") << QByteArray("time=00:00:04.00") << Reading(4);
    // 10 x 3600 + 2 x 60 + 3.45 = 36123.45.
    QTest::newRow("hours, minutes, hundredths")
        << QByteArray("frame= 9000 time=10:02:03.45 bitrate=1.0") << Reading(36123.45);
    QTest::newRow("the last of two") << QByteArray("time=00:00:04.00 speed=2x\rtime=00:00:06.00 speed=2x\r")
                                     << Reading(6);
    // Reading the duration by mistake would give 65.5 here instead of 0.04.
    QTest::newRow("a duration before time= is not read")
        << QByteArray("  Duration: 00:01:05.50, start: 0.000000\nframe=    1 time=00:00:00.04\r") << Reading(0.04);
    QTest::newRow("a duration alone") << QByteArray("  Duration: 00:00:02.00, start: 0.000000\n") << none;
    QTest::newRow("empty") << QByteArray() << none;
    QTest::newRow("negative") << QByteArray("time=-00:00:00.07 bitrate=N/A\r") << Reading(0);
    QTest::newRow("N/A") << QByteArray("time=N/A bitrate=N/A\r") << none;
    QTest::newRow("minutes of one digit are no time code") << QByteArray("time=00:0:01.00 \r") << none;
    QTest::newRow("no fraction is no time code") << QByteArray("time=00:00:01 \r") << none;
    // Four hundred nines are far beyond the largest double, about 1.8e308. The text has the form
    // of a time code but no finite value, so the reading has to be empty rather than infinite.
    QTest::newRow("hours without end") << QByteArray("time=" + QByteArray(400, '9') + ":00:00.00\r") << none;
}

void TestResizeProgress::elapsedSeconds()
{
    QFETCH(QByteArray, lines);
    QFETCH(Reading, expected);
    const Reading actual = ResizeProgress::elapsedSeconds(lines);
    // Rows that expect nothing are done after this; the others may then read both values.
    QCOMPARE(actual.has_value(), expected.has_value());
    if (expected)
        QVERIFY2(qFuzzyCompare(*actual, *expected), QByteArray::number(*actual).constData());
}

void TestResizeProgress::unendedLineIsBounded()
{
    // A megabyte without a line break, then status lines: they are read as ever.
    ResizeProgress reader;
    // A thousand of these make 1,024,000 bytes of one line. The first status follows with no break
    // before it, so its "time=" stands directly behind an x and must still be recognised.
    const QByteArray noise(1024, 'x');
    for (int i = 0; i < 1000; ++i)
        QVERIFY(!reader.read(noise));
    QCOMPARE(reader.read("time=00:00:02.00 bitrate=N/A\r"), Reading(2));
    // The \r before this line has ended the long one, so the reader is back to ordinary lines.
    QCOMPARE(reader.read(lastStatus), Reading(0.7));
}

QTEST_GUILESS_MAIN(TestResizeProgress)
#include "test_resizeprogress.moc"
