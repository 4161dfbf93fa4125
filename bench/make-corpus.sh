#!/bin/sh
# The estimate corpus: varied clips for tuning the size estimate and the fit, and a held-out set
# that is only measured, never tuned on. Each clip is made once: one already there is kept.
#   bench/make-corpus.sh [OUTDIR]             default: build/bench-media/corpus
#   bench/make-corpus.sh --measure [OUTDIR]   the real sizes of the clips made, and the current
#                                             estimate beside them
# OUTDIR/manifest.tsv names each clip's set (tune or holdout), kind and content. The lavfi clips
# come out the same on every run (the encoders' thread counts are fixed); the screen recordings
# capture a real program under Xvfb, so their bytes differ from run to run.
set -eu
. "$(dirname "$0")/common.sh"

measure=0
if [ "${1:-}" = --measure ]; then measure=1; shift; fi
out=${1:-$media/corpus}
mkdir -p "$out/.work"
work="$out/.work"
manifest="$out/manifest.tsv"
[ -s "$manifest" ] || printf 'file\tset\tkind\tdescription\n' >"$manifest"

if [ -x "$creator" ]; then ff=$creator; else
    command -v ffmpeg >/dev/null || apt_install ffmpeg
    ff=$(command -v ffmpeg)
fi
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
[ -f "$font" ] || apt_install fonts-dejavu-core

# --measure: every clip in the manifest at three frame sizes (three quarters, half and a quarter
# of each side, even), the real resize with the application's argument list once per clip and
# size (real.tsv), then the current estimate beside it (baseline.tsv, each clip's rows made anew),
# both pinned to cores 0-7: the encoder's thread count follows the cores it may use, and its output
# with it. PLENMOOR_CORPUS_ONLY=FILE measures that clip alone, so that a long one can run beside.
if [ $measure = 1 ]; then
    estimator=${PLENMOOR_ESTIMATE_DRIVER:-$build/bin/plenmoor_estimate}
    [ -x "$estimator" ] || { echo "no $estimator: configure with -DPLENMOOR_BENCH=ON and build" >&2; exit 1; }
    command -v taskset >/dev/null || apt_install util-linux
    command -v python3 >/dev/null || apt_install python3
    probe=$build/libexec/plenmoor/sniffer
    [ -x "$probe" ] || probe=ffprobe
    real="$out/real.tsv" baseline="$out/baseline.tsv"
    [ -s "$real" ] || printf 'file\tW\tH\tbytes\tseconds\n' >"$real"
    [ -s "$baseline" ] || printf 'file\tset\tW\tH\testimate\treal\terror\n' >"$baseline"
    command -v flock >/dev/null || apt_install util-linux
    only=${PLENMOOR_CORPUS_ONLY:-}
    field() { sed -n "s/.*\"$1\":\([^,}]*\).*/\1/p"; }
    tail -n +2 "$manifest" | while IFS="$(printf '\t')" read -r file set _; do
        [ -z "$only" ] || [ "$only" = "$file" ] || continue
        rows=""
        size=$("$probe" -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 "$out/$file")
        w=${size%,*} h=${size#*,}
        for quarters in 3 2 1; do
            W=$((w * quarters / 8 * 2)) H=$((h * quarters / 8 * 2)) # even, rounded down
            if ! awk -F '\t' -v f="$file" -v w=$W -v h=$H '$1 == f && $2 == w && $3 == h { found = 1 } END { exit !found }' "$real"; then
                echo "real resize of $file to ${W}x$H" >&2
                line=$(taskset -c "$cores_8" "$estimator" real "$out/$file" $W $H "$work/out-$$.mp4" </dev/null || true)
                rm -f "$work/out-$$.mp4"
                if [ "$(echo "$line" | field ok)" != true ]; then
                    echo "the real resize of $file to ${W}x$H failed: $line" >&2
                    continue
                fi
                printf '%s\t%s\t%s\t%s\t%s\n' "$file" $W $H "$(echo "$line" | field bytes)" \
                    "$(echo "$line" | field ms | awk '{ printf "%.1f", $1 / 1000 }')" >>"$real"
            fi
            bytes=$(awk -F '\t' -v f="$file" -v w=$W -v h=$H '$1 == f && $2 == w && $3 == h { print $4 }' "$real")
            estimate=$(taskset -c "$cores_8" "$estimator" estimate "$out/$file" $W $H </dev/null | field bytes)
            rows="$rows$(printf '%s\t%s\t%s\t%s\t%s\t%s\t%s' "$file" "$set" $W $H "${estimate:-failed}" "$bytes" \
                "$(awk -v e="${estimate:-0}" -v r="$bytes" 'BEGIN { if (e > 0) printf "%+.1f", (e - r) * 100 / r }')")
"
        done
        # The clip's rows replace its earlier ones; a run beside this one may write too.
        # shellcheck disable=SC2016
        printf '%s' "$rows" | flock "$work/baseline.lock" sh -c \
            'awk -F "\t" -v f="$1" "\$1 != f" "$2" >"$2.new" && cat >>"$2.new" && mv "$2.new" "$2"' - "$file" "$baseline"
    done
    python3 - "$baseline" <<'EOF'
import csv, statistics, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter='\t'))
for part in ('tune', 'holdout'):
    errors = [abs(float(r['error'])) for r in rows if r['set'] == part and r['error']]
    failed = sum(1 for r in rows if r['set'] == part and not r['error'])
    if errors:
        print(f"{part}: {len(errors)} estimates, median absolute error {statistics.median(errors):.1f} %, "
              f"worst {max(errors):.1f} %, within 10 %: {sum(e <= 10 for e in errors)}, "
              f"within 25 %: {sum(e <= 25 for e in errors)}, failed: {failed}")
