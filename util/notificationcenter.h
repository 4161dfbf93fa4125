#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

struct Notification
{
    QString name;
    QObject *object = nullptr;
    QVariantMap userInfo;
};

// Posted by ImageDropView when a file is dropped on it; userInfo {"key": QUrl of the file}.
// The spelling is the one the observers know; do not correct it.
inline constexpr char fileAddedByDragAndDropNotification[] = "FileAddedByDragAnadDrop";
// Posted instead when several files or a folder are dropped; userInfo {"keys": list of QUrl}.
inline constexpr char filesAddedByDragAndDropNotification[] = "FilesAddedByDragAndDrop";

// A synchronous notification centre: post() calls every matching handler before it returns.
// Used from the main thread only.
class NotificationCenter final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NotificationCenter)

public:
    NotificationCenter();

    static NotificationCenter &defaultCenter();

    // `handler` is called for every post of `name` whose sender is `object` (nullptr: any sender).
    // The registration goes away with `observer`, or with removeObserver().
    void addObserver(QObject *observer, const QString &name, std::function<void(const Notification &)> handler,
                     QObject *object = nullptr);
    // Removes every registration of `observer`.
    void removeObserver(QObject *observer);
    // Observers added by a handler hear from the next post on; observers removed by a handler
    // are not called again, not even later in the same post.
    void post(const QString &name, QObject *object, const QVariantMap &userInfo);

private:
    struct Registration;
    void forgetObserver(QObject *observer);

    QList<std::shared_ptr<Registration>> m_registrations;
};
