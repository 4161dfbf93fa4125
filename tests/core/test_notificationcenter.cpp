/*
 * Checks that posts reach the handlers registered for a name, in order of registration, and that
 * sender filters are respected. It also covers observers that are removed, destroyed or added,
 * some of them while a post is still being delivered. Handlers write to a shared Log, and the
 * slots compare its list of calls with the expected order. Apart from the first slot, each test
 * builds its own center, so no registration carries over to another test.
 */
#include "util/notificationcenter.h"

#include <QObject>
#include <QTest>

#include <memory>

namespace {

const QString nameA = QStringLiteral("A");
const QString nameB = QStringLiteral("B");

// Records what its handlers receive.
struct Log
{
    // One entry is added for each recorded delivery, in order, so this list shows both who was
    // called and when.
    QStringList calls;
    QList<Notification> notifications;

    // Makes a handler that adds its label and the notification to this Log. Several handlers can
    // share one Log, which puts their calls in a single sequence.
    std::function<void(const Notification &)> recorder(const QString &who)
    {
        // The handler holds a pointer to this Log and its own copy of the label. The Log must
        // therefore stay in place as long as a post can still reach the handler.
        return [this, who](const Notification &notification) {
            calls << who;
            notifications << notification;
        };
    }
};

} // namespace

class TestNotificationCenter final : public QObject
{
    Q_OBJECT

private slots:
    void defaultCenterIsOne();
    void deliversToObserversOfTheNameOnly();
    void objectFilter_data();
    void objectFilter();
    void observerDestroyedIsForgotten();
    void removeObserverTakesAllItsRegistrations();
    void removalDuringDelivery_data();
    void removalDuringDelivery();
    void observerDestroysItselfInItsHandler();
    void additionDuringDelivery();
    void nestedPost();
};

