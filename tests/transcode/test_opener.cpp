/*
 * Tests opening a video from start to finish: the file is probed and judged, and an accepted one
 * gets its set of preview stills. The judging is checked alone with made-up records, while the
 * other tests run a real Opener on files in a temporary directory. There, record() turns the
 * signals into lines of text, so a test can compare the whole sequence, including what must not
 * appear in it. The stills folder is set before open(), which returns while probing still runs, so
 * the tests wait in the event loop for the signals.
 */
#include "probe/fileprobe.h"
#include "transcode/opener.h"
#include "transcode/posterstills.h"
#include "util/diagnostics.h"

#include "testmedia.h"
#include "testsystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Lets the refusal be stored in a QVariant, as a test data column requires.
Q_DECLARE_METATYPE(OpenVerdict::Refusal)

namespace {

// The wait ends as soon as its condition holds, so this long limit costs time only when a test
// fails.
constexpr int finishTimeoutMs = 60000;

// "160x90" from a JPEG's frame header; empty when the file has none.
QString jpegSize(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // Goes through uchar because a plain char may be signed, and 0xff would then read as -1 and
    // match no marker.
    const auto at = [&bytes](qsizetype i) { return int(uchar(bytes.at(i))); };
    // Segments after the start marker: 0xFF, a marker, a two-byte length that counts itself.
    for (qsizetype i = 2; i + 8 < bytes.size(); i += 2 + (at(i + 2) << 8 | at(i + 3))) {
        // Each step should land on a marker. Any other byte means that the position is not at a
        // segment, so the search gives up.
        if (at(i) != 0xff)
            return {};
        // These markers carry the picture size. After the length and one precision byte comes the
        // height, then the width, both high byte first: 0x00 0x5a is 90 and 0x00 0xa0 is 160.
        if (at(i + 1) >= 0xc0 && at(i + 1) <= 0xc3)
            return u"%1x%2"_s.arg(at(i + 7) << 8 | at(i + 8)).arg(at(i + 5) << 8 | at(i + 6));
    }
    return {};
}

} // namespace

class TestOpener final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void judge_data();
    void judge();
    void openProbesThenMakesStills();
    void refusedFileMakesNoStills_data();
    void refusedFileMakesNoStills();
    void secondOpenStopsTheFirst();
    void unusableFolderIsNamed_data();
    void unusableFolderIsNamed();

private:
    // Records the opener's signals as lines: "probed clip.mp4", "still 3" (the count), the reason
    // the stills are unavailable, "done".
    void record(Opener &opener, QStringList &events, QList<int> &stills);

    QTemporaryDir m_dir;
    // Made once in initTestCase() and used as the source by the later tests, which must leave it
    // unchanged.
    QString m_clip;
};

void TestOpener::initTestCase()
{
    QVERIFY(m_dir.isValid());
    TestMedia::useBuildTools();
    m_clip = m_dir.filePath(u"clip.mp4"_s);
    QVERIFY(TestMedia::make(m_clip, {160, 90, 2, 0}));
}

// The lambdas keep references to both lists, so the lists must stay alive as long as signals can
// arrive. Call this before open(), or early signals go unrecorded.
void TestOpener::record(Opener &opener, QStringList &events, QList<int> &stills)
{
    connect(&opener, &Opener::probed, &opener, [&events](const OpenVerdict &verdict) {
        // A refused file still emits probed, so the suffix is what tells the two outcomes apart.
        events << u"probed "_s + QFileInfo(verdict.record->fileFullPath.value_or(QString())).fileName()
                      + (verdict.accepted() ? QString() : u" refused"_s);
    });
    connect(&opener, &Opener::stillFinished, &opener, [&events, &stills](int n, int count) {
        // The running count goes into the events and the still's own number into the other list.
        // The count is predictable, while the tests accept the numbers in any order.
        events << u"still %1"_s.arg(count);
        stills << n;
    });
    connect(&opener, &Opener::stillsUnavailable, &opener, [&events](const QString &reason) { events << reason; });
    connect(&opener, &Opener::stillsFinished, &opener, [&events] { events << u"done"_s; });
}

