#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QFileDialog;
class QWidget;

// The open and save panels over the window, and the folders they were last used in (kept across
// runs). What the user chose comes out as a signal once the panel is gone.
class FilePanels final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FilePanels)

public:
    // Why a name cannot be saved to: shown over the panel, which stays up for another name.
    struct Refusal
    {
        QString text;
        QString informative;
        bool warning = true;
    };

    explicit FilePanels(QWidget *window, QObject *parent = nullptr);
    ~FilePanels() override;

    // Asked before a panel opens and before a choice goes on: a quit or a resize may have come
    // while the panel was up.
    void setWanted(std::function<bool()> wanted);
    // Asked about every output the save panel is confirmed with (its ".mp4" added), before any
    // replace question; a refusal keeps the panel up.
    void setSaveCheck(std::function<std::optional<Refusal>(const QString &outputPath)> check);

    // Several files may be chosen; they go to the queue.
    void showOpen();
    // An mp4 named `name` in `folder`. The panel asks before replacing a file itself, once the
    // check has passed; with `reason`, that alert comes up over the panel at once.
    void showSave(const QString &folder, const QString &name, const std::optional<Refusal> &reason = std::nullopt);
    // The folder last saved to, while it exists; otherwise `fallback`.
    static QString saveFolder(const QString &fallback);
    // The output a name typed in the save panel stands for: every output is an mp4.
    static QString outputPathFor(const QString &typed);

signals:
    void openChosen(const QList<QUrl> &urls);
    void saveChosen(const QString &outputPath, const QString &folder);

private:
    void saveConfirmed(QFileDialog *panel);
    void saveEnded(int response, QFileDialog *panel);

    QWidget *m_window;
    std::function<bool()> m_wanted;
    std::function<std::optional<Refusal>(const QString &)> m_saveCheck;
};
