/*
 * Delivers named notifications by direct calls inside post(), with no event loop in between. A
 * registration is shared by the centre's list and by the copy each running post() makes; its
 * `removed` mark tells those copies what has left the list. Both ways out, removeObserver() and
 * the observer's destruction, end in forgetObserver().
 */
#include "util/notificationcenter.h"

struct NotificationCenter::Registration
{
    QObject *observer;
    QString name;
    std::function<void(const Notification &)> handler;
    QObject *object;
    // Set when removed, so that a post already under way skips it.
    bool removed = false;
};

NotificationCenter::NotificationCenter() = default;

NotificationCenter &NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

void NotificationCenter::addObserver(QObject *observer, const QString &name,
                                     std::function<void(const Notification &)> handler, QObject *object)
{
    // An empty handler is refused here, as calling one in post() would throw.
    if (!observer || !handler)
        return;
    auto registration = std::make_shared<Registration>();
    registration->observer = observer;
    registration->name = name;
    registration->handler = std::move(handler);
    registration->object = object;
    // One observer may register many times, even for the same name, and each registration is
    // called; the unique connection below still stays single.
    m_registrations.append(std::move(registration));
    // Direct, so that the registration is gone before the observer's memory is.
    connect(observer, &QObject::destroyed, this, &NotificationCenter::forgetObserver,
            static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::UniqueConnection));
}

void NotificationCenter::removeObserver(QObject *observer)
{
    if (!observer)
        return;
    disconnect(observer, &QObject::destroyed, this, &NotificationCenter::forgetObserver);
    forgetObserver(observer);
}

void NotificationCenter::forgetObserver(QObject *observer)
{
    // The observer is only compared by address: when destroyed() brings it here, its derived parts
    // are already gone.
    m_registrations.removeIf([observer](const std::shared_ptr<Registration> &registration) {
        if (registration->observer != observer)
            return false;
        registration->removed = true;
        return true;
    });
}

void NotificationCenter::post(const QString &name, QObject *object, const QVariantMap &userInfo)
{
    // Handlers may add or remove observers, so deliver from a copy, checked before each call.
    QList<std::shared_ptr<Registration>> matching;
    for (const auto &registration : std::as_const(m_registrations)) {
        if (registration->name == name && (!registration->object || registration->object == object))
            matching.append(registration);
    }
    const Notification notification{name, object, userInfo};
    // Called in the order of registration. The copy also keeps a handler alive while it runs, even
    // if it removes its own observer.
    for (const auto &registration : std::as_const(matching)) {
        if (!registration->removed)
            registration->handler(notification);
    }
}
