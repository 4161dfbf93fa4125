/*
 * Marks a stretch of a video with keys, on the poster stills or on the part slider, and checks the
 * label, the times given out, the picture shown and the resized file. The inputs have lengths that
 * make expected times easy to work out to the frame. A mark made from a still needs the still
 * chosen first and the focus on the window before the key; a mark made on the slider needs the
 * slider focused. The last two tests check that a stretch ends with its video and that a queue
 * offers none.
 */
#include "app/appdelegate.h"
#include "app/mainwindow.h"
#include "app/partslider.h"
#include "probe/fileprobe.h"
#include "transcode/posterstills.h"
#include "views/imagedropview.h"

#include "apptest.h"
#include "blockingprobe.h"
#include "testmedia.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cmath>

using namespace AppTest;

// Lets a QVariant hold the optional, which is how the start and end are read back from the signal
// spy.
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// The cast gives null for a window of another class.
MainWindow *mainWindow(const AppDelegate &delegate)
{
    return qobject_cast<MainWindow *>(delegate.window());
}

// A key as the user presses it in the window: to whatever has the keyboard.
void press(QWidget *window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Without a focused widget the key goes to the window itself.
    QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
    QTest::keyClick(target, Qt::Key(key), modifiers);
}

// An aggregate, so a step can be written short: {3, Qt::Key_I} moves to still 3 and presses I,
// with no modifiers and not on the slider.
struct Keys
{
    // One step: the poster slider moved to a still first (0: left as it is), then a key.
    int still = 0;
    int key = 0;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    bool onSlider = false; // the key goes to the Keep slider itself
};

} // namespace

// Needed for the data column of steps. The macro belongs at global scope, after Keys is complete.
Q_DECLARE_METATYPE(QList<Keys>)

class TestAppPart final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void handlesByKeyboard_data();
    void handlesByKeyboard();
    void frameAtAHandleIsShown();
    void cutAndResizeInOneGo();
    void partIsPerVideo();
    void queueKeepsWholeVideos();

private:
    QString media(const QString &name) const { return m_dir.filePath(QStringLiteral("media/") + name); }
    QString base() const { return m_dir.filePath(QStringLiteral("runtime")); }

    QTemporaryDir m_dir;
};

void TestAppPart::initTestCase()
{
    // Registered before a spy is put on partEdited, so that the spy can store arguments of this
    // type.
    qRegisterMetaType<std::optional<double>>();
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir().mkpath(media({})));
    TestMedia::useBuildTools();
    // Twelve seconds at 25 frames a second: still n is at n seconds, frame 25 n.
    QVERIFY(TestMedia::make(media(QStringLiteral("twelve.mp4")), {160, 90, 12, 2}));
    // A different length from the first, so that the label alone tells which video is open.
    QVERIFY(TestMedia::make(media(QStringLiteral("four.mp4")), {160, 90, 4, 0}));
}

