#pragma once

#include <QtGlobal>

class QString;
class QUrl;

// The desktop's player and file manager, for the result of a resize. Tests
// replace it, so that no outside program is ever started by them.
class DesktopServices
{
public:
    DesktopServices() = default;
    virtual ~DesktopServices();

    // Opens `path` with the desktop's default application for it (for a video,
    // the default player). The outcome is not reported.
    virtual void openFile(const QString &path);

    // Shows `url` selected in the file manager, or at least opens the folder that
    // holds it when no file manager answers. Never waits for the desktop.
    virtual void revealFile(const QUrl &url);

    Q_DISABLE_COPY_MOVE(DesktopServices)
};
