#include "app/appdelegate.h"
#include "probe/fileprobe.h"
#include "transcode/resizesession.h"
#include "util/diagnostics.h"
#include "util/mediatools.h"
#include "views/imagedropview.h"

#include "appharness.h"
#include "blockingprobe.h"
#include "testmedia.h"
#include "testsystem.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <unistd.h>

using namespace TestSystem;

namespace {

// What is written at the input path.
enum class Content {
    Empty,
    RandomBytes,
    Text,
    TruncatedTenth, // the first tenth of an mp4 whose index is at its end
    CutInMiddle,    // an mp4 with its index first, cut half way through its data
    Clip,           // a playable 320 x 180 clip with sound
    CoverOnlyMp3,   // sound and an attached picture, no video
    OneFrame,
    TenHours,  // 10:05:00 at 32 x 18, one frame every ten seconds
    OddSize,   // 1281 x 721
    HugeFrame, // 16384 x 8192
};

enum class Opening { Loaded, Unsupported, Vob };
// SizeRefused: Save says the size cannot be made, before any panel.
enum class Resize { NotOffered, Succeeds, Fails, SizeRefused };

const QString unsupportedMessage = QStringLiteral(
    "Seems to be an unsupported file.\nDoes the video play in a video player?");
const QString vobMessage = QStringLiteral("Plenmoor cannot open .VOB files.");
const QString successMessage = QStringLiteral("Video Resized Successfully!");
const QString failureMessage = QStringLiteral("Video Resize Failed!");
const QByteArray earlierOutput = "the file that stood at the output path before the resize\n";

// Nested folders of NAME_MAX-sized names, so that the whole input path ends up near PATH_MAX (4096).
QString longRelativePath()
{
    QStringList parts;
    for (int i = 0; i < 15; ++i)
        parts << QString(240, QChar(u'a' + i));
    parts << QString(100, u'z') + QStringLiteral(".mp4");
    return parts.join(u'/');
}

// Qt's own save panel reads a typed '"' as the start of a list of names; no user can type one there.
QString outputNameFor(QString inputName)
{
    return inputName.remove(u'"');
}

} // namespace

Q_DECLARE_METATYPE(Content)
Q_DECLARE_METATYPE(Opening)
Q_DECLARE_METATYPE(Resize)

// Files that are not what their names say, media at the edges of what the tools handle, and names
// that would mean something else to a shell or to the tools. Each is dropped on the window, and a
// loaded one is resized.
class TestHostileInputs final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void dropAndResize_data();
    void dropAndResize();
    void oddSizeAfterEditing();
    void nameNotUtf8();

private:
    bool makeContent(Content content, const QString &path);

    QTemporaryDir m_dir;
    QString m_clip;
    QString m_faststartClip;
    QString m_coverMp3;
    int m_row = 0;
};

void TestHostileInputs::initTestCase()
{
    QVERIFY(m_dir.isValid());
    TestMedia::useBuildTools();
    QVERIFY(!MediaTools::locate(QString::fromLatin1(MediaTools::creator)).isEmpty());

    m_clip = m_dir.filePath(QStringLiteral("clip.mp4"));
    QVERIFY(TestMedia::make(m_clip, {320, 180, 2, 2}));
    m_faststartClip = m_dir.filePath(QStringLiteral("faststart.mp4"));
    QVERIFY(TestMedia::run({QStringLiteral("-i"), m_clip, QStringLiteral("-c"), QStringLiteral("copy"),
                            QStringLiteral("-movflags"), QStringLiteral("+faststart"), m_faststartClip}));

    const QString cover = m_dir.filePath(QStringLiteral("cover.png"));
    QVERIFY(TestMedia::run({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                            QStringLiteral("testsrc2=size=64x64"), QStringLiteral("-frames:v"), QStringLiteral("1"),
                            cover}));
    m_coverMp3 = m_dir.filePath(QStringLiteral("cover.mp3"));
    QVERIFY(TestMedia::run({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                            QStringLiteral("sine=duration=1"), QStringLiteral("-i"), cover, QStringLiteral("-map"),
                            QStringLiteral("0"), QStringLiteral("-map"), QStringLiteral("1"), QStringLiteral("-c:a"),
                            QStringLiteral("libmp3lame"), QStringLiteral("-c:v"), QStringLiteral("png"),
                            QStringLiteral("-disposition:v"), QStringLiteral("attached_pic"), m_coverMp3}));
}

void TestHostileInputs::cleanup()
{
    // The controller is gone: no tool lives on, and its private folder (stills) and lock went with it.
    QCOMPARE(childProcesses(), QList<qint64>());
    QCOMPARE(entriesOf(m_dir.filePath(QStringLiteral("private"))), QStringList());
}

