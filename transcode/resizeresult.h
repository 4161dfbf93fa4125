#pragma once

#include <QMetaType>
#include <QString>

// How one resize run ended.
struct ResizeResult
{
    bool started = false;    // the child was launched
    bool cancelled = false;  // cancel() was called for this job
    bool normalExit = false; // exited by itself (not crashed/killed)
    int exitCode = -1;
    QString errorText; // why it could not start, or that it crashed, for the user
    // Standard error of the run; only its last 64 KiB when it was longer, then from a line start.
    QString standardError;

    bool succeeded() const;
};

Q_DECLARE_METATYPE(ResizeResult)
