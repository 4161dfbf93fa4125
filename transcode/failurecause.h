#pragma once

#include <QString>

// Why a resize failed: one plain sentence for the alert, and the tool's own lines behind it.
struct FailureExplanation
{
    QString sentence;
    // The lines that explain, then the last lines the tool wrote; empty when it wrote nothing.
    QString details;
};

// Reads the transcoder's standard error for the cause users can act on.
namespace FailureCause {

// How the tool ended, and the files it was given, to tell which one a message is about.
struct Run
{
    QString standardError;
    bool crashed = false; // ended by a signal rather than by exiting
    int exitCode = 0;
    QString inputPath;
    QString outputPath;
};

FailureExplanation explain(const Run &run);
// The sentence for a cause the lines name, or empty: the tool exits with 0 after some of them
// ("Error closing file out.mp4: No space left on device").
QString causeOf(const Run &run);
// The lines of `standardError` that explain a failure, then its last lines, as explain() gives them.
QString details(const QString &standardError);

} // namespace FailureCause
