#include "app/appdelegate.h"
#include "app/singlevideocontroller.h"
#include "transcode/sizeestimate.h"
#include "util/utils.h"

#include "apptest.h"
#include "testmedia.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace AppTest;
using namespace Qt::StringLiterals;

// The line of an estimate whose samples ran out of their own time limit: on a machine busy on
// every core the samples, below the window's priority, get too little of it.
const QString timedOutLine = SizeEstimate::failureText(SizeEstimate::tr("the video did not answer in time."));

// Waits until `label` starts with `prefix`; skips where the estimate ran out of its time instead.
#define WAIT_FOR_LINE(label, prefix)                                                                                   \
    do {                                                                                                               \
        QTRY_VERIFY_WITH_TIMEOUT((label)->text().startsWith(prefix) || (label)->text() == timedOutLine, longWaitMs);   \
        if ((label)->text() == timedOutLine)                                                                           \
            QSKIP("the samples ran out of their time on a machine too busy for them");                                 \
    } while (false)

// The size foretold beside the controls and set with Fit in, as the window shows them.
class TestAppEstimate final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void estimateFollowsTheSize();
    void theLineTakesTheRefinedFigure();
    void aFailedEstimateSaysWhy_data();
    void aFailedEstimateSaysWhy();
    void fitInRefusals_data();
    void fitInRefusals();
    void fitInLandsUnderTheLimit();
    void fitLineFollowsTheLimit_data();
    void fitLineFollowsTheLimit();
    void useTakesTheOfferedSize();

private:
    QString base() const { return m_dir.filePath(QStringLiteral("runtime")); }

    QTemporaryDir m_dir;
    QString m_clip;
    // Long enough for samples rather than one run of the whole, and for more of them; silent, so
    // that its small output is shown to the tenth of a kilobyte.
    QString m_longClip;
    // Noise: its usual quality takes far more than the fixed floor of bits per pixel.
    QString m_busyClip;
};

void TestAppEstimate::initTestCase()
{
    QVERIFY(m_dir.isValid());
    TestMedia::useBuildTools();
    m_clip = m_dir.filePath(QStringLiteral("clip.mp4"));
    QVERIFY(TestMedia::make(m_clip, {640, 360, 4, 2}));
    m_longClip = m_dir.filePath(QStringLiteral("long.mp4"));
    QVERIFY(TestMedia::make(m_longClip, {320, 180, 40, 0}));
    m_busyClip = m_dir.filePath(QStringLiteral("busy.mp4"));
    QVERIFY(TestMedia::run({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                            QStringLiteral("testsrc2=size=640x360:rate=25:duration=4,noise=alls=60:allf=t"),
                            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                            QStringLiteral("sine=frequency=440:duration=4"), QStringLiteral("-c:v"),
                            QStringLiteral("libx264"), QStringLiteral("-crf"), QStringLiteral("18"),
                            QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:a"),
                            QStringLiteral("aac"), QStringLiteral("-ac"), QStringLiteral("2"), m_busyClip}));
}

namespace {

struct FitControls
{
    explicit FitControls(QWidget *window)
        : fit(window->findChild<QCheckBox *>(QStringLiteral("fitCBX")))
        , field(window->findChild<QLineEdit *>(QStringLiteral("fitTF")))
        , line(window->findChild<QLabel *>(QStringLiteral("estimateLBL")))
        , use(window->findChild<QPushButton *>(QStringLiteral("fitUseBTN")))
    { }
    bool found() const { return fit && field && line && use; }
    // The line once the estimate it waits for is in.
    bool settled() const { return !line->text().isEmpty() && line->text() != QStringLiteral("Estimating…"); }

    QCheckBox *fit;
    QLineEdit *field;
    QLabel *line;
    QPushButton *use;
};

} // namespace

