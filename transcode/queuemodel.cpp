/*
 * Mirrors a batch queue into a flat, read-only table. The constructor copies the queue's rows, and
 * from then on the queue's signals keep that copy in step, each change announced to the views.
 * Painting, tooltips and the cancel check read the copy alone, never the queue. The texts are
 * worked out from a row's state on each request, so nothing but the rows has to be kept current.
 */
#include "transcode/queuemodel.h"

#include "transcode/fitplan.h"
#include "util/utils.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace {

// 1920 and 1080 give "1920 x 1080"; a zero or negative side gives an empty text, so an unknown
// size leaves its cell blank.
QString sizeText(qint64 width, qint64 height)
{
    return width > 0 && height > 0 ? QStringLiteral("%1 x %2").arg(width).arg(height) : QString();
}

} // namespace

QueueModel::QueueModel(const BatchQueue *queue, QObject *parent)
    : QAbstractTableModel(parent)
    , m_queue(queue)
{
    for (int i = 0; i < queue->rowCount(); ++i)
        m_rows << queue->row(i);
    // The row is read back from the queue inside the handler, so the queue must already hold it at
    // `index` when it signals. The copy grows between begin and end, as Qt requires of rowCount().
    connect(queue, &BatchQueue::rowAdded, this, [this](int index) {
        beginInsertRows({}, index, index);
        m_rows.insert(index, m_queue->row(index));
        endInsertRows();
    });
    // `index` must be a row already copied. The signal spans columns 0 to ColumnCount - 1, since
    // one change of state can alter several cells.
    connect(queue, &BatchQueue::rowChanged, this, [this](int index) {
        m_rows[index] = m_queue->row(index);
        emit dataChanged(this->index(index, 0), this->index(index, ColumnCount - 1));
    });
    connect(queue, &BatchQueue::cleared, this, [this] {
        beginResetModel();
        m_rows.clear();
        endResetModel();
    });
}

QueueModel::~QueueModel() = default;

int QueueModel::rowCount(const QModelIndex &parent) const
{
    // A table's cells have no children, so a valid parent counts none.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int QueueModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant QueueModel::data(const QModelIndex &index, int role) const
{
    // Turns away invalid, out-of-range and foreign indexes, which makes the at() below stay in
    // range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const BatchRow &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case NameColumn:
            return QFileInfo(row.inputPath).fileName();
        case InputColumn:
            // Before a probe result exists the cell is empty; a missing width or height counts as
            // 0, which sizeText() turns into an empty text too.
            return row.input ? sizeText(row.input->videoWidth.value_or(0), row.input->videoHeight.value_or(0))
                             : QString();
        case OutputColumn:
            return sizeText(row.width, row.height);
        case SizeColumn:
            return sizeEstimateText(row);
        case StateColumn:
            return stateText(row);
        }
        return {};
    case Qt::ToolTipRole:
        return toolTipOf(row);
    case Qt::TextAlignmentRole:
        if (index.column() == InputColumn || index.column() == OutputColumn || index.column() == SizeColumn)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case CancellableRole:
        return isCancellable(row);
    }
    return {};
}

QVariant QueueModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case NameColumn:
        return tr("Video");
    case InputColumn:
        return tr("Input");
    case OutputColumn:
        return tr("Output");
    case SizeColumn:
        return tr("Size");
    case StateColumn:
        return tr("State");
    }
    return {};
}

bool QueueModel::anyCancellable() const
{
    return std::any_of(m_rows.cbegin(), m_rows.cend(), &QueueModel::isCancellable);
}

QString QueueModel::stateText(const BatchRow &row)
{
    switch (row.state) {
    case BatchRow::State::Probing:
        return tr("Examining…");
    case BatchRow::State::Waiting:
        return tr("Waiting");
    case BatchRow::State::Resizing:
        // No decimals: 39.6 reads "Resizing 40 %". The closing % has no digit after it, so arg()
        // leaves it alone.
        return tr("Resizing %1 %").arg(QLocale().toString(row.percent, 'f', 0));
    case BatchRow::State::Done:
        return tr("Done, %1").arg(Utils::byteSizeText(row.outputBytes));
    case BatchRow::State::Failed:
        return tr("Failed: %1").arg(row.reason);
    case BatchRow::State::Cancelled:
        return tr("Cancelled");
    case BatchRow::State::Refused:
        return tr("Refused: %1").arg(row.reason);
    }
    return {};
}

QString QueueModel::sizeEstimateText(const BatchRow &row)
{
    switch (row.state) {
    case BatchRow::State::Waiting:
    case BatchRow::State::Resizing:
        // A limit is what the output is held to; the estimate is what it would be without one.
        if (row.limitBytes > 0)
            return tr("at most %1").arg(FitPlan::megabytesText(row.limitBytes, 3));
        if (row.estimateBytes > 0)
            return tr("about %1").arg(Utils::byteSizeText(row.estimateBytes));
        // Reached with neither a limit nor an estimate above 0.
        return row.estimating ? tr("Estimating…") : QString();
    case BatchRow::State::Done:
        return Utils::byteSizeText(row.outputBytes);
    default:
        return {};
    }
}

QString QueueModel::toolTipOf(const BatchRow &row)
{
    QString tip = QDir::toNativeSeparators(row.state == BatchRow::State::Done ? row.outputPath : row.inputPath);
    if (!row.reason.isEmpty())
        tip += u'\n' + row.reason;
    // A finished row already shows its output path on the first line.
    if (!row.outputPath.isEmpty() && row.state != BatchRow::State::Done)
        tip += QStringLiteral("\nTo: ") + QDir::toNativeSeparators(row.outputPath);
    return tip;
}

// Shared by CancellableRole and anyCancellable(), so the two agree on which rows count.
bool QueueModel::isCancellable(const BatchRow &row)
{
    return row.state == BatchRow::State::Probing || row.state == BatchRow::State::Waiting
           || row.state == BatchRow::State::Resizing;
}
