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


def threads_suffix(t):
    """How a figure's name says the thread count it was measured with."""
    return f" ({t} thread)" if t == 1 else f" ({t} threads)"


class Report:
    def __init__(self, figures, threads, scaling_size):
        self.f = figures
        self.threads = threads
        self.scaling_size = scaling_size
        self.sizes = sorted({k[1] for k in figures if k[0] == "mesh"})
        self.lines = []
        self.targets = []  # (target, figure text, met: True/False/None)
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

    # -- sections ---------------------------------------------------------------------
    def casting(self):
        e = "embree"
        self.out("## Casting against Embree 3 (1024 x 1024 primary rays of the default view)")
        self.out()
        self.out("Closest hit: `findClosestHit` against `rtcIntersect1` on the same rays. Shadow: `shadowOpacity` "
                 "(light (3, 3, 3) to just before each primary hit, the shaded face ignored, stopping once the "
                 "opacity reaches 1) against `rtcOccluded1` (stops at the first blocker). Most primary rays of the "
                 "default view miss the scene box; the 'hitting rays' rows repeat the closest-hit query on the rays "
                 "that reach a face; the 'opaque' columns repeat the shadow query with every surface opaque, so that "
                 "`shadowOpacity` too stops at the first blocker. Agreement is checked before any figure is printed "
                 "(hit or miss, and t within 1e-4 relative, on at least 99.9 % of the rays).")
        self.out()
        rows = self.thread_rows(e, ["closest Mrays/s ours", "closest Mrays/s Embree", "closest ours/Embree",
                                    "closest Mrays/s ours, hitting rays", "closest Mrays/s Embree, hitting rays",
                                    "closest ours/Embree, hitting rays", "shadow Mrays/s ours",
                                    "shadow Mrays/s Embree", "shadow ours/Embree", "shadow Mrays/s ours, opaque",
                                    "shadow ours/Embree, opaque"])
        self.table(["mesh faces", "threads", "closest ours Mrays/s", "closest Embree Mrays/s", "ratio",
                    "hitting ours Mrays/s", "hitting Embree Mrays/s", "ratio",
                    "shadow ours Mrays/s", "shadow Embree Mrays/s", "ratio",
                    "shadow ours, opaque Mrays/s", "ratio, opaque"], rows)
        rows = []
        for n in self.sizes:
            rows.append([faces_label(n), fmt(self.get(e, n, "primary rays")),
                         fmt(self.get(e, n, "primary rays hitting a face")),
                         f"{fmt(self.get(e, n, 'hit agreement %'), 6)} %",
                         f"{fmt(self.get(e, n, 'shadow agreement %'), 6)} %"])
        self.table(["mesh faces", "primary rays", "rays hitting a face", "hits agreeing with Embree",
                    "shadow rays agreeing with Embree"], rows)
        for n in self.sizes:
            r = self.get(e, n, "closest ours/Embree (1 thread)")
            if n >= 100000:
                self.target(f"Closest hit >= 0.75 x `rtcIntersect1`, 1 thread, {faces_label(n)} faces (aim 1 x)",
                            f"{fmt(r)} x", None if r is None else r >= 0.75)
        for n in self.sizes:
            r = self.get(e, n, "shadow ours/Embree (1 thread)")
            self.target(f"Shadow >= 0.3 x `rtcOccluded1`, 1 thread, {faces_label(n)} faces (aim 0.5 x)",
                        f"{fmt(r)} x", None if r is None else r >= 0.3)
        self.casting_fitted_depth()

    def casting_fitted_depth(self):
        """The same queries with a depth limit that suits each mesh size (section embree-depth)."""
        e = "embree-depth"
        if not any(k[0] == e for k in self.f):
            return
        self.out("### With a depth limit that suits the mesh")
        self.out()
        self.out("The panel's depth limit of 20 stops the 1 000 000-face tree at about 30 faces per leaf. The same "
                 "1-thread comparison with the depth limit that suits each size (the leaf limit stays 3); the "
                 "other figures of this page use the panel's defaults.")
        self.out()
        rows = []
        s = " (1 thread)"
        for n in self.sizes:
            depth = self.get(e, n, "depth limit")
            if depth is None:
                continue
            rows.append([faces_label(n), fmt(depth),
                         fmt(self.get(e, n, "closest ours/Embree" + s)),
                         fmt(self.get(e, n, "closest ours/Embree, hitting rays" + s)),
                         fmt(self.get(e, n, "shadow ours/Embree" + s)),
                         fmt(self.get(e, n, "shadow ours/Embree, opaque" + s)),
                         fmt(self.get(e, n, "BIH faces per non-empty leaf")),
                         fmt(self.get(e, n, "BIH bytes/face in all"))])
        self.table(["mesh faces", "depth limit", "closest ratio", "hitting ratio", "shadow ratio",
                    "shadow ratio, opaque", "faces per non-empty leaf", "BIH bytes/face in all"], rows)

    def build(self):
        e = "embree"
        self.out("## BIH build against Embree's scene commit (default build quality)")
        self.out()
        rows = []
        for n in self.sizes:
            build = self.get(e, n, "BIH build ms")
            c1 = self.get(e, n, "Embree commit ms (1 thread)")
            ca = self.get(e, n, "Embree commit ms (all threads)")
            build_all = self.get(e, n, "BIH build ms (all threads)")
            rows.append([faces_label(n), fmt(self.get(e, n, "faces (merged)")), fmt(build),
                         fmt(self.get(e, n, "BIH build faces/s")),
                         f"{fmt(c1)} (CPU/wall {fmt(self.get(e, n, 'Embree commit CPU/wall (1 thread)'), 2)})",
                         fmt(ratio(c1, build)),
                         fmt(build_all),
                         f"{fmt(ca)} (CPU/wall {fmt(self.get(e, n, 'Embree commit CPU/wall (all threads)'), 2)})",
                         fmt(ratio(ca, build_all)),
                         fmt(self.get(e, n, "BIH bytes/face")),
                         fmt(self.get(e, n, "BIH bytes/face in all")),
                         fmt(self.get(e, n, "BIH faces per non-empty leaf")),
                         fmt(self.get(e, n, "BIH largest leaf"))])
            self.target(f"BIH build faster than Embree's commit (1-thread device), {faces_label(n)} faces",
                        f"{fmt(build)} ms vs {fmt(c1)} ms", None if not (build and c1) else build < c1)
            if n >= 1000000:
                self.target(f"BIH build of {faces_label(n)} faces under 0.3 s on one thread", f"{fmt(build)} ms",
                            None if build is None else build < 300)
            bpf = self.get(e, n, "BIH bytes/face in all")
            if bpf is None:
                bpf = self.get(e, n, "BIH bytes/face")
            self.target(f"BIH at most 32 bytes per face in all, {faces_label(n)} faces", f"{fmt(bpf)} B",
                        None if bpf is None else bpf <= 32)
        self.table(["mesh faces", "faces with floor", "BIH build ms", "BIH faces/s", "Embree 1 thread ms",
                    "speed vs Embree 1 thread", f"BIH build {self.threads} threads ms", f"Embree {self.threads} threads ms",
                    f"speed vs Embree, both {self.threads} threads",
                    "BIH bytes/face, nodes", "BIH bytes/face in all (nodes + leaf corner copy)",
                    "faces per non-empty leaf", "largest leaf"], rows)
        self.out("The tree is built with the panel's defaults (at most 3 faces per leaf, depth limit 20); below the "
                 "depth limit leaves hold more than 3 faces, which is why the bytes per face fall and the casting "
                 "slows down as the mesh grows.")
        self.out()

    def bvh(self):
        """The eight-wide BVH against Embree on the same scene and rays (meshtrace-compare-embree)."""
        e = "embree"
        if not any(self.get(e, n, "BVH build ms (1 thread)") for n in self.sizes):
            return
        self.out("## The BVH against Embree 3")
        self.out()
        self.out("The eight-wide BVH (`accel/bvh_build.h`: binned SAH, leaves of up to 8 faces with the BIH's "
                 "leaf-ordered corners and triangle test) on the same scene and rays as above: closest hits against "
                 "`rtcIntersect1`, shadows against `rtcOccluded1` with the default materials and with every surface "
                 "opaque (then both stop at the first blocker), the build from the file order against the commit. "
                 "Checked first: agreement with Embree, the closest distances against the BIH's bit for bit, and "
                 "all threads against one.")
        self.out()
        rows = self.thread_rows(e, ["BVH closest Mrays/s", "BVH closest Embree Mrays/s", "BVH closest /Embree",
                                    "BVH closest Mrays/s, hitting rays", "BVH closest /Embree, hitting rays",
                                    "BVH shadow /Embree, default materials", "BVH shadow Mrays/s, opaque",
                                    "BVH shadow Embree Mrays/s", "BVH shadow /Embree, opaque",
                                    "BVH closest, counting / plain time"])
        self.table(["mesh faces", "threads", "closest BVH Mrays/s", "closest Embree Mrays/s", "ratio",
                    "hitting BVH Mrays/s", "ratio", "shadow ratio, default materials",
                    "shadow BVH, opaque Mrays/s", "shadow Embree Mrays/s", "ratio, opaque",
                    "counting / plain time"], rows)
        rows = []
        for n in self.sizes:
            b1 = self.get(e, n, "BVH build ms (1 thread)")
            ba = self.get(e, n, "BVH build ms (all threads)")
            c1 = self.get(e, n, "Embree commit ms (1 thread)")
            ca = self.get(e, n, "Embree commit ms (all threads)")
            rows.append([faces_label(n), fmt(b1), fmt(c1), fmt(ratio(c1, b1)), fmt(ba), fmt(ca), fmt(ratio(ca, ba)),
                         fmt(self.get(e, n, "BVH bytes/face in all")), fmt(self.get(e, n, "Embree bytes/face")),
                         fmt(self.get(e, n, "BVH inner nodes per hitting primary ray")),
                         fmt(self.get(e, n, "BVH face tests per hitting primary ray")),
                         fmt(self.get(e, n, "BVH inner nodes per shadow ray")),
                         fmt(self.get(e, n, "BVH face tests per shadow ray")),
                         f"{fmt(self.get(e, n, 'BVH closest distances equal to the BIH' + chr(39) + 's %'), 6)} %"])
            if n >= 100000:
                for t in (1, self.threads):
                    s = threads_suffix(t)
                    if t == 1:
                        r = self.get(e, n, "BVH closest /Embree" + s)
                        self.target(f"BVH closest hit >= 1.0 x `rtcIntersect1`, 1 thread, {faces_label(n)} faces "
                                    f"(floor 0.8 x)", f"{fmt(r)} x", None if r is None else r >= 1.0)
                        r = self.get(e, n, "BVH shadow /Embree, opaque" + s)
                        self.target(f"BVH shadow >= 1.0 x `rtcOccluded1`, opaque, 1 thread, {faces_label(n)} faces "
                                    f"(floor 0.8 x)", f"{fmt(r)} x", None if r is None else r >= 1.0)
            if n >= 1000000:
                self.target(f"BVH build of {faces_label(n)} faces no slower than Embree's commit, 1 thread",
                            f"{fmt(b1)} ms vs {fmt(c1)} ms", None if not (b1 and c1) else b1 <= c1)
                self.target(f"BVH build of {faces_label(n)} faces no slower than Embree's commit, "
                            f"{self.threads} threads", f"{fmt(ba)} ms vs {fmt(ca)} ms",
                            None if not (ba and ca) else ba <= ca)
        self.table(["mesh faces", "BVH build ms, 1 thread", "Embree 1 thread ms", "speed", f"BVH build ms, "
                    f"{self.threads} threads", f"Embree {self.threads} threads ms", "speed", "BVH bytes/face",
                    "Embree bytes/face", "inner nodes per hitting ray", "face tests per hitting ray",
                    "inner nodes per shadow ray", "face tests per shadow ray", "closest distances equal to the BIH's"],
                   rows)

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
        for n in self.sizes:
            rows.append([faces_label(n), fmt(self.get("mesh", n, "file MB"))] +
                        [fmt(self.get("load", n, k)) for k in columns])
        self.table(["mesh faces", "file MB"] + columns, rows)
        for n in self.sizes:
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
        for n in self.sizes:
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

        n = self.sizes[0]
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
        n = self.sizes[-1]
        self.out("## Memory")
        self.out()
        self.table(["figure", "value"],
                   [[f"peak resident memory, {faces_label(n)}-face render (1024 x 1024), {MODE_NAMES[mode]}",
                     f"{fmt(self.get('memory', n, name))} MB"]
                    for mode, name in [("bih", "peak RSS MB")] + [(k, f"{k} peak RSS MB") for k in self.modes[1:]]] +
                   [[f"BIH bytes per face in all, {faces_label(k)} faces",
                     f"{fmt(self.get('embree', k, 'BIH bytes/face in all'))} B"] for k in self.sizes])

    def render(self, cpu, commit):
        body = self.lines
        self.lines = []
        self.out("# Benchmark results")
        self.out()
        self.out(f"One run of `bench/run.sh` on {cpu}; {datetime.date.today().isoformat()}, commit {commit}. "
                 f"Meshes: `meshtrace-meshgen --shape bumpy-sphere --seed 1`, in the default view with the "
                 f"98-face floor; \"all threads\" = {self.threads}.")
        self.out()
        start = self.get("machine", 0, "load average at start")
        end = self.get("machine", 0, "load average at end")
        if start is not None:
            self.out(f"Load average (1 minute) of the machine when the run started: {fmt(start)}; when it ended: "
                     f"{fmt(end)}. Figures on all threads are only as good as the cores were free.")
            self.out()
        self.out("## Targets")
        self.out()
        rows = []
        for text, value, met in self.targets:
            rows.append([text, value, "yes" if met else ("no" if met is False else "not measured")])
        self.table(["target", "figure", "met"], rows)
        self.lines += body
        return "\n".join(self.lines)


