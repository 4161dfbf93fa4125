// Prints where the tool lookup finds each tool, and the first line the tool
// itself prints, from wherever this program is placed.
#include "util/mediatools.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    int status = 0;
    for (const char *name : {MediaTools::sniffer, MediaTools::creator}) {
        const QString path = MediaTools::locate(QString::fromLatin1(name));
        if (path.isEmpty()) {
            out << name << ": not found in " << MediaTools::resourceFolder() << '\n';
            status = 1;
            continue;
        }
        QProcess tool;
        tool.start(path, {QStringLiteral("-version")});
        tool.waitForFinished();
        const QString first = QString::fromLocal8Bit(tool.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0);
        out << name << ": " << path << ": " << first << '\n';
    }
    return status;
}
