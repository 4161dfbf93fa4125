#!/bin/sh
# Why figure 1 stops where it does: the process starts of one open (strace), and the CPU time of
# the open and of the baseline with all their tools (GNU time), against the wall time on a core
# set. CPU time ÷ cores is the floor no schedule of the same runs can beat.
#   bench/open-profile.sh [CORESET] [VIDEO]     default: 0-7, the three-minute clip
set -eu
. "$(dirname "$0")/common.sh"
need_tools
command -v strace >/dev/null || apt_install strace
"$here/make-media.sh"
cores=${1:-$cores_8}
video=${2:-$clip_1080}
args="$results/profile-arguments"
"$driver" still-arguments "$video" "$args"
log="$results/open-execve.log"

strace -f -qq -e trace=execve -e signal=none -o "$log" \
    taskset -c "$cores" "$driver" open "$video" --repeat 1 --no-baseline >/dev/null
echo "process starts in one open: $(grep -c 'sniffer"' "$log") probe, $(grep -c 'creator"' "$log") transcoder"
grep 'creator"' "$log" | head -1 | sed 's/^[0-9]* *//; s/, 0x.*//' | cut -c1-200

wait_quiet
echo "load average $(load1)"
for what in window baseline; do
    if [ $what = window ]; then
        set -- "$driver" open "$video" --repeat 1 --no-baseline
    else
        set -- "$here/stills-sequential.sh" "$args"
    fi
    # %e wall, %U + %S CPU of the process and every tool it waited for.
    /usr/bin/time -f "$what: %e s wall, %U s user + %S s system with its tools" \
        taskset -c "$cores" "$@" >/dev/null
done
