#!/bin/sh
# Makes the clips of very different content that the size estimate is measured on, into FOLDER.
# Each is made once: a clip already there is kept. H.264 in mp4, as users have them.
#   bench/make-size-clips.sh FOLDER
set -eu
. "$(dirname "$0")/common.sh"
folder=${1:?folder for the clips}
[ -x "$creator" ] || { echo "no $creator: build the project first" >&2; exit 1; }
mkdir -p "$folder"

font=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
if [ -f "$font" ]; then font="fontfile=$font"; else font="font=Mono"; fi

# Text for the screen recording: lines of varied width, like code in an editor.
text="$folder/screen-text.txt"
if [ ! -s "$text" ]; then
    i=1
    while [ $i -le 400 ]; do
        printf '%4d  %*s%s(%d, value_%d) { return table[%d] * scale + offset_%d; }\n' \
            $i $((i % 5 * 4)) '' "compute_$((i * 7 % 13))" $i $((i % 9)) $((i * 3)) $((i % 4)) >>"$text.part"
        i=$((i + 1))
    done
    mv "$text.part" "$text"
fi

# make NAME SECONDS VIDEO-GRAPH AUDIO-GRAPH|none [encoder options...]
make() {
    name=$1; seconds=$2; video=$3; audio=$4; shift 4
    out="$folder/$name.mp4"
    [ -s "$out" ] && return 0
    echo "making $out" >&2
    if [ "$audio" = none ]; then
        "$creator" -nostdin -v error -y -f lavfi -i "$video" -t "$seconds" \
            -c:v libx264 -pix_fmt yuv420p "$@" "$out.part.mp4"
    else
        "$creator" -nostdin -v error -y -f lavfi -i "$video" -f lavfi -i "$audio" -t "$seconds" \
            -c:v libx264 -pix_fmt yuv420p -c:a aac "$@" "$out.part.mp4"
    fi
    mv "$out.part.mp4" "$out"
}

# Slides: a new still picture every 12 s, with a title; a quiet voice-like track.
make slides-1080p 120 \
    "mandelbrot=s=1920x1080:rate=1/12:start_scale=2:end_scale=0.02,fps=25,drawtext=$font:fontsize=90:fontcolor=white:box=1:boxcolor=black@0.6:x=80:y=60:text='Slide %{eif\\:floor(t/12)+1\\:d}'" \
    "anoisesrc=c=pink:a=0.08:r=48000,lowpass=3000,volume='0.5+0.5*sin(t*3)':eval=frame" \
    -preset fast -crf 20

# A talking head: still background, one slowly swaying figure, sensor noise; mono speech band.
make talkinghead-720p30 90 \
    "gradients=s=1280x720:r=30:speed=0.0005:c0=#304050:c1=#605040[bg];testsrc2=s=360x460:r=30[fg];[bg][fg]overlay=x='460+25*sin(t*0.9)':y='170+8*sin(t*1.7)',noise=alls=5:allf=t" \
    "anoisesrc=c=brown:a=0.2:r=48000,bandpass=f=800:width_type=h:w=1500,aformat=channel_layouts=mono" \
    -preset medium -crf 21

# Fast motion at 60 frames a second: the whole picture panning and changing hue.
make motion-1080p60 60 \
    "testsrc2=s=1920x1080:r=60,scroll=h=0.004:v=0.002,hue=h=t*40" \
    "sine=frequency=300:sample_rate=48000,aformat=channel_layouts=stereo" \
    -preset fast -crf 20

# Heavy grain on colour bars, 24 frames a second, like a film scan.
make grain-1080p24 40 \
    "smptehdbars=s=1920x1080:r=24,noise=alls=25:allf=t+u" \
    "anoisesrc=c=white:a=0.05:r=48000,aformat=channel_layouts=stereo" \
    -preset fast -crf 18

# Flat-colour animation with hard edges, no audio track.
make flat-anim-1080p 60 \
    "life=s=320x180:mold=10:r=25:ratio=0.2:death_color=#2050a0:life_color=#ffd040,scale=1920:1080:flags=neighbor" \
    none -preset medium -crf 20

