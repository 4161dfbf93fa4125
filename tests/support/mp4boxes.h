#pragma once

#include <QByteArray>

// MP4 boxes written by hand, for table readers' fixtures.
namespace Mp4Boxes {

QByteArray be32(quint32 value);
QByteArray box(const char *type, const QByteArray &payload);
// A box with a version and flags of zero before its payload.
QByteArray fullBox(const char *type, const QByteArray &payload);

} // namespace Mp4Boxes