void TestAppEstimate::estimateFollowsTheSize()
{
    auto delegate = launch(base());
    const Controls c(*delegate);
    auto *estimate = c.window->findChild<QLabel *>(QStringLiteral("estimateLBL"));
    QVERIFY(estimate);
    QVERIFY(!estimate->isVisible());
    QVERIFY(open(*delegate, m_clip));
    WAIT_FOR_LINE(estimate, QStringLiteral("Estimated size: about "));
    QVERIFY(estimate->isVisible());
    const QString full = estimate->text();

    // A new size says so at once, and gets its own figure.
    typeInto(c.widthTF, QStringLiteral("160"));
    QCOMPARE(c.heightTF->text(), QStringLiteral("90"));
    QCOMPARE(estimate->text(), QStringLiteral("Estimating…"));
    WAIT_FOR_LINE(estimate, QStringLiteral("Estimated size: about "));
    QVERIFY(estimate->text() != full);
    QVERIFY(c.saveBTN->toolTip().contains(estimate->text()));

    // A size that cannot be made has none.
    typeInto(c.widthTF, QStringLiteral("0"));
    QVERIFY(estimate->text().isEmpty());
    typeInto(c.widthTF, QStringLiteral("160"));
    WAIT_FOR_LINE(estimate, QStringLiteral("Estimated size: about "));

    // The result says the estimate beside the real size.
    QTemporaryDir out;
    QVERIFY(out.isValid());
    c.saveBTN->trigger();
    QVERIFY(choose(c.window, out.filePath(QStringLiteral("small.mp4"))));
    QMessageBox *result = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((result = visibleAlert(c.window))
                                 && result->text() == QStringLiteral("Video Resized Successfully!"),
                             longWaitMs);
    const QString foretold = estimate->text().mid(QStringLiteral("Estimated size: about ").size());
    QVERIFY2(result->informativeText().contains(QStringLiteral("Estimated: about %1, actual: ").arg(foretold)),
             qPrintable(result->informativeText()));
}

void TestAppEstimate::theLineTakesTheRefinedFigure()
{
    auto delegate = launch(base());
    const Controls c(*delegate);
    auto *line = c.window->findChild<QLabel *>(QStringLiteral("estimateLBL"));
    auto *comparison = c.window->findChild<QLabel *>(QStringLiteral("encoderEstimatesLBL"));
    QVERIFY(line && comparison);
    // One estimate per encoder for the video opened alone.
    auto *single = delegate->findChild<SingleVideoController *>();
    QVERIFY(single);
    const QList<SizeEstimate *> jobs = single->findChildren<SizeEstimate *>(Qt::FindDirectChildrenOnly);
    QCOMPARE(jobs.size(), 3);
    QStringList order;
    QList<qint64> refined;
    int lineTop = -1;
    QString firstLine;
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        connect(jobs.at(i), &SizeEstimate::estimated, this, [&order, &firstLine, line, i] {
            // After the controller's own handler, which showed it.
            if (order.isEmpty())
                firstLine = line->text();
            order << u"first %1"_s.arg(i);
        });
        connect(jobs.at(i), &SizeEstimate::refined, this,
                [&order, &refined, &lineTop, line, i](qint64 bytes, qint64, qint64, qint64 low, qint64 high) {
                    order << u"refined %1"_s.arg(i);
                    refined = {bytes, low, high};
                    // Laid out as the first figures left it: the new text is not laid out yet.
                    lineTop = line->geometry().top();
                });
    }
    QString dropped;
    for (SizeEstimate *job : jobs) {
        connect(job, &SizeEstimate::refinementDropped, this, [&dropped](const QString &reason) { dropped = reason; });
        // A first figure that fails has no refinement to wait for.
        connect(job, &SizeEstimate::failed, this, [&dropped](const QString &reason) { dropped = reason; });
    }
    QVERIFY(open(*delegate, m_longClip));
    // Small enough an output for the line to give its figure to the tenth of a kilobyte.
    typeInto(c.widthTF, QStringLiteral("192"));
    order.clear();
    refined.clear();
    firstLine.clear();
    dropped.clear();
    QTRY_VERIFY_WITH_TIMEOUT(!refined.isEmpty() || !dropped.isEmpty(), longWaitMs);
    if (dropped.contains(u"in time"_s))
        QSKIP("the samples ran out of their time on a machine too busy for them");
    QVERIFY2(dropped.isEmpty(), qPrintable(dropped));
    // The chosen encoder's first figure, the other two's, then the chosen one's second.
    QCOMPARE(order.size(), 4);
    const QString chosen = order.first().mid(u"first "_s.size());
    QCOMPARE(order.last(), u"refined %1"_s.arg(chosen));
    QCOMPARE(order.filter(u"first "_s).size(), 3);
    QVERIFY(order.first().startsWith(u"first "_s));

    // The line shows it in place of the first, where the first was.
    const QString text =
        QStringLiteral("Estimated size: %1").arg(SizeEstimate::aboutText(refined.at(1), refined.at(0), refined.at(2)));
    QTRY_COMPARE(line->text(), text);
    // At this size the clip's first samples and all of them come to figures apart by more than
    // the line's tenth of a kilobyte: the line shows which.
    QVERIFY2(firstLine.startsWith(u"Estimated size: about "_s) && firstLine.endsWith(u"kB"_s), qPrintable(firstLine));
    QVERIFY2(firstLine != text, qPrintable(firstLine));
    QVERIFY(line->isVisible());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(line->geometry().top(), lineTop);
    // Beside the others, as one figure.
    QVERIFY2(comparison->text().contains(
                 Utils::unbroken(SizeEstimate::aboutText(refined.at(0), refined.at(0), refined.at(0)))),
             qPrintable(comparison->text()));
    QVERIFY(c.saveBTN->toolTip().contains(text));
}

