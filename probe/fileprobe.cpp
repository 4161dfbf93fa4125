/*
 * Turns the JSON that ffprobe prints about a file into a FileProbe record, and supplies the
 * arguments for that run. The constructor reads the file's own fields first, then readReport()
 * decides whether the report describes valid media and only then fills in the stream, container
 * and tag fields. The order matters: the first video stream with a frame rate sets the main
 * geometry, and the track summaries, built last, read that geometry and may replace it through
 * classifyTrack(). unprobed() stops after the file's own fields.
 */
#include "probe/fileprobe.h"

#include "probe/reportvalue.h"
#include "util/diagnostics.h"
#include "util/mediatools.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <sys/stat.h>

using namespace ReportValue;

namespace {

// The size of the item at the path itself; a symbolic link is not followed.
std::optional<quint64> sizeOfItem(const QString &path)
{
    struct stat attributes
    { };
    if (::lstat(QFile::encodeName(path).constData(), &attributes) != 0) {
        // Copied at once, because building the message may itself change errno.
        const int error = errno;
        Diagnostics::printLine(QStringLiteral("Failed to get file attributes for local path: %1 with error: %2")
                                   .arg(path, qt_error_string(error)));
        return std::nullopt;
    }
    if (attributes.st_size < 0) {
        Diagnostics::printLine(QStringLiteral("Failed to get a size attribute from path: %1").arg(path));
        return std::nullopt;
    }
    return quint64(attributes.st_size);
}

// The last dot of the file name decides: "a.tar.GZ" gives "gz" and ".txt" gives "txt". A name
// without a dot, or ending in one, gives an empty string.
QString extensionOf(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

QJsonValue rotateTag(const QJsonValue &stream)
{
    return stream[u"tags"][u"rotate"];
}

// ffprobe 5.1 writes no "rotate" tag; a rotated stream carries a display matrix
// with a counter-clockwise angle instead:
//   "side_data_list": [ { "side_data_type": "Display Matrix", ..., "rotation": -90 } ]
QJsonValue displayMatrixRotation(const QJsonValue &stream)
{
    const QJsonValue sideData = stream[u"side_data_list"];
    for (qint64 i = 0, n = sideData.isArray() ? count(sideData) : 0; i < n; ++i) {
        const QJsonValue entry = sideData[i];
        // The first display matrix settles it, even when it has no "rotation"; the result is then
        // Undefined, as it is without a matrix.
        if (equals(entry[u"side_data_type"], u"Display Matrix"))
            return entry[u"rotation"];
    }
    return QJsonValue(QJsonValue::Undefined);
}

// True when width and height change places on display; a half turn does not count. A tag with some
// other value does not end the search: the matrix is still asked.
bool isQuarterTurn(const QJsonValue &stream)
{
    const QJsonValue tag = rotateTag(stream);
    if (equals(tag, u"90") || equals(tag, u"270"))
        return true;
    const double matrix = number(displayMatrixRotation(stream));
    return matrix == 90 || matrix == -90 || matrix == 270 || matrix == -270;
}

// The tag's clockwise degrees; without a tag, the display matrix's angle turned clockwise.
qint64 clockwiseRotation(const QJsonValue &stream)
{
    const QJsonValue tag = rotateTag(stream);
    if (!isNull(tag))
        return integer(tag);
    // The remainder keeps its sign, so this lies between -359 and 359 and the next line brings it
    // into 0 to 359. An angle of -90 gives 450 % 360 = 90, an angle of 90 gives 270, and 0 gives
    // 360 % 360 = 0.
    const qint64 counterClockwise = integer(displayMatrixRotation(stream)) % 360;
    return (360 - counterClockwise) % 360;
}

bool isVideo(const QJsonValue &stream)
{
    return equals(stream[u"codec_type"], u"video");
}

// ffprobe writes "0/0" where a stream has no average rate, as for a cover picture, so this test
// separates moving video from stills.
bool hasFrameRate(const QJsonValue &stream)
{
    return !equals(stream[u"avg_frame_rate"], u"0/0");
}

// Matroska gives no stream duration, only a tag with the stream's end time, start included:
//   "start_time": "5.000000", "tags": { "DURATION": "00:00:08.000000000" }
std::optional<double> streamDuration(const QJsonValue &stream)
{
    // The stream's own value wins when it is usable; zero, negative, NaN and infinite values go on
    // to the tag.
    if (const double seconds = number(stream[u"duration"]); seconds > 0 && std::isfinite(seconds))
        return seconds;
    const QStringList clock = text(stream[u"tags"][u"DURATION"]).split(u':');
    if (clock.size() != 3)
        return std::nullopt;
    bool hoursOk = false;
    bool minutesOk = false;
    bool secondsOk = false;
    // For "00:00:08.000000000" this is 0 + 0 + 8 = 8 seconds, and a start of 5 seconds leaves a
    // duration of 3.
    const double end = clock[0].toLongLong(&hoursOk) * 3600.0 + clock[1].toLongLong(&minutesOk) * 60.0
                       + clock[2].toDouble(&secondsOk);
    if (!hoursOk || !minutesOk || !secondsOk)
        return std::nullopt;
    // The tag holds an end time, so the start has to come off. A negative start is taken as 0 and
    // does not lengthen the stream; with 0.0 as the first argument, std::max turns a NaN into 0
    // too.
    const double seconds = end - std::max(0.0, number(stream[u"start_time"]));
    if (seconds <= 0 || !std::isfinite(seconds))
        return std::nullopt;
    return seconds;
}

// "25/1", "30000/1001"; "0/0", "N/A" and a zero or negative rate are none.
std::optional<double> frameRate(const QJsonValue &value)
{
    const QStringList parts = text(value).split(u'/');
    if (parts.size() != 2)
        return std::nullopt;
    bool numeratorOk = false;
    bool denominatorOk = false;
    const double numerator = parts[0].toDouble(&numeratorOk);
    const double denominator = parts[1].toDouble(&denominatorOk);
    if (!numeratorOk || !denominatorOk || numerator <= 0 || denominator <= 0)
        return std::nullopt;
    const double rate = numerator / denominator;
    // "30000/1001" gives about 29.97. A quotient that overflows or is NaN counts as no rate.
    return std::isfinite(rate) ? std::optional<double>(rate) : std::nullopt;
}

// hasSubtitleTrack and the "Subtitle" track type both rest on this test, which keeps the flag and
// the summaries in agreement.
bool isSubtitle(const QJsonValue &stream)
{
    return equals(stream[u"codec_type"], u"subtitle") && !equals(stream[u"codec_tag_string"], u"text")
           && !isNull(stream[u"codec_name"]);
}

// A missing side leaves its place empty: a width of 1920 alone gives "1920x".
QString sizeText(const std::optional<qint64> &width, const std::optional<qint64> &height)
{
    const auto side = [](const std::optional<qint64> &value) { return value ? QString::number(*value) : QString(); };
    return side(width) + u'x' + side(height);
}

// Replaces the record's size and ratio with those of this stream. classifyTrack() calls it for
// each matching stream, so when there are several the last one's size remains. The rotation, codec
// and frame rate that readReport() took from the main stream are left alone.
void refineGeometry(const QJsonValue &stream, FileProbe &record)
{
    record.hasVideoTrack = true;
    record.videoWidth = optionalInteger(stream[u"width"]);
    record.videoHeight = optionalInteger(stream[u"height"]);
    if (isQuarterTurn(stream)) {
        record.videoWidth = integer(stream[u"height"]);
        record.videoHeight = integer(stream[u"width"]);
    }
    // Without both sides there is no ratio to give.
    if (record.videoWidth && record.videoHeight)
        record.videoRatio = double(*record.videoWidth) / double(*record.videoHeight);
    else
        record.videoRatio.reset();
}

// The order of the tests decides the type, and the call is not a pure lookup: it can change the
// record's geometry.
QString classifyTrack(const QJsonValue &stream, FileProbe &record)
{
    const QJsonValue codec = stream[u"codec_name"];
    const QJsonValue tagString = stream[u"codec_tag_string"];
    const bool video = isVideo(stream);

    // Has to come before the frame rate test, which would call such a picture "Video" if it
    // carried a rate.
    if (video && equals(codec, u"mjpeg") && equals(tagString, u"jpeg"))
        return QStringLiteral("Other");
    // These codecs count as video even with an average rate of "0/0", and they alone update the
    // geometry.
    if (video
        && (equals(codec, u"h264") || equals(codec, u"theora")
            || (equals(codec, u"wmv3") && equals(tagString, u"WMV3")))) {
        refineGeometry(stream, record);
        return QStringLiteral("Video");
    }
    if (video && hasFrameRate(stream))
        return QStringLiteral("Video");
    if (equals(stream[u"codec_type"], u"audio"))
        return QStringLiteral("Audio");
    if (isSubtitle(stream))
        return QStringLiteral("Subtitle");
    // Video with a frame rate has already returned, so only stills get this far. "[0][0][0][0]" is
    // how ffprobe prints an empty codec tag.
    if (video && equals(tagString, u"[0][0][0][0]") && (equals(codec, u"mjpeg") || equals(codec, u"png")))
        return QStringLiteral("Poster");
    return QStringLiteral("Other");
}

QVariantMap trackSummary(const QJsonValue &stream, FileProbe &record)
{
    const QString codec = text(stream[u"codec_name"]);
    const QString id = text(stream[u"index"]);
    const double trackDuration = number(stream[u"duration"]);
    const QString language = text(stream[u"tags"][u"language"]);
    const QVariantMap dictionary = stream.toObject().toVariantMap();

    // Must run before the size text is built, since it may replace the width and height read
    // there.
    const QString type = classifyTrack(stream, record);
    QString specialInfo;
    if (type == u"Video")
        specialInfo = sizeText(record.videoWidth, record.videoHeight);
    else if (type == u"Audio")
        specialInfo = text(stream[u"channel_layout"]);
    else if (type == u"Subtitle")
        specialInfo = language;
    else if (type == u"Poster")
        specialInfo = text(stream[u"width"]) + u'x' + text(stream[u"height"]);
    else
        specialInfo = text(stream[u"codec_tag_string"]);

    // The fuzz target for this class checks for exactly nine entries, so a key added or dropped
    // here has to be matched there.
    return {
        {QStringLiteral("trackType"), type},
        {QStringLiteral("trackCodec"), codec},
        {QStringLiteral("trackID"), id},
        {QStringLiteral("trackPresentInfile"), record.fileFullPath.value_or(QString())},
        {QStringLiteral("trackSpecialInfo"), specialInfo},
        {QStringLiteral("trackDuration"), trackDuration},
        {QStringLiteral("trackDurationHuman"), FileProbe::durationText(trackDuration)},
        {QStringLiteral("trackLanguage"), language},
        {QStringLiteral("trackDictionary"), dictionary},
    };
}

// Every entry is added whether or not its tag exists, so the list has the same twelve keys in the
// same order for any valid file. The fuzz target checks that count.
QList<QMap<QString, QString>> metadataOf(const QJsonValue &tags)
{
    QList<QMap<QString, QString>> metadata;
    const auto add = [&metadata](const QString &key, const QString &value) {
        metadata.append({{QStringLiteral("key"), key}, {QStringLiteral("value"), value}});
    };
    add(QStringLiteral("Title"), text(tags[u"title"]));
    add(QStringLiteral("Tagline"), text(tags[u"description"]));
    add(QStringLiteral("Synopsis"), text(tags[u"synopsis"]));
    add(QStringLiteral("Release Date"), text(tags[u"date"]));
    add(QStringLiteral("Genre"), text(tags[u"genre"]));
    add(QStringLiteral("HD"), integer(tags[u"hd_video"]) == 1 ? QStringLiteral("Yes") : QStringLiteral("No"));
    // Only the value 9 is given a name; others leave the text empty, unlike "HD", which then says
    // "No".
    add(QStringLiteral("Media Kind"), integer(tags[u"media_type"]) == 9 ? QStringLiteral("Movie") : QString());
    add(QStringLiteral("Composer"), text(tags[u"composer"]));
    add(QStringLiteral("Rating"), text(tags[u"iTunEXTC"]));
    add(QStringLiteral("Encoder"), text(tags[u"encoder"]));
    add(QStringLiteral("Copyright"), text(tags[u"copyright"]));
    add(QStringLiteral("Comment"), text(tags[u"comment"]));
    return metadata;
}

// "unknown", "unspecified" and "reserved" say as little as no tag.
QString colourTag(const QJsonValue &value)
{
    const QString tag = text(value);
    return tag == u"unknown" || tag == u"unspecified" || tag == u"reserved" ? QString() : tag;
}

// ffprobe 5.1 shows a Dolby Vision stream's record among its side data:
//   "side_data_list": [ { "side_data_type": "DOVI configuration record", "dv_profile": 8, ... } ]
bool hasDolbyVisionRecord(const QJsonValue &stream)
{
    const QJsonValue sideData = stream[u"side_data_list"];
    for (qint64 i = 0, n = sideData.isArray() ? count(sideData) : 0; i < n; ++i) {
        if (equals(sideData[i][u"side_data_type"], u"DOVI configuration record"))
            return true;
    }
    return false;
}

// The depth a pixel format's name ends with: "yuv420p10le", "p010le", "gray12be"; a name that gives
// the whole pixel's bits ("rgb48le") is read as 16. None: 8.
int bitDepthOf(const QString &pixelFormat)
{
    QStringView name(pixelFormat);
    // Only names with a byte order suffix are read further. "yuv420p" and "rgb24" stop here, so
    // the 24, which counts the whole pixel, is not taken for a depth.
    if (!name.endsWith(u"le") && !name.endsWith(u"be"))
        return 8;
    name.chop(2);
    qsizetype digits = 0;
    while (digits < name.size() && name[name.size() - 1 - digits].isDigit())
        ++digits;
    // "yuv420p10le" is now "yuv420p10", whose last two digits give 10; "p010" gives "010", also
    // 10. No digits, or a number too large for an int, reads as 0 and ends as 8.
    const int bits = name.right(digits).toInt();
    return bits <= 8 ? 8 : std::min(bits, 16);
}

std::optional<QString> tagText(const QJsonValue &tags, QStringView key)
{
    const QJsonValue value = tags[key];
    // A number or an empty string counts as no tag, so a value that is present has text in it.
    return value.isString() && !value.toString().isEmpty() ? std::optional<QString>(value.toString()) : std::nullopt;
}

} // namespace

FileProbe::FileProbe() = default;

FileProbe::DynamicRange FileProbe::dynamicRange() const
{
    // Asked first, because a Dolby Vision stream may also name the PQ or HLG transfer and would
    // otherwise be reported as that.
    if (hasDolbyVision)
        return DynamicRange::DolbyVision;
    if (videoColorTransfer == u"smpte2084")
        return DynamicRange::Pq;
    if (videoColorTransfer == u"arib-std-b67")
        return DynamicRange::Hlg;
    return DynamicRange::Standard;
}

QString FileProbe::dynamicRangeText(DynamicRange range)
{
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when a range is added. Standard leaves the switch and gives an empty string.
    switch (range) {
    case DynamicRange::Pq:
        return QStringLiteral("HDR (PQ)");
    case DynamicRange::Hlg:
        return QStringLiteral("HDR (HLG)");
    case DynamicRange::DolbyVision:
        return QStringLiteral("HDR (Dolby Vision)");
    case DynamicRange::Standard:
        break;
    }
    return {};
}

// readReport() does not run here, so everything that comes from a report keeps its default value.
FileProbe FileProbe::unprobed(const QString &path)
{
    FileProbe record;
    record.readFileFields(absolutePath(path));
    return record;
}

QString FileProbe::absolutePath(const QString &path)
{
    // Absolute, so that no name reaches the tool as an option ("-x.mp4") or a protocol ("concat:a.mp4").
    return path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
}

QString FileProbe::reasonNotToProbe(const QString &absolutePath)
{
    // A FIFO or a device would keep the tool reading until its time limit: only files are probed.
    struct stat info
    { };
    // stat() follows symbolic links, unlike the lstat() used for the size, so a link to a regular
    // file may be probed. An empty result means there is no objection, and a path that cannot be
    // examined gets one too; a directory is refused.
    if (::stat(QFile::encodeName(absolutePath).constData(), &info) != 0 || S_ISREG(info.st_mode))
        return {};
    return QStringLiteral("it is not a regular file");
}

// readReport() depends on these choices: -show_streams and -show_format write the "streams" and
// "format" members it reads, and -show_error writes the "error" member by which it knows a failed
// probe.
QStringList FileProbe::toolArguments(const QString &absolutePath)
{
    return {QStringLiteral("-v"),
            QStringLiteral("quiet"),
            QStringLiteral("-print_format"),
            QStringLiteral("json"),
            QStringLiteral("-show_format"),
            QStringLiteral("-show_streams"),
            QStringLiteral("-show_chapters"),
            QStringLiteral("-show_error"),
            absolutePath};
}

FileProbe::FileProbe(const QString &path, const QByteArray &report)
{
    // Must come first: readReport() dereferences fileFullPath for the extension, and the track
    // summaries copy it.
    readFileFields(absolutePath(path));
    readReport(report);
}

QString FileProbe::durationText(double seconds)
{
    // Negative and non-finite durations have no clock reading; show them as zero.
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    const qint64 s = truncated(seconds);
    // The whole seconds are truncated while the hundredths are rounded: 59.999 gives 00:00:59.00.
    const QString printed = QString::number(seconds, 'f', 2);
    const QString fraction = printed.mid(printed.lastIndexOf(u'.') + 1);
    const auto twoDigits = [](qint64 value) {
        return value < 10 ? u'0' + QString::number(value) : QString::number(value);
    };
    // 3725.5 seconds gives 01:02:05.50. Hours do not wrap into days and may take more than two
    // digits: 360000 seconds gives 100:00:00.00.
    return twoDigits(s / 3600) + u':' + twoDigits(s / 60 % 60) + u':' + twoDigits(s % 60) + u'.' + fraction;
}

void FileProbe::readFileFields(const QString &path)
{
    // Read twice, once per field, so an unreadable path reports both times.
    fileSize = sizeOfItem(path).value_or(0);
    const std::optional<quint64> size = sizeOfItem(path);
    // The text tells an unreadable file from an empty one, which fileSize cannot, being 0 for
    // both. The SI format counts in powers of 1000.
    fileSizeHuman = size ? QLocale().formattedDataSize(qint64(*size), 1, QLocale::DataSizeSIFormat)
                         : QStringLiteral("Unknown File Size");
    fileFullPath = path;
    fileFullURL = QUrl::fromLocalFile(path);
}

void FileProbe::readReport(const QByteArray &report)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(report, &parseError);
    // A report that is not JSON sets neither hasErrors nor errorText; those are kept for an error
    // that ffprobe itself wrote.
    if (parseError.error != QJsonParseError::NoError) {
        Diagnostics::printLine(parseError.errorString());
        return;
    }
    // Looking up a key in a QJsonValue that is not an object gives Undefined, so the reads below
    // need no check for missing members.
    const QJsonValue root = document.isObject()  ? QJsonValue(document.object())
                            : document.isArray() ? QJsonValue(document.array())
                                                 : QJsonValue();
    const QJsonValue streamsValue = root[u"streams"];
    const QJsonArray streams = streamsValue.toArray();
    const QJsonValue format = root[u"format"];

