/*
 * Builds the widgets around a list of videos and keeps them in step with a model. Changes in the
 * model and the running flag end in updateButtons(), while clicks, a new current row and dropped
 * files leave as signals for the owner to act on. The panel stores no row number: selectedRow()
 * reads the list's current index when it is needed. setModel() has to come before rows can show,
 * and until then the buttons stay disabled.
 */
#include "app/queuepanel.h"

#include "transcode/queuemodel.h"
#include "views/imagedropview.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

QueuePanel::QueuePanel(QWidget *parent)
    : QWidget(parent)
    , m_list(new QTreeView(this))
    , m_note(new QLabel(this))
    , m_progressBar(new QProgressBar(this))
    , m_progressText(new QLabel(this))
    , m_cancelRow(new QPushButton(QStringLiteral("Cancel Selected"), this))
    , m_cancelAll(new QPushButton(QStringLiteral("Cancel All"), this))
{
    setObjectName(QStringLiteral("queueBox"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_list->setObjectName(QStringLiteral("queueLIST"));
    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setMinimumHeight(140);
    // The list takes files as the poster does; they join the queue.
    m_list->viewport()->setAcceptDrops(true);
    // Drag events go to the viewport, not to this panel, so they are caught with a filter and
    // handled in eventFilter().
    m_list->viewport()->installEventFilter(this);
    layout->addWidget(m_list);
    m_note->setObjectName(QStringLiteral("queueNoteLBL"));
    m_note->setWordWrap(true);
    m_note->hide();
    layout->addWidget(m_note);
    // Cutting is one video's: a queue has no stills to mark its ends on.
    auto *whole = new QLabel(QStringLiteral("Each video is resized whole: to keep only a part, open it alone."), this);
    whole->setObjectName(QStringLiteral("queueWholeLBL"));
    whole->setWordWrap(true);
    layout->addWidget(whole);
    auto *buttons = new QHBoxLayout;
    m_progressBar->setObjectName(QStringLiteral("queueProgressBAR"));
    // Steps of a tenth of a percent: showProgress() multiplies by ten, so the two must change
    // together.
    m_progressBar->setRange(0, 1000);
    m_progressBar->setTextVisible(false);
    m_progressBar->hide();
    m_progressText->setObjectName(QStringLiteral("queueProgressLBL"));
    m_progressText->hide();
    buttons->addWidget(m_progressBar, 1);
    buttons->addWidget(m_progressText);
    // With the bar hidden nothing else in this row expands, and this spacer then keeps the cancel
    // buttons at the right.
    buttons->addStretch(0);
    m_cancelRow->setObjectName(QStringLiteral("cancelRowBTN"));
    m_cancelAll->setObjectName(QStringLiteral("cancelAllBTN"));
    buttons->addWidget(m_cancelRow);
    buttons->addWidget(m_cancelAll);
    layout->addLayout(buttons);

    // The row is read at the click; without a current row nothing is sent.
    connect(m_cancelRow, &QPushButton::clicked, this, [this] {
        if (const int row = selectedRow(); row >= 0)
            emit cancelRowRequested(row);
    });
    connect(m_cancelAll, &QPushButton::clicked, this, &QueuePanel::cancelAllRequested);
    updateButtons();
}

QueuePanel::~QueuePanel() = default;

// Expects a model that is not null, and one call only: each call adds connections and removes
// none.
void QueuePanel::setModel(QueueModel *model)
{
    m_model = model;
    m_list->setModel(model);
    QHeaderView *header = m_list->header();
    // The header has sections only once the view has its model, so the modes are set after that.
    // The name takes the width the other columns leave.
    header->setSectionResizeMode(QueueModel::NameColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(QueueModel::InputColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(QueueModel::OutputColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(QueueModel::SizeColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(QueueModel::StateColumn, QHeaderView::Interactive);
    header->setStretchLastSection(false);
    header->resizeSection(QueueModel::StateColumn, 200);
    // The view gets its selection model together with the model, so this connection cannot be made
    // in the constructor.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
        updateButtons();
        emit rowSelected(selectedRow());
    });
    connect(model, &QAbstractItemModel::rowsInserted, this, &QueuePanel::rowsChanged);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &QueuePanel::rowsChanged);
    connect(model, &QAbstractItemModel::modelReset, this, &QueuePanel::rowsChanged);
    // A row's state can change what may be cancelled while the selection and the row count stay
    // the same.
    connect(model, &QAbstractItemModel::dataChanged, this, &QueuePanel::updateButtons);
}

int QueuePanel::rowCount() const
{
    return m_model ? m_model->rowCount() : 0;
}

int QueuePanel::selectedRow() const
{
    const QModelIndex current = m_list->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void QueuePanel::setRunning(bool running)
{
    m_running = running;
    updateButtons();
}

void QueuePanel::showProgress(std::optional<double> percent, const QString &text)
{
    m_progressBar->setVisible(percent.has_value());
    // Clamped before scaling: 42.5 becomes 425 and 103 becomes 1000. Without a percent the hidden
    // bar keeps its old value.
    if (percent)
        m_progressBar->setValue(int(std::clamp(*percent, 0.0, 100.0) * 10));
    m_progressText->setText(text);
    m_progressText->setVisible(!text.isEmpty());
}

void QueuePanel::showNote(const QString &text)
{
    m_note->setText(text);
    m_note->setVisible(!text.isEmpty());
}

bool QueuePanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_list->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both. Returning true
        // keeps the event from the view's own handlers, which could refuse the drag.
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (ImageDropView::draggedFiles(drag->mimeData()).isEmpty())
            return false;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const QStringList files = ImageDropView::draggedFiles(drop->mimeData());
        if (files.isEmpty())
            return false;
        drop->acceptProposedAction();
        emit filesDropped(files);
        return true;
    }
    default:
        return false;
    }
}

// Selecting the first row sends rowSelected() before rowCountChanged() goes out below. With no
// rows left, only the count is sent.
void QueuePanel::rowsChanged()
{
    // The first row is selected as soon as there is one, so that its still shows.
    if (!m_list->currentIndex().isValid() && m_model->rowCount() > 0)
        m_list->setCurrentIndex(m_model->index(0, 0));
    updateButtons();
    emit rowCountChanged(m_model->rowCount());
}

void QueuePanel::updateButtons()
{
    // The constructor calls this before a model is set, hence the null check. Cancel All depends
    // on any row of the model, the other button on the current one alone.
    const QModelIndex current = m_list->currentIndex();
    m_cancelRow->setEnabled(m_running && current.isValid() && current.data(QueueModel::CancellableRole).toBool());
    m_cancelAll->setEnabled(m_running && m_model && m_model->anyCancellable());
}
