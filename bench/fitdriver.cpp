// Resizes one clip the way the application does (ResizeSession with the real tools) at the
// encoder's default quality, then aimed at three size limits, then at the default again, and prints
// one JSON line per run: the size reached against the limit, whether the second pass was run
// again, and the wall and CPU time of the tools.
//   plenmoor_fit CLIP WIDTH HEIGHT FOLDER
// The limits: "tight", 5 % above the smallest the plan takes at that frame size; "double" that;
// "half" the default-quality output, or "triple" tight when that is more.
#include "blockingprobe.h"
#include "probe/fileprobe.h"
#include "transcode/fitplan.h"
#include "transcode/resizesession.h"
#include "util/diagnostics.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

namespace {

double childCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double load1()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().split(' ').value(0).toDouble();
}

// The smallest limit the plan takes, to a kilobyte.
qint64 smallestLimit(const FileProbe &probe, qint64 width, qint64 height)
{
    qint64 low = 1000;
    qint64 high = 1000;
    while (!FitPlan::compute(FitPlan::inputFor(probe, width, height, high)).usable() && high < (qint64(1) << 40))
        high *= 2;
    while (high - low > 1000) {
        const qint64 middle = low + (high - low) / 2;
        (FitPlan::compute(FitPlan::inputFor(probe, width, height, middle)).usable() ? high : low) = middle;
    }
    return high;
}

QJsonObject resize(const std::shared_ptr<const FileProbe> &input, const QString &output, qint64 width, qint64 height,
                   qint64 limit)
{
    QTemporaryDir privateFolder;
    ResizeSession session;
    session.setPrivateFolder(privateFolder.path());
    session.setFitLimit(limit);
    ResizeOutcome outcome;
    QObject::connect(&session, &ResizeSession::finished, &session, [&outcome](const ResizeOutcome &ended) {
        outcome = ended;
        QCoreApplication::exit(0);
    });
    const double loadBefore = load1();
    const double cpuBefore = childCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    QString refusal;
    qint64 firstBytes = 0;
    {
        // The session's line before a retry tells how far over the first second pass came out:
        // "The resized video is 9001234 bytes, over the limit of 9000000; encoding it again lower."
        Diagnostics::Capture capture;
        refusal = session.start(input, output, width, height);
        if (refusal.isEmpty())
            QCoreApplication::exec();
        static const QRegularExpression over(QStringLiteral("^The resized video is (\\d+) bytes, over the limit"));
        for (const QString &line : capture.lines()) {
            if (const QRegularExpressionMatch match = over.match(line); match.hasMatch())
                firstBytes = match.captured(1).toLongLong();
        }
    }
    const double wall = double(clock.nsecsElapsed()) / 1e9;
    QJsonObject row{{QStringLiteral("mode"), limit > 0 ? QStringLiteral("fit") : QStringLiteral("plain")},
                    {QStringLiteral("limit"), limit},
                    {QStringLiteral("ok"), outcome.succeeded},
                    {QStringLiteral("bytes"), outcome.bytes},
                    {QStringLiteral("retried"), outcome.retried},
                    {QStringLiteral("firstBytes"), firstBytes},
                    {QStringLiteral("failure"), refusal.isEmpty() ? outcome.failureText : refusal},
                    {QStringLiteral("wallSeconds"), wall},
                    {QStringLiteral("cpuSeconds"), childCpuSeconds() - cpuBefore},
                    {QStringLiteral("load1"), loadBefore}};
    if (limit > 0) {
        const FitPlan plan = FitPlan::compute(FitPlan::inputFor(*input, width, height, limit));
        row.insert(QStringLiteral("videoRate"), plan.videoBitsPerSecond);
        row.insert(QStringLiteral("audioRate"), plan.audioBitsPerSecond);
        row.insert(QStringLiteral("share"), double(outcome.bytes) / double(limit));
    }
    QFile::remove(output);
    return row;
}

void print(QJsonObject row, const QString &clip, qint64 width, qint64 height, double seconds, const QString &limitName)
{
    row.insert(QStringLiteral("clip"), QFileInfo(clip).fileName());
    row.insert(QStringLiteral("width"), width);
    row.insert(QStringLiteral("height"), height);
    row.insert(QStringLiteral("seconds"), seconds);
    row.insert(QStringLiteral("limitName"), limitName);
    std::printf("%s\n", QJsonDocument(row).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() < 4) {
        std::fprintf(stderr, "usage: plenmoor_fit CLIP WIDTH HEIGHT FOLDER\n");
        return 2;
    }
    const QString clip = QFileInfo(arguments.at(0)).absoluteFilePath();
    const qint64 width = arguments.at(1).toLongLong();
    const qint64 height = arguments.at(2).toLongLong();
    QDir folder(arguments.at(3));
    folder.mkpath(QStringLiteral("."));
    const QString output = folder.absoluteFilePath(QStringLiteral("Resized.mp4"));
    const auto input = std::make_shared<const FileProbe>(BlockingProbe::probe(clip));
    if (!input->isValidMediaFile) {
        std::fprintf(stderr, "not a video: %s\n", qPrintable(clip));
        return 1;
    }
    const double seconds = FitPlan::inputFor(*input, width, height, 1).durationSeconds;

    const QJsonObject before = resize(input, output, width, height, 0);
    print(before, clip, width, height, seconds, QStringLiteral("plain"));
    const qint64 tight = smallestLimit(*input, width, height) * 105 / 100;
    const qint64 half = before.value(QStringLiteral("bytes")).toInteger() / 2;
    const QList<std::pair<QString, qint64>> limits{
        {QStringLiteral("tight"), tight},
        {QStringLiteral("double"), 2 * tight},
        half > 3 * tight ? std::pair(QStringLiteral("half"), half) : std::pair(QStringLiteral("triple"), 3 * tight),
    };
    for (const auto &[name, limit] : limits)
        print(resize(input, output, width, height, limit), clip, width, height, seconds, name);
    print(resize(input, output, width, height, 0), clip, width, height, seconds, QStringLiteral("plain"));
    return 0;
}
