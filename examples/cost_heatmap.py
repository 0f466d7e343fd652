#!/usr/bin/env python3
"""The cost of each camera ray (inner nodes visited plus triangle tests) as a heatmap PNG.

    export PYTHONPATH=$PWD/build/python
    python3 examples/cost_heatmap.py [MESH] [--structure bvh] [--size 256] [--out cost.png]

MESH defaults to Models/torus.m, framed as "Fit view" frames it. The rays are the render's
primary rays over its scene (the mesh and the floor in eye space); the image uses
matplotlib where it is installed,
otherwise the module's turbo colour map and PNG writer (the program's own heatmap).
"""
import argparse
import pathlib

import numpy as np

import meshtrace

TORUS = pathlib.Path(__file__).resolve().parents[1] / "Models" / "torus.m"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mesh", nargs="?", default=str(TORUS))
    parser.add_argument("--structure", default="bvh", choices=["brute", "bih", "bvh"])
    parser.add_argument("--size", type=int, default=256)
    parser.add_argument("--out", default="cost.png")
    args = parser.parse_args()

    eye = meshtrace.eye_scene(args.mesh, fit=True)
    scene = meshtrace.build(eye, args.structure)
    origin, directions = meshtrace.camera_rays(args.size, args.size)
    hits = scene.intersect(origin, directions, counters=True)
    cost = hits["nodes"].astype(np.int64) + hits["tests"]
    print(f"{args.structure}: {len(eye)} faces, {cost.size} rays, cost per ray mean {cost.mean():.2f}, "
          f"top {cost.max()} (inner nodes + triangle tests)")
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        fig, ax = plt.subplots(figsize=(6, 5))
        shown = ax.imshow(cost, origin="lower", cmap="turbo")
        fig.colorbar(shown, label="inner nodes + triangle tests")
        ax.set_title(f"{pathlib.Path(args.mesh).name}, {args.structure}")
        ax.set_axis_off()
        fig.savefig(args.out, dpi=100)
        print(f"wrote {args.out} (matplotlib)")
    except ImportError:
        meshtrace.write_png(args.out, meshtrace.turbo(cost / max(int(cost.max()), 1)))
        print(f"wrote {args.out} (the module's PNG writer)")


if __name__ == "__main__":
    main()
