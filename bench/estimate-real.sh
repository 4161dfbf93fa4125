#!/bin/sh
# The real resize's size of every row of a corpus's real.tsv (file, W, H), made anew with
# today's argument list: a corpus's own table may come from an older list.
#   bench/estimate-real.sh CORPUS-FOLDER [OUT]     default OUT: build/bench-results/corpus-real.tsv
# Rows already in OUT are kept, so a run cut short goes on where it stopped. Each clip's middle
# size comes first, then the smallest, then the largest, so that a short run still covers every
# clip. Pinned to cores 0-7 like the estimates (the encoder's threads follow the cores, and its
# output with them), at a lower priority: the figure is a size, not a time.
set -eu
. "$(dirname "$0")/common.sh"
estimator=${PLENMOOR_ESTIMATE_DRIVER:-$build/bin/plenmoor_estimate}
corpus=${1:?corpus folder}
out=${2:-$results/corpus-real.tsv}
[ -x "$estimator" ] || { echo "no $estimator: run cmake --build $build first" >&2; exit 1; }
mkdir -p "$(dirname "$out")"
[ -s "$out" ] || printf 'file\tW\tH\tbytes\tseconds\n' >"$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
tab=$(printf '\t')

# Each row with its place among its clip's rows: 2 (the middle) first, then 3, then 1.
tail -n +2 "$corpus/real.tsv" | awk -F"$tab" '{ n[$1]++; order = n[$1] == 2 ? 0 : n[$1] == 3 ? 1 : 2; print order FS $0 }' \
    | sort -s -t"$tab" -k1,1n | cut -f2- | while IFS="$tab" read -r file w h _; do
    awk -F"$tab" -v f="$file" -v w="$w" -v h="$h" '$1 == f && $2 == w && $3 == h { found = 1 } END { exit !found }' \
        "$out" && continue
    echo "real resize of $file to ${w}x$h (load $(load1))" >&2
    line=$(nice -n 10 taskset -c "$cores_8" "$estimator" real "$corpus/$file" "$w" "$h" "$work/out.mp4" </dev/null)
    rm -f "$work/out.mp4"
    echo "$line" | python3 -c '
import json, sys
r = json.loads(sys.stdin.read())
if r["ok"]:
    print("\t".join([sys.argv[1], str(r["width"]), str(r["height"]), str(r["bytes"]), str(round(r["ms"] / 1000, 1))]))
' "$file" >>"$out"
done