EOF
    exit 0
fi

# note FILE SET KIND DESCRIPTION: the manifest line of a clip that is there, once.
note() {
    [ -s "$out/$1" ] || return 0
    cut -f1 "$manifest" | grep -qxF "$1" || printf '%s\t%s\t%s\t%s\n' "$@" >>"$manifest"
}

# have FILE: true when the clip is already made, or when PLENMOOR_CORPUS_ONLY names another one
# (a second run can make a long clip beside the first).
only=${PLENMOOR_CORPUS_ONLY:-}
have() { [ -s "$out/$1" ] || { [ -n "$only" ] && [ "$only" != "$1" ]; }; }

# ffout FILE ARGS...: runs the transcoder into a work file, then moves it into place, so that a
# clip in OUTDIR is always whole.
ffout() {
    file=$1
    shift
    echo "making $out/$file" >&2
    "$ff" -nostdin -v error -y "$@" "$work/$file"
    mv "$work/$file" "$out/$file"
}

# A speech-like voice: band-passed noise in syllables and words, pauses between phrases.
voice() { # seed
    echo "anoisesrc=c=pink:r=48000:a=0.5:seed=$1,bandpass=f=700:width_type=h:w=1400,volume='if(lt(mod(t,6.3),4.8),(0.3+0.7*abs(sin(2*PI*2.1*t)))*(0.5+0.5*sin(2*PI*0.37*t)),0.02)':eval=frame,aformat=channel_layouts=mono"
}

# A soft chord with a slow swell, stereo.
chord() { # root frequency
    echo "aevalsrc='(0.10*sin(2*PI*$1*t)+0.07*sin(2*PI*$1*1.26*t)+0.05*sin(2*PI*$1*1.5*t))*(0.6+0.4*sin(2*PI*0.2*t))|(0.10*sin(2*PI*$1*t+1)+0.07*sin(2*PI*$1*1.26*t)+0.05*sin(2*PI*$1*1.5*t))*(0.6+0.4*sin(2*PI*0.2*t+1))':s=48000"
}

# --- Screen recordings: a real program in an X server of its own, captured by x11grab ----------

# record FILE W H SECONDS DRIVER [AUDIO-GRAPH]: starts Xvfb, runs the driver (which starts the
# program and types at it) and captures the screen as a screen recorder does, encoding live.
record() {
    file=$1 w=$2 h=$3 seconds=$4 drive=$5 audio=${6:-}
    command -v Xvfb >/dev/null || apt_install xvfb
    command -v xterm >/dev/null || apt_install xterm
    command -v xdotool >/dev/null || apt_install xdotool
    [ -x /usr/bin/vim.basic ] || apt_install vim
    echo "recording $out/$file" >&2
    rm -f "$work/display"
    Xvfb -displayfd 3 -screen 0 "${w}x${h}x24" -nolisten tcp 3>"$work/display" 2>/dev/null &
    xvfb=$!
    tries=100
    while [ ! -s "$work/display" ] && [ $tries -gt 0 ]; do
        sleep 0.1
        tries=$((tries - 1))
    done
    DISPLAY=:$(cat "$work/display")
    export DISPLAY
    "$drive" &
    driver=$!
    sleep 3 # the program's window is up before the recording starts
    set -- -f x11grab -draw_mouse 0 -framerate 30 -video_size "${w}x$h" -i "$DISPLAY"
    if [ -n "$audio" ]; then set -- "$@" -f lavfi -i "$audio" -c:a aac -b:a 96k; fi
    "$ff" -nostdin -v error -y "$@" -t "$seconds" -c:v libx264 -preset veryfast -crf 21 -threads 4 \
        -pix_fmt yuv420p "$work/$file"
    kill "$driver" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    unset DISPLAY
    mv "$work/$file" "$out/$file"
}

# Source text for the editor: the C library's headers, the same on every Debian 12 machine.
source_text() {
    [ -s "$work/source.c" ] && return 0
    for f in /usr/include/stdio.h /usr/include/stdlib.h /usr/include/string.h /usr/include/unistd.h; do
        if [ -f "$f" ]; then cat "$f"; fi
    done >"$work/source.c"
    [ -s "$work/source.c" ] || seq 1 3000 | sed 's/.*/int value_&(int x) { return x * \& + table[\& % 17]; }/' >"$work/source.c"
}

keys() { xdotool key "$@" 2>/dev/null || true; }

