#include "transcode/keyframeindex.h"

#include "transcode/sampletables.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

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
constexpr quint32 durationId = 0x4489;
constexpr quint32 clusterTimestampId = 0xE7;
constexpr quint32 simpleBlockId = 0xA3;
constexpr quint32 blockGroupId = 0xA0;
constexpr quint32 blockId = 0xA1;
constexpr quint32 referenceBlockId = 0xFB;
constexpr quint64 videoTrackType = 1;
constexpr quint64 unknownSize = ~quint64(0);
// The head's elements before the first cluster, and the most bytes of one read whole: a day of
// cues at 25 frames a second and one keyframe a second is a few megabytes.
constexpr int maxTopElements = 256;
constexpr quint64 maxElementBytes = quint64(64) * 1024 * 1024;
// The elements visited in the clusters: a day of 240 fps video with its sound beside it.
constexpr quint64 maxClusterElements = quint64(64) * 1024 * 1024;
// As many frames as the sample tables of an MP4 may list.
constexpr qsizetype maxFrames = qsizetype(32) * 1024 * 1024;
// Past any camera's rate: more frames a second than this, and the blocks do not add up.
constexpr double maxFrameRate = 1000;
// The head of a block with lacing: its frame sizes lie in these first bytes, or are taken as equal.
constexpr quint64 laceHeadBytes = 4096;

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

double floatOf(const QByteArray &payload, const Element &element)
{
    const quint64 bits = unsignedOf(payload, element);
    if (element.size == 4)
        return double(std::bit_cast<float>(quint32(bits)));
    if (element.size == 8)
        return std::bit_cast<double>(bits);
    return 0;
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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return read(file);
}

std::optional<KeyframeIndex> KeyframeIndex::read(QIODevice &device)
{
    // A Matroska file's cues alone, where it has them: its blocks lie all over the file.
    if (auto cues = readMatroska(device))
        return cues;
    const auto tables = SampleTables::read(device);
    return tables ? std::optional(tables->keyframes) : std::nullopt;
}

int KeyframeIndex::keyframeBefore(double seconds) const
{
    const auto after = std::upper_bound(times.begin(), times.end(), seconds);
    return int(after - times.begin()) - 1;
}

namespace {

// What the head of a Matroska file says before its first cluster.
struct Head
{
    quint64 segment = 0;            // offset of the segment's payload, which the seek head counts from
    quint64 segmentEnd = 0;         // its end, at most the file's
    quint64 scale = 1000000;        // nanoseconds a tick, the default
    std::optional<double> duration; // ticks
    std::optional<quint64> videoTrack;
    std::optional<Element> cues;
    quint64 walkFrom = 0; // where the reading of the head stopped: the first cluster, mostly
};

std::optional<Head> readHead(QIODevice &device)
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
    Head head;
    head.segment = segment->payload;
    head.segmentEnd = segment->size == unknownSize ? fileEnd : std::min(fileEnd, segment->payload + segment->size);

    std::optional<quint64> cuesAt;
    quint64 at = segment->payload;
    for (int n = 0; n < maxTopElements && at < head.segmentEnd && !head.cues; ++n) {
        const auto element = elementAt(device, at);
        // A cluster begins the frames; a live stream's elements have no size to step over.
        if (!element || element->id == clusterId || element->size == unknownSize
            || element->size > head.segmentEnd - element->payload)
            break;
        if (element->id == cuesId) {
            head.cues = element;
        } else if (element->id == seekHeadId || element->id == infoId || element->id == tracksId) {
            const QByteArray payload = payloadOf(device, *element);
            const auto children = childrenOf(payload);
            for (const Element &child : children.value_or(QList<Element>{})) {
                if (child.id == timestampScaleId && element->id == infoId) {
                    if (const quint64 value = unsignedOf(payload, child); value > 0)
                        head.scale = value;
                } else if (child.id == durationId && element->id == infoId) {
                    if (const double value = floatOf(payload, child); value > 0 && std::isfinite(value))
                        head.duration = value;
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
                } else if (child.id == trackEntryId && !head.videoTrack) {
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
                        head.videoTrack = number;
                }
            }
        }
        at = element->payload + element->size;
    }
    head.walkFrom = at;
    if (!head.cues && cuesAt && *cuesAt < head.segmentEnd) {
        if (const auto element = elementAt(device, *cuesAt); element && element->id == cuesId)
            head.cues = element;
    }
    if (!head.videoTrack)
        return std::nullopt;
    return head;
}

