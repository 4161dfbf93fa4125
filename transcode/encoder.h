#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The video encoders a resize can write with, named by what the user will do with the file.
enum class Encoder { H264, H265, Av1 };

// What each encoder is called, and the pieces of the transcoder's argument list it brings.
struct Encoders
{
    // In the order the choice shows them; H.264 first, the default.
    static QList<Encoder> all();
    // The name kept in the settings: "h264", "h265", "av1"; nothing for any other text.
    static QString key(Encoder encoder);
    static std::optional<Encoder> fromKey(const QString &key);
    // The choice last made, as the settings keep it (H.264 when none or an unknown one is kept).
    static Encoder remembered();
    static void remember(Encoder encoder);
    // "Plays everywhere (H.264)".
    static QString choiceText(Encoder encoder);
    // "H.264".
    static QString shortName(Encoder encoder);
    // The probe's name of what it writes: "h264", "hevc", "av1"; and its mp4 tag.
    static QString codecName(Encoder encoder);
    static QString codecTag(Encoder encoder);

    // Before the output, for a run at the encoder's usual quality. Empty for H.264: the mp4
    // muxer's default encoder at its own defaults.
    static QStringList qualityArguments(Encoder encoder);
    // Before the output, for a run at an average rate: the encoder named, and for two passes the
    // pass (1 or 2) with the log at PREFIX-0.log; pass 0 is one pass alone.
    static QStringList rateArguments(Encoder encoder, qint64 videoBitsPerSecond, int pass,
                                     const QString &passLogPrefix);
    // Whether a size limit is met with two passes through the tool; otherwise one pass at the
    // rate, checked and retried like a second pass. H.265 gives up its passes for a log path
    // that its option text cannot carry.
    static bool hasTwoPasses(Encoder encoder, const QString &passLogPrefix = {});
    // Why the encoder cannot make this frame size, beyond the limits every encoder shares; empty
    // when it can.
    static QString sizeRefusal(Encoder encoder, qint64 width, qint64 height);
};