// Gives the steps, the label they lead to and the expected start and end in seconds. A frame lasts
// 1/25 = 0.04 seconds, and the label shows whole seconds, so 9.04 reads 0:09.
void TestAppPart::handlesByKeyboard_data()
{
    QTest::addColumn<QList<Keys>>("keys");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("start"); // negative: none
    QTest::addColumn<double>("end");

    QTest::newRow("nothing: the whole") << QList<Keys>{} << QStringLiteral("0:00 – 0:12, 0:12 of 0:12") << -1.0 << -1.0;
    // I starts at the still's frame; O ends after it, so that the still's frame is the last kept.
    QTest::newRow("I at a still") << QList<Keys>{{3, Qt::Key_I}} << QStringLiteral("0:03 – 0:12, 0:09 of 0:12") << 3.0
                                  << -1.0;
    // Still 9 is frame 225. It is kept, so the end lies one frame on: 226 / 25 = 9.04.
    QTest::newRow("O at a still") << QList<Keys>{{9, Qt::Key_O}} << QStringLiteral("0:00 – 0:09, 0:09 of 0:12") << -1.0
                                  << 9.04;
    // Kept from 2.0 to 10.04, which is 8.04 seconds, shown as 0:08.
    QTest::newRow("I then O") << QList<Keys>{{2, Qt::Key_I}, {10, Qt::Key_O}}
                              << QStringLiteral("0:02 – 0:10, 0:08 of 0:12") << 2.0 << 10.04;
    // A start past the end lets go of the end, an end before the start of the start.
    QTest::newRow("I past the end") << QList<Keys>{{5, Qt::Key_O}, {8, Qt::Key_I}}
                                    << QStringLiteral("0:08 – 0:12, 0:04 of 0:12") << 8.0 << -1.0;
    // The end becomes 101 / 25 = 4.04. The start at 8 would lie after it, so it is dropped and the
    // stretch begins with the video.
    QTest::newRow("O before the start") << QList<Keys>{{8, Qt::Key_I}, {4, Qt::Key_O}}
                                        << QStringLiteral("0:00 – 0:04, 0:04 of 0:12") << -1.0 << 4.04;
    QTest::newRow("the whole again") << QList<Keys>{{2, Qt::Key_I},
                                                    {10, Qt::Key_O},
                                                    {0, Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier}}
                                     << QStringLiteral("0:00 – 0:12, 0:12 of 0:12") << -1.0 << -1.0;
    // On the slider: the start first, a frame at a time or a second at a time; Space takes the end.
    QTest::newRow("slider: a second and a frame")
        << QList<Keys>{{0, Qt::Key_PageUp, {}, true}, {0, Qt::Key_Right, {}, true}}
        << QStringLiteral("0:01 – 0:12, 0:11 of 0:12") << 1.04 << -1.0;
    // A page is 25 frames: from 300 down to 250, and 250 / 25 = 10.0. No frame is added here,
    // since the handle itself marks the end.
    QTest::newRow("slider: the end two seconds in")
        << QList<Keys>{{0, Qt::Key_Space, {}, true}, {0, Qt::Key_PageDown, {}, true}, {0, Qt::Key_PageDown, {}, true}}
        << QStringLiteral("0:00 – 0:10, 0:10 of 0:12") << -1.0 << 10.0;
    // The start stops at frame 299, and 299 / 25 = 11.96, so one frame is still kept. Its 0.04
    // seconds read as 0:00, and the start reads as 0:12.
    QTest::newRow("slider: the start to the end stops a frame short")
        << QList<Keys>{{0, Qt::Key_End, {}, true}} << QStringLiteral("0:12 – 0:12, 0:00 of 0:12") << 11.96 << -1.0;
}

// Plays the row's steps in order, then compares the label and the last partEdited signal with the
// row.
void TestAppPart::handlesByKeyboard()
{
    QFETCH(QList<Keys>, keys);
    QFETCH(QString, text);
    QFETCH(double, start);
    QFETCH(double, end);

    const auto delegate = launch(base());
    MainWindow *window = mainWindow(*delegate);
    QVERIFY(open(*delegate, media(QStringLiteral("twelve.mp4"))));
    auto *slider = window->findChild<PartSlider *>(QStringLiteral("partSlider"));
    auto *label = window->findChild<QLabel *>(QStringLiteral("partLBL"));
    auto *stills = window->findChild<QSlider *>(QStringLiteral("posterPositionSlider"));
    QVERIFY(slider && label && stills);
    QVERIFY(slider->isEnabled());
    // Twelve seconds at 25 frames a second.
    QCOMPARE(slider->frameCount(), 300);
    QSignalSpy edited(window, &MainWindow::partEdited);

    for (const Keys &step : keys) {
        if (step.still > 0)
            stills->setValue(step.still);
        if (step.onSlider) {
            // The key goes to the focused widget, so the step waits until the slider really has
            // the focus.
            slider->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY_WITH_TIMEOUT(slider->hasFocus(), longWaitMs);
        } else {
            // Takes the focus off the slider that an earlier step may have used, so that the key
            // is not handled there.
            window->activateWindow();
            window->setFocus(Qt::OtherFocusReason);
        }
        press(window, step.key, step.modifiers);
    }
    QCOMPARE(label->text(), text);
    // Without steps no edit is signalled, and last() below needs at least one.
    if (keys.isEmpty())
        return;
    QVERIFY(!edited.isEmpty());
    // The last signal holds the state after all steps. An empty optional means that this side was
    // left at the video's own edge.
    const auto startGiven = edited.last().at(0).value<std::optional<double>>();
    const auto endGiven = edited.last().at(1).value<std::optional<double>>();
    QCOMPARE(startGiven.has_value(), start >= 0);
    QCOMPARE(endGiven.has_value(), end >= 0);
    // Leaves room for floating point rounding alone; being off by one frame would be 0.04.
    if (startGiven)
        QVERIFY2(std::abs(*startGiven - start) < 1e-9, qPrintable(QString::number(*startGiven)));
    if (endGiven)
        QVERIFY2(std::abs(*endGiven - end) < 1e-9, qPrintable(QString::number(*endGiven)));
    // The reset is there while a stretch is kept.
    auto *whole = window->findChild<QAction *>(QStringLiteral("partWholeACT"));
    QVERIFY(whole);
    QCOMPARE(whole->isEnabled(), start >= 0 || end >= 0);
}

