/*
 * Checks the text, the alignment and the change signals that a table model gives a view over a
 * batch queue. Two data-driven tests fill a plain row struct and pass it to the model's text
 * functions, with no queue involved. The others build a real queue with a model on top and read
 * cells through the model's indexes. Two of these add media files, wait in the event loop for
 * probing to finish and count the model's signals with spies. The clips come from a temporary
 * folder filled once before the first test, and the media tools are set back after each test.
 */
#include "transcode/batchqueue.h"
#include "transcode/queuemodel.h"
#include "util/diagnostics.h"
#include "util/mediatools.h"

#include "testmedia.h"
#include "testsystem.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// QTest::addColumn and QFETCH carry the state in a QVariant, so the type must be declared as a
// metatype before the data functions use it.
Q_DECLARE_METATYPE(BatchRow::State)

namespace {

// An upper bound only: the waits that use it return as soon as their condition holds.
constexpr int finishTimeoutMs = 60000;

// "name | input | output | size | state" for every row, as a view shows them.
QStringList textsOf(const QueueModel &model)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList cells;
        // An empty cell keeps its separators, so a row with no sizes reads "b.m4a |  |  |  |
        // Refused: …".
        for (int column = 0; column < model.columnCount(); ++column)
            cells << model.index(row, column).data().toString();
        rows << cells.join(u" | "_s);
    }
    return rows;
}

// The rows each dataChanged covered, as "first-last", and whether it spanned every column.
QStringList rowsChanged(const QSignalSpy &spy, int columns)
{
    QStringList result;
    for (const QList<QVariant> &arguments : spy) {
        const auto topLeft = arguments.at(0).value<QModelIndex>();
        const auto bottomRight = arguments.at(1).value<QModelIndex>();
        // The column part is added only when a change is narrower than the whole row. With five
        // columns, a change to the last one alone in row 0 gives "0-0 (columns 4-4)", which fails
        // a comparison with "0-0".
        QString text = u"%1-%2"_s.arg(topLeft.row()).arg(bottomRight.row());
        if (topLeft.column() != 0 || bottomRight.column() != columns - 1)
            text += u" (columns %1-%2)"_s.arg(topLeft.column()).arg(bottomRight.column());
        result << text;
    }
    return result;
}

} // namespace

class TestQueueModel final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void rowTexts_data();
    void rowTexts();
    void sizeTexts_data();
    void sizeTexts();
    void headers();
    void followsTheQueue();
    void progressChangesItsRowOnly();

private:
    // Holds the two source files for the whole run and is deleted with the test object. Tests copy
    // from it into folders of their own.
    QTemporaryDir m_dir;
    QString m_clip;
    QString m_song;
};

