#include "transcode/keyframeindex.h"

#include "transcode/sampletables.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>

namespace {

// The element IDs of the Matroska format read here, with their length markers.
constexpr quint32 ebmlHeaderId = 0x1A45DFA3;
constexpr quint32 segmentId = 0x18538067;
constexpr quint32 seekHeadId = 0x114D9B74;
constexpr quint32 seekId = 0x4DBB;
constexpr quint32 seekIdId = 0x53AB;
constexpr quint32 seekPositionId = 0x53AC;
constexpr quint32 infoId = 0x1549A966;
constexpr quint32 timestampScaleId = 0x2AD7B1;
constexpr quint32 tracksId = 0x1654AE6B;
constexpr quint32 trackEntryId = 0xAE;
constexpr quint32 trackNumberId = 0xD7;
constexpr quint32 trackTypeId = 0x83;
constexpr quint32 cuesId = 0x1C53BB6B;
constexpr quint32 cuePointId = 0xBB;
constexpr quint32 cueTimeId = 0xB3;
constexpr quint32 cueTrackPositionsId = 0xB7;
constexpr quint32 cueTrackId = 0xF7;
constexpr quint32 clusterId = 0x1F43B675;
constexpr quint64 videoTrackType = 1;
constexpr quint64 unknownSize = ~quint64(0);
// The head's elements before the first cluster, and the most bytes of one read whole: a day of
// cues at 25 frames a second and one keyframe a second is a few megabytes.
constexpr int maxTopElements = 256;
constexpr quint64 maxElementBytes = quint64(64) * 1024 * 1024;

struct Element
{
    quint32 id = 0;
    quint64 payload = 0; // offset of the payload
    quint64 size = 0;    // unknownSize when the element runs to the end of its parent
};

// A variable-length integer at `at` of `data`: its value (the length marker kept for IDs) and
// length; nothing past the end or for a first byte of 0.
std::optional<std::pair<quint64, int>> vint(const uchar *data, quint64 available, bool keepMarker)
{
    if (available == 0 || data[0] == 0)
        return std::nullopt;
    int length = 1;
    while (!(data[0] & (0x80 >> (length - 1))))
        ++length;
    if (quint64(length) > available)
        return std::nullopt;
    quint64 value = keepMarker ? data[0] : (data[0] & (0xFF >> length));
    bool allOnes = value == quint64(0xFF >> length);
    for (int i = 1; i < length; ++i) {
        value = value << 8 | data[i];
        allOnes = allOnes && data[i] == 0xFF;
    }
    if (!keepMarker && allOnes)
        value = unknownSize;
    return std::pair(value, length);
}

// An element's head at `at` in `data` of `available` bytes, its payload offset relative to `at`.
std::optional<Element> headAt(const uchar *data, quint64 available)
{
    const auto id = vint(data, available, true);
    if (!id || id->second > 4)
        return std::nullopt;
    const auto size = vint(data + id->second, available - quint64(id->second), false);
    if (!size)
        return std::nullopt;
    return Element{quint32(id->first), quint64(id->second + size->second), size->first};
}

// The element whose head lies at `at` of the device.
std::optional<Element> elementAt(QIODevice &device, quint64 at)
{
    if (!device.seek(qint64(at)))
        return std::nullopt;
    const QByteArray head = device.read(12);
    const auto element = headAt(reinterpret_cast<const uchar *>(head.constData()), quint64(head.size()));
    if (!element)
        return std::nullopt;
    return Element{element->id, at + element->payload, element->size};
}

// The children of a payload held in memory, in order; nothing when they do not add up.
std::optional<QList<Element>> childrenOf(const QByteArray &payload)
{
    QList<Element> children;
    const auto *data = reinterpret_cast<const uchar *>(payload.constData());
    const quint64 end = quint64(payload.size());
    quint64 at = 0;
    while (at < end) {
        const auto element = headAt(data + at, end - at);
        if (!element || element->size == unknownSize || element->size > end - at - element->payload)
            return std::nullopt;
        children.append({element->id, at + element->payload, element->size});
        at += element->payload + element->size;
    }
    return children;
}

quint64 unsignedOf(const QByteArray &payload, const Element &element)
{
    quint64 value = 0;
    for (quint64 i = 0; i < std::min<quint64>(element.size, 8); ++i)
        value = value << 8 | quint8(payload.at(qsizetype(element.payload + i)));
    return value;
}

QByteArray payloadOf(QIODevice &device, const Element &element)
{
    if (element.size == unknownSize || element.size > maxElementBytes || !device.seek(qint64(element.payload)))
        return {};
    const QByteArray payload = device.read(qint64(element.size));
    return quint64(payload.size()) == element.size ? payload : QByteArray();
}

} // namespace

std::optional<KeyframeIndex> KeyframeIndex::read(const QString &path)
{
    const auto tables = SampleTables::read(path);
    return tables ? std::optional(tables->keyframes) : std::nullopt;
}

