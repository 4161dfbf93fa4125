// Resizing a folder of clips: the argument lists the application would use, and the same resizes
// run directly, one by one or several at a time. Each subcommand prints one JSON line on standard
// output; bench/batch.sh picks them out.
//
//   plenmoor_batch arguments FOLDER DIR [--percent P]
//   plenmoor_batch direct FOLDER [--percent P] [--parallel N] [--repeat N] [--work DIR]

#include "probe/fileprobe.h"
#include "transcode/resizearguments.h"
#include "util/mediatools.h"

#include "directrun.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSize>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <sched.h>

namespace {

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

QJsonArray rounded(const QList<double> &values)
{
    QJsonArray array;
    for (const double v : values)
        array.append(std::round(v * 10) / 10);
    return array;
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

void printJson(const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

void fail(const QString &message)
{
    std::fprintf(stderr, "plenmoor_batch: %s\n", qPrintable(message));
}

int allowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 0;
    return CPU_COUNT(&set);
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().split(' ').value(0).toDouble();
}

QJsonObject context(const QString &figure, const QString &folder)
{
    return {{QStringLiteral("bench"), figure},
            {QStringLiteral("folder"), QFileInfo(folder).fileName()},
            {QStringLiteral("cpus"), allowedCpus()},
            {QStringLiteral("idealThreadCount"), QThread::idealThreadCount()},
            {QStringLiteral("load1AtStart"), loadAverage()}};
}

QString creatorPath()
{
    return MediaTools::locate(QString::fromLatin1(MediaTools::creator));
}

QStringList clipsIn(const QString &folder)
{
    QStringList clips;
    const QDir dir(folder);
    for (const QString &name : dir.entryList({QStringLiteral("*.mp4")}, QDir::Files, QDir::Name)) {
        if (!name.contains(QStringLiteral(".part.")))
            clips.append(dir.absoluteFilePath(name));
    }
    return clips;
}

// The frame size a percentage gives, as the size fields would round it: to the nearest even
// number, since the encoder's 4:2:0 output needs both even.
QSize percentOf(qint64 width, qint64 height, double percent)
{
    const auto even = [percent](qint64 side) {
        return std::max<qint64>(2, qint64(std::llround(double(side) * percent / 100 / 2)) * 2);
    };
    return QSize(int(even(width)), int(even(height)));
}

struct Resize
{
    QString input;
    QSize size;
    QStringList arguments; // to the output in the work folder
};

std::optional<QList<Resize>> plan(const QStringList &clips, double percent, const QString &outputs)
{
    QList<Resize> resizes;
    for (const QString &clip : clips) {
        const FileProbe probe(clip);
        if (!probe.isValidMediaFile || !probe.videoWidth || !probe.videoHeight) {
            fail(QStringLiteral("%1 is not a video the probe accepts").arg(clip));
            return std::nullopt;
        }
        const QSize size = percentOf(*probe.videoWidth, *probe.videoHeight, percent);
        const QString output = QDir(outputs).filePath(QFileInfo(clip).completeBaseName() + QStringLiteral(".mp4"));
        resizes.append({clip, size,
                        resizeArgumentList(probe, *probe.fileFullPath, output, size.width(), size.height())});
    }
    return resizes;
}

// The argument lists, one file each with its arguments NUL-separated, for xargs -0; the outputs
// go to DIR/out.
int argumentsCommand(const QStringList &clips, const QString &dir, double percent)
{
    const QString outputs = QDir(dir).filePath(QStringLiteral("out"));
    QDir().mkpath(outputs);
    const std::optional<QList<Resize>> resizes = plan(clips, percent, outputs);
    if (!resizes)
        return 1;
    for (const QString &name : QDir(dir).entryList({QStringLiteral("resize-*.args")}, QDir::Files))
        QFile::remove(QDir(dir).filePath(name));
    QJsonArray sizes;
    for (qsizetype i = 0; i < resizes->size(); ++i) {
        QFile file(QDir(dir).filePath(QStringLiteral("resize-%1.args").arg(i + 1, 2, 10, QChar(u'0'))));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            fail(QStringLiteral("cannot write %1").arg(file.fileName()));
            return 1;
        }
        for (const QString &argument : resizes->at(i).arguments)
            file.write(QFile::encodeName(argument) + '\0');
        const QSize size = resizes->at(i).size;
        sizes.append(QStringLiteral("%1 → %2x%3")
                         .arg(QFileInfo(resizes->at(i).input).fileName())
                         .arg(size.width())
                         .arg(size.height()));
    }
    QJsonObject result = context(QStringLiteral("batch-arguments"), QFileInfo(clips.value(0)).path());
    result.insert(QStringLiteral("percent"), percent);
    result.insert(QStringLiteral("resizes"), sizes);
    printJson(result);
    return 0;
}

// Runs the lists `parallel` at a time, each straight from the driver as a shell would; returns
// the wall time, or nothing when one did not end with 0.
std::optional<qint64> runDirectly(const QList<QStringList> &lists, int parallel)
{
    const QString creator = creatorPath();
    std::atomic<qsizetype> next = 0;
    std::atomic<bool> ok = true;
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> workers;
    for (int w = 0; w < std::max(1, parallel); ++w) {
        workers.emplace_back([&] {
            for (qsizetype i = next++; i < lists.size(); i = next++) {
                const DirectRun::Result run = DirectRun::run(creator, lists.at(i));
                if (!run.started || run.exitCode != 0)
                    ok = false;
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    const qint64 elapsed = clock.nsecsElapsed();
    return ok ? std::optional<qint64>(elapsed) : std::nullopt;
}

int directCommand(const QStringList &clips, double percent, int parallel, int repeat, const QString &work)
{
    const QString outputs = QDir(work).filePath(QStringLiteral("direct"));
    QDir(outputs).removeRecursively();
    QDir().mkpath(outputs);
    const std::optional<QList<Resize>> resizes = plan(clips, percent, outputs);
    if (!resizes)
        return 1;
    QList<QStringList> lists;
    for (const Resize &resize : *resizes)
        lists.append(resize.arguments);
    QList<double> one, several;
    for (int i = 0; i < repeat; ++i) {
        const bool oneFirst = i % 2 == 0;
        for (int part = 0; part < 2; ++part) {
            const int p = (part == 0) == oneFirst ? 1 : parallel;
            const std::optional<qint64> elapsed = runDirectly(lists, p);
            if (!elapsed) {
                fail(QStringLiteral("a resize run directly failed"));
                return 1;
            }
            (p == 1 ? one : several).append(ms(*elapsed));
        }
    }
    QJsonObject result = context(QStringLiteral("batch-direct"), QFileInfo(clips.value(0)).path());
    result.insert(QStringLiteral("percent"), percent);
    result.insert(QStringLiteral("clips"), clips.size());
    result.insert(QStringLiteral("repeat"), repeat);
    result.insert(QStringLiteral("parallel"), parallel);
    result.insert(QStringLiteral("oneByOneMs"), rounded(one));
    result.insert(QStringLiteral("severalMs"), rounded(several));
    result.insert(QStringLiteral("oneByOneMedianMs"), median(one));
    result.insert(QStringLiteral("severalMedianMs"), median(several));
    result.insert(QStringLiteral("ratio"), median(several) / median(one));
    result.insert(QStringLiteral("load1AtEnd"), loadAverage());
    printJson(result);
    return 0;
}

int usage()
{
    std::fputs("usage: plenmoor_batch arguments FOLDER DIR [--percent P]\n"
               "       plenmoor_batch direct FOLDER [--percent P] [--parallel N] [--repeat N] [--work DIR]\n",
               stderr);
    return 64;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Plenmoor"));

    QStringList positional;
    int repeat = 5;
    int parallel = 2;
    double percent = 50;
    QString work;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        if (a == u"--repeat" && i + 1 < arguments.size())
            repeat = std::max(1, arguments.at(++i).toInt());
        else if (a == u"--parallel" && i + 1 < arguments.size())
            parallel = std::max(1, arguments.at(++i).toInt());
        else if (a == u"--percent" && i + 1 < arguments.size())
            percent = arguments.at(++i).toDouble();
        else if (a == u"--work" && i + 1 < arguments.size())
            work = arguments.at(++i);
        else
            positional.append(a);
    }
    if (positional.size() < 2 || !(percent > 0))
        return usage();
    const QString command = positional.at(0);
    const QString folder = QFileInfo(positional.at(1)).absoluteFilePath();
    const QStringList clips = clipsIn(folder);
    if (clips.isEmpty()) {
        fail(QStringLiteral("no clips in %1").arg(folder));
        return 66;
    }
    if (work.isEmpty())
        work = QDir(folder).filePath(QStringLiteral("work"));
    work = QDir(work).absolutePath();
    QDir().mkpath(work);

    std::function<int()> body;
    if (command == u"arguments" && positional.size() == 3)
        body = [&] { return argumentsCommand(clips, QFileInfo(positional.at(2)).absoluteFilePath(), percent); };
    else if (command == u"direct" && positional.size() == 2)
        body = [&] { return directCommand(clips, percent, parallel, repeat, work); };
    else
        return usage();
    int status = 0;
    QTimer::singleShot(0, &application, [&] {
        status = body();
        QCoreApplication::exit(status);
    });
    application.exec();
    return status;
}
