#!/usr/bin/env bash
# Formats the C++ sources with .clang-format, or with --check lists what it would change and
# exits 1 when anything would.
# Usage: scripts/format.sh [--check] [FILE...]   (no FILE: every tracked .cpp and .h)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

check=0
if [ "${1:-}" = --check ]; then
    check=1
    shift
fi
command -v clang-format >/dev/null || "$root/scripts/packages.sh" clang-format

files=("$@")
if ((${#files[@]} == 0)); then
    mapfile -t files < <(git ls-files -- '*.cpp' '*.h' | grep -E '^(app|probe|transcode|util|views|tests|bench|fuzz)/')
fi

if ((check)); then
    unformatted=()
    for f in "${files[@]}"; do
        clang-format --style=file "$f" | cmp -s "$f" - || unformatted+=("$f")
    done
    if ((${#unformatted[@]})); then
        printf '%s\n' "${unformatted[@]}"
        echo "${#unformatted[@]} of ${#files[@]} files need scripts/format.sh" >&2
        exit 1
    fi
    echo "All ${#files[@]} files are formatted"
else
    clang-format --style=file -i "${files[@]}"
fi
