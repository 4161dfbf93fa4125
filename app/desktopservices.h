#pragma once

#include <QObject>

#include <functional>

class QString;
class QUrl;

// The desktop's player and file manager, for the result of a resize. Tests
// replace it, so that no outside program is ever started by them.
class DesktopServices
{
public:
    // Called once with whether the desktop took the request; never after this object is gone.
    using Done = std::function<void(bool taken)>;

    DesktopServices() = default;
    virtual ~DesktopServices();

    // Opens `path` with the desktop's default application for its type (for a video, the
    // default player). Not taken when no application is registered for it.
    virtual void openFile(const QString &path, Done done);

    // Shows `url` selected in the file manager; when no file manager answers that, opens the
    // folder that holds it. Not taken when neither worked. Never waits for the desktop.
    virtual void revealFile(const QUrl &url, Done done);

    Q_DISABLE_COPY_MOVE(DesktopServices)

private:
    // Opens `url` if some application is registered for `mimeType`.
    void openIfHandled(const QUrl &url, const QString &mimeType, Done done);

    // Parent of the lookups under way, so that their answers die with this object.
    QObject m_pending;
};
