# Shared by the bench scripts: paths, tools, and waiting for a quiet machine. Sourced, not run.
here=$(cd "$(dirname "$0")" && pwd)
build=${PLENMOOR_BUILD:-$(cd "$here/.." && pwd)/build}
# A copy beside it (PLENMOOR_BENCH_DRIVER) keeps one binary for a whole run while the tree is rebuilt.
driver=${PLENMOOR_BENCH_DRIVER:-$build/bin/plenmoor_bench}
creator="$build/libexec/plenmoor/creator"
media="$build/bench-media"
results=${PLENMOOR_BENCH_RESULTS:-$build/bench-results}
repeat=${PLENMOOR_BENCH_REPEAT:-5}
max_load=${PLENMOOR_BENCH_MAX_LOAD:-2}
export QT_QPA_PLATFORM=offscreen

clip_1080="$media/clip-1080p-3min.mp4"
clip_2160="$media/clip-2160p-30s.mp4"
clip_720="$media/clip-720p-51-30s.mp4"

# The core sets the figures are given for: two, eight, and every core of this machine.
cores_2="0,1"
cores_8="0-7"
cores_all="0-$(($(nproc) - 1))"

apt_install() {
    if [ "$(id -u)" = 0 ]; then apt-get install -y "$@"; else sudo apt-get install -y "$@"; fi
}

need_tools() {
    command -v hyperfine >/dev/null || apt_install hyperfine
    [ -x /usr/bin/time ] || apt_install time
    command -v taskset >/dev/null || apt_install util-linux
    command -v python3 >/dev/null || apt_install python3
    [ -x "$driver" ] || { echo "no $driver: run cmake --build $build first" >&2; exit 1; }
    [ -x "$creator" ] || { echo "no $creator: run cmake --build $build first" >&2; exit 1; }
    mkdir -p "$results"
}

load1() { cut -d' ' -f1 /proc/loadavg; }

# Waits (up to PLENMOOR_BENCH_WAIT minutes, default 15) until the 1-minute load is at most
# PLENMOOR_BENCH_MAX_LOAD (default 2), then goes on either way; the load is recorded with each figure.
wait_quiet() {
    tries=${PLENMOOR_BENCH_WAIT:-15}
    while [ "$tries" -gt 0 ] && ! awk -v l="$(load1)" -v m="$max_load" 'BEGIN { exit !(l <= m) }'; do
        echo "load average $(load1) is above $max_load; waiting a minute" >&2
        sleep 60
        tries=$((tries - 1))
    done
}

# Runs the driver pinned to a core set and appends its JSON line, tagged with the set, to a file.
run_driver() { # cores jsonl args...
    cores=$1; out=$2; shift 2
    taskset -c "$cores" "$driver" "$@" | grep '^{' | sed "s/^{/{\"coreSet\":\"$cores\",/" | tee -a "$out"
}