# A screen recording: an editor's text that pages on every 3 s, a blinking cursor.
make screen-1080p30 90 \
    "color=c=#fdfdf8:s=1920x1080:r=30,drawtext=$font:textfile=$text:fontsize=26:fontcolor=#202020:line_spacing=6:x=40:y='30-floor(t/3)*96',drawbox=x=900:y=540:w=14:h=30:c=black:t=fill:enable='lt(mod(t,1),0.5)'" \
    "sine=frequency=880:sample_rate=44100,volume=0.02,aformat=channel_layouts=stereo" \
    -preset veryfast -crf 18 -tune stillimage

# 4K.
make uhd-2160p30 30 \
    "testsrc2=s=3840x2160:r=30" \
    "sine=frequency=440:sample_rate=48000,aformat=channel_layouts=stereo" \
    -preset veryfast -crf 20

# 5.1 audio (the resize mixes it down to stereo) under a 720p test picture.
make surround-720p 60 \
    "testsrc2=s=1280x720:r=25,noise=alls=6:allf=t" \
    "sine=f=220:r=48000[a];sine=f=330:r=48000[b];sine=f=440:r=48000[c];sine=f=55:r=48000[d];anoisesrc=c=pink:a=0.1:r=48000[e];anoisesrc=c=pink:a=0.1:r=48000:seed=7[f];[a][b][c][d][e][f]join=inputs=6:channel_layout=5.1" \
    -preset fast -crf 20 -b:a 384k

# Ten minutes whose content changes every two minutes: test picture, grain, life, slide, gradients.
long="$folder/long-720p-10min.mp4"
if [ ! -s "$long" ]; then
    echo "making $long" >&2
    "$creator" -nostdin -v error -y \
        -f lavfi -i "testsrc2=s=1280x720:r=25:d=120" \
        -f lavfi -i "smptehdbars=s=1280x720:r=25:d=120,noise=alls=20:allf=t+u" \
        -f lavfi -i "life=s=320x180:mold=10:r=25:ratio=0.2,scale=1280:720:flags=neighbor,trim=duration=120" \
        -f lavfi -i "mandelbrot=s=1280x720:rate=1/20:end_scale=0.05,fps=25,trim=duration=120" \
        -f lavfi -i "gradients=s=1280x720:r=25:speed=0.01:d=120" \
        -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=600,aformat=channel_layouts=stereo" \
        -filter_complex "[0:v][1:v][2:v][3:v][4:v]concat=n=5:v=1:a=0,format=yuv420p[v]" \
        -map "[v]" -map 5:a -c:v libx264 -preset veryfast -crf 21 -c:a aac "$long.part.mp4"
    mv "$long.part.mp4" "$long"
fi

# A portrait phone video: landscape frames with a display rotation of 90 degrees, handheld shake,
# a keyframe every second, no B-frames, high constant bitrate.
phone="$folder/phone-portrait.mp4"
if [ ! -s "$phone" ]; then
    make phone-landscape 45 \
        "testsrc2=s=2000x1160:r=30,crop=1920:1080:x='40+30*sin(t*3)':y='40+30*cos(t*2.3)',noise=alls=8:allf=t" \
        "anoisesrc=c=pink:a=0.1:r=48000,aformat=channel_layouts=stereo" \
        -preset faster -b:v 12M -maxrate 14M -bufsize 20M -g 30 -bf 0
    # ffmpeg 5.1's mp4 muxer turns a "rotate" tag into the display matrix.
    "$creator" -nostdin -v error -y -i "$folder/phone-landscape.mp4" -map 0 -c copy \
        -metadata:s:v:0 rotate=90 "$phone.part.mp4"
    mv "$phone.part.mp4" "$phone"
    rm -f "$folder/phone-landscape.mp4"
fi

# Small and old: 640 x 480 at 4:3, mono 22 kHz.
make small-480p 60 \
    "testsrc=s=640x480:r=25,noise=alls=3:allf=t" \
    "sine=frequency=600:sample_rate=22050,aformat=channel_layouts=mono" \
    -preset veryfast -crf 23
