#!/bin/sh
# Fit in a size: every clip of the size-estimate corpus resized at the encoder's default quality,
# then aimed at three limits (tight, double, half the default output or triple tight), then at the
# default again. Prints the table: the size reached against each limit, whether the second pass
# ran again, and the wall and CPU time against the mean of the two default-quality runs beside it.
#   bench/fit.sh            runs it all (about 40 minutes here), then the table
#   bench/fit.sh --table    the table of the last run only
#   bench/fit.sh --shares CLIP...   each clip at half its frame, aimed at 120, 80, 55 and 30 % of
#                           its default-quality size with the window's estimate; then the table
#   bench/fit.sh --shares-table     the table of the last --shares run only
#   bench/fit.sh --corpus [FOLDER]  --shares over every clip of an estimate corpus (default
#                           /work/corpus; its manifest.tsv names each clip's set), the tune and
#                           holdout sets tabled apart, then a row per set and limit; PLENMOOR_FIT_ENCODER=h265|av1
#                           picks the encoder
#   bench/fit.sh --corpus-table     the table of the last --corpus run only
# The clips come from bench/make-size-clips.sh (PLENMOOR_SIZE_CLIPS_SCRIPT names another copy)
# into build/fit-clips (PLENMOOR_FIT_CLIPS). No quiet machine is waited for: each run records the
# load average it started at.
set -eu
. "$(dirname "$0")/common.sh"
fit_driver=${PLENMOOR_FIT_DRIVER:-$build/bin/plenmoor_fit}
clips=${PLENMOOR_FIT_CLIPS:-$build/fit-clips}
make_clips=${PLENMOOR_SIZE_CLIPS_SCRIPT:-$here/make-size-clips.sh}
out="$results/fit.jsonl"
command -v python3 >/dev/null || apt_install python3

case "${1:-}" in
--corpus | --corpus-table)
    out="$results/fit-corpus.jsonl"
    if [ "$1" = --corpus ]; then
        corpus=${2:-/work/corpus}
        [ -x "$fit_driver" ] || { echo "no $fit_driver: run cmake --build $build first" >&2; exit 1; }
        [ -f "$corpus/manifest.tsv" ] || { echo "no $corpus/manifest.tsv: see bench/make-corpus.sh" >&2; exit 1; }
        mkdir -p "$results"
        [ -f "$out" ] && mv "$out" "$out.old"
        work=$(mktemp -d)
        trap 'rm -rf "$work"' EXIT
        echo "start: $(uptime)" >&2
        tail -n +2 "$corpus/manifest.tsv" | while IFS='	' read -r file set rest; do
            # The set goes into each row, so that the table can keep the held-out clips apart; each
            # row is written as it comes, so that a run stopped early keeps the rows it made.
            "$fit_driver" "$corpus/$file" 0 0 "$work" --shares --encoder "${PLENMOOR_FIT_ENCODER:-h264}" </dev/null |
                grep --line-buffered '^{' | sed -u "s/^{/{\"set\":\"$set\",/" | tee -a "$out"
        done
        echo "end: $(uptime)" >&2
    fi
    set -- --table
    ;;
--shares | --shares-table)
    out="$results/fit-shares.jsonl"
    if [ "$1" = --shares ]; then
        shift
        [ -x "$fit_driver" ] || { echo "no $fit_driver: run cmake --build $build first" >&2; exit 1; }
        mkdir -p "$results"
        [ -f "$out" ] && mv "$out" "$out.old"
        work=$(mktemp -d)
        trap 'rm -rf "$work"' EXIT
        for clip in "$@"; do
            "$fit_driver" "$clip" 0 0 "$work" --shares | grep --line-buffered '^{' | tee -a "$out"
        done
    fi
    set -- --table
    ;;
esac

if [ "${1:-}" != --table ]; then
    [ -x "$fit_driver" ] || { echo "no $fit_driver: run cmake --build $build first" >&2; exit 1; }
    [ -f "$make_clips" ] || { echo "no $make_clips: it comes with the size estimate's benchmark" >&2; exit 1; }
    PLENMOOR_BUILD=$build sh "$make_clips" "$clips"
    mkdir -p "$results"
    [ -f "$out" ] && mv "$out" "$out.old"
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    echo "start: $(uptime)" >&2
    # CLIP WIDTH HEIGHT: each clip resized to a size a user would pick for it.
    while read -r name width height; do
        "$fit_driver" "$clips/$name.mp4" "$width" "$height" "$work" | grep --line-buffered '^{' | tee -a "$out"
    done <<LIST
small-480p 480 360
slides-1080p 1280 720
talkinghead-720p30 854 480
motion-1080p60 1280 720
grain-1080p24 1280 720
flat-anim-1080p 1280 720
screen-1080p30 1280 720
uhd-2160p30 1920 1080
surround-720p 960 540
phone-portrait 720 1280
long-720p-10min 854 480
LIST
    echo "end: $(uptime)" >&2
fi

python3 - "$out" <<'PY'
import json, statistics, sys


