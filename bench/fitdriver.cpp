// Resizes one clip the way the application does (ResizeSession with the real tools) at the
// encoder's default quality, estimates that size as the window does (SizeEstimate), then aims at
// size limits with that estimate, then runs the default again, and prints one JSON line per run:
// the plan's verdict (refused, the usual quality, or fitted), the size reached against the limit,
// whether the output was made again, and the wall and CPU time of the tools.
//   plenmoor_fit CLIP WIDTH HEIGHT FOLDER [--shares] [--encoder h265|av1]
// The limits: "tight", 5 % above the smallest the plan takes at that frame size; "double" that;
// "half" the default-quality output, or "triple" tight when that is more. With --shares instead:
// 80 %, 55 % and 30 % of the default-quality output, and 120 % of it. A WIDTH of 0 takes half
// the input's frame.
#include "blockingprobe.h"
#include "probe/fileprobe.h"
#include "transcode/encoder.h"
#include "transcode/fitplan.h"
#include "transcode/resizesession.h"
#include "transcode/sizeestimate.h"
#include "util/diagnostics.h"
#include "util/sizemodel.h"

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

// The encoder every run of this process uses; H.264 unless --encoder names another.
Encoder encoder = Encoder::H264;

ResizeRequest requestFor(qint64 width, qint64 height)
{
    return {width, height, encoder};
}

FitPlan planFor(const FileProbe &probe, qint64 width, qint64 height, qint64 limit, qint64 estimate)
{
    FitPlan::Input input = FitPlan::inputFor(probe, requestFor(width, height), limit);
    input.defaultQualityBytes = estimate;
    return FitPlan::compute(input);
}

// The smallest limit the plan takes, to a kilobyte.
qint64 smallestLimit(const FileProbe &probe, qint64 width, qint64 height, qint64 estimate)
{
    qint64 low = 1000;
    qint64 high = 1000;
    while (!planFor(probe, width, height, high, estimate).usable() && high < (qint64(1) << 40))
        high *= 2;
    while (high - low > 1000) {
        const qint64 middle = low + (high - low) / 2;
        (planFor(probe, width, height, middle, estimate).usable() ? high : low) = middle;
    }
    return high;
}

// The window's estimate of the default-quality size; 0 when it fails. Where it failed (the samples
// run out of the window's time on a machine shared with other work), it is asked again with no
// time limit to speak of, and `lifted` says so: the fit is measured here, not the estimate's time.
qint64 estimated(const std::shared_ptr<const FileProbe> &input, qint64 width, qint64 height, bool *lifted)
{
    constexpr int liftedLimitMs = 2 * 3600 * 1000;
    *lifted = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        SizeEstimate estimate;
        estimate.setDelayMs(0);
        if (attempt > 0)
            estimate.setTimeLimitMs(liftedLimitMs);
        qint64 bytes = 0;
        QString failure;
        QObject::connect(&estimate, &SizeEstimate::estimated, &estimate, [&bytes](qint64 made, qint64, qint64) {
            bytes = made;
            QCoreApplication::exit(0);
        });
        QObject::connect(&estimate, &SizeEstimate::failed, &estimate, [&failure](const QString &reason) {
            failure = reason;
            QCoreApplication::exit(0);
        });
        estimate.request(input, requestFor(width, height));
        QCoreApplication::exec();
        if (bytes > 0 || attempt > 0) {
            if (bytes <= 0)
                std::fprintf(stderr, "no estimate: %s\n", qPrintable(failure));
            return bytes;
        }
        // Any other failure comes again at once.
        std::fprintf(stderr, "no estimate (%s); again without the time limit\n", qPrintable(failure));
        *lifted = true;
    }
    return 0;
}

QJsonObject resize(const std::shared_ptr<const FileProbe> &input, const QString &output, qint64 width, qint64 height,
                   qint64 limit, qint64 estimate)
{
    QTemporaryDir privateFolder;
    ResizeSession session;
    session.setPrivateFolder(privateFolder.path());
    session.setFitLimit(limit, estimate);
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
        refusal = session.start(input, output, requestFor(width, height));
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
        const FitPlan plan = planFor(*input, width, height, limit, estimate);
        row.insert(QStringLiteral("estimate"), estimate);
        row.insert(QStringLiteral("verdict"), !plan.usable()      ? QStringLiteral("refused")
                                              : plan.usualQuality ? QStringLiteral("usual quality")
                                                                  : QStringLiteral("fitted"));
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
    row.insert(QStringLiteral("encoder"), Encoders::key(encoder));
    std::printf("%s\n", QJsonDocument(row).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() < 4) {
        std::fprintf(stderr, "usage: plenmoor_fit CLIP WIDTH HEIGHT FOLDER [--shares] [--encoder h265|av1]\n");
        return 2;
    }
    const QString clip = QFileInfo(arguments.at(0)).absoluteFilePath();
    qint64 width = arguments.at(1).toLongLong();
    qint64 height = arguments.at(2).toLongLong();
    const bool shares = arguments.contains(QStringLiteral("--shares"));
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--encoder")); at >= 0 && at + 1 < arguments.size())
        encoder = Encoders::fromKey(arguments.at(at + 1)).value_or(Encoder::H264);
    QDir folder(arguments.at(3));
    folder.mkpath(QStringLiteral("."));
    const QString output = folder.absoluteFilePath(QStringLiteral("Resized.mp4"));
    const auto input = std::make_shared<const FileProbe>(BlockingProbe::probe(clip));
    if (!input->isValidMediaFile) {
        std::fprintf(stderr, "not a video: %s\n", qPrintable(clip));
        return 1;
    }
    if (width <= 0) {
        width = SizeModel::even(double(input->videoWidth.value_or(0)) / 2);
        height = SizeModel::even(double(input->videoHeight.value_or(0)) / 2);
    }
    const double seconds = FitPlan::inputFor(*input, requestFor(width, height), 1).durationSeconds;

    const QJsonObject before = resize(input, output, width, height, 0, 0);
    print(before, clip, width, height, seconds, QStringLiteral("plain"));
    bool lifted = false;
    const qint64 estimate = estimated(input, width, height, &lifted);
    const qint64 usual = before.value(QStringLiteral("bytes")).toInteger();
    QList<std::pair<QString, qint64>> limits;
    if (shares) {
        for (const int percent : {120, 80, 55, 30})
            limits.append({QStringLiteral("%1 %").arg(percent), usual * percent / 100});
    } else {
        const qint64 tight = smallestLimit(*input, width, height, estimate) * 105 / 100;
        const qint64 half = usual / 2;
        limits = {
            {QStringLiteral("tight"), tight},
            {QStringLiteral("double"), 2 * tight},
            half > 3 * tight ? std::pair(QStringLiteral("half"), half) : std::pair(QStringLiteral("triple"), 3 * tight),
        };
    }
    for (const auto &[name, limit] : limits) {
        QJsonObject row = resize(input, output, width, height, limit, estimate);
        row.insert(QStringLiteral("estimateLifted"), lifted);
        print(row, clip, width, height, seconds, name);
    }
    print(resize(input, output, width, height, 0, 0), clip, width, height, seconds, QStringLiteral("plain"));
    return 0;
}
