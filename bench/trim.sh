#!/bin/sh
# What a part costs: 10 s cut from the start, the middle and the end of a two-hour clip, against
# the resize of a clip that is 10 s long, side by side in the same run (alternating, each
# PLENMOOR_BENCH_REPEAT times), pinned to two cores. Both clips are 640x360 at 25 frames a second
# with sound, made with lavfi in the media folder if missing (the long one is about 1 GB).
#   bench/trim.sh
set -eu
. "$(dirname "$0")/common.sh"
estimator=${PLENMOOR_ESTIMATE_DRIVER:-$build/bin/plenmoor_estimate}
[ -x "$estimator" ] || { echo "no $estimator: run cmake --build $build first" >&2; exit 1; }
mkdir -p "$results" "$media"
long=${PLENMOOR_TRIM_LONG:-$media/clip-360p-2h.mp4}
short=${PLENMOOR_TRIM_SHORT:-$media/clip-360p-10s.mp4}
make_clip() {
    [ -f "$1" ] && return
    "$creator" -v error -y -f lavfi -i "testsrc2=s=640x360:r=25:d=$2" -f lavfi -i "sine=f=440:d=$2" \
        -c:v libx264 -preset ultrafast -g 250 -pix_fmt yuv420p -c:a aac -b:a 96k -shortest "$1.part.mp4"
    mv "$1.part.mp4" "$1"
}
make_clip "$long" 7200
make_clip "$short" 10
out="$results/trim.jsonl"
: >"$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
cores=${PLENMOOR_TRIM_CORES:-$cores_2}

wait_quiet
i=0
while [ "$i" -lt "$repeat" ]; do
    for run in "short|$short|" "start|$long|--start 0 --end 10" "short|$short|" "middle|$long|--start 3595 --end 3605" \
        "short|$short|" "end|$long|--start 7190 --end 7200"; do
        name=${run%%|*}
        rest=${run#*|}
        clip=${rest%%|*}
        range=${rest#*|}
        # shellcheck disable=SC2086
        taskset -c "$cores" "$estimator" real "$clip" 320 180 "$work/out.mp4" $range </dev/null |
            sed "s/^{/{\"run\":\"$name\",\"load1\":\"$(load1)\",/" | tee -a "$out"
        rm -f "$work/out.mp4"
    done
    i=$((i + 1))
done

python3 - "$out" <<'PY'
import json, statistics, sys
rows = [json.loads(l) for l in open(sys.argv[1]) if l.startswith('{')]
times = {}
for r in rows:
    if r.get('ok'):
        times.setdefault(r['run'], []).append(r['ms'])
base = statistics.median(times['short'])
print('| 10 s of | median time | against a 10 s clip | runs |')
print('|---|---|---|---|')
for name in ('short', 'start', 'middle', 'end'):
    if name in times:
        t = statistics.median(times[name])
        print(f"| {name} | {t / 1000:.2f} s | {t / base:.2f} | {len(times[name])} |")
print(f"\nload (1 min) seen: {', '.join(sorted({r['load1'] for r in rows}))}")
PY
