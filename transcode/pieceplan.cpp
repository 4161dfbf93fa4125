/*
 * Splits a time range into consecutive pieces to encode side by side, or returns a plan without
 * pieces when splitting is not possible. The core budget and the cores per piece give the lanes;
 * lanes and range length give the piece count; the keyframes then decide where the cuts fall.
 * Nothing is kept between calls.
 */
#include "transcode/pieceplan.h"

#include <QThread>

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <limits>

PiecePlan PiecePlan::compute(const QList<double> &keyframes, bool hasKeyframes, double start, double end,
                             const Limits &limits)
{
    PiecePlan plan;
    const int cores = limits.cores > 0 ? limits.cores : availableCores();
    const int perPiece = coresPerPiece(limits);
    const int lanes = cores / perPiece;
    const double length = end - start;
    if (!hasKeyframes || lanes < 2 || !std::isfinite(length) || length <= 0 || !std::isfinite(start))
        return plan;
    const double minPiece = std::max(0.0, limits.minPieceSeconds);
    const int wanted = lanes * std::max(1, limits.piecesPerSlot);
    const int fit = minPiece > 0 ? int(std::floor(length / minPiece)) : wanted;
    // With 16 cores at 4 per piece and 2 pieces per slot, 8 are wanted, but 45 s at a 10 s minimum
    // fit only 4.
    const int count = std::min(wanted, fit);
    if (count < 2)
        return plan;

    // Cut points: every frame when all are keyframes, else just past each keyframe inside the range.
    QList<double> cuts;
    if (keyframes.isEmpty()) {
        for (int i = 1; i < count; ++i)
            cuts.append(start + length * i / count);
    } else {
        const double step = length / count;
        double previous = start;
        for (int i = 1; i < count; ++i) {
            const double target = start + step * i;
            double best = -1;
            for (const double keyframe : keyframes) {
                const double cut = keyframe + cutPastKeyframe;
                // Half the minimum must remain on both sides, measured from the last cut actually
                // made.
                if (cut < previous + minPiece / 2 || cut > end - minPiece / 2)
                    continue;
                if (best < 0 || std::abs(cut - target) < std::abs(best - target))
                    best = cut;
            }
            // A target without a usable keyframe is skipped, leaving fewer, longer pieces. With a
            // zero minimum the previous cut could win again and make an empty piece.
            if (best < 0 || (!cuts.isEmpty() && best <= cuts.last()))
                continue;
            cuts.append(best);
            previous = best;
        }
    }
    if (cuts.isEmpty())
        return plan;

    double from = start;
    for (const double cut : cuts) {
        plan.pieces.append({from, cut});
        from = cut;
    }
    plan.pieces.append({from, end});
    plan.atOnce = std::min<int>(lanes, int(plan.pieces.size()));
    // Divides by the pieces really running: 16 cores and 3 pieces give 5 threads each.
    plan.threadsPerPiece = limits.shareThreads ? std::max(1, cores / plan.atOnce) : 0;
    return plan;
}

int PiecePlan::coresPerPiece(const Limits &limits)
{
    const int least = std::max(1, limits.coresPerPiece);
    if (limits.framePixels <= 0 || limits.piecePixels <= 0)
        return least;
    // Rounds up: 3840x2160 over the default 2048x1088 is 4 steps, so 16 cores at 4 per step.
    const qint64 steps = limits.framePixels / limits.piecePixels + (limits.framePixels % limits.piecePixels ? 1 : 0);
    // Saturates instead of overflowing; compute() then gets no lanes and returns no pieces.
    if (steps > std::numeric_limits<int>::max() / least)
        return std::numeric_limits<int>::max();
    return int(steps) * least;
}

int PiecePlan::availableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1, QThread::idealThreadCount());
}
