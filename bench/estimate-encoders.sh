#!/bin/sh
# The size estimate with each encoder against its real resize: for clips of a corpus at their
# first frame size in real.tsv, the real resize (niceness 10) and the estimate (pinned to cores
# 0-7), as JSON lines in build/bench-results/estimate-encoders.jsonl, then the error per encoder;
# and the estimate's time after a change for the 3-minute 1080p clip at 1280 x 720.
#   bench/estimate-encoders.sh [CORPUS-FOLDER [CLIP...]]   default: /work/corpus, a few short clips
# PLENMOOR_ESTIMATE_ENCODERS picks the encoders (default "h264 h265 av1").
set -eu
. "$(dirname "$0")/common.sh"
estimator=${PLENMOOR_ESTIMATE_DRIVER:-$build/bin/plenmoor_estimate}
corpus=${1:-/work/corpus}
[ $# -gt 0 ] && shift
clips=${*:-grain10-hevc-1080p24.mp4 phone-vertical-1080x1920p60.mp4 kenburns-travel-720p30.mp4 screen-terminal-1440x900p30.mp4}
encoders=${PLENMOOR_ESTIMATE_ENCODERS:-h264 h265 av1}
[ -x "$estimator" ] || { echo "no $estimator: run cmake --build $build first" >&2; exit 1; }
mkdir -p "$results"
out="$results/estimate-encoders.jsonl"
: >"$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for file in $clips; do
    size=$(awk -F'\t' -v f="$file" '$1 == f { print $2 " " $3; exit }' "$corpus/real.tsv")
    [ -n "$size" ] || continue
    for encoder in $encoders; do
        nice -n 10 "$estimator" real "$corpus/$file" $size "$work/real.mp4" --encoder "$encoder" |
            sed "s/^{/{\"encoder\":\"$encoder\",/" >>"$out"
        PLENMOOR_LOAD=$(load1) taskset -c "$cores_8" "$estimator" estimate "$corpus/$file" $size --cores 8 \
            --encoder "$encoder" | sed "s/^{/{\"encoder\":\"$encoder\",/" >>"$out"
        tail -n 2 "$out" >&2
    done
done
"$here/make-media.sh" >/dev/null
for encoder in $encoders; do
    PLENMOOR_LOAD=$(load1) taskset -c "$cores_8" "$estimator" estimate "$clip_1080" 1280 720 --cores 8 --repeat 3 \
        --changes 3 --encoder "$encoder" | sed "s/^{/{\"encoder\":\"$encoder\",\"latency\":true,/" >>"$out"
done
python3 - "$out" <<'PY'
import json, statistics, sys
rows = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
real = {(r["encoder"], r["clip"]): r["bytes"] for r in rows if r.get("mode") == "real" and r.get("ok")}
for encoder in ("h264", "h265", "av1"):
    errors = []
    for r in rows:
        if r.get("mode") == "estimate" and not r.get("latency") and r.get("encoder") == encoder and "bytes" in r:
            truth = real.get((encoder, r["clip"]))
            if truth:
                errors.append(100 * (r["bytes"] - truth) / truth)
                print(f"{encoder} {r['clip']}: estimate {r['bytes']} real {truth} error {errors[-1]:+.1f} %")
    if errors:
        print(f"{encoder}: median |error| {statistics.median(abs(e) for e in errors):.1f} %, worst {max(abs(e) for e in errors):.1f} %")
    times = [r["ms"] for r in rows if r.get("latency") and r.get("encoder") == encoder and "ms" in r]
    if times:
        print(f"{encoder}: 3-minute 1080p at 1280x720 ready after {statistics.median(times):.0f} ms (median of {len(times)}), load {rows[-1].get('load1', '')}")
PY
