#pragma once

#include "transcode/resizerequest.h"

#include <QString>
#include <QStringList>

class FileProbe;

// The colour an output is tagged with, in the transcoder's names ("bt709", "smpte170m").
struct ColourTags
{
    QString matrix;
    QString primaries;
    QString transfer;
    bool operator==(const ColourTags &) const = default;
};
// The input's own tags; what it leaves untagged follows its matrix, else the convention for its
// frame size (HD: BT.709; 576 and 288 lines: BT.470BG; other SD: SMPTE 170M). A PQ or HLG input
// is tone-mapped, so its output is BT.709.
ColourTags outputColour(const FileProbe &probe);
// The filters that turn a PQ or HLG picture into 8-bit SDR BT.709 as an ordinary screen shows it;
// empty for a standard input. The stills and the resize use the same.
QString toneMapFilter(const FileProbe &probe);

// The transcoder's argument list for one resize (without the tool's own path). Reads nothing but
// its arguments.
QStringList resizeArgumentList(const FileProbe &probe, const QString &inputPath, const QString &outputPath,
                               const ResizeRequest &request);
// The same, printed as one line: the list of a resize that runs.
QStringList resizeArguments(const FileProbe &probe, const QString &inputPath, const QString &outputPath,
                            const ResizeRequest &request);

// The two runs of a resize that aims at a size, each the list above with the encoders named and
// an average video rate: the first writes only its log (PREFIX-0.log and the encoder's own files
// beside it), no audio and no file; the second reads that log and writes the output. For an
// encoder without two passes (Encoders::hasTwoPasses) the first list is empty and the second is
// one pass at the rate.
QStringList fitFirstPassArguments(const FileProbe &probe, const QString &inputPath, const ResizeRequest &request,
                                  const QString &passLogPrefix, qint64 videoBitsPerSecond);
// An audio rate of 0 leaves the audio out of the list, for an input without audio.
QStringList fitSecondPassArguments(const FileProbe &probe, const QString &inputPath, const QString &outputPath,
                                   const ResizeRequest &request, const QString &passLogPrefix,
                                   qint64 videoBitsPerSecond, qint64 audioBitsPerSecond);

// ["a", "b \"c\""]: the form in which an argument list is printed.
QString argumentLine(const QStringList &arguments);
