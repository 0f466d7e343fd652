#!/usr/bin/env python3
"""Turns the figures of bench/run.sh (one TSV: section, faces, name, value) into
bench/results/results.md (every figure, the ratios, and whether each target is met)
and bench/results/chart.png (gnuplot)."""

import argparse
import datetime
import os
import subprocess
import sys


def read_figures(path):
    figures = {}
    with open(path) as f:
        for line in f:
            cols = line.rstrip("\n").split("\t")
            if len(cols) != 4 or cols[3] == "":
                continue
            try:
                figures[(cols[0], int(cols[1]), cols[2])] = float(cols[3])
            except ValueError:
                pass
    return figures


def fmt(v, digits=3):
    if v is None:
        return "n/a"
    if v == 0:
        return "0"
    if abs(v) >= 1000:
        return f"{v:,.0f}"
    return f"{v:.{digits}g}"


def ratio(a, b, scale=1):
    """a * scale / b, or None when either figure is missing or zero."""
    return a * scale / b if a and b else None


def faces_label(n):
    return f"{n:,}".replace(",", " ")


MODE_NAMES = {"bih": "BIH", "bvh": "BVH", "embree": "Embree"}
RAY_SETS = ["primary", "shadow", "ao", "diffuse"]
CORPUS_ORDER = ["bunny", "gargoyle", "alex_crlf", "kitten_longlines", "cessna"]


def threads_suffix(t):
    """How a figure's name says the thread count it was measured with."""
    return f" ({t} thread)" if t == 1 else f" ({t} threads)"


