// Measures SizeEstimate against the real resize, one JSON line per run on standard output.
//   plenmoor_estimate estimate CLIP W H [--repeat N] [--cores N] [--count N] [--frames N]
//                              [--delay MS] [--changes N] [--start S] [--end E] [--first-only]
//                              [--time-limit MS]
//       The estimate, and the time from the last of N requests (default 1; the earlier ones for
//       other sizes, 150 ms apart, as a user types) until it is reported, debounce included;
//       then the refined figure from more samples (refinedBytes, refinedLow, refinedHigh,
//       refinedMs from the same start), unless --first-only.
//   plenmoor_estimate real CLIP W H OUTPUT [--start S] [--end E]
//       The resize itself, with the application's argument list: the output's size.
//   plenmoor_estimate samples CLIP W H [--count N] [--frames N] [--start S] [--end E]
//       The first figure's samples and the refined figure's added ones, one line each: what
//       they stand for and their argument lists (each writing sample-N.mp4 in the current
//       folder), for running one by one against the real resize's frames.
// --start and --end keep only that stretch of the clip, in seconds. --time-limit replaces the
// estimate's own limit, for a machine loaded far past what that allows for.
#include "blockingprobe.h"
#include "probe/fileprobe.h"
#include "transcode/resizearguments.h"
#include "transcode/sampleplan.h"
#include "transcode/sampletables.h"
#include "transcode/sizeestimate.h"
#include "util/childprocess.h"
#include "util/mediatools.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

void print(const QJsonObject &object)
{
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int option(const QStringList &arguments, const QString &name, int fallback)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toInt() : fallback;
}

// "--encoder h265": the encoder the estimate and the real resize use; H.264 by default.
Encoder encoderOption(const QStringList &arguments)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("--encoder"));
    return at >= 0 && at + 1 < arguments.size() ? Encoders::fromKey(arguments.at(at + 1)).value_or(Encoder::H264)
                                                : Encoder::H264;
}

// The stretch of the video --start and --end keep, at this size.
ResizeRequest requestOf(const QStringList &arguments, qint64 width, qint64 height)
{
    ResizeRequest request{width, height, encoderOption(arguments)};
    for (const auto &[name, end] : {std::pair{QStringLiteral("--start"), &request.startSeconds},
                                    std::pair{QStringLiteral("--end"), &request.endSeconds}}) {
        const qsizetype at = arguments.indexOf(name);
        if (at >= 0 && at + 1 < arguments.size())
            *end = arguments.at(at + 1).toDouble();
    }
    return request;
}

QJsonValue partOf(const ResizeRequest &request)
{
    if (request.isWhole())
        return QJsonValue::Null;
    return QStringLiteral("%1-%2").arg(request.partStart()).arg(request.endSeconds ? *request.endSeconds : -1);
}

int real(const QString &clip, const ResizeRequest &request, const QString &output)
{
    const qint64 width = request.width;
    const qint64 height = request.height;
    const FileProbe probe = BlockingProbe::probe(clip);
    QProcess process;
    ChildProcess::dieWithParent(process);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(MediaTools::locate(QString::fromLatin1(MediaTools::creator)),
                  resizeArgumentList(probe, *probe.fileFullPath, output, request));
    const bool ok = process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
                    && process.exitCode() == 0;
    print({{QStringLiteral("mode"), QStringLiteral("real")},
           {QStringLiteral("clip"), QFileInfo(clip).fileName()},
           {QStringLiteral("width"), width},
           {QStringLiteral("height"), height},
           {QStringLiteral("part"), partOf(request)},
           {QStringLiteral("ok"), ok},
           {QStringLiteral("bytes"), QFileInfo(output).size()},
           {QStringLiteral("ms"), clock.elapsed()}});
    return ok ? 0 : 1;
}

int samples(const QString &clip, const ResizeRequest &request, const QStringList &arguments)
{
    const auto probe = std::make_shared<const FileProbe>(BlockingProbe::probe(clip));
    const std::optional<SampleTables> tables = SampleTables::read(clip);
    const SamplePlan::PartView part = SamplePlan::partOf(probe, tables ? &*tables : nullptr, request);
    const SamplePlan::Runs runs = SamplePlan::runsFor(
        *part.probe, 4,
        {option(arguments, QStringLiteral("--count"), 0), option(arguments, QStringLiteral("--frames"), 0)},
        part.tablesOrNull());
    const SampleTables *partTables = part.tablesOrNull();
    const QList<SamplePlan::Sample> all = SamplePlan::refine(
        runs.samples, part.probe->videoDuration.value_or(part.probe->duration),
        partTables ? partTables->keyframes : KeyframeIndex{},
        partTables && partTables->frames ? &*partTables->frames : nullptr, runs.reach);
    static const char *const kinds[] = {"share", "around", "costliest", "audio"};
    for (qsizetype i = 0; i < all.size(); ++i) {
        const SamplePlan::Sample &sample = all.at(i);
        QJsonArray list;
        const QStringList sampleArguments = SamplePlan::arguments(*part.probe, QStringLiteral("sample-%1.mp4").arg(i),
                                                                  request, sample, SamplePlan::encoderThreads);
        for (const QString &argument : sampleArguments)
            list.append(argument);
        print({{QStringLiteral("index"), i},
               {QStringLiteral("refinement"), i >= runs.samples.size()},
               {QStringLiteral("kind"), QLatin1String(kinds[int(sample.kind)])},
               {QStringLiteral("start"), sample.start},
               {QStringLiteral("seconds"), sample.seconds},
               {QStringLiteral("weight"), sample.weight},
               {QStringLiteral("firstWeight"), i < runs.samples.size() ? runs.samples.at(i).weight : 0},
               {QStringLiteral("arguments"), list}});
    }
    return 0;
}

