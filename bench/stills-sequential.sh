#!/bin/sh
# The baseline of figure 1 for hyperfine: the eleven still runs one after the other, each with the
# argument list the window uses (written by `plenmoor_bench still-arguments VIDEO DIR`).
#   bench/stills-sequential.sh DIR
set -eu
. "$(dirname "$0")/common.sh"
dir=$1
rm -rf "$dir/stills"
mkdir "$dir/stills"
for list in "$dir"/still-*.args; do
    xargs -0 -a "$list" "$creator" </dev/null
done
