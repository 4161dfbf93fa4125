/*
 * Checks how a stretch of video is divided into pieces that can be encoded side by side, and when
 * it is left as one run. The planner gets made-up keyframe times and core counts, so no video is
 * read, and its cuts, pieces at once and threads are compared with the expected ones. Functions
 * ending in _data feed the test of the same name row by row. Some tests expect exact plans, one
 * checks rules that hold wherever the cuts fall, and the last one asks the machine for its cores.
 */
#include "transcode/pieceplan.h"

#include <QTest>
#include <QThread>

#include <algorithm>
#include <limits>

// Makes the type known to Qt's meta-type system, through which a test data column stores and
// fetches its values. The macro has to stand at global scope, so it comes before the anonymous
// namespace.
Q_DECLARE_METATYPE(PiecePlan::Limits)

namespace {

using Pieces = QList<PiecePlan::Piece>;

// Keyframes every `step` seconds over `seconds`, the first at 0.
QList<double> every(double step, double seconds)
{
    // Counts up from 0 and stops before `seconds`: every(10, 60) gives 0, 10 ... 50, with no
    // keyframe at the end itself. The step has to be above zero, or the loop would not end.
    QList<double> times;
    for (double t = 0; t < seconds; t += step)
        times.append(t);
    return times;
}

} // namespace

class TestPiecePlan final : public QObject
{
    Q_OBJECT

private slots:
    void plan_data();
    void plan();
    void piecesCoverTheRange_data();
    void piecesCoverTheRange();
    void coresPerPiece_data();
    void coresPerPiece();
    void frameSizeAndCores_data();
    void frameSizeAndCores();
    void availableCoresFollowsTheAffinity();
};

// Rows without pieces stand for the single run: one at once and threads left at 0. For {8, 4, 10,
// 2, true} the plan has 8 / 4 = 2 at once, 2 * 2 = 4 pieces and 8 / 2 = 4 threads each. Even cuts
// of 60 s would fall at 15, 30 and 45; they move to just past the keyframes at 10, 30 and 40.
void TestPiecePlan::plan_data()
{
    QTest::addColumn<QList<double>>("keyframes");
    QTest::addColumn<bool>("hasKeyframes");
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("end");
    QTest::addColumn<PiecePlan::Limits>("limits");
    QTest::addColumn<Pieces>("pieces");
    QTest::addColumn<int>("atOnce");
    QTest::addColumn<int>("threads");

    const PiecePlan::Limits eight{8, 4, 10, 2, true};
    // 60 s, keyframes every 10 s: two at once, four pieces, each cut 0.15 s past a keyframe.
    QTest::newRow("eight cores") << every(10, 60) << true << 0.0 << 60.0 << eight
                                 << Pieces{{0, 10.15}, {10.15, 30.15}, {30.15, 40.15}, {40.15, 60}} << 2 << 4;
    // The encoder choosing its threads as in the single run.
    QTest::newRow("own threads") << every(10, 60) << true << 0.0 << 60.0 << PiecePlan::Limits{8, 4, 10, 2}
                                 << Pieces{{0, 10.15}, {10.15, 30.15}, {30.15, 40.15}, {40.15, 60}} << 2 << 0;
    // Neither 2 / 4 nor 4 / 4 gives two pieces at once, so two and four cores both keep the single
    // run.
    QTest::newRow("two cores") << every(10, 60) << true << 0.0 << 60.0 << PiecePlan::Limits{2, 4, 10, 2} << Pieces{}
                               << 1 << 0;
    QTest::newRow("four cores") << every(10, 60) << true << 0.0 << 60.0 << PiecePlan::Limits{4, 4, 10, 2} << Pieces{}
                                << 1 << 0;
    // 15 cores: three at once with five threads each.
    QTest::newRow("fifteen cores") << every(2, 60) << true << 0.0 << 60.0 << PiecePlan::Limits{15, 4, 10, 2, true}
                                   << Pieces{{0, 10.15},     {10.15, 20.15}, {20.15, 30.15},
                                             {30.15, 40.15}, {40.15, 50.15}, {50.15, 60}}
                                   << 3 << 5;
    // An empty list has two meanings, told apart by the flag. False says the keyframes are not
    // known, so nothing is cut; true, as in "all keyframes" below, allows a cut at the exact even
    // points, without the 0.15 s.
    QTest::newRow("no keyframe index") << QList<double>{} << false << 0.0 << 60.0 << eight << Pieces{} << 1 << 0;
    QTest::newRow("one keyframe") << QList<double>{0} << true << 0.0 << 60.0 << eight << Pieces{} << 1 << 0;
    // Every frame a keyframe: cut anywhere, evenly.
    QTest::newRow("all keyframes") << QList<double>{} << true << 0.0 << 40.0 << eight
                                   << Pieces{{0, 10}, {10, 20}, {20, 30}, {30, 40}} << 2 << 4;
    // Fifteen seconds hold just one piece of at least ten. Twenty-five hold two, and their even
    // cut at 12.5 moves to 12.15.
    QTest::newRow("short input") << every(2, 15) << true << 0.0 << 15.0 << eight << Pieces{} << 1 << 0;
    // Just long enough for two pieces.
    QTest::newRow("two pieces") << every(2, 25) << true << 0.0 << 25.0 << eight << Pieces{{0, 12.15}, {12.15, 25}} << 2
                                << 4;
    // A keyframe too near the end makes no piece shorter than the least.
    QTest::newRow("keyframe near the end")
        << QList<double>{0, 29} << true << 0.0 << 30.0 << eight << Pieces{} << 1 << 0;
    QTest::newRow("unknown duration") << every(10, 60) << true << 0.0 << 0.0 << eight << Pieces{} << 1 << 0;
    // A stretch of the input: only the keyframes inside it count.
    QTest::newRow("a stretch") << every(5, 100) << true << 40.0 << 80.0 << eight
                               << Pieces{{40, 50.15}, {50.15, 60.15}, {60.15, 70.15}, {70.15, 80}} << 2 << 4;
}