class Report:
    def __init__(self, figures, threads, scaling_size):
        self.f = figures
        self.threads = threads
        self.scaling_size = scaling_size
        self.sizes = sorted({k[1] for k in figures if k[0] == "mesh"})
        # The sizes of the whole renders and of the loading figures (the largest meshes
        # have ray sets and builds only).
        self.render_sizes = [n for n in self.sizes
                             if any(k[0] in ("render", "load") and k[1] == n for k in figures)] or self.sizes[:1]
        self.lines = []
        self.targets = []  # (target, figure text, met: True/False/None)
        # Targets with a figure per mesh: (text, [(mesh label, value)], target, floor).
        self.target_rows = []
        self.memory_target = []
        # The ray-traced modes the run rendered with, the BIH first.
        self.modes = [m for m in MODE_NAMES
                      if any(k[0] == "render" and k[2].startswith(f"meshtrace {m} ") for k in figures)] or ["bih"]
        self.scaling_rows = {}

    def get(self, section, n, name):
        return self.f.get((section, n, name))

    def out(self, text=""):
        self.lines.append(text)

    def table(self, header, rows):
        self.out("| " + " | ".join(header) + " |")
        self.out("|" + "|".join("---" for _ in header) + "|")
        for row in rows:
            self.out("| " + " | ".join(row) + " |")
        self.out()

    def target(self, text, value_text, met):
        self.targets.append((text, value_text, met))

    def thread_rows(self, section, names):
        """A row per mesh size and thread count (1, then all): the faces, the threads and each named figure."""
        rows = []
        for n in self.sizes:
            for t in (1, self.threads):
                rows.append([faces_label(n), str(t)] + [fmt(self.get(section, n, name + threads_suffix(t)))
                                                        for name in names])
        return rows

    # -- the ray sets -------------------------------------------------------------------
    def rayset_meshes(self, view="framed"):
        """The meshes of the ray-set figures: (section, key, label), the generated sizes first."""
        section = f"raysets-{view}"
        meshes = [(section, n, f"{faces_label(n)} faces") for n in self.sizes
                  if any(k[0] == section and k[1] == n for k in self.f)]
        if view == "framed":
            labels = {k[1]: k[2][len("mesh:"):] for k in self.f if k[0] == "corpus" and k[2].startswith("mesh:")}
            for n in sorted(labels, key=lambda n: CORPUS_ORDER.index(labels[n]) if labels[n] in CORPUS_ORDER else 99):
                if any(k[0] == "raysets-corpus" and k[1] == n for k in self.f):
                    meshes.append(("raysets-corpus", n, f"{labels[n]} ({faces_label(n)} faces)"))
        return meshes

    def raysets(self):
        framed = self.rayset_meshes("framed")
        default = self.rayset_meshes("default")
        if not framed and not default:
            self.out("## Ray sets")
            self.out()
            self.out("`meshtrace-bench-raysets` was not available in this run (a build without Embree 3?); no ray-set, "
                     "casting or build figures.")
            self.out()
            return
        self.out("## Ray sets through the BIH, the BVH and Embree 3")
        self.out()
        self.out("Every set of `trace/ray_sets.h` cast through the batch caster (`trace/cast_batch.h`) on the same rays: "
                 "`primary` (the render's camera rays, closest hit), `shadow` (from each primary hit to the light, "
                 "first blocker), `ao` (8 cosine-distributed rays per hit, a tenth of the scene box's diagonal long, "
                 "first blocker), `diffuse` (one cosine-distributed ray per hit, unbounded, closest hit). Embree is "
                 "`rtcIntersect1` / `rtcOccluded1` with its own records (the reference every ratio divides by), "
                 "and again with `RTC_SCENE_FLAG_ROBUST` (the robust row, the like-for-like reference for exact "
                 "hits). Ratios are ours over Embree's speed, higher is better: the median of per-run ratios of runs "
                 "in which the structures alternate. Framed: the mesh as \"Fit view\" frames it in the start-up "
                 "window (`bench/compare_scene.h`); the start-up view's rows follow, labelled as such.")
        self.out()
        for view, meshes in (("framed", framed), ("default", default)):
            if not meshes:
                continue
            title = "framed meshes" if view == "framed" else "the start-up (default) view"
            self.out(f"### Casting, {title}")
            self.out()
            rows = []
            for section, n, label in meshes:
                for kind in RAY_SETS:
                    for t in (1, self.threads):
                        s = threads_suffix(t)
                        g = lambda name: self.get(section, n, name)
                        share = g(f"{kind} share hitting a face %")
                        if share is None:
                            share = g(f"{kind} share blocked %")
                        if g(f"{kind} bvh Mrays/s{s}") is None:
                            continue
                        rows.append([label, kind, str(t), fmt(g(f"{kind} rays")), f"{fmt(share)} %",
                                     fmt(g(f"{kind} bih Mrays/s{s}")), fmt(g(f"{kind} bvh Mrays/s{s}")),
                                     fmt(g(f"{kind} embree Mrays/s{s}")), fmt(g(f"{kind} embree robust Mrays/s{s}")),
                                     fmt(g(f"{kind} bih /Embree{s}")), fmt(g(f"{kind} bvh /Embree{s}")),
                                     fmt(g(f"{kind} bih /Embree robust{s}")), fmt(g(f"{kind} bvh /Embree robust{s}"))])
            self.table(["mesh", "ray set", "threads", "rays", "hitting / blocked", "BIH Mrays/s", "BVH Mrays/s",
                        "Embree Mrays/s", "Embree robust Mrays/s", "BIH / Embree", "BVH / Embree",
                        "BIH / robust", "BVH / robust"], rows)
        self.rayset_checks(framed + default)
        self.rayset_costs(framed)
        self.rayset_builds(framed)
        self.rayset_targets(framed)

    def rayset_checks(self, meshes):
        self.out("### Checks before the figures")
        self.out()
        self.out("No figure of a mesh is printed unless every structure gives the same results on 1 and on all "
                 "threads, the BIH and the BVH give the same distances bit for bit and the same first blockers, and "
                 "each agrees with Embree (hit or miss and the distance within 1e-4 relative; blocked or not) on at "
                 "least 99.9 % of the rays. The BIH and the BVH are exact (the faces and records brute force finds, "
                 "`tests/cast_batch_test.cpp`); Embree's float test leaks through an edge now and then.")
        self.out()
        rows = []
        for section, n, label in meshes:
            view = "start-up view" if section == "raysets-default" else "framed"
            for kind in RAY_SETS:
                g = lambda name: self.get(section, n, name)
                if g(f"{kind} rays") is None:
                    continue
                rows.append([label, view, kind, fmt(g(f"{kind} rays")), f"{fmt(g(f'{kind} bih and bvh equal %'), 6)} %",
                             f"{fmt(g(f'{kind} bih agreement with Embree %'), 6)} %",
                             f"{fmt(g(f'{kind} bvh agreement with Embree %'), 6)} %",
                             f"{fmt(g(f'{kind} embree robust agreement with Embree %'), 6)} %"])
        self.table(["mesh", "view", "ray set", "rays", "BIH and BVH equal", "BIH agreeing with Embree",
                    "BVH agreeing with Embree", "Embree robust agreeing with Embree"], rows)

    def rayset_costs(self, meshes):
        self.out("### Cost per ray (framed)")
        self.out()
        self.out("The counted queries of the BIH and the BVH: inner nodes whose children were tested, leaves whose "
                 "faces were tested, triangle tests, per ray of each set.")
        self.out()
        rows = []
        for section, n, label in meshes:
            for kind in RAY_SETS:
                g = lambda name: self.get(section, n, name)
                if g(f"{kind} bvh inner nodes per ray") is None:
                    continue
                rows.append([label, kind] + [fmt(g(f"{kind} {w} {c} per ray")) for w in ("bih", "bvh")
                                             for c in ("inner nodes", "leaves", "triangle tests")])
        self.table(["mesh", "ray set", "BIH inner nodes", "BIH leaves", "BIH triangle tests", "BVH inner nodes",
                    "BVH leaves", "BVH triangle tests"], rows)

    def rayset_builds(self, meshes):
        self.out("### Builds against Embree's commit, and memory")
        self.out()
        self.out("Each build from the input's face order, alternating with the others, the median of the runs; "
                 "Embree's figure is `rtcCommitScene` alone, at its default build quality, on a device with that "
                 "many threads. Bytes per face: the tree's nodes and leaf corners, or what Embree's device allocated "
                 "for the scene (its memory monitor; the shared vertex and index buffers are not counted). Peak: the "
                 "benchmark process's peak resident memory for that mesh (the scene, its copies in every structure "
                 "and the ray sets).")
        self.out()
        rows = []
        for section, n, label in meshes:
            g = lambda name: self.get(section, n, name)
            for t in (1, self.threads):
                s = threads_suffix(t)
                rows.append([label, str(t), fmt(g(f"bih build ms{s}")), fmt(g(f"bvh build ms{s}")),
                             fmt(g(f"embree build ms{s}")), fmt(g(f"embree robust build ms{s}")),
                             fmt(g(f"bih build /Embree commit{s}")), fmt(g(f"bvh build /Embree commit{s}")),
                             fmt(g("bih bytes/face")), fmt(g("bvh bytes/face")), fmt(g("embree bytes/face")),
                             fmt(g("peak resident MB"))])
        self.table(["mesh", "threads", "BIH ms", "BVH ms", "Embree ms", "Embree robust ms", "BIH speed / Embree",
                    "BVH speed / Embree", "BIH B/face", "BVH B/face", "Embree B/face", "peak MB"], rows)

    def bunny(self):
        if not any(k[0] == "bunny" for k in self.f):
            return
        self.out("## The framed corpus bunny, BVH mode against Embree mode")
        self.out()
        self.out("`meshtrace-render -m bvh` and `-m embree` on `bunny.m`, 512 x 512, framed with `--fit`, default "
                 "materials, the two modes alternating run by run: the pixel loop (the printed render time less the "
                 "build) and the whole printed time. The ratio is the Embree mode's time over the BVH mode's (higher "
                 "is better for the BVH).")
        self.out()
        rows = []
        for t in (1, self.threads):
            loop = self.get("bunny", t, "bvh over embree, pixel loop")
            rows.append([str(t), fmt(self.get("bunny", t, "bvh pixel loop ms")),
                         fmt(self.get("bunny", t, "embree pixel loop ms")), fmt(loop),
                         fmt(self.get("bunny", t, "bvh over embree, build included"))])
            self.target_rows.append((f"Whole render, framed corpus bunny, BVH mode / Embree mode, {t} thread(s)",
                                     [("bunny", loop)], 1.0, 0.9))
        self.table(["threads", "BVH pixel loop ms", "Embree pixel loop ms", "BVH / Embree, pixel loop",
                    "BVH / Embree, build included"], rows)

    def rayset_targets(self, meshes):
        """The casting, build and memory targets, per framed mesh (the table is written by render())."""
        def per_mesh(name, only=None):
            return [(label, self.get(section, n, name)) for section, n, label in meshes
                    if only is None or (section != "raysets-corpus" and n in only)]
        s1 = threads_suffix(1)
        sa = threads_suffix(self.threads)
        self.target_rows += [
            ("BVH, `primary` framed, closest hit / Embree (1 thread)", per_mesh("primary bvh /Embree" + s1), 1.0, 0.85),
            ("BVH, `diffuse`, closest hit / Embree (1 thread)", per_mesh("diffuse bvh /Embree" + s1), 1.0, 0.85),
            ("BVH, `shadow`, first blocker / Embree (1 thread)", per_mesh("shadow bvh /Embree" + s1), 1.0, 0.8),
            ("BVH, `ao`, first blocker / Embree (1 thread)", per_mesh("ao bvh /Embree" + s1), 1.0, 0.8),
            ("BIH, `primary` framed / Embree (1 thread)", per_mesh("primary bih /Embree" + s1), 0.6, 0.45),
            ("BIH, `diffuse` / Embree (1 thread)", per_mesh("diffuse bih /Embree" + s1), 0.6, 0.45),
            ("BIH, `shadow` / Embree (1 thread)", per_mesh("shadow bih /Embree" + s1), 0.5, 0.35),
            ("BIH, `ao` / Embree (1 thread)", per_mesh("ao bih /Embree" + s1), 0.5, 0.35),
            (f"BVH build speed / Embree commit, 1 M and 10 M faces, {self.threads} threads",
             per_mesh("bvh build /Embree commit" + sa, only=(1000000, 10000000)), 1.0, 0.8),
            ("BVH build speed / Embree commit, 1 thread", per_mesh("bvh build /Embree commit" + s1), 1.0, 0.9),
        ]
        self.memory_target = per_mesh("bvh bytes/face")

    def loading(self):
        self.out("## Loading")
        self.out()
        keys = sorted({k[2] for k in self.f if k[0] == "load"})
        if not keys:
            self.out("The loader's benchmark was not available in this run; no loading figures.")
            self.out()
            self.target("Loading within 2 x of the two-pass read floor; 1 000 000 faces under 0.5 s",
                        "not measured", None)
            return
        # The loader benchmark's "name: value" lines; these are the ones it prints.
        known = ["load ms", "read twice ms", "load / read twice", "load MB/s", "load Mfaces/s"]
        columns = [k for k in known if k in keys] or [k for k in keys if k not in ("faces", "file MB")]
        rows = []
        for n in self.render_sizes:
            rows.append([faces_label(n), fmt(self.get("mesh", n, "file MB"))] +
                        [fmt(self.get("load", n, k)) for k in columns])
        self.table(["mesh faces", "file MB"] + columns, rows)
        for n in self.render_sizes:
            load = self.get("load", n, "load ms")
            floor = self.get("load", n, "read twice ms")
            if load is not None and floor:
                self.target(f"Loading within 2 x of the two-pass read floor, {faces_label(n)} faces",
                            f"{fmt(load / floor)} x ({fmt(load)} ms vs {fmt(floor)} ms)", load / floor <= 2)
            if n >= 1000000:
                self.target(f"Loading {faces_label(n)} faces under 0.5 s", f"{fmt(load)} ms",
                            None if load is None else load < 500)

    def whole_render(self):
        self.out("## Whole render against POV-Ray 3.7 (1024 x 1024, depth 5, default materials)")
        self.out()
        self.out("Wall-clock of the whole process, median of several runs after a warm-up: `meshtrace-render -m bih` "
                 "(reads the `.m` file, builds the scene, the BIH and the image, writes the PNG) against `povray` on "
                 "the same triangles written as `mesh2` (parses the scene, renders, writes the PNG). POV-Ray's parse "
                 "and trace times as it reports them; meshtrace's BIH build and render times as it prints them "
                 "(the render time includes the build).")
        self.out()
        rows = []
        for n in self.render_sizes:
            for t in (self.threads, 1):
                pov = self.get("render", n, f"povray {t} threads wall s")
                pov_trace_s = self.get("render", n, f"povray {t} threads trace s")
                for m in self.modes:
                    ours = self.get("render", n, f"meshtrace {m} {t} threads wall s")
                    ours_render_ms = self.get("render", n, f"meshtrace {m} {t} threads render ms")
                    rows.append([faces_label(n), str(t), MODE_NAMES[m], fmt(ours),
                                 fmt(self.get("render", n, f"meshtrace {m} {t} threads build ms")),
                                 fmt(ours_render_ms),
                                 fmt(pov), fmt(self.get("render", n, f"povray {t} threads parse s")),
                                 fmt(pov_trace_s),
                                 fmt(ratio(pov, ours)),
                                 fmt(ratio(pov_trace_s, ours_render_ms, 1e3))])
                ours = self.get("render", n, f"meshtrace bih {t} threads wall s")
                self.target(f"Whole render faster than POV-Ray, {faces_label(n)} faces, {t} thread(s)",
                            f"{fmt(ratio(pov, ours))} x faster",
                            None if not (pov and ours) else ours < pov)
        empty = self.get("render", 0, "povray empty scene wall s")
        if empty is not None:
            self.out(f"POV-Ray's wall-clock includes a fixed start-up and shut-down cost: {fmt(empty)} s for an empty "
                     "scene. The last column compares the tracing alone: POV-Ray's trace time against meshtrace's "
                     "printed render time (the hierarchy's build included).")
            self.out()
        if len(self.modes) > 1:
            self.out("The rows per mode are `meshtrace-render -m bih`, `-m bvh` (our eight-wide BVH) and `-m embree` "
                     "(Embree 3's `rtcIntersect1` and `rtcOccluded1`) on the same scene and shading; the POV-Ray "
                     "columns repeat on each mode's row. The target is the BIH's.")
            self.out()
        self.table(["mesh faces", "threads", "mode", "meshtrace wall s", "build ms", "render ms (incl. build)",
                    "POV-Ray wall s", "POV-Ray parse s", "POV-Ray trace s", "POV-Ray / meshtrace, wall",
                    "POV-Ray trace / meshtrace render"], rows)

        n = self.render_sizes[0]
        t = self.threads
        brute = self.get("brute", n, f"meshtrace brute {t} threads render ms")
        self.out(f"### Brute force against the hierarchies ({faces_label(n)} faces, {t} threads)")
        self.out()
        rows = [["brute force", fmt(brute), fmt(self.get("brute", n, f"meshtrace brute {t} threads wall s")), ""]]
        for m in self.modes:
            r = self.get("brute", n, f"meshtrace {m} {t} threads render ms")
            rows.append([f"{MODE_NAMES[m]} (build included)", fmt(r),
                         fmt(self.get("brute", n, f"meshtrace {m} {t} threads wall s")), fmt(ratio(brute, r))])
        self.table(["mode", "render ms", "wall s", "brute / mode"], rows)

    def scaling(self):
        for m in self.modes:
            self.scaling_mode(m, "scaling" if m == "bih" else f"scaling-{m}")

    def scaling_mode(self, mode, section):
        n = self.scaling_size
        counts = sorted({int(k[2].split()[1]) for k in self.f if k[0] == section and k[2].endswith("render ms")})
        if not counts:
            return
        self.out(f"## Scaling ({faces_label(n)} faces, 1024 x 1024, depth 5, {MODE_NAMES[mode]})")
        self.out()
        base = self.get(section, n, "threads 1 render ms")
        base_loop = None
        if base is not None:
            base_loop = base - (self.get(section, n, "threads 1 build ms") or 0)
        rows = []
        for t in counts:
            r = self.get(section, n, f"threads {t} render ms")
            b = self.get(section, n, f"threads {t} build ms") or 0
            speed = ratio(base, r)
            loop_speed = base_loop / (r - b) if base_loop and r and r > b else None
            rows.append([str(t), fmt(r), fmt(b), fmt(speed), fmt(loop_speed),
                         fmt(ratio(speed, t))])
            if t > 1 and mode == "bih":
                self.target(f"Scaling >= 0.85 x N, {t} threads", f"{fmt(speed)} x ({fmt(ratio(speed, t))} N)",
                            None if speed is None else speed >= 0.85 * t)
        self.table(["threads", "render ms (incl. build)", "build ms", "speed-up", "speed-up of the pixel loop",
                    "speed-up / threads"], rows)
        self.scaling_rows[mode] = [(t, self.get(section, n, f"threads {t} render ms")) for t in counts]

    def memory(self):
        n = self.render_sizes[-1]
        self.out("## Memory")
        self.out()
        rows = [[f"peak resident memory, {faces_label(n)}-face render (1024 x 1024), {MODE_NAMES[mode]}",
                 f"{fmt(self.get('memory', n, name))} MB"]
                for mode, name in [("bih", "peak RSS MB")] + [(k, f"{k} peak RSS MB") for k in self.modes[1:]]]
        for section, k, label in self.rayset_meshes("framed"):
            rows.append([f"bytes per face, {label}: BIH, BVH, Embree",
                         " / ".join(f"{fmt(self.get(section, k, w + ' bytes/face'))} B" for w in ("bih", "bvh", "embree"))])
        self.table(["figure", "value"], rows)

    def targets_of_this_round(self):
        """The casting, build, render and memory targets: one row each, the figure of every mesh, and whether
        the target (or only its floor) is met on all of them."""
        rows = []
        for text, values, target, floor in self.target_rows:
            measured = [(label, v) for label, v in values if v is not None]
            if not measured:
                rows.append([text, f"{fmt(target)} x", f"{fmt(floor)} x", "not measured", "not measured"])
                continue
            low = min(v for _, v in measured)
            verdict = "met" if low >= target else ("floor met, target not" if low >= floor else "no")
            cells = "; ".join(f"{label} {fmt(v)}" for label, v in measured)
            rows.append([text, f"{fmt(target)} x", f"{fmt(floor)} x", cells, verdict])
        if self.memory_target:
            measured = [(label, v) for label, v in self.memory_target if v is not None]
            worst = max((v for _, v in measured), default=None)
            rows.append(["Memory of the BVH, bytes per face", "at most 40", "", "; ".join(
                f"{label} {fmt(v)}" for label, v in measured) or "not measured",
                         "not measured" if worst is None else ("met" if worst <= 40 else "no")])
        self.out("Ours over Embree on the same rays (1 thread unless said), medians of alternating runs; \"met\" when "
                 "every mesh reaches the target, \"floor met\" when every mesh reaches the floor.")
        self.out()
        self.table(["target", "target", "floor", "figures", "met"], rows)

    def render(self, cpu, commit):
        body = self.lines
        self.lines = []
        self.out("# Benchmark results")
        self.out()
        self.out(f"One run of `bench/run.sh` on {cpu}; {datetime.date.today().isoformat()}, commit {commit}. "
                 f"Meshes: `meshtrace-meshgen --shape bumpy-sphere --seed 1` and the corpus meshes, with the 98-face "
                 f"floor; \"all threads\" = {self.threads}.")
        self.out()
        start = self.get("machine", 0, "load average at start")
        end = self.get("machine", 0, "load average at end")
        if start is not None:
            minutes = self.get("machine", 0, "run minutes")
            took = f" The run took {fmt(minutes, 2)} minutes." if minutes else ""
            self.out(f"Load average (1 minute) of the machine when the run started: {fmt(start)}; when it ended: "
                     f"{fmt(end)}. Figures on all threads are only as good as the cores were free.{took}")
            self.out()
        self.out("## Targets")
        self.out()
        self.targets_of_this_round()
        if self.targets:
            self.out("Targets of earlier rounds, measured again:")
            self.out()
            rows = []
            for text, value, met in self.targets:
                rows.append([text, value, "yes" if met else ("no" if met is False else "not measured")])
            self.table(["target", "figure", "met"], rows)
        self.lines += body
        return "\n".join(self.lines)


