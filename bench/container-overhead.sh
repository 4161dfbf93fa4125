#!/usr/bin/env bash
# The mp4 container's bytes beyond its streams' packets in resize outputs: clips of several
# lengths and frame rates, with and without AAC, resized with the resize's own arguments, then
# a least-squares fit of overhead = fixed + per video frame x frames + per audio frame x frames.
# Usage: bench/container-overhead.sh [TOOLS_DIR]   (default: ffmpeg and ffprobe on the PATH)
set -euo pipefail
tools="${1:-}"
creator="${tools:+$tools/creator}"; creator="${creator:-ffmpeg}"
sniffer="${tools:+$tools/sniffer}"; sniffer="${sniffer:-ffprobe}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# name seconds fps audio(none|stereo48|mono44|surround48) width height
cases=(
    "a 10 25 stereo48 320 180" "b 30 25 stereo48 320 180" "c 90 25 stereo48 320 180"
    "d 30 60 stereo48 640 360" "e 30 24 mono44 320 180" "f 60 30 mono44 320 180"
    "g 10 25 none 320 180" "h 30 30 none 320 180" "i 90 60 none 320 180"
    "j 120 25 stereo48 160 90" "k 30 25 surround48 640 360" "l 30 50 none 1280 720"
)
printf '%s\n' "name seconds fps audio video_frames audio_frames file_bytes packet_bytes overhead"
for c in "${cases[@]}"; do
    read -r name seconds fps audio width height <<<"$c"
    input=(-f lavfi -i "testsrc2=size=640x360:rate=$fps:duration=$seconds")
    ac=()
    case "$audio" in
    stereo48) input+=(-f lavfi -i "anoisesrc=color=pink:sample_rate=48000:duration=$seconds,aformat=channel_layouts=stereo") ;;
    mono44) input+=(-f lavfi -i "anoisesrc=color=pink:sample_rate=44100:duration=$seconds,aformat=channel_layouts=mono") ;;
    surround48) input+=(-f lavfi -i "anoisesrc=sample_rate=48000:duration=$seconds,aformat=channel_layouts=5.1"); ac=(-ac 2) ;;
    esac
    "$creator" -nostdin -v error -y "${input[@]}" -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
        ${audio:+$([ "$audio" = none ] || echo -c:a aac)} "$work/in.mp4"
    # resizeArgumentList: the resize's own list.
    "$creator" -nostdin -v error -i "$work/in.mp4" -sn -dn -map_chapters -1 -map_metadata -1 -pix_fmt yuv420p \
        -avoid_negative_ts 1 "${ac[@]}" -vf "scale=$width:$height,setsar=1:1" -y "$work/out.mp4"
    file=$(stat -c %s "$work/out.mp4")
    read -r vf af packets < <("$sniffer" -v error -show_entries packet=codec_type,size -of csv=p=0 "$work/out.mp4" |
        awk -F, '{ if ($1 == "video") v++; else a++; s += $2 } END { print v + 0, a + 0, s + 0 }')
    echo "$name $seconds $fps $audio $vf $af $file $packets $((file - packets))"
done | tee "$work/table"
python3 - "$work/table" <<'PY'
import sys
rows = [l.split() for l in open(sys.argv[1])]
X = [(1.0, float(r[4]), float(r[5])) for r in rows]
y = [float(r[8]) for r in rows]
# Normal equations, 3 x 3, by Gaussian elimination.
A = [[sum(x[i] * x[j] for x in X) for j in range(3)] + [sum(x[i] * t for x, t in zip(X, y))] for i in range(3)]
for i in range(3):
    p = A[i][i]
    A[i] = [v / p for v in A[i]]
    for k in range(3):
        if k != i:
            f = A[k][i]
            A[k] = [a - f * b for a, b in zip(A[k], A[i])]
fixed, video, audio = (A[i][3] for i in range(3))
print(f"fit: {fixed:.0f} bytes + {video:.2f} per video frame + {audio:.2f} per audio frame")
for r, x, t in zip(rows, X, y):
    model = fixed + video * x[1] + audio * x[2]
    print(f"{r[0]}: measured {t:.0f}, fit {model:.0f}, residual {t - model:+.0f}")
PY