std::optional<KeyframeIndex> readCues(QIODevice &device, const Head &head)
{
    if (!head.cues)
        return std::nullopt;
    const QByteArray payload = payloadOf(device, *head.cues);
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
                    if (track.id == cueTrackId && unsignedOf(positions, track) == *head.videoTrack)
                        ofVideo = true;
                }
            }
        }
        if (time && ofVideo)
            index.times.append(double(*time) * double(head.scale) / 1e9);
    }
    if (index.times.isEmpty())
        return std::nullopt;
    std::sort(index.times.begin(), index.times.end());
    index.times.erase(std::unique(index.times.begin(), index.times.end()), index.times.end());
    if (!std::all_of(index.times.cbegin(), index.times.cend(), [](double t) { return std::isfinite(t); }))
        return std::nullopt;
    return index;
}

// The head of a block: "track number (a size-coded integer), timecode (2 bytes, signed, relative
// to the cluster's), flags", then with lacing the count of frames less one and their sizes.
struct BlockHead
{
    quint64 track = 0;
    qint16 timecode = 0;
    quint8 flags = 0;
    quint64 length = 0; // bytes up to the lacing
    bool laced = false;
};

std::optional<BlockHead> blockHeadOf(const uchar *data, quint64 available)
{
    const auto track = vint(data, available, false);
    if (!track || track->first == unknownSize || available < quint64(track->second) + 3)
        return std::nullopt;
    BlockHead head;
    head.track = track->first;
    const uchar *rest = data + track->second;
    head.timecode = qint16(quint16(rest[0] << 8 | rest[1]));
    head.flags = rest[2];
    head.length = quint64(track->second) + 3;
    head.laced = (head.flags & 0x06) != 0;
    return head;
}

// The sizes of a laced block's frames, from its first `available` bytes of `blockSize`.
// Nothing when they do not fit the block; shared equally when they lie past the bytes read.
std::optional<QList<quint32>> laceSizes(const uchar *data, quint64 available, quint64 blockSize, const BlockHead &head)
{
    quint64 at = head.length;
    if (at >= available)
        return std::nullopt;
    const int count = data[at++] + 1;
    QList<quint32> sizes;
    const auto shared = [&]() -> std::optional<QList<quint32>> {
        if (blockSize - at < quint64(count))
            return std::nullopt;
        return QList<quint32>(count, quint32((blockSize - at) / quint64(count)));
    };
    const bool partial = available < blockSize;
    const int lacing = (head.flags >> 1) & 3;
    if (lacing == 2) // fixed: the rest in equal parts
        return (blockSize - at) % quint64(count) == 0 ? shared() : std::nullopt;
    quint64 sum = 0;
    qint64 previous = 0;
    for (int i = 0; i + 1 < count; ++i) {
        qint64 size = 0;
        if (lacing == 1) { // Xiph: bytes of 255 go on
            quint8 byte = 255;
            while (byte == 255) {
                if (at >= available)
                    return partial ? shared() : std::nullopt;
                byte = data[at++];
                size += byte;
            }
        } else { // EBML: the first size, then signed differences
            const auto value = vint(data + at, available - at, false);
            if (!value || value->first == unknownSize)
                return partial && available - at < 8 ? shared() : std::nullopt;
            at += quint64(value->second);
            size = i == 0 ? qint64(value->first)
                          : previous + qint64(value->first) - ((qint64(1) << (7 * value->second - 1)) - 1);
        }
        if (size < 0 || quint64(size) > blockSize)
            return std::nullopt;
        previous = size;
        sum += quint64(size);
        sizes.append(quint32(size));
    }
    if (at > blockSize || sum > blockSize - at)
        return std::nullopt;
    sizes.append(quint32(blockSize - at - sum));
    return sizes;
}

// Walks the clusters for the blocks of the video track, reading only the heads of elements and
// blocks.
class BlockWalk
{
public:
    BlockWalk(QIODevice &device, const Head &head, int limitMs)
        : m_device(device)
        , m_head(head)
        , m_fileEnd(quint64(device.size()))
        , m_limitMs(limitMs)
    {
        m_clock.start();
    }