// Moves the start with the slider and checks that the view shows a frame made for that spot, then
// that choosing a still brings the stills back.
void TestAppPart::frameAtAHandleIsShown()
{
    const auto delegate = launch(base());
    MainWindow *window = mainWindow(*delegate);
    QVERIFY(open(*delegate, media(QStringLiteral("twelve.mp4"))));
    auto *slider = window->findChild<PartSlider *>(QStringLiteral("partSlider"));
    auto *view = window->findChild<ImageDropView *>(QStringLiteral("posterView"));
    QVERIFY(slider && view);
    const QString stills = PosterStills::stillsFolder(delegate->temporaryFolderPath());
    const QString frame = QDir(stills).filePath(QStringLiteral("part-frame.png"));
    // If the file were already there, the wait for it below would prove nothing.
    QVERIFY(!QFileInfo::exists(frame));

    // The start two seconds in: the view shows frame 50, made on the spot.
    slider->setFocus(Qt::TabFocusReason);
    QTest::keyClick(slider, Qt::Key_PageUp);
    QTest::keyClick(slider, Qt::Key_PageUp);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(frame), longWaitMs);
    // The file may appear before it is complete or shown, so it is loaded again on each try until
    // the view matches it.
    QTRY_VERIFY_WITH_TIMEOUT(!view->image().isNull() && view->image() == QImage(frame), longWaitMs);
    // Not a poster: still 2 is at the same time, yet made on its own; the frame is the one at 2 s.
    QCOMPARE(view->image().size(), QImage(PosterStills::stillPath(stills, 2)).size());
    const QImage poster(PosterStills::stillPath(stills, 2));
    double difference = 0;
    for (int y = 0; y < poster.height(); ++y) {
        for (int x = 0; x < poster.width(); ++x)
            difference += std::abs(qGray(poster.pixel(x, y)) - qGray(view->image().pixel(x, y)));
    }
    // The average difference in grey must stay under 4 of 255 levels: for 160 x 90 pixels, a sum
    // below 57600. The number printed on failure is the sum, not the average.
    QVERIFY2(difference / (poster.width() * poster.height()) < 4, qPrintable(QString::number(difference)));

    // Back to the stills: the slider's still again.
    auto *stillSlider = window->findChild<QSlider *>(QStringLiteral("posterPositionSlider"));
    stillSlider->setValue(7);
    QTRY_COMPARE_WITH_TIMEOUT(view->image(), QImage(PosterStills::stillPath(stills, 7)), longWaitMs);
}

