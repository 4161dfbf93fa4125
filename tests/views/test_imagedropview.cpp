/*
 * Feeds hand-built Qt drag events and images to an ImageDropView and checks what it accepts,
 * stores, posts and draws. The files and links are made once in initTestCase(), while init() gives
 * each test function, and each data row, a new shown view and a new DropObserver. Rows name files
 * in the DragList shorthand, mime() turns them into a QMimeData, and enter() and drop() send it
 * through the application so that Qt's own drag bookkeeping takes part. Order matters: a drop sent
 * this way reaches the view only after an accepted entry, and cleanup() ends the drag before the
 * view is deleted.
 */
#include "util/notificationcenter.h"
#include "views/imagedropview.h"
#include "views/viewstyling.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

namespace {

// Entries starting with "@" name a path in the test's folder; others are URLs as written.
using DragList = QStringList;

// Counts drop notifications on the default centre while it lives.
class DropObserver final : public QObject
{
public:
    // Subscribes to one name for single files and one for several files or a folder, keeping the
    // two apart. The tests look at the lists straight after a drop without running an event loop,
    // so they rely on notifications being delivered before the drop call returns.
    DropObserver()
    {
        NotificationCenter::defaultCenter().addObserver(
            this, QString::fromLatin1(fileAddedByDragAndDropNotification),
            [this](const Notification &notification) { received << notification; });
        NotificationCenter::defaultCenter().addObserver(
            this, QString::fromLatin1(filesAddedByDragAndDropNotification),
            [this](const Notification &notification) { forQueue << notification; });
    }

    // Single-file notifications in order of arrival; twoDrops() reads them by index.
    QList<Notification> received;
    // Notifications for several files or a folder. One entry stands for a whole drop and carries
    // its list under "keys".
    QList<Notification> forQueue;
};

} // namespace

// QTest runs the private slots as tests, apart from the setup and cleanup slots it calls around
// them. A slot ending in _data fills the rows for the slot of the same name, so the two must be
// renamed together.
class TestImageDropView final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void freshView();
    void dragAndDrop_data();
    void dragAndDrop();
    void noMimeData();
    void leavingChangesNothing();
    void twoDrops();
    void severalFilesOrAFolder_data();
    void severalFilesOrAFolder();
    void imageIsFittedAndCentred_data();
    void imageIsFittedAndCentred();
    void texts_data();
    void texts();

private:
    QString path(const QString &name) const;
    std::unique_ptr<QMimeData> mime(const DragList &entries, const QString &text = {}) const;
    void enter(const QMimeData *data, bool *accepted = nullptr, Qt::DropAction *action = nullptr);
    bool drop(const QMimeData *data, Qt::DropAction *action = nullptr);

    // Lives as long as the test object and removes its contents when destroyed, so paths stay good
    // across all test functions.
    QTemporaryDir m_dir;
    std::unique_ptr<ImageDropView> m_view;
    std::unique_ptr<DropObserver> m_observer;
};

// Only joins the folder and the name, without looking at the disk, so it also serves for files
// that are meant to be missing.
QString TestImageDropView::path(const QString &name) const
{
    return m_dir.filePath(name);
}

// Text and URLs are set only when given, so a call with neither yields a QMimeData without any
// format. "@b.mp4" loses its "@" and becomes a file URL, while an entry without "@" is parsed as a
// URL. fromLocalFile() matters for names with "#", which a parsed URL would treat as the start of
// a fragment.
std::unique_ptr<QMimeData> TestImageDropView::mime(const DragList &entries, const QString &text) const
{
    auto data = std::make_unique<QMimeData>();
    if (!text.isEmpty())
        data->setText(text);
    if (!entries.isEmpty()) {
        QList<QUrl> urls;
        for (const QString &entry : entries)
            urls << (entry.startsWith(u'@') ? QUrl::fromLocalFile(path(entry.mid(1))) : QUrl(entry));
        data->setUrls(urls);
    }
    return data;
}

// The two out parameters are optional and are written only after the event has been handled.
void TestImageDropView::enter(const QMimeData *data, bool *accepted, Qt::DropAction *action)
{
    // For the 120 by 90 view this is (59, 44), since QRect::center() halves the last pixel's
    // coordinates, 119 and 89, and rounds down.
    const QPoint centre = m_view->rect().center();
    QDragEnterEvent event(centre, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, data, Qt::LeftButton,
                          Qt::NoModifier);
    // Sending through the application lets Qt record the view as drag target if it accepts.
    // Calling event() directly would skip that, and later moves and drops would not be delivered.
    QCoreApplication::sendEvent(m_view.get(), &event);
    if (accepted)
        *accepted = event.isAccepted();
    if (action)
        *action = event.dropAction();
}