def span(values):
    """'a' or 'a to b' over the figures that were measured."""
    v = [x for x in values if x is not None]
    if not v:
        return "n/a"
    lo, hi = min(v), max(v)
    return fmt(lo) if fmt(lo) == fmt(hi) else f"{fmt(lo)} to {fmt(hi)}"


def key_results(report, commit):
    """The key results that bench/README.md and docs/performance.md carry."""
    t = report.threads
    s1 = threads_suffix(1)
    start = report.get("machine", 0, "load average at start")
    end = report.get("machine", 0, "load average at end")
    load = f", load average {fmt(start)} at the start and {fmt(end)} at the end" if start is not None else ""
    lines = [f"From the committed run (commit {commit}, {t} threads{load}). Ratios are ours over Embree 3 "
             "(`rtcIntersect1` / `rtcOccluded1`, its default mode) on the same rays, one thread, the median of "
             "alternating runs; higher is better. Meshes framed as \"Fit view\" frames them; "
             "`bench/results/results.md` has every figure.", ""]
    header = ["mesh"] + [f"{w} `{k}`" for w in ("BVH", "BIH") for k in RAY_SETS] + \
             ["BVH build, 1 thread", f"BVH build, {t} threads", "BVH bytes/face"]
    lines.append("| " + " | ".join(header) + " |")
    lines.append("|" + "|".join("---" for _ in header) + "|")
    framed = report.rayset_meshes("framed")
    for section, n, label in framed:
        g = lambda name: report.get(section, n, name)
        cells = [label] + [fmt(g(f"{k} {w} /Embree{s1}")) for w in ("bvh", "bih") for k in RAY_SETS]
        cells += [fmt(g(f"bvh build /Embree commit{s1}")), fmt(g(f"bvh build /Embree commit{threads_suffix(t)}")),
                  fmt(g("bvh bytes/face"))]
        lines.append("| " + " | ".join(cells) + " |")
    lines.append("")
    if framed:
        robust = [f"`{k}` {span(report.get(sec, n, f'{k} bvh /Embree robust{s1}') for sec, n, _ in framed)}"
                  for k in RAY_SETS]
        lines.append("- The BVH against Embree's robust mode (`RTC_SCENE_FLAG_ROBUST`, the like-for-like reference for "
                     "exact hits), one thread, over the framed meshes: " + ", ".join(robust) + ".")
        many = [f"`{k}` {span(report.get(sec, n, f'{k} bvh /Embree{threads_suffix(t)}') for sec, n, _ in framed)}"
                for k in RAY_SETS]
        lines.append(f"- The BVH on {t} threads against Embree on {t} threads: " + ", ".join(many) + ".")
    default = report.rayset_meshes("default")
    if default:
        rows = [f"`{k}` {span(report.get(sec, n, f'{k} bvh /Embree{s1}') for sec, n, _ in default)}"
                for k in ("primary", "shadow")]
        lines.append("- The start-up (default) view, where most primary rays miss the scene box, BVH over Embree, one "
                     "thread: " + ", ".join(rows) + ".")
    bunny = [(tt, report.get("bunny", tt, "bvh over embree, pixel loop")) for tt in (1, t)]
    if any(v is not None for _, v in bunny):
        lines.append("- Whole render of the framed corpus bunny (512 x 512), the BVH mode over the Embree mode, pixel "
                     "loop: " + ", ".join(f"{fmt(v)} on {tt} thread{'s' if tt > 1 else ''}" for tt, v in bunny) + ".")
    cells = []
    for n in report.render_sizes:
        ours = report.get("render", n, f"meshtrace bih {t} threads wall s")
        pov = report.get("render", n, f"povray {t} threads wall s")
        cells.append(f"{fmt(ratio(pov, ours))} ({faces_label(n)})")
    if any(not c.startswith("n/a") for c in cells):
        lines.append(f"- Whole render in the BIH mode against POV-Ray 3.7 (default view, {t} threads, wall, times "
                     "faster): " + ", ".join(cells) + ".")
    rows = dict(report.scaling_rows.get("bih", []))
    base = rows.get(1)
    top = max(rows) if rows else None
    if base and top and rows.get(top):
        lines.append(f"- Scaling of the BIH render ({faces_label(report.scaling_size)} faces): {fmt(base / rows[top])} x "
                     f"on {top} threads ({fmt(base / rows[top] / top)} N).")
    big = report.render_sizes[-1]
    peak = report.get("memory", big, "bvh peak RSS MB")
    if peak is not None:
        lines.append(f"- Peak resident memory of the {faces_label(big)}-face render in the BVH mode: {fmt(peak)} MB.")
    return "\n".join(lines)


