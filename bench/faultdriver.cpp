// Runs one resize the way the application does (ResizeSession with the real tools) under one
// hostile condition, and prints what the user would be told, what was lost and what was left.
//   plenmoor_faults SCENARIO FOLDER      one JSON line on standard output
// Scenarios: shrink, appear, mirror, kill, moved, symlink, fulldisk.
#include "blockingprobe.h"
#include "probe/fileprobe.h"
#include "transcode/resizesession.h"
#include "util/mediatools.h"
#include "util/temporaryfolder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray hashOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex().left(16);
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitCode() == 0;
}

bool makeClip(const QString &path, int seconds)
{
    return run(MediaTools::locate(QStringLiteral("creator")),
               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("testsrc2=size=1920x1080:rate=25:duration=%1").arg(seconds), QStringLiteral("-c:v"),
                QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
}

// Hidden work files and anything else the run left in `folder` besides `expected`.
QStringList leftovers(const QString &folder, const QStringList &expected)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!expected.contains(path))
            found << QDir(folder).relativeFilePath(path) + QStringLiteral(" (%1 bytes)").arg(QFileInfo(path).size());
    }
    return found;
}

int creatorsRunning()
{
    QProcess pgrep;
    pgrep.start(QStringLiteral("pgrep"),
                {QStringLiteral("-c"), QStringLiteral("-f"), QStringLiteral("libexec/plenmoor/creator")});
    pgrep.waitForFinished();
    return pgrep.readAllStandardOutput().trimmed().toInt();
}

struct Run
{
    ResizeOutcome outcome;
    bool ended = false;
};

// Starts a 1280 x 720 resize of `input` into `output`; `during` runs once, when a third is done.
Run resize(const QString &input, const QString &output, const QString &privateFolder,
           std::function<void(ResizeSession &)> during)
{
    auto record = std::make_shared<const FileProbe>(BlockingProbe::probe(input));
    ResizeSession session;
#ifndef PLENMOOR_FAULTS_BASELINE
    session.setPrivateFolder(privateFolder);
#else
    Q_UNUSED(privateFolder);
#endif
    Run result;
    bool fired = false;
    QObject::connect(&session, &ResizeSession::progress, &session, [&](double percent) {
        if (!fired && percent >= 33 && during) {
            fired = true;
            during(session);
        }
    });
    QObject::connect(&session, &ResizeSession::finished, &session, [&](const ResizeOutcome &outcome) {
        result.outcome = outcome;
        result.ended = true;
        QCoreApplication::exit(0);
    });
    const QString failure = session.start(record, output, {1280, 720});
    if (!failure.isEmpty()) {
        result.outcome.failureText = failure;
        result.ended = true;
        return result;
    }
    QCoreApplication::exec();
    return result;
}

