#include "app/desktopservices.h"

#include "util/toolrun.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace {
// The desktop's database answers at once; one that does not is no help to a user who clicked.
constexpr int lookupTimeLimitMs = 10000;
} // namespace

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
    auto *lookup = new ToolRun(&m_pending);
    lookup->setProgram(query);
    lookup->setArguments({QStringLiteral("query"), QStringLiteral("default"), mimeType});
    lookup->setStandardOutput(ToolRun::Channel::Collect);
    lookup->setTimeLimitMs(lookupTimeLimitMs);
    QObject::connect(
        lookup, &ToolRun::finished, lookup, [lookup, url, done = std::move(done)](const ToolRun::Result &result) {
            lookup->deleteLater();
            done(result.succeeded() && !result.standardOutput.trimmed().isEmpty() && QDesktopServices::openUrl(url));
        });
    lookup->start();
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
                     [this, folder, done = std::move(done)](QDBusPendingCallWatcher *finished) {
                         finished->deleteLater();
                         if (finished->isError())
                             openIfHandled(folder, QStringLiteral("inode/directory"), done);
                         else
                             done(true);
                     });
}
