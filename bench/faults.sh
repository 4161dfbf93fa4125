#!/usr/bin/env bash
# The hostile cases of a resize, side by side for two builds: what the user is told, what is lost,
# what is left behind. Usage: bench/faults.sh BUILD_DIR [BASELINE_BUILD_DIR]
# The full-disk case mounts a small tmpfs and needs root; without it that row says so.
set -euo pipefail
builds=("$@")
[ ${#builds[@]} -ge 1 ] || { echo "usage: $0 BUILD_DIR [BASELINE_BUILD_DIR]" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for build in "${builds[@]}"; do
    echo "# $build"
    for scenario in shrink appear mirror moved symlink fulldisk kill; do
        timeout 300 "$build/bin/plenmoor_faults" "$scenario" "$work/$(basename "$build")" 2>/dev/null | tail -1
    done
done