    std::optional<MatroskaTrack::Frames> read()
    {
        quint64 at = m_head.walkFrom;
        const quint64 end = m_head.segmentEnd;
        while (at < end && m_outcome == Outcome::Going) {
            const auto element = next(at);
            if (!element)
                break;
            if (element->payload > end)
                break;
            if (element->id != clusterId) {
                if (element->size == unknownSize || element->size > end - element->payload)
                    break; // past the clusters, or the file ends in the cues
                at = element->payload + element->size;
                continue;
            }
            if (element->size == unknownSize) {
                at = cluster(element->payload, end, false);
            } else {
                const quint64 claimed = element->payload + std::min(element->size, end - element->payload);
                cluster(element->payload, claimed, true);
                at = claimed;
            }
        }
        if (m_outcome == Outcome::Lie || m_outcome == Outcome::Exhausted || m_frames.sizes.isEmpty())
            return std::nullopt;
        return addsUp() ? std::optional(std::move(m_frames)) : std::nullopt;
    }

private:
    enum class Outcome { Going, Cut, Lie, Exhausted };

    std::optional<Element> next(quint64 at)
    {
        if (++m_elements > maxClusterElements || ((m_elements & (clockEvery - 1)) == 1 && late(at))) {
            m_outcome = Outcome::Exhausted;
            return std::nullopt;
        }
        // One read for the element's head and, for a block, the head of its payload too.
        m_bytesAt = at;
        m_bytesRead = 0;
        if (!m_device.seek(qint64(at)))
            return std::nullopt;
        m_bytesRead = std::max<qint64>(m_device.read(reinterpret_cast<char *>(m_bytes), sizeof m_bytes), 0);
        const auto element = headAt(m_bytes, quint64(m_bytesRead));
        if (!element)
            return std::nullopt;
        return Element{element->id, at + element->payload, element->size};
    }

    // Past the limit, or on the way to it: the time so far over the share of the segment walked.
    bool late(quint64 at) const
    {
        const qint64 elapsed = m_clock.elapsed();
        if (elapsed >= m_limitMs)
            return true;
        const quint64 begin = m_head.walkFrom;
        const double walked = at > begin ? double(at - begin) / double(m_head.segmentEnd - begin) : 0;
        return elapsed >= m_limitMs / 8 && walked > 0 && double(elapsed) / walked > m_limitMs;
    }

    // An element in [at, end) that does not fit there: the file ends, or the sizes lie.
    void misfit(quint64 end) { m_outcome = end >= m_fileEnd ? Outcome::Cut : Outcome::Lie; }

    // The children of a cluster from `at` to `end`; one of unknown size ends at the next element of
    // the segment's level (IDs of four bytes; a cluster's own are shorter). Returns where it ended.
    quint64 cluster(quint64 at, quint64 end, bool sized)
    {
        qint64 time = 0;
        while (at < end && m_outcome == Outcome::Going) {
            const auto child = next(at);
            if (!child) {
                if (m_outcome == Outcome::Going)
                    misfit(end);
                break;
            }
            if (!sized && child->id >= 0x10000000)
                break;
            if (child->payload > end || child->size == unknownSize || child->size > end - child->payload) {
                misfit(end);
                break;
            }
            if (child->id == clusterTimestampId) {
                // Far past any real time; keeps the sums with the blocks' timecodes from wrapping.
                const QByteArray value = readAt(child->payload, child->size);
                if (child->size > 8 || quint64(value.size()) != child->size
                    || unsignedOf(value, Element{0, 0, child->size}) > (quint64(1) << 62)) {
                    m_outcome = Outcome::Lie;
                    break;
                }
                time = qint64(unsignedOf(value, Element{0, 0, child->size}));
            } else if (child->id == simpleBlockId) {
                block(*child, time, std::nullopt);
            } else if (child->id == blockGroupId) {
                group(*child, time);
            }
            at = child->payload + child->size;
        }
        return at;
    }

    // A block group is a keyframe unless it refers to another block.
    void group(const Element &element, qint64 time)
    {
        std::optional<Element> found;
        bool refers = false;
        const quint64 end = element.payload + element.size;
        for (quint64 at = element.payload; at < end && m_outcome == Outcome::Going;) {
            const auto child = next(at);
            if (!child || child->payload > end || child->size == unknownSize || child->size > end - child->payload) {
                if (m_outcome == Outcome::Going)
                    m_outcome = Outcome::Lie;
                return;
            }
            if (child->id == blockId)
                found = child;
            else if (child->id == referenceBlockId)
                refers = true;
            at = child->payload + child->size;
        }
        if (found && m_outcome == Outcome::Going)
            block(*found, time, !refers);
    }

