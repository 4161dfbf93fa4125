#!/bin/sh
# The estimate of a part (a start and an end kept) against the real resize of that part, on the
# corpus: for every clip at the middle size its real.tsv names, a part from a quarter in (at most
# a minute) and the last stretch (at most 45 s), both pinned to cores 0-7; beside them, in the
# same run, the estimate of the whole clip against real.tsv's size.
#   bench/estimate-parts.sh [CORPUS-FOLDER]     default: PLENMOOR_ESTIMATE_CORPUS or /work/corpus
# PLENMOOR_PARTS (default "whole middle end") picks which are run. Prints one table with the
# error of each and the median and worst error per set and kind of part.
set -eu
. "$(dirname "$0")/common.sh"
estimator=${PLENMOOR_ESTIMATE_DRIVER:-$build/bin/plenmoor_estimate}
corpus=${1:-${PLENMOOR_ESTIMATE_CORPUS:-/work/corpus}}
sniffer="$build/libexec/plenmoor/sniffer"
[ -x "$estimator" ] || { echo "no $estimator: run cmake --build $build first" >&2; exit 1; }
mkdir -p "$results"
out=${PLENMOOR_PARTS_OUT:-$results/size-parts.jsonl}
[ -n "${PLENMOOR_PARTS_KEEP:-}" ] || : >"$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
tab=$(printf '\t')

# The middle of the three sizes of each clip.
tail -n +2 "$corpus/real.tsv" | awk -F"$tab" '{ n[$1]++; if (n[$1] == 2) print $1 "\t" $2 "\t" $3 "\t" $4 }' |
    while IFS="$tab" read -r file w h bytes; do
        set=$(awk -F"$tab" -v f="$file" '$1 == f { print $2 }' "$corpus/manifest.tsv")
        length=$("$sniffer" -v error -show_entries format=duration -of csv=p=0 "$corpus/$file")
        for part in ${PLENMOOR_PARTS:-whole middle end}; do
            if [ "$part" = whole ]; then
                estimate=$(PLENMOOR_LOAD=$(load1) taskset -c "$cores_8" "$estimator" estimate "$corpus/$file" "$w" "$h" \
                    </dev/null)
                echo "{\"set\":\"$set\",\"which\":\"whole\",\"real\":{\"bytes\":$bytes,\"ok\":true},\"estimate\":$estimate}" |
                    tee -a "$out"
                continue
            fi
            if [ "$part" = middle ]; then
                range=$(python3 -c "d=$length; s=d/4; print(f'--start {s:.3f} --end {s + min(0.4 * d, 60):.3f}')")
            else
                range=$(python3 -c "d=$length; print(f'--start {max(0.8 * d, d - 45):.3f}')")
            fi
            # shellcheck disable=SC2086
            real=$(taskset -c "$cores_8" "$estimator" real "$corpus/$file" "$w" "$h" "$work/out.mp4" $range </dev/null)
            rm -f "$work/out.mp4"
            # shellcheck disable=SC2086
            estimate=$(PLENMOOR_LOAD=$(load1) taskset -c "$cores_8" "$estimator" estimate "$corpus/$file" "$w" "$h" \
                $range </dev/null)
            echo "{\"set\":\"$set\",\"which\":\"$part\",\"real\":$real,\"estimate\":$estimate}" | tee -a "$out"
        done
    done

python3 - "$out" <<'PY'
import json, statistics, sys
rows = [json.loads(l) for l in open(sys.argv[1]) if l.startswith('{')]
errors = {}
print('| clip | part | size | estimate | real | error | load |')
print('|---|---|---|---|---|---|---|')
for r in rows:
    e, real = r['estimate'], r['real']
    if 'failed' in e or not real.get('ok'):
        print(f"| {real.get('clip')} | {r['which']} | failed: {e.get('failed', 'real resize')} | | | | |")
        continue
    err = (e['bytes'] - real['bytes']) / real['bytes']
    errors.setdefault((r['set'], 'whole' if r['which'] == 'whole' else 'parts'), []).append(abs(err))
    print(f"| {e['clip']} | {r['which']} {e['part'] or ''} | {e['width']}x{e['height']} | {e['bytes'] / 1e6:.2f} MB | "
          f"{real['bytes'] / 1e6:.2f} MB | {err * 100:+.1f} % | {e['load1']} |")
for (name, which), values in sorted(errors.items()):
    print(f"\n{name}, {which}: {len(values)} estimates, median absolute error {statistics.median(values) * 100:.1f} %, "
          f"worst {max(values) * 100:.1f} %")
PY