std::optional<KeyframeIndex> KeyframeIndex::read(QIODevice &device)
{
    const auto tables = SampleTables::read(device);
    return tables ? std::optional(tables->keyframes) : std::nullopt;
}

int KeyframeIndex::keyframeBefore(double seconds) const
{
    const auto after = std::upper_bound(times.begin(), times.end(), seconds);
    return int(after - times.begin()) - 1;
}

std::optional<KeyframeIndex> KeyframeIndex::readMatroska(QIODevice &device)
{
    if (!device.isOpen() || device.isSequential())
        return std::nullopt;
    const quint64 fileEnd = quint64(device.size());
    const auto header = elementAt(device, 0);
    if (!header || header->id != ebmlHeaderId || header->size == unknownSize)
        return std::nullopt;
    const auto segment = elementAt(device, header->payload + header->size);
    if (!segment || segment->id != segmentId)
        return std::nullopt;
    const quint64 segmentEnd = segment->size == unknownSize ? fileEnd
                                                            : std::min(fileEnd, segment->payload + segment->size);

    quint64 scale = 1000000; // nanoseconds a tick, the default
    std::optional<quint64> videoTrack;
    std::optional<quint64> cuesAt;
    std::optional<Element> cues;
    quint64 at = segment->payload;
    for (int n = 0; n < maxTopElements && at < segmentEnd && !cues; ++n) {
        const auto element = elementAt(device, at);
        // A cluster begins the frames; a live stream's elements have no size to step over.
        if (!element || element->id == clusterId || element->size == unknownSize
            || element->size > segmentEnd - element->payload)
            break;
        if (element->id == cuesId) {
            cues = element;
        } else if (element->id == seekHeadId || element->id == infoId || element->id == tracksId) {
            const QByteArray payload = payloadOf(device, *element);
            const auto children = childrenOf(payload);
            for (const Element &child : children.value_or(QList<Element>{})) {
                if (child.id == timestampScaleId && element->id == infoId) {
                    if (const quint64 value = unsignedOf(payload, child); value > 0)
                        scale = value;
                } else if (child.id == seekId) {
                    const auto entry = childrenOf(payload.mid(qsizetype(child.payload), qsizetype(child.size)));
                    const QByteArray inner = payload.mid(qsizetype(child.payload), qsizetype(child.size));
                    std::optional<quint64> id;
                    std::optional<quint64> position;
                    for (const Element &field : entry.value_or(QList<Element>{})) {
                        if (field.id == seekIdId)
                            id = unsignedOf(inner, field);
                        else if (field.id == seekPositionId)
                            position = unsignedOf(inner, field);
                    }
                    if (id == cuesId && position)
                        cuesAt = segment->payload + *position;
                } else if (child.id == trackEntryId && !videoTrack) {
                    const QByteArray inner = payload.mid(qsizetype(child.payload), qsizetype(child.size));
                    std::optional<quint64> number;
                    std::optional<quint64> type;
                    for (const Element &field : childrenOf(inner).value_or(QList<Element>{})) {
                        if (field.id == trackNumberId)
                            number = unsignedOf(inner, field);
                        else if (field.id == trackTypeId)
                            type = unsignedOf(inner, field);
                    }
                    if (type == videoTrackType && number)
                        videoTrack = number;
                }
            }
        }
        at = element->payload + element->size;
    }
    if (!cues && cuesAt && *cuesAt < segmentEnd) {
        if (const auto element = elementAt(device, *cuesAt); element && element->id == cuesId)
            cues = element;
    }
    if (!cues || !videoTrack)
        return std::nullopt;

    const QByteArray payload = payloadOf(device, *cues);
    const auto points = childrenOf(payload);
    if (!points)
        return std::nullopt;
    KeyframeIndex index;
    for (const Element &point : *points) {
        if (point.id != cuePointId)
            continue;
        const QByteArray inner = payload.mid(qsizetype(point.payload), qsizetype(point.size));
        std::optional<quint64> time;
        bool ofVideo = false;
        for (const Element &field : childrenOf(inner).value_or(QList<Element>{})) {
            if (field.id == cueTimeId) {
                time = unsignedOf(inner, field);
            } else if (field.id == cueTrackPositionsId) {
                const QByteArray positions = inner.mid(qsizetype(field.payload), qsizetype(field.size));
                for (const Element &track : childrenOf(positions).value_or(QList<Element>{})) {
                    if (track.id == cueTrackId && unsignedOf(positions, track) == *videoTrack)
                        ofVideo = true;
                }
            }
        }
        if (time && ofVideo)
            index.times.append(double(*time) * double(scale) / 1e9);
    }
    if (index.times.isEmpty())
        return std::nullopt;
    std::sort(index.times.begin(), index.times.end());
    index.times.erase(std::unique(index.times.begin(), index.times.end()), index.times.end());
    if (!std::all_of(index.times.cbegin(), index.times.cend(), [](double t) { return std::isfinite(t); }))
        return std::nullopt;
    return index;
}
