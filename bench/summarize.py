#!/usr/bin/env python3
"""Turns the JSON lines of the bench scripts into the tables of bench/README.md.

    bench/summarize.py [RESULTS]      default: build/bench-results

The latest line per figure, clip and core set is shown.
"""
import json
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
results = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "bench-results")


def latest(name, key):
    path = os.path.join(results, name)
    rows = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                line = line.strip()
                if line.startswith("{"):
                    row = json.loads(line)
                    rows[key(row)] = row
    return list(rows.values())


def cores(row):
    return f"{row['cpus']} (`{row.get('coreSet', 'all')}`)"


def load(row):
    end = row.get("load1AtEnd")
    return f"{row['load1AtStart']:.2f}" + (f" → {end:.2f}" if end is not None else "")


def open_goal(row):
    if row["cpus"] <= 2:
        return 0.75
    if row["cpus"] >= 8:
        return 0.35
    return None


def table(header, rows):
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    for r in rows:
        print("| " + " | ".join(str(c) for c in r) + " |")
    print()


order = {"clip-1080p-3min.mp4": 0, "clip-2160p-30s.mp4": 1, "clip-720p-51-30s.mp4": 2}

opens = latest("open.jsonl", lambda r: (r["video"], r["cpus"]))
opens.sort(key=lambda r: (order.get(r["video"], 9), r["cpus"]))


def seconds(ms):
    return "—" if ms is None else f"{ms / 1000:.2f} s"


if opens:
    print("Figure 1a, what a person sees first (medians of %s runs; goal: usable controls within 0.30 s on "
          "2 cores for the three-minute clip):\n" % ", ".join(sorted({str(r["repeat"]) for r in opens})))
    rows = []
    for r in opens:
        usable = r.get("usableMedianMs")
        verdict = ""
        if usable is not None and r["video"] == "clip-1080p-3min.mp4" and r["cpus"] <= 2:
            verdict = " ✓" if usable <= 300 else " ✗"
        floor = r.get("usableFloorMs")
        floor_text = "" if floor is None else (f"{floor / 1000:.2f} s ({r['directProbeMedianMs']:.0f} + "
                                               f"{r['directStartStillMedianMs']:.0f} ms)")
        rows.append([r["video"], cores(r), f"{r['probeMedianMs']:.0f} ms",
                     f"**{seconds(usable)}**{verdict}", floor_text, seconds(r.get("firstPictureMedianMs")),
                     seconds(r["openMedianMs"]), load(r)])
    table(["clip", "cores", "probe judged (sheet up)", "usable controls",
           "probe, then start still, run directly", "first picture", "all eleven stills", "load average"], rows)

    print("Figure 1, open to all stills made (medians of %s runs):\n"
          % ", ".join(sorted({str(r["repeat"]) for r in opens})))
    rows = []
    for r in opens:
        if "baselineMedianMs" not in r:
            continue
        goal = open_goal(r)
        verdict = "" if goal is None else (" ✓" if r["ratio"] <= goal else f" ✗ (goal {goal})")
        rows.append([r["video"], cores(r), f"{r['baselineMedianMs'] / 1000:.2f} s", f"{r['openMedianMs'] / 1000:.2f} s",
                     f"{r['probeMedianMs']:.0f} ms", f"**{r['ratio']:.2f}**{verdict}",
                     f"{r['floorRatio']:.2f}" if "floorRatio" in r else "",
                     "yes" if r.get("stillsIdentical") else "NO", load(r)])
    table(["clip", "cores", "eleven runs one after the other", "window: probe + stills", "of which probe",
           "ratio", "CPU floor ÷ baseline", "same stills", "load average"], rows)

resizes = latest("resize.jsonl", lambda r: (r["video"], r["cpus"]))
resizes.sort(key=lambda r: (order.get(r["video"], 9), -r["cpus"]))
if resizes:
    print("Figure 2, resize overhead (medians of %s runs; goal at most 1.02):\n"
          % ", ".join(sorted({str(r["repeat"]) for r in resizes})))
    rows = []
    for r in resizes:
        rows.append([f"{r['video']} → {r['size']}", cores(r), f"{r['directMedianMs'] / 1000:.2f} s",
                     f"{r['runnerMedianMs'] / 1000:.2f} s", f"**{r['ratio']:.3f}**" + (" ✓" if r["ratio"] <= 1.02 else " ✗"),
                     f"{r['ratioWithOutputProbe']:.3f}", load(r)])
    table(["clip → size", "cores", "transcoder run directly", "window: save to the transcoder's end", "ratio",
           "ratio to the end handled (output probed)", "load average"], rows)


