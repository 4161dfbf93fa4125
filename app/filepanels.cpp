#include "app/filepanels.h"

#include "app/alert.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>

namespace {

// Where the panels were last used; kept across runs.
constexpr char openFolderKey[] = "folders/open";
constexpr char saveFolderKey[] = "folders/save";

// The video types of the desktop entry, for the open panel's filter.
const QStringList &videoMimeTypes()
{
    static const QStringList types{
        QStringLiteral("video/mp4"),  QStringLiteral("video/quicktime"), QStringLiteral("video/x-matroska"),
        QStringLiteral("video/webm"), QStringLiteral("video/x-msvideo"), QStringLiteral("video/mpeg"),
        QStringLiteral("video/ogg"),  QStringLiteral("video/x-ms-wmv"),  QStringLiteral("video/x-flv"),
        QStringLiteral("video/3gpp"), QStringLiteral("video/mp2t"),      QStringLiteral("video/x-m4v"),
    };
    return types;
}

QString videoFilesFilter()
{
    const QMimeDatabase database;
    QStringList patterns;
    for (const QString &type : videoMimeTypes()) {
        for (const QString &pattern : database.mimeTypeForName(type).globPatterns()) {
            if (!patterns.contains(pattern))
                patterns << pattern;
        }
    }
    return QStringLiteral("Video files (%1)").arg(patterns.join(u' '));
}

QString rememberedFolder(const char *key)
{
    const QString folder = QSettings().value(QLatin1String(key)).toString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

// Before any folder was used: the user's videos, not wherever the program was started from.
QString firstOpenFolder()
{
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    return QFileInfo(videos).isDir() ? videos : QDir::homePath();
}

void rememberFolder(const char *key, const QString &folder)
{
    if (!folder.isEmpty())
        QSettings().setValue(QLatin1String(key), folder);
}

// The save panel with its checks inside it: the own-name refusal and the replace question come
// over the panel before it closes, so that the panel is still there, with the keyboard, after
// either. Qt's own replace prompt would come before any check of ours.
class SavePanel final : public QFileDialog
{
public:
    using Confirm = std::function<void(SavePanel *)>;

    SavePanel(QWidget *parent, const QString &folder, Confirm confirm)
        : QFileDialog(parent, QStringLiteral("Save Resized Video"), folder)
        , m_confirm(std::move(confirm))
    {
        // The checks run in accept(), which a platform's own panel would not come back from.
        setOption(QFileDialog::DontUseNativeDialog);
        setOption(QFileDialog::DontConfirmOverwrite);
    }

    // The output the user agreed to; empty until then.
    QString chosen() const { return m_chosen; }

    void acceptAs(const QString &outputPath)
    {
        m_chosen = outputPath;
        QFileDialog::accept();
    }

    void accept() override
    {
        const QStringList files = selectedFiles();
        // A folder typed or chosen is opened by the panel, not saved to.
        if (files.isEmpty() || QFileInfo(files.first()).isDir()) {
            QFileDialog::accept();
            return;
        }
        m_confirm(this);
    }

private:
    Confirm m_confirm;
    QString m_chosen;
};

} // namespace

FilePanels::FilePanels(QWidget *window, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_wanted([] { return true; })
{ }

FilePanels::~FilePanels() = default;

void FilePanels::setWanted(std::function<bool()> wanted)
{
    m_wanted = std::move(wanted);
}

void FilePanels::setSaveCheck(std::function<std::optional<Refusal>(const QString &outputPath)> check)
{
    m_saveCheck = std::move(check);
}

void FilePanels::showOpen()
{
    const QString last = rememberedFolder(openFolderKey);
    auto *panel = new QFileDialog(m_window, QStringLiteral("Open Video"), last.isEmpty() ? firstOpenFolder() : last);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // Several files chosen go to the queue.
    panel->setFileMode(QFileDialog::ExistingFiles);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setNameFilters({videoFilesFilter(), QStringLiteral("All files (*)")});
    panel->setWindowModality(Qt::WindowModal);
    connect(panel, &QFileDialog::finished, this, [this, panel](int response) {
        if (response != QDialog::Accepted)
            return;
        const QList<QUrl> urls = panel->selectedUrls();
        if (urls.isEmpty() || !urls.first().isLocalFile())
            return;
        rememberFolder(openFolderKey, panel->directory().absolutePath());
        panel->close();
        // Open once the panel is gone, not from inside its signal.
        QMetaObject::invokeMethod(
            this, [this, urls] { emit openChosen(urls); }, Qt::QueuedConnection);
    });
    Alert::centreOn(panel, m_window);
    panel->open();
}

QString FilePanels::saveFolder(const QString &fallback)
{
    const QString last = rememberedFolder(saveFolderKey);
    return last.isEmpty() ? fallback : last;
}

QString FilePanels::outputPathFor(const QString &typed)
{
    // Every output is an mp4, as the panel's single type says.
    if (QFileInfo(typed).suffix().toLower() == QStringLiteral("mp4"))
        return typed;
    return typed + QStringLiteral(".mp4");
}

void FilePanels::showSave(const QString &folder, const QString &name, const std::optional<Refusal> &reason)
{
    if (!m_wanted())
        return;
    auto *panel = new SavePanel(m_window, folder, [this](SavePanel *confirmed) { saveConfirmed(confirmed); });
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setNameFilter(QStringLiteral("MPEG-4 video (*.mp4)"));
    panel->setDefaultSuffix(QStringLiteral("mp4"));
    panel->selectFile(name);
    panel->setWindowModality(Qt::WindowModal);
    connect(panel, &QFileDialog::finished, this, [this, panel](int response) { saveEnded(response, panel); });
    Alert::centreOn(panel, m_window);
    panel->open();
    if (reason)
        Alert::present(panel, reason->warning ? Alert::Style::Warning : Alert::Style::Informational, reason->text,
                       reason->informative);
}

void FilePanels::saveConfirmed(QFileDialog *dialog)
{
    auto *panel = static_cast<SavePanel *>(dialog);
    // A quit or a resize may have come while the panel was up.
    if (!m_wanted()) {
        panel->reject();
        return;
    }
    const QString outputPath = outputPathFor(panel->selectedFiles().constFirst());
    const QFileInfo final(outputPath);
    std::optional<Refusal> refusal = m_saveCheck ? m_saveCheck(outputPath) : std::nullopt;
    if (!refusal && final.isDir())
        refusal = Refusal{QStringLiteral("“%1” is a folder.").arg(final.fileName()),
                          QStringLiteral("Please specify a different file to save.")};
    if (refusal) {
        Alert::present(panel, refusal->warning ? Alert::Style::Warning : Alert::Style::Informational, refusal->text,
                       refusal->informative);
        return;
    }
    if (!final.exists() && !final.isSymLink()) {
        panel->acceptAs(outputPath);
        return;
    }
    // Cancel keeps the panel up for another name.
    const QPointer<SavePanel> asking(panel);
    Alert::present(
        panel, Alert::Style::Warning,
        QStringLiteral("“%1” already exists. Do you want to replace it?").arg(final.fileName()),
        QStringLiteral("A file with the same name already exists in “%1”. Replacing it will overwrite its contents.")
            .arg(final.absolutePath()),
        {QStringLiteral("Cancel"), QStringLiteral("Replace")}, [this, asking, outputPath](int response) {
            if (!asking)
                return;
            if (!m_wanted()) {
                asking->reject();
                return;
            }
            if (response == Alert::firstButton + 1)
                asking->acceptAs(outputPath);
        });
}

void FilePanels::saveEnded(int response, QFileDialog *dialog)
{
    const QString outputPath = static_cast<SavePanel *>(dialog)->chosen();
    if (response != QDialog::Accepted || outputPath.isEmpty() || !m_wanted())
        return;
    const QString folder = dialog->directory().absolutePath();
    rememberFolder(saveFolderKey, folder);
    emit saveChosen(outputPath, folder);
}