void TestOpener::judge_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("errors");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<bool>("video");
    QTest::addColumn<int>("width"); // -1: none in the record
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("probeFailure");
    QTest::addColumn<OpenVerdict::Refusal>("refusal");

    using R = OpenVerdict::Refusal;
    // The extension decides here, in any mix of case: the record itself describes a good video.
    QTest::newRow("VOB") << u"/m/clip.VOB"_s << true << false << false << true << 720 << 576 << QString() << R::Vob;
    QTest::newRow("vob") << u"/m/clip.vob"_s << true << false << false << true << 720 << 576 << QString() << R::Vob;
    QTest::newRow("Vob") << u"/m/clip.Vob"_s << true << false << false << true << 720 << 576 << QString() << R::Vob;
    // The name is judged ahead of the record, so an unreadable file gets this refusal and not the
    // general one.
    QTest::newRow("vob, unreadable") << u"/m/clip.vob"_s << false << false << false << false << -1 << -1 << QString()
                                     << R::Vob;
    // Only the last extension counts.
    QTest::newRow("vob inside the name") << u"/m/clip.vob.mp4"_s << true << false << false << true << 720 << 576
                                         << QString() << R::None;
    // The accepted baseline. The rows for encryption, errors and a zero width or height each
    // change just one value of it.
    QTest::newRow("valid") << u"/m/clip.mp4"_s << true << false << false << true << 320 << 180 << QString() << R::None;
    QTest::newRow("audio only") << u"/m/song.m4a"_s << true << false << false << false << -1 << -1 << QString()
                                << R::Unsupported;
    QTest::newRow("encrypted") << u"/m/clip.mp4"_s << true << false << true << true << 320 << 180 << QString()
                               << R::Unsupported;
    QTest::newRow("errors") << u"/m/clip.mp4"_s << true << true << false << true << 320 << 180 << QString()
                            << R::Unsupported;
    QTest::newRow("width 0") << u"/m/clip.mp4"_s << true << false << false << true << 0 << 180 << QString()
                             << R::Unsupported;
    QTest::newRow("height 0") << u"/m/clip.mp4"_s << true << false << false << true << 320 << 0 << QString()
                              << R::Unsupported;
    // A size missing from the record refuses the file just as a size of 0 does.
    QTest::newRow("no size") << u"/m/clip.mp4"_s << true << false << false << true << -1 << -1 << QString()
                             << R::Unsupported;
    QTest::newRow("invalid") << u"/m/clip.mp4"_s << false << false << false << false << -1 << -1 << QString()
                             << R::Unsupported;
    // Same record as the row above. The failure text is passed on in the verdict but does not
    // change the kind of refusal.
    QTest::newRow("probe failure") << u"/m/clip.mp4"_s << false << false << false << false << -1 << -1
                                   << u"the probe tool is missing"_s << R::Unsupported;
}

void TestOpener::judge()
{
    QFETCH(QString, path);
    QFETCH(bool, valid);
    QFETCH(bool, errors);
    QFETCH(bool, encrypted);
    QFETCH(bool, video);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, probeFailure);
    QFETCH(OpenVerdict::Refusal, refusal);

    Diagnostics::Capture capture;
    // Starts from an unprobed record and sets only the fields that the rows vary. The paths are
    // mere names here, as the test creates no such files.
    auto probe = std::make_shared<FileProbe>(FileProbe::unprobed(QString()));
    probe->isValidMediaFile = valid;
    probe->hasErrors = errors;
    probe->isEncrypted = encrypted;
    probe->hasVideoTrack = video;
    // -1 leaves the field unset, which is a different case from a stored 0.
    if (width >= 0)
        probe->videoWidth = width;
    if (height >= 0)
        probe->videoHeight = height;

    const OpenVerdict verdict = Opener::judge(path, probe, probeFailure);
    QCOMPARE(verdict.refusal, refusal);
    QCOMPARE(verdict.accepted(), refusal == OpenVerdict::Refusal::None);
    QCOMPARE(verdict.probeFailure, probeFailure);
    // Compares addresses: the verdict must hold the very record it was given, not a copy.
    QCOMPARE(verdict.record.get(), probe.get());
}

