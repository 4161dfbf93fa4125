#!/bin/sh
# Figure 2, resize overhead, and the resize half of figure 3. The window's resize (save panel
# confirmed, the runner with its progress reading, until the sheet closes) against the transcoder
# run directly with the same argument list, alternating, medians of PLENMOOR_BENCH_REPEAT runs
# (default 5).
#   bench/resize.sh [CORESET ...]    default: every core, then 0-7, then 0,1 (short clip only)
set -eu
. "$(dirname "$0")/common.sh"
need_tools
"$here/make-media.sh"
[ $# -gt 0 ] || set -- "$cores_all" "$cores_8" "$cores_2"
out="$results/resize.jsonl"
for cores in "$@"; do
    wait_quiet
    run_driver "$cores" "$out" resize "$clip_720" 640 360 --repeat "$repeat"
    # The long clips take minutes per run on two cores.
    [ "$cores" = "$cores_2" ] && continue
    wait_quiet
    run_driver "$cores" "$out" resize "$clip_2160" 1920 1080 --repeat "$repeat"
    wait_quiet
    run_driver "$cores" "$out" resize "$clip_1080" 1280 720 --repeat "$repeat"
done
