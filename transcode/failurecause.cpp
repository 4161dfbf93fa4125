#include "transcode/failurecause.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

namespace {

constexpr qsizetype explainingLinesShown = 10;
constexpr qsizetype lastLinesShown = 10;
// A line without breaks (a tool gone wild) must not fill the details window.
constexpr qsizetype lineCharactersShown = 400;

QString tr(const char *text)
{
    return QCoreApplication::translate("FailureCause", text);
}

QStringList linesOf(const QString &standardError)
{
    // Messages end in "\n", status lines in "\r".
    static const QRegularExpression breaks(QStringLiteral("[\r\n]"));
    QStringList lines;
    for (const QString &piece : standardError.split(breaks, Qt::SkipEmptyParts)) {
        const QString line = piece.trimmed();
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

// "[libx264 @ 0x55d0e6cfe200] invalid width x height (16x16386)" becomes "[libx264] invalid ...":
// the address changes with every run and tells the reader nothing.
QString shortened(QString line)
{
    static const QRegularExpression address(QStringLiteral("\\[([^\\]@]*?) @ 0x[0-9a-fA-F]+\\]"));
    line.replace(address, QStringLiteral("[\\1]"));
    if (line.size() > lineCharactersShown)
        line = line.left(lineCharactersShown) + u'…';
    return line;
}

bool isStatusLine(const QString &line)
{
    // "frame=   25 fps=0.0 q=0.0 size=       0kB time=00:00:01.00 bitrate=N/A speed=   0x"
    return line.startsWith(u"frame=") || line.startsWith(u"size=");
}

// What the tool writes when a run cannot go on, as ffmpeg 5.1 words it.
const QStringList &diskFull()
{
    static const QStringList words{QStringLiteral("No space left on device"), QStringLiteral("Disk quota exceeded")};
    return words;
}
const QStringList &oddSize()
{
    static const QStringList words{QStringLiteral("width not divisible by 2"),
                                   QStringLiteral("height not divisible by 2")};
    return words;
}
const QStringList &sizeRefused()
{
    // libx264 above 16384 a side, libavutil above its area limit, the scaler at extreme shapes:
    //   [libx264 @ 0x…] invalid width x height (16386x2)
    //   [libx264 @ 0x…] [IMGUTILS @ 0x…] Picture size 16384x16384 is invalid
    //   [Parsed_scale_0 @ 0x…] Failed to configure output pad on Parsed_scale_0
    static const QStringList words{QStringLiteral("invalid width x height"), QStringLiteral("Picture size"),
                                   QStringLiteral("Failed to configure output pad")};
    return words;
}
const QStringList &inputDamaged()
{
    static const QStringList words{QStringLiteral("Invalid data found when processing input"),
                                   QStringLiteral("Error while decoding"),
                                   QStringLiteral("partial file"),
                                   QStringLiteral("moov atom not found"),
                                   QStringLiteral("corrupt input packet"),
                                   QStringLiteral("Input/output error")};
    return words;
}
// x264 on its two-pass logs: "can't open stats file", "stats file could not be written to".
const QString statsFile = QStringLiteral("stats file");
const QString readOnly = QStringLiteral("Read-only file system");
const QString permissionDenied = QStringLiteral("Permission denied");
const QString noSuchFile = QStringLiteral("No such file or directory");

bool containsAny(const QString &line, const QStringList &words)
{
    for (const QString &word : words) {
        if (line.contains(word))
            return true;
    }
    return false;
}

bool isExplaining(const QString &line)
{
    // The tool's closing line says only that something above went wrong.
    if (line == u"Conversion failed!")
        return false;
    if (containsAny(line, diskFull()) || containsAny(line, oddSize()) || containsAny(line, sizeRefused())
        || containsAny(line, inputDamaged()) || line.contains(readOnly) || line.contains(permissionDenied)
        || line.contains(noSuchFile) || line.contains(statsFile)) {
        return true;
    }
    // Other error lines: "Error initializing output stream 0:0 -- …", "Failed to inject frame …: Invalid argument".
    return line.contains(u"rror") || line.contains(u"ailed") || line.contains(u"nvalid")
           || line.contains(u"received signal");
}

// The first line holding one of `words`, or empty.
QString firstWith(const QStringList &lines, const QStringList &words)
{
    for (const QString &line : lines) {
        if (containsAny(line, words))
            return line;
    }
    return {};
}

bool names(const QString &line, const QString &path)
{
    return !path.isEmpty() && line.contains(path);
}

QString causeIn(const FailureCause::Run &run, const QStringList &lines)
{
    if (run.crashed)
        return tr("The resize tool stopped unexpectedly.");
    if (!firstWith(lines, diskFull()).isEmpty())
        return tr("The disk is full: the resized video could not be written.");
    if (!firstWith(lines, {readOnly}).isEmpty())
        return tr("The output folder is read-only: the resized video could not be written.");
    if (const QString line = firstWith(lines, {permissionDenied}); !line.isEmpty()) {
        return names(line, run.inputPath) ? tr("The input video could not be read: permission was denied.")
                                          : tr("The resized video could not be written: permission was denied.");
    }
    if (const QString line = firstWith(lines, {noSuchFile}); !line.isEmpty()) {
        if (names(line, run.outputPath))
            return tr("The output folder is gone: the resized video could not be written.");
        if (names(line, run.inputPath))
            return tr("The input video is no longer there.");
        return tr("A file the resize needs could not be found.");
    }
    if (!firstWith(lines, oddSize()).isEmpty())
        return tr("The encoder does not accept this frame size: the width and height must be divisible by 2.");
    if (!firstWith(lines, sizeRefused()).isEmpty())
        return tr("The encoder does not accept this frame size.");
    if (!firstWith(lines, inputDamaged()).isEmpty())
        return tr("The input video could not be read: it is damaged or not a video.");
    // "Exiting normally, received signal 15." and status 255: a stop from outside, not the application's.
    static const QRegularExpression signal(QStringLiteral("received signal (\\d+)"));
    for (const QString &line : lines) {
        if (const QRegularExpressionMatch match = signal.match(line); match.hasMatch())
            return tr("The resize tool was stopped by another program (signal %1).").arg(match.captured(1));
    }
    return {};
}

} // namespace

namespace FailureCause {

FailureExplanation explain(const Run &run)
{
    QString sentence = causeOf(run);
    if (sentence.isEmpty())
        sentence = tr("The resize tool stopped with an error.");
    return {sentence, details(run.standardError)};
}

QString causeOf(const Run &run)
{
    return causeIn(run, linesOf(run.standardError));
}

QString passLogCause(const Run &run, const QString &folder, bool folderFull)
{
    if (folder.isEmpty())
        return {};
    const QStringList lines = linesOf(run.standardError);
    const bool logsUnwritten = !firstWith(lines, {statsFile}).isEmpty();
    if (folderFull && (logsUnwritten || !names(firstWith(lines, diskFull()), run.outputPath)))
        return tr("The temporary folder's disk is full: the encoder's logs could not be written in “%1”.").arg(folder);
    if (logsUnwritten)
        return tr("The encoder's logs could not be written in the temporary folder “%1”.").arg(folder);
    return {};
}

QString details(const QString &standardError)
{
    const QStringList lines = linesOf(standardError);

    QStringList explaining;
    qsizetype unshown = 0;
    for (const QString &line : lines) {
        if (!isExplaining(line))
            continue;
        const QString shown = shortened(line);
        if (explaining.contains(shown))
            continue;
        if (explaining.size() < explainingLinesShown)
            explaining.append(shown);
        else
            ++unshown;
    }
    if (unshown > 0)
        explaining.append(tr("… and %1 more lines like these").arg(unshown));

    // The last lines as the tool left them, a run of status lines cut to its last one.
    QStringList last;
    for (qsizetype i = lines.size() - 1; i >= 0 && last.size() < lastLinesShown; --i) {
        const bool status = isStatusLine(lines[i]);
        if (status && i + 1 < lines.size() && isStatusLine(lines[i + 1]))
            continue;
        last.prepend(shortened(lines[i]));
    }

    if (explaining.isEmpty())
        return last.join(u'\n');
    return explaining.join(u'\n') + QStringLiteral("\n\n") + last.join(u'\n');
}

} // namespace FailureCause
