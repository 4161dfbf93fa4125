#!/usr/bin/env bash
# Two builds side by side, alternating in each round on the same cores: the open (1080p and 2160p
# clips), a resize (720p to 640 x 360), the estimate (1080p to 960 x 540) and the queue (twenty
# clips), then the median of each figure per build and their ratio.
#   bench/side-by-side.sh BASE_BUILD NEW_BUILD [ROUNDS] [CORESET]     defaults: 3 rounds, 0-7
# Both builds need -DPLENMOOR_BENCH=ON. The clips are NEW_BUILD's bench media.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
base=$(cd "${1:?base build folder}" && pwd)
new=$(cd "${2:?new build folder}" && pwd)
rounds=${3:-3}
cores=${4:-0-7}
export QT_QPA_PLATFORM=offscreen
PLENMOOR_BUILD=$new "$here/make-media.sh"
PLENMOOR_BUILD=$new "$here/make-batch-clips.sh" "$new/bench-media/batch"
media=$new/bench-media
out=${PLENMOOR_BENCH_RESULTS:-$new/bench-results}/side-by-side.jsonl
mkdir -p "$(dirname "$out")"
: >"$out"

record() { printf '{"who":"%s","round":%s,"kind":"%s","r":%s}\n' "$1" "$2" "$3" "$4" >>"$out"; }

for round in $(seq "$rounds"); do
    for who in base new; do
        bin=$base/bin
        [ "$who" = new ] && bin=$new/bin
        for clip in clip-1080p-3min.mp4 clip-2160p-30s.mp4; do
            record "$who" "$round" open "$(taskset -c "$cores" "$bin/plenmoor_bench" open "$media/$clip" --repeat 2 --no-baseline 2>/dev/null | tail -1)"
        done
        record "$who" "$round" resize "$(taskset -c "$cores" "$bin/plenmoor_bench" resize "$media/clip-720p-51-30s.mp4" 640 360 --repeat 2 2>/dev/null | tail -1)"
        record "$who" "$round" estimate "$(taskset -c "$cores" "$bin/plenmoor_estimate" estimate "$media/clip-1080p-3min.mp4" 960 540 2>/dev/null | tail -1)"
        record "$who" "$round" queue "$(taskset -c "$cores" "$bin/plenmoor_batch" queue "$media/batch" --repeat 1 2>/dev/null | tail -1)"
    done
done

python3 - "$out" <<'PY'
import json, statistics, sys
figures = {}
def add(name, who, value):
    figures.setdefault(name, {}).setdefault(who, []).append(value)
for line in open(sys.argv[1]):
    row = json.loads(line)
    who, kind, r = row["who"], row["kind"], row["r"]
    if kind == "open":
        clip = r["video"].split("-")[1]
        for key in ("usableMedianMs", "stillsMedianMs", "stallMaxMs", "windowCpuMedianMs"):
            add(f"open {clip} {key}", who, r[key])
    elif kind == "resize":
        add("resize ratio to the tool alone", who, r["ratio"])
        add("resize stallMaxMs", who, r.get("stallMaxMs", 0))
    elif kind == "estimate":
        add("estimate ms", who, r["ms"])
        add("estimate bytes", who, r["bytes"])
    elif kind == "queue":
        add("queue / tool with its probe beside", who, r["queue"]["medianMs"] / r["directProbedBeside"]["medianMs"])
        add("queue two at a time / tool two at a time", who, r["queueParallel"]["medianMs"] / r["directParallel"]["medianMs"])
print("| figure | base | new | new / base |")
print("|---|---|---|---|")
for name, by in figures.items():
    b, n = statistics.median(by["base"]), statistics.median(by["new"])
    print(f"| {name} | {b:.3f} | {n:.3f} | {n / b if b else float('nan'):.3f} |")
PY