// Returns whether the drop was accepted. The event starts out ignored, so the result is also false
// when Qt withholds it because no widget took the entry.
bool TestImageDropView::drop(const QMimeData *data, Qt::DropAction *action)
{
    QDropEvent event(QPointF(m_view->rect().center()), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(m_view.get(), &event);
    if (action)
        *action = event.dropAction();
    return event.isAccepted();
}

void TestImageDropView::initTestCase()
{
    // With an invalid folder, filePath() returns an empty string and each later check would fail
    // for a misleading reason.
    QVERIFY(m_dir.isValid());
    const QStringList files{QStringLiteral("clip.mp4"), QStringLiteral("a.mov"), QStringLiteral("b.mp4"),
                            QStringLiteral("c.mkv"), QStringLiteral("Urlaub 2024 – Ü #1.mp4")};
    for (const QString &name : files) {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The content is plain text, so the accepted rows show that taking a file does not depend
        // on it holding a video.
        file.write("not judged here");
    }
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("folder")));
    QVERIFY(QFile::link(path(QStringLiteral("folder")), path(QStringLiteral("folder link"))));
    QVERIFY(QFile::link(path(QStringLiteral("clip.mp4")), path(QStringLiteral("clip link.mp4"))));
    // The target gone.mp4 is deliberately not created. It and missing.mp4 must stay absent, since
    // the refused rows depend on that.
    QVERIFY(QFile::link(path(QStringLiteral("gone.mp4")), path(QStringLiteral("dangling.mp4"))));
}

// Runs before every data row too, so no row sees a path left by another. The observer comes last
// and therefore counts only what the test itself causes.
void TestImageDropView::init()
{
    m_view = std::make_unique<ImageDropView>();
    // imageIsFittedAndCentred() computes its sample points from this size.
    m_view->resize(120, 90);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    m_observer = std::make_unique<DropObserver>();
}

// QTest calls this after a failed test as well, so the drag is ended even when a check returned
// early.
void TestImageDropView::cleanup()
{
    // Qt remembers the widget that accepted the last entry until a leave or a drop; end every
    // drag, so that no later test talks to a deleted view.
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(m_view.get(), &leave);
    m_observer.reset();
    m_view.reset();
}

void TestImageDropView::freshView()
{
    QVERIFY(m_view->acceptDrops());
    QVERIFY(m_view->filePath().isEmpty());
    QVERIFY(m_view->image().isNull());
    // Layer backing is on from the start, so styling set by name reaches the view.
    QVERIFY(ViewStyling::layer(m_view.get()));
}

// The expected file and the entry answer are separate columns because they can differ: a missing
// path is still reported as the dragged file, yet its entry is refused.
void TestImageDropView::dragAndDrop_data()
{
    QTest::addColumn<DragList>("entries");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expectedFile"); // name in the test folder; empty: no dragged file
    QTest::addColumn<bool>("enterAccepted");

    QTest::newRow("one existing file") << DragList{QStringLiteral("@clip.mp4")} << QString()
                                       << QStringLiteral("clip.mp4") << true;
    QTest::newRow("spaces, non-ASCII and #") << DragList{QStringLiteral("@Urlaub 2024 – Ü #1.mp4")} << QString()
                                             << QStringLiteral("Urlaub 2024 – Ü #1.mp4") << true;
    // The expected path is that of the link itself, not of clip.mp4 behind it.
    QTest::newRow("link to a file") << DragList{QStringLiteral("@clip link.mp4")} << QString()
                                    << QStringLiteral("clip link.mp4") << true;
    // Refused on entry; a drop, should one still come, takes the path unchecked.
    QTest::newRow("missing path") << DragList{QStringLiteral("@missing.mp4")} << QString()
                                  << QStringLiteral("missing.mp4") << false;
    QTest::newRow("dangling link") << DragList{QStringLiteral("@dangling.mp4")} << QString()
                                   << QStringLiteral("dangling.mp4") << false;
    // Only local files count: a web link is no file, and a file listed after one is the file.
    QTest::newRow("plain text") << DragList{} << QStringLiteral("/tmp/clip.mp4") << QString() << false;
    QTest::newRow("web link") << DragList{QStringLiteral("https://example.com/clip.mp4")} << QString() << QString()
                              << false;
    QTest::newRow("web link, then a file")
        << DragList{QStringLiteral("https://example.com/clip.mp4"), QStringLiteral("@b.mp4")} << QString()
        << QStringLiteral("b.mp4") << true;
    QTest::newRow("empty list") << DragList{} << QString() << QString() << false;
}

