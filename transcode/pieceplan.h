#pragma once

#include <QList>

// Where a resize in pieces cuts its input, and how many pieces run at once. Pure: the keyframes,
// the range and the cores in, the pieces out.
struct PiecePlan
{
    struct Limits
    {
        // The cores the process may use; 0: as many as it is allowed now (availableCores()).
        int cores = 0;
        // Cores each piece's encoder gets: fewer pieces at once than two means the single run.
        int coresPerPiece = 4;
        // The pieces are this long on average and none is shorter than half of it, so that a cut
        // costs little against what its piece encodes.
        double minPieceSeconds = 10;
        // Pieces per piece at once, so that one slow piece leaves no cores idle at the end.
        int piecesPerSlot = 2;
        // Each piece's encoder gets its share of the cores as threads; otherwise it chooses as in
        // the single run, which keeps the output's size that of the single run (fewer threads
        // compress better, and the estimate is made with the single run's).
        bool shareThreads = false;
        // The input's frame in pixels; 0: not known, and each piece gets `coresPerPiece`. A piece
        // gets `coresPerPiece` for every `piecePixels` of the frame begun: a larger frame keeps the
        // single run's decoder and encoder busy on more cores by itself, and in pieces each process
        // decodes those large frames again, so that the pieces cost more than they save.
        qint64 framePixels = 0;
        // A 1080p frame, its coded rows and the cinema width included; 0: the cores of a piece do
        // not grow with the frame.
        qint64 piecePixels = 2048 * 1088;

        bool operator==(const Limits &) const = default;
    };

    struct Piece
    {
        // Seconds of the input.
        double from = 0;
        double to = 0;

        bool operator==(const Piece &) const = default;
    };

    // Two or more, or none: the single run.
    QList<Piece> pieces;
    int atOnce = 1;
    // The encoder's threads in each piece; 0: its own choice.
    int threadsPerPiece = 0;

    bool pieced() const { return pieces.size() > 1; }

    // The pieces of [start, end) of an input, cut just after keyframes (`keyframes` in seconds,
    // ascending; empty when every frame is one, so that any time will do; without an index at
    // all, pass nothing as `hasKeyframes`). `end` is the input's duration for the whole input.
    static PiecePlan compute(const QList<double> &keyframes, bool hasKeyframes, double start, double end,
                             const Limits &limits);
    // The cores this process may run on (its affinity), at least 1.
    static int availableCores();
    // The cores each piece's encoder gets under these limits, at least 1.
    static int coresPerPiece(const Limits &limits);
    // Past a keyframe by this much, a seek lands on that keyframe and not the one before: for a
    // stream with B-frames the transcoder seeks 3/23 s before the time it is given.
    static constexpr double cutPastKeyframe = 0.15;
};
