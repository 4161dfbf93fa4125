#include "app/appdelegate.h"
#include "app/quitsignals.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMainWindow>
#include <QUrl>

int main(int argc, char *argv[])
{
    // Before anything else, so that a quit from outside is never lost while the window is built.
    QuitSignals::catchSignals();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Plenmoor"));
    // The settings file: ~/.config/Plenmoor/Plenmoor.conf.
    QApplication::setOrganizationName(QStringLiteral("Plenmoor"));
    QApplication::setDesktopFileName(QStringLiteral(PLENMOOR_APP_ID));
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral(PLENMOOR_APP_ID), QIcon(QStringLiteral(":/icons/" PLENMOOR_APP_ID ".svg"))));
    const QuitSignals quitSignals;

    AppDelegate delegate;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &delegate, &AppDelegate::quitNow);
    // exit(), not quit(): quit() first asks every window to close, and a sheet may refuse.
    QObject::connect(&delegate, &AppDelegate::readyToQuit, &app, [] { QCoreApplication::exit(0); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
    delegate.window()->show();
    delegate.applicationDidFinishLaunching();

    // Files handed over by a launcher or file manager; several go to the queue.
    QList<QUrl> files;
    for (const QString &argument : QCoreApplication::arguments().mid(1)) {
        const QUrl url = QUrl::fromUserInput(argument, QDir::currentPath(), QUrl::AssumeLocalFile);
        if (url.isLocalFile())
            files << QUrl::fromLocalFile(QFileInfo(url.toLocalFile()).absoluteFilePath());
    }
    if (!files.isEmpty())
        delegate.openVideos(files);
    return app.exec();
}