// Asks draggedFile() first, then plays the whole drag. Refused rows branch off to try the drop
// handler alone; accepted rows go on through move and drop.
void TestImageDropView::dragAndDrop()
{
    QFETCH(DragList, entries);
    QFETCH(QString, text);
    QFETCH(QString, expectedFile);
    QFETCH(bool, enterAccepted);

    const std::unique_ptr<QMimeData> data = mime(entries, text);
    const QString expectedPath = expectedFile.isEmpty() ? QString() : path(expectedFile);
    QCOMPARE(ImageDropView::draggedFile(data.get()).value_or(QStringLiteral("<none>")),
             expectedFile.isEmpty() ? QStringLiteral("<none>") : expectedPath);

    // Starts as the opposite of the expected answer, so the comparison fails if enter() does not
    // write it.
    bool accepted = !enterAccepted;
    Qt::DropAction action = Qt::IgnoreAction;
    enter(data.get(), &accepted, &action);
    QCOMPARE(accepted, enterAccepted);

    if (!enterAccepted) {
        // Qt passes moves and drops only to a widget that accepted the entry: nothing happens.
        QVERIFY(!drop(data.get()));
        QVERIFY(m_view->filePath().isEmpty());
        QVERIFY(m_observer->received.isEmpty());

        // The drop handler on its own (past Qt's gate) takes the path without checking it again.
        QDropEvent direct(QPointF(m_view->rect().center()), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        // event() is protected in QWidget but public in QObject, hence the cast. The call is
        // virtual and still ends in the view's own handler, without passing through
        // QApplication::notify().
        static_cast<QObject *>(m_view.get())->event(&direct);
        QCOMPARE(direct.isAccepted(), !expectedFile.isEmpty());
        // For rows without a file expectedPath is empty, so this also checks that the view stored
        // nothing.
        QCOMPARE(m_view->filePath(), expectedPath);
        QCOMPARE(m_observer->received.size(), expectedFile.isEmpty() ? 0 : 1);
        return;
    }
    QCOMPARE(action, Qt::CopyAction);

    // A move keeps the entry answer whatever state the event arrives in.
    QDragMoveEvent move(m_view->rect().topLeft() + QPoint(3, 3), Qt::CopyAction | Qt::MoveAction, data.get(),
                        Qt::LeftButton, Qt::NoModifier);
    move.setAccepted(false);
    QCoreApplication::sendEvent(m_view.get(), &move);
    QVERIFY(move.isAccepted());
    QCOMPARE(move.dropAction(), Qt::CopyAction);
    // Entering and moving must have no effect yet; the path and the notification belong to the
    // drop alone.
    QVERIFY(m_observer->received.isEmpty());
    QVERIFY(m_view->filePath().isEmpty());

    QVERIFY(drop(data.get(), &action));
    QCOMPARE(action, Qt::CopyAction);
    QCOMPARE(m_view->filePath(), expectedPath);
    QCOMPARE(m_observer->received.size(), 1);
    const Notification &notification = m_observer->received.first();
    // Compared with the literal text, not the constant used to subscribe, so a changed constant
    // value is caught here.
    QCOMPARE(notification.name, QStringLiteral("FileAddedByDragAnadDrop"));
    QCOMPARE(notification.object, nullptr);
    QCOMPARE(notification.userInfo.keys(), QStringList{QStringLiteral("key")});
    const QVariant key = notification.userInfo.value(QStringLiteral("key"));
    // The type is checked before toUrl(), because QVariant would also convert a string to a URL
    // and hide the difference.
    QCOMPARE(key.metaType(), QMetaType::fromType<QUrl>());
    QCOMPARE(key.toUrl(), QUrl::fromLocalFile(expectedPath));
    QCOMPARE(key.toUrl().toLocalFile(), expectedPath);
}

// A null pointer is allowed as input and counts as no file.
void TestImageDropView::noMimeData()
{
    QCOMPARE(ImageDropView::draggedFile(nullptr), std::nullopt);
}

// The first drag is completed and the second only enters and leaves, so the path must still be
// clip.mp4, with one notification.
void TestImageDropView::leavingChangesNothing()
{
    const auto first = mime({QStringLiteral("@clip.mp4")});
    bool accepted = false;
    enter(first.get(), &accepted);
    QVERIFY(accepted);
    QVERIFY(drop(first.get()));

    const auto second = mime({QStringLiteral("@b.mp4")});
    enter(second.get(), &accepted);
    QVERIFY(accepted);
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(m_view.get(), &leave);

    QCOMPARE(m_view->filePath(), path(QStringLiteral("clip.mp4")));
    QCOMPARE(m_observer->received.size(), 1);
}

// Each drop needs an entry of its own, because a drop ends the drag in Qt's bookkeeping.
void TestImageDropView::twoDrops()
{
    const QStringList names{QStringLiteral("a.mov"), QStringLiteral("c.mkv")};
    for (const QString &name : names) {
        const auto data = mime({u'@' + name});
        bool accepted = false;
        enter(data.get(), &accepted);
        QVERIFY(accepted);
        QVERIFY(drop(data.get()));
    }
    QCOMPARE(m_view->filePath(), path(QStringLiteral("c.mkv")));
    QCOMPARE(m_observer->received.size(), 2);
    QCOMPARE(m_observer->received.at(0).userInfo.value(QStringLiteral("key")).toUrl(),
             QUrl::fromLocalFile(path(QStringLiteral("a.mov"))));
    QCOMPARE(m_observer->received.at(1).userInfo.value(QStringLiteral("key")).toUrl(),
             QUrl::fromLocalFile(path(QStringLiteral("c.mkv"))));

    // A drop that carries no file leaves the last one in place.
    const auto text = mime({}, QStringLiteral("hello"));
    // Delivered straight to the view, since the entry of plain text is refused and Qt would then
    // hold the drop back.
    QDropEvent direct(QPointF(m_view->rect().center()), Qt::CopyAction, text.get(), Qt::LeftButton, Qt::NoModifier);
    static_cast<QObject *>(m_view.get())->event(&direct);
    QVERIFY(!direct.isAccepted());
    QCOMPARE(m_view->filePath(), path(QStringLiteral("c.mkv")));
    QCOMPARE(m_observer->received.size(), 2);
}

// A single folder takes the same route as several files. One existing entry is enough for the drag
// to be accepted; it is refused only when none exists.
void TestImageDropView::severalFilesOrAFolder_data()
{
    QTest::addColumn<DragList>("entries");
    QTest::addColumn<bool>("enterAccepted");

    QTest::newRow("three files") << DragList{QStringLiteral("@a.mov"), QStringLiteral("@b.mp4"),
                                             QStringLiteral("@c.mkv")}
                                 << true;
    QTest::newRow("a folder") << DragList{QStringLiteral("@folder")} << true;
    QTest::newRow("link to a folder") << DragList{QStringLiteral("@folder link")} << true;
    QTest::newRow("folder, then files") << DragList{QStringLiteral("@folder"), QStringLiteral("@a.mov"),
                                                    QStringLiteral("@b.mp4")}
                                        << true;
    QTest::newRow("one missing, one there")
        << DragList{QStringLiteral("@missing.mp4"), QStringLiteral("@b.mp4")} << true;
    QTest::newRow("all missing") << DragList{QStringLiteral("@missing.mp4"), QStringLiteral("@gone.mp4")} << false;
}

void TestImageDropView::severalFilesOrAFolder()
{
    QFETCH(DragList, entries);
    QFETCH(bool, enterAccepted);

    const std::unique_ptr<QMimeData> data = mime(entries);
    bool accepted = !enterAccepted;
    enter(data.get(), &accepted);
    QCOMPARE(accepted, enterAccepted);
    if (!enterAccepted) {
        QVERIFY(!drop(data.get()));
        QVERIFY(m_observer->forQueue.isEmpty());
        return;
    }
    // One drop, however many files it has, must lead to a single notification.
    QVERIFY(drop(data.get()));
    // Every file in its order, for the queue; nothing for the single-file path.
    QVERIFY(m_observer->received.isEmpty());
    QCOMPARE(m_observer->forQueue.size(), 1);
    // The list mirrors the drag as it was: missing files stay in it, and a folder appears as
    // itself, not as its contents. "folder, then files" thus gives three URLs.
    QVariantList expected;
    for (const QString &entry : entries)
        expected << QUrl::fromLocalFile(path(entry.mid(1)));
    QCOMPARE(m_observer->forQueue.first().userInfo.value(QStringLiteral("keys")).toList(), expected);
}

void TestImageDropView::imageIsFittedAndCentred_data()
{
    QTest::addColumn<bool>("throughPixmap"); // QLabel::setPixmap instead of setImage

    QTest::newRow("setImage") << false;
    QTest::newRow("setPixmap") << true;
}

// The scale is the smaller of 120/200 and 90/50, so 0.6, and the 60 rows left over are split
// evenly above and below.
void TestImageDropView::imageIsFittedAndCentred()
{
    QFETCH(bool, throughPixmap);

    // 200 by 50 into 120 by 90: drawn 120 by 30, from y 30 to 60.
    QImage wide(200, 50, QImage::Format_RGB32);
    wide.fill(Qt::red);
    if (throughPixmap)
        m_view->setPixmap(QPixmap::fromImage(wide));
    else
        m_view->setImage(wide);
    // Gives the uncovered strips a known colour, so white samples mean that no image was drawn
    // there.
    m_view->setAutoFillBackground(true);
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::Window, Qt::white);
    m_view->setPalette(palette);

    const QImage shot = m_view->grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    // Takes view coordinates and converts them to device pixels: at a ratio of 2, (60, 45) reads
    // (120, 90).
    auto at = [&](int x, int y) { return shot.pixelColor(QPoint(x, y) * ratio); };
    QCOMPARE(at(60, 45), QColor(Qt::red));
    // One pixel in from either side must be red, which shows that the image uses the full width.
    QCOMPARE(at(1, 45), QColor(Qt::red));
    QCOMPARE(at(118, 45), QColor(Qt::red));
    QCOMPARE(at(60, 10), QColor(Qt::white));
    QCOMPARE(at(60, 80), QColor(Qt::white));

    if (!throughPixmap) {
        // The view hands back the image at its original size; fitting affects only the drawing. A
        // null image then clears it.
        QCOMPARE(m_view->image(), wide);
        m_view->setImage(QImage());
        QVERIFY(m_view->image().isNull());
        QCOMPARE(m_view->grab().toImage().pixelColor(QPoint(60, 45) * ratio), QColor(Qt::white));
    }
}