void TestOpener::openProbesThenMakesStills()
{
    const QString folder = m_dir.filePath(u"one/Images"_s);
    // Creates only the parent, "one". The Images folder is left for the opener to make.
    QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
    Diagnostics::Capture capture;
    Opener opener;
    opener.setStillsFolder(folder);
    QStringList events;
    QList<int> stills;
    record(opener, events, stills);
    opener.open(m_clip);
    // open() must return before the probe is over and without having emitted anything.
    QVERIFY(opener.isProbing());
    QVERIFY(events.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(u"done"_s), finishTimeoutMs);
    // Time for a late signal to show; a busy machine can delay one, never make one.
    QTest::qWait(50);

    // The exact list also proves that the verdict comes before the first still and that "done"
    // comes once, at the end.
    QCOMPARE(events, (QStringList{u"probed clip.mp4"_s, u"still 1"_s, u"still 2"_s, u"still 3"_s, u"still 4"_s,
                                  u"still 5"_s, u"still 6"_s, u"still 7"_s, u"still 8"_s, u"still 9"_s, u"still 10"_s,
                                  u"still 11"_s, u"done"_s}));
    // Sorted because stills may finish out of order; each number from 1 to 11 must still come
    // exactly once.
    std::sort(stills.begin(), stills.end());
    QCOMPARE(stills, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    for (int n = 1; n <= PosterStills::stillCount; ++n)
        QCOMPARE(jpegSize(PosterStills::stillPath(folder, n)), u"160x90"_s);
    QVERIFY(!opener.isProbing());
    QVERIFY(!opener.isMakingStills());
}

void TestOpener::refusedFileMakesNoStills_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("not a video") << u"notes.mp4"_s << u"probed notes.mp4 refused"_s;
    // The test recognises this row by its upper-case ending. In another spelling it would get the
    // text file and no longer show a refusal by name.
    QTest::newRow("VOB") << u"movie.VOB"_s << u"probed movie.VOB refused"_s;
}

void TestOpener::refusedFileMakesNoStills()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);

    const QString path = m_dir.filePath(name);
    if (name.endsWith(u".VOB")) {
        // A real video: only the name refuses it.
        QVERIFY(QFile::copy(m_clip, path));
    } else {
        // The file object ends with this block, which flushes and closes it before the opener
        // reads the path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("just some words\n");
    }
    // Each row has its own folder, so the check that none was created can't be upset by another
    // row.
    const QString folder = m_dir.filePath(u"refused %1/Images"_s.arg(name));
    QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
    Diagnostics::Capture capture;
    Opener opener;
    opener.setStillsFolder(folder);
    QStringList events;
    QList<int> stills;
    record(opener, events, stills);
    opener.open(path);
    // Waits for the first event, since a refused file never reports "done".
    QTRY_VERIFY_WITH_TIMEOUT(!events.isEmpty(), finishTimeoutMs);
    // Time for a late signal to show; a busy machine can delay one, never make one.
    QTest::qWait(200);
    // One line and nothing more: no still, no reason about stills and no "done".
    QCOMPARE(events, QStringList{expected});
    QVERIFY(!opener.isMakingStills());
    // The parent exists, so the folder is absent because no stills were started, not because it
    // could not be made.
    QVERIFY(!QFileInfo::exists(folder));
}

