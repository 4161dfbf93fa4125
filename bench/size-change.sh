#!/bin/sh
# The first and the second width typed after an open: how long the typing holds the window's
# thread and the longest stall of its event loop in the second after, with the CPU the thread
# spent across that stall (a stall without it is a core the thread did not get). Typed as soon as
# the controls are usable, then once every still is made.
#   bench/size-change.sh [CORESET ...]      default: 0-7
set -eu
. "$(dirname "$0")/common.sh"
need_tools
"$here/make-media.sh"
[ $# -gt 0 ] || set -- "$cores_8"
out="$results/size-change.jsonl"
for cores in "$@"; do
    for clip in "$clip_2160" "$clip_1080"; do
        wait_quiet
        run_driver "$cores" "$out" size-change "$clip" --repeat "$repeat"
        run_driver "$cores" "$out" size-change "$clip" --repeat "$repeat" --after-stills
    done
done