def summary(report, commit):
    """The README's short form: per ray set and structure, the span over the framed meshes."""
    t = report.threads
    s1, st = threads_suffix(1), threads_suffix(t)
    framed = report.rayset_meshes("framed")
    if not framed:
        return "No ray-set figures in this run."
    start = report.get("machine", 0, "load average at start")
    end = report.get("machine", 0, "load average at end")
    load = f", load average {fmt(start)} at the start and {fmt(end)} at the end" if start is not None else ""
    sizes = ", ".join(label for _, _, label in framed)
    lines = [f"Measured by `bash bench/run.sh` (commit {commit}, {t} threads{load}) on the same rays for every "
             f"structure, over the framed meshes ({sizes}); each cell is the lowest to the highest ratio of ours "
             "over Embree 3 in its default mode (higher is better, 1 = as fast).", ""]
    header = ["structure, threads"] + [f"`{k}`" for k in RAY_SETS]
    lines.append("| " + " | ".join(header) + " |")
    lines.append("|" + "|".join("---" for _ in header) + "|")
    for w, label in (("bvh", "BVH"), ("bih", "BIH")):
        for suffix, tt in ((s1, 1), (st, t)):
            cells = [span(report.get(sec, n, f"{k} {w} /Embree{suffix}") for sec, n, _ in framed) for k in RAY_SETS]
            lines.append(f"| {label}, {tt} thread{'s' if tt > 1 else ''} | " + " | ".join(cells) + " |")
    cells = [span(report.get(sec, n, f"{k} bvh /Embree robust{s1}") for sec, n, _ in framed) for k in RAY_SETS]
    lines.append("| BVH over Embree's robust mode, 1 thread | " + " | ".join(cells) + " |")
    lines.append("")
    generated = [(sec, n) for sec, n, _ in framed if sec == "raysets-framed"]
    if generated:
        builds = [" / ".join(fmt(report.get(sec, n, f"bvh build /Embree commit{suffix}")) for sec, n in generated) +
                  f" x on {tt} thread{'s' if tt > 1 else ''}" for suffix, tt in ((s1, 1), (st, t))]
        lines.append("- The BVH's build over Embree's commit at " +
                     " / ".join(faces_label(n) for _, n in generated) + " faces: " + ", ".join(builds) + "; " +
                     f"{span(report.get(sec, n, 'bvh bytes/face') for sec, n, _ in framed)} bytes per face.")
    bunny = [(tt, report.get("bunny", tt, "bvh over embree, pixel loop")) for tt in (1, t)]
    if any(v is not None for _, v in bunny):
        lines.append("- The whole render of the framed corpus bunny (512 x 512), the BVH mode over the Embree mode, "
                     "pixel loop: " + ", ".join(f"{fmt(v)} on {tt} thread{'s' if tt > 1 else ''}"
                                                for tt, v in bunny) + ".")
    return "\n".join(lines)