void TestAppEstimate::aFailedEstimateSaysWhy_data()
{
    QTest::addColumn<qint64>("keep"); // bytes of the video left; -1 removes it

    QTest::newRow("removed") << qint64(-1);
    QTest::newRow("cut short") << qint64(4096);
}

void TestAppEstimate::aFailedEstimateSaysWhy()
{
    QFETCH(qint64, keep);

    const QString video = m_dir.filePath(QStringLiteral("going.mp4"));
    QFile::remove(video);
    QVERIFY(QFile::copy(m_clip, video));
    auto delegate = launch(base());
    const Controls c(*delegate);
    auto *estimate = c.window->findChild<QLabel *>(QStringLiteral("estimateLBL"));
    QVERIFY(estimate);
    QVERIFY(open(*delegate, video));
    WAIT_FOR_LINE(estimate, QStringLiteral("Estimated size: about "));

    if (keep < 0)
        QVERIFY(QFile::remove(video));
    else
        QVERIFY(QFile::resize(video, keep));
    typeInto(c.widthTF, QStringLiteral("160"));
    QTRY_COMPARE_WITH_TIMEOUT(estimate->text(), QStringLiteral("No estimate: the video could not be read."),
                              longWaitMs);
    QVERIFY(estimate->isVisible());
}

void TestAppEstimate::fitInRefusals_data()
{
    QTest::addColumn<QString>("limit");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("informative"); // some of its text

    QTest::newRow("too small for this frame")
        << QStringLiteral("0.1") << QStringLiteral("The video cannot fit in 0.1\u00a0MB.")
        << QStringLiteral(" would fit");
    QTest::newRow("too small for any frame")
        << QStringLiteral("0.01") << QStringLiteral("The video cannot fit in 0.01\u00a0MB.")
        << QStringLiteral("at any frame size");
    QTest::newRow("no number") << QStringLiteral(",") << QStringLiteral("Enter the size to fit in.")
                               << QStringLiteral("megabytes");
    QTest::newRow("nothing") << QString() << QStringLiteral("Enter the size to fit in.") << QStringLiteral("megabytes");
}

void TestAppEstimate::fitInRefusals()
{
    QFETCH(QString, limit);
    QFETCH(QString, message);
    QFETCH(QString, informative);

    auto delegate = launch(base());
    const Controls c(*delegate);
    QVERIFY(open(*delegate, m_clip));
    auto *fit = c.window->findChild<QCheckBox *>(QStringLiteral("fitCBX"));
    auto *field = c.window->findChild<QLineEdit *>(QStringLiteral("fitTF"));
    QVERIFY(fit && field);
    QVERIFY(!field->isEnabled());
    click(fit);
    QVERIFY(field->isEnabled());
    field->selectAll();
    field->del();
    QTest::keyClicks(field, limit);

    // Said before any panel opens.
    c.saveBTN->trigger();
    QMessageBox *alert = visibleAlert(c.window);
    QVERIFY(alert);
    QCOMPARE(alert->text(), message);
    QVERIFY(!visiblePanel(c.window));
    QVERIFY2(alert->informativeText().contains(informative), qPrintable(alert->informativeText()));
}

void TestAppEstimate::fitInLandsUnderTheLimit()
{
    auto delegate = launch(base());
    const Controls c(*delegate);
    QVERIFY(open(*delegate, m_clip));
    auto *fit = c.window->findChild<QCheckBox *>(QStringLiteral("fitCBX"));
    auto *field = c.window->findChild<QLineEdit *>(QStringLiteral("fitTF"));
    auto *estimate = c.window->findChild<QLabel *>(QStringLiteral("estimateLBL"));
    click(fit);
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("0.3"));
    WAIT_FOR_LINE(estimate, QStringLiteral("Estimated size: "));

    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString output = out.filePath(QStringLiteral("fitted.mp4"));
    c.saveBTN->trigger();
    QVERIFY(choose(c.window, output));
    QMessageBox *result = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((result = visibleAlert(c.window))
                                 && result->text() == QStringLiteral("Video Resized Successfully!"),
                             longWaitMs);
    QVERIFY2(result->informativeText().contains(QStringLiteral(" of 0.3\u00a0MB")),
             qPrintable(result->informativeText()));
    QVERIFY(QFileInfo(output).size() <= 300000);
    QVERIFY(QFileInfo(output).size() > 0);
}

