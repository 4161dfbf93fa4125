#pragma once

#include "transcode/batchqueue.h"

#include <QAbstractTableModel>
#include <QList>

// The rows of a BatchQueue as a table: name, input frame, output frame, output size, state. It follows the
// queue's signals, so a view needs nothing else; a progress report changes its row alone.
class QueueModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QueueModel)

public:
    enum Column { NameColumn, InputColumn, OutputColumn, SizeColumn, StateColumn, ColumnCount };
    // Whether the row's video can still be cancelled (bool), on every column.
    static constexpr int CancellableRole = Qt::UserRole;

    explicit QueueModel(const BatchQueue *queue, QObject *parent = nullptr);
    ~QueueModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Some row can still be cancelled.
    bool anyCancellable() const;

    // "Waiting", "Resizing 40 %", "Done, 1.2 MB", "Failed: …".
    static QString stateText(const BatchRow &row);
    // What the output's size will be, or is: "at most 8 MB" under Fit in until it is done, then its
    // size; empty otherwise.
    static QString sizeEstimateText(const BatchRow &row);
    static QString toolTipOf(const BatchRow &row);
    static bool isCancellable(const BatchRow &row);

private:
    const BatchQueue *m_queue;
    // What the view was last told, so that a row that goes is still there between the
    // begin and the end of its removal.
    QList<BatchRow> m_rows;
};
