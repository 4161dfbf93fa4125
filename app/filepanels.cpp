#include "app/filepanels.h"

#include "app/alert.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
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

void FilePanels::showSave(const QString &folder, const QString &name)
{
    if (!m_wanted())
        return;
    auto *panel = new QFileDialog(m_window, QStringLiteral("Save Resized Video"), folder);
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
}

void FilePanels::saveEnded(int response, QFileDialog *panel)
{
    // The panel's replace question runs an event loop of its own; a quit may have come in it.
    if (response != QDialog::Accepted || !m_wanted())
        return;
    const QStringList files = panel->selectedFiles();
    if (files.isEmpty())
        return;
    QString outputPath = files.first();
    const QString folder = panel->directory().absolutePath();
    rememberFolder(saveFolderKey, folder);
    // Every output is an mp4, as the panel's single type says. The panel asked about the name as
    // typed; a file at the name with the extension added gets its own question.
    if (QFileInfo(outputPath).suffix().toLower() != QStringLiteral("mp4")) {
        outputPath += QStringLiteral(".mp4");
        const QFileInfo final(outputPath);
        if (final.exists() || final.isSymLink()) {
            askToReplace(outputPath);
            return;
        }
    }
    emit saveChosen(outputPath, folder);
}

void FilePanels::askToReplace(const QString &outputPath)
{
    const QFileInfo final(outputPath);
    Alert::present(
        m_window, Alert::Style::Warning,
        QStringLiteral("“%1” already exists. Do you want to replace it?").arg(final.fileName()),
        QStringLiteral("A file with the same name already exists in “%1”. Replacing it will overwrite its contents.")
            .arg(final.absolutePath()),
        {QStringLiteral("Cancel"), QStringLiteral("Replace")}, [this, outputPath, final](int response) {
            if (!m_wanted())
                return;
            // Cancel goes back to the panel, as the panel's own question does.
            if (response == Alert::firstButton + 1)
                emit saveChosen(outputPath, final.absolutePath());
            else
                showSave(final.absolutePath(), final.completeBaseName());
        });
}
