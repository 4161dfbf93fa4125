#pragma once

#include <QtGlobal>

// How many rows of a queue are resized at once on this machine.
namespace RowsAtOnce {

inline constexpr int maximum = 4;

// For `cores` usable cores and outputs of at most `framePixels` pixels a frame (0 or less: not
// known). One resize of a small frame keeps only a few cores busy, so more of them run beside
// each other; never fewer than two from eight cores on, where two at a time beat one for every
// frame size.
int forMachine(int cores, qint64 framePixels);

} // namespace RowsAtOnce
