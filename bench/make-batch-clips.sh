#!/bin/sh
# Makes the twenty short clips of the batch benchmark in FOLDER (default build/bench-media/batch),
# with the build's own transcoder. Quick when they exist: a clip is made only when its file is
# missing, under a temporary name until it is whole.
#   bench/make-batch-clips.sh [FOLDER]
# H.264 in mp4, AAC audio unless said otherwise, 4 to 8 s each. Sizes are the coded frame; the two
# "rotated" clips carry a display rotation, so they show as portrait.
set -eu
. "$(dirname "$0")/common.sh"
[ -x "$creator" ] || { echo "no $creator: build the project first" >&2; exit 1; }
folder=${1:-$media/batch}
mkdir -p "$folder"

make_clip() { # name size seconds rate audio-layout|none rotation pixel-format
    out="$folder/$1.mp4"
    [ -s "$out" ] && return 0
    echo "making $out" >&2
    part="$out.part.mp4"
    # testsrc2 rounds its size down to even numbers; testsrc makes RGB frames of any size.
    source=testsrc2
    [ "$7" = yuv420p ] || source=testsrc
    if [ "$5" = none ]; then
        "$creator" -nostdin -v error -y -f lavfi -i "$source=size=$2:rate=$4:duration=$3" \
            -c:v libx264 -pix_fmt "$7" "$part"
    else
        "$creator" -nostdin -v error -y -f lavfi -i "$source=size=$2:rate=$4:duration=$3" \
            -f lavfi -i "sine=frequency=440:duration=$3,aformat=channel_layouts=$5" \
            -c:v libx264 -pix_fmt "$7" -c:a aac "$part"
    fi
    if [ "$6" != 0 ]; then
        # ffmpeg 5.1 has no -display_rotation; its mp4 muxer turns a "rotate" tag into the display matrix.
        "$creator" -nostdin -v error -y -i "$part" -map 0 -c copy -metadata:s:v:0 "rotate=$6" "$part.rotated.mp4"
        mv "$part.rotated.mp4" "$part"
    fi
    mv "$part" "$out"
}

#         name                     size       s  fps audio  rotation pixels
make_clip 01-landscape-640x360     640x360    6  25  stereo 0   yuv420p
make_clip 02-landscape-854x480     854x480    5  30  stereo 0   yuv420p
make_clip 03-landscape-960x540     960x540    6  25  stereo 0   yuv420p
make_clip 04-landscape-1280x720    1280x720   8  25  stereo 0   yuv420p
make_clip 05-landscape-1280x720-60 1280x720   4  60  stereo 0   yuv420p
make_clip 06-landscape-1600x900    1600x900   5  25  stereo 0   yuv420p
make_clip 07-landscape-1920x1080   1920x1080  6  25  stereo 0   yuv420p
make_clip 08-fourbythree-1440x1080 1440x1080  5  25  stereo 0   yuv420p
make_clip 09-portrait-1080x1920    1080x1920  6  30  stereo 0   yuv420p
make_clip 10-portrait-720x1280     720x1280   5  30  stereo 0   yuv420p
make_clip 11-rotated-1920x1080-90  1920x1080  6  30  stereo 90  yuv420p
make_clip 12-rotated-1280x720-270  1280x720   5  30  stereo 270 yuv420p
make_clip 13-square-1080x1080      1080x1080  6  30  stereo 0   yuv420p
make_clip 14-square-720x720-mono   720x720    4  25  mono   0   yuv420p
make_clip 15-odd-1366x768          1366x768   5  25  stereo 0   yuv420p
make_clip 16-odd-1004x566          1004x566   6  25  stereo 0   yuv420p
# An odd width and height need chroma at full size; 4:2:0 cannot have them.
make_clip 17-odd-853x479-yuv444    853x479    7  25  stereo 0   yuv444p
make_clip 18-surround-1280x720-51  1280x720   6  25  5.1    0   yuv420p
make_clip 19-silent-1920x1080      1920x1080  5  25  none   0   yuv420p
make_clip 20-wide-1920x800         1920x800   6  24  stereo 0   yuv420p
