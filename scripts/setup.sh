#!/usr/bin/env bash
# Installs what is missing, configures and builds. Run by run.sh, test.sh and .ci/run.
# Usage: scripts/setup.sh BUILD_DIR [--target NAME]... [cmake options...]
# The options are applied on every run, so that a folder configured earlier with others gets
# the ones asked for; a configure that changes nothing is quick and rebuilds nothing.
# Without --target, everything the configuration enables is built.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:?build folder}"
shift

targets=()
options=()
while (($#)); do
    case "$1" in
        --target) targets+=(--target "${2:?target name}"); shift 2 ;;
        *) options+=("$1"); shift ;;
    esac
done

"$root/scripts/packages.sh" cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev \
    ffmpeg clang libclang-rt-14-dev libqt6svg6 desktop-file-utils appstream dpkg-dev file libfuse3-dev fuse3

# A new folder gets Ninja; an existing one keeps the generator it was made with.
[ -f "$build/CMakeCache.txt" ] || options=(-G Ninja "${options[@]}")
cmake -S "$root" -B "$build" "${options[@]}"
# CMAKE_BUILD_PARALLEL_LEVEL caps the jobs where it is set (--parallel alone would override it).
cmake --build "$build" --parallel ${CMAKE_BUILD_PARALLEL_LEVEL:-} "${targets[@]}"