bool TestHostileInputs::makeContent(Content content, const QString &path)
{
    const auto lavfi = [&path](const QString &source, const QStringList &options = {},
                               const QString &pixelFormat = QStringLiteral("yuv420p")) {
        return TestMedia::run(
            QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source} + options
            + QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                          QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), pixelFormat, path});
    };
    const auto prefixOf = [&path](const QString &source, qint64 divisor) {
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly))
            return false;
        return writeFile(path, in.read(in.size() / divisor));
    };

    switch (content) {
    case Content::Empty:
        return writeFile(path, {});
    case Content::RandomBytes: {
        QRandomGenerator random(20240611);
        QByteArray bytes(qsizetype(64) * 1024, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        return writeFile(path, bytes);
    }
    case Content::Text:
        return writeFile(path, "These are notes, not a video.\nfile 'a.mp4'\nduration 10\n");
    case Content::TruncatedTenth:
        return prefixOf(m_clip, 10);
    case Content::CutInMiddle:
        return prefixOf(m_faststartClip, 2);
    case Content::Clip:
        return QFile::copy(m_clip, path);
    case Content::CoverOnlyMp3:
        return QFile::copy(m_coverMp3, path);
    case Content::OneFrame:
        return lavfi(QStringLiteral("testsrc2=size=320x180:rate=25"),
                     {QStringLiteral("-frames:v"), QStringLiteral("1")});
    case Content::TenHours:
        return lavfi(QStringLiteral("color=c=navy:size=32x18:rate=1/10:duration=36300"));
    case Content::OddSize:
        // testsrc2 and 4:2:0 both round the size down to even; this pair keeps it.
        return lavfi(QStringLiteral("testsrc=size=1281x721:rate=25:duration=1"), {}, QStringLiteral("yuv444p"));
    case Content::HugeFrame:
        return lavfi(QStringLiteral("testsrc2=size=16384x8192:rate=25"),
                     {QStringLiteral("-frames:v"), QStringLiteral("1")});
    }
    return false;
}

void TestHostileInputs::dropAndResize_data()
{
    QTest::addColumn<QString>("name"); // relative to the row's input folder
    QTest::addColumn<Content>("content");
    QTest::addColumn<Opening>("opening");
    QTest::addColumn<QString>("inputLabel");
    QTest::addColumn<bool>("stillShown");
    QTest::addColumn<Resize>("resize");
    QTest::addColumn<bool>("progressKnown"); // the last status line gives the whole length

    const QString none;
    // Not video at all, whatever the name says.
    QTest::newRow("zero bytes") << QStringLiteral("empty.mp4") << Content::Empty << Opening::Unsupported << none
                                << false << Resize::NotOffered << false;
    QTest::newRow("random bytes") << QStringLiteral("noise.mp4") << Content::RandomBytes << Opening::Unsupported << none
                                  << false << Resize::NotOffered << false;
    QTest::newRow("text") << QStringLiteral("notes.mp4") << Content::Text << Opening::Unsupported << none << false
                          << Resize::NotOffered << false;
    QTest::newRow("first tenth of an mp4") << QStringLiteral("truncated.mp4") << Content::TruncatedTenth
                                           << Opening::Unsupported << none << false << Resize::NotOffered << false;
    QTest::newRow("mp3 with cover art only") << QStringLiteral("song.mp3") << Content::CoverOnlyMp3
                                             << Opening::Unsupported << none << false << Resize::NotOffered << false;
    QTest::newRow("vob name") << QStringLiteral("VIDEO_TS.VOB") << Content::Clip << Opening::Vob << none << false
                              << Resize::NotOffered << false;

    // Video, at the edges.
    // Only half of it can be read: the resized video would be half as long, which is a failure.
    QTest::newRow("cut in the middle of its data")
        << QStringLiteral("cut.mp4") << Content::CutInMiddle << Opening::Loaded << QStringLiteral("Input: 320 x 180")
        << true << Resize::Fails << false;
    // Still 6 lies past the only frame, and past the end of the cut file's data: it shows the last
    // frame that can be decoded.
    QTest::newRow("one frame") << QStringLiteral("one frame.mp4") << Content::OneFrame << Opening::Loaded
                               << QStringLiteral("Input: 320 x 180") << true << Resize::Succeeds << false;
    QTest::newRow("ten hours at 32 x 18") << QStringLiteral("long.mp4") << Content::TenHours << Opening::Loaded
                                          << QStringLiteral("Input: 32 x 18") << true << Resize::Succeeds << true;
    // The fields keep the odd size until edited, and Save waits, saying why (see oddSizeAfterEditing).
    QTest::newRow("odd size 1281 x 721") << QStringLiteral("odd.mp4") << Content::OddSize << Opening::Loaded
                                         << QStringLiteral("Input: 1281 x 721") << true << Resize::SizeRefused << false;
    QTest::newRow("16384 x 8192") << QStringLiteral("huge.mp4") << Content::HugeFrame << Opening::Loaded
                                  << QStringLiteral("Input: 16384 x 8192") << false << Resize::Succeeds << false;

    // Names.
    const QString clipLabel = QStringLiteral("Input: 320 x 180");
    const QList<std::pair<const char *, QString>> names{
        {"spaces", QStringLiteral("  my holiday  clip .mp4")},
        {"quotes", QStringLiteral("it's \"quoted\" `here`.mp4")},
        {"backslash", QStringLiteral("back\\slash\\n.mp4")},
        {"newline", QStringLiteral("first line\nsecond line.mp4")},
        {"non-Latin letters", QStringLiteral("日本語 видео ελληνικά עברית.mp4")},
        {"leading dash", QStringLiteral("-i.mp4")},
        {"concat: prefix", QStringLiteral("concat:clip.mp4|other.mp4")},
        {"http: prefix", QStringLiteral("http:example.com.mp4")},
        {"printf pattern", QStringLiteral("frame %d %s %%.mp4")},
        {"shell characters", QStringLiteral("$(touch pwned);rm -rf ~ &| *.mp4")},
        {"name of 255 bytes", QString(251, u'n') + QStringLiteral(".mp4")},
        {"very long path", longRelativePath()},
    };
    for (const auto &[row, name] : names)
        QTest::newRow(row) << name << Content::Clip << Opening::Loaded << clipLabel << true << Resize::Succeeds << true;
}

