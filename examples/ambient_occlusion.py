#!/usr/bin/env python3
"""Ambient occlusion of a mesh through every structure: rays/s and mean inner nodes per ray.

    export PYTHONPATH=$PWD/build/python
    python3 examples/ambient_occlusion.py [MESH] [--size 256] [--out ao.png]

MESH defaults to the corpus bunny (../shared/corpus/meshes/bunny.m), framed as "Fit view"
frames it (`meshtrace-render --fit`). The scene is the render's (the mesh and the floor, in
eye space); the rays are the benchmark's ao set: 8 cosine-distributed rays over the
hemisphere of each primary hit, a tenth of the scene's diagonal long.
"""
import argparse
import pathlib
import sys
import time

import numpy as np

import meshtrace

BUNNY = pathlib.Path(__file__).resolve().parents[1].parent / "shared" / "corpus" / "meshes" / "bunny.m"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mesh", nargs="?", default=str(BUNNY))
    parser.add_argument("--size", type=int, default=256, help="image width and height (default 256)")
    parser.add_argument("--out", default="ao.png", help="the occlusion image (default ao.png)")
    args = parser.parse_args()
    if not pathlib.Path(args.mesh).exists():
        sys.exit(f"{args.mesh}: no such mesh (the corpus is in ../shared/corpus/meshes/)")

    eye = meshtrace.eye_scene(args.mesh, fit=True)
    structures = ["bih", "bvh"] + (["embree"] if meshtrace.embree_available else [])
    if len(eye) <= 20_000:
        structures.insert(0, "brute")
    print(f"{args.mesh}: {len(eye)} faces with the floor, {args.size} x {args.size} pixels")
    image = None
    for structure in structures:
        scene = meshtrace.build(eye, structure)
        ao = meshtrace.ray_set("ao", scene, args.size, args.size, seed=1)
        # The counted cast first: it is also the warm-up (the process's first cast starts
        # the casting threads, which the timed cast of the first structure would pay for).
        counted = scene.occluded(ao["origins"], ao["directions"], ao["tmin"], ao["tmax"], counters=True)
        start = time.perf_counter()
        blocked = scene.occluded(ao["origins"], ao["directions"], ao["tmin"], ao["tmax"])
        seconds = time.perf_counter() - start
        assert (counted["occluded"] == blocked).all()
        nodes = "-" if structure in ("brute", "embree") else f"{counted['nodes'].mean():.2f}"
        print(f"{structure:>7}: build {scene.stats['build_ms']:8.2f} ms, {len(blocked) / seconds / 1e6:7.2f} Mrays/s, "
              f"inner nodes per ray {nodes:>6}, blocked {blocked.mean():.3f}")
        if image is None:
            # Per pixel: the share of its rays that escape (pixels that miss stay black).
            open_sky = np.bincount(ao["pixel"], weights=~blocked, minlength=args.size * args.size)
            count = np.bincount(ao["pixel"], minlength=args.size * args.size)
            image = np.where(count > 0, open_sky / np.maximum(count, 1), 0).reshape(args.size, args.size)
    meshtrace.write_png(args.out, image)
    print(f"wrote {args.out}")


if __name__ == "__main__":
    main()
