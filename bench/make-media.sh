#!/bin/sh
# Makes the benchmark clips under build/bench-media (not committed). Quick when they exist.
#   clip-1080p-3min.mp4   180 s, 1920 x 1080, H.264 at the encoder's defaults (its keyframe
#                         interval of 250 frames included), stereo AAC
#   clip-2160p-30s.mp4     30 s, 3840 x 2160, H.264, stereo AAC
#   clip-720p-51-30s.mp4   30 s, 1280 x 720, H.264, six-channel (5.1) AAC
set -eu
. "$(dirname "$0")/common.sh"
[ -x "$creator" ] || { echo "no $creator: build the project first" >&2; exit 1; }
mkdir -p "$media"

make_clip() { # file size seconds channel-layout
    out="$media/$1"
    [ -s "$out" ] && return 0
    echo "making $out" >&2
    "$creator" -nostdin -v error -y \
        -f lavfi -i "testsrc2=size=$2:rate=25:duration=$3" \
        -f lavfi -i "sine=frequency=440:duration=$3,aformat=channel_layouts=$4" \
        -c:v libx264 -pix_fmt yuv420p -c:a aac "$out.part.mp4"
    mv "$out.part.mp4" "$out"
}

make_clip clip-1080p-3min.mp4 1920x1080 180 stereo
make_clip clip-2160p-30s.mp4 3840x2160 30 stereo
make_clip clip-720p-51-30s.mp4 1280x720 30 5.1
