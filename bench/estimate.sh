#!/bin/sh
# The output size estimate (SizeEstimate) against the real resize: its error on every clip of
# bench/make-size-clips.sh at three frame sizes each, and how soon it comes on eight cores.
#   bench/estimate.sh [CLIP-FOLDER [CORPUS-FOLDER]]     default: build/bench-media/size-clips
# The real resizes are run once and kept in build/bench-results/size-real.jsonl (per transcoder
# version); the estimates are made anew every time, pinned to cores 0-7 as the time goal says.
# CORPUS-FOLDER (or PLENMOOR_ESTIMATE_CORPUS) holds more clips with manifest.tsv (file, set as
# tune or holdout, kind) and real.tsv (file, W, H, the real resize's bytes, seconds): their
# estimates are tabled per set, the holdout apart, since the method was not tuned on it. The
# real sizes come from build/bench-results/corpus-real.tsv where bench/estimate-real.sh made it
# (today's argument list), else from the corpus's own real.tsv; PLENMOOR_ESTIMATE_REAL names
# another table of the same form.
set -eu
. "$(dirname "$0")/common.sh"
estimator=${PLENMOOR_ESTIMATE_DRIVER:-$build/bin/plenmoor_estimate}
clips=${1:-$media/size-clips}
corpus=${2:-${PLENMOOR_ESTIMATE_CORPUS:-}}
command -v taskset >/dev/null || apt_install util-linux
command -v python3 >/dev/null || apt_install python3
[ -x "$estimator" ] || { echo "no $estimator: run cmake --build $build first" >&2; exit 1; }
mkdir -p "$results"
"$here/make-size-clips.sh" "$clips"
"$here/make-media.sh"

version=$("$creator" -version | head -1 | cut -d' ' -f3)
real="$results/size-real.jsonl"
estimates="$results/size-estimate.jsonl"
latency="$results/size-latency.jsonl"
touch "$real"
: >"$estimates"
: >"$latency"
corpus_estimates="$results/size-corpus.jsonl"
: >"$corpus_estimates"

