#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QFileDialog;
class QWidget;

// The open and save panels over the window, and the folders they were last used in (kept across
// runs). What the user chose comes out as a signal once the panel is gone.
class FilePanels final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FilePanels)

public:
    explicit FilePanels(QWidget *window, QObject *parent = nullptr);
    ~FilePanels() override;

    // Asked before a panel opens and before a choice goes on: a quit or a resize may have come
    // while the panel was up.
    void setWanted(std::function<bool()> wanted);

    // Several files may be chosen; they go to the queue.
    void showOpen();
    // An mp4 named `name` in `folder`. A name that ".mp4" turns into an existing file gets its
    // own replace question; Cancel there comes back to the panel.
    void showSave(const QString &folder, const QString &name);
    // The folder last saved to, while it exists; otherwise `fallback`.
    static QString saveFolder(const QString &fallback);

signals:
    void openChosen(const QList<QUrl> &urls);
    void saveChosen(const QString &outputPath, const QString &folder);

private:
    void saveEnded(int response, QFileDialog *panel);
    void askToReplace(const QString &outputPath);

    QWidget *m_window;
    std::function<bool()> m_wanted;
};
