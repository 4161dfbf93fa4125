#!/bin/bash
# H.265 and AV1 beside H.264 at equal quality: for every clip of a corpus, a stretch resized by
# each encoder over a grid of quality settings, its size, its time on eight cores and its SSIM
# against the input scaled to the output size; then the size each encoder takes at the SSIM of
# the H.264 default (interpolated along its grid) and the figures of each encoder's default.
#   bench/codecs.sh [CORPUS-FOLDER]          default: /work/corpus or PLENMOOR_CODECS_CORPUS
# CORPUS-FOLDER holds manifest.tsv (file, set as tune or holdout, kind) and real.tsv (file, W, H,
# ...): the first frame size of each file there is the one resized to. Every encode is pinned to
# cores 0-7 (PLENMOOR_CODECS_ENCODE_CORES), one at a time; the SSIM runs, untimed, go beside them at niceness 10 on the other
# cores. The encoders of a clip run one after the other, so that their times are ratios taken
# under the same load.
# PLENMOOR_CODECS_START and PLENMOOR_CODECS_SECONDS pick the stretch (default 10 s from 5 s on);
# PLENMOOR_CODECS_CLIPS (file names, space-separated) a part of the corpus. PLENMOOR_CODECS_GRID
# picks the grid: unset, H.265 at presets fast and medium and AV1 at preset 6 over their CRF
# ranges; "narrow", the default presets over a narrower range; "defaults", each encoder's default
# alone; "presets", the presets and options the defaults were chosen from; "av1", AV1 alone over
# the narrow range or PLENMOOR_CODECS_AV1_CRFS. PLENMOOR_CODECS_AV1_PRESET sets the AV1 preset of
# "narrow" and "av1"; "h265", H.265 alone at each x265 setting of PLENMOOR_CODECS_H265 (words
# PRESET[:OPTION=VALUE...], default "fast") over PLENMOOR_CODECS_H265_CRFS (default 19 23 27).
# PLENMOOR_CODECS_ENCODE_CORES and PLENMOOR_CODECS_NICE move the encodes elsewhere (their times are
# then not the eight cores' ones). The frames
# are compared by their number: by time, the ssim filter paired some sources' frames one apart
# after the input seek (a VP9 stream starting at 0.007 s came out at 6.6 dB instead of 27.5).
set -eu
. "$(dirname "$0")/common.sh"
corpus=${1:-${PLENMOOR_CODECS_CORPUS:-/work/corpus}}
start=${PLENMOOR_CODECS_START:-5}
seconds=${PLENMOOR_CODECS_SECONDS:-10}
grid_name=${PLENMOOR_CODECS_GRID:-}
command -v taskset >/dev/null || apt_install util-linux
command -v python3 >/dev/null || apt_install python3
tool=$creator
[ -x "$tool" ] || tool=$(command -v ffmpeg)
mkdir -p "$results"
out="$results/codecs${grid_name:+-$grid_name}.tsv"
work=$(mktemp -d)
trap 'wait; rm -rf "$work"' EXIT
encode_cores=${PLENMOOR_CODECS_ENCODE_CORES:-$cores_8}
encode_nice=${PLENMOOR_CODECS_NICE:-0}
ssim_cores="8-$(($(nproc) - 1))"
[ "$(nproc)" -gt 9 ] || ssim_cores=$cores_all

x265="-c:v libx265 -x265-params log-level=error -tag:v hvc1"
# The resize's H.265 default, but for its CRF.
x265_default="-c:v libx265 -x265-params log-level=error:tskip=1 -tag:v hvc1 -preset slow"
# Encoder, setting, the arguments the resize gives it (transcode/encoder.cpp), one grid point
# a line; the H.264 line is the resize's default as it stands.
grid() {
    echo "h264 23 -c:v libx264 -crf 23"
    case "$grid_name" in
    defaults)
        echo "h265 26 $x265_default -crf 26"
        echo "av1 47 -c:v libsvtav1 -preset 6 -crf 47 -g 250"
        ;;
    presets)
        for crf in 20 26 32; do
            echo "h265-fast $crf $x265 -preset fast -crf $crf"
            echo "h265-medium $crf $x265 -preset medium -crf $crf"
        done
        for crf in 30 42 54; do
            for preset in 6 7 8; do
                echo "av1-p$preset $crf -c:v libsvtav1 -preset $preset -crf $crf -g 250"
            done
            echo "av1-p6-scd $crf -c:v libsvtav1 -preset 6 -crf $crf -g 250 -svtav1-params scd=1"
        done
        ;;
    av1)
        for crf in ${PLENMOOR_CODECS_AV1_CRFS:-34 46 58}; do
            echo "av1 $crf -c:v libsvtav1 -preset ${PLENMOOR_CODECS_AV1_PRESET:-6} -crf $crf -g 250"
        done
        ;;
    h265)
        for setting in ${PLENMOOR_CODECS_H265:-fast}; do
            preset=${setting%%:*}
            options=${setting#"$preset"}
            for crf in ${PLENMOOR_CODECS_H265_CRFS:-19 23 27}; do
                echo "h265-$setting $crf -c:v libx265 -x265-params log-level=error$options -tag:v hvc1 -preset $preset -crf $crf"
            done
        done
        ;;
    narrow)
        for crf in 21 25 29; do
            echo "h265 $crf $x265_default -crf $crf"
        done
        for crf in 34 46 58; do
            echo "av1 $crf -c:v libsvtav1 -preset ${PLENMOOR_CODECS_AV1_PRESET:-6} -crf $crf -g 250"
        done
        ;;
    *)
        for crf in 16 22 28 34; do
            echo "h265 $crf $x265 -preset fast -crf $crf"
            echo "h265-medium $crf $x265 -preset medium -crf $crf"
        done
        for crf in 22 34 46 58; do
            echo "av1 $crf -c:v libsvtav1 -preset 6 -crf $crf -g 250"
        done
        ;;
    esac
}

