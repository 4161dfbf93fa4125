#pragma once

#include <QWidget>

class QPushButton;
class QTreeView;
class QueueModel;

// The queue's part of the window, under the poster: the list of videos and its cancel buttons.
// It shows a QueueModel and says what the user asks for; the queue's controller does the rest.
class QueuePanel final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QueuePanel)

public:
    explicit QueuePanel(QWidget *parent = nullptr);
    ~QueuePanel() override;

    void setModel(QueueModel *model);
    int rowCount() const;
    // The current row, or -1.
    int selectedRow() const;
    // The cancels work only while the queue runs.
    void setRunning(bool running);

signals:
    void rowSelected(int index);
    void cancelRowRequested(int index);
    void cancelAllRequested();
    // Rows came or went.
    void rowCountChanged(int count);

private:
    void rowsChanged();
    void updateButtons();

    QueueModel *m_model = nullptr;
    QTreeView *m_list;
    QPushButton *m_cancelRow;
    QPushButton *m_cancelAll;
    bool m_running = false;
};
