/*
 * Reads keyframe times and frame sizes out of a video container without decoding a frame.
 * SampleTables::read() looks at the first four bytes: a Matroska file goes to MatroskaTrack, and
 * other input is walked as nested boxes, from the file's top level through the movie box to the
 * first track that readTrack() accepts. Reader does the file access, while the free functions pick
 * boxes and numbers out of what it returns. Failures travel upwards as empty optionals or empty
 * byte arrays, so lengths are checked before numbers are taken from a table. Frames::between()
 * later sums up part of the result, and readInBackground() runs the same read on a detached thread
 * and reports to the context's thread.
 */
#include "transcode/sampletables.h"

#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>
#include <utility>

namespace {

// Tables past these sizes are not worth planning with (a day of 240 fps video has 21 M frames).
constexpr quint64 maxEntries = quint64(32) * 1024 * 1024;
// A fragmented file has a pair of boxes per fragment; its first movie box lies near the start.
constexpr int maxBoxes = 4096;

// children() builds these so that payload + size is the end of the box and never lies past the end
// of its container, which lets callers pass that range straight back to children().
struct Box
{
    quint64 payload = 0; // file offset of the payload
    quint64 size = 0;    // payload size
    quint32 type = 0;
};

// The array of five is four characters and the terminator, so a literal of another length does not
// compile. The first character lands in the top byte, matching a type read as a big-endian number:
// "moov" gives 0x6d6f6f76.
constexpr quint32 fourcc(const char (&s)[5])
{
    return quint32(quint8(s[0])) << 24 | quint32(quint8(s[1])) << 16 | quint32(quint8(s[2])) << 8 | quint8(s[3]);
}

// Holds a reference to the device, which must stay open and outlive it, and takes the size once at
// construction. Reads go through readAt(), which seeks first, so they may come in any order.
class Reader
{
public:
    explicit Reader(QIODevice &file)
        : m_file(file)
        , m_end(quint64(file.size()))
    { }

    // The boxes directly inside [begin, end).
    std::optional<QList<Box>> children(quint64 begin, quint64 end)
    {
        QList<Box> boxes;
        quint64 at = begin;
        while (at < end) {
            if (end - at < 8 || boxes.size() == maxBoxes)
                return std::nullopt;
            // A header is 8 bytes, or 16 when its size is a 64-bit one. Both forms are fetched in
            // one read where the container has room; a small last box gets just the 8.
            const QByteArray head = readAt(at, 16 <= end - at ? 16 : 8);
            if (head.size() < 8)
                return std::nullopt;
            const auto *bytes = reinterpret_cast<const uchar *>(head.constData());
            quint64 size = qFromBigEndian<quint32>(bytes);
            Box box;
            box.type = qFromBigEndian<quint32>(bytes + 4);
            quint64 header = 8;
            // A 32-bit size of 1 says that the real size follows the type as 64 bits.
            if (size == 1) {
                if (head.size() < 16)
                    return std::nullopt;
                size = qFromBigEndian<quint64>(bytes + 8);
                header = 16;
            } else if (size == 0) {
                size = end - at; // runs to the end of its container
            }
            // A size below the header's would step too little or not at all, and a size of 0 in
            // the 64-bit field would loop on the spot. Comparing with end - at rather than adding
            // to at keeps a huge size from wrapping round. A box of 24 bytes at 100 passes with
            // its payload at 108, 16 bytes long, and the next box at 124.
            if (size < header || size > end - at)
                return std::nullopt;
            box.payload = at + header;
            box.size = size - header;
            boxes.append(box);
            at += size;
        }
        return boxes;
    }

    // A box over the limit gives the same empty array as a failed read, and a read cut short gives
    // fewer bytes than box.size. Callers must therefore check the length they got, not the box's.
    QByteArray payload(const Box &box, quint64 limit)
    {
        if (box.size > limit)
            return {};
        return readAt(box.payload, box.size);
    }

    quint64 end() const { return m_end; }

private:
    QByteArray readAt(quint64 at, quint64 length)
    {
        // Written as a subtraction, since at + length could wrap round. The first test has to come
        // first: it keeps m_end - at from going below zero.
        if (at > m_end || length > m_end - at || !m_file.seek(qint64(at)))
            return {};
        return m_file.read(qint64(length));
    }

