#!/bin/sh
# Figure 4: peak resident memory of the application's own process (VmHWM in /proc/self/status,
# set back between the open and the resize), with the 4K clip loaded and while it is resized.
# GNU time is shown beside it: its figure is the largest of the process and its tools, so it
# shows the transcoder's peak, not the window's.
#   bench/memory.sh
set -eu
. "$(dirname "$0")/common.sh"
need_tools
"$here/make-media.sh"
out="$results/memory.jsonl"
for clip in "$clip_2160" "$clip_1080" "$clip_720"; do
    case $clip in
        "$clip_2160") size="1920 1080" ;;
        "$clip_1080") size="1280 720" ;;
        *) size="640 360" ;;
    esac
    wait_quiet
    # shellcheck disable=SC2086
    /usr/bin/time -f "GNU time, largest of the driver and its tools: %M KiB" \
        "$driver" memory "$clip" $size | grep '^{' | tee -a "$out"
done
