#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <optional>

// What the probe tool says about one media file, condensed. Built once, then read only.
class FileProbe final
{
public:
    // Reads `report` as if the tool had printed it for `path`; runs no tool.
    FileProbe(const QString &path, const QByteArray &report);
    // A record of a file the tool did not describe: only the fields read from the file itself.
    static FileProbe unprobed(const QString &path);

    // `path` made absolute, as every probe sees it.
    static QString absolutePath(const QString &path);
    // Why the tool is not run on this absolute path ("it is not a regular file"); empty when it may be.
    static QString reasonNotToProbe(const QString &absolutePath);
    // The tool's arguments for one absolute path.
    static QStringList toolArguments(const QString &absolutePath);

    // "%.2f"-style HH:MM:SS.FF of a stream duration.
    static QString durationText(double seconds);

    // How long a probe may run before the tool is killed and the file counts as unreadable.
    static constexpr int toolTimeoutMs = 30000;

    bool hasErrors = false;
    // What the tool said went wrong ("Invalid data found when processing input"), when it did.
    std::optional<QString> errorText;
    bool isValidMediaFile = false;
    bool isEncrypted = false;
    qint64 numberOfStreams = 0;
    bool hasVideoTrack = false;
    bool hasAudioTrack = false;
    bool hasSubtitleTrack = false;
    bool hasAudioTrackWhichHasMoreThanTwoChannels = false;
    double duration = 0;
    qint64 bitRate = 0;
    std::optional<qint64> videoWidth;
    std::optional<qint64> videoHeight;
    std::optional<double> videoRatio;
    // How long the main video stream lasts, from its first frame; absent when the report does not say.
    std::optional<double> videoDuration;
    // Frames per second of the main video stream: its average rate ("30000/1001"), else its
    // base rate; absent when neither is a positive fraction ("0/0").
    std::optional<double> videoFrameRate;
    // The most channels of any audio stream, the one the transcoder picks; 0 without audio.
    qint64 audioChannels = 0;
    qint64 tagRotateValue = 0;
    QList<QVariantMap> tracksInfo;
    QList<QMap<QString, QString>> metadata;
    std::optional<quint64> fileSize;
    std::optional<QString> fileSizeHuman;
    std::optional<QString> fileFullPath;
    std::optional<QUrl> fileFullURL;

    // What the transcoder times a seek by, as the report prints them: the container's start time
    // ("0.000000") and the time base ("1/12800") of the video stream it picks for a still. The
    // time base is given only when that stream is unambiguous: one video stream besides covers.
    std::optional<QString> startTimeText;
    std::optional<QString> videoTimeBase;

    // The main video stream's colour as the report tags it ("bt709", "smpte2084", "bt2020");
    // empty when untagged or "unknown".
    QString videoColorSpace;
    QString videoColorTransfer;
    QString videoColorPrimaries;
    // The main video stream's codec and its tag in the container, as the report names them
    // ("hevc" and "hvc1"); empty when it does not say.
    QString videoCodec;
    QString videoCodecTag;
    // Bits per component of its pixel format ("yuv420p10le": 10); 8 when the report does not say.
    int videoBitDepth = 8;
    // A Dolby Vision configuration record rides on the main video stream.
    bool hasDolbyVision = false;

    enum class DynamicRange { Standard, Pq, Hlg, DolbyVision };
    // What an ordinary screen cannot show as it is: a PQ or HLG transfer, or a Dolby Vision record.
    DynamicRange dynamicRange() const;
    // "HDR (HLG)", shown beside the input's size; empty for a standard one.
    static QString dynamicRangeText(DynamicRange range);

    // The recording date the container gives ("2024-05-06T07:08:09.000000Z"), and the QuickTime
    // one with its time zone ("2024-05-06T09:08:09+0200"): the only metadata a resize keeps.
    std::optional<QString> creationTime;
    std::optional<QString> quickTimeCreationDate;

private:
    FileProbe();
    void readFileFields(const QString &path);
    void readReport(const QByteArray &report);
};