def key_results(report, commit):
    """The short table of ratios that bench/README.md carries."""
    e = "embree"
    t = report.threads
    lines = [f"From the committed run (commit {commit}); ratios are meshtrace over the reference, higher is better.", "",
             "| mesh faces | closest hit vs `rtcIntersect1` (1 thread) | shadow vs `rtcOccluded1` (1 thread) "
             f"| BIH build vs Embree commit (1 thread) | whole render vs POV-Ray ({t} threads, wall) "
             "| whole render vs POV-Ray (1 thread, wall) | loading vs read-twice floor |",
             "|---|---|---|---|---|---|---|"]
    for n in report.sizes:
        build = report.get(e, n, "BIH build ms")
        c1 = report.get(e, n, "Embree commit ms (1 thread)")
        cells = [faces_label(n),
                 fmt(report.get(e, n, "closest ours/Embree (1 thread)")),
                 fmt(report.get(e, n, "shadow ours/Embree (1 thread)")),
                 fmt(ratio(c1, build))]
        for threads in (t, 1):
            ours = report.get("render", n, f"meshtrace bih {threads} threads wall s")
            pov = report.get("render", n, f"povray {threads} threads wall s")
            cells.append(fmt(ratio(pov, ours)))
        load = report.get("load", n, "load ms")
        floor = report.get("load", n, "read twice ms")
        cells.append(fmt(ratio(floor, load)))
        lines.append("| " + " | ".join(cells) + " |")
    lines.append("")
    rows = dict(report.scaling_rows.get("bih", []))
    base = rows.get(1)
    top = max(rows) if rows else None
    big = report.sizes[-1]
    small = report.sizes[0]
    brute = report.get("brute", small, f"meshtrace brute {t} threads render ms")
    bih = report.get("brute", small, f"meshtrace bih {t} threads render ms")
    if base and top and rows.get(top):
        lines.append(f"- Scaling ({faces_label(report.scaling_size)} faces): {fmt(base / rows[top])} x on {top} threads "
                     f"({fmt(base / rows[top] / top)} N).")
    lines.append(f"- BIH build of {faces_label(big)} faces: {fmt(report.get(e, big, 'BIH build ms'))} ms on one thread; "
                 f"BIH {fmt(report.get(e, big, 'BIH bytes/face in all'))} bytes per face in all.")
    lines.append(f"- Peak resident memory of the {faces_label(big)}-face render: "
                 f"{fmt(report.get('memory', big, 'peak RSS MB'))} MB.")
    if brute and bih:
        lines.append(f"- Brute force against BIH on {faces_label(small)} faces: {fmt(brute / bih)} x slower.")
    for m in report.modes[1:]:
        cells = []
        for n in report.sizes:
            bih_wall = report.get("render", n, f"meshtrace bih {t} threads wall s")
            mode_wall = report.get("render", n, f"meshtrace {m} {t} threads wall s")
            cells.append(f"{fmt(ratio(bih_wall, mode_wall))} ({faces_label(n)})")
        lines.append(f"- Whole render in the {MODE_NAMES[m]} mode against the BIH mode ({t} threads, wall, "
                     f"higher is faster): " + ", ".join(cells) + ".")
    return "\n".join(lines)


