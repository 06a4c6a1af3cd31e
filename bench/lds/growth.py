#!/usr/bin/python3
"""The figures of bench.py --json at several domain sizes side by side, and
each command's growth exponent k: wall time, CPU and peak RSS taken as
proportional to N^k, k the least-squares slope of log(figure) over log(N),
N the objects the backup read. Printed as Markdown tables."""
import argparse, json, math, statistics


def slope(xs, ys):
    lx, ly = [math.log(x) for x in xs], [math.log(y) for y in ys]
    mx, my = statistics.fmean(lx), statistics.fmean(ly)
    return sum((a - mx) * (b - my) for a, b in zip(lx, ly)) / sum((a - mx) ** 2 for a in lx)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--built-from", default="?")
    p.add_argument("figures", nargs="+", help="bench.py --json files, one per domain size")
    a = p.parse_args()
    runs = []
    for path in a.figures:
        with open(path, encoding="utf-8") as f:
            runs.append(json.load(f))
    runs.sort(key=lambda r: r["facts"]["objects"])
    sizes = [r["facts"]["objects"] for r in runs]
    if len(set(sizes)) != len(sizes) or len(sizes) < 2:
        raise SystemExit("growth.py: give the figures of two or more different domain sizes")

    print(f"quillory: {a.built_from}; {', '.join(str(r['facts']['runs']) for r in runs)} counted rounds per size")
    print()
    head = " | ".join(f"{r['facts']['computers']:,} computers" for r in runs)
    print(f"| | {head} |")
    print("|---" * (len(runs) + 1) + "|")
    print("| objects | " + " | ".join(f"{n:,}" for n in sizes) + " |")
    print("| backup file | " + " | ".join(f"{r['facts']['file_bytes'] / 1e6:.0f} MB" for r in runs) + " |")
    print("| seeding (ldbadd) | " + " | ".join(f"{r['facts'].get('seeding_seconds') or '?'} s" for r in runs) + " |")
    print()

    print("Median wall time, median CPU (user + system) and largest peak RSS of the rounds; k: growth exponent.")
    print()
    print(f"| command | {head} | k wall | k CPU | k RSS |")
    print("|---" * (len(runs) + 4) + "|")
    labels = [label for label in runs[0]["commands"] if all(label in r["commands"] for r in runs)]
    for label in labels:
        walls, cpus, rss = [], [], []
        for r in runs:
            rounds = r["commands"][label]
            walls.append(statistics.median(x["wall"] for x in rounds))
            cpus.append(statistics.median(x["user"] + x["sys"] for x in rounds))
            rss.append(max(x["rss_kb"] for x in rounds) / 1024)
        cells = " | ".join(f"{w:.2f} s, {c:.2f} s, {m:.1f} MiB" for w, c, m in zip(walls, cpus, rss))
        ks = " | ".join(f"{slope(sizes, ys):.2f}" if min(ys) > 0 else "-" for ys in (walls, cpus, rss))
        print(f"| {label} | {cells} | {ks} |")
    print()

    print("Median of the per-round ratios of wall times (range).")
    print()
    print(f"| ratio | {head} |")
    print("|---" * (len(runs) + 1) + "|")
    for label in [label for label in runs[0]["ratios"] if all(label in r["ratios"] for r in runs)]:
        cells = []
        for r in runs:
            values = r["ratios"][label]
            cells.append(f"{statistics.median(values):.2f} ({values[0]:.2f}-{values[-1]:.2f})")
        print(f"| {label} | {' | '.join(cells)} |")


if __name__ == "__main__":
    main()
