// One resize through ResizeSession, timed from start() to finished(), its output kept:
//   plenmoor_pieces CLIP WIDTH HEIGHT OUTPUT [--single] [--share-threads] [--cores-per-piece N]
//                   [--pieces-per-slot N] [--min-piece SECONDS] [--piece-pixels N]
// prints {"ok", "wallSeconds", "bytes", "pieces", "atOnce", "load1"}. --single keeps to the one run
// of the tool; --share-threads gives each piece's encoder its share of the cores; the others set
// the plan's limits in place of the session's own. The same source builds in a tree without
// pieces, where every resize is the single run.
#include "blockingprobe.h"
#include "probe/fileprobe.h"
#include "transcode/resizesession.h"
#include "util/diagnostics.h"

#if __has_include("transcode/piecewiserun.h")
#include "transcode/piecewiserun.h"
#define PLENMOOR_HAS_PIECES 1
#endif

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    // The first four arguments are read by position, so the options have to follow them.
    if (arguments.size() < 4) {
        std::fprintf(stderr, "usage: plenmoor_pieces CLIP WIDTH HEIGHT OUTPUT [--single] [--share-threads] "
                             "[--cores-per-piece N] [--pieces-per-slot N] [--min-piece SECONDS] [--piece-pixels N]\n");
        return 2;
    }
    const QString clip = QFileInfo(arguments.at(0)).absoluteFilePath();
    const qint64 width = arguments.at(1).toLongLong();
    const qint64 height = arguments.at(2).toLongLong();
    const QString output = QFileInfo(arguments.at(3)).absoluteFilePath();
    const bool single = arguments.contains(QStringLiteral("--single"));
    // Probed before the clock starts, so wallSeconds leaves this time out.
    const auto input = std::make_shared<const FileProbe>(BlockingProbe::probe(clip));
    if (!input->isValidMediaFile) {
        std::fprintf(stderr, "not a video: %s\n", qPrintable(clip));
        return 1;
    }
    // The row takes its size from the file on disk, so an earlier output left here could pass for
    // this run's bytes.
    QFile::remove(output);
    // Declared before the session, so it is destroyed after it and the folder outlives its user.
    QTemporaryDir privateFolder;
    ResizeSession session;
    session.setPrivateFolder(privateFolder.path());
    // Both stay at 1 unless a piecewise job announces a plan.
    int pieces = 1;
    int atOnce = 1;
#ifdef PLENMOOR_HAS_PIECES
    // The number after the named option, or nothing when the option is absent or comes last. Text
    // that is no number gives 0: "--min-piece 2.5" yields 2.5, "--min-piece --single" yields 0.
    const auto option = [&arguments](const char *name) -> std::optional<double> {
        const qsizetype at = arguments.indexOf(QLatin1String(name));
        if (at < 0 || at + 1 >= arguments.size())
            return std::nullopt;
        return arguments.at(at + 1).toDouble();
    };
    PiecePlan::Limits limits;
    // One option is enough to replace the session's limits as a whole; fields not named on the
    // command line then hold the defaults of PiecePlan::Limits.
    bool ownLimits = false;
    if (single) {
        // Zero cores per piece is how the single run is asked for; the !single test below keeps
        // --cores-per-piece from overwriting it.
        limits.coresPerPiece = 0;
        ownLimits = true;
    }
    if (arguments.contains(QStringLiteral("--share-threads"))) {
        limits.shareThreads = true;
        ownLimits = true;
    }
    if (const auto value = option("--cores-per-piece"); value && !single) {
        limits.coresPerPiece = int(*value);
        ownLimits = true;
    }
    if (const auto value = option("--pieces-per-slot")) {
        limits.piecesPerSlot = int(*value);
        ownLimits = true;
    }
    if (const auto value = option("--min-piece")) {
        limits.minPieceSeconds = *value;
        ownLimits = true;
    }
    if (const auto value = option("--piece-pixels")) {
        limits.piecePixels = qint64(*value);
        ownLimits = true;
    }
    if (ownLimits)
        session.setPieceLimits(limits);
    // Connected before start(), so a job announced during that call is not missed. Other kinds of
    // job fail the cast and leave the counts alone; a later plan overwrites an earlier one's.
    QObject::connect(&session, &ResizeSession::jobStarted, &session, [&pieces, &atOnce](const TranscodeRun *job) {
        if (const auto *run = qobject_cast<const PiecewiseRun *>(job)) {
            QObject::connect(run, &PiecewiseRun::planned, run, [&pieces, &atOnce](const PiecePlan &plan) {
                // A plan with no pieces still counts as one run.
                pieces = int(std::max<qsizetype>(1, plan.pieces.size()));
                atOnce = plan.pieced() ? plan.atOnce : 1;
            });
        }
    });
#else
    Q_UNUSED(single)
#endif
    ResizeOutcome outcome;
    QObject::connect(&session, &ResizeSession::finished, &session, [&outcome](const ResizeOutcome &ended) {
        outcome = ended;
        QCoreApplication::exit(0);
    });
    // Read before the resize, so its own work does not raise the figure; -1 when the file cannot
    // be opened. The first field is the one-minute average: "0.52 0.58 0.59" gives 0.52.
    QFile loadFile(QStringLiteral("/proc/loadavg"));
    const double load = loadFile.open(QIODevice::ReadOnly) ? loadFile.readAll().split(' ').value(0).toDouble() : -1;
    QElapsedTimer clock;
    clock.start();
    QString refusal;
    {
        const Diagnostics::Capture quiet;
        // A non-empty text means the resize was refused: the event loop is not entered, and the
        // row reports this text as the failure.
        refusal = session.start(input, output, {width, height});
        if (refusal.isEmpty())
            QCoreApplication::exec();
    }
    // The clock is read while the row is built, once the loop has ended. A failed run gets its row
    // too.
    const QJsonObject row{{QStringLiteral("ok"), refusal.isEmpty() && outcome.succeeded},
                          {QStringLiteral("failure"), refusal.isEmpty() ? outcome.failureText : refusal},
                          {QStringLiteral("wallSeconds"), double(clock.nsecsElapsed()) / 1e9},
                          {QStringLiteral("bytes"), QFileInfo(output).size()},
                          {QStringLiteral("pieces"), pieces},
                          {QStringLiteral("atOnce"), atOnce},
                          {QStringLiteral("load1"), load}};
    std::printf("%s\n", QJsonDocument(row).toJson(QJsonDocument::Compact).constData());
    // A failed resize exits with 1, as an unreadable clip does, but only after its row is printed;
    // 2 is kept for wrong usage.
    return row.value(QStringLiteral("ok")).toBool() ? 0 : 1;
}