def update_readme(path, text):
    begin, end = "<!-- key results: written by bench/run.sh -->", "<!-- end of key results -->"
    with open(path) as f:
        readme = f.read()
    if begin not in readme or end not in readme:
        return
    head = readme[:readme.index(begin) + len(begin)]
    tail = readme[readme.index(end):]
    with open(path, "w") as f:
        f.write(head + "\n" + text + "\n" + tail)


def chart(report, data_prefix, png):
    """Two panels: ours over the reference per mesh size, and the scaling curve."""
    ratios = data_prefix + "_ratios.dat"
    e = "embree"
    with open(ratios, "w") as f:
        f.write("# size closest shadow build render" + "".join(f" render-{m}" for m in report.modes[1:]) +
                " bvh-closest bvh-shadow-opaque bvh-build\n")
        for n in report.sizes:
            c1 = report.get(e, n, "Embree commit ms (1 thread)")
            b = report.get(e, n, "BIH build ms")
            ours = report.get("render", n, f"meshtrace bih {report.threads} threads wall s")
            pov = report.get("render", n, f"povray {report.threads} threads wall s")
            vals = [report.get(e, n, "closest ours/Embree (1 thread)"),
                    report.get(e, n, "shadow ours/Embree (1 thread)"),
                    ratio(c1, b),
                    ratio(pov, ours)]
            vals += [ratio(pov, report.get("render", n, f"meshtrace {m} {report.threads} threads wall s"))
                     for m in report.modes[1:]]
            vals += [report.get(e, n, "BVH closest /Embree (1 thread)"),
                     report.get(e, n, "BVH shadow /Embree, opaque (1 thread)"),
                     ratio(c1, report.get(e, n, "BVH build ms (1 thread)"))]
            f.write(f'"{faces_label(n)}" ' + " ".join("NaN" if v is None else f"{v:.6g}" for v in vals) + "\n")
    scaling_files = []
    for m, rows in report.scaling_rows.items():
        path = f"{data_prefix}_scaling_{m}.dat"
        base = dict(rows).get(1)
        with open(path, "w") as f:
            for t, r in rows:
                if base and r:
                    f.write(f"{t} {base / r:.6g}\n")
        scaling_files.append((m, path))
    extra_bars = "".join(f'     "" using {6 + i} title "whole render speed, {MODE_NAMES[m]} mode / POV-Ray '
                         f'({report.threads} threads)", \\\n' for i, m in enumerate(report.modes[1:]))
    first_bvh = 6 + len(report.modes) - 1
    bvh_bars = (f'     "" using {first_bvh} title "BVH closest hit / Embree (1 thread)", \\\n'
                f'     "" using {first_bvh + 1} title "BVH shadow, opaque / Embree (1 thread)", \\\n'
                f'     "" using {first_bvh + 2} title "BVH build speed / Embree commit (1 thread)" lc rgb "#8c564b", \\\n')
    curves = "".join(f'"{path}" using 1:2 with linespoints lw 2 pt 7 title "{MODE_NAMES[m]}", '
                     for m, path in scaling_files)
    script = f"""
set terminal pngcairo size 1400,640 font "sans,11"
set output "{png}"
set multiplot layout 1,2
set title "meshtrace over the reference (higher is better; 1 = parity)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set logscale y 2
set yrange [0.05:*]
set grid ytics
set key below
set xrange [-0.6:{len(report.sizes) - 0.4}]
set xlabel "mesh faces"
set ylabel "ratio"
plot "{ratios}" using 2:xtic(1) title "BIH closest hit / Embree (1 thread)", \\
     "" using 3 title "BIH shadow / Embree (1 thread)", \\
     "" using 4 title "BIH build speed / Embree commit (1 thread)", \\
     "" using 5 title "whole render speed, BIH mode / POV-Ray ({report.threads} threads)", \\
{extra_bars}{bvh_bars}     1 with lines lc rgb "black" dt 2 notitle
unset logscale y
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
    a = p.parse_args()

    figures = read_figures(a.tsv)
    report = Report(figures, a.threads, a.scaling_size)
    report.casting()
    report.build()
    report.bvh()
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
    if a.readme:
        update_readme(a.readme, key_results(report, commit))
    return 0


if __name__ == "__main__":
    sys.exit(main())
