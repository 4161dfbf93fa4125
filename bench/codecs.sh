#!/bin/sh
# H.265 and AV1 beside H.264 at equal quality: for every clip of a corpus, a stretch resized by
# each encoder over a grid of quality settings, its size, its time on eight cores and its SSIM
# against the input scaled to the output size; then the size each encoder takes at the SSIM of
# the H.264 default (interpolated along its grid) and the figures of each encoder's default.
#   bench/codecs.sh [CORPUS-FOLDER]          default: /work/corpus or PLENMOOR_CODECS_CORPUS
# CORPUS-FOLDER holds manifest.tsv (file, set as tune or holdout, kind) and real.tsv (file, W, H,
# ...): the first frame size of each file there is the one resized to. Every encode is pinned to
# cores 0-7 (the SSIM runs, untimed, at niceness 10 on any core); the encoders of a clip run one
# after the other, so that their times are ratios taken under the same load.
# PLENMOOR_CODECS_START and PLENMOOR_CODECS_SECONDS pick the stretch (default 3 s from 5 s on);
# PLENMOOR_CODECS_CLIPS (file names, space-separated) a part of the corpus. The frames are
# compared by their number: by time, the ssim filter paired some sources' frames one apart after
# the input seek (a VP9 stream starting at 0.007 s came out at 6.6 dB instead of 27.5).
set -eu
. "$(dirname "$0")/common.sh"
corpus=${1:-${PLENMOOR_CODECS_CORPUS:-/work/corpus}}
start=${PLENMOOR_CODECS_START:-5}
seconds=${PLENMOOR_CODECS_SECONDS:-3}
command -v taskset >/dev/null || apt_install util-linux
command -v python3 >/dev/null || apt_install python3
tool=$creator
[ -x "$tool" ] || tool=$(command -v ffmpeg)
mkdir -p "$results"
out="$results/codecs${PLENMOOR_CODECS_GRID:+-$PLENMOOR_CODECS_GRID}.tsv"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Encoder, setting, the arguments the resize gives it (transcode/encoder.cpp), one grid point
# a line; the H.264 line is the resize's default as it stands. PLENMOOR_CODECS_GRID=defaults runs
# each encoder's default alone.
grid() {
    if [ "${PLENMOOR_CODECS_GRID:-}" = defaults ]; then
        cat <<'EOF'
h264 23 -c:v libx264 -crf 23
h265 24 -c:v libx265 -preset fast -x265-params log-level=error -tag:v hvc1 -crf 24
av1 41 -c:v libsvtav1 -preset 8 -crf 41 -g 250
EOF
        return
    fi
    cat <<'EOF'
h264 23 -c:v libx264 -crf 23
h265 22 -c:v libx265 -preset fast -x265-params log-level=error -tag:v hvc1 -crf 22
h265 26 -c:v libx265 -preset fast -x265-params log-level=error -tag:v hvc1 -crf 26
h265 30 -c:v libx265 -preset fast -x265-params log-level=error -tag:v hvc1 -crf 30
av1 35 -c:v libsvtav1 -preset 8 -crf 35 -g 250
av1 45 -c:v libsvtav1 -preset 8 -crf 45 -g 250
av1 55 -c:v libsvtav1 -preset 8 -crf 55 -g 250
EOF
}

printf 'file\tset\tW\tH\tencoder\tsetting\tbytes\tseconds\tssim\tload\n' >"$out"
tail -n +2 "$corpus/manifest.tsv" | while IFS="$(printf '\t')" read -r file set _; do
    case " ${PLENMOOR_CODECS_CLIPS:-$file} " in *" $file "*) ;; *) continue ;; esac
    size=$(awk -F'\t' -v f="$file" '$1 == f { print $2 " " $3; exit }' "$corpus/real.tsv")
    [ -n "$size" ] || continue
    w=${size% *}
    h=${size#* }
    # Read once before the timed runs, so that the first encoder does not pay for a cold cache.
    cat "$corpus/$file" >/dev/null
    grid | while read -r encoder setting arguments; do
        o="$work/out.mp4"
        t0=$(date +%s.%N)
        # shellcheck disable=SC2086 # the arguments are words
        taskset -c "$cores_8" "$tool" -nostdin -v error -ss "$start" -t "$seconds" -i "$corpus/$file" \
            -an -sn -dn -pix_fmt yuv420p -fps_mode vfr -vf "scale=$w:$h,setsar=1:1" $arguments -y "$o" </dev/null
        t1=$(date +%s.%N)
        ssim=$(nice -n 10 "$tool" -nostdin -i "$o" -ss "$start" -t "$seconds" -i "$corpus/$file" -lavfi \
            "[1:v]settb=AVTB,setpts=N*1000,scale=$w:$h:flags=bicubic,format=yuv420p,setsar=1[r];[0:v]settb=AVTB,setpts=N*1000,setsar=1[d];[d][r]ssim=shortest=1" -f null - \
            </dev/null 2>&1 | sed -n 's/.*SSIM .* All:\([0-9.]*\).*/\1/p' | tail -1)
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$file" "$set" "$w" "$h" "$encoder" "$setting" \
            "$(stat -c %s "$o")" "$(echo "$t1 - $t0" | bc)" "$ssim" "$(load1)" >>"$out"
    done
    tail -n "$(grid | wc -l)" "$out" >&2
done
# The grid's table, and with the defaults' runs beside it (when they are there) their figures.
grid_out="$results/codecs.tsv"
defaults_out="$results/codecs-defaults.tsv"
if [ -f "$defaults_out" ]; then
    python3 "$here/codecs_table.py" "$grid_out" "$defaults_out"
else
    python3 "$here/codecs_table.py" "$grid_out"
fi