def worst_end(r):
    stalls, ends = r.get("stallMs", []), r.get("stallEndedAtMs", [])
    if not stalls or len(stalls) != len(ends):
        return ""
    return f"{ends[stalls.index(max(stalls))]:.0f} ms"


if opens or resizes:
    print("Figure 3, longest lateness of a 10 ms timer on the window's event loop, everything counted "
          "(goal: at most 20 ms while opening, 50 ms while resizing):\n")
    rows = []
    for r in opens:
        rows.append([r["video"], cores(r), "opening, probe included",
                     f"**{r['stallMaxMs']:.0f} ms**" + (" ✓" if r["stallMaxMs"] <= 20 else " ✗"),
                     worst_end(r), f"{r['stallDuringProbeMaxMs']:.0f} ms" if "stallDuringProbeMaxMs" in r else "",
                     ", ".join(f"{v:.0f}" for v in r.get("firstPaintStallMs", [])) + " ms"])
    for r in resizes:
        rows.append([f"{r['video']} → {r['size']}", cores(r), "resizing, output probe included",
                     f"**{r['stallMaxMs']:.0f} ms**" + (" ✓" if r["stallMaxMs"] <= 50 else " ✗"), worst_end(r), "", ""])
    table(["clip", "cores", "while", "longest stall", "it ended at (worst run)", "longest while the probe ran",
           "the wait over the first picture's paint (each run)"], rows)

memory = latest("memory.jsonl", lambda r: r["video"])
memory.sort(key=lambda r: order.get(r["video"], 9))
if memory:
    print("Figure 4, peak resident memory of the application's process (VmHWM; goal at most 100 MiB):\n")
    rows = []
    for r in memory:
        top = ", ".join(f"{m['mapping']} {m['MiB']:.0f}" for m in r["loadedMappings"][:3])
        rows.append([f"{r['video']} → {r['size']}", cores(r), f"{r['idle']['VmRSSMiB']:.0f} MiB",
                     f"**{r['peakLoadedMiB']:.0f} MiB**" + (" ✓" if r["peakLoadedMiB"] <= 100 else " ✗"),
                     f"**{r['peakResizeMiB']:.0f} MiB**" + (" ✓" if r["peakResizeMiB"] <= 100 else " ✗"),
                     r["shownStill"], top + " (MiB)"])
    table(["clip", "cores", "window idle", "peak, video loaded", "peak during its resize", "still shown",
           "largest resident mappings when loaded"], rows)

outranks = latest("outrank.jsonl", lambda r: (r["video"], r["cpus"], r["size"]))
for r in outranks:
    modes = [("reniced", "(a) saved at usable controls, stills reniced to 19 (the window's way)"),
             ("normalPriority", "(c) saved at usable controls, stills kept at niceness 0 by the driver"),
             ("afterStills", "(b) saved once all stills were made")]
    base = r.get("afterStills", {}).get("runnerMedianMs")
    print(f"Figure 5, a resize saved while the stills are being made: {r['video']} → {r['size']} on "
          f"{r['cpus']} cores (`{r.get('coreSet', 'all')}`; medians of {r['repeat']} runs, the modes taking turns; load average {load(r)}):\n")
    rows = []
    for key, label in modes:
        m = r.get(key)
        if not m:
            continue
        ratio = f"{m['runnerMedianMs'] / base:.3f}" if base else ""
        runs = ", ".join(f"{v / 1000:.2f}" for v in m["runnerMs"])
        after = [v for v in m["stillsAfterSaveMs"] if v >= 0]
        rows.append([label, f"**{m['runnerMedianMs'] / 1000:.2f} s** ({runs})", ratio,
                     f"{m['totalMedianMs'] / 1000:.2f} s", f"{m['stillsMedianMs'] / 1000:.2f} s",
                     f"{sorted(after)[len(after) // 2] / 1000:.2f} s" if after else "before the save",
                     f"{sum(m['stillCpuAt19Ms']) / 1000:.2f} s at 19, {sum(m['stillCpuOtherMs']) / 1000:.2f} s at 0",
                     f"{m['stillThreadsNotAt19']} of {m['stillThreads']}"])
    table(["resize", "save to the transcoder's end (runs)", "÷ (b)", "save to the end handled",
           "open to all stills", "save to all stills", "still runs' CPU during the resize (all runs)",
           "still threads ever not at 19"], rows)

