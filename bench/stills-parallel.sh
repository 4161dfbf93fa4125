#!/bin/sh
# The eleven still runs of `plenmoor_bench still-arguments VIDEO DIR`, at most P at a time, each
# with decoder threads T put before its argument list ("auto": the transcoder's own choice, which
# is one thread more than the cores it may use). For bench/stills-strategies.sh.
#   bench/stills-parallel.sh DIR P T
set -eu
. "$(dirname "$0")/common.sh"
dir=$1; parallel=$2; threads=$3
rm -rf "$dir/stills"
mkdir "$dir/stills"
if [ "$threads" = auto ]; then option=""; else option="-threads $threads"; fi
ls "$dir"/still-*.args | xargs -P "$parallel" -I{} sh -c "xargs -0 -a '{}' '$creator' $option </dev/null"
