#!/usr/bin/env python3
"""The Python module's figures: casting one batch of rays through the module against
the same structure's C++ casting of the same rays (meshtrace-cast-rays), and the
module's casting on every thread against one.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py [--faces 100000] [--rays 1000000]

The mesh is meshtrace-meshgen's bumpy sphere; the rays are random, aimed at points of
its box from around it (most of them hit). Runs alternate (C++, Python, C++, ...) and
each figure is the median of its runs, with the load average before and after, since
the machine may be shared. Writes a Markdown table to standard output (and --out).
"""
import argparse
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import meshtrace

ROOT = pathlib.Path(__file__).resolve().parents[1]


def median(values):
    return statistics.median(values)


def cpp_times(tool, mesh, structure, rays_file, threads, repeats):
    done = subprocess.run([str(tool), str(mesh), structure, str(rays_file), str(threads), str(repeats)],
                          capture_output=True, text=True, check=True)
    times = [float(x) for x in re.findall(r"cast \d+ rays: ([0-9.]+) ms", done.stdout)]
    hits = int(re.search(r"hits: (\d+)", done.stdout).group(1))
    return times, hits


def python_times(scene, origins, directions, threads, repeats):
    scene.intersect(origins, directions, threads=threads)  # warm-up
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        hits = scene.intersect(origins, directions, threads=threads)
        times.append((time.perf_counter() - start) * 1000.0)
    return times, int((hits["face"] >= 0).sum())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(ROOT / "build"), help="the build folder (default: build/)")
    parser.add_argument("--faces", type=int, default=100_000)
    parser.add_argument("--rays", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=5, help="alternating rounds (default 5)")
    parser.add_argument("--repeats", type=int, default=3, help="timed casts per round and side (default 3)")
    parser.add_argument("--structures", default="bvh,bih,embree" if meshtrace.embree_available else "bvh,bih")
    parser.add_argument("--threads", default=f"1,4,{os.cpu_count()}",
                        help="thread counts, 1 first (default 1, 4 and every hardware thread)")
    parser.add_argument("--out", help="also write the table to this file")
    args = parser.parse_args()
    build = pathlib.Path(args.build)
    tool = build / "meshtrace-cast-rays"
    hardware = os.cpu_count()

    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        mesh_path = work / "bumpy.ply"
        subprocess.run([str(build / "meshtrace-meshgen"), "--shape", "bumpy-sphere", "--faces", str(args.faces),
                        "-o", str(mesh_path)], check=True, capture_output=True)
        mesh = meshtrace.load(str(mesh_path))
        rng = np.random.default_rng(2024)
        lo, hi = mesh.vertices.min(axis=0), mesh.vertices.max(axis=0)
        centre, size = (lo + hi) / 2, float((hi - lo).max())
        origins = (centre + rng.normal(size=(args.rays, 3)) * 2 * size).astype(np.float32)
        aims = rng.uniform(lo, hi, size=(args.rays, 3))
        directions = (aims - origins).astype(np.float32)
        rays_file = work / "rays.f32"
        with open(rays_file, "wb") as f:
            f.write(origins.astype("<f4").tobytes())
            f.write(directions.astype("<f4").tobytes())

        load_before = os.getloadavg()[0]
        rows = []
        for structure in args.structures.split(","):
            scene = meshtrace.build(mesh, structure)
            for threads in [int(t) for t in args.threads.split(",")]:
                cpp, py = [], []
                for _ in range(args.rounds):
                    t, cpp_hits = cpp_times(tool, mesh_path, structure, rays_file, threads, args.repeats)
                    cpp += t
                    t, py_hits = python_times(scene, origins, directions, threads, args.repeats)
                    py += t
                    if cpp_hits != py_hits:
                        sys.exit(f"{structure}: the C++ cast found {cpp_hits} hits, the module {py_hits}")
                rows.append((structure, threads, median(cpp), median(py), py_hits))
                print(f"{structure} {threads} threads: C++ {median(cpp):.1f} ms, Python {median(py):.1f} ms",
                      file=sys.stderr)
        load_after = os.getloadavg()[0]

    lines = [f"Python module against C++ casting: {args.faces} faces (bumpy sphere), {args.rays} random rays aimed at "
             f"its box, one call; medians of {args.rounds} alternating rounds of {args.repeats} casts; "
             f"{hardware} hardware threads; load average {load_before:.1f} before, {load_after:.1f} after.", "",
             "| structure | threads | C++ ms | Python ms | Python / C++ | Mrays/s (Python) | Python's speed-up on N threads |",
             "|---|---|---|---|---|---|---|"]
    single = {s: p for s, t, c, p, h in rows if t == 1}
    for structure, threads, cpp, py, hits in rows:
        speedup = ""
        if threads != 1:
            s = single[structure] / py
            speedup = f"{s:.2f} x = {s / threads:.2f} N"
        lines.append(f"| {structure} | {threads} | {cpp:.1f} | {py:.1f} | {py / cpp:.3f} | {args.rays / py / 1000:.2f} "
                     f"| {speedup} |")
    text = "\n".join(lines) + "\n"
    print(text)
    if args.out:
        pathlib.Path(args.out).write_text(text)


if __name__ == "__main__":
    main()