    QIODevice &m_file;
    quint64 m_end;
};

// The pointer leads into the list itself, so it holds only while that list lives unchanged. With
// several boxes of one type the first is taken.
const Box *find(const QList<Box> &boxes, quint32 type)
{
    const auto it = std::find_if(boxes.begin(), boxes.end(), [type](const Box &b) { return b.type == type; });
    return it == boxes.end() ? nullptr : &*it;
}

// Checks no bounds: the caller must have made sure that four bytes lie at this offset.
quint32 be32(const QByteArray &data, qsizetype at)
{
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(data.constData()) + at);
}

// As be32(), but eight bytes must lie at this offset.
quint64 be64(const QByteArray &data, qsizetype at)
{
    return qFromBigEndian<quint64>(reinterpret_cast<const uchar *>(data.constData()) + at);
}

// A full box's table: version/flags, an entry count, then `count` entries of `entrySize` bytes.
std::optional<quint32> tableCount(const QByteArray &data, qsizetype entrySize)
{
    if (data.size() < 8)
        return std::nullopt;
    const quint32 count = be32(data, 4);
    // The product is taken in 64 bits, so a large count cannot wrap to a small one. Once this
    // passes, entries 0 to count - 1 can be read without further checks; bytes after the last
    // entry are allowed.
    if (count > maxEntries || quint64(count) * quint64(entrySize) > quint64(data.size() - 8))
        return std::nullopt;
    return count;
}

// "stsz": version and flags, one size for every frame or 0, the count, then a size per frame when
// they differ.
std::optional<SampleTables::Frames> readSizes(Reader &reader, const Box &stsz)
{
    const QByteArray table = reader.payload(stsz, 12 + maxEntries * 4);
    if (table.size() < 12)
        return std::nullopt;
    const quint32 common = be32(table, 4);
    const quint32 count = be32(table, 8);
    // With a common size no list follows, so the length is checked only when that size is 0. The
    // cap on the count still matters then, as the list below is allocated from the count alone.
    if (count == 0 || count > maxEntries || (common == 0 && quint64(count) * 4 > quint64(table.size() - 12)))
        return std::nullopt;
    SampleTables::Frames frames;
    frames.sizes.resize(count);
    for (quint32 i = 0; i < count; ++i)
        frames.sizes[i] = common != 0 ? common : be32(table, 12 + qsizetype(i) * 4);
    // The keyframe flags are still empty here; readTrack() fills them to the same length.
    return frames;
}