    // Validity.
    if (root.isObject() && root.toObject().contains(u"error")) {
        // An error outranks streams: a report with both leaves the stream count untouched and is
        // not valid media.
        hasErrors = true;
        if (const QString text = root[u"error"][u"string"].toString().trimmed(); !text.isEmpty())
            errorText = text;
    } else if (count(streamsValue) > 0) {
        numberOfStreams = count(streamsValue);
        // FFmpeg can render plain text as video, so a "txt" file may well list streams. It is
        // refused, though numberOfStreams keeps the count.
        isValidMediaFile = extensionOf(*fileFullPath) != u"txt";
    }
    // Everything below relies on this return: a refused file must keep its stream flags, geometry,
    // metadata and summaries unset, as the fuzz target checks.
    if (!isValidMediaFile)
        return;

    for (const QJsonValue stream : streams) {
        // Encryption is inferred: the report is not asked for it, and a video stream without a
        // codec name is taken as the sign.
        if (isVideo(stream) && isNull(stream[u"codec_name"])) {
            isEncrypted = true;
            break;
        }
    }

    // Main video geometry: the first video stream that is not a still.
    for (const QJsonValue stream : streams) {
        if (!isVideo(stream) || !hasFrameRate(stream))
            continue;
        hasVideoTrack = true;
        videoWidth = integer(stream[u"width"]);
        videoHeight = integer(stream[u"height"]);
        tagRotateValue = clockwiseRotation(stream);
        // The sides are stored as displayed: 1920x1080 with a quarter turn becomes 1080x1920.
        // tagRotateValue still holds the angle, so code that uses both must not swap the sides
        // again.
        if (isQuarterTurn(stream)) {
            videoWidth = integer(stream[u"height"]);
            videoHeight = integer(stream[u"width"]);
        }
        // The division is in floating point, so a height of 0 gives an infinite or NaN ratio
        // instead of a trap.
        videoRatio = double(*videoWidth) / double(*videoHeight);
        videoDuration = streamDuration(stream);
        videoFrameRate = frameRate(stream[u"avg_frame_rate"]);
        // Only "0/0" was ruled out above, so the average rate can still be missing or malformed.
        if (!videoFrameRate)
            videoFrameRate = frameRate(stream[u"r_frame_rate"]);
        videoColorSpace = colourTag(stream[u"color_space"]);
        videoColorTransfer = colourTag(stream[u"color_transfer"]);
        videoColorPrimaries = colourTag(stream[u"color_primaries"]);
        videoCodec = text(stream[u"codec_name"]);
        videoCodecTag = text(stream[u"codec_tag_string"]);
        hasDolbyVision = hasDolbyVisionRecord(stream);
        videoBitDepth = bitDepthOf(text(stream[u"pix_fmt"]));
        break;
    }