void TestPiecePlan::plan()
{
    QFETCH(QList<double>, keyframes);
    QFETCH(bool, hasKeyframes);
    QFETCH(double, start);
    QFETCH(double, end);
    QFETCH(PiecePlan::Limits, limits);
    QFETCH(Pieces, pieces);
    QFETCH(int, atOnce);
    QFETCH(int, threads);

    const PiecePlan plan = PiecePlan::compute(keyframes, hasKeyframes, start, end, limits);
    // The sizes are compared first because the loop indexes the plan by the expected pieces and
    // would run past its end if it had fewer.
    QCOMPARE(plan.pieces.size(), pieces.size());
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        // Bounds are sums such as 10 + 0.15, which binary fractions hold inexactly; a billionth of
        // a second absorbs that. The index is printed to tell which piece is off.
        QVERIFY2(qAbs(plan.pieces.at(i).from - pieces.at(i).from) < 1e-9, qPrintable(QString::number(i)));
        QVERIFY2(qAbs(plan.pieces.at(i).to - pieces.at(i).to) < 1e-9, qPrintable(QString::number(i)));
    }
    QCOMPARE(plan.pieced(), pieces.size() > 1);
    QCOMPARE(plan.atOnce, atOnce);
    QCOMPARE(plan.threadsPerPiece, threads);
}

// Inputs whose exact cuts are not spelled out. The uneven list has no keyframe between 45 and 90
// s, so even cuts at 60 and 80 have none near them; 64 cores allow 64 / 4 = 16 pieces at once.
void TestPiecePlan::piecesCoverTheRange_data()
{
    QTest::addColumn<QList<double>>("keyframes");
    QTest::addColumn<double>("end");
    QTest::addColumn<int>("cores");

    QTest::newRow("uneven keyframes") << QList<double>{0, 1, 2, 3, 17, 18, 19.5, 44, 45, 90, 91} << 120.0 << 15;
    QTest::newRow("long, many cores") << every(8.34, 3600) << 3600.0 << 64;
    QTest::newRow("dense keyframes") << every(0.5, 200) << 200.0 << 12;
}

void TestPiecePlan::piecesCoverTheRange()
{
    QFETCH(QList<double>, keyframes);
    QFETCH(double, end);
    QFETCH(int, cores);

    const PiecePlan::Limits limits{cores, 4, 10, 2};
    const PiecePlan plan = PiecePlan::compute(keyframes, true, 0, end, limits);
    QVERIFY(plan.pieced());
    QCOMPARE(plan.pieces.first().from, 0.0);
    QCOMPARE(plan.pieces.last().to, end);
    for (qsizetype i = 0; i < plan.pieces.size(); ++i) {
        const PiecePlan::Piece &piece = plan.pieces.at(i);
        // Moving a cut to a keyframe can make a piece shorter than the least length, but not
        // shorter than half of it, here 5 s.
        QVERIFY2(piece.to - piece.from >= limits.minPieceSeconds / 2, qPrintable(QString::number(i)));
        if (i > 0) {
            QCOMPARE(piece.from, plan.pieces.at(i - 1).to);
            // Each cut lies just past a keyframe.
            QVERIFY(std::any_of(keyframes.begin(), keyframes.end(),
                                [&](double k) { return qAbs(k + PiecePlan::cutPastKeyframe - piece.from) < 1e-9; }));
        }
    }
    // Fewer than two at once would be the single run, and the upper bound is the cores divided by
    // a piece's share: 15 / 4 = 3.
    QVERIFY(plan.atOnce >= 2 && plan.atOnce <= cores / limits.coresPerPiece);
    QVERIFY(plan.atOnce * plan.threadsPerPiece <= cores);
}

