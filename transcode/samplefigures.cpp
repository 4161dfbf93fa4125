#include "transcode/samplefigures.h"

#include <QRegularExpression>
#include <QString>

std::optional<SampleFigures> SampleFigures::read(const QByteArray &errorOutput)
{
    const auto figures = readSummary(errorOutput);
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
    static const QRegularExpression summary(
        QStringLiteral(R"(video:\s*(\d+)K?i?B\s+audio:\s*(\d+)K?i?B\b.*?muxing overhead:\s*(\S+))"),
        QRegularExpression::CaseInsensitiveOption);
    const QString text = QString::fromUtf8(errorOutput);
    SampleFigures figures;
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

std::optional<SampleFigures> SampleFigures::withFrames(std::optional<SampleFigures> summary,
                                                       const std::optional<SampleTables> &tables)
{
    if (!summary || !tables || !tables->frames || tables->frames->sizes.isEmpty())
        return std::nullopt;
    const SampleTables::Frames &frames = *tables->frames;
    double keyBytes = 0;
    double otherBytes = 0;
    for (qsizetype i = 0; i < frames.sizes.size(); ++i) {
        if (i < frames.keyframe.size() && frames.keyframe.at(i)) {
            ++summary->iFrames;
            keyBytes += frames.sizes.at(i);
        } else {
            ++summary->pFrames;
            otherBytes += frames.sizes.at(i);
        }
    }
    summary->iSize = summary->iFrames > 0 ? keyBytes / double(summary->iFrames) : 0;
    summary->pSize = summary->pFrames > 0 ? otherBytes / double(summary->pFrames) : 0;
    return summary;
}