    for (const QJsonValue stream : streams) {
        if (equals(stream[u"codec_type"], u"audio")) {
            hasAudioTrack = true;
            // The widest audio stream counts: with 2 channels in one and 6 in another the result
            // is 6.
            audioChannels = std::max(audioChannels, optionalInteger(stream[u"channels"]).value_or(0));
        }
    }

    // Any stream counts, whatever its type; "channels": "6" as text does not.
    for (const QJsonValue stream : streams) {
        const QJsonValue channels = stream[u"channels"];
        if (!isNull(channels) && optionalInteger(channels).value_or(0) > 2) {
            hasAudioTrackWhichHasMoreThanTwoChannels = true;
            break;
        }
    }

    for (const QJsonValue stream : streams) {
        if (isSubtitle(stream)) {
            hasSubtitleTrack = true;
            break;
        }
    }

    duration = number(format[u"duration"]);
    // Kept as the text in the report, so no digits are lost in a conversion to double.
    if (format[u"start_time"].isString())
        startTimeText = format[u"start_time"].toString();
    QList<QJsonValue> moving;
    for (const QJsonValue stream : streams) {
        // Unlike the main geometry loop, this goes by the attached picture mark and not by the
        // frame rate, so a video stream at "0/0" counts here.
        if (isVideo(stream) && integer(stream[u"disposition"][u"attached_pic"]) == 0)
            moving.append(stream);
    }
    // With two or more such streams it would be unclear whose time base is meant, so the field
    // stays unset.
    if (moving.size() == 1 && moving.first()[u"time_base"].isString())
        videoTimeBase = moving.first()[u"time_base"].toString();
    bitRate = integer(format[u"bit_rate"]);

    metadata = metadataOf(format[u"tags"]);
    creationTime = tagText(format[u"tags"], u"creation_time");
    quickTimeCreationDate = tagText(format[u"tags"], u"com.apple.quicktime.creationdate");

    // Has to stay behind the main geometry loop: the summaries print the size found there, and
    // refineGeometry() must have the last word on it.
    for (const QJsonValue stream : streams)
        tracksInfo.append(trackSummary(stream, *this));
}
