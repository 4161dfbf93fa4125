#!/usr/bin/env bash
# A resize in pieces against the code before and HandBrakeCLI's defaults, side by side: for each
# core set, ROUNDS rounds of the three in turn (the order reversed every other round), pinned with
# taskset, each its wall time, the output's size and its SSIM against the input scaled to the same
# frame size (SSIM from the first round on the first core set: each method's output is the same
# in every round, and differs between core sets only by the encoder's thread count).
#   bench/pieces.sh BASE_BUILD NEW_BUILD [ROUNDS] [CORESET ...]   defaults: 3 rounds; 0-14 0-7 0,1
# Both builds need -DPLENMOOR_BENCH=ON and the plenmoor_pieces driver (bench/piecesdriver.cpp,
# which builds in a tree without pieces too). The same build for both compares its single run
# (`--single`) with its plan. The clips are NEW_BUILD's bench media, and a 1440p and a 720p clip
# with noise made here; PLENMOOR_PIECES_JOBS picks the jobs ("CLIP WIDTH HEIGHT" separated by
# ";"). Without HandBrakeCLI (or with PLENMOOR_BENCH_HANDBRAKE=0) its column is left out;
# PLENMOOR_BENCH_SSIM=0 leaves the SSIM out. Two cores run the 1080p clip only, in ROUNDS / 2
# rounds.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
base=$(cd "${1:?base build folder}" && pwd)
new=$(cd "${2:?new build folder}" && pwd)
rounds=${3:-3}
shift $(($# < 3 ? $# : 3))
[ $# -gt 0 ] || set -- "0-$(($(nproc) - 1))" 0-7 0,1
PLENMOOR_BUILD=$new "$here/make-media.sh"
media=$new/bench-media
creator=$new/libexec/plenmoor/creator
base_args=()
[ "$base" = "$new" ] && base_args=(--single)

noise_clip() { # file size seconds
    [ -s "$media/$1" ] && return 0
    echo "making $media/$1" >&2
    "$creator" -nostdin -v error -y -f lavfi -i "testsrc2=size=$2:rate=25:duration=$3,noise=alls=4:allf=t" \
        -f lavfi -i "sine=frequency=440:duration=$3" -c:v libx264 -pix_fmt yuv420p -c:a aac "$media/$1.part.mp4"
    mv "$media/$1.part.mp4" "$media/$1"
}
noise_clip clip-1440p-noise-40s.mp4 2560x1440 40
noise_clip clip-720p-noise-40s.mp4 1280x720 40
jobs=${PLENMOOR_PIECES_JOBS:-clip-1080p-3min.mp4 960 540;clip-2160p-30s.mp4 1920 1080}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=${PLENMOOR_BENCH_RESULTS:-$new/bench-results}/pieces.jsonl
mkdir -p "$(dirname "$out")"
: >"$out"
handbrake=$(command -v HandBrakeCLI || true)
[ "${PLENMOOR_BENCH_HANDBRAKE:-1}" = 1 ] || handbrake=

ssim() { # output clip width height
    "$creator" -nostdin -hide_banner -i "$1" -i "$2" \
        -lavfi "[1:v]scale=$3:$4[ref];[0:v][ref]ssim" -f null - 2>&1 |
        sed -n 's/.*SSIM .* All:\([0-9.]*\).*/\1/p' | tail -1
}

run_one() { # who cores clip width height round
    local who=$1 cores=$2 clip=$3 width=$4 height=$5 round=$6 file="$work/$1.mp4" row start end
    local load
    load=$(cut -d' ' -f1 /proc/loadavg)
    case $who in
    base) row=$(taskset -c "$cores" "$base/bin/plenmoor_pieces" "$media/$clip" "$width" "$height" "$file" \
        "${base_args[@]}") ;;
    new) row=$(taskset -c "$cores" "$new/bin/plenmoor_pieces" "$media/$clip" "$width" "$height" "$file") ;;
    handbrake)
        rm -f "$file"
        start=$(date +%s.%N)
        taskset -c "$cores" "$handbrake" -i "$media/$clip" -o "$file" -w "$width" -l "$height" \
            --crop 0:0:0:0 >/dev/null 2>&1
        end=$(date +%s.%N)
        row=$(printf '{"ok":true,"wallSeconds":%s,"bytes":%s,"pieces":1,"load1":%s}' \
            "$(echo "$end - $start" | bc)" "$(stat -c %s "$file")" "$load")
        ;;
    esac
    local quality=null
    [ "${PLENMOOR_BENCH_SSIM:-1}" = 1 ] && [ "$round" = 1 ] && [ "$cores" = "$first_cores" ] && quality=$(ssim "$file" "$media/$clip" "$width" "$height")
    printf '{"who":"%s","cores":"%s","clip":"%s","size":"%sx%s","round":%s,"ssim":%s,"run":%s}\n' \
        "$who" "$cores" "$clip" "$width" "$height" "$round" "${quality:-null}" "$row" | tee -a "$out"
}