// A piece's share grows with the frame, counted in units of piecePixels and rounded up: 1001 /
// 1000 counts as 2, so a least of 4 becomes 8. A least of 0 counts as 1, which makes 2500 / 1000
// come to 3. An unknown frame, a unit of 0 or a frame no larger than the unit leaves the least as
// it is.
void TestPiecePlan::coresPerPiece_data()
{
    QTest::addColumn<int>("least");
    QTest::addColumn<qint64>("framePixels");
    QTest::addColumn<qint64>("piecePixels");
    QTest::addColumn<int>("cores");

    QTest::newRow("frame not known") << 4 << qint64(0) << qint64(1000) << 4;
    QTest::newRow("growth off") << 4 << qint64(5000) << qint64(0) << 4;
    QTest::newRow("smaller frame") << 4 << qint64(10) << qint64(1000) << 4;
    QTest::newRow("as large") << 4 << qint64(1000) << qint64(1000) << 4;
    QTest::newRow("one pixel more") << 4 << qint64(1001) << qint64(1000) << 8;
    QTest::newRow("four times") << 3 << qint64(4000) << qint64(1000) << 12;
    QTest::newRow("no least") << 0 << qint64(2500) << qint64(1000) << 3;
    // The product lies far beyond int, so the answer stops at the largest int instead of wrapping
    // round.
    QTest::newRow("absurd frame") << 4 << std::numeric_limits<qint64>::max() << qint64(2)
                                  << std::numeric_limits<int>::max();
}

void TestPiecePlan::coresPerPiece()
{
    QFETCH(int, least);
    QFETCH(qint64, framePixels);
    QFETCH(qint64, piecePixels);
    QFETCH(int, cores);

    PiecePlan::Limits limits{8, least};
    limits.framePixels = framePixels;
    limits.piecePixels = piecePixels;
    QCOMPARE(PiecePlan::coresPerPiece(limits), cores);
}

// The usual limits over three minutes with a keyframe every ten seconds, for the frame sizes and
// core counts that decide whether pieces pay: up to 1080p they do from eight cores on; a 1440p
// frame needs sixteen, a 2160p one thirty-two.
void TestPiecePlan::frameSizeAndCores_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("cores");
    QTest::addColumn<int>("atOnce"); // 1: the single run

    // Each number at once is the core count divided by a piece's share. With 4 cores a piece, 15
    // cores make 3; with the 8 that a 1440p frame takes, 15 make 1 and 16 make 2.
    const QList<int> coreCounts{2, 4, 8, 15, 16, 32};
    const struct
    {
        int width;
        int height;
        QList<int> atOnce; // for each of coreCounts
    } sizes[] = {
        {1280, 720, {1, 1, 2, 3, 4, 8}},  {1920, 1080, {1, 1, 2, 3, 4, 8}}, {1920, 1088, {1, 1, 2, 3, 4, 8}},
        {2048, 1080, {1, 1, 2, 3, 4, 8}}, {2560, 1440, {1, 1, 1, 1, 2, 4}}, {3840, 2160, {1, 1, 1, 1, 1, 2}},
        {7680, 4320, {1, 1, 1, 1, 1, 1}},
    };
    for (const auto &size : sizes) {
        for (qsizetype i = 0; i < coreCounts.size(); ++i) {
            QTest::addRow("%dx%d on %d", size.width, size.height, coreCounts.at(i))
                << size.width << size.height << coreCounts.at(i) << size.atOnce.at(i);
        }
    }
}

void TestPiecePlan::frameSizeAndCores()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, cores);
    QFETCH(int, atOnce);

    PiecePlan::Limits limits;
    limits.cores = cores;
    // One side is widened first, so that the product is computed in 64 bits.
    limits.framePixels = qint64(width) * height;
    // Three minutes leave room for the largest case, where eight at once make sixteen pieces of
    // 11.25 s on average.
    const PiecePlan plan = PiecePlan::compute(every(10, 180), true, 0, 180, limits);
    QCOMPARE(plan.pieced(), atOnce > 1);
    QCOMPARE(plan.atOnce, atOnce);
    if (plan.pieced())
        QCOMPARE(plan.pieces.size(), qsizetype(2 * atOnce));
}

void TestPiecePlan::availableCoresFollowsTheAffinity()
{
    const int cores = PiecePlan::availableCores();
    QVERIFY(cores >= 1);
    // The process may be confined to fewer cores than the machine has, hence at most; the second
    // half lets the check pass where Qt reports no usable count.
    QVERIFY(cores <= QThread::idealThreadCount() || QThread::idealThreadCount() < 1);
    // A plan with the default cores sees what the process may use.
    const PiecePlan plan = PiecePlan::compute({}, true, 0, 1000, PiecePlan::Limits{0, 1, 10, 1});
    // A core count of 0 in the limits stands for the available cores. With one core a piece, the
    // number at once must equal that count, and a machine with a single core gets the single run.
    QCOMPARE(plan.pieced(), cores >= 2);
    if (plan.pieced())
        QCOMPARE(plan.atOnce, cores);
}

// Makes a main() with a core application, so no display is needed. The moc include that follows is
// required because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPiecePlan)
#include "test_pieceplan.moc"
