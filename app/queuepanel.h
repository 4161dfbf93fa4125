#pragma once

#include <QStringList>
#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeView;
class QueueModel;

// The queue's part of the window, under the poster: the list of videos, the run's overall
// progress and its cancel buttons. It shows a QueueModel and says what the user asks for (files
// dropped on the list among it); the queue's controller does the rest.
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
    // No percent hides the bar; empty text hides the line.
    void showProgress(std::optional<double> percent, const QString &text);
    void showNote(const QString &text);

signals:
    void rowSelected(int index);
    void cancelRowRequested(int index);
    void cancelAllRequested();
    void filesDropped(const QStringList &paths);
    // Rows came or went.
    void rowCountChanged(int count);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rowsChanged();
    void updateButtons();

    QueueModel *m_model = nullptr;
    QTreeView *m_list;
    QLabel *m_note;
    QProgressBar *m_progressBar;
    QLabel *m_progressText;
    QPushButton *m_cancelRow;
    QPushButton *m_cancelAll;
    bool m_running = false;
};