ssim_of() { # output input w h result-file
    nice -n 10 taskset -c "$ssim_cores" "$tool" -nostdin -threads 2 -i "$1" -ss "$start" -t "$seconds" -i "$2" -lavfi \
        "[1:v]settb=AVTB,setpts=N*1000,scale=$3:$4:flags=bicubic,format=yuv420p,setsar=1[r];[0:v]settb=AVTB,setpts=N*1000,setsar=1[d];[d][r]ssim=shortest=1" -f null - \
        </dev/null 2>&1 | sed -n 's/.*SSIM .* All:\([0-9.]*\).*/\1/p' | tail -1 >"$5"
    rm -f "$1"
}

printf 'file\tset\tW\tH\tencoder\tsetting\tbytes\tseconds\tssim\tload\n' >"$out"
n=0
while IFS="$(printf '\t')" read -r file set _; do
    case " ${PLENMOOR_CODECS_CLIPS:-$file} " in *" $file "*) ;; *) continue ;; esac
    size=$(awk -F'\t' -v f="$file" '$1 == f { print $2 " " $3; exit }' "$corpus/real.tsv")
    [ -n "$size" ] || continue
    w=${size% *}
    h=${size#* }
    # Read once before the timed runs, so that the first encoder does not pay for a cold cache.
    cat "$corpus/$file" >/dev/null
    while read -r encoder setting arguments; do
        n=$((n + 1))
        o="$work/$n.mp4"
        t0=$(date +%s.%N)
        # shellcheck disable=SC2086 # the arguments are words
        nice -n "$encode_nice" taskset -c "$encode_cores" "$tool" -nostdin -v error -ss "$start" -t "$seconds" -i "$corpus/$file" \
            -an -sn -dn -pix_fmt yuv420p -fps_mode vfr -vf "scale=$w:$h,setsar=1:1" $arguments -y "$o" </dev/null
        t1=$(date +%s.%N)
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$file" "$set" "$w" "$h" "$encoder" "$setting" \
            "$(stat -c %s "$o")" "$(echo "$t1 - $t0" | bc)" "@$n" "$(load1)" >>"$work/runs.tsv"
        # At most three SSIM runs beside the encodes.
        while [ "$(jobs -pr | wc -l)" -ge 3 ]; do sleep 0.5; done
        ssim_of "$o" "$corpus/$file" "$w" "$h" "$work/$n.ssim" &
    done < <(grid)
    echo "$file done" >&2
done < <(tail -n +2 "$corpus/manifest.tsv")
wait
while IFS="$(printf '\t')" read -r f s w h e g b t n l; do
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$f" "$s" "$w" "$h" "$e" "$g" "$b" "$t" \
        "$(cat "$work/${n#@}.ssim")" "$l" >>"$out"
done <"$work/runs.tsv"
# The grid's table, and with the defaults' runs beside it (when they are there) their figures.
grid_out="$results/codecs${grid_name:+-$grid_name}.tsv"
[ "$grid_name" = defaults ] && grid_out="$results/codecs.tsv"
defaults_out="$results/codecs-defaults.tsv"
if [ -f "$grid_out" ] && [ -f "$defaults_out" ]; then
    python3 "$here/codecs_table.py" "$grid_out" "$defaults_out"
elif [ -f "$grid_out" ]; then
    python3 "$here/codecs_table.py" "$grid_out"
fi