void TestHostileInputs::dropAndResize()
{
    QFETCH(QString, name);
    QFETCH(Content, content);
    QFETCH(Opening, opening);
    QFETCH(QString, inputLabel);
    QFETCH(bool, stillShown);
    QFETCH(Resize, resize);
    QFETCH(bool, progressKnown);

    const QString rowFolder = m_dir.filePath(QStringLiteral("row%1").arg(++m_row));
    const QString inputFolder = rowFolder + QStringLiteral("/in");
    const QString outputFolder = rowFolder + QStringLiteral("/out");
    const QString input = inputFolder + u'/' + name;
    QVERIFY(QDir().mkpath(QFileInfo(input).absolutePath()));
    QVERIFY(makeContent(content, input));
    const FileState inputBefore = stateOf(input);
    const QStringList inputFolderBefore = entriesOf(inputFolder);

    const Diagnostics::Capture diagnostics;
    AppHarness harness(m_dir.filePath(QStringLiteral("private")));
    AppDelegate &app = harness.app();
    const AppTest::Controls &c = harness.controls();
    const std::optional<bool> accepted = harness.drop(input);
    QVERIFY2(accepted.has_value(), "the drop was refused or the open never ended");
    QCOMPARE(*accepted, opening == Opening::Loaded);
    QVERIFY(app.globalFP());
    QCOMPARE(app.globalFP()->fileFullPath, std::optional<QString>(input));

    switch (opening) {
    case Opening::Vob:
    case Opening::Unsupported:
        QCOMPARE(harness.alertMessage(), opening == Opening::Vob ? vobMessage : unsupportedMessage);
        QCOMPARE(c.inputLBL->text(), QStringLiteral("Input:"));
        QVERIFY(!c.saveBTN->isEnabled());
        QVERIFY(!c.saveMenuBTN->isEnabled());
        QVERIFY(!c.widthTF->isEnabled());
        QCOMPARE(resize, Resize::NotOffered);
        break;
    case Opening::Loaded:
        QCOMPARE(harness.alertMessage(), QString());
        QCOMPARE(c.inputLBL->text(), inputLabel);
        QCOMPARE(c.saveBTN->isEnabled(), resize != Resize::SizeRefused);
        // The start still is decoded off the window's thread.
        QTRY_VERIFY_WITH_TIMEOUT(harness.postersShown().contains(6), AppTest::longWaitMs);
        QCOMPARE(c.posterView->image().isNull(), !stillShown);
        break;
    }

    if (resize == Resize::SizeRefused) {
        // Save waits for a size that can be made, and says why.
        QVERIFY2(c.saveBTN->toolTip().contains(QStringLiteral("The width must be an even number of pixels.")),
                 qPrintable(c.saveBTN->toolTip()));
        c.saveBTN->trigger();
        QVERIFY(!harness.alert());
        QVERIFY(!AppTest::visiblePanel(app.window()));
    } else if (resize != Resize::NotOffered) {
        const qint64 width = c.widthTF->text().toLongLong();
        const qint64 height = c.heightTF->text().toLongLong();
        QVERIFY(width > 0 && height > 0);
        const QString outputName = outputNameFor(QFileInfo(input).fileName());
        const QString output = QFileInfo(outputFolder + u'/' + name).absolutePath() + u'/' + outputName;
        QVERIFY(QDir().mkpath(QFileInfo(output).absolutePath()));
        QVERIFY(writeFile(output, earlierOutput));
        const FileState outputBefore = stateOf(output);

        QVERIFY(harness.save(output));
        QVERIFY2(harness.waitForResizeEnd(), "the resize never ended");
        const bool succeeded = resize == Resize::Succeeds;
        QCOMPARE(harness.lastResizeSucceeded(), std::optional<bool>(succeeded));
        QCOMPARE(harness.alertMessage(), succeeded ? successMessage : failureMessage);
        if (succeeded) {
            const FileProbe result = BlockingProbe::probe(output);
            QVERIFY(result.isValidMediaFile && result.hasVideoTrack);
            QCOMPARE(result.videoWidth, std::optional<qint64>(width));
            QCOMPARE(result.videoHeight, std::optional<qint64>(height));
            QVERIFY(harness.alertInformative().contains(
                QStringLiteral("Output Resolution: %1 x %2").arg(width).arg(height)));
            // Time codes of ten hours and more included.
            if (progressKnown) {
                const std::optional<double> percent = app.resizeSession()->lastPercent();
                QVERIFY(percent.has_value());
                QVERIFY2(*percent >= 90 && *percent <= 101, qPrintable(QString::number(*percent)));
            }
        } else {
            QCOMPARE(describe(stateOf(output)), describe(outputBefore));
        }
        // Nothing beside the result: no temporary file.
        QCOMPARE(entriesOf(QFileInfo(output).absolutePath()), QStringList{outputName});
    }

    harness.dismissAlerts();
    // Diagnostics stay single lines, whatever the names hold.
    for (const QString &line : diagnostics.lines())
        QVERIFY2(!line.contains(u'\n') && !line.contains(u'\r'), qPrintable(line));
    QCOMPARE(describe(stateOf(input)), describe(inputBefore));
    QCOMPARE(entriesOf(inputFolder), inputFolderBefore);
    // No name ever reached a shell.
    QVERIFY(!QFileInfo::exists(QStringLiteral("pwned")));
    QVERIFY(!harness.desktopUsed());
}

