#!/usr/bin/env bash
# How long the real application takes to end after SIGTERM while the video it opened lies on a
# share that stopped answering, for each tool the share catches: the poster stills (the probe is
# answered, the transcoder is not) and the probe (nothing is answered).
# Usage: bench/stalled-quit.sh [BUILD_DIR]   (needs /dev/fuse, fusermount3 and the build's stallfs)
# A quit that waits longer than PLENMOOR_STALL_GIVE_UP seconds (default 300) has the share released
# under it, and its figure says so.
set -euo pipefail
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
app="$build/bin/plenmoor"
stallfs="$build/bin/stallfs"
creator="$build/libexec/plenmoor/creator"
give_up=${PLENMOOR_STALL_GIVE_UP:-300}
for f in "$app" "$stallfs" "$creator"; do
    [ -x "$f" ] || { echo "no $f: build first (scripts/setup.sh $build)" >&2; exit 1; }
done
command -v fusermount3 >/dev/null || { echo "fusermount3 is missing (Debian package fuse3)" >&2; exit 1; }

work=$(mktemp -d)
daemon=
mounted() { awk -v p="$work/share" '$5 == p && / - fuse\.stallfs / { found = 1 } END { exit !found }' /proc/self/mountinfo; }
unmount() {
    if [ -n "$daemon" ]; then
        kill -TERM "$daemon" 2>/dev/null || true
        wait "$daemon" 2>/dev/null || true
        daemon=
    fi
    if mounted; then fusermount3 -u -z "$work/share"; fi
}
trap 'unmount; rm -rf "$work"' EXIT

mkdir -p "$work/source" "$work/share" "$work/config"
"$creator" -v error -f lavfi -i testsrc2=size=640x360:rate=25:duration=4 -f lavfi -i sine=duration=4 \
    -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$work/source/clip.mp4"

mount_share() {
    rm -f "$work/stall" "$work/held"
    "$stallfs" "$work/source" "$work/share" "$work/stall" "$work/held" &
    daemon=$!
    for _ in $(seq 100); do
        mounted && return 0
        sleep 0.1
    done
    echo "the share could not be mounted" >&2
    exit 1
}

# case, the names stalled (empty: everyone), the tool whose request shows the stall has caught it
measure() {
    local name=$1 stalled=$2 tool=$3
    mount_share
    printf '%s' "$stalled" > "$work/stall.part" && mv "$work/stall.part" "$work/stall"
    runtime=$(mktemp -d) && chmod 700 "$runtime"
    XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen \
        "$app" "$work/share/clip.mp4" 2>/dev/null &
    local pid=$!
    for _ in $(seq 600); do
        grep -q " $tool\$" "$work/held" 2>/dev/null && break
        sleep 0.1
    done
    if ! grep -q " $tool\$" "$work/held" 2>/dev/null; then
        echo "$name: no $tool reached the share"
        kill -KILL "$pid"; wait "$pid" || true; unmount; rm -rf "$runtime"
        return
    fi
    # Under the quit, a timer that lets the share go so that a quit stuck on it still ends.
    (sleep "$give_up"; kill -TERM "$daemon" 2>/dev/null) &
    local timer=$!
    local start end
    start=$(date +%s%N)
    kill -TERM "$pid"
    local status=0
    wait "$pid" || status=$?
    end=$(date +%s%N)
    kill "$timer" 2>/dev/null || true
    wait "$timer" 2>/dev/null || true
    local ms=$(((end - start) / 1000000))
    local note=
    [ "$ms" -lt $((give_up * 1000)) ] || note=" (the share was released under it)"
    echo "$name: $(cut -d' ' -f1 "$work/held" | sort | uniq -c | xargs) held; exited $((ms / 1000)).$(printf '%03d' $((ms % 1000))) s after SIGTERM, status $status$note"
    unmount
    rm -rf "$runtime"
}

measure "stills caught" creator creator
measure "probe caught" "" sniffer