cross = []
for name in sorted(os.listdir(results)) if os.path.isdir(results) else []:
    if name.startswith("open-hyperfine-") and name.endswith(".json"):
        with open(os.path.join(results, name)) as f:
            runs = {r["command"]: r for r in json.load(f)["results"]}
        window = next((r for c, r in runs.items() if c.startswith("window")), None)
        base = next((r for c, r in runs.items() if c.startswith("eleven")), None)
        if window and base:
            cross.append([name[len("open-hyperfine-"):-len(".json")], f"{base['median']:.2f} s",
                          f"{window['median']:.2f} s", f"{window['median'] / base['median']:.2f}"])
if cross:
    print("Cross-check with hyperfine, whole processes (the window's includes starting the driver, "
          "Qt and the window), three-minute clip:\n")
    table(["core set", "eleven runs one after the other", "window", "ratio"], cross)

strategies = sorted(n for n in (os.listdir(results) if os.path.isdir(results) else [])
                    if n.startswith("strategies-") and n.endswith(".json"))
for name in strategies:
    with open(os.path.join(results, name)) as f:
        runs = json.load(f)["results"]
    seq = next((r for r in runs if r["command"] == "seq"), None)
    if not seq:
        continue
    grid = {}
    planned = [r for r in runs if r["command"].startswith("planned ")]
    for r in runs:
        if r["command"].startswith("P="):
            p, t = r["command"].split()
            grid.setdefault(p, {})[t] = r["median"]
    threads = sorted({t for row in grid.values() for t in row}, key=lambda t: (t == "T=auto", t))
    print(f"Still strategies on core set `{name[len('strategies-'):-len('.json')]}`: median seconds "
          f"(ratio to the eleven runs one after the other, {seq['median']:.2f} s); P runs at a time, "
          "T decoder threads each, no probe:\n")
    rows = []
    for p in sorted(grid, key=lambda p: int(p[2:])):
        rows.append([p] + [f"{grid[p][t]:.2f} ({grid[p][t] / seq['median']:.2f})" if t in grid[p] else ""
                           for t in threads])
    table([""] + threads, rows)
    if planned:
        print("The window's plan on the same core set (stills after one keyframe share a run):\n")
        table(["", "median", "ratio to the eleven runs"],
              [[r["command"], f"{r['median']:.2f} s", f"{r['median'] / seq['median']:.2f}"] for r in planned])

batch_direct = latest("batch-direct.jsonl", lambda r: r["cpus"])
batch_direct.sort(key=lambda r: r["cpus"])
if batch_direct:
    print("Batch, the transcoder alone on the twenty clips at %s %% with the application's argument lists "
          "(wall time for all twenty, medians of %s runs, the ways taking turns):\n"
          % (batch_direct[0]["percent"], ", ".join(sorted({str(r["repeat"]) for r in batch_direct}))))
    rows = []
    for r in batch_direct:
        modes = {m["atATime"]: m for m in r["modes"]}
        rows.append([cores(r)] + [f"{modes[p]['medianMs'] / 1000:.2f} s" + (f" (**{modes[p]['ratio']:.2f}**)" if p > 1 else "")
                                  for p in sorted(modes)] + [load(r)])
    table(["cores", "one by one"] + [f"{p} at a time (÷ one by one)" for p in range(2, 1 + max(len(r["modes"]) for r in batch_direct))]
          + ["load average"], rows)

batch_cross = []
for name in sorted(os.listdir(results)) if os.path.isdir(results) else []:
    if name.startswith("batch-direct-") and name.endswith(".json") and not name.endswith(".load.json"):
        with open(os.path.join(results, name)) as f:
            runs = {r["command"]: r for r in json.load(f)["results"]}
        one = runs.get("one by one")
        if not one:
            continue
        core_set = name[len("batch-direct-"):-len(".json")]
        load_path = os.path.join(results, f"batch-direct-{core_set}.load.json")
        load_text = ""
        if os.path.exists(load_path):
            with open(load_path) as f:
                load_text = load(json.load(f))
        cells = [f"`{core_set}`", f"{one['median']:.2f} s"]
        for label in ("two at a time", "three at a time"):
            r = runs.get(label)
            cells.append(f"{r['median']:.2f} s ({r['median'] / one['median']:.2f})" if r else "")
        batch_cross.append(cells + [load_text])