def table(rows):
    clips = []
    for row in rows:
        if row["clip"] not in clips:
            clips.append(row["clip"])
    print("| clip | size | length | limit | plan | output | of the limit | first output, when over | wall time, ratio | CPU time, ratio | load |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    shares, wall_ratios, cpu_ratios, fits = [], [], [], []
    for clip in clips:
        mine = [r for r in rows if r["clip"] == clip]
        plain = [r for r in mine if r["mode"] == "plain" and r["ok"]]
        wall = statistics.mean(r["wallSeconds"] for r in plain) if plain else float("nan")
        cpu = statistics.mean(r["cpuSeconds"] for r in plain) if plain else float("nan")
        size = statistics.mean(r["bytes"] for r in plain) / 1e6 if plain else float("nan")
        print(f"| {clip} | {mine[0]['width']} x {mine[0]['height']} | {mine[0]['seconds']:.0f} s | default quality | "
              f"estimated {next((r['estimate'] for r in mine if 'estimate' in r), 0) / 1e6:.2f} MB | "
              f"{size:.2f} MB | | | {wall:.1f} s | {cpu:.0f} s | {mine[0]['load1']:.0f} |")
        for r in (r for r in mine if r["mode"] == "fit"):
            verdict = r.get("verdict", "")
            if not r["ok"]:
                if verdict != "refused":
                    fits.append(r)
                print(f"| | | | {r['limitName']} {r['limit'] / 1e6:.2f} MB | {verdict} | failed: {r['failure']} | | | | | {r['load1']:.0f} |")
                continue
            fits.append(r)
            shares.append(r["share"])
            wall_ratios.append(r["wallSeconds"] / wall)
            cpu_ratios.append(r["cpuSeconds"] / cpu)
            first = r.get("firstBytes", 0)
            again = f"{first / 1e6:.2f} MB ({100 * first / r['limit']:.1f} %)" if first else ("yes" if r["retried"] else "")
            print(f"| | | | {r['limitName']} {r['limit'] / 1e6:.2f} MB | {verdict} | {r['bytes'] / 1e6:.2f} MB | {100 * r['share']:.1f} % | "
                  f"{again} | {r['wallSeconds'] / wall:.2f} | {r['cpuSeconds'] / cpu:.2f} | {r['load1']:.0f} |")
    if not shares:
        print("\nno fitted output to summarize")
        return
    within = sum(1 for r in fits if r["ok"] and r["bytes"] <= r["limit"])
    refused = [r for r in rows if r.get("verdict") == "refused"]
    # The limits at or above 80 % of the usual size must never be refused.
    high = sum(1 for r in refused if r["limitName"].startswith(("80 %", "120 %")))
    print()
    print(f"{len(refused)} limits refused ({high} of them at 80 % or more); {within} of {len(fits)} outputs within their limit; "
          f"median {100 * statistics.median(shares):.1f} % of the limit "
          f"(lowest {100 * min(shares):.1f} %); second pass run again {sum(1 for r in fits if r['retried'])} times; "
          f"wall time median {statistics.median(wall_ratios):.2f} x a default-quality run "
          f"({min(wall_ratios):.2f} to {max(wall_ratios):.2f}), CPU time median {statistics.median(cpu_ratios):.2f} x "
          f"({min(cpu_ratios):.2f} to {max(cpu_ratios):.2f}).")


def percent_range(values):
    if not values:
        return ""
    if f"{100 * min(values):.1f}" == f"{100 * max(values):.1f}":
        return f"{100 * values[0]:.1f} %"
    return f"{100 * statistics.median(values):.1f} % ({100 * min(values):.1f}–{100 * max(values):.1f} %)"


def summary(every, sets):
    # One row per set and limit, as bench/README.md gives them; then how far the window's
    # estimate was from the mean of the two plain runs.
    print("| set | limit | clips | refused | usual quality | fitted | within the limit | of the limit: median (range) |")
    print("|---|---|---|---|---|---|---|---|")
    names = []
    for row in every:
        if row["mode"] == "fit" and row["limitName"] not in names:
            names.append(row["limitName"])
    for group in sets:
        for name in names:
            rows = [r for r in every if r.get("set") == group and r["mode"] == "fit" and r["limitName"] == name]
            made = [r for r in rows if r["ok"]]
            within = sum(1 for r in made if r["bytes"] <= r["limit"])
            tried = [r for r in rows if r.get("verdict") != "refused"]
            print(f"| {group} | {name} | {len(rows)} | {sum(1 for r in rows if r.get('verdict') == 'refused')} | "
                  f"{sum(1 for r in rows if r.get('verdict') == 'usual quality')} | "
                  f"{sum(1 for r in rows if r.get('verdict') == 'fitted')} | {within} of {len(tried)} | "
                  f"{percent_range([r['share'] for r in made])} |")
    print()
    for group in sets:
        errors = []
        for clip in dict.fromkeys(r["clip"] for r in every if r.get("set") == group):
            mine = [r for r in every if r.get("set") == group and r["clip"] == clip]
            plain = [r["bytes"] for r in mine if r["mode"] == "plain" and r["ok"]]
            estimate = next((r["estimate"] for r in mine if r.get("estimate")), 0)
            if plain and estimate:
                errors.append(estimate / statistics.mean(plain) - 1)
        retried = sum(1 for r in every if r.get("set") == group and r["mode"] == "fit" and r.get("retried"))
        worst = max(errors, key=abs) if errors else float("nan")
        print(f"{group or 'all'}: second pass run again {retried} times; the estimate off by a median "
              f"{100 * statistics.median(abs(e) for e in errors) if errors else float('nan'):.1f} % "
              f"(worst {100 * worst:+.1f} %) over {len(errors)} clips")


every = [json.loads(line) for line in open(sys.argv[1])]
sets = []
for row in every:
    if row.get("set") not in sets:
        sets.append(row.get("set"))
for group in sets:
    if group:
        print(f"\n{group}:\n")
    table([r for r in every if r.get("set") == group])
if any(sets):
    print()
    summary(every, sets)
PY
