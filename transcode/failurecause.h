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
// The sentence for a failed pass whose two-pass logs were to go in `folder`, or empty: the disk
// of that folder is full (`folderFull`, as the caller found it after the run), or the encoder says
// it could not write them ("[libx264 @ 0x…] ratecontrol_end: stats file could not be written
// to", which names no cause). A full disk the lines name at the output is left to causeOf().
QString passLogCause(const Run &run, const QString &folder, bool folderFull);
// The lines of `standardError` that explain a failure, then its last lines, as explain() gives them.
QString details(const QString &standardError);

} // namespace FailureCause
