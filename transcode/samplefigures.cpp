/*
 * Turns what a sample run leaves behind into frame counts, average frame sizes and stream totals.
 * Parsing starts in readSummary(), which scans the error output; read() passes its result on only
 * when frames were counted. The other two functions correct figures already read: withoutRunOut()
 * takes trailing frames off using a per-frame log, and withFrames() supplies counts from an
 * output's sample tables. No state is kept between calls, and each returns nothing when its
 * sources lack what it needs.
 */
#include "transcode/samplefigures.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <utility>

std::optional<SampleFigures> SampleFigures::read(const QByteArray &errorOutput)
{
    const auto figures = readSummary(errorOutput);
    // readSummary() also succeeds without frame lines, leaving the counts at 0, so that case is
    // turned away here.
    return figures && figures->frames() > 0 ? figures : std::nullopt;
}

std::optional<SampleFigures> SampleFigures::readSummary(const QByteArray &errorOutput)
{
    // At the encoder's close: "[libx264 @ 0x5591b6227540] frame I:1     Avg QP:17.42  size: 23086"
    // (no line for a type it made none of). Then the transcoder's summary, "kB" up to 6.0 and
    // "KiB" after: "video:336kB audio:17kB subtitle:0kB other streams:0kB global headers:0kB
    // muxing overhead: 0.859698%" (or "muxing overhead: unknown").
    static const QRegularExpression frameLine(
        QStringLiteral(R"(frame ([IPB]):\s*(\d+)\s+Avg QP:\s*[-\d.]+\s+size:\s*([\d.]+))"));
    // Case is ignored so that one pattern takes both "kB" and "KiB".
    static const QRegularExpression summary(
        QStringLiteral(R"(video:\s*(\d+)K?i?B\s+audio:\s*(\d+)K?i?B\b.*?muxing overhead:\s*(\S+))"),
        QRegularExpression::CaseInsensitiveOption);
    const QString text = QString::fromUtf8(errorOutput);
    SampleFigures figures;
    // A type reported more than once keeps its last line, since each match overwrites the one
    // before.
    for (auto it = frameLine.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        const qint64 count = match.captured(2).toLongLong();
        const double size = match.captured(3).toDouble();
        const QChar type = match.captured(1).at(0);
        if (type == u'I') {
            figures.iFrames = count;
            figures.iSize = size;
        } else if (type == u'P') {
            figures.pFrames = count;
            figures.pSize = size;
        } else {
            figures.bFrames = count;
            figures.bSize = size;
        }
    }
    // The last summary in the text counts; without one, frame lines alone give no result.
    QRegularExpressionMatch last;
    for (auto it = summary.globalMatch(text); it.hasNext();)
        last = it.next();
    if (!last.hasMatch())
        return std::nullopt;
    figures.videoKiB = last.captured(1).toLongLong();
    figures.audioKiB = last.captured(2).toLongLong();
    QString overhead = last.captured(3);
    if (overhead.endsWith(u'%')) {
        overhead.chop(1);
        bool ok = false;
        const double percent = overhead.toDouble(&ok);
        if (ok)
            figures.muxingOverheadPercent = percent;
    }
    return figures;
}

std::optional<SampleFigures> SampleFigures::withoutRunOut(const SampleFigures &all, const QByteArray &frameLog,
                                                          int runOut)
{
    // One line a frame: "out=  0 st=  0 frame=    21 q= 28.0 f_size=  1829 s_size=  251kB
    // time= 0.792 br=  351.2kbits/s avg_br= 2594.2kbits/s type= P".
    static const QRegularExpression frameLine(QStringLiteral(R"(f_size=\s*(\d+)\b.*\btype=\s*([IPB]))"));
    QList<std::pair<qint64, QChar>> frames;
    // Lines that don't match are skipped, so the run-out is counted in logged frames, not in
    // lines.
    for (const QByteArray &line : frameLog.split('\n')) {
        const auto match = frameLine.match(QString::fromLatin1(line));
        if (match.hasMatch())
            frames.append({match.captured(1).toLongLong(), match.captured(2).at(0)});
    }
    runOut = std::max(runOut, 0);
    if (frames.size() < runOut)
        return std::nullopt;
    SampleFigures figures = all;
    // Takes one frame out of an average by rebuilding the total: 4 frames of 1000 bytes less one
    // of 400 leave 3600 over 3, so 1200. The total is held at 0 or more because a logged size can
    // exceed what the average accounts for.
    const auto drop = [](qint64 &count, double &size, qint64 bytes) {
        if (count <= 0)
            return false;
        const double total = double(count) * size - double(bytes);
        --count;
        size = count > 0 ? std::max(total, 0.0) / double(count) : 0;
        return true;
    };
    for (qsizetype i = frames.size() - runOut; i < frames.size(); ++i) {
        const auto [bytes, type] = frames.at(i);
        const bool dropped = type == u'I'   ? drop(figures.iFrames, figures.iSize, bytes)
                             : type == u'P' ? drop(figures.pFrames, figures.pSize, bytes)
                                            : drop(figures.bFrames, figures.bSize, bytes);
        // The log names a type whose count is already used up, so the two sources disagree.
        if (!dropped)
            return std::nullopt;
    }
    return figures;
}

std::optional<SampleFigures> SampleFigures::withFrames(std::optional<SampleFigures> summary,
                                                       const std::optional<SampleTables> &tables, int runOut)
{
    if (!summary || !tables || !tables->frames || tables->frames->sizes.isEmpty())
        return std::nullopt;
    const SampleTables::Frames &frames = *tables->frames;
    // With 50 frames listed and a run-out of 8, the first 42 are counted.
    const qsizetype counted = frames.sizes.size() - std::max(runOut, 0);
    if (counted <= 0)
        return std::nullopt;
    double keyBytes = 0;
    double otherBytes = 0;
    for (qsizetype i = 0; i < counted; ++i) {
        // A frame beyond the end of the keyframe list counts as a P frame.
        if (i < frames.keyframe.size() && frames.keyframe.at(i)) {
            ++summary->iFrames;
            keyBytes += frames.sizes.at(i);
        } else {
            ++summary->pFrames;
            otherBytes += frames.sizes.at(i);
        }
    }
    // The byte sums start at 0 while the counts add to the summary's own, so the averages hold
    // only if those were 0 on entry.
    summary->iSize = summary->iFrames > 0 ? keyBytes / double(summary->iFrames) : 0;
    summary->pSize = summary->pFrames > 0 ? otherBytes / double(summary->pFrames) : 0;
    return summary;
}
