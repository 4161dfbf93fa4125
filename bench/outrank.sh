#!/bin/sh
# Figure 5: a resize saved while the stills are still being made. The window renices the still
# runs to 19 when a resize starts; this holds the save-to-end time of that resize against the same
# resize saved only once the stills are made, and against one where the driver keeps the still
# runs at niceness 0. The three take turns, medians of PLENMOOR_BENCH_REPEAT runs (default 5).
#   bench/outrank.sh [CORESET ...]      default: 0,1 (the three-minute clip to 1280x720)
set -eu
. "$(dirname "$0")/common.sh"
need_tools
"$here/make-media.sh"
[ $# -gt 0 ] || set -- "$cores_2"
out="$results/outrank.jsonl"
for cores in "$@"; do
    wait_quiet
    run_driver "$cores" "$out" outrank "$clip_1080" 1280 720 --repeat "$repeat"
done
