#include "app/desktopservices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QUrl>

DesktopServices::~DesktopServices()
{
    // No answer may reach a caller that is going away.
    for (QObject *child : m_pending.children())
        child->disconnect();
}

void DesktopServices::openFile(const QString &path, Done done)
{
    const QUrl url = QUrl::fromLocalFile(path);
    openIfHandled(url, QMimeDatabase().mimeTypeForFile(path).name(), std::move(done));
}

void DesktopServices::openIfHandled(const QUrl &url, const QString &mimeType, Done done)
{
    // xdg-open starts some program even when nothing is registered for the type, and reports
    // nothing back; asking the desktop's own database first is what tells "no player" apart.
    const QString query = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (query.isEmpty()) {
        done(QDesktopServices::openUrl(url));
        return;
    }
    auto *lookup = new QProcess(&m_pending);
    lookup->setStandardInputFile(QProcess::nullDevice());
    QObject::connect(lookup, &QProcess::finished, lookup, [lookup, url, done] {
        const bool registered = lookup->exitStatus() == QProcess::NormalExit && lookup->exitCode() == 0
                                && !lookup->readAllStandardOutput().trimmed().isEmpty();
        lookup->deleteLater();
        done(registered && QDesktopServices::openUrl(url));
    });
    QObject::connect(lookup, &QProcess::errorOccurred, lookup, [lookup, done](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        lookup->deleteLater();
        done(false);
    });
    lookup->start(query, {QStringLiteral("query"), QStringLiteral("default"), mimeType});
}

void DesktopServices::revealFile(const QUrl &url, Done done)
{
    const QUrl folder = url.adjusted(QUrl::RemoveFilename);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openIfHandled(folder, QStringLiteral("inode/directory"), std::move(done));
        return;
    }

    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // Encoded, so that a name with spaces or '#' reaches the file manager as a valid URI.
    call << QStringList{url.toString(QUrl::FullyEncoded)} << QString();

    // Asynchronous: activating a file manager can take seconds, and the window
    // must not freeze meanwhile. A name that nobody owns or can activate comes
    // back as an error reply (ServiceUnknown), like any other failure.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), &m_pending);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [this, folder, done](QDBusPendingCallWatcher *finished) {
                         finished->deleteLater();
                         if (finished->isError())
                             openIfHandled(folder, QStringLiteral("inode/directory"), done);
                         else
                             done(true);
                     });
}
