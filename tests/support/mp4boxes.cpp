/*
 * Builds boxes as a big-endian 32-bit size, four type bytes and the payload; the size counts its
 * own header, so an empty payload gives 8.
 */
#include "mp4boxes.h"

#include <QtEndian>

namespace Mp4Boxes {

QByteArray be32(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray box(const char *type, const QByteArray &payload)
{
    return be32(quint32(8 + payload.size())) + QByteArray(type, 4) + payload;
}

QByteArray fullBox(const char *type, const QByteArray &payload)
{
    return box(type, QByteArray(4, '\0') + payload);
}

} // namespace Mp4Boxes
