#pragma once

#include <QByteArray>

#include <optional>

// Reads the transcoder's progress from its standard error stream. The stream arrives in chunks
// that may end anywhere, also inside a status line or inside a character, so the unfinished last
// line of one chunk is kept and read with the next.
class ResizeProgress final
{
public:
    // The time of the latest status line that this chunk completes, with what earlier chunks left
    // unfinished before it; nullopt when none of the lines completed now carries a time.
    std::optional<double> read(const QByteArray &chunk);

    // The time after the last "time=" of lines known to be whole, in seconds; a negative time
    // (before the first frame) counts as 0, and "time=N/A" gives way to an earlier time code.
    // Only bytes are looked at: a header line that is not UTF-8 hides nothing.
    static std::optional<double> elapsedSeconds(const QByteArray &lines);

private:
    QByteArray m_unfinished;
};
