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
if opens:
    print("Figure 1, open to loaded (medians of %s runs):\n" % ", ".join(sorted({str(r["repeat"]) for r in opens})))
    rows = []
    for r in opens:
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
    table(["clip → size", "cores", "transcoder run directly", "window's runner", "ratio",
           "ratio with the output's probe", "load average"], rows)

if opens or resizes:
    print("Figure 3, longest lateness of a 10 ms timer on the window's event loop (goal: none above 50 ms "
          "apart from the probe's own run):\n")
    rows = []
    for r in opens:
        rows.append([r["video"], cores(r), "opening", f"**{r['stallMaxMs']:.0f} ms**" + (" ✓" if r["stallMaxMs"] <= 50 else " ✗"),
                     f"{r['probeStallMaxMs']:.0f} ms (probe of the input)"])
    for r in resizes:
        rows.append([f"{r['video']} → {r['size']}", cores(r), "resizing",
                     f"**{r['stallMaxMs']:.0f} ms**" + (" ✓" if r["stallMaxMs"] <= 50 else " ✗"),
                     f"{r['outputProbeStallMaxMs']:.0f} ms (probe of the output, completion alert)"])
    table(["clip", "cores", "while", "longest stall, probe left out", "the probe's own stall"], rows)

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
