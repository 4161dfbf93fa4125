#!/bin/sh
# Figure 1, open to loaded, and the open half of figure 3 (event-loop stalls while a video opens).
# For each core set and clip: the window's openVideo (probe, then the eleven stills) against the
# eleven still runs one after the other with the same argument lists, alternating, medians of
# PLENMOOR_BENCH_REPEAT runs (default 5). Then a hyperfine cross-check of whole processes for the
# three-minute clip, which also counts the driver's own start-up against the window.
#   bench/open.sh [CORESET ...]      default: 0,1 0-7 and every core
set -eu
. "$(dirname "$0")/common.sh"
need_tools
"$here/make-media.sh"
[ $# -gt 0 ] || set -- "$cores_2" "$cores_8" "$cores_all"
out="$results/open.jsonl"
for cores in "$@"; do
    for clip in "$clip_1080" "$clip_2160" "$clip_720"; do
        wait_quiet
        run_driver "$cores" "$out" open "$clip" --repeat "$repeat"
    done
done

args="$results/still-arguments"
"$driver" still-arguments "$clip_1080" "$args"
for cores in "$@"; do
    wait_quiet
    echo "load average before hyperfine on $cores: $(load1)" >&2
    hyperfine -N --warmup 1 --runs "$repeat" --export-json "$results/open-hyperfine-$cores.json" \
        -n "window (whole driver process)" "taskset -c $cores $driver open $clip_1080 --repeat 1 --no-baseline" \
        -n "eleven runs one after the other" "taskset -c $cores $here/stills-sequential.sh $args"
done