// The hint gives way to an image, while the message is drawn with or without one. The last row is
// the control: with no texts, nothing may differ from the background.
void TestImageDropView::texts_data()
{
    QTest::addColumn<QString>("placeholder");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("withImage");
    // Whether anything is drawn across the middle, and along the bottom edge.
    QTest::addColumn<bool>("middle");
    QTest::addColumn<bool>("bottom");

    const QString hint = QStringLiteral("Drop a video here, or press Ctrl+O");
    const QString line = QStringLiteral("No preview: the temporary folder could not be used");
    QTest::newRow("hint on an empty view") << hint << QString() << false << true << false;
    QTest::newRow("an image hides the hint") << hint << QString() << true << false << false;
    QTest::newRow("message on an empty view") << QString() << line << false << false << true;
    QTest::newRow("message over an image") << QString() << line << true << false << true;
    QTest::newRow("neither") << QString() << QString() << false << false << false;
}

void TestImageDropView::texts()
{
    QFETCH(QString, placeholder);
    QFETCH(QString, message);
    QFETCH(bool, withImage);
    QFETCH(bool, middle);
    QFETCH(bool, bottom);

    m_view->resize(320, 120);
    m_view->setAutoFillBackground(true);
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::Window, Qt::white);
    // Black differs from both possible backgrounds, white and red, so text shows up in either
    // case.
    palette.setColor(QPalette::WindowText, Qt::black);
    m_view->setPalette(palette);
    // A set text that was taken back draws nothing.
    m_view->setPlaceholderText(QStringLiteral("earlier"));
    m_view->setMessage(QStringLiteral("earlier"));
    m_view->setPlaceholderText(placeholder);
    m_view->setMessage(message);
    // The same shape as the view, so that it covers all of it.
    QImage red(320, 120, QImage::Format_RGB32);
    red.fill(Qt::red);
    if (withImage)
        m_view->setImage(red);
    // The colour that fills the view when no text is drawn; drawnIn() counts every other colour as
    // text.
    const QColor base = withImage ? QColor(Qt::red) : QColor(Qt::white);

    const QImage shot = m_view->grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    // Covers rows from top up to but not including bottomEdge, and stops at the first pixel that
    // differs.
    const auto drawnIn = [&](int top, int bottomEdge) {
        for (int y = top; y < bottomEdge; ++y) {
            for (int x = 0; x < 320; ++x) {
                if (shot.pixelColor(QPoint(x, y) * ratio) != base)
                    return true;
            }
        }
        return false;
    };
    // In the 120 high view these are the 30 rows around the middle and the last 30 rows, so a text
    // in the wrong place fails one of the two checks.
    QCOMPARE(drawnIn(45, 75), middle);
    QCOMPARE(drawnIn(90, 120), bottom);
}

// Supplies main() with an application object. The moc file is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_MAIN(TestImageDropView)
#include "test_imagedropview.moc"