// One estimate after `changes` requests; reports through the event loop, then quits it.
void estimateOnce(const std::shared_ptr<const FileProbe> &probe, qint64 width, qint64 height,
                  const QStringList &arguments, int runsLeft)
{
    auto *estimate = new SizeEstimate(qApp);
    if (const int cores = option(arguments, QStringLiteral("--cores"), 0); cores > 0)
        estimate->setCores(cores);
    estimate->setDelayMs(option(arguments, QStringLiteral("--delay"), SizeEstimate::defaultDelayMs));
    estimate->setTimeLimitMs(option(arguments, QStringLiteral("--time-limit"), 0));
    estimate->setPlan(
        {option(arguments, QStringLiteral("--count"), 0), option(arguments, QStringLiteral("--frames"), 0)});
    const int changes = std::max(1, option(arguments, QStringLiteral("--changes"), 1));
    auto clock = std::make_shared<QElapsedTimer>();
    auto startedAt = std::make_shared<qint64>(-1);

    const auto next = [probe, width, height, arguments, runsLeft, estimate] {
        estimate->deleteLater();
        if (runsLeft > 1)
            QTimer::singleShot(0, qApp, [=] { estimateOnce(probe, width, height, arguments, runsLeft - 1); });
        else
            QCoreApplication::quit();
    };
    QObject::connect(estimate, &SizeEstimate::started, estimate, [clock, startedAt] { *startedAt = clock->elapsed(); });
    const ResizeRequest request = requestOf(arguments, width, height);
    const bool refine = !arguments.contains(QStringLiteral("--first-only"));
    estimate->setRefinement(refine);
    // The first figure's line, printed once the refined one is there too (or not coming).
    auto first = std::make_shared<QJsonObject>();
    QObject::connect(estimate, &SizeEstimate::estimated, estimate,
                     [estimate, probe, clock, startedAt, next, request, refine, first](qint64 bytes, qint64 w, qint64 h,
                                                                                       qint64 low, qint64 high) {
                         *first = {{QStringLiteral("mode"), QStringLiteral("estimate")},
                                   {QStringLiteral("clip"), QFileInfo(*probe->fileFullPath).fileName()},
                                   {QStringLiteral("width"), w},
                                   {QStringLiteral("height"), h},
                                   {QStringLiteral("part"), partOf(request)},
                                   {QStringLiteral("bytes"), bytes},
                                   {QStringLiteral("low"), low},
                                   {QStringLiteral("high"), high},
                                   {QStringLiteral("ms"), clock->elapsed()},
                                   {QStringLiteral("samplesStartedMs"), *startedAt},
                                   {QStringLiteral("load1"), QString::fromLatin1(qgetenv("PLENMOOR_LOAD"))}};
                         // None comes for the whole input's one run, nor for a large picture.
                         if (!refine || !estimate->isRefining()) {
                             print(*first);
                             next();
                         }
                     });
    QObject::connect(estimate, &SizeEstimate::refined, estimate,
                     [clock, next, first](qint64 bytes, qint64, qint64, qint64 low, qint64 high) {
                         QJsonObject line = *first;
                         line.insert(QStringLiteral("refinedBytes"), bytes);
                         line.insert(QStringLiteral("refinedLow"), low);
                         line.insert(QStringLiteral("refinedHigh"), high);
                         line.insert(QStringLiteral("refinedMs"), clock->elapsed());
                         print(line);
                         next();
                     });
    QObject::connect(estimate, &SizeEstimate::refinementDropped, estimate, [next, first](const QString &reason) {
        QJsonObject line = *first;
        line.insert(QStringLiteral("refinedFailed"), reason);
        print(line);
        next();
    });
    QObject::connect(estimate, &SizeEstimate::failed, estimate, [next](const QString &reason) {
        print({{QStringLiteral("mode"), QStringLiteral("estimate")}, {QStringLiteral("failed"), reason}});
        next();
    });
    // The earlier requests, for sizes the user typed on the way, each replacing the one before.
    for (int i = changes - 1; i > 0; --i) {
        QTimer::singleShot((changes - 1 - i) * 150, estimate, [estimate, probe, request, i] {
            ResizeRequest earlier = request;
            earlier.width -= 16 * qint64(i);
            earlier.height -= 16 * qint64(i);
            estimate->request(probe, earlier);
        });
    }
    QTimer::singleShot((changes - 1) * 150, estimate, [estimate, probe, request, clock] {
        clock->start();
        estimate->request(probe, request);
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() < 4) {
        std::fputs("usage: plenmoor_estimate estimate|real|samples CLIP W H [OUTPUT] [options]\n", stderr);
        return 2;
    }
    const QString &clip = arguments.at(1);
    const qint64 width = arguments.at(2).toLongLong();
    const qint64 height = arguments.at(3).toLongLong();
    if (arguments.at(0) == u"real")
        return arguments.size() < 5 ? 2 : real(clip, requestOf(arguments, width, height), arguments.at(4));
    if (arguments.at(0) == u"samples")
        return samples(clip, requestOf(arguments, width, height), arguments);

    const auto probe = std::make_shared<const FileProbe>(BlockingProbe::probe(clip));
    if (!probe->hasVideoTrack) {
        std::fputs("no video in the clip\n", stderr);
        return 1;
    }
    const int repeat = std::max(1, option(arguments, QStringLiteral("--repeat"), 1));
    QTimer::singleShot(0, &app, [=] { estimateOnce(probe, width, height, arguments, repeat); });
    return app.exec();
}
