#include "transcode/rowsatonce.h"

#include <algorithm>

int RowsAtOnce::forMachine(int cores, qint64 framePixels)
{
    cores = std::max(1, cores);
    // The cores one resize keeps busy, by its output frame: the encoder's threads each take a
    // band of macroblock rows, so a short frame has work for few of them (bench/README.md,
    // "Batch").
    const int perRow = framePixels <= 0 ? cores : framePixels <= 960 * 544 ? 2 : framePixels <= 1920 * 1088 ? 4 : 8;
    const int floor = cores >= 8 ? 2 : 1;
    return std::clamp(cores / perRow, floor, maximum);
}