void TestOpener::secondOpenStopsTheFirst()
{
    const QString second = m_dir.filePath(u"second.mp4"_s);
    // A different picture size, so the stills on disk show which video they came from.
    QVERIFY(TestMedia::make(second, {96, 54, 2, 0}));
    const QString folder = m_dir.filePath(u"two/Images"_s);
    QVERIFY(QDir().mkpath(QFileInfo(folder).path()));

    Diagnostics::Capture capture;
    Opener opener;
    opener.setStillsFolder(folder);
    QStringList events;
    QList<int> stills;
    record(opener, events, stills);
    // At the first still of the first file, ten are still to come from it.
    bool switched = false;
    // Connected after record(), and slots run in the order of connection, so "still 1" is logged
    // before "open second". The second open thus happens inside a signal of the first.
    connect(&opener, &Opener::stillFinished, &opener, [&] {
        // The second file emits this signal too; without the guard its stills would start it again
        // and again.
        if (std::exchange(switched, true))
            return;
        QVERIFY(opener.isMakingStills());
        events << u"open second"_s;
        // Drops the number that the first file has just added, so that only the second file's
        // numbers are checked below.
        stills.clear();
        opener.open(second);
    });
    opener.open(m_clip);
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(u"done"_s), finishTimeoutMs);
    // Time for a late signal to show; a busy machine can delay one, never make one.
    QTest::qWait(200);

    // After "open second" nothing more may come from the first file, not even its "done", and the
    // count starts again at 1.
    QCOMPARE(events, (QStringList{u"probed clip.mp4"_s, u"still 1"_s, u"open second"_s, u"probed second.mp4"_s,
                                  u"still 1"_s, u"still 2"_s, u"still 3"_s, u"still 4"_s, u"still 5"_s, u"still 6"_s,
                                  u"still 7"_s, u"still 8"_s, u"still 9"_s, u"still 10"_s, u"still 11"_s, u"done"_s}));
    std::sort(stills.begin(), stills.end());
    QCOMPARE(stills, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    // Both files write to the same folder, so a still left over from the first would show up here
    // as 160x90.
    for (int n = 1; n <= PosterStills::stillCount; ++n)
        QCOMPARE(jpegSize(PosterStills::stillPath(folder, n)), u"96x54"_s);
}

void TestOpener::unusableFolderIsNamed_data()
{
    QTest::addColumn<QString>("folder"); // "none": no folder at all
    QTest::addColumn<int>("runs");       // still runs that end without a still

    QTest::newRow("no folder") << u"none"_s << 0;
    // With a folder set, all 11 runs are still tried and counted, even though none can write its
    // picture.
    QTest::newRow("parent missing") << u"missing/Images"_s << 11;
    QTest::newRow("parent is a file") << u"a file/Images"_s << 11;
}

void TestOpener::unusableFolderIsNamed()
{
    QFETCH(QString, folder);
    QFETCH(int, runs);
    QString path;
    // For "none" the path stays as constructed, so the opener is given no folder.
    if (folder != u"none")
        path = m_dir.filePath(folder);
    // Puts a plain file where the parent folder should be, so Images can't be created beneath it.
    if (folder.startsWith(u"a file"))
        QVERIFY(TestSystem::writeFile(m_dir.filePath(u"a file"_s), "not a folder\n"));

    Diagnostics::Capture capture;
    Opener opener;
    opener.setStillsFolder(path);
    QStringList events;
    QList<int> stills;
    record(opener, events, stills);
    opener.open(m_clip);
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(u"done"_s), finishTimeoutMs);
    // Time for a late signal to show; a busy machine can delay one, never make one.
    QTest::qWait(50);

    // The open itself goes on: the file is accepted and can be resized.
    QStringList expected{u"probed clip.mp4"_s};
    // With 11 runs the list has 14 lines, with none it has 3. The reason comes once, after the
    // last count, and not once per failed still.
    for (int k = 1; k <= runs; ++k)
        expected << u"still %1"_s.arg(k);
    expected << u"No preview: the temporary folder could not be used"_s << u"done"_s;
    QCOMPARE(events, expected);
}

// Runs without a GUI but with the event loop that the waits and signals need. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestOpener)
#include "test_opener.moc"
