#pragma once

#include "transcode/batchqueue.h"

#include <QDir>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The queue's pure side, shared by BatchQueue and its static planners: which files a list of
// paths names, and the output names planned for the rows.
namespace BatchQueuePlan {

struct Expanded
{
    QString path;
    QString identity; // the file, whatever path names it
};

// The files of BatchQueue::expand() with each one's identity; the earlier outputs left out go
// to `leftOut`, when given.
QList<Expanded> expandMarked(const QStringList &paths, QList<Expanded> *leftOut = nullptr);
// The first free "NAME-WxH.mp4", "NAME-WxH (2).mp4", … for `row`, which it then takes.
QString planFor(const BatchRow &row, const QDir &folder, QSet<QString> &taken);
// Resizing or done: the row's outputPath is its own.
bool keepsItsOutput(const BatchRow &row);
// Not started, with a size: the row gets a planned name.
bool isPlanned(const BatchRow &row);
// The names in `folder` that rows resizing or done hold, and with `plannedBesides` the names
// planned for every row but that one.
QSet<QString> namesHeld(const QList<BatchRow> &rows, const QString &folder,
                        std::optional<qsizetype> plannedBesides = {});

} // namespace BatchQueuePlan
