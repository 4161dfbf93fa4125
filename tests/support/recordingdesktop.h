#pragma once

#include "app/desktopservices.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

// Stands in for the desktop's player and file manager: notes each request, starts nothing.
class RecordingDesktop final : public DesktopServices
{
public:
    struct Calls
    {
        QStringList opened;
        QList<QUrl> revealed;
    };

    // `calls` outlives the delegate that owns this object.
    explicit RecordingDesktop(Calls *calls);

    void openFile(const QString &path) override;
    void revealFile(const QUrl &url) override;

private:
    Calls *m_calls;
};