# Clip and three frame sizes: the clip's own, and smaller ones a user would pick; upward for
# the small clips.
targets() {
    cat <<'EOF'
slides-1080p 1920 1080
slides-1080p 1280 720
slides-1080p 640 360
talkinghead-720p30 1920 1080
talkinghead-720p30 1280 720
talkinghead-720p30 640 360
motion-1080p60 1920 1080
motion-1080p60 1280 720
motion-1080p60 854 480
grain-1080p24 1920 1080
grain-1080p24 1280 720
grain-1080p24 640 360
flat-anim-1080p 1920 1080
flat-anim-1080p 1280 720
flat-anim-1080p 640 360
screen-1080p30 1920 1080
screen-1080p30 1440 810
screen-1080p30 960 540
uhd-2160p30 3840 2160
uhd-2160p30 1920 1080
uhd-2160p30 1280 720
surround-720p 1280 720
surround-720p 960 540
surround-720p 640 360
long-720p-10min 1280 720
long-720p-10min 854 480
long-720p-10min 640 360
phone-portrait 1080 1920
phone-portrait 720 1280
phone-portrait 360 640
small-480p 1280 960
small-480p 640 480
small-480p 320 240
EOF
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# The real sizes: once per clip, size and transcoder version, on the same cores as the estimates.
# The encoder's own thread count follows the cores it may use, and its output with it.
targets | while read -r clip w h; do
    # The driver's keys come in alphabetical order.
    key="\"clip\":\"$clip.mp4\",\"height\":$h,"
    tag="\"version\":\"$version\",\"coreSet\":\"$cores_8\""
    grep -F "$key" "$real" | grep -F "\"width\":$w}" | grep -F "$tag" | grep -qF '"ok":true' && continue
    echo "real resize of $clip to ${w}x$h" >&2
    taskset -c "$cores_8" "$estimator" real "$clips/$clip.mp4" "$w" "$h" "$work/out.mp4" </dev/null \
        | sed "s/^{/{$tag,\"load1\":\"$(load1)\",/" >>"$real"
    rm -f "$work/out.mp4"
done

wait_quiet
targets | while read -r clip w h; do
    PLENMOOR_LOAD=$(load1) taskset -c "$cores_8" "$estimator" estimate "$clips/$clip.mp4" "$w" "$h" </dev/null \
        | tee -a "$estimates"
done

# The corpus: every size its real.tsv holds, tagged with its set and real size.
if [ -n "$corpus" ]; then
    tab=$(printf '\t')
    real_table=${PLENMOOR_ESTIMATE_REAL:-$results/corpus-real.tsv}
    [ -s "$real_table" ] || real_table="$corpus/real.tsv"
    tail -n +2 "$real_table" | while IFS="$tab" read -r file w h bytes _; do
        set=$(awk -F"$tab" -v f="$file" '$1 == f { print $2 }' "$corpus/manifest.tsv")
        kind=$(awk -F"$tab" -v f="$file" '$1 == f { print $3 }' "$corpus/manifest.tsv")
        PLENMOOR_LOAD=$(load1) taskset -c "$cores_8" "$estimator" estimate "$corpus/$file" "$w" "$h" </dev/null \
            | sed "s/^{/{\"set\":\"$set\",\"kind\":\"$kind\",\"real\":$bytes,/" | tee -a "$corpus_estimates"
    done
fi

# How soon: three sizes typed 150 ms apart, timed from the last, debounce included; beside it
# the resize itself on the same cores, as the baseline.
wait_quiet
for size in "1920 1080" "1280 720" "640 360"; do
    # shellcheck disable=SC2086
    PLENMOOR_LOAD=$(load1) taskset -c "$cores_8" "$estimator" estimate "$clip_1080" $size \
        --repeat "$repeat" --changes 3 </dev/null | tee -a "$latency"
    # shellcheck disable=SC2086
    taskset -c "$cores_8" "$estimator" real "$clip_1080" $size "$work/out.mp4" </dev/null | tee -a "$latency"
    rm -f "$work/out.mp4"
done

python3 - "$real" "$estimates" "$latency" "$version" "$cores_8" "$corpus_estimates" <<'EOF'
import json, statistics, sys
real_path, estimate_path, latency_path, version, cores, corpus_path = sys.argv[1:7]
def lines(path):
    with open(path) as f:
        return [json.loads(l) for l in f if l.startswith('{')]
real = {(r['clip'], r['width'], r['height']): r['bytes'] for r in lines(real_path)
        if r.get('version') == version and r.get('coreSet') == cores and r.get('ok')}
errors = []
print('| clip | size | estimate | real | error | time to estimate | load |')
print('|---|---|---|---|---|---|---|')
for e in lines(estimate_path):
    if 'failed' in e:
        print(f"| failed: {e['failed']} | | | | | | |")
        continue
    key = (e['clip'], e['width'], e['height'])
    if key not in real:
        continue
    err = (e['bytes'] - real[key]) / real[key]
    errors.append(abs(err))
    print(f"| {e['clip']} | {e['width']}x{e['height']} | {e['bytes'] / 1e6:.2f} MB | "
          f"{real[key] / 1e6:.2f} MB | {err * 100:+.1f} % | {e['ms'] / 1000:.2f} s | {e['load1']} |")
if errors:
    print(f"\n{len(errors)} estimates: median absolute error {statistics.median(errors) * 100:.1f} %, "
          f"worst {max(errors) * 100:.1f} %")
def mb(b):
    return f"{b / 1e6:.2f} MB"
corpus = lines(corpus_path)
for part in ('tune', 'holdout'):
    rows = [e for e in corpus if e.get('set') == part]
    if not rows:
        continue
    print(f"\n{part}:\n")
    print('| clip | kind | size | estimate | range | real | error | in range | time to estimate | load |')
    print('|---|---|---|---|---|---|---|---|---|---|')
    errs = []
    for e in rows:
        if 'failed' in e:
            print(f"| {e.get('clip', '')} | {e['kind']} | | failed: {e['failed']} | | | | | | |")
            continue
        err = (e['bytes'] - e['real']) / e['real']
        errs.append(err)
        ranged = e['low'] < e['high']
        span = f"{mb(e['low'])} to {mb(e['high'])}" if ranged else ''
        inside = ('yes' if e['low'] <= e['real'] <= e['high'] else 'no') if ranged else ''
        print(f"| {e['clip']} | {e['kind']} | {e['width']}x{e['height']} | {mb(e['bytes'])} | {span} | "
              f"{mb(e['real'])} | {err * 100:+.1f} % | {inside} | {e['ms'] / 1000:.2f} s | {e['load1']} |")
    if errs:
        under = sum(1 for x in errs if x < 0)
        print(f"\n{part}, {len(errs)} estimates: median absolute error "
              f"{statistics.median(abs(x) for x in errs) * 100:.1f} %, worst {max(abs(x) for x in errs) * 100:.1f} %, "
              f"{under} under")
by_size, resize = {}, {}
for l in lines(latency_path):
    size = f"{l.get('width')}x{l.get('height')}"
    if l.get('mode') == 'real' and l.get('ok'):
        resize[size] = l['ms']
    elif 'ms' in l:
        by_size.setdefault(size, []).append(l)
print('\n| clip-1080p-3min.mp4 to | median time from the last change | slowest | runs | the resize itself | ratio | load |')
print('|---|---|---|---|---|---|---|')
for size, runs in by_size.items():
    ms = [r['ms'] for r in runs]
    base = resize.get(size)
    ratio = f"{statistics.median(ms) / base:.3f}" if base else ''
    base_text = f"{base / 1000:.1f} s" if base else ''
    print(f"| {size} | {statistics.median(ms) / 1000:.2f} s | {max(ms) / 1000:.2f} s | {len(ms)} | {base_text} | {ratio} | {runs[0]['load1']} |")
EOF
