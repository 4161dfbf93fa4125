#!/usr/bin/env bash
# Writes the seed corpora: the probe tool's reports of small media made on the spot, and the
# MP4, QuickTime, Matroska and WebM files themselves for the keyframe tables.
# Usage: make_seeds.sh TOOLS_DIR CORPUS_DIR [FILE_CORPUS_DIR]
set -euo pipefail
tools="${1:?tools folder}"
corpus="${2:?corpus folder}"
files="${3:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$corpus"

make() { "$tools/creator" -nostdin -v error -y "$@"; }
video=(-f lavfi -i testsrc2=size=160x90:rate=25:duration=1)
stereo=(-f lavfi -i sine=frequency=440:duration=1)

make "${video[@]}" "${stereo[@]}" -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac \
     -metadata title=Seed -metadata comment="two lines" "$work/h264-aac.mp4"
make -i "$work/h264-aac.mp4" -map 0 -c copy -metadata:s:v:0 rotate=90 "$work/rotated.mp4"
printf '1\n00:00:00,000 --> 00:00:00,500\nhello\n' >"$work/sub.srt"
make "${video[@]}" -f lavfi -i sine=duration=1,aformat=channel_layouts=5.1 -i "$work/sub.srt" \
     -map 0 -map 1 -map 2 -c:v mpeg4 -c:a ac3 -c:s srt "$work/six-channels-subtitled.mkv"
make "${video[@]}" -map 0 -c:v mpeg4 -c:s mov_text "$work/mpeg4.mov"
make "${video[@]}" -c:v libtheora "$work/theora.ogv" || true
make -f lavfi -i testsrc2=size=64x64:duration=0.04 -frames:v 1 "$work/cover.png"
make "${stereo[@]}" -i "$work/cover.png" -map 0 -map 1 -c:a libmp3lame -c:v png -disposition:v attached_pic \
     "$work/cover-only.mp3"
make "${stereo[@]}" "$work/audio.wav"
make "${video[@]}" -frames:v 1 -c:v mjpeg "$work/one-frame.avi"
make "${video[@]}" -c:v mpeg2video -f vob "$work/dvd.vob"
: >"$work/empty.mp4"
echo "not a video" >"$work/note.mp4"
head -c 4096 "$work/h264-aac.mp4" >"$work/truncated.mp4"

for file in "$work"/*; do
    name="$(basename "$file")"
    case "$name" in sub.srt | cover.png) continue ;; esac
    "$tools/sniffer" -v quiet -print_format json -show_format -show_streams -show_chapters -show_error \
        "$file" >"$corpus/$name.json" || true
done
"$tools/sniffer" -v quiet -print_format json -show_format -show_streams -show_chapters -show_error \
    "$work/missing.mp4" >"$corpus/missing.json" || true
ls "$corpus" | wc -l

if [ -n "$files" ]; then
    mkdir -p "$files"
    make "${video[@]}" -c:v libx264 -preset ultrafast -g 5 -movflags +faststart "$work/faststart.mp4"
    make "${video[@]}" -c:v libvpx-vp9 -g 5 -deadline realtime "$work/vp9.webm" || true
    head -c 4096 "$work/six-channels-subtitled.mkv" >"$work/truncated.mkv"
    # No cues, a segment of unknown size, sound blocks between the frames; then one cut in a cluster.
    make "${video[@]}" "${stereo[@]}" -c:v libx264 -preset ultrafast -g 5 -c:a libopus -live 1 "$work/live.mkv"
    head -c $(($(stat -c %s "$work/live.mkv") * 2 / 3)) "$work/live.mkv" >"$work/cut-in-cluster.mkv"
    for name in h264-aac.mp4 rotated.mp4 mpeg4.mov truncated.mp4 faststart.mp4 six-channels-subtitled.mkv \
        vp9.webm truncated.mkv live.mkv cut-in-cluster.mkv; do
        if [ -f "$work/$name" ]; then cp "$work/$name" "$files/$name"; fi
    done
fi