// Gives nothing for a track that is not video as well as for a broken one, so that readMovie()
// moves on to the next. A bad size table alone does not reject the track: it only leaves frames
// absent.
std::optional<SampleTables> readTrack(Reader &reader, const Box &trak)
{
    const auto trakBoxes = reader.children(trak.payload, trak.payload + trak.size);
    const Box *mdia = trakBoxes ? find(*trakBoxes, fourcc("mdia")) : nullptr;
    if (!mdia)
        return std::nullopt;
    const auto mdiaBoxes = reader.children(mdia->payload, mdia->payload + mdia->size);
    if (!mdiaBoxes)
        return std::nullopt;
    const Box *hdlr = find(*mdiaBoxes, fourcc("hdlr"));
    const Box *mdhd = find(*mdiaBoxes, fourcc("mdhd"));
    const Box *minf = find(*mdiaBoxes, fourcc("minf"));
    if (!hdlr || !mdhd || !minf)
        return std::nullopt;
    // The handler type follows four bytes of version and flags and four more, hence offset 8 and
    // at least 12 bytes.
    const QByteArray handler = reader.payload(*hdlr, 4096);
    if (handler.size() < 12 || be32(handler, 8) != fourcc("vide"))
        return std::nullopt;

    const QByteArray header = reader.payload(*mdhd, 4096);
    if (header.isEmpty())
        return std::nullopt;
    // Two times stand before the timescale, 8 bytes each in version 1 and 4 each in version 0: 4 +
    // 16 puts it at 20, 4 + 8 at 12. The lengths asked for include its own four bytes.
    quint32 timescale = 0;
    if (header[0] == 1 && header.size() >= 24)
        timescale = be32(header, 20);
    else if (header[0] == 0 && header.size() >= 16)
        timescale = be32(header, 12);
    // Keyframe times are divided by this further down.
    if (timescale == 0)
        return std::nullopt;

    const auto minfBoxes = reader.children(minf->payload, minf->payload + minf->size);
    const Box *stbl = minfBoxes ? find(*minfBoxes, fourcc("stbl")) : nullptr;
    const auto stblBoxes = stbl ? reader.children(stbl->payload, stbl->payload + stbl->size) : std::nullopt;
    const Box *stts = stblBoxes ? find(*stblBoxes, fourcc("stts")) : nullptr;
    if (!stts)
        return std::nullopt;
    SampleTables tables;
    const Box *stsz = find(*stblBoxes, fourcc("stsz"));
    tables.frames = stsz ? readSizes(reader, *stsz) : std::nullopt;
    const Box *stss = find(*stblBoxes, fourcc("stss"));
    if (!stss) {
        // No sync table: every frame is a keyframe.
        if (tables.frames)
            tables.frames->keyframe.fill(true, tables.frames->sizes.size());
        // The list of keyframe times stays empty, which stands for every frame being a keyframe.
        return tables;
    }

    const quint64 tableLimit = 8 + maxEntries * 8;
    const QByteArray timeTable = reader.payload(*stts, tableLimit);
    const QByteArray syncTable = reader.payload(*stss, tableLimit);
    const auto timeCount = tableCount(timeTable, 8);
    const auto syncCount = tableCount(syncTable, 4);
    if (!timeCount || !syncCount)
        return std::nullopt;

    // The first edit that shows media says where presentation starts in the track's own time.
    qint64 shift = 0;
    if (const Box *edts = find(*trakBoxes, fourcc("edts"))) {
        const auto edtsBoxes = reader.children(edts->payload, edts->payload + edts->size);
        if (const Box *elst = edtsBoxes ? find(*edtsBoxes, fourcc("elst")) : nullptr) {
            const QByteArray edits = reader.payload(*elst, tableLimit);
            const bool wide = !edits.isEmpty() && edits[0] == 1;
            if (const auto count = tableCount(edits, wide ? 20 : 12)) {
                for (quint32 i = 0; i < *count; ++i) {
                    const qsizetype at = 8 + qsizetype(i) * (wide ? 20 : 12);
                    // An entry is a duration, a media time and a rate: 8 + 8 + 4 bytes in version
                    // 1, 4 + 4 + 4 otherwise. An empty edit has a media time of -1 and is passed
                    // over; the cast to qint32 keeps that negative when it is widened.
                    const qint64 mediaTime = wide ? qint64(be64(edits, at + 8)) : qint32(be32(edits, at + 4));
                    if (mediaTime >= 0) {
                        shift = mediaTime;
                        break;
                    }
                }
            }
        }
    }

    if (tables.frames)
        tables.frames->keyframe.fill(false, tables.frames->sizes.size());
    // Sample numbers count from 1 and ascend; walk the run-length time table alongside them.
    quint64 sample = 1;   // first sample of the current time-table run
    quint64 runStart = 0; // its decode time
    quint32 run = 0;
    quint64 previous = 0;
    // The run position carries over from one keyframe to the next, so both tables are passed
    // through once. With runs of 100 frames at 512 and 50 at 1024, a timescale of 12800 and no
    // shift, keyframe 111 skips the first run (sample 101, runStart 51200) and lies at 51200 + 10
    // * 1024 = 61440, or 4.8 s.
    for (quint32 k = 0; k < *syncCount; ++k) {
        const quint64 wanted = be32(syncTable, 8 + qsizetype(k) * 4);
        // The walk cannot go back, so a number that repeats or descends rejects the track. As
        // previous starts at 0, this also refuses sample 0, and wanted - sample below never drops
        // under zero.
        if (wanted <= previous)
            return std::nullopt;
        previous = wanted;
        while (true) {
            // The keyframe lies past the last frame that the time table covers.
            if (run == *timeCount)
                return std::nullopt;
            const quint32 samples = be32(timeTable, 8 + qsizetype(run) * 8);
            const quint32 delta = be32(timeTable, 12 + qsizetype(run) * 8);
            // Far past any real length; stops the sums from wrapping round.
            if (quint64(samples) * delta > (quint64(1) << 62) - runStart)
                return std::nullopt;
            if (wanted < sample + samples) {
                const quint64 time = runStart + (wanted - sample) * delta;
                tables.keyframes.times.append((double(time) - double(shift)) / timescale);
                break;
            }
            sample += samples;
            runStart += quint64(samples) * delta;
            ++run;
        }
        // A size table shorter than the time table leaves the later keyframes unmarked.
        if (tables.frames && wanted <= quint64(tables.frames->sizes.size()))
            tables.frames->keyframe[qsizetype(wanted - 1)] = true;
    }
    return tables;
}

