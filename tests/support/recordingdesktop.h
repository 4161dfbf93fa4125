#pragma once

#include "app/desktopservices.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

// Stands in for the desktop's player and file manager: notes each request, starts nothing, and
// answers it from the event loop as the real desktop does.
class RecordingDesktop final : public DesktopServices
{
public:
    struct Calls
    {
        QStringList opened;
        QList<QUrl> revealed;
        // As a desktop with no player and no file manager registered: every request is refused.
        bool refuse = false;
    };

    // `calls` outlives the delegate that owns this object.
    explicit RecordingDesktop(Calls *calls);

    void openFile(const QString &path, Done done) override;
    void revealFile(const QUrl &url, Done done) override;

private:
    void answer(Done done);

    Calls *m_calls;
    // The answers die with this object, as the desktop's do.
    QObject m_context;
};
