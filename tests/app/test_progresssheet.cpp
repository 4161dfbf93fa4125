#include "app/progresssheet.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

// The real sheet over a window, driven by keys and clicks.
class TestProgressSheet final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void quietRunShowsHowLongItWasQuiet();
    void analysingNeverShowsAStall();
    void detailNamesFilesAndPass();
    void escapeOnALongResizeAsks_data();
    void escapeOnALongResizeAsks();

private:
    QLabel *stallLabel() const { return m_sheet->findChild<QLabel *>(u"progressStallLBL"_s); }
    QMessageBox *question() const { return m_sheet->findChild<QMessageBox *>(u"cancelQuestion"_s); }

    std::unique_ptr<QWidget> m_window;
    ProgressSheet *m_sheet = nullptr;
};

void TestProgressSheet::init()
{
    m_window = std::make_unique<QWidget>();
    m_window->resize(600, 400);
    m_window->show();
    m_sheet = new ProgressSheet(m_window.get());
}

void TestProgressSheet::cleanup()
{
    m_window.reset();
    m_sheet = nullptr;
}

void TestProgressSheet::detailNamesFilesAndPass()
{
    auto *detail = m_sheet->findChild<QLabel *>(u"progressDetailLBL"_s);
    QVERIFY(detail);
    m_sheet->setResizeFiles(u"/videos/holiday.mov"_s, u"/shared/out/holiday small.mp4"_s);
    m_sheet->setPass(0, 0);
    m_sheet->beginResizing(true);
    QVERIFY(detail->isVisible());
    QCOMPARE(detail->text(), u"“holiday.mov” to “holiday small.mp4”\nin /shared/out"_s);
    QCOMPARE(detail->toolTip(), u"/shared/out/holiday small.mp4"_s);

    m_sheet->setPass(1, 2);
    QCOMPARE(detail->text(), u"“holiday.mov” to “holiday small.mp4”\nin /shared/out\npass 1 of 2"_s);
    m_sheet->setPass(2, 2);
    QCOMPARE(detail->text(), u"“holiday.mov” to “holiday small.mp4”\nin /shared/out\npass 2 of 2"_s);

    // Nothing of this resize is left for the next analysis.
    m_sheet->endResizing();
    m_sheet->beginAnalyzing();
    QVERIFY(!detail->isVisible());
    QCOMPARE(detail->text(), QString());
}

void TestProgressSheet::quietRunShowsHowLongItWasQuiet()
{
    m_sheet->setStallAfterMs(300);
    m_sheet->beginResizing(true);
    QLabel *label = stallLabel();
    QVERIFY(label);
    QVERIFY(!label->isVisible());

    QTRY_VERIFY(label->isVisible());
    QCOMPARE(label->text(), u"No progress for 0:00"_s);
    // Counts up while the tool stays quiet.
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), u"No progress for 0:01"_s, 5000);

    // Output, then quiet again: counted from the output, not from the start.
    m_sheet->noteToolOutput();
    QVERIFY(!label->isVisible());
    QTRY_VERIFY(label->isVisible());
    QCOMPARE(label->text(), u"No progress for 0:00"_s);

    m_sheet->endResizing();
    QVERIFY(!label->isVisible());
    // A new run starts with a fresh count.
    m_sheet->setStallAfterMs(60000);
    m_sheet->beginResizing(true);
    // Time let pass to show that nothing appears; a busy machine can only let fewer ticks run.
    QTest::qWait(600);
    QVERIFY(!label->isVisible());
}

void TestProgressSheet::analysingNeverShowsAStall()
{
    m_sheet->setStallAfterMs(0);
    m_sheet->beginAnalyzing();
    m_sheet->noteToolOutput();
    // Time let pass to show that nothing appears; a busy machine can only let fewer ticks run.
    QTest::qWait(600);
    QVERIFY(!stallLabel()->isVisible());
}

void TestProgressSheet::escapeOnALongResizeAsks_data()
{
    QTest::addColumn<int>("confirmAfterMs");
    QTest::addColumn<QString>("action"); // "escape", or "escape, BUTTON", "cancel button", "escape, end"
    QTest::addColumn<bool>("asked");
    QTest::addColumn<int>("cancels");

    QTest::newRow("short resize cancels at once") << 60000 << u"escape"_s << false << 1;
    QTest::newRow("long resize, kept") << 0 << u"escape, Keep Resizing"_s << true << 0;
    QTest::newRow("long resize, cancelled") << 0 << u"escape, Cancel Resize"_s << true << 1;
    QTest::newRow("cancel button never asks") << 0 << u"cancel button"_s << false << 1;
    // The resize ended while the question was up: nothing left to cancel.
    QTest::newRow("resize ends while asking") << 0 << u"escape, end"_s << true << 0;
}

void TestProgressSheet::escapeOnALongResizeAsks()
{
    QFETCH(int, confirmAfterMs);
    QFETCH(QString, action);
    QFETCH(bool, asked);
    QFETCH(int, cancels);

    m_sheet->setConfirmCancelAfterMs(confirmAfterMs);
    QSignalSpy spy(m_sheet, &ProgressSheet::cancelRequested);
    m_sheet->beginResizing(true);
    QVERIFY(QTest::qWaitForWindowExposed(m_sheet));

    if (action == u"cancel button") {
        QTest::mouseClick(m_sheet->findChild<QPushButton *>(u"progressCancel"_s), Qt::LeftButton);
    } else {
        QTest::keyClick(m_sheet, Qt::Key_Escape);
    }
    QCOMPARE(question() != nullptr, asked);
    if (asked) {
        QMessageBox *box = question();
        QTRY_VERIFY(box->isVisible());
        QCOMPARE(box->text(), u"Cancel the resize?"_s);
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QStringList buttons;
        for (QAbstractButton *button : box->buttons())
            buttons << button->text();
        buttons.sort();
        QCOMPARE(buttons, (QStringList{u"Cancel Resize"_s, u"Keep Resizing"_s}));
        // Asking sends nothing, and another Escape on the sheet asks no second time.
        QCOMPARE(spy.count(), 0);
        QTest::keyClick(m_sheet, Qt::Key_Escape);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(m_sheet->findChildren<QMessageBox *>().size(), 1);

        const QString choice = action.section(u", "_s, 1);
        if (choice == u"end") {
            m_sheet->endResizing();
        } else {
            for (QAbstractButton *button : box->buttons()) {
                if (button->text() == choice)
                    QTest::mouseClick(button, Qt::LeftButton);
            }
        }
        QTRY_VERIFY(!question());
    }
    // Time for a late signal to show; a busy machine can delay one, never make one.
    QTest::qWait(50);
    QCOMPARE(spy.count(), cancels);
}

QTEST_MAIN(TestProgressSheet)
#include "test_progresssheet.moc"
