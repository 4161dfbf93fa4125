#!/bin/sh
# Every figure, then the tables for README.md (also written to build/bench-results/summary.md).
#   bench/run-all.sh
set -eu
. "$(dirname "$0")/common.sh"
need_tools
"$here/make-media.sh"
{
    echo "machine: $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), $(date -u +%Y-%m-%d)"
    echo "transcoder: $("$creator" -version | head -1)"
} | tee "$results/machine.txt"
"$here/open.sh"
"$here/resize.sh"
"$here/memory.sh"
"$here/outrank.sh"
"$here/open-profile.sh"
python3 "$here/summarize.py" "$results" | tee "$results/summary.md"
