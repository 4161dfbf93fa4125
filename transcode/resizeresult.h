#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

// How one resize run ended.
struct ResizeResult
{
    bool started = false;    // the child was launched
    bool cancelled = false;  // cancel() was called for this job
    bool normalExit = false; // exited by itself (not crashed/killed)
    int exitCode = -1;
    QString errorText;       // why it could not start, or that it crashed, for the user
    QStringList stderrTail;  // the last (at most 10) non-empty lines of standard error

    bool succeeded() const;
};

Q_DECLARE_METATYPE(ResizeResult)