# An editor scrolling through source code in bursts: line by line, half pages, searches, pauses.
drive_editor() {
    xterm -fa 'DejaVu Sans Mono' -fs 12 -bg '#1d1f21' -fg '#c5c8c6' -geometry 300x90+0+0 \
        -e vim.basic -R -N -u NONE -c 'syntax on' -c 'set number hlsearch' "$work/source.c" 2>/dev/null &
    term=$!
    trap 'kill $term 2>/dev/null' TERM
    sleep 2
    while kill -0 "$term" 2>/dev/null; do
        sleep 3
        for _ in $(seq 30); do keys j; sleep 0.08; done
        sleep 4
        for _ in $(seq 5); do keys ctrl+d; sleep 0.6; done
        sleep 5
        keys slash
        xdotool type --delay 150 'return' 2>/dev/null || true
        keys Return
        for _ in $(seq 4); do sleep 1.4; keys n; done
        sleep 3
        for _ in $(seq 120); do keys j; sleep 0.03; done
        sleep 6
        for _ in $(seq 3); do keys ctrl+f; sleep 1.2; done
        sleep 2
        for _ in $(seq 40); do keys k; sleep 0.05; done
    done
}

# A terminal printing: a build log in bursts, a listing, a dump, then a prompt that waits.
drive_terminal() {
    cat >"$work/terminal.sh" <<'EOF'
n=0
while :; do
    for f in /usr/include/*.h; do
        n=$((n + 1)); printf '[%4d] CC   %s\n' "$n" "${f#/usr/include/}"; sleep 0.07
    done | head -120
    printf 'linking ...\n'; sleep 3
    ls -l /usr/bin | head -200 | while read -r line; do echo "$line"; sleep 0.01; done
    sleep 4
    od -A x -t x1z /usr/include/stdio.h | head -300
    printf '$ '; sleep 6; echo
done
EOF
    xterm -fa 'DejaVu Sans Mono' -fs 11 -bg black -fg '#e0e0e0' -bc -geometry 250x80+0+0 \
        -e sh "$work/terminal.sh" 2>/dev/null &
    term=$!
    trap 'kill $term 2>/dev/null' TERM
    wait
}

# --- Photographs panned and zoomed ------------------------------------------------------------

# Stills at 2880 x 1620 (larger than the 1080p frame), made once.
stills() {
    [ -s "$work/still6.png" ] && return 0
    s=2880x1620
    "$ff" -nostdin -v error -y -f lavfi \
        -i "mandelbrot=s=$s:start_scale=0.012:end_scale=0.012:maxiter=1500:outer=normalized_iteration_count" \
        -frames:v 1 "$work/still1.png"
    "$ff" -nostdin -v error -y -f lavfi \
        -i "gradients=s=$s:c0=#1b3a5c:c1=#f2b36b:c2=#6a8f4e:nb_colors=3:seed=11:x0=0:y0=0:x1=2880:y1=1620" \
        -vf "noise=alls=14:all_seed=3,gblur=sigma=1.2,noise=alls=6:all_seed=4" -frames:v 1 "$work/still2.png"
    "$ff" -nostdin -v error -y -f lavfi -i "cellauto=s=$s:rule=30:seed=5" -f lavfi -i "gradients=s=$s:c0=#2f5d2a:c1=#c9d66b:seed=6" \
        -filter_complex "[0:v]format=gbrp,gblur=sigma=3[c];[1:v]format=gbrp[g];[g][c]blend=all_mode=multiply,noise=alls=8:all_seed=7" \
        -frames:v 1 "$work/still3.png"
    "$ff" -nostdin -v error -y -f lavfi -i "testsrc2=s=$s" -vf "noise=alls=10:all_seed=8,gblur=sigma=0.8" \
        -frames:v 1 "$work/still4.png"
    "$ff" -nostdin -v error -y -f lavfi \
        -i "mandelbrot=s=$s:start_x=-0.1011:start_y=0.9563:start_scale=0.05:end_scale=0.05:maxiter=800:inner=period" \
        -frames:v 1 "$work/still5.png"
    "$ff" -nostdin -v error -y -f lavfi -i "gradients=s=$s:c0=#f6d6a8:c1=#4a2f27:c2=#a86b3c:c3=#203040:nb_colors=4:seed=21" \
        -f lavfi -i "cellauto=s=720x405:rule=110:seed=9" \
        -filter_complex "[1:v]scale=$s:flags=bicubic,format=gbrp,gblur=sigma=6[c];[0:v]format=gbrp[g];[g][c]blend=all_mode=softlight,noise=alls=12:all_seed=10" \
        -frames:v 1 "$work/still6.png"
}

# kenburns FILE W H FPS PIXEL-FORMAT AUDIO-GRAPH STILL:MOTION...: each still is held for 15 s and
# moved through the frame (in, out, left, right, down), with a one-second crossfade to the next.
kenburns() {
    file=$1 w=$2 h=$3 fps=$4 format=$5 audio=$6
    shift 6
    frames=$((15 * fps))
    inputs="" graph="" i=0
    for item in "$@"; do
        still=${item%%:*} motion=${item#*:}
        case $motion in
            in) z="1+0.3*on/$frames" x="(iw-iw/zoom)/2" y="(ih-ih/zoom)/2" ;;
            out) z="1.35-0.3*on/$frames" x="(iw-iw/zoom)*0.3" y="(ih-ih/zoom)*0.6" ;;
            left) z="1.3" x="(iw-iw/zoom)*(1-on/$frames)" y="(ih-ih/zoom)*0.4" ;;
            right) z="1.25" x="(iw-iw/zoom)*on/$frames" y="(ih-ih/zoom)*0.5" ;;
            down) z="1.2+0.15*on/$frames" x="(iw-iw/zoom)*0.5" y="(ih-ih/zoom)*on/$frames" ;;
        esac
        inputs="$inputs -i $work/$still.png"
        graph="${graph}[$i:v]zoompan=z='$z':x='$x':y='$y':d=$frames:s=${w}x$h:fps=$fps,format=yuv420p,settb=1/${fps}[k$i];"
        i=$((i + 1))
    done
    last=k0 j=1
    while [ $j -lt $i ]; do
        graph="${graph}[$last][k$j]xfade=transition=fade:duration=1:offset=$((j * 14))[x$j];"
        last=x$j j=$((j + 1))
    done
    # shellcheck disable=SC2086
    ffout "$file" $inputs -f lavfi -i "$audio" -filter_complex "${graph%;}" -map "[$last]" -map "$i:a" \
        -shortest -pix_fmt "$format" -c:v libx264 -preset medium -crf 20 -threads 8 -c:a aac -b:a 128k
}

# --- Slides with a presenter ------------------------------------------------------------------

# person W H: the path of a picture of a head and shoulders, transparent around them, made once.
person() {
    p="$work/person-${1}x$2.png"
    [ -s "$p" ] || "$ff" -nostdin -v error -y -f lavfi -i "color=c=#d9a27c:s=${1}x$2" \
        -vf "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(hypot((X-W/2)/(W*0.16),(Y-H*0.36)/(H*0.26)),1),255,if(gt(Y,H*0.66)*lt(abs(X-W/2),W*0.32),255,0))'" \
        -frames:v 1 "$p"
    echo "$p"
}

# lecture FILE SECONDS PERIOD FPS THEME VIDEO-RATE SEED: a slide (title, bullet lines, a figure)
# that changes every PERIOD seconds and a small "presenter" box that moves, with a voice.
lecture() {
    file=$1 seconds=$2 period=$3 fps=$4 theme=$5 rate=$6 seed=$7
    slides=$(((seconds + period - 1) / period))
    case $theme in
        light) bg='#f4f1ea' fg='#1e2a38' accent='#b5472e' px=1000 py=510 pw=256 ph=192 ;;
        *) bg='#1b2330' fg='#e8e6df' accent='#6fb3d2' px=24 py=456 pw=320 ph=240 ;;
    esac
    words="frame sample keyframe encoder budget motion texture quantizer lookahead residual block \
predict entropy bitrate scene cut grain noise chroma luma vector search"
    r=$seed s=1
    while [ $s -le $slides ]; do
        slide=$(printf '%s/%s.%03d' "$work" "$file" $s)
        if [ ! -s "$slide.png" ]; then
            : >"$slide.txt"
            l=0
            while [ $l -lt $((3 + r % 5)) ]; do
                line="-" k=0
                r=$(((r * 1103515245 + 12345) % 2147483648))
                while [ $k -lt $((2 + r / 7 % 6)) ]; do
                    r=$(((r * 1103515245 + 12345) % 2147483648))
                    # shellcheck disable=SC2086
                    set -- $words
                    shift $((r / 16 % 21))
                    line="$line $1"
                    k=$((k + 1))
                done
                echo "$line" >>"$slide.txt"
                l=$((l + 1))
            done
            "$ff" -nostdin -v error -y -f lavfi -i "color=c=$bg:s=760x420" \
                -vf "drawtext=fontfile=$font:textfile=$slide.txt:fontsize=30:fontcolor=$fg:line_spacing=18:x=10:y=14" \
                -frames:v 1 "$slide.png"
        fi
        r=$(((r * 1103515245 + 12345) % 2147483648))
        s=$((s + 1))
    done
    ffout "$file" \
        -f lavfi -i "color=c=$bg:s=1280x720:r=$fps" \
        -framerate "1/$period" -i "$work/$file.%03d.png" \
        -f lavfi -i "mandelbrot=s=360x270:rate=1/$period:start_scale=1.5:end_scale=0.3:maxiter=400" \
        -f lavfi -i "gradients=s=${pw}x$ph:r=$fps:c0=#56606b:c1=#8c8f7a:speed=0.002:seed=$seed" \
        -loop 1 -framerate "$fps" -i "$(person "$pw" "$ph")" \
        -f lavfi -i "$(voice "$seed")" \
        -filter_complex "[1:v]fps=${fps}[b];[2:v]fps=${fps}[m];\
[3:v][4:v]overlay=x='6*sin(t*0.8)+3*sin(t*2.3)':y='4*sin(t*0.6)',noise=alls=7:allf=t[p];\
[0:v]drawtext=fontfile=$font:fontsize=46:fontcolor=$accent:x=60:y=44:text='Part %{eif\\:floor(t/$period)+1\\:d}\\: how the estimate works',\
drawbox=x=60:y=112:w=1160:h=3:c=$accent:t=fill[s];\
[s][b]overlay=x=60:y=150:eof_action=repeat[sb];[sb][m]overlay=x=860:y=160:eof_action=repeat[sf];[sf][p]overlay=x=$px:y=$py,format=yuv420p[v]" \
        -map "[v]" -map 5:a -t "$seconds" -c:v libx264 -preset medium -b:v "$rate" -maxrate "$((${rate%k} * 2))k" \
        -bufsize "$((${rate%k} * 4))k" -threads 8 -c:a aac -b:a 32k
}

# --- Hard cuts --------------------------------------------------------------------------------

# cuts FILE W H FPS SECONDS SEED: a new shot every 2 to 3 s, from six kinds of picture in turn.
cuts() {
    file=$1 w=$2 h=$3 fps=$4 seconds=$5 seed=$6
    set --
    t=0 i=0 names=""
    while [ "$t" -lt $((seconds * 10)) ]; do
        d=$((20 + (i * 7 + seed) % 11)) # tenths of a second
        [ $((t + d)) -gt $((seconds * 10)) ] && d=$((seconds * 10 - t))
        len=$((d / 10)).$((d % 10))
        k=$((i * 37 + seed))
        case $(((i + seed) % 6)) in
            0) src="testsrc2=s=${w}x$h:r=$fps,hue=h=$((k % 360))" ;;
            1) src="mandelbrot=s=$((w / 2))x$((h / 2)):r=$fps:start_scale=$((k % 3 + 1)):end_scale=0.01:maxiter=250,scale=$w:$h" ;;
            2) src="gradients=s=${w}x$h:r=$fps:speed=0.02:seed=$k,format=yuv420p,noise=alls=4:allf=t:all_seed=$k" ;;
            3) src="cellauto=s=$((w / 4))x$((h / 4)):r=$fps:rule=$((k % 2 * 120 + 30)):ratio=0.02:seed=$k,scale=$w:$h:flags=neighbor" ;;
            4) src="smptebars=s=${w}x$h:r=$fps,rotate=a=t*0.4:c=black,noise=alls=5:allf=t:all_seed=$k" ;;
            5) src="life=s=$((w / 8))x$((h / 8)):r=$fps:ratio=0.3:seed=$k:life_color=#e0a030:death_color=#203040:mold=20,scale=$w:$h" ;;
        esac
        set -- "$@" -f lavfi -i "$src,trim=duration=$len,setpts=PTS-STARTPTS,format=yuv420p,setsar=1"
        names="${names}[$i:v]"
        t=$((t + d))
        i=$((i + 1))
    done
    ffout "$file" "$@" -f lavfi -i "$(chord $((150 + seed)))" \
        -filter_complex "${names}concat=n=$i:v=1:a=0[v]" -map "[v]" -map "$i:a" -t "$seconds" \
        -c:v libx264 -preset medium -crf 21 -threads 8 -c:a aac -b:a 128k
}

# --- The clips --------------------------------------------------------------------------------

source_text

f=screen-editor-1080p30.mp4
have $f || record $f 1920 1080 90 drive_editor
note $f tune screen "x11grab of vim in xterm scrolling C headers in bursts (lines, half pages, searches) with pauses; no audio; 90 s"

f=flat-cartoon-1080p24.mp4
have $f || ffout $f \
    -f lavfi -i "color=c=#8ecae6:s=1920x1080:r=24" \
    -f lavfi -i "color=c=#55a630:s=1920x300:r=24" \
    -f lavfi -i "color=c=#ffb703:s=220x220:r=24" \
    -f lavfi -i "color=c=#d62828:s=280x110:r=24" \
    -f lavfi -i "color=c=#003049:s=190x90:r=24" \
    -f lavfi -i "color=c=white:s=420x120:r=24" \
    -f lavfi -i "cellauto=s=240x90:rule=90:rate=24" \
    -f lavfi -i "aevalsrc='0.15*sin(2*PI*t*330*pow(2\,mod(floor(t*4)*5\,12)/12))*exp(-3*mod(t\,0.25))':s=44100" \
    -filter_complex "[2:v]format=yuva420p,geq=lum='p(X,Y)':cb='p(X,Y)':cr='p(X,Y)':a='if(lt(hypot(X-110,Y-110),104),255,0)'[sun];\
[6:v]scale=480:180:flags=neighbor[board];\
[0:v][1:v]overlay=y=780[a];[a][sun]overlay=x=1500:y='420-t*6'[b];[b][5:v]overlay=x='mod(t*45,2400)-420':y=120[c];\
[c][board]overlay=x=140:y=330[d];[d][3:v]overlay=x='mod(t*330,2300)-300':y=720[e];\
[e][4:v]overlay=x='1920-mod(t*210+600,2200)':y=830,format=yuv420p[v]" \
    -map "[v]" -map 7:a -t 60 -c:v libx264 -preset medium -crf 20 -threads 8 -c:a aac -b:a 128k
note $f tune flat-animation "flat colours, hard edges: sky, ground, a rising sun, two cars and a cloud moving steadily, a cellular billboard; a beeping tune; 60 s"

stills
f=kenburns-photos-1080p25.mp4
have $f || kenburns $f 1920 1080 25 yuv444p "$(chord 220)" still1:in still2:left still3:out still5:right
note $f tune kenburns "four 2880x1620 stills (fractal, noisy gradient, cellular texture, fractal) panned and zoomed 15 s each, crossfades, 4:4:4 as some slide-show tools write; a soft chord; 57 s"

f=cuts-1080p25.mp4
have $f || cuts $f 1920 1080 25 60 0
note $f tune scene-cuts "a hard cut every 2 to 3 s between test picture, fractal zoom, gradients, cellular blocks, turning bars, life; a chord; 60 s"

f=handheld-1080p30.mp4
have $f || ffout $f -loop 1 -framerate 30 -i "$work/still1.png" -f lavfi -i "anoisesrc=c=brown:a=0.3:r=48000:seed=12,lowpass=400,aformat=channel_layouts=stereo" \
    -filter_complex "[0:v]scale=2240:1260,crop=1920:1080:x='160+110*sin(t*1.9)+45*sin(t*6.7)+20*sin(t*13.1)':y='90+60*sin(t*1.3)+30*sin(t*5.3)+12*sin(t*11.7)',noise=alls=3:allf=t,format=yuv420p[v]" \
    -map "[v]" -map 1:a -t 60 -c:v libx264 -preset medium -crf 20 -threads 8 -c:a aac -b:a 128k
note $f tune handheld "a detailed fractal still filmed by a shaking hand (crop with a moving offset of several frequencies), sensor noise, wind-like rumble; 60 s"

f=phone-vertical-1080x1920p60.mp4
have $f || ffout $f -i "$work/still4.png" -i "$work/still5.png" -i "$work/still1.png" -f lavfi -i "$(voice 17),aformat=channel_layouts=stereo" \
    -filter_complex "[0:v]transpose=1,scale=1200:-2[a];[1:v]transpose=2,scale=1200:-2[b];[2:v]transpose=1,scale=1200:-2[c];[a][b][c]vstack=3,loop=-1:1,fps=60,\
crop=1080:1920:x='60+20*sin(t*2.9)':y='150*t+25*sin(t*3.7)+30',noise=alls=5:allf=t,format=yuv420p[v]" \
    -map "[v]" -map 3:a -t 30 -c:v libx264 -preset faster -b:v 16M -maxrate 18M -bufsize 24M -g 60 -bf 0 -threads 8 \
    -c:a aac -b:a 128k
note $f tune 60fps-vertical "portrait 1080x1920 at 60 fps like a phone: a slow upward scroll over three stills with hand shake and noise, a keyframe a second, no B-frames, 16 Mbit/s; 30 s"

f=grain10-hevc-1080p24.mp4
have $f || ffout $f -loop 1 -framerate 24 -i "$work/still3.png" -f lavfi -i "$(chord 196)" \
    -filter_complex "[0:v]zoompan=z='1.1+0.1*on/720':x='(iw-iw/zoom)/2':y='(ih-ih/zoom)/2':d=720:s=1920x1080:fps=24,noise=alls=18:allf=t+u,format=yuv420p10le,gblur=sigma=0.6[v]" \
    -map "[v]" -map 1:a -t 30 -pix_fmt yuv420p10le -c:v libx265 -profile:v main10 -preset faster -crf 22 \
    -x265-params pools=8:log-level=error -tag:v hvc1 \
    -c:a aac -b:a 128k
note $f tune 10bit-hevc "10-bit HEVC (Main 10) in mp4: a slow zoom on a textured still under film grain (added in 8 bits, softened in 10); 30 s"

f=skyline-hevc-1080p30.mp4
have $f || ffout $f -f lavfi -i "gradients=s=1920x1080:r=30:c0=#0b1d3a:c1=#f28f3b:c2=#6c3a5c:nb_colors=3:speed=0.03:seed=4" \
    -f lavfi -i "cellauto=s=480x120:rule=150:ratio=0.1:seed=4:r=30" \
    -f lavfi -i "anoisesrc=c=pink:a=0.15:r=48000:seed=4,highpass=200,aformat=channel_layouts=stereo" \
    -filter_complex "[1:v]scale=1920:480:flags=neighbor,format=yuv420p,lutyuv=y='val*0.35'[c];[0:v]format=yuv420p[g];[g][c]overlay=y=600,noise=alls=3:allf=t,format=yuv420p[v]" \
    -map "[v]" -map 2:a -t 60 -c:v libx265 -preset fast -crf 24 -x265-params pools=8:log-level=error -tag:v hvc1 \
    -c:a aac -b:a 128k
note $f tune hevc "8-bit HEVC in mp4: a fast-moving sky gradient over a scrolling dark cellular skyline, light noise; city hum; 60 s"

f=fractal-av1-1080p30.mkv
have $f || ffout $f -f lavfi -i "mandelbrot=s=1280x720:r=30:start_scale=3:end_scale=0.0005:maxiter=300:outer=normalized_iteration_count" \
    -f lavfi -i "$(chord 247)" \
    -filter_complex "[0:v]scale=1920:1080:flags=bicubic,format=yuv420p[v]" -map "[v]" -map 1:a -t 45 \
    -c:v libsvtav1 -preset 8 -crf 35 -g 240 -svtav1-params lp=8 -c:a libopus -b:a 96k
note $f tune av1 "AV1 (libsvtav1) in Matroska with Opus: a continuous zoom into the fractal, fine detail everywhere; 45 s"

f=sports-1080p50.mp4
have $f || ffout $f -f lavfi -i "color=c=#2d7a32:s=3600x1080:r=50" \
    -f lavfi -i "cellauto=s=900x60:rule=45:seed=3:r=50" \
    -f lavfi -i "color=c=#f2f2f2:s=34x34:r=50" \
    -f lavfi -i "color=c=#c0392b:s=40x90:r=50" -f lavfi -i "color=c=#1f4e9c:s=40x90:r=50" \
    -f lavfi -i "anoisesrc=c=pink:a=0.25:r=48000:seed=8,volume='0.6+0.4*sin(t*0.7)':eval=frame,aformat=channel_layouts=stereo" \
    -filter_complex "[0:v]drawbox=x=1796:y=0:w=8:h=1080:c=white:t=fill,drawbox=x=100:y=120:w=3400:h=860:c=white:t=6,drawbox=x=1600:y=400:w=400:h=300:c=white:t=6,noise=alls=10:all_seed=2[f];\
[1:v]scale=3600:240:flags=neighbor,hue=s=0.6[crowd];[f][crowd]overlay=y=-120[g];\
[g][3:v]overlay=x='1800+1400*sin(t*0.9)+80*sin(t*5)':y='500+300*sin(t*1.3)'[p1];[p1][4:v]overlay=x='1800+1400*sin(t*0.9+0.4)':y='520+280*cos(t*1.1)'[p2];\
[p2][3:v]overlay=x='1800+1300*sin(t*0.9-0.3)':y='300+200*sin(t*2.1)'[p3];[p3][4:v]overlay=x='1800+1350*sin(t*0.9+0.2)+60*sin(t*7)':y='700+150*sin(t*1.7)'[p4];\
[p4][2:v]overlay=x='1800+1450*sin(t*0.9)+120*sin(t*4)':y='540+350*sin(t*2.6)'[p5];\
[p5]crop=1920:1080:x='840+900*sin(t*0.9)':y=0,noise=alls=4:allf=t,format=yuv420p[v]" \
    -map "[v]" -map 5:a -t 45 -c:v libx264 -preset fast -crf 20 -threads 8 -c:a aac -b:a 160k
note $f tune sports "fast motion at 50 fps: a camera panning fast across a grass pitch with lines, players and a ball, a crowd band; crowd noise; 45 s"

f=lowlight-720p30.mp4
have $f || ffout $f -loop 1 -framerate 30 -i "$work/still6.png" -f lavfi -i "$(voice 23)" \
    -filter_complex "[0:v]scale=1400:-2,crop=1280:720:x='60+40*sin(t*0.3)':y='40+20*sin(t*0.23)',format=yuv420p,lutyuv=y='16+val*0.22':u='128+(val-128)*0.5':v='128+(val-128)*0.5',noise=c0s=28:c1s=18:c2s=18:allf=t[v]" \
    -map "[v]" -map 1:a -t 60 -c:v libx264 -preset medium -crf 21 -threads 8 -c:a aac -b:a 96k
note $f tune lowlight "a dark, slowly drifting scene with heavy luma and chroma noise, like a phone at night; a voice; 60 s"

f=interview-h264-720p25.mkv
have $f || ffout $f -loop 1 -framerate 25 -i "$work/still2.png" -loop 1 -framerate 25 -i "$(person 640 480)" \
    -f lavfi -i "$(voice 31)" \
    -filter_complex "[0:v]scale=1280:720,gblur=sigma=8[bg];[bg][1:v]overlay=x='320+12*sin(t*0.7)+if(lt(mod(t,20),10),-200,200)':y='260+6*sin(t*1.1)',noise=alls=5:allf=t,format=yuv420p[v]" \
    -map "[v]" -map 2:a -t 60 -c:v libx264 -preset medium -crf 22 -threads 8 -c:a flac
note $f tune mkv "H.264 in Matroska with FLAC: an interview, one person before a blurred background, a cut between two framings every 10 s; a voice; 60 s"

f=game-vp9-720p30.webm
have $f || ffout $f -f lavfi -i "cellauto=s=800x45:rule=18:ratio=0.3:seed=6:r=30" -f lavfi -i "color=c=#5c94fc:s=1280x720:r=30" \
    -f lavfi -i "color=c=#e04c28:s=48x64:r=30" -f lavfi -i "$(chord 262)" \
    -filter_complex "[0:v]scale=6400:360:flags=neighbor,format=yuv420p,lutyuv=u=90:v=150[ground];[1:v][ground]overlay=x='-mod(t*240,5120)':y=360[s];\
[s][2:v]overlay=x=300:y='296-abs(180*sin(t*2.2))',format=yuv420p[v]" \
    -map "[v]" -map 3:a -t 45 -c:v libvpx-vp9 -b:v 0 -crf 33 -deadline good -cpu-used 3 -row-mt 1 -threads 8 -c:a libopus -b:a 96k
note $f tune vp9 "VP9 in WebM with Opus: a side-scrolling game, blocky ground scrolling under a jumping sprite; 45 s"

# --- Held out ------------------------------------------------------------------------------

f=screen-terminal-1440x900p30.mp4
have $f || record $f 1440 900 60 drive_terminal "$(voice 41)"
note $f holdout screen "x11grab of xterm printing a build log in bursts, a listing and a hex dump, then an idle prompt; a voice; 60 s"

f=kenburns-travel-720p30.mp4
have $f || kenburns $f 1280 720 30 yuv420p "$(chord 185)" still4:down still6:in still2:out
note $f holdout kenburns "three 2880x1620 stills (noisy test picture, soft textured gradient, grainy sky) panned and zoomed 15 s each, crossfades; 43 s"

f=webinar-720p30-3min.mp4
have $f || lecture $f 180 20 30 dark 220k 7
note $f holdout lecture "dark slides changing every 20 s with a fractal figure, a larger swaying presenter box, a voice; about 0.25 Mbit/s; 3 min"

f=cuts-720p30.mp4
have $f || cuts $f 1280 720 30 45 3
note $f holdout scene-cuts "a hard cut every 2 to 3 s between six kinds of picture (other seeds and order than the 1080p one); 45 s"

f=panorama-vp9-1080p30.webm
have $f || ffout $f -i "$work/still4.png" -i "$work/still5.png" -i "$work/still6.png" -f lavfi -i "$(chord 165)" \
    -filter_complex "[0:v][1:v][2:v]hstack=3,scale=-2:1200,loop=-1:1,fps=30,crop=1920:1080:x='t*110':y=60,format=yuv420p[v]" \
    -map "[v]" -map 3:a -t 40 -c:v libvpx-vp9 -b:v 0 -crf 31 -deadline good -cpu-used 3 -row-mt 1 -threads 8 -c:a libopus -b:a 128k
note $f holdout vp9 "VP9 in WebM with Opus: a steady camera pan across a panorama of three stills; 40 s"

f=movie-ac3-51-1080p24.mkv
have $f || ffout $f -loop 1 -framerate 24 -i "$work/still1.png" -loop 1 -framerate 24 -i "$work/still3.png" \
    -f lavfi -i "aevalsrc='0.2*sin(2*PI*110*t)|0.2*sin(2*PI*165*t)|0.15*sin(2*PI*220*t)*sin(t)|0.3*sin(2*PI*45*t)|0.05*sin(2*PI*880*t)|0.05*sin(2*PI*660*t)':s=48000:c=5.1" \
    -filter_complex "[0:v]zoompan=z='1.05+0.2*on/720':d=720:s=1920x800:fps=24,eq=brightness=-0.08:saturation=0.7,pad=1920:1080:0:140[a];\
[1:v]zoompan=z='1.3-0.2*on/720':x='(iw-iw/zoom)*on/720':d=720:s=1920x800:fps=24,eq=brightness=-0.1:saturation=0.8,pad=1920:1080:0:140[b];\
[a][b]concat=n=2:v=1:a=0,noise=alls=5:allf=t,format=yuv420p[v]" \
    -map "[v]" -map 2:a -t 60 -c:v libx264 -preset medium -crf 20 -threads 8 -c:a ac3 -b:a 448k
note $f holdout mkv-ac3 "H.264 in Matroska with AC-3 5.1 (mixed down to stereo by the resize): letterboxed, darkened slow zooms, one cut, light grain; 60 s"

f=talkinghead-1080p30.mp4
have $f || ffout $f -loop 1 -framerate 30 -i "$work/still3.png" -loop 1 -framerate 30 -i "$(person 900 675)" \
    -f lavfi -i "$(voice 53)" \
    -filter_complex "[0:v]scale=1920:1080,gblur=sigma=12[bg];[bg][1:v]overlay=x='510+20*sin(t*0.9)+6*sin(t*3.1)':y='405+8*sin(t*1.4)',noise=alls=4:allf=t,format=yuv420p[v]" \
    -map "[v]" -map 2:a -t 60 -c:v libx264 -preset medium -crf 21 -threads 8 -c:a aac -b:a 128k
note $f holdout talking-head "one person centred and swaying before a blurred background, light sensor noise, a voice; 60 s"

f=grain10-h264-1080p24.mp4
have $f || ffout $f -loop 1 -framerate 24 -i "$work/still5.png" -f lavfi -i "$(chord 208)" \
    -filter_complex "[0:v]zoompan=z='1.2':x='(iw-iw/zoom)*on/720':y='(ih-ih/zoom)/3':d=720:s=1920x1080:fps=24,noise=alls=16:allf=t+u,format=yuv420p10le,gblur=sigma=0.6[v]" \
    -map "[v]" -map 1:a -t 30 -pix_fmt yuv420p10le -c:v libx264 -profile:v high10 -preset faster -crf 20 -threads 8 \
    -c:a aac -b:a 128k
note $f holdout 10bit "10-bit H.264 (High 10): a pan across a fractal still under film grain (added in 8 bits, softened in 10); 30 s"

# The long one last, so that the others are there sooner.
f=lecture-720p25-20min.mp4
have $f || lecture $f 1200 30 25 light 90k 3
note $f tune lecture "slides (title, bullet lines, a fractal figure) changing every 30 s, a small swaying presenter box with webcam noise, speech-like mono voice; about 0.12 Mbit/s; 20 min"
