#!/bin/sh
# The size estimate of 4K inputs against their real resize, and what the estimate costs beside
# the resize: bench/README.md, "What a sample costs".
#   bench/estimate-4k.sh [CORPUS-FOLDER]     default: /work/corpus
# The clips: the 4K bench clip, a 4K test picture, and the first 30 s of two corpus clips
# (handheld-1080p30, cuts-1080p25) scaled to 3840 x 2160, made once in build/bench-media/4k. Each
# real resize is run once and kept in build/bench-results/4k-real.tsv; the estimates, pinned to
# cores 0-7, come anew, then one round of the resize and the estimate of the bench clip at
# 1920 x 1080 under /usr/bin/time, their CPU side by side.
set -eu
. "$(dirname "$0")/common.sh"
estimator=${PLENMOOR_ESTIMATE_DRIVER:-$build/bin/plenmoor_estimate}
corpus=${1:-/work/corpus}
[ -x "$estimator" ] || { echo "no $estimator: run cmake --build $build first" >&2; exit 1; }
[ -x /usr/bin/time ] || apt_install time
"$here/make-media.sh" >/dev/null
clips="$media/4k"
mkdir -p "$clips" "$results"
[ -e "$clips/clip-2160p-30s.mp4" ] || ln -s "$media/clip-2160p-30s.mp4" "$clips/clip-2160p-30s.mp4"
if [ ! -s "$clips/uhd-2160p30.mp4" ]; then
    "$creator" -nostdin -v error -y -f lavfi -i "testsrc2=s=3840x2160:r=30" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000,aformat=channel_layouts=stereo" -t 30 \
        -c:v libx264 -pix_fmt yuv420p -c:a aac -preset veryfast -crf 20 "$clips/uhd-2160p30.part.mp4"
    mv "$clips/uhd-2160p30.part.mp4" "$clips/uhd-2160p30.mp4"
fi
for source in handheld-1080p30 cuts-1080p25; do
    out="$clips/$source-up4k.mp4"
    [ -s "$out" ] && continue
    "$creator" -nostdin -v error -y -t 30 -i "$corpus/$source.mp4" -vf scale=3840:2160:flags=lanczos \
        -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p -c:a aac "$out.part.mp4"
    mv "$out.part.mp4" "$out"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
real="$results/4k-real.tsv"
touch "$real"
rows="clip-2160p-30s uhd-2160p30 handheld-1080p30-up4k cuts-1080p25-up4k"
for clip in $rows; do
    for size in "1920 1080" "1280 720"; do
        # shellcheck disable=SC2086
        set -- $size
        grep -q "^$clip	$1	$2	" "$real" && continue
        echo "real resize of $clip to ${1}x$2" >&2
        nice -n 10 taskset -c "$cores_8" "$estimator" real "$clips/$clip.mp4" "$1" "$2" "$work/out.mp4" </dev/null |
            python3 -c 'import json, sys; r = json.loads(sys.stdin.read()); r["ok"] and print(sys.argv[1], r["width"], r["height"], r["bytes"], sep="\t")' "$clip" >>"$real"
        rm -f "$work/out.mp4"
    done
done

estimates="$results/4k-estimate.tsv"
: >"$estimates"
for clip in $rows; do
    for size in "1920 1080" "1280 720"; do
        # shellcheck disable=SC2086
        set -- $size
        line=$(taskset -c "$cores_8" "$estimator" estimate "$clips/$clip.mp4" "$1" "$2" </dev/null | tail -1)
        printf '%s\t%s\t%s\t%s\n' "$clip" "$1" "$2" "$line" >>"$estimates"
    done
done

# One round of the resize and the estimate on the same cores, each timed with its tools.
cpu() { awk '{ printf "%.1f", $2 + $3 }' "$1"; }
/usr/bin/time -f '%e %U %S' -o "$work/resize.time" taskset -c "$cores_8" "$estimator" real \
    "$clips/clip-2160p-30s.mp4" 1920 1080 "$work/out.mp4" </dev/null >/dev/null
load=$(load1)
/usr/bin/time -f '%e %U %S' -o "$work/estimate.time" taskset -c "$cores_8" "$estimator" estimate \
    "$clips/clip-2160p-30s.mp4" 1920 1080 --changes 3 </dev/null >/dev/null

python3 - "$real" "$estimates" <<'EOF'
import json, statistics, sys
real = {}
for line in open(sys.argv[1]):
    clip, w, h, b = line.split()
    real[(clip, w, h)] = int(b)
errors = []
print('| clip | size | real | estimate | error |')
print('|---|---|---|---|---|')
for line in open(sys.argv[2]):
    clip, w, h, js = line.rstrip('\n').split('\t', 3)
    e = json.loads(js)
    if 'bytes' not in e or (clip, w, h) not in real:
        print(f"| {clip} | {w}x{h} | | failed: {e.get('failed', '')} | |")
        continue
    r = real[(clip, w, h)]
    errors.append((e['bytes'] - r) / r * 100)
    print(f"| {clip} | {w}x{h} | {r / 1e6:.2f} MB | {e['bytes'] / 1e6:.2f} MB | {errors[-1]:+.1f} % |")
if errors:
    print(f"\nmedian absolute error {statistics.median(abs(x) for x in errors):.1f} %, worst {max(abs(x) for x in errors):.1f} %")
EOF
echo "clip-2160p-30s at 1920x1080 on cores $cores_8: the resize $(cpu "$work/resize.time") s of CPU," \
    "the estimate $(cpu "$work/estimate.time") s (load $load)"