void TestAppPart::cutAndResizeInOneGo()
{
    const QString input = media(QStringLiteral("twelve.mp4"));
    const auto delegate = launch(base());
    const Controls c(*delegate);
    MainWindow *window = mainWindow(*delegate);
    QVERIFY(open(*delegate, input));
    QSignalSpy finished(delegate.get(), &AppDelegate::resizeFinished);

    // From the frame at 0:03 to the one at 0:05, both kept: 51 frames.
    c.posterPositionSlider->setValue(3);
    window->setFocus(Qt::OtherFocusReason);
    press(window, Qt::Key_I);
    c.posterPositionSlider->setValue(5);
    press(window, Qt::Key_O);
    auto *estimate = window->findChild<QLabel *>(QStringLiteral("estimateLBL"));
    // Saves once the estimate for the marked stretch is shown.
    QTRY_VERIFY_WITH_TIMEOUT(estimate->text().startsWith(QStringLiteral("Estimated size:")), longWaitMs);

    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString output = out.filePath(QStringLiteral("part.mp4"));
    c.saveBTN->trigger();
    QVERIFY(choose(window, output));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, longWaitMs);
    QCOMPARE(finished.at(0).at(0).toBool(), true);

    const FileProbe result = BlockingProbe::probe(output);
    QVERIFY(result.videoDuration);
    // Frames 75 to 125 are 51 frames, and 51 / 25 = 2.04 seconds. One frame and a millisecond
    // either way are accepted, so about 2.0 to 2.08.
    QVERIFY2(std::abs(*result.videoDuration - 2.04) <= 0.04 + 1e-3, qPrintable(QString::number(*result.videoDuration)));
    // The cut must keep the sound as well as the picture.
    QVERIFY(result.hasAudioTrack);
    QMessageBox *alert = visibleAlert(window);
    QVERIFY(alert);
    // The line breaks in the text make sure that the length stands on a line of its own.
    QVERIFY2(alert->informativeText().contains(QStringLiteral("\nLength: 0:02 of 0:12 kept\n")),
             qPrintable(alert->informativeText()));
}

// Marks a start in one video, opens another and then the first again. The return shows that the
// stretch is not remembered for the file either.
void TestAppPart::partIsPerVideo()
{
    const auto delegate = launch(base());
    MainWindow *window = mainWindow(*delegate);
    QVERIFY(open(*delegate, media(QStringLiteral("twelve.mp4"))));
    auto *label = window->findChild<QLabel *>(QStringLiteral("partLBL"));
    auto *stills = window->findChild<QSlider *>(QStringLiteral("posterPositionSlider"));
    stills->setValue(4);
    window->setFocus(Qt::OtherFocusReason);
    press(window, Qt::Key_I);
    QCOMPARE(label->text(), QStringLiteral("0:04 – 0:12, 0:08 of 0:12"));

    // The next video, and the same one again, start whole.
    QVERIFY(open(*delegate, media(QStringLiteral("four.mp4"))));
    QCOMPARE(label->text(), QStringLiteral("0:00 – 0:04, 0:04 of 0:04"));
    QVERIFY(open(*delegate, media(QStringLiteral("twelve.mp4"))));
    QCOMPARE(label->text(), QStringLiteral("0:00 – 0:12, 0:12 of 0:12"));
    // With the whole video kept there is nothing to reset.
    QVERIFY(!window->findChild<QAction *>(QStringLiteral("partWholeACT"))->isEnabled());
}

// Opens two videos at once, which shows the queue, and checks that the note comes up while the
// means to mark a part go away.
void TestAppPart::queueKeepsWholeVideos()
{
    const auto delegate = launch(base());
    MainWindow *window = mainWindow(*delegate);
    auto *note = window->findChild<QLabel *>(QStringLiteral("queueWholeLBL"));
    QVERIFY(note);
    // Hidden before the videos are opened, so its appearance below is their doing.
    QVERIFY(!note->isVisible());
    delegate->openVideos({QUrl::fromLocalFile(media(QStringLiteral("twelve.mp4"))),
                          QUrl::fromLocalFile(media(QStringLiteral("four.mp4")))});
    QTRY_VERIFY_WITH_TIMEOUT(note->isVisible(), longWaitMs);
    QCOMPARE(note->text(), QStringLiteral("Each video is resized whole: to keep only a part, open it alone."));
    // Nor can the keys mark a stretch there.
    QVERIFY(!window->findChild<PartSlider *>(QStringLiteral("partSlider"))->isVisible());
    // A disabled action does not answer to its shortcut either, so hiding the slider is not the
    // only bar.
    QVERIFY(!window->findChild<QAction *>(QStringLiteral("partStartACT"))->isEnabled());
}

// Makes the application and runs the tests; the moc file below belongs to the class declared
// above.
QTEST_MAIN(TestAppPart)
#include "test_app_part.moc"
