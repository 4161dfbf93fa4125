#!/bin/sh
# How many still runs at a time (P), with how many decoder threads each (T), make the eleven
# stills fastest: hyperfine over a grid, per core set, for one clip (PLENMOOR_BENCH_VIDEO, default
# the three-minute one). "seq" is the baseline of figure 1. "planned" rows run the window's own
# plan, where stills after one keyframe share a run, as many at a time as it has runs or cores.
#   bench/stills-strategies.sh [CORESET ...]     default: 0,1 0-7 and every core
set -eu
. "$(dirname "$0")/common.sh"
need_tools
"$here/make-media.sh"
video=${PLENMOOR_BENCH_VIDEO:-$clip_1080}
[ $# -gt 0 ] || set -- "$cores_2" "$cores_8" "$cores_all"
coresets="$*"
args="$results/strategy-arguments"
"$driver" still-arguments "$video" "$args"
planned="$results/strategy-planned"
"$driver" still-arguments "$video" "$planned" --planned
runs=$(ls "$planned"/still-*.args | wc -l)
for cores in $coresets; do
    n=$(taskset -c "$cores" nproc)
    set -- -n seq "taskset -c $cores $here/stills-sequential.sh $args"
    for p in $(printf '%s\n' 2 4 "$n" 11 | awk '$1 <= 11' | sort -nu); do
        for t in 1 2 3 auto; do
            set -- "$@" -n "P=$p T=$t" "taskset -c $cores $here/stills-parallel.sh $args $p $t"
        done
    done
    p=$((n < runs ? n : runs))
    for t in 1 2 3 5 8; do
        set -- "$@" -n "planned P=$p T=$t" "taskset -c $cores $here/stills-parallel.sh $planned $p $t"
    done
    wait_quiet
    echo "cores $cores ($n), load average $(load1)" >&2
    hyperfine -N --warmup 1 --runs "$repeat" --export-json "$results/strategies-$cores.json" "$@"
done
