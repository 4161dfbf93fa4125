#!/usr/bin/env python3
"""Tables bench/codecs.sh's results: per clip, the size and time each encoder takes at the SSIM of
the H.264 default (interpolated along its grid of quality settings), as ratios to H.264; the
quality setting that matches H.264 per clip, and its median over the tune set (the default to
take). With a second file of runs at the chosen defaults alone, their figures too; or, given
settings instead (h265=25,av1=46), the figures at those settings interpolated along the grid."""
import csv
import math
import statistics
import sys


def db(ssim):
    return -10 * math.log10(max(1 - ssim, 1e-9))


def load(path):
    clips = {}
    with open(path) as f:
        for row in csv.DictReader(f, delimiter="\t"):
            if not row["ssim"]:
                continue
            clip = clips.setdefault(row["file"], {"set": row["set"], "runs": {}})
            clip["runs"].setdefault(row["encoder"], []).append(
                (float(row["setting"]), int(row["bytes"]), float(row["seconds"]), db(float(row["ssim"])),
                 float(row["load"])))
    return clips


def at_quality(points, target):
    """Setting, log bytes and seconds at `target` dB, linear between the two grid points around it
    (or the nearest two outside the grid, marked)."""
    points = sorted(points, key=lambda p: p[3])
    outside = not (points[0][3] <= target <= points[-1][3])
    pairs = list(zip(points, points[1:]))
    pair = next((p for p in pairs if p[0][3] <= target <= p[1][3]), None)
    if pair is None:
        pair = pairs[0] if target < points[0][3] else pairs[-1]
    a, b = pair
    t = (target - a[3]) / (b[3] - a[3]) if b[3] != a[3] else 0
    setting = a[0] + t * (b[0] - a[0])
    size = math.exp(math.log(a[1]) + t * (math.log(b[1]) - math.log(a[1])))
    seconds = a[2] + t * (b[2] - a[2])
    return setting, size, seconds, outside


def at_setting(points, setting):
    """Log bytes, seconds and dB linear in the setting between the two grid points around it."""
    points = sorted(points)
    pairs = list(zip(points, points[1:]))
    a, b = next((p for p in pairs if p[0][0] <= setting <= p[1][0]), pairs[0] if setting < points[0][0] else pairs[-1])
    t = (setting - a[0]) / (b[0] - a[0])
    size = math.exp(math.log(a[1]) + t * (math.log(b[1]) - math.log(a[1])))
    return setting, size, a[2] + t * (b[2] - a[2]), a[3] + t * (b[3] - a[3]), a[4]


def interpolated(clips, crfs):
    settings = dict((k, float(v)) for k, v in (part.split("=") for part in crfs.split(",")))
    result = {}
    for name, clip in clips.items():
        runs = clip["runs"]
        if "h264" not in runs or not all(len(runs.get(e, [])) >= 2 for e in settings):
            continue
        result[name] = {"set": clip["set"], "runs": {"h264": runs["h264"]}}
        for encoder, setting in settings.items():
            result[name]["runs"][encoder] = [at_setting(runs[encoder], setting)]
    return result


def main():
    clips = load(sys.argv[1])
    defaults = {}
    if len(sys.argv) > 2:
        defaults = interpolated(clips, sys.argv[2]) if "=" in sys.argv[2] else load(sys.argv[2])
    rows = []
    for name, clip in clips.items():
        runs = clip["runs"]
        if "h264" not in runs:
            continue
        _, h264_bytes, h264_seconds, h264_db, load_seen = runs["h264"][0]
        row = {"file": name, "set": clip["set"], "h264": (h264_bytes, h264_seconds, h264_db), "load": load_seen}
        for encoder in runs:
            if encoder != "h264" and len(runs[encoder]) >= 2:
                row[encoder] = at_quality(runs[encoder], h264_db)
        rows.append(row)
    encoders = [e for e in dict.fromkeys(e for r in rows for e in r) if e.startswith(("h265", "av1"))]

    print("Equal SSIM: each encoder at the SSIM of H.264's default (size and time interpolated along its grid)\n")
    names = {"h265": "H.265", "av1": "AV1"}
    heads = [f"{names.get(e, e)} {what}" for e in encoders for what in ("CRF", "size", "time")]
    print("| clip | set | H.264 bytes | SSIM dB | " + " | ".join(heads) + " |")
    print("|---|---|---:|---:|" + "---:|" * len(heads))
    for r in rows:
        b, s, d = r["h264"]
        cells = [r["file"], r["set"], str(b), f"{d:.2f}"]
        for encoder in encoders:
            if encoder not in r:
                cells += ["", "", ""]
                continue
            setting, size, seconds, outside = r[encoder]
            mark = "*" if outside else ""
            cells += [f"{setting:.1f}{mark}", f"{size / b:.2f}", f"{seconds / s:.2f}"]
        print("| " + " | ".join(cells) + " |")
    print("\n(* the H.264 SSIM lies outside that encoder's grid: extrapolated from its two nearest points)\n")
    for group in ("tune", "holdout"):
        part = [r for r in rows if r["set"] == group]
        if not part:
            continue
        for encoder in encoders:
            part_e = [r for r in part if encoder in r]
            if not part_e:
                continue
            sizes = [r[encoder][1] / r["h264"][0] for r in part_e]
            times = [r[encoder][2] / r["h264"][1] for r in part_e]
            settings = [r[encoder][0] for r in part_e]
            smaller = sum(1 for x in sizes if x < 1)
            print(f"{group} {encoder}: median size {statistics.median(sizes):.2f} of H.264 "
                  f"(smaller on {smaller} of {len(part_e)}), median time {statistics.median(times):.2f}, "
                  f"worst time {max(times):.2f}; CRF at equal SSIM median {statistics.median(settings):.1f} "
                  f"(range {min(settings):.1f}-{max(settings):.1f})")

    if defaults:
        print("\nAt the chosen defaults: size, time and SSIM difference to H.264's default, per clip\n")
        print("| clip | set | H.265 size | H.265 time | H.265 ΔdB | AV1 size | AV1 time | AV1 ΔdB | load |")
        print("|---|---|---:|---:|---:|---:|---:|---:|---:|")
        summary = {}
        for name, clip in defaults.items():
            runs = clip["runs"]
            if "h264" not in runs:
                continue
            _, b, s, d, load_seen = runs["h264"][0]
            cells = [name, clip["set"]]
            for encoder in ("h265", "av1"):
                _, eb, es, ed, _ = runs[encoder][0]
                cells += [f"{eb / b:.2f}", f"{es / s:.2f}", f"{ed - d:+.2f}"]
                summary.setdefault((clip["set"], encoder), []).append((eb / b, es / s, ed - d))
            cells.append(f"{load_seen:.0f}")
            print("| " + " | ".join(cells) + " |")
        print()
        for (group, encoder), values in sorted(summary.items()):
            print(f"{group} {encoder} at its default: median size {statistics.median(v[0] for v in values):.2f}, "
                  f"median time {statistics.median(v[1] for v in values):.2f}, "
                  f"median ΔdB {statistics.median(v[2] for v in values):+.2f}, "
                  f"smaller on {sum(1 for v in values if v[0] < 1)} of {len(values)}")


if __name__ == "__main__":
    main()