void TestQueueModel::initTestCase()
{
    // The expected texts have a point as decimal separator, as in "1.5 MB", so the machine's own
    // locale must not format the numbers.
    QLocale::setDefault(QLocale::c());
    QVERIFY(m_dir.isValid());
    TestMedia::useBuildTools();
    m_clip = m_dir.filePath(u"clip.mp4"_s);
    QVERIFY(TestMedia::make(m_clip, {320, 180, 2, 0}));
    m_song = m_dir.filePath(u"song.m4a"_s);
    // Half a second of sound with no video track, which the queue is expected to refuse.
    QVERIFY(TestMedia::run({u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=duration=0.5"_s, u"-c:a"_s, u"aac"_s, m_song}));
}

// Runs after every test function and data row, failed ones included, so the fake tools that one
// test installs don't stay in force once their temporary folder is gone.
void TestQueueModel::cleanup()
{
    TestMedia::useBuildTools();
}

void TestQueueModel::rowTexts_data()
{
    // The order of the columns is the order of the values streamed into each row below, and the
    // names must match those in QFETCH.
    QTest::addColumn<BatchRow::State>("state");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<double>("percent");
    QTest::addColumn<QString>("outputPath");
    QTest::addColumn<QString>("stateText");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<bool>("cancellable");

    QTest::newRow("probing") << BatchRow::State::Probing << QString() << 0.0 << QString() << u"Examining…"_s
                             << u"/in/a.mp4"_s << true;
    QTest::newRow("waiting, with its planned output")
        << BatchRow::State::Waiting << QString() << 0.0 << u"/out/a-160x90.mp4"_s << u"Waiting"_s
        << u"/in/a.mp4\nTo: /out/a-160x90.mp4"_s << true;
    // 41.6 must round to 42; cutting off the decimals would give 41.
    QTest::newRow("resizing, rounded") << BatchRow::State::Resizing << QString() << 41.6 << u"/out/a-160x90.mp4"_s
                                       << u"Resizing 42 %"_s << u"/in/a.mp4\nTo: /out/a-160x90.mp4"_s << true;
    // The size comes from the 1,500,000 bytes set in rowTexts(), counted in decimal megabytes and
    // joined to the unit by a no-break space. The tooltip now names the output instead of the
    // input.
    QTest::newRow("done shows the output") << BatchRow::State::Done << QString() << 100.0 << u"/out/a-160x90.mp4"_s
                                           << u"Done, 1.5\u00a0MB"_s << u"/out/a-160x90.mp4"_s << false;
    QTest::newRow("done under another name")
        << BatchRow::State::Done << u"Saved as “a-160x90 (2).mp4”."_s << 100.0 << u"/out/a-160x90 (2).mp4"_s
        << u"Done, 1.5\u00a0MB"_s << u"/out/a-160x90 (2).mp4\nSaved as “a-160x90 (2).mp4”."_s << false;
    QTest::newRow("failed") << BatchRow::State::Failed << u"The resize tool stopped with an error."_s << 12.0
                            << QString() << u"Failed: The resize tool stopped with an error."_s
                            << u"/in/a.mp4\nThe resize tool stopped with an error."_s << false;
    // Unlike a failure or a refusal, the state text leaves the reason out; only the tooltip
    // carries it.
    QTest::newRow("cancelled") << BatchRow::State::Cancelled << u"Cancelled before it started."_s << 0.0 << QString()
                               << u"Cancelled"_s << u"/in/a.mp4\nCancelled before it started."_s << false;
    QTest::newRow("refused") << BatchRow::State::Refused << u"“a.mp4” has no video track."_s << 0.0 << QString()
                             << u"Refused: “a.mp4” has no video track."_s << u"/in/a.mp4\n“a.mp4” has no video track."_s
                             << false;
}

void TestQueueModel::rowTexts()
{
    QFETCH(BatchRow::State, state);
    QFETCH(QString, reason);
    QFETCH(double, percent);
    QFETCH(QString, outputPath);
    QFETCH(QString, stateText);
    QFETCH(QString, toolTip);
    QFETCH(bool, cancellable);

    BatchRow row;
    row.inputPath = u"/in/a.mp4"_s;
    row.state = state;
    row.reason = reason;
    row.percent = percent;
    row.outputPath = outputPath;
    // Set for every state, so a row that shows a size before it is done fails here.
    row.outputBytes = 1500000;
    QCOMPARE(QueueModel::stateText(row), stateText);
    QCOMPARE(QueueModel::toolTipOf(row), toolTip);
    QCOMPARE(QueueModel::isCancellable(row), cancellable);
}

void TestQueueModel::sizeTexts_data()
{
    QTest::addColumn<BatchRow::State>("state");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<qint64>("estimate");
    QTest::addColumn<bool>("estimating");
    QTest::addColumn<QString>("expected");
    // The rows fix an order of precedence: a finished row shows its real size, a waiting or
    // resizing one its limit, and its estimate only when the limit is 0. Refused and failed rows
    // show nothing, even with a limit set.
    QTest::newRow("waiting, no limit") << BatchRow::State::Waiting << qint64(0) << qint64(0) << false << QString();
    QTest::newRow("waiting under a limit")
        << BatchRow::State::Waiting << qint64(8'000'000) << qint64(0) << false << u"at most 8 MB"_s;
    QTest::newRow("resizing under a limit")
        << BatchRow::State::Resizing << qint64(24'500'000) << qint64(0) << false << u"at most 24.5 MB"_s;
    QTest::newRow("waiting, being estimated")
        << BatchRow::State::Waiting << qint64(0) << qint64(0) << true << u"Estimating…"_s;
    QTest::newRow("waiting, estimated") << BatchRow::State::Waiting << qint64(0) << qint64(12'300'000) << false
                                        << u"about 12.3\u00a0MB"_s;
    QTest::newRow("resizing, estimated") << BatchRow::State::Resizing << qint64(0) << qint64(2'500'000) << false
                                         << u"about 2.5\u00a0MB"_s;
    QTest::newRow("a limit over the estimate")
        << BatchRow::State::Waiting << qint64(8'000'000) << qint64(12'300'000) << false << u"at most 8 MB"_s;
    // Limit and estimate are both set, yet the text must come from outputBytes.
    QTest::newRow("done: its size") << BatchRow::State::Done << qint64(8'000'000) << qint64(12'300'000) << false
                                    << u"1.5\u00a0MB"_s;
    QTest::newRow("refused") << BatchRow::State::Refused << qint64(8'000'000) << qint64(0) << false << QString();
    QTest::newRow("failed") << BatchRow::State::Failed << qint64(8'000'000) << qint64(0) << false << QString();
}

void TestQueueModel::sizeTexts()
{
    QFETCH(BatchRow::State, state);
    QFETCH(qint64, limit);
    QFETCH(qint64, estimate);
    QFETCH(bool, estimating);
    QFETCH(QString, expected);
    BatchRow row;
    row.inputPath = u"/in/a.mp4"_s;
    row.state = state;
    row.limitBytes = limit;
    row.estimateBytes = estimate;
    row.estimating = estimating;
    row.outputBytes = 1500000;
    QCOMPARE(QueueModel::sizeEstimateText(row), expected);
}

void TestQueueModel::headers()
{
    BatchQueue queue;
    QueueModel model(&queue);
    QStringList titles;
    for (int column = 0; column < model.columnCount(); ++column)
        titles << model.headerData(column, Qt::Horizontal).toString();
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE(titles, (QStringList{u"Video"_s, u"Input"_s, u"Output"_s, u"Size"_s, u"State"_s}));
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(!model.anyCancellable());
}

void TestQueueModel::followsTheQueue()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(u"in"_s);
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(m_clip, QDir(folder).filePath(u"a.mp4"_s)));
    QVERIFY(QFile::copy(m_song, QDir(folder).filePath(u"b.m4a"_s)));
    QVERIFY(QFile::copy(m_clip, QDir(folder).filePath(u"c.mp4"_s)));
    const QString named = dir.filePath(u"named.m4a"_s);
    QVERIFY(QFile::copy(m_song, named));

    Diagnostics::Capture capture;
    BatchQueue queue;
    queue.setRule({SizeRule::Kind::Percent, 50});
    // Declared after the queue, the model is destroyed before it and never outlives the queue it
    // points to.
    QueueModel model(&queue);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy probed(&queue, &BatchQueue::probingFinished);
    // Three files in the folder and one named directly make four rows, each announced by its own
    // rowsInserted. The checks up to the wait run before control returns to the event loop, so the
    // first row still reads "Examining…".
    queue.add({folder, named});
    QCOMPARE(inserted.count(), 4);
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(model.index(0, QueueModel::StateColumn).data().toString(), u"Examining…"_s);
    QVERIFY(model.anyCancellable());
    QTRY_COMPARE_WITH_TIMEOUT(probed.count(), 1, finishTimeoutMs);

    // The folder's sound file stays listed, refused, as the one named directly.
    QCOMPARE(removed.count(), 0);
    QCOMPARE(textsOf(model), (QStringList{u"a.mp4 | 320 x 180 | 160 x 90 |  | Waiting"_s,
                                          u"b.m4a |  |  |  | Refused: “b.m4a” has no video track."_s,
                                          u"c.mp4 | 320 x 180 | 160 x 90 |  | Waiting"_s,
                                          u"named.m4a |  |  |  | Refused: “named.m4a” has no video track."_s}));
    QCOMPARE(model.index(0, QueueModel::InputColumn).data(Qt::TextAlignmentRole).toInt(),
             int(Qt::AlignRight | Qt::AlignVCenter));
    QCOMPARE(model.index(3, QueueModel::NameColumn).data(QueueModel::CancellableRole).toBool(), false);
    QCOMPARE(model.index(0, QueueModel::StateColumn).data(QueueModel::CancellableRole).toBool(), true);

    // A new rule changes the rows it gives another size, and those alone.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The spy starts after probing, so it records only what the rule changes. Rows 1 and 3 are
    // refused and have no output size, hence two separate signals and not one range 0-2.
    queue.setRule({SizeRule::Kind::FitWithin, 100, 100, 100});
    QCOMPARE(rowsChanged(changed, model.columnCount()), (QStringList{u"0-0"_s, u"2-2"_s}));
    // 180 * 100 / 320 is 56.25, shown as 56.
    QCOMPARE(model.index(2, QueueModel::OutputColumn).data().toString(), u"100 x 56"_s);
    // A limit shows in the rows that wait.
    changed.clear();
    queue.setFitLimit(8'000'000);
    QCOMPARE(rowsChanged(changed, model.columnCount()), (QStringList{u"0-0"_s, u"2-2"_s}));
    QCOMPARE(model.index(0, QueueModel::SizeColumn).data().toString(), u"at most 8 MB"_s);

    // Emptying the queue is expected as a single model reset.
    queue.clear();
    QCOMPARE(reset.count(), 1);
    QCOMPARE(model.rowCount(), 0);
}

void TestQueueModel::progressChangesItsRowOnly()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString a = dir.filePath(u"a.mp4"_s);
    const QString b = dir.filePath(u"b.mp4"_s);
    QVERIFY(QFile::copy(m_clip, a));
    QVERIFY(TestMedia::make(b, {320, 180, 1, 0}));
    const QString out = dir.filePath(u"out"_s);
    QVERIFY(QDir().mkpath(out));
    // The first row's transcoder reports one status line, 0.04 s of 2 s, and then hangs.
    const QString tools = TestSystem::makeFakeTools(dir.filePath(u"tools"_s),
                                                    "by-input\n" PLENMOOR_TEST_TOOLS_DIR "/creator\na.mp4 hang\n");
    QVERIFY(!tools.isEmpty());
    // Must come before the queue starts work, so that the hanging transcoder is the one it runs.
    MediaTools::setResourceFolder(tools);

    Diagnostics::Capture capture;
    BatchQueue queue;
    queue.setRule({SizeRule::Kind::Percent, 50});
    queue.setOutputFolder(out);
    QueueModel model(&queue);
    QSignalSpy probed(&queue, &BatchQueue::probingFinished);
    queue.add({a, b});
    QTRY_COMPARE_WITH_TIMEOUT(probed.count(), 1, finishTimeoutMs);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QCOMPARE(queue.start(), QString());
    // 0.04 s of 2 s is 2 %. As the transcoder then hangs, the text stays put and the wait can't
    // miss it.
    QTRY_COMPARE_WITH_TIMEOUT(model.index(0, QueueModel::StateColumn).data().toString(), u"Resizing 2 %"_s,
                              finishTimeoutMs);
    // The start and the progress of the first row, nothing of the second, which waits.
    QVERIFY(changed.count() >= 2);
    // The number of signals may vary, so the expected list is made as long as the recorded one.
    // The check above keeps two empty lists from passing as equal.
    QCOMPARE(rowsChanged(changed, model.columnCount()), QStringList(changed.count(), u"0-0"_s));
    QCOMPARE(model.index(1, QueueModel::StateColumn).data().toString(), u"Waiting"_s);
    // The first transcode would not end by itself, so the batch is stopped before the temporary
    // folder is deleted.
    queue.stop();
}

// No window or view is opened, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(TestQueueModel)
#include "test_queuemodel.moc"