if batch_cross:
    print("The same with hyperfine (whole runs of `xargs -P`, each way's runs in a row):\n")
    table(["core set", "one by one", "two at a time (÷)", "three at a time (÷)", "load average"], batch_cross)

batch_queue = latest("batch-queue.jsonl", lambda r: (r["cpus"], r.get("traced", False)))
batch_queue.sort(key=lambda r: (r.get("traced", False), r["cpus"]))
if batch_queue:
    print("Batch, BatchQueue against the transcoder run directly on the same twenty clips (medians of the "
          "runs, and in brackets the median of the ratios within each round; goal: at most 1.03 one row at a "
          "time, no stall above 20 ms):\n")
    rows = []
    for r in batch_queue:
        q, d = r["queue"], r["direct"]
        qp, dp = r.get("queueParallel"), r.get("directParallel")
        stall = max(q["stallMaxMs"], qp["stallMaxMs"] if qp else 0)
        idle = max(v.get("idleLoopStallMaxMs", 0) for k, v in r.items() if k.startswith("direct") and isinstance(v, dict))
        in_round = lambda key: f" ({r[key]:.3f})" if key in r else ""
        rows.append([cores(r) + (" traced" if r.get("traced") else ""), r["repeat"],
                     f"{d['medianMs'] / 1000:.2f} s", f"{q['medianMs'] / 1000:.2f} s",
                     f"**{r['ratio']:.3f}**" + in_round("roundRatioMedian") + (" ✓" if r["ratio"] <= 1.03 else " ✗"),
                     f"{r['ratioToProbedBefore']:.3f}" + in_round("roundRatioToProbedBeforeMedian")
                     if "ratioToProbedBefore" in r else "",
                     f"{q['probingMedianMs']:.0f} ms",
                     f"{dp['medianMs'] / 1000:.2f} s" if dp else "", f"{qp['medianMs'] / 1000:.2f} s" if qp else "",
                     f"{r['ratioParallel']:.3f}" + in_round("roundRatioParallelMedian") if qp else "",
                     f"**{r['parallelGain']:.2f}**" + in_round("roundParallelGainMedian") if qp else "",
                     f"**{stall:.0f} ms**" + (" ✓" if stall <= 20 else " ✗"), f"{idle:.0f} ms" if idle else "",
                     "yes" if q["sameArguments"] and (not qp or qp["sameArguments"]) else "NO", load(r)])
    table(["cores", "runs", "direct, one by one", "queue, one row at a time", "ratio",
           "queue ÷ direct with each output probed before the next run", "queue's probing before start",
           "direct, two at a time", "queue, two at a time", "ratio", "two rows ÷ one row", "longest stall (queue)",
           "longest stall of an idle loop beside the direct runs", "same argument lists", "load average"], rows)
    for r in batch_queue:
        if "directProbedBeside" in r:
            print(f"Direct one by one with each output probe beside the next run, {cores(r)}: "
                  f"{r['directProbedBeside']['medianMs'] / 1000:.2f} s, "
                  f"÷ direct {r['directProbedBeside']['medianMs'] / r['direct']['medianMs']:.3f}"
                  + (f" (in rounds {r['roundRatioProbedBesideMedian']:.3f})" if "roundRatioProbedBesideMedian" in r else "")
                  + "\n")
    for r in batch_queue:
        for key, label in (("queue", "one row at a time"), ("queueParallel", "two rows at a time")):
            profiles = r.get(key, {}).get("profiles")
            if not profiles:
                continue
            print(f"Where the queue's time went, {label}, {cores(r)} (each traced run):\n")
            prows = []
            for i, p in enumerate(profiles):
                running = p["msWithTranscodersRunning"]
                around = r[key].get("stallTools", [])
                prows.append([p["transcoders"], f"{running[0]:.0f} ms" if running else "",
                              f"{p['gapMedianMs']:.0f} ms" if p["gapsMs"] else "—", f"{p['firstForkMs']:.0f} ms",
                              f"{p['afterLastExitMs']:.0f} ms", p["probes"], f"{p['probeMedianMs']:.0f} ms",
                              f"{r[key]['stallMs'][i]:.0f} ms after {r[key]['stallAfter'][i]}"
                              + (f"; {around[i]}" if i < len(around) else "")])
            table(["transcoder runs", "no transcoder running", "median gap, one exit to the next fork",
                   "start() to the first fork", "last exit to finished()", "probes", "median probe",
                   "worst stall, the row change before it; the tools around it"], prows)