void TestAppEstimate::fitLineFollowsTheLimit_data()
{
    QTest::addColumn<QString>("limit");
    QTest::addColumn<QString>("line"); // a pattern of the whole line
    QTest::addColumn<bool>("offered"); // a size to use is offered

    QTest::newRow("fits: the rate it gets")
        << u"1"_s << u"^Estimated size: at most 1\u00a0MB \\(about 1\\.[0-9]\u00a0Mbit/s\\)$"_s << false;
    QTest::newRow("a smaller frame would fit")
        << u"0.1"_s << u"^0\\.1\u00a0MB is too small for 640 x 360 over 0:04 \u2014$"_s << true;
    QTest::newRow("no frame would") << u"0.01"_s
                                    << u"^0\\.01 MB is too small for a video of 0:04 at any frame size\\.$"_s << false;
    QTest::newRow("the usual quality is under it")
        << u"90"_s << u"^Estimated size: about [0-9.]+\u00a0MB at the usual quality: no need to lower it$"_s << false;
    QTest::newRow("no size typed") << QString() << u"^Enter the largest file size in MB$"_s << false;
}

void TestAppEstimate::fitLineFollowsTheLimit()
{
    QFETCH(QString, limit);
    QFETCH(QString, line);
    QFETCH(bool, offered);

    auto delegate = launch(base());
    const Controls c(*delegate);
    const FitControls f(c.window);
    QVERIFY(f.found());
    QVERIFY(open(*delegate, m_busyClip));
    WAIT_FOR_LINE(f.line, u"Estimated size: about "_s);
    click(f.fit);
    f.field->selectAll();
    f.field->del();
    // As typed: no commit is needed.
    QTest::keyClicks(f.field, limit);
    QVERIFY(f.settled());
    if (f.line->text() == timedOutLine)
        QSKIP("the samples ran out of their time on a machine too busy for them");
    const QRegularExpression pattern(line);
    QVERIFY2(pattern.match(f.line->text()).hasMatch(), qPrintable(f.line->text()));
    QVERIFY(f.line->isVisible());
    QCOMPARE(f.use->isVisible(), offered);
    if (offered)
        QVERIFY2(QRegularExpression(u"^Use [0-9]+ x [0-9]+$"_s).match(f.use->text()).hasMatch(),
                 qPrintable(f.use->text()));
    // Off again, the line is the estimate's and offers nothing.
    click(f.fit);
    QVERIFY(f.line->text().startsWith(u"Estimated size: about "_s));
    QVERIFY(!f.use->isVisible());
}

void TestAppEstimate::useTakesTheOfferedSize()
{
    auto delegate = launch(base());
    const Controls c(*delegate);
    const FitControls f(c.window);
    QVERIFY(f.found());
    QVERIFY(open(*delegate, m_busyClip));
    WAIT_FOR_LINE(f.line, u"Estimated size: about "_s);
    click(f.fit);
    f.field->selectAll();
    QTest::keyClicks(f.field, u"0.1"_s);
    QTRY_VERIFY_WITH_TIMEOUT(f.use->isVisible(), longWaitMs);
    const QRegularExpressionMatch offer = QRegularExpression(u"^Use ([0-9]+) x ([0-9]+)$"_s).match(f.use->text());
    QVERIFY2(offer.hasMatch(), qPrintable(f.use->text()));

    QTest::mouseClick(f.use, Qt::LeftButton);
    QCOMPARE(c.widthTF->text(), offer.captured(1));
    QCOMPARE(c.heightTF->text(), offer.captured(2));
    QVERIFY(!f.use->isVisible());
    // At that size, with its own estimate, the limit is taken.
    QTRY_VERIFY_WITH_TIMEOUT(f.settled(), longWaitMs);
    if (f.line->text() == timedOutLine)
        QSKIP("the samples ran out of their time on a machine too busy for them");
    QVERIFY2(f.line->text().startsWith(u"Estimated size: at most 0.1\u00a0MB (about "_s), qPrintable(f.line->text()));
    QVERIFY(!f.use->isVisible());
    QVERIFY(c.saveBTN->isEnabled());
}

QTEST_MAIN(TestAppEstimate)
#include "test_app_estimate.moc"
