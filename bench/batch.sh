#!/bin/sh
# Resizing the twenty clips of bench/make-batch-clips.sh at PLENMOOR_BENCH_PERCENT (default 50).
#   bench/batch.sh direct [CORESET ...]  the transcoder alone with the application's argument lists,
#                                        one by one, two at a time, three at a time: taking turns
#                                        in the driver, then hyperfine as a cross-check
#   bench/batch.sh queue [CORESET ...]   BatchQueue one row at a time and two at a time, against the
#                                        transcoder run directly the same ways, taking turns; then
#                                        two traced rounds for where the queue's time goes
#   bench/batch.sh [CORESET ...]         all of the above
# Core sets default to 0-7 and every core. Medians of PLENMOOR_BENCH_REPEAT runs (default 5).
set -eu
. "$(dirname "$0")/common.sh"
batch_driver=${PLENMOOR_BATCH_DRIVER:-$build/bin/plenmoor_batch}
clips="$media/batch"
percent=${PLENMOOR_BENCH_PERCENT:-50}

# Runs the batch driver pinned to a core set and appends its JSON line, tagged with the set, to a file.
run_batch() { # cores jsonl args...
    cores=$1; out=$2; shift 2
    taskset -c "$cores" "$batch_driver" "$@" | grep '^{' | sed "s/^{/{\"coreSet\":\"$cores\",/" | tee -a "$out"
}

# For hyperfine: every list in DIR, P at a time, the way a shell would run them.
if [ "${1:-}" = lists ]; then
    ls "$2"/resize-*.args | xargs -P "$3" -I{} sh -c "xargs -0 -a '{}' '$creator' </dev/null 2>/dev/null"
    exit
fi

mode=all
case "${1:-}" in direct | queue) mode=$1; shift ;; esac
[ $# -gt 0 ] || set -- "$cores_8" "$cores_all"
need_tools
[ -x "$batch_driver" ] || { echo "no $batch_driver: run cmake --build $build first" >&2; exit 1; }
"$here/make-batch-clips.sh" "$clips"

if [ "$mode" = direct ] || [ "$mode" = all ]; then
    args="$results/batch-arguments"
    "$batch_driver" arguments "$clips" "$args" --percent "$percent" | grep '^{' >"$results/batch-arguments.json"
    for cores in "$@"; do
        wait_quiet
        echo "cores $cores ($(taskset -c "$cores" nproc)), load average $(load1)" >&2
        run_batch "$cores" "$results/batch-direct.jsonl" direct "$clips" --percent "$percent" --parallel 3 \
            --repeat "$repeat" --work "$results/batch-work"
        start=$(load1)
        hyperfine -N --warmup 1 --runs "$repeat" --export-json "$results/batch-direct-$cores.json" \
            -n "one by one" "taskset -c $cores $here/batch.sh lists $args 1" \
            -n "two at a time" "taskset -c $cores $here/batch.sh lists $args 2" \
            -n "three at a time" "taskset -c $cores $here/batch.sh lists $args 3"
        echo "{\"coreSet\":\"$cores\",\"cpus\":$(taskset -c "$cores" nproc),\"load1AtStart\":$start,\"load1AtEnd\":$(load1)}" \
            >"$results/batch-direct-$cores.load.json"
    done
fi

if [ "$mode" = queue ] || [ "$mode" = all ]; then
    for cores in "$@"; do
        wait_quiet
        echo "cores $cores ($(taskset -c "$cores" nproc)), load average $(load1)" >&2
        run_batch "$cores" "$results/batch-queue.jsonl" queue "$clips" --percent "$percent" --parallel 2 \
            --repeat "$repeat" --work "$results/batch-work"
    done
    # The tracer polls /proc every 2 ms on a thread of its own; its rounds are kept apart from the figures above.
    wait_quiet
    run_batch "$1" "$results/batch-queue.jsonl" queue "$clips" --percent "$percent" --parallel 2 \
        --repeat 2 --work "$results/batch-work" --trace
fi