void TestHostileInputs::oddSizeAfterEditing()
{
    const QString input = m_dir.filePath(QStringLiteral("odd edited.mp4"));
    QVERIFY(makeContent(Content::OddSize, input));
    const QString output = m_dir.filePath(QStringLiteral("odd edited out.mp4"));

    AppHarness harness(m_dir.filePath(QStringLiteral("private")));
    const AppTest::Controls &c = harness.controls();
    QCOMPARE(harness.drop(input), std::optional<bool>(true));
    QCOMPARE(c.widthTF->text(), QStringLiteral("1281"));
    // Typing a width keeps the ratio, and every size the controller computes is even.
    c.widthTF->setFocus();
    c.widthTF->selectAll();
    QTest::keyClicks(c.widthTF, QStringLiteral("1280"));
    QTest::keyClick(c.widthTF, Qt::Key_Return);
    QCOMPARE(c.widthTF->text(), QStringLiteral("1280"));
    QCOMPARE(c.heightTF->text(), QStringLiteral("720"));

    QVERIFY(harness.save(output));
    QVERIFY(harness.waitForResizeEnd());
    QCOMPARE(harness.alertMessage(), successMessage);
    const FileProbe result = BlockingProbe::probe(output);
    QCOMPARE(result.videoWidth, std::optional<qint64>(1280));
    QCOMPARE(result.videoHeight, std::optional<qint64>(720));
}

void TestHostileInputs::nameNotUtf8()
{
    // A Latin-1 name from an old disk: Qt decodes names as UTF-8, so the path it makes of the drop
    // names no file. The drop is refused quietly; nothing is probed or written.
    const QByteArray folder = QFile::encodeName(m_dir.filePath(QStringLiteral("latin1")));
    QVERIFY(QDir().mkpath(QFile::decodeName(folder)));
    const QByteArray rawName = folder + "/caf\xe9.mp4";
    QVERIFY(QFile::copy(m_clip, QStringLiteral("%1/plain.mp4").arg(QFile::decodeName(folder))));
    QCOMPARE(::rename(QFile::encodeName(QFile::decodeName(folder) + QStringLiteral("/plain.mp4")).constData(),
                      rawName.constData()),
             0);

    AppHarness harness(m_dir.filePath(QStringLiteral("private")));
    AppDelegate &app = harness.app();
    QCOMPARE(harness.drop(QFile::decodeName(rawName)), std::nullopt);
    QVERIFY(!app.globalFP());
    QCOMPARE(harness.alertMessage(), QString());
    // Qt cannot name the file to remove it either.
    QCOMPARE(::unlink(rawName.constData()), 0);
}

QTEST_MAIN(TestHostileInputs)
#include "test_hostileinputs.moc"