    void block(const Element &element, qint64 clusterTime, std::optional<bool> keyframe)
    {
        const quint64 want = std::min<quint64>(element.size, 12);
        const bool held = element.payload >= m_bytesAt && element.payload - m_bytesAt + want <= quint64(m_bytesRead);
        const uchar *bytes = held ? m_bytes + (element.payload - m_bytesAt) : m_bytes;
        if (!held) {
            // Read by the group that holds it, or past the bytes read with its head.
            if (!m_device.seek(qint64(element.payload))
                || m_device.read(reinterpret_cast<char *>(m_bytes), qint64(want)) != qint64(want)) {
                m_outcome = Outcome::Lie;
                return;
            }
            m_bytesAt = element.payload;
            m_bytesRead = qint64(want);
        }
        const auto head = blockHeadOf(bytes, want);
        if (!head) {
            m_outcome = Outcome::Lie;
            return;
        }
        if (head->track != *m_head.videoTrack)
            return;
        const bool key = keyframe.value_or((head->flags & 0x80) != 0);
        const qint64 ticks = clusterTime + head->timecode;
        m_firstTick = std::min(m_firstTick, ticks);
        m_lastTick = std::max(m_lastTick, ticks);
        if (key)
            m_frames.keyframeTimes.append(double(ticks) * double(m_head.scale) / 1e9);
        if (!head->laced) {
            if (element.size - head->length > std::numeric_limits<quint32>::max()) {
                m_outcome = Outcome::Lie;
                return;
            }
            append(quint32(element.size - head->length), key);
            return;
        }
        const QByteArray laceHead = readAt(element.payload, std::min(element.size, laceHeadBytes));
        const auto sizes = laceSizes(reinterpret_cast<const uchar *>(laceHead.constData()), quint64(laceHead.size()),
                                     element.size, *head);
        if (!sizes) {
            m_outcome = Outcome::Lie;
            return;
        }
        // The block's keyframe flag is its first frame's; the others follow it.
        for (qsizetype i = 0; i < sizes->size(); ++i)
            append(sizes->at(i), key && i == 0);
    }

    void append(quint32 size, bool keyframe)
    {
        if (m_frames.sizes.size() == maxFrames) {
            m_outcome = Outcome::Exhausted;
            return;
        }
        m_frames.sizes.append(size);
        m_frames.keyframe.append(keyframe);
    }

    // The frames must fit the time they span and the duration the head gives, at a rate a camera
    // can have.
    bool addsUp()
    {
        const double tick = double(m_head.scale) / 1e9;
        const double span = double(m_lastTick - m_firstTick) * tick;
        if (m_head.duration && span > 2 * *m_head.duration * tick + 1)
            return false;
        const double seconds = std::max(span, m_head.duration.value_or(0) * tick);
        if (double(m_frames.sizes.size()) > maxFrameRate * seconds + 1)
            return false;
        QList<double> &times = m_frames.keyframeTimes;
        std::sort(times.begin(), times.end());
        times.erase(std::unique(times.begin(), times.end()), times.end());
        return std::all_of(times.cbegin(), times.cend(), [](double t) { return std::isfinite(t); });
    }

    QByteArray readAt(quint64 at, quint64 length)
    {
        if (!m_device.seek(qint64(at)))
            return {};
        return m_device.read(qint64(length));
    }

    // Elements between two looks at the clock.
    static constexpr quint64 clockEvery = 4096;

    QIODevice &m_device;
    const Head &m_head;
    quint64 m_fileEnd;
    int m_limitMs;
    // The bytes read with the latest element's head: up to 12 of it, 12 of a block's head.
    uchar m_bytes[24] = {};
    quint64 m_bytesAt = 0;
    qint64 m_bytesRead = 0;
    QElapsedTimer m_clock;
    quint64 m_elements = 0;
    Outcome m_outcome = Outcome::Going;
    qint64 m_firstTick = std::numeric_limits<qint64>::max();
    qint64 m_lastTick = std::numeric_limits<qint64>::min();
    MatroskaTrack::Frames m_frames;
};

} // namespace

std::optional<KeyframeIndex> KeyframeIndex::readMatroska(QIODevice &device)
{
    const auto head = readHead(device);
    return head ? readCues(device, *head) : std::nullopt;
}

std::optional<MatroskaTrack> MatroskaTrack::read(QIODevice &device, int blockLimitMs)
{
    const auto head = readHead(device);
    if (!head)
        return std::nullopt;
    MatroskaTrack track;
    track.cues = readCues(device, *head);
    track.frames = BlockWalk(device, *head, blockLimitMs).read();
    return track;
}
