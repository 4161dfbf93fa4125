#pragma once

#include <QString>

#include <optional>

// Whether a file system has room for what a resize is about to write, asked before the work
// starts rather than found out when the encoder fails part way.
namespace DiskSpace {

// The bytes an unprivileged writer may still use on the file system that holds `path`, or on that
// of its nearest existing folder when `path` does not exist yet; empty when it cannot be told.
std::optional<qint64> freeBytes(const QString &path);

// How free space is read: freeBytes, or a stand-in that tells a chosen figure.
using FreeBytesReader = std::optional<qint64> (*)(const QString &path);

// The room asked for beyond the need: the estimate is not exact and the file system keeps some
// space of its own. A tenth of the need, and at least one megabyte.
qint64 marginFor(qint64 neededBytes);

struct Verdict
{
    bool enough = true;
    // For a yes/no alert when there is not enough: "The disk has 1.8 MB free; the video needs
    // about 5.7 MB. Resize anyway?", and which place it is about.
    QString question;
    QString informative = {};
};

// Enough when the free bytes cover the need and its margin. A need of 0 or less (nothing known)
// is always enough. The question speaks of "the videos" when the need is that of several.
Verdict check(qint64 freeBytes, qint64 neededBytes, int videos = 1);

// The bytes of the encoder's two-pass logs for `frames` frames of width x height: a line of
// statistics and, for the macroblock tree, two bytes a 16 x 16 block, each frame.
qint64 passLogBytes(qint64 width, qint64 height, double frames);

// Checks each place in turn and gives the first verdict that is not enough; places on one file
// system are checked once, for the sum of their needs, with the first one's informative text. A
// place whose free space cannot be read is not held against the resize.
struct Place
{
    QString path;
    qint64 neededBytes = 0;
    QString informative = {}; // passed on to the verdict
};
Verdict check(const QList<Place> &places, FreeBytesReader reader = freeBytes, int videos = 1);

} // namespace DiskSpace
