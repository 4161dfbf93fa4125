#include "apptest.h"

#include "app/alert.h"
#include "app/appdelegate.h"

#include "testmedia.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <csignal>

namespace AppTest {

std::unique_ptr<AppDelegate> launch(const QString &temporaryBase, RecordingDesktop::Calls *calls)
{
    TestMedia::useBuildTools();
    auto delegate = std::make_unique<AppDelegate>(temporaryBase);
    if (calls)
        delegate->setDesktopServices(std::make_unique<RecordingDesktop>(calls));
    delegate->window->show();
    delegate->applicationDidFinishLaunching();
    return delegate;
}

bool open(AppDelegate &delegate, const QString &path)
{
    QSignalSpy opened(&delegate, &AppDelegate::videoOpened);
    delegate.openVideo(QUrl::fromLocalFile(path));
    return opened.size() == 1 && opened.at(0).at(0).toBool();
}

QMessageBox *visibleAlert(const QWidget *window)
{
    const QList<QMessageBox *> boxes = window->findChildren<QMessageBox *>();
    for (QMessageBox *box : boxes) {
        if (box->isVisible())
            return box;
    }
    return nullptr;
}

QFileDialog *visiblePanel(const QWidget *window)
{
    const QList<QFileDialog *> panels = window->findChildren<QFileDialog *>();
    for (QFileDialog *panel : panels) {
        if (panel->isVisible())
            return panel;
    }
    return nullptr;
}

bool choose(const QWidget *window, const QString &path)
{
    QFileDialog *panel = visiblePanel(window);
    if (!panel)
        return false;
    panel->selectFile(path);
    if (QFileInfo::exists(path) && panel->acceptMode() == QFileDialog::AcceptSave) {
        // The question runs its own event loop inside accept(); answer it from there.
        QTimer::singleShot(0, panel, [panel] {
            const QList<QMessageBox *> questions = panel->findChildren<QMessageBox *>();
            for (QMessageBox *question : questions) {
                if (QAbstractButton *yes = question->button(QMessageBox::Yes); yes && question->isVisible())
                    yes->click();
            }
        });
    }
    // QFileDialog hides accept(); through QDialog it is the same virtual call.
    static_cast<QDialog *>(panel)->accept();
    return true;
}

bool clickButton(QMessageBox *box, const QString &title)
{
    const QList<QAbstractButton *> buttons = box->buttons();
    for (QAbstractButton *button : buttons) {
        if (button->text() == title) {
            QTest::mouseClick(button, Qt::LeftButton);
            return true;
        }
    }
    return false;
}

bool makeToolFolder(const QString &folder, const QString &fakeName, const QByteArray &body)
{
    if (!QDir().mkpath(folder))
        return false;
    for (const QString &tool : {QStringLiteral("sniffer"), QStringLiteral("creator")}) {
        const QString path = folder + u'/' + tool;
        QFile::remove(path);
        if (tool == fakeName) {
            QFile script(path);
            if (!script.open(QIODevice::WriteOnly) || script.write(body) != body.size())
                return false;
            script.close();
            if (!script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
                return false;
        } else if (!QFile::link(QStringLiteral(PLENMOOR_TEST_TOOLS_DIR "/") + tool, path)) {
            return false;
        }
    }
    return true;
}

QByteArray fixedReportScript(const QString &reportPath)
{
    return "#!/bin/sh\nexec cat '" + QFile::encodeName(reportPath) + "'\n";
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

bool processExists(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno != ESRCH);
}

} // namespace AppTest
