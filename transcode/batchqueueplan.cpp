#include "transcode/batchqueueplan.h"

#include "transcode/outputfile.h"
#include "util/sizemodel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace {

// NAME_MAX on the usual Linux file systems.
constexpr qsizetype maxNameBytes = 255;

qint64 evenAtMost(qint64 value)
{
    return value - value % 2;
}

// The frame the rule gives before it is checked; 0 for a side it gives none.
std::pair<qint64, qint64> frameFor(const SizeRule &rule, qint64 width, qint64 height)
{
    if (width <= 0 || height <= 0)
        return {0, 0};
    // A side scaled below two pixels keeps two, the least that encodes.
    const auto scaled = [](double side) { return std::max<qint64>(2, SizeModel::even(side)); };
    if (rule.kind == SizeRule::Kind::Percent) {
        if (!std::isfinite(rule.percent) || rule.percent <= 0)
            return {0, 0};
        const double q = rule.percent / 100;
        return {scaled(double(width) * q), scaled(double(height) * q)};
    }
    // An odd side inside the box loses one rather than growing by one.
    const qint64 maxWidth = evenAtMost(std::min(rule.boxWidth, width));
    const qint64 maxHeight = evenAtMost(std::min(rule.boxHeight, height));
    if (maxWidth < 2 || maxHeight < 2)
        return {std::max<qint64>(maxWidth, 0), std::max<qint64>(maxHeight, 0)};
    if (double(width) * double(maxHeight) >= double(height) * double(maxWidth))
        return {maxWidth, std::min(maxHeight, scaled(double(maxWidth) * double(height) / double(width)))};
    return {std::min(maxWidth, scaled(double(maxHeight) * double(width) / double(height))), maxHeight};
}

std::optional<SizeProblem> problemOf(const std::pair<qint64, qint64> &frame)
{
    return SizeModel::problemWith(QString::number(frame.first), QString::number(frame.second));
}

// What tells one file from another: device and inode where it exists, its path where it does not.
QString identityOf(const QString &absolutePath)
{
    struct stat info
    { };
    if (::stat(QFile::encodeName(absolutePath).constData(), &info) != 0)
        return QStringLiteral("path:") + absolutePath;
    return QStringLiteral("inode:%1:%2").arg(quint64(info.st_dev)).arg(quint64(info.st_ino));
}

QString outputName(const QString &inputPath, qint64 width, qint64 height, const QString &room = {})
{
    QString stem = QFileInfo(inputPath).completeBaseName();
    const QString tail = QStringLiteral("-%1x%2.mp4").arg(width).arg(height);
    while (!stem.isEmpty() && QFile::encodeName(stem + tail + room).size() > maxNameBytes)
        stem.chop(1);
    return stem + tail;
}

bool isTaken(const QDir &folder, const QString &name, const QSet<QString> &taken)
{
    if (taken.contains(name))
        return true;
    // A dangling link takes the name as well: the rename at the end would not go past it.
    const QFileInfo file(folder.filePath(name));
    return file.exists() || file.isSymLink();
}

// "NAME-WxH.mp4" and "NAME-WxH (N).mp4", as outputName() and numberedName() make them.
const QRegularExpression &outputPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^(.+)-[1-9][0-9]*x[1-9][0-9]*( \\([0-9]+\\))?\\.mp4$"));
    return pattern;
}

// Whether `name` is an output and `stems` (the names in its folder without their extension)
// holds its input's.
bool isOutputBeside(const QString &name, const QSet<QString> &stems)
{
    const QRegularExpressionMatch match = outputPattern().match(name);
    return match.hasMatch() && stems.contains(match.captured(1));
}

QSet<QString> stemsIn(const QString &folder)
{
    QSet<QString> stems;
    for (const QFileInfo &file : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
        stems.insert(file.completeBaseName());
    return stems;
}

} // namespace