QString told(const Run &run)
{
    if (run.outcome.succeeded)
        return QStringLiteral("success");
    if (run.outcome.cancelled)
        return QStringLiteral("cancelled");
    return QStringLiteral("failure: ") + run.outcome.failureText.section(u'\n', 0, 0);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: plenmoor_faults SCENARIO FOLDER\n");
        return 2;
    }
    const QString &scenario = arguments.at(0);
    QDir folder(arguments.at(1));
    folder.mkpath(QStringLiteral("."));
    const QString input = folder.filePath(QStringLiteral("input.mp4"));
    if (!QFileInfo::exists(input) && !makeClip(input, 20))
        return 1;
    QDir out(folder.filePath(QStringLiteral("out")));
    out.removeRecursively();
    out.mkpath(QStringLiteral("."));
    const QString output = out.filePath(QStringLiteral("Resized.mp4"));
    const QString base = folder.filePath(QStringLiteral("private"));
    TemporaryFolder temporary(base);

    QJsonObject row{{QStringLiteral("scenario"), scenario}};
    if (scenario == u"shrink") {
        // The input is cut to half while it is read; an earlier result is at the output's name.
        const QString cut = folder.filePath(QStringLiteral("shrinking.mp4"));
        QFile::remove(cut);
        QFile::copy(input, cut);
        {
            QFile earlierFile(output);
            if (earlierFile.open(QIODevice::WriteOnly))
                earlierFile.write(QByteArray(4096, 'e'));
        }
        const QByteArray earlier = hashOf(output);
        const Run r = resize(cut, output, temporary.path(),
                             [&](ResizeSession &) { QFile::resize(cut, QFileInfo(cut).size() / 2); });
        row[QStringLiteral("userSees")] = told(r);
        row[QStringLiteral("outputSeconds")] = BlockingProbe::probe(output).duration;
        row[QStringLiteral("bytesLost")] = hashOf(output) == earlier ? QStringLiteral("none")
                                                                     : QStringLiteral("the earlier output");
        row[QStringLiteral("leftovers")] = leftovers(out.path(), {output}).join(u", ");
    } else if (scenario == u"appear") {
        // Another instance saves to the same, new name during the run.
        const Run r = resize(input, output, temporary.path(), [&](ResizeSession &) {
            QFile file(output);
            if (file.open(QIODevice::WriteOnly))
                file.write("the other instance's result\n");
        });
        QFile other(output);
        const bool kept = other.open(QIODevice::ReadOnly) && other.readAll() == "the other instance's result\n";
        row[QStringLiteral("userSees")] =
            told(r)
            + (r.outcome.output && r.outcome.output->fileFullPath
                   ? QStringLiteral(" (at %1)").arg(QFileInfo(*r.outcome.output->fileFullPath).fileName())
                   : QString());
        row[QStringLiteral("bytesLost")] = kept ? QStringLiteral("none") : QStringLiteral("the other instance's file");
    } else if (scenario == u"mirror") {
        // The output chosen through another view of the input's folder: the same bytes and times,
        // another device and inode (a copy with its times kept stands in for the mount).
        run(QStringLiteral("cp"), {QStringLiteral("-p"), input, output});
        const QByteArray original = hashOf(output);
        const Run r = resize(input, output, temporary.path(), {});
        row[QStringLiteral("userSees")] = told(r);
        row[QStringLiteral("bytesLost")] = hashOf(output) == original
                                               ? QStringLiteral("none")
                                               : QStringLiteral("the input (through the mirror)");
    } else if (scenario == u"moved") {
        // The output folder is renamed during the run, then the user cancels.
        const QString moved = folder.filePath(QStringLiteral("out-moved"));
        QDir(moved).removeRecursively();
        const Run r = resize(input, output, temporary.path(), [&](ResizeSession &session) {
            QDir().rename(out.path(), moved);
            QTimer::singleShot(500, &session, [&session] { session.cancel(); });
        });
        row[QStringLiteral("userSees")] = told(r);
        row[QStringLiteral("leftovers")] = leftovers(moved, {}).join(u", ");
    } else if (scenario == u"symlink") {
        // The chosen output is a link to a private file (mode 0600) elsewhere.
        const QString target = folder.filePath(QStringLiteral("target.mp4"));
        QFile::remove(target);
        QFile::copy(input, target);
        ::chmod(QFile::encodeName(target).constData(), 0600);
        QFile::link(target, output);
        const Run r = resize(input, output, temporary.path(), {});
        const QFileInfo link(output);
        struct stat st
        { };
        ::stat(QFile::encodeName(target).constData(), &st);
        row[QStringLiteral("userSees")] = told(r);
        row[QStringLiteral("outputIsLink")] = link.isSymLink();
        row[QStringLiteral("targetMode")] = QString::number(st.st_mode & 07777, 8);
        row[QStringLiteral("targetResized")] = BlockingProbe::probe(target).videoWidth.value_or(0) == 1280;
    } else if (scenario == u"fulldisk") {
        // A 2 MiB file system as the output folder (needs root for the mount).
        const QString small = folder.filePath(QStringLiteral("small"));
        QDir().mkpath(small);
        run(QStringLiteral("umount"), {small});
        if (!run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                           QStringLiteral("size=2m"), QStringLiteral("tmpfs"), small})) {
            row[QStringLiteral("userSees")] = QStringLiteral("(not run: no mount)");
        } else {
            const Run r = resize(input, QDir(small).filePath(QStringLiteral("Resized.mp4")), temporary.path(), {});
            row[QStringLiteral("userSees")] = told(r);
            row[QStringLiteral("leftovers")] = leftovers(small, {}).join(u", ");
            run(QStringLiteral("umount"), {small});
        }
    } else if (scenario == u"kill") {
        // The application killed mid-run: is the transcoder left running, does the next start clean up?
        if (arguments.size() > 2) {
            resize(input, output, temporary.path(), [](ResizeSession &) { ::raise(SIGKILL); });
            return 0;
        }
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {scenario, folder.path(), QStringLiteral("child")});
        child.waitForFinished(-1);
        QThread::sleep(1);
        row[QStringLiteral("creatorsAfterKill")] = creatorsRunning();
        // Wait for an orphan to finish what it writes, as it would.
        for (int i = 0; i < 60 && creatorsRunning() > 0; ++i)
            QThread::sleep(1);
        row[QStringLiteral("leftAfterKill")] = leftovers(out.path(), {}).join(u", ");
        TemporaryFolder::removeStale(base);
        row[QStringLiteral("leftAfterNextStart")] = leftovers(out.path(), {}).join(u", ");
    } else {
        std::fprintf(stderr, "unknown scenario\n");
        return 2;
    }
    std::printf("%s\n", QJsonDocument(row).toJson(QJsonDocument::Compact).constData());
    return 0;
}