SUMMARY_MARKERS = ("<!-- performance summary: written by bench/run.sh -->", "<!-- end of performance summary -->")


def update_readme(path, text, markers=("<!-- key results: written by bench/run.sh -->", "<!-- end of key results -->")):
    begin, end = markers
    with open(path) as f:
        readme = f.read()
    if begin not in readme or end not in readme:
        return
    head = readme[:readme.index(begin) + len(begin)]
    tail = readme[readme.index(end):]
    with open(path, "w") as f:
        f.write(head + "\n" + text + "\n" + tail)


def chart(report, data_prefix, png):
    """Two panels: ours over Embree per framed mesh and ray set (1 thread), and the scaling curve."""
    ratios = data_prefix + "_ratios.dat"
    s1 = threads_suffix(1)
    series = [(w, k) for w in ("bvh", "bih") for k in RAY_SETS]
    meshes = report.rayset_meshes("framed")
    with open(ratios, "w") as f:
        f.write("# mesh " + " ".join(f"{w}-{k}" for w, k in series) + "\n")
        for section, n, label in meshes:
            vals = [report.get(section, n, f"{k} {w} /Embree{s1}") for w, k in series]
            short = label.split(" (")[0]
            f.write(f'"{short}" ' + " ".join("NaN" if v is None else f"{v:.6g}" for v in vals) + "\n")
    scaling_files = []
    for m, rows in report.scaling_rows.items():
        path = f"{data_prefix}_scaling_{m}.dat"
        base = dict(rows).get(1)
        with open(path, "w") as f:
            for t, r in rows:
                if base and r:
                    f.write(f"{t} {base / r:.6g}\n")
        scaling_files.append((m, path))
    bars = ", \\\n".join(f'     "{ratios}" using {2 + i}{":xtic(1)" if i == 0 else ""} title "{w.upper()} {k}"'
                          for i, (w, k) in enumerate(series))
    curves = "".join(f'"{path}" using 1:2 with linespoints lw 2 pt 7 title "{MODE_NAMES[m]}", '
                     for m, path in scaling_files)
    script = f"""
set terminal pngcairo size 1600,640 font "sans,11" noenhanced
set output "{png}"
set multiplot layout 1,2
set title "Ours over Embree 3 on the same rays, framed meshes, 1 thread (1 = parity)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set logscale y 2
set yrange [0.1:2]
set grid ytics
set key below
set xtics rotate by -30
set xrange [-0.6:{max(len(meshes), 1) - 0.4}]
set ylabel "speed ratio"
plot \\
{bars}, \\
     1 with lines lc rgb "black" dt 2 notitle
unset logscale y
set xtics norotate
set style data linespoints
set title "Scaling of the 1024 x 1024 render ({faces_label(report.scaling_size)} faces)"
set xlabel "threads"
set ylabel "speed-up over 1 thread"
set xrange [0:*]
set yrange [0:*]
set key inside top left
plot {curves}\\
     x with lines dt 2 lc rgb "gray" title "ideal", \\
     0.85*x with lines dt 3 lc rgb "red" title "target 0.85 N"
unset multiplot
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--tsv", required=True)
    p.add_argument("--threads", type=int, required=True)
    p.add_argument("--scaling-size", type=int, required=True)
    p.add_argument("--cpu", default="this machine")
    p.add_argument("--markdown", required=True)
    p.add_argument("--chart-data", required=True)
    p.add_argument("--chart", required=True)
    p.add_argument("--readme", help="README whose key-results block is rewritten")
    p.add_argument("--performance", help="a second page whose key-results block is rewritten (docs/performance.md)")
    p.add_argument("--summary", help="a page whose short performance summary is rewritten (the top README.md)")
    a = p.parse_args()

    figures = read_figures(a.tsv)
    report = Report(figures, a.threads, a.scaling_size)
    report.raysets()
    report.bunny()
    report.loading()
    report.whole_render()
    report.scaling()
    report.memory()
    commit = os.environ.get("BENCH_COMMIT", "")
    try:
        commit = commit or subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                                cwd=os.path.dirname(os.path.abspath(__file__))).stdout.strip() or "unknown"
    except OSError:
        commit = "unknown"
    text = report.render(a.cpu, commit)
    with open(a.markdown, "w") as f:
        f.write(text + "\n")
    chart(report, a.chart_data, a.chart)
    for page in (a.readme, a.performance):
        if page and os.path.exists(page):
            update_readme(page, key_results(report, commit))
    if a.summary and os.path.exists(a.summary):
        update_readme(a.summary, summary(report, commit), SUMMARY_MARKERS)
    return 0


if __name__ == "__main__":
    sys.exit(main())