first_cores=$1
for cores in "$@"; do
    IFS=';' read -ra job_list <<<"$jobs"
    for job in "${job_list[@]}"; do
        set -- $job
        n=$rounds
        if [ "$cores" = 0,1 ]; then
            [ "$1" = clip-1080p-3min.mp4 ] || continue
            n=$(((rounds + 1) / 2))
        fi
        for round in $(seq "$n"); do
            order="base new handbrake"
            [ $((round % 2)) = 0 ] && order="handbrake new base"
            for who in $order; do
                [ "$who" = handbrake ] && [ -z "$handbrake" ] && continue
                run_one "$who" "$cores" "$1" "$2" "$3" "$round"
            done
        done
    done
done

python3 - "$out" <<'PY'
import json, statistics, sys
rows = [json.loads(line) for line in open(sys.argv[1])]
groups = {}
for r in rows:
    groups.setdefault((r["cores"], r["clip"], r.get("size", "")), []).append(r)
print("| clip → size | cores | rounds: base / new / HandBrake (s) | new / base | HandBrake / base | SSIM base / new / HandBrake | size base / new / HandBrake (MB) | pieces | load |")
print("|---|---|---|---|---|---|---|---|---|")
for (cores, clip, size), rs in groups.items():
    by = {}
    for r in rs:
        by.setdefault(r["who"], []).append(r)
    rounds = sorted({r["round"] for r in rs})
    def t(who, n):
        return next((f'{r["run"]["wallSeconds"]:.1f}' for r in by.get(who, []) if r["round"] == n), "-")
    def med(who):
        v = [r["run"]["wallSeconds"] for r in by.get(who, [])]
        return statistics.median(v) if v else None
    def first(who, key):
        for r in by.get(who, []):
            if key == "ssim" and r["ssim"] is not None:
                return f'{r["ssim"]:.4f}'
            if key == "bytes":
                return f'{r["run"]["bytes"] / 1e6:.2f}'
        return "-"
    per = "; ".join(f'{t("base", n)} / {t("new", n)} / {t("handbrake", n)}' for n in rounds)
    ratio = lambda a, b: f"{med(a) / med(b):.2f}" if med(a) and med(b) else "-"
    pieces = max(r["run"]["pieces"] for r in by.get("new", [{"run": {"pieces": 1}}]))
    loads = [r["run"]["load1"] for r in rs]
    print(f"| {clip} → {size} | {cores} | {per} | **{ratio('new', 'base')}** | {ratio('handbrake', 'base')} | "
          f"{first('base', 'ssim')} / {first('new', 'ssim')} / {first('handbrake', 'ssim')} | "
          f"{first('base', 'bytes')} / {first('new', 'bytes')} / {first('handbrake', 'bytes')} | {pieces} | "
          f"{min(loads):.1f}–{max(loads):.1f} |")
PY