std::optional<SampleTables> readMovie(Reader &reader, const Box &moov)
{
    const auto boxes = reader.children(moov.payload, moov.payload + moov.size);
    if (!boxes)
        return std::nullopt;
    for (const Box &box : *boxes) {
        if (box.type == fourcc("trak")) {
            if (auto tables = readTrack(reader, box))
                return tables;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<SampleTables> SampleTables::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return read(file);
}

// Moves the device's position and does not put it back.
std::optional<SampleTables> SampleTables::read(QIODevice &device)
{
    // A pipe or a device has no tables to seek to.
    if (!device.isOpen() || device.isSequential())
        return std::nullopt;
    // Matroska and WebM keep no frame tables: the cues list the keyframes, the blocks' heads in the
    // clusters give the frames. Without cues (a live stream, a file cut short) the blocks' keyframe
    // flags stand for them.
    if (device.seek(0) && device.peek(4) == QByteArray::fromHex("1a45dfa3")) {
        auto track = MatroskaTrack::read(device, matroskaBlockLimitMs);
        // No keyframe at all would read as every frame being one.
        if (!track || (!track->cues && (!track->frames || track->frames->keyframeTimes.isEmpty())))
            return std::nullopt;
        SampleTables tables;
        if (track->cues)
            tables.keyframes = std::move(*track->cues);
        else
            tables.keyframes.times = track->frames->keyframeTimes;
        if (track->frames) {
            tables.frames = Frames{};
            tables.frames->sizes = std::move(track->frames->sizes);
            tables.frames->keyframe = std::move(track->frames->keyframe);
        }
        return tables;
    }
    Reader reader(device);
    const auto top = reader.children(0, reader.end());
    const Box *moov = top ? find(*top, fourcc("moov")) : nullptr;
    return moov ? readMovie(reader, *moov) : std::nullopt;
}

// Frame i is taken to start at i * duration / count. With 10 frames in 5 s the step is 0.5, so
// [1.2, 2.0) runs from ceil(2.4) = 3 up to but not including 4: frame 3 alone. An empty table, or
// a duration that is zero, negative or not a number, gives an empty part.
SampleTables::Frames::Part SampleTables::Frames::between(double from, double to, double duration) const
{
    Part part;
    const qsizetype count = sizes.size();
    if (count == 0 || !(duration > 0))
        return part;
    const double step = duration / double(count);
    // The small allowance absorbs rounding: a quotient a hair above 4 would otherwise round up to
    // 5 and lose frame 4. Clamping keeps ranges that reach outside the video within the list.
    const qsizetype first = std::clamp<qsizetype>(qsizetype(std::ceil(from / step - 1e-9)), 0, count);
    const qsizetype last = std::clamp<qsizetype>(qsizetype(std::ceil(to / step - 1e-9)), 0, count);
    for (qsizetype i = first; i < last; ++i) {
        if (!keyframe.value(i)) {
            part.bytes += sizes.at(i);
            ++part.frames;
        }
    }
    return part;
}

void SampleTables::readInBackground(const QString &path, QObject *context,
                                    std::function<void(const std::optional<SampleTables> &)> done, int limitMs,
                                    std::function<void()> timedOut)
{
    QPromise<std::optional<SampleTables>> promise;
    // Must be taken before the promise moves into the thread.
    QFuture<std::optional<SampleTables>> tables = promise.future();
    // The path is captured by copy because the thread may outlive this call and its caller. The
    // time limit does not stop the read: it runs on to its end and its late result is dropped.
    std::thread([promise = std::move(promise), path]() mutable {
        promise.start();
        promise.addResult(read(path));
        promise.finish();
    }).detach();
    // Both ends run on the context's thread: whichever comes first answers, the other does nothing.
    auto answered = std::make_shared<bool>(false);
    // Shared because either the result or the timer may be the one to call it.
    auto callback = std::make_shared<std::function<void(const std::optional<SampleTables> &)>>(std::move(done));
    tables.then(context, [answered, callback](const std::optional<SampleTables> &read) {
        if (std::exchange(*answered, true))
            return;
        (*callback)(read);
    });
    if (limitMs > 0) {
        QTimer::singleShot(limitMs, context, [answered, callback, timedOut = std::move(timedOut)] {
            if (std::exchange(*answered, true))
                return;
            // Called before the callback, and the order matters: SizeEstimate sets a flag here
            // that its tablesRead() checks to tell a read given up from a file without tables.
            if (timedOut)
                timedOut();
            (*callback)(std::nullopt);
        });
    }
}