void TestNotificationCenter::defaultCenterIsOne()
{
    // Comparing addresses shows that both calls return the same object and not two equal ones.
    QCOMPARE(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}

void TestNotificationCenter::deliversToObserversOfTheNameOnly()
{
    // The center is declared before its observers, so they are destroyed first and the center is
    // still alive when they go.
    NotificationCenter center;
    Log log;
    QObject first, second, other;
    center.addObserver(&first, nameA, log.recorder(QStringLiteral("first")));
    center.addObserver(&second, nameA, log.recorder(QStringLiteral("second")));
    center.addObserver(&other, nameB, log.recorder(QStringLiteral("other")));

    QObject sender;
    const QVariantMap info{{QStringLiteral("key"), 42}};
    center.post(nameA, &sender, info);

    // The order matters as well as the names: "first" was registered before "second". "other"
    // listens for B and must be absent.
    QCOMPARE(log.calls, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    for (const Notification &notification : std::as_const(log.notifications)) {
        QCOMPARE(notification.name, nameA);
        QCOMPARE(notification.object, &sender);
        QCOMPARE(notification.userInfo, info);
    }

    // Names are compared exactly.
    center.post(QStringLiteral("a"), nullptr, {});
    // Still the two calls of the first post, so "a" did not match the observers of "A".
    QCOMPARE(log.calls.size(), 2);
}

void TestNotificationCenter::objectFilter_data()
{
    QTest::addColumn<int>("filter"); // 0 none, 1 sender one, 2 sender two
    QTest::addColumn<int>("poster"); // 0 none, 1 sender one, 2 sender two
    QTest::addColumn<bool>("delivered");

    QTest::newRow("any sender, from one") << 0 << 1 << true;
    QTest::newRow("any sender, from none") << 0 << 0 << true;
    QTest::newRow("only one, from one") << 1 << 1 << true;
    QTest::newRow("only one, from two") << 1 << 2 << false;
    QTest::newRow("only one, from none") << 1 << 0 << false;
}

void TestNotificationCenter::objectFilter()
{
    QFETCH(int, filter);
    QFETCH(int, poster);
    QFETCH(bool, delivered);

    QObject one, two;
    // The numbers in the table are positions in this array, with position 0 standing for no
    // sender. As a filter, a null sender lets through posts from anyone.
    QObject *const senders[] = {nullptr, &one, &two};
    NotificationCenter center;
    Log log;
    QObject observer;
    center.addObserver(&observer, nameA, log.recorder(QStringLiteral("observer")), senders[filter]);
    center.post(nameA, senders[poster], {});
    // A registration for one sender also refuses a post without a sender, so null matches
    // everything as a filter but not as a poster.
    QCOMPARE(log.calls.size(), delivered ? 1 : 0);
}

void TestNotificationCenter::observerDestroyedIsForgotten()
{
    NotificationCenter center;
    Log log;
    QObject stays;
    center.addObserver(&stays, nameA, log.recorder(QStringLiteral("stays")));
    {
        // The inner block ends this observer's life between the two posts, with no call to
        // removeObserver.
        QObject goes;
        center.addObserver(&goes, nameA, log.recorder(QStringLiteral("goes")));
        center.post(nameA, nullptr, {});
    }
    center.post(nameA, nullptr, {});
    // The first post reaches both observers and the second just the one still alive.
    QCOMPARE(log.calls, (QStringList{QStringLiteral("stays"), QStringLiteral("goes"), QStringLiteral("stays")}));
}

void TestNotificationCenter::removeObserverTakesAllItsRegistrations()
{
    NotificationCenter center;
    Log log;
    QObject removed, kept;
    center.addObserver(&removed, nameA, log.recorder(QStringLiteral("removed A")));
    center.addObserver(&removed, nameB, log.recorder(QStringLiteral("removed B")));
    center.addObserver(&kept, nameA, log.recorder(QStringLiteral("kept")));
    center.removeObserver(&removed);
    center.post(nameA, nullptr, {});
    center.post(nameB, nullptr, {});
    // The two posts together give a single call, so one removal took the observer off both names
    // and left its neighbour on A.
    QCOMPARE(log.calls, QStringList{QStringLiteral("kept")});

    // Observing again after a removal works, and destroying the observer later still cleans up.
    auto again = std::make_unique<QObject>();
    // The pointer allows the observer to be destroyed by hand between two posts of B. Only the
    // first of them may be recorded.
    center.addObserver(again.get(), nameB, log.recorder(QStringLiteral("again")));
    center.post(nameB, nullptr, {});
    again.reset();
    center.post(nameB, nullptr, {});
    QCOMPARE(log.calls, (QStringList{QStringLiteral("kept"), QStringLiteral("again")}));
}

void TestNotificationCenter::removalDuringDelivery_data()
{
    QTest::addColumn<bool>("destroy"); // destroy the later observer instead of removing it

    QTest::newRow("removeObserver") << false;
    QTest::newRow("destroyed") << true;
}

void TestNotificationCenter::removalDuringDelivery()
{
    QFETCH(bool, destroy);

    NotificationCenter center;
    Log log;
    QObject first;
    auto later = std::make_unique<QObject>();
    // This handler is registered first, so it runs while "later" is still waiting for its turn in
    // the same delivery.
    center.addObserver(&first, nameA, [&](const Notification &) {
        log.calls << QStringLiteral("first");
        // In the second post the destroyed observer's pointer is already null and the reset does
        // nothing. A removed one still exists and is removed again, which must do no harm.
        if (destroy)
            later.reset();
        else if (later)
            center.removeObserver(later.get());
    });
    center.addObserver(later.get(), nameA, log.recorder(QStringLiteral("later")));

    center.post(nameA, nullptr, {});
    // "later" was registered when the post began but must not be called once it is gone. A center
    // that walks a copy of its list has to check each entry again before calling it.
    QCOMPARE(log.calls, QStringList{QStringLiteral("first")});
    center.post(nameA, nullptr, {});
    QCOMPARE(log.calls, (QStringList{QStringLiteral("first"), QStringLiteral("first")}));
}

void TestNotificationCenter::observerDestroysItselfInItsHandler()
{
    NotificationCenter center;
    Log log;
    // A plain pointer, because the handler deletes the object. An owning pointer would delete it a
    // second time.
    auto *self = new QObject;
    // The log entry is made before the delete, since destroying the observer may also drop this
    // handler and what it captured.
    center.addObserver(self, nameA, [&log, self](const Notification &) {
        log.calls << QStringLiteral("self");
        delete self;
    });
    QObject after;
    center.addObserver(&after, nameA, log.recorder(QStringLiteral("after")));

    center.post(nameA, nullptr, {});
    center.post(nameA, nullptr, {});
    // The delivery goes on to "after" although the current observer vanished in the middle of it,
    // and the second post finds just "after".
    QCOMPARE(log.calls, (QStringList{QStringLiteral("self"), QStringLiteral("after"), QStringLiteral("after")}));
}

void TestNotificationCenter::additionDuringDelivery()
{
    NotificationCenter center;
    Log log;
    QObject adder, added;
    bool addedOnce = false;
    center.addObserver(&adder, nameA, [&](const Notification &) {
        log.calls << QStringLiteral("adder");
        // Without this flag the second post would register "added" once more.
        if (!addedOnce) {
            addedOnce = true;
            center.addObserver(&added, nameA, log.recorder(QStringLiteral("added")));
        }
    });

    center.post(nameA, nullptr, {});
    // An observer added during a delivery waits for the next post and takes no part in the current
    // one.
    QCOMPARE(log.calls, QStringList{QStringLiteral("adder")});
    center.post(nameA, nullptr, {});
    QCOMPARE(log.calls, (QStringList{QStringLiteral("adder"), QStringLiteral("adder"), QStringLiteral("added")}));
}

void TestNotificationCenter::nestedPost()
{
    NotificationCenter center;
    Log log;
    QObject relay, listener;
    // The relay posts again from inside a delivery, and its two entries mark the start and end of
    // that inner post.
    center.addObserver(&relay, nameA, [&](const Notification &notification) {
        log.calls << QStringLiteral("relay in");
        center.post(nameB, nullptr, notification.userInfo);
        log.calls << QStringLiteral("relay out");
    });
    center.addObserver(&listener, nameB, log.recorder(QStringLiteral("listener")));

    center.post(nameA, nullptr, {{QStringLiteral("n"), 1}});
    // "listener" stands between the relay's entries, so a post returns after its handlers have run
    // and is not queued.
    QCOMPARE(log.calls,
             (QStringList{QStringLiteral("relay in"), QStringLiteral("listener"), QStringLiteral("relay out")}));
    QCOMPARE(log.notifications.last().userInfo.value(QStringLiteral("n")).toInt(), 1);
}

QTEST_GUILESS_MAIN(TestNotificationCenter)
#include "test_notificationcenter.moc"