namespace BatchQueuePlan {

QList<Expanded> expandMarked(const QStringList &paths, QList<Expanded> *leftOut)
{
    QList<Expanded> result;
    QSet<QString> seen;
    // A folder is listed once however many of its files are named.
    QHash<QString, QSet<QString>> stemsOf;
    const auto take = [&](const QString &path) {
        const QString identity = identityOf(path);
        if (seen.contains(identity))
            return;
        seen.insert(identity);
        const QFileInfo file(path);
        const QString folder = file.absolutePath();
        auto stems = stemsOf.find(folder);
        if (stems == stemsOf.end())
            stems = stemsOf.insert(folder, stemsIn(folder));
        // Dropping a folder again must not resize what the last drop made of it.
        if (isOutputBeside(file.fileName(), *stems)) {
            if (leftOut)
                leftOut->append({path, identity});
            return;
        }
        result.append({path, identity});
    };
    for (const QString &given : paths) {
        const QString path = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
        if (!QFileInfo(path).isDir()) {
            take(path);
            continue;
        }
        const QDir folder(path);
        for (const QFileInfo &file : folder.entryInfoList(QDir::Files, QDir::Name))
            take(file.absoluteFilePath());
    }
    return result;
}

// "NAME-WxH.mp4", NAME shortened so that `room` more still fits a file name.
QString planFor(const BatchRow &row, const QDir &folder, QSet<QString> &taken)
{
    QString name = outputName(row.inputPath, row.width, row.height);
    for (int number = 2; isTaken(folder, name, taken); ++number) {
        // Room for the number, so that numberedName() shortens NAME rather than the size.
        const QString room = QStringLiteral(" (%1)").arg(number);
        name = OutputFile::numberedName(outputName(row.inputPath, row.width, row.height, room), number);
    }
    taken.insert(name);
    return folder.filePath(name);
}

bool keepsItsOutput(const BatchRow &row)
{
    return row.state == BatchRow::State::Resizing || row.state == BatchRow::State::Done;
}

bool isPlanned(const BatchRow &row)
{
    return (row.state == BatchRow::State::Waiting || row.state == BatchRow::State::Probing) && row.width > 0
           && row.height > 0;
}

// The names in `folder` that rows resizing or done hold, and with `plannedBesides` the names
// planned for every row but that one.
QSet<QString> namesHeld(const QList<BatchRow> &rows, const QString &folder, std::optional<qsizetype> plannedBesides)
{
    QSet<QString> taken;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const BatchRow &row = rows.at(i);
        const bool holds = keepsItsOutput(row) || (plannedBesides && i != *plannedBesides && isPlanned(row));
        if (holds && !row.outputPath.isEmpty() && QFileInfo(row.outputPath).absolutePath() == folder)
            taken.insert(QFileInfo(row.outputPath).fileName());
    }
    return taken;
}

} // namespace BatchQueuePlan

using namespace BatchQueuePlan;

std::optional<QSize> SizeRule::outputFor(qint64 width, qint64 height) const
{
    const std::pair<qint64, qint64> frame = frameFor(*this, width, height);
    if (problemOf(frame))
        return std::nullopt;
    return QSize(int(frame.first), int(frame.second));
}

QString SizeRule::problemFor(qint64 width, qint64 height) const
{
    const std::optional<SizeProblem> problem = problemOf(frameFor(*this, width, height));
    return problem ? problem->text : QString();
}

QString BatchQueue::Summary::text() const
{
    QStringList parts{BatchQueue::tr("%1 resized").arg(resized)};
    if (failed > 0)
        parts << BatchQueue::tr("%1 failed").arg(failed);
    if (refused > 0)
        parts << BatchQueue::tr("%1 refused").arg(refused);
    if (cancelled > 0)
        parts << BatchQueue::tr("%1 cancelled").arg(cancelled);
    return parts.join(QStringLiteral(", "));
}

bool BatchQueue::isEarlierOutput(const QString &path)
{
    const QFileInfo file(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    return isOutputBeside(file.fileName(), stemsIn(file.absolutePath()));
}

QString BatchQueue::Progress::countText() const
{
    return total == 1 ? BatchQueue::tr("%1 of 1 video").arg(ended)
                      : BatchQueue::tr("%1 of %2 videos").arg(ended).arg(total);
}

QString BatchQueue::Progress::quitText() const
{
    const QString running = resizing == 1 ? BatchQueue::tr("1 video being resized")
                                          : BatchQueue::tr("%1 videos being resized").arg(resizing);
    if (waiting <= 0)
        return running + u'.';
    return BatchQueue::tr("%1 and %2 waiting.").arg(running).arg(waiting);
}

QStringList BatchQueue::expand(const QStringList &paths)
{
    QStringList result;
    for (const Expanded &file : expandMarked(paths))
        result << file.path;
    return result;
}

QStringList BatchQueue::plannedOutputs(const QList<BatchRow> &rows, const QString &folder)
{
    const QDir dir(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
    QSet<QString> taken = namesHeld(rows, dir.path());
    QStringList result;
    for (const BatchRow &row : rows) {
        if (keepsItsOutput(row))
            result << row.outputPath;
        else if (isPlanned(row))
            result << planFor(row, dir, taken);
        else
            result << QString();
    }
    return result;
}
