#!/usr/bin/env python3
"""End-to-end tests of the window program under X: start-up, shortcuts, mouse
navigation, the panel's "File :" field and "Load Model", Esc.

    window_test.py BINARY CASE [--screenshot PATH] [--render-tool PATH]
"""

import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from guitest import (PANEL_WIDTH, TITLE, App, Image, box_mesh, check, fail, is_background, is_blue,  # noqa: E402
                     is_coloured, is_green, is_grid, is_red, is_scene, is_white)

VIEW_W, VIEW_H = 1024 - PANEL_WIDTH, 768
# Where the default scene lands (perspective 45 degrees, aspect 774 / 768 of the
# view itself, world at (0, -0.4, -5), unit cube recentred on its origin):
CUBE = (283, 362, 491, 570)        # front face of the cube and its edges, x0, y0, x1, y1: a square
CUBE_INNER = (CUBE[0] + 10, CUBE[1] + 10, CUBE[2] - 10, CUBE[3] - 10)  # clear of its edges
GRID_LEFT = (0, 400, 270, 540)     # floor grid left of the cube
RED_TIP = (480, 440, 530, 475)     # head of the x axis, just right of the cube
GREEN_TIP = (372, 335, 402, 366)   # head of the y axis, above the cube


def count(img, predicate, box):
    return img.count(predicate, *box)


def area(box):
    return (box[2] - box[0]) * (box[3] - box[1])


def grid_rows(img):
    return img.rows_where(is_grid, *GRID_LEFT, minimum=3)


def panel_bands(img):
    """Rows of the panel's blue widgets (headers, fields, buttons) in a column clear
    of labels, top to bottom: (y0, y1, kind) with kind header, frame or button."""
    x = VIEW_W + 220
    bands, start = [], None
    def blue(r, g, b):
        return b - r > 25
    def text(r, g, b):  # a label's or a value's glyphs over a widget ("File :" shows a path)
        return min(r, g, b) > 110
    for y in range(img.height + 1):
        inside = y < img.height and (blue(*img.at(x, y)) or (start is not None and text(*img.at(x, y))))
        if inside and start is None:
            start = y
        elif not inside and start is not None:
            greens = [img.at(x, yy)[1] for yy in range(start, y) if blue(*img.at(x, yy))]
            g = sum(greens) / len(greens)
            kind = "frame" if g < 53 else "header" if g < 65 else "button"
            bands.append((start, y, kind))
            start = None
    return bands


def case_startup(app, screenshot):
    check(app.title() == TITLE, "title is %r" % TITLE)
    check(app.geometry() == (1024, 768), "window is 1024 x 768")
    check(app.position() == (0, 0), "at (0, 0)")
    img = app.shot("startup")
    check((img.width, img.height) == (1024, 768), "screenshot is 1024 x 768")
    check(is_background(*img.at(100, 100)), "clear colour 0.3 grey above the floor")
    check(count(img, is_grid, GRID_LEFT) > 500, "floor grid lines drawn in light grey")
    check(len(grid_rows(img)) > 40, "the grid spans the floor's depth")
    check(count(img, is_scene, CUBE_INNER) > 0.9 * area(CUBE_INNER), "the cube fills the centre")
    check(count(img, is_coloured, CUBE_INNER) > 0.3 * area(CUBE_INNER), "lit and coloured")
    check(count(img, is_coloured, (0, 0, VIEW_W, 300)) < 50, "nothing coloured far above the cube")
    check(count(img, is_red, RED_TIP) >= 3, "red x axis pokes out right of the cube")
    check(count(img, is_green, GREEN_TIP) >= 3, "green y axis pokes out above the cube")
    check(count(img, is_blue, (382, 461, 393, 472)) >= 3, "blue z axis head in front of the cube")
    # The panel strip: dark, never over the 3-D view.
    check(all(v < 30 for v in img.at(1000, 740)), "panel background on the right")
    check(is_background(*img.at(VIEW_W - 2, 100)) and not is_background(*img.at(VIEW_W + 2, 100)),
          "the panel starts right after the view")
    kinds = [k for _, _, k in panel_bands(img)]
    check(kinds[:4] == ["header"] * 4, "rollouts Global Settings, Model, Ray Tracing, Plane at the top")
    check(kinds.count("button") == 1, "one button shown (Generate; Load Model is in the closed Model rollout)")
    check(kinds.count("frame") == 14, "14 value fields (8 materials, 2 pixel counts, 4 integer spinners)")
    check(app.err() == "", "nothing on standard error")
    save_screenshot(img, screenshot)


def save_screenshot(img, path):
    if path:
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        shutil.copy(img.path, path)
        print("wrote " + path)


def case_keys(app, _):
    app.move(200, 150)  # in the view: the keys are shortcuts
    start = app.shot("k0")
    grid0 = count(start, is_grid, GRID_LEFT)

    app.key("g")
    img = app.shot("k-g")
    check(count(img, is_grid, GRID_LEFT) < 10, "g hides the grid")
    app.key("G")
    check(abs(count(app.shot("k-G"), is_grid, GRID_LEFT) - grid0) < 20, "G shows it again")

    app.key("x")
    img = app.shot("k-x")
    check(count(img, is_red, RED_TIP) == 0 and count(img, is_green, GREEN_TIP) == 0, "x hides the axes")
    app.key("x")
    check(count(app.shot("k-x2"), is_red, RED_TIP) >= 3, "x shows them again")

    white0 = count(start, is_white, CUBE)
    app.key("w")
    check(count(app.shot("k-w"), is_white, CUBE) > white0 + 150, "w draws white wireframe over the cube")
    app.key("w")

    corners = [(CUBE[0], CUBE[1]), (CUBE[2], CUBE[1]), (CUBE[0], CUBE[3]), (CUBE[2], CUBE[3])]
    def corner_white(img):
        return sum(count(img, is_white, (x - 8, y - 8, x + 9, y + 9)) for x, y in corners)
    before = corner_white(app.shot("k-w2"))
    app.key("v")
    check(corner_white(app.shot("k-v")) > before + 40, "v draws white points at the cube's corners")
    app.key("v")

    # The boxes lie on the cube's faces; without the filled pass they show whole.
    app.key("f")
    img = app.shot("k-f")
    n = count(img, is_scene, CUBE_INNER)
    check(n < 0.05 * area(CUBE_INNER), "f hides the filled cube (%d pixels of axes left)" % n)
    def red_or_green(r, g, b):
        return is_red(r, g, b) or is_green(r, g, b)
    lines0 = count(img, red_or_green, CUBE)
    app.key("a")
    img = app.shot("k-a")
    check(count(img, red_or_green, CUBE) > lines0 + 300, "a draws the red and green fast boxes")
    app.key("a")
    blue0 = count(img, is_blue, CUBE)
    app.key("s")
    check(count(app.shot("k-s"), is_blue, CUBE) > blue0 + 300, "s draws the blue accurate box")
    app.key("s")
    app.key("f")

    end = app.shot("k-end")
    check(abs(count(end, is_white, CUBE) - white0) < 30 and abs(count(end, is_blue, CUBE) - count(start, is_blue, CUBE)) < 30,
          "every key pressed twice: the picture is back to the start")


def case_navigation(app, _):
    rows0 = grid_rows(app.shot("n0"))
    cube0 = app.shot("n0").count(is_coloured, *CUBE)

    app.drag(1, 380, 200, 380, 300)  # plain left drag: the mesh turns, the floor stays
    img = app.shot("n-left")
    rows = grid_rows(img)
    check(abs(len(rows) - len(rows0)) <= 2 and abs(rows[0] - rows0[0]) <= 2, "a left drag leaves the floor alone")
    check(count(img, is_coloured, (0, 200, VIEW_W, 363)) > 1000, "and turns the cube (its top face shows)")

    app.drag(1, 200, 150, 200, 250, modifier="ctrl")  # Ctrl + left drag: the world turns
    rows = grid_rows(app.shot("n-ctrl"))
    check(len(rows) > len(rows0) + 30, "Ctrl + left drag tilts the floor towards the viewer (%d -> %d rows)"
          % (len(rows0), len(rows)))

    before = app.shot("n-before-scale").count(is_coloured, 0, 0, VIEW_W, VIEW_H)
    app.drag(3, 600, 500, 600, 400)  # right drag up by 100 pixels: scale 1.5
    after = app.shot("n-scale").count(is_coloured, 0, 0, VIEW_W, VIEW_H)
    check(after > 1.6 * before, "a right drag up enlarges the scene (%d -> %d coloured pixels)" % (before, after))
    check(cube0 > 0, "the cube was there to begin with")


def open_model_rollout(app):
    app.move(100, 100)
    app.settle()
    bands = panel_bands(app.shot("p0"))
    model = bands[1]
    app.click(VIEW_W + 60, (model[0] + model[1]) // 2)
    app.move(100, 100)
    app.settle()
    bands = panel_bands(app.shot("p1"))
    kinds = [k for _, _, k in bands]
    if kinds[:4] != ["header", "header", "frame", "button"] or "header" not in kinds[4:]:
        fail("the Model rollout did not open as expected: %s" % kinds[:6])
    return bands[2], bands[3]  # "File :" field, "Load Model" button


def model_rollout_buttons(app):
    """The buttons of the open Model rollout below "Load Model", top to bottom."""
    open_model_rollout(app)
    bands = panel_bands(app.shot("p2"))
    buttons = []
    for band in bands[4:]:
        if band[2] != "button":
            break
        buttons.append(band)
    return buttons


def centre(band, x):
    return x, (band[0] + band[1]) // 2


def case_load_model(app, _):
    width0 = len(app.shot("l0").columns_where(is_coloured, 0, 300, VIEW_W, 620, minimum=3))
    file_field, load_button = open_model_rollout(app)
    app.click(*centre(file_field, VIEW_W + 200))
    app.key("ctrl+a")  # "File :" shows the start-up mesh's path: typing replaces it
    app.type("Models/wide.m")
    app.click(*centre(load_button, VIEW_W + 120))
    app.move(100, 100)
    app.settle()
    width = len(app.shot("l1").columns_where(is_coloured, 0, 300, VIEW_W, 620, minimum=3))
    check(width > 2 * width0, "Load Model shows the new, wider mesh (%d -> %d columns)" % (width0, width))
    check("cannot open" not in app.err(), "no loader error")


def case_text_field_keys(app, _):
    file_field, load_button = open_model_rollout(app)
    start = app.shot("t0")
    grid0 = count(start, is_grid, GRID_LEFT)
    white0 = count(start, is_white, CUBE)
    app.click(*centre(file_field, VIEW_W + 200))
    app.key("ctrl+a")
    app.type("gxwv")
    app.move(VIEW_W + 200, 740)  # pointer stays over the panel, away from the widgets
    app.settle()
    img = app.shot("t1")
    check(abs(count(img, is_grid, GRID_LEFT) - grid0) < 20, "g typed into File : leaves the grid")
    check(count(img, is_red, RED_TIP) >= 3, "x typed into File : leaves the axes")
    check(abs(count(img, is_white, CUBE) - white0) < 30, "w and v typed into File : draw nothing")

    # The typed letters are the path: loading it fails, and the cube stays.
    app.click(*centre(load_button, VIEW_W + 120))
    app.move(100, 100)
    app.settle()
    check('cannot open mesh file "gxwv"' in app.err(), "the letters went into the field: %r" % app.err().strip())
    check(count(app.shot("t2"), is_scene, CUBE_INNER) > 0.9 * area(CUBE_INNER), "a failed load keeps the current mesh")

    # Editing again, then a click in the view gives the keys back to the shortcuts.
    app.click(*centre(file_field, VIEW_W + 200))
    app.type("q")
    app.click(100, 100)
    app.key("g")
    check(count(app.shot("t3"), is_grid, GRID_LEFT) < 10, "after a click in the view, g hides the grid")


def case_escape(app, _):
    app.move(200, 150)
    app.xdotool("key", "Escape")
    status = app.wait_exit(10)
    check(status == 0, "Esc ends the program with status 0 (got %r)" % status)


def case_missing_mesh(app, _):
    check("cannot open mesh file" in app.err() and "nope.m" in app.err(),
          "a missing mesh file is reported: %r" % app.err().strip())
    img = app.shot("missing")
    check(app.geometry() == (1024, 768), "the window opens anyway")
    check(count(img, is_grid, GRID_LEFT) > 500, "with the floor grid")
    check(count(img, is_scene, CUBE_INNER) < 1200, "and no mesh")


def case_generate(app, render_tool):
    os.makedirs(os.path.join(app.dir, "shots"))
    inset = (570, 16, 758, 204)  # inside the inset: 200 x 200 pixels, 10 from the view's top and right edges
    img = app.shot("g0")
    check(count(img, is_background, inset) == area(inset), "no inset before a render")
    bands = panel_bands(img)
    generate = [b for b in bands if b[2] == "button"][-1]
    app.click(*centre(generate, VIEW_W + 120))
    app.move(100, 100)
    deadline = time.time() + 120
    while "Time taken to render : " not in app.out() and time.time() < deadline:
        time.sleep(0.2)
    app.settle(1.0)
    lines = app.out().split("\n")
    check(lines[:2] == ["# of Faces    : 110", "# of Vertices : 72"],
          "the counts of the cube (12 faces, 8 vertices) and the floor (98, 64): %r" % lines[:2])
    check(re.fullmatch(r"Time taken to build BIH Tree : [0-9.e+-]+ miliseconds", lines[2]) is not None and
          re.fullmatch(r"Time taken to render : [0-9.e+-]+ miliseconds", lines[3]) is not None,
          "the BIH build and render timings: %r" % lines[2:4])
    check(lines[4:] == ["", ""], "then an empty line, nothing else: %r" % lines[4:])
    img = app.shot("g1")
    # The render's background is close to the clear colour; its floor and cube are not.
    drawn = count(img, lambda r, g, b: not is_background(r, g, b), inset)
    check(drawn > 1000, "the render shows as the inset at the top right (%d pixels differ)" % drawn)
    # (Under the top edge's arrow of the render frame, which lies beyond the view.)
    check(count(img, lambda r, g, b: not is_background(r, g, b), (0, 12, 550, 300)) < 50,
          "and nowhere else above the scene")
    shots = sorted(os.listdir(os.path.join(app.dir, "shots")))
    check(len(shots) == 1 and re.fullmatch(r"[0-9]{14}\.png", shots[0]) is not None, "one snapshot: %r" % shots)
    if not render_tool:
        fail("no meshtrace-render given")
    reference = os.path.join(app.dir, "reference.png")
    r = subprocess.run([render_tool, "-o", reference], cwd=app.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True, timeout=300)
    check(r.returncode == 0, "meshtrace-render with the same settings runs: %s" % r.stderr.strip())
    ours, theirs = Image(os.path.join(app.dir, "shots", shots[0])), Image(reference)
    check((ours.width, ours.height) == (200, 200), "the snapshot is 200 x 200")
    check((ours.width, ours.height, ours.pixels) == (theirs.width, theirs.height, theirs.pixels),
          "its pixels equal those of meshtrace-render")
    # The other two modes, each followed by frames of the panel: no draw of the
    # panel may read through the mesh's buffers that the export left bound (Mesa
    # reports such a draw as a warning, which fails the test when it closes).
    # The status area grows after a render, which moves "Generate": each press finds
    # the button on a fresh screenshot.
    for key, mode in (("o", "brute force"), ("r", "preview")):
        app.key(key)
        app.click(*centre(generate_button(app.shot("before-" + key)), VIEW_W + 120))
        app.move(100, 100)
        deadline = time.time() + 60
        while len(os.listdir(os.path.join(app.dir, "shots"))) < len(shots) + 1 and time.time() < deadline:
            time.sleep(0.2)
        app.settle(1.0)
        check(len(os.listdir(os.path.join(app.dir, "shots"))) == len(shots) + 1,
              "a %s render ran and wrote its snapshot" % mode)
        shots = os.listdir(os.path.join(app.dir, "shots"))
        check(count(app.shot("g-" + key), lambda r, g, b: not is_background(r, g, b), inset) > 1000,
              "a %s render shows as the inset too" % mode)


def case_first_argument_only(app, _):
    check(app.err() == "", "the first argument is loaded, the second ignored: %r" % app.err().strip())
    width = len(app.shot("args").columns_where(is_coloured, 0, 300, VIEW_W, 620, minimum=3))
    check(width > 350, "the wide mesh of the first argument is shown (%d columns)" % width)


def case_resize(app, _):
    app.xdotool("windowsize", app.window, 800, 600)
    app.settle(1.0)
    check(app.geometry() == (800, 600), "the window is now 800 x 600")
    img = app.shot("resized")
    view = 800 - PANEL_WIDTH
    check(all(v < 30 for v in img.at(797, 300)), "the panel follows the right edge")
    check(is_background(*img.at(view - 2, 40)) and not is_background(*img.at(view + 2, 40)),
          "and the view ends where the panel starts")
    columns = img.columns_where(is_scene, 0, 250, view, 450, minimum=40)
    middle = (columns[0] + columns[-1]) / 2 if columns else -1
    check(abs(middle - view / 2) < 6, "the cube stays centred in the narrower view (%s)" % middle)


def case_browse(app, _):
    """"Browse..." lists the folder in the panel; a click on Models/ enters it and a
    click on a mesh file fills "File :" and loads it (an OBJ, read by extension)."""
    width0 = len(app.shot("b0").columns_where(is_coloured, 0, 300, VIEW_W, 620, minimum=3))
    browse = model_rollout_buttons(app)[0]
    app.click(*centre(browse, VIEW_W + 120))
    app.move(100, 100)
    app.settle()
    # The list: "../", "Models/", then Cancel (the scratch folder holds no mesh files).
    entries = [b for b in panel_bands(app.shot("b1")) if b[2] == "button"]
    check(len(entries) == 3, "the list shows ../, Models/ and Cancel (%d buttons)" % len(entries))
    app.click(*centre(entries[1], VIEW_W + 120))
    app.move(100, 100)
    app.settle()
    # In Models/: "../", cube2.m, wide.m, wide.obj, Cancel.
    entries = [b for b in panel_bands(app.shot("b2")) if b[2] == "button"]
    check(len(entries) == 5, "Models/ lists ../, cube2.m, wide.m, wide.obj and Cancel (%d buttons)" % len(entries))
    app.click(*centre(entries[3], VIEW_W + 120))
    app.move(100, 100)
    app.settle()
    width = len(app.shot("b3").columns_where(is_coloured, 0, 300, VIEW_W, 620, minimum=3))
    check(width > 2 * width0, "the chosen OBJ is loaded: the wider mesh shows (%d -> %d columns)" % (width0, width))
    check(app.err() == "", "no loader message: %r" % app.err().strip())
    # The panel is back, with "File :" where it was.
    kinds = [k for _, _, k in panel_bands(app.shot("b4"))]
    check(kinds[:2] == ["header", "header"] and "frame" in kinds[2:4],
          "the panel is shown again after the choice: %s" % kinds[:6])


FAKE_ZENITY = """#!/bin/sh
# Stands in for zenity's file dialog: records its arguments, answers a path.
printf '%s\\n' "$@" > zenity-args.txt
echo Models/wide.obj
"""


def with_fake_zenity(folder, env):
    """A zenity on PATH that answers at once, and no request for the panel list."""
    bin_dir = os.path.join(folder, "bin")
    os.makedirs(bin_dir)
    path = os.path.join(bin_dir, "zenity")
    with open(path, "w") as f:
        f.write(FAKE_ZENITY)
    os.chmod(path, 0o755)
    env["PATH"] = bin_dir + os.pathsep + env.get("PATH", "")
    del env["MESHTRACE_FILE_CHOOSER"]


def case_browse_dialog(app, _):
    """Where the desktop has zenity, "Browse..." runs it (no shell between) with the
    mesh formats as its filter, and loads the path it answers."""
    width0 = len(app.shot("d0").columns_where(is_coloured, 0, 300, VIEW_W, 620, minimum=3))
    browse = model_rollout_buttons(app)[0]
    app.click(*centre(browse, VIEW_W + 120))
    app.move(100, 100)
    app.settle(1.0)
    with open(os.path.join(app.dir, "zenity-args.txt")) as f:
        args = f.read().splitlines()
    check(args[:2] == ["--file-selection", "--title=Load Model"], "zenity is asked for a file: %s" % args[:2])
    check(any(a.startswith("--file-filter=Mesh files |") and "*.obj" in a and "*.PLY" in a and "*.glb" in a
              for a in args), "filtered to the mesh formats in both cases: %s" % args)
    width = len(app.shot("d1").columns_where(is_coloured, 0, 300, VIEW_W, 620, minimum=3))
    check(width > 2 * width0, "the path it answers is loaded (%d -> %d columns)" % (width0, width))
    check(app.err() == "", "no loader message: %r" % app.err().strip())


def obj_of(m_text):
    """The same mesh as OBJ text: v lines, then f lines of the .m file's faces."""
    out = []
    for line in m_text.splitlines():
        words = line.split()
        if words[:1] == ["Vertex"]:
            out.append("v %s %s %s" % tuple(words[2:5]))
        elif words[:1] == ["Face"]:
            out.append("f %s %s %s" % tuple(words[2:5]))
    return "\n".join(out) + "\n"


def mesh_rows(img):
    return img.rows_where(is_coloured, 0, 0, VIEW_W, img.height, minimum=2)


def red_width(img):
    """Columns of the axes gizmo's red x arrow (the mesh's faces hidden)."""
    cols = img.columns_where(is_red, 0, 0, VIEW_W, VIEW_H, minimum=1)
    return cols[-1] - cols[0] + 1 if cols else 0


def case_framing(app, _):
    """--fit, Home and "Fit view" frame the corpus bunny (about 0.15 units high) through its
    own transform: it fills 70 to 85 % of the view's height, also after three wheel steps
    (which once made Home do nothing), after a turn of the scene and in orthographic
    projection, where the floor seen edge-on is one line and the bunny stands on it; the
    scene keeps its scale, so the axes gizmo keeps its size."""
    def framed(name, what):
        rows = mesh_rows(app.shot(name))
        check(0.7 * 768 < len(rows) <= 0.85 * 768, "%s: %d of 768 rows" % (what, len(rows)))
        middle = (rows[0] + rows[-1]) / 2
        check(abs(middle - 768 / 2) < 0.05 * 768, "centred (rows %d to %d)" % (rows[0], rows[-1]))
        return rows
    def gizmo(name):
        app.key("f", "x")  # the faces hidden, the axes shown: the gizmo alone is coloured
        width = red_width(app.shot(name))
        app.key("f", "x")
        return width
    app.click(100, 100)
    app.key("x")  # the axes hidden: only the bunny is coloured
    start = framed("f-start", "--fit frames the bunny at start-up")
    # 0.6 units of x arrow at the world's distance 5, 45 degrees over 768 rows: 111 pixels.
    width0 = gizmo("f-gizmo0")
    check(abs(width0 - 111) <= 8, "the gizmo has the size of the unframed scene (%d pixels of x arrow)" % width0)

    for _ in range(3):
        app.click(380, 300, button=4)  # wheel steps: the bunny moves away
    rows = mesh_rows(app.shot("f-wheel"))
    check(len(rows) < len(start) - 15, "three wheel steps move the bunny away (%d rows)" % len(rows))
    app.key("Home")
    app.move(100, 100)
    rows = framed("f-home", "after three wheel steps Home frames it again")
    check(abs(len(rows) - len(start)) <= 2, "as large as --fit framed it (%d, %d rows)" % (len(start), len(rows)))
    width = gizmo("f-gizmo1")
    check(abs(width - width0) <= 2, "the gizmo keeps its size (%d -> %d pixels)" % (width0, width))

    app.key("p", "Home")
    img = app.shot("f-ortho")
    rows = framed("f-ortho", "orthographic: Home frames it")
    floor = img.rows_where(is_grid, 0, 0, VIEW_W, VIEW_H, minimum=40)
    check(0 < len(floor) <= 3, "the floor, seen edge-on, is one line (rows %s)" % floor)
    # Its lowest faces are dark in this light: anything drawn but the grid, above the caption.
    drawn = img.rows_where(is_scene, 0, 0, VIEW_W, floor[0], minimum=2)
    check(abs(drawn[-1] - floor[0]) <= 2, "the bunny's lowest point stands on it (row %d, floor %d)"
          % (drawn[-1], floor[0]))
    app.key("p")

    # A turn of the scene, then the button beside "Generate", in sight without a rollout.
    app.drag(1, 300, 300, 420, 380, modifier="ctrl")
    gen = generate_button(app.shot("f-turned"))
    app.click(*centre(gen, VIEW_W + 200))  # "Fit view"
    app.move(100, 100)
    framed("f-button", "\"Fit view\" frames the turned bunny")


# ---- status area, preview shape, inset ------------------------------------------------

def is_error_text(r, g, b):  # the status area's and the log's error colour (1, 0.42, 0.36)
    return r > 200 and 70 < g < 145 and 55 < b < 130


def is_frame(r, g, b):       # the inset's frame, 0.85 grey
    return abs(r - 217) <= 4 and abs(g - 217) <= 4 and abs(b - 217) <= 4


def is_caption(r, g, b):     # the caption's text, white while the render is current
    return r >= 250 and g >= 250 and b >= 250


def is_dim_caption(r, g, b):  # and grey once the scene has changed
    return abs(r - 140) <= 6 and abs(g - 140) <= 6 and abs(b - 140) <= 6


def generate_button(img):
    return [b for b in panel_bands(img) if b[2] == "button"][-1]


def foot(img):
    """The panel's foot above "Generate", the last row: the status area."""
    gen = generate_button(img)
    return (VIEW_W, gen[0] - 110, img.width, gen[0])


def value_fields(app):
    app.move(100, 100)
    app.settle()
    return [b for b in panel_bands(app.shot("fields")) if b[2] == "frame"]


def set_field(app, band, text):
    """Types `text` over the value of a number field and commits it with Return (a click
    into a number field selects all of its text, which the typing then replaces)."""
    app.click(*centre(band, VIEW_W + 200))
    if text.startswith("-"):  # xdotool type would read it as an option
        app.key("minus")
        text = text[1:]
    app.type(text)
    app.key("Return")


def set_fields(app, band, texts):
    """Types each of `texts` over a run of number fields from the one of `band` on, Tab
    going from one to the next (and selecting its text), and commits the last with Return."""
    app.click(*centre(band, VIEW_W + 200))
    for k, text in enumerate(texts):
        if k > 0:
            app.xdotool("key", "Tab")
            app.settle(0.2)
        app.xdotool("type", "--delay", 60, text)
        app.settle(0.2)
    app.key("Return")


def press_generate(app, wait_for_render=True):
    renders = app.out().count("Time taken to render : ")
    app.click(*centre(generate_button(app.shot("before-generate")), VIEW_W + 120))
    app.move(100, 100)
    deadline = time.time() + 120
    while wait_for_render and app.out().count("Time taken to render : ") == renders and time.time() < deadline:
        time.sleep(0.2)
    app.settle(1.0)


def cube_extent(img, view_w, view_h):
    """Width and height in pixels of what is coloured in the view (the axes hidden: the cube)."""
    cols = img.columns_where(is_coloured, 0, 0, view_w, view_h, minimum=3)
    rows = img.rows_where(is_coloured, 0, 0, view_w, view_h, minimum=3)
    if not cols or not rows:
        fail("no cube in the view")
    return cols[-1] - cols[0] + 1, rows[-1] - rows[0] + 1


def case_aspect(app, _):
    """The unit cube seen face-on is square on screen: the projection takes the 3-D view's
    own width over height at start-up, after resizes and after the projection switch."""
    app.move(200, 150)
    app.key("x")  # the axes hidden: only the cube is coloured
    def square(name, view_w, view_h):
        w, h = cube_extent(app.shot(name), view_w, view_h)
        check(abs(w - h) <= 2, "%s: the cube is %d x %d pixels (width over height %.3f)" % (name, w, h, w / h))
    square("start-up", VIEW_W, VIEW_H)
    app.key("p")
    square("orthographic", VIEW_W, VIEW_H)
    app.key("p")
    square("perspective again", VIEW_W, VIEW_H)
    for w, h in ((800, 600), (560, 700)):
        app.xdotool("windowsize", app.window, w, h)
        app.settle(1.0)
        square("resized to %d x %d" % (w, h), w - PANEL_WIDTH, h)
        app.move(100, 100)
        app.key("p")
        square("orthographic at %d x %d" % (w, h), w - PANEL_WIDTH, h)
        app.key("p")
        square("perspective at %d x %d" % (w, h), w - PANEL_WIDTH, h)


def inset_frame(img, predicate=is_frame):
    """The inset's picture (x0, y0, x1, y1) inside its one-pixel frame, searched in the
    view's top-right quarter."""
    region = (VIEW_W // 2, 0, VIEW_W, VIEW_H // 2)
    cols = img.columns_where(predicate, *region, minimum=60)
    rows = img.rows_where(predicate, *region, minimum=60)
    if len(cols) < 2 or len(rows) < 2:
        return None
    return cols[0] + 1, rows[0] + 1, cols[-1], rows[-1]


def case_inset(app, screenshot):
    os.makedirs(os.path.join(app.dir, "shots"))
    fields = value_fields(app)
    set_field(app, fields[8], "400")  # "#x pixels"
    set_field(app, fields[9], "200")  # "#y pixels:"
    press_generate(app)
    img = app.shot("i-400x200")
    box = inset_frame(img)
    check(box is not None, "the inset has a frame")
    w, h = box[2] - box[0], box[3] - box[1]
    # A third of the view's shorter side (768 / 3 = 256) holds the 2 : 1 picture.
    check(abs(w - 256) <= 1 and abs(h - 128) <= 1, "a 400 x 200 render is shown 256 x 128 (%d x %d)" % (w, h))
    check(abs(box[2] - (VIEW_W - 10)) <= 1 and abs(box[1] - 10) <= 1, "10 pixels from the view's top right: %s" % (box,))
    caption = (box[0], box[3] + 1, box[2] + 1, box[3] + 22)
    check(count(img, is_caption, caption) > 30, "a white caption under the picture")
    picture = count(img, lambda r, g, b: not is_background(r, g, b), box)
    save_screenshot(img, screenshot)  # the README's picture: the inset and the status of a render

    app.key("p")
    img = app.shot("i-ortho")
    check(inset_frame(img) == box, "orthographic: the inset stays where it was")
    check(abs(count(img, lambda r, g, b: not is_background(r, g, b), box) - picture) < 20, "with the same picture")
    press_generate(app)
    img = app.shot("i-ortho-generate")
    check(inset_frame(img) == box, "a Generate in orthographic projection shows its inset")
    app.key("p")
    check(inset_frame(app.shot("i-back")) == box, "and it stays after switching back to perspective")

    app.drag(1, 380, 300, 380, 330)  # the mesh turns: the render no longer matches the view
    img = app.shot("i-stale")
    dim = inset_frame(img, lambda r, g, b: abs(r - 115) <= 4 and abs(g - 115) <= 4 and abs(b - 115) <= 4)
    check(dim == box, "the frame is dimmed once the mesh has turned")
    check(count(img, is_caption, caption) == 0 and count(img, is_dim_caption, caption) > 30,
          "and so is the caption")


def case_status(app, _):
    """Messages of the terminal in the status area: a missing start-up mesh, a load, a
    refused Generate (the inset stays), and the Log with its errors in colour."""
    img = app.shot("s-start")
    check("cannot open mesh file \"nope.m\"" in app.err(), "the missing mesh is reported on standard error")
    check(count(img, is_error_text, foot(img)) > 40, "and in the status area, in the error colour")

    file_field, load_button = open_model_rollout(app)
    app.click(*centre(file_field, VIEW_W + 200))
    app.key("ctrl+a")
    app.type("Models/cube2.m")
    app.click(*centre(load_button, VIEW_W + 120))
    app.move(100, 100)
    app.settle()
    loaded_img = app.shot("s-loaded")
    bands = panel_bands(loaded_img)
    # Every rollout open: more than the panel's height, yet "Generate" and the status keep the foot.
    app.click(VIEW_W + 60, (bands[0][0] + bands[0][1]) // 2)
    app.move(100, 100)
    app.settle()
    img = app.shot("s-all-open")
    gen = generate_button(img)
    check(gen[0] > VIEW_H - 150 and gen == generate_button(loaded_img),
          "with every rollout open, Generate stays at the panel's foot (%s)" % (gen,))
    check(img.count(lambda r, g, b: r > 200 and g > 200 and b > 200, *foot(img)) > 100, "above the status area")
    bands = panel_bands(img)
    app.click(VIEW_W + 60, (bands[0][0] + bands[0][1]) // 2)  # closes "Global Settings"
    app.move(100, 100)
    app.settle()
    bands = panel_bands(app.shot("s-loaded-again"))
    app.click(VIEW_W + 60, (bands[1][0] + bands[1][1]) // 2)  # closes "Model" again
    app.move(100, 100)
    app.settle()
    img = app.shot("s-loaded-closed")
    check(count(img, is_error_text, foot(img)) == 0, "a successful load replaces the error in the status area")
    check(count(img, is_scene, CUBE_INNER) > 0.9 * area(CUBE_INNER), "and shows the cube")

    os.makedirs(os.path.join(app.dir, "shots"))
    press_generate(app)
    inset = (570, 16, 758, 204)
    img = app.shot("s-rendered")
    drawn = count(img, lambda r, g, b: not is_background(r, g, b), inset)
    check(drawn > 1000 and count(img, is_error_text, foot(img)) == 0, "a render shows its inset, no error")

    fields = value_fields(app)
    set_field(app, fields[8], "-50")
    err_before = app.err()
    press_generate(app, wait_for_render=False)
    img = app.shot("s-refused")
    check(app.err()[len(err_before):] == "\"#x pixels\" must be at least 1\n",
          "the refusal on standard error: %r" % app.err()[len(err_before):])
    check(count(img, is_error_text, foot(img)) > 40, "and in the status area, in the error colour")
    check(abs(count(img, lambda r, g, b: not is_background(r, g, b), inset) - drawn) < 20,
          "the inset of the last render stays")

    # The Log: close "Ray Tracing" so that it comes into sight, then open it.
    bands = panel_bands(img)
    app.click(VIEW_W + 60, (bands[2][0] + bands[2][1]) // 2)
    app.move(100, 100)
    app.settle()
    bands = panel_bands(app.shot("s-closed"))
    app.click(VIEW_W + 60, (bands[3][0] + bands[3][1]) // 2)
    app.move(100, 100)
    app.settle()
    img = app.shot("s-log")
    log = (VIEW_W, bands[3][1], img.width, generate_button(img)[0])
    check(count(img, is_error_text, log) > 80, "the Log shows the session's errors in colour")


def case_inset_view(app, _):
    """A click on the inset shows the last render fitted to the view, each rendered
    pixel a block (nearest-neighbour, checked against the snapshot), with its mode and
    size in the top-left corner; another click returns to the preview."""
    os.makedirs(os.path.join(app.dir, "shots"))
    fields = value_fields(app)
    set_field(app, fields[8], "400")  # "#x pixels"
    set_field(app, fields[9], "200")  # "#y pixels:"
    press_generate(app)
    img = app.shot("v-inset")
    box = inset_frame(img)
    check(box is not None, "the inset is shown")
    app.click((box[0] + box[2]) // 2, (box[1] + box[3]) // 2)
    app.move(100, 100)
    app.settle()
    img = app.shot("v-enlarged")
    check(inset_frame(img) is None, "the inset gives way to the enlarged render")
    # 400 x 200 in the 774 x 768 view: 774 x 387, centred.
    scale = VIEW_W / 400.0
    x0, y0 = 0, (VIEW_H - round(200 * scale)) // 2
    above = (0, 40, VIEW_W, y0 - 2)  # under the caption, over the picture
    check(count(img, is_background, above) == area(above), "only the clear colour above it")
    check(count(img, is_grid, GRID_LEFT) < 50, "the preview's grid is not drawn")
    shots = os.listdir(os.path.join(app.dir, "shots"))
    render = Image(os.path.join(app.dir, "shots", shots[0]))
    checked, wrong = 0, []
    for y in range(y0 + 40, y0 + round(200 * scale), 7):
        for x in range(x0, x0 + VIEW_W, 7):
            u, v = (x + 0.5 - x0) / scale, (y + 0.5 - y0) / scale
            if min(u % 1, 1 - u % 1, v % 1, 1 - v % 1) < 0.15:
                continue  # too near a texel's edge to tell which one the pixel shows
            want, got = render.at(int(u), int(v)), img.at(x, y)
            checked += 1
            if max(abs(a - b) for a, b in zip(want, got)) > 3:
                wrong.append(((x, y), got, want))
    check(checked > 1000 and not wrong,
          "every one of %d sampled view pixels shows its render pixel, unblended (%d differ, first %s)" %
          (checked, len(wrong), wrong[:1]))
    check(count(img, is_caption, (5, 5, 400, 30)) > 30, "the mode and size in the top-left corner")
    app.click(400, 400)
    app.move(100, 100)
    app.settle()
    img = app.shot("v-back")
    check(inset_frame(img) == box, "another click returns to the preview with its inset")
    check(count(img, is_grid, GRID_LEFT) > 500, "and the grid")


def cpu_seconds(pid):
    """User and system time of the process (all its threads) so far, from /proc."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def idle_share(app, seconds=10.0):
    """The share of one core that the untouched window uses over `seconds`."""
    app.settle(1.5)  # the frames of start-up and the one after the last input
    t0, c0 = time.time(), cpu_seconds(app.proc.pid)
    time.sleep(seconds)
    return (cpu_seconds(app.proc.pid) - c0) / (time.time() - t0)


def case_idle(app, meshgen):
    """At rest the window sleeps: under 5 % of one core with the cube and with a
    100 000-face sphere, and it still draws when asked (a key toggles the grid)."""
    share = idle_share(app)
    print("idle, cube: %.2f %% of one core" % (100 * share))
    check(share < 0.05, "the idle window with the cube uses under 5 %% of one core (%.2f %%)" % (100 * share))
    app.key("g")
    check(count(app.shot("idle-nogrid"), is_grid, GRID_LEFT) < 50, "a key still redraws it at once")
    big = App(sys.argv[1], [sphere_100k(meshgen)], display=app.display)
    try:
        check(big.err() == "", "the sphere loads: %r" % big.err().strip())
        share = idle_share(big)
        print("idle, 100 000-face sphere: %.2f %% of one core" % (100 * share))
        check(share < 0.05, "with a 100 000-face sphere too (%.2f %%)" % (100 * share))
    finally:
        big.close()


def sphere_100k(meshgen):
    """A 100 000-face sphere, written by meshtrace-meshgen into the build folder (the
    working directory of ctest) once and kept between runs."""
    if not meshgen:
        fail("no meshtrace-meshgen given")
    mesh = os.path.abspath("gui_idle_sphere_100k.m")
    if not os.path.exists(mesh):
        r = subprocess.run([meshgen, "--shape", "sphere", "--faces", "100000", "-o", mesh + ".part"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        check(r.returncode == 0, "meshtrace-meshgen writes a 100 000-face sphere: %s" % r.stderr.strip())
        os.replace(mesh + ".part", mesh)
    return mesh


def wait_for(condition, timeout, step=0.01):
    deadline = time.time() + timeout
    while not condition():
        if time.time() > deadline:
            return False
        time.sleep(step)
    return True


def cancel_button(img):
    """The rows (y0, y1) of "Cancel" beside the progress bar, just above the row of
    "Generate" (the panel's last, which never moves), searched in a column right of its
    label, or None when it is not shown."""
    gen = generate_button(img)
    x = VIEW_W + 238
    rows = [y for y in range(max(0, gen[0] - 40), gen[0] - 2)
            if (lambda r, g, b: b - r > 25 and g >= 65)(*img.at(x, y))]
    return (rows[0], rows[-1] + 1) if len(rows) > 10 else None


def is_question(r, g, b):   # the question about a long render (1, 0.85, 0.35)
    return r > 220 and 180 < g < 240 and b < 130


def asked(img):
    return count(img, is_question, foot(img)) > 20


def render_with_return(app, name):
    """Return in the 3-D view; a brute force estimated above a minute asks first (on a
    slow machine), and a second Return starts it."""
    app.key("Return")
    app.settle(0.5)
    if asked(app.shot(name)):
        app.key("Return")


def case_background(app, meshgen):
    """A long brute-force render of a 100 000-face sphere runs in the background: the
    window goes on drawing (a key hides the grid), shows a progress bar with "Cancel",
    refuses a second Generate, and Cancel, Delete and Esc stop it at once, with one
    line "Render cancelled" and no file."""
    big = app  # started with the sphere (see main)
    if True:
        shots = os.path.join(big.dir, "shots")
        os.makedirs(shots)
        img = big.shot("b-start")
        check(count(img, is_grid, GRID_LEFT) > 500, "the grid is shown at the start")
        check(cancel_button(img) is None, "no Cancel before a render")
        generate = generate_button(img)
        big.move(100, 100)
        big.key("o")  # brute force, rendered with Return in the 3-D view
        render_with_return(big, "b-asked")
        big.settle(1.0)
        img = big.shot("b-running")
        cancel = cancel_button(img)
        check(cancel is not None, "a progress bar and Cancel above Generate")
        check(generate_button(img) == generate, "Generate stays where it was")
        check(big.out() == "", "nothing printed while the render runs: %r" % big.out())

        big.key("g")
        check(count(big.shot("b-nogrid"), is_grid, GRID_LEFT) < 50, "during the render, g hides the grid at once")

        big.key("Return")
        big.click(*centre(generate, VIEW_W + 60))  # and "Generate" itself, disabled: nothing
        big.move(100, 100)
        refusals = big.err().count("a render is running")
        check(refusals == 1 and big.err().count("\n") == 1,
              "Return is refused in one line, the disabled Generate takes no click: %r" % big.err())
        check(big.out() == "" and os.listdir(shots) == [], "and starts nothing")

        cancel = cancel_button(big.shot("b-refused"))  # the status area's new lines move the foot up
        check(cancel is not None, "the render still runs")
        big.click(*centre(cancel, VIEW_W + 238))  # Cancel
        check(wait_for(lambda: "Render cancelled" in big.out(), 2.0), "Cancel stops the render")
        big.settle(1.0)
        check(big.out() == "Render cancelled\n", "with the one line \"Render cancelled\": %r" % big.out())
        check(os.listdir(shots) == [], "and writes no file")
        img = big.shot("b-cancelled")
        check(cancel_button(img) is None, "the progress bar and Cancel are gone")
        inset = (570, 16, 758, 204)
        check(count(img, is_background, inset) == area(inset), "no inset: there was no render before")

        render_with_return(big, "b-asked-2")
        big.settle(1.0)
        begin = time.time()
        big.xdotool("key", "Delete")
        check(wait_for(lambda: big.out().count("Render cancelled") == 2, 1.0), "Delete in the 3-D view cancels too")
        took = time.time() - begin
        print("Delete to \"Render cancelled\": %.3f s (xdotool's own start included)" % took)
        check(took < 0.5, "within half a second of the key, xdotool included (%.3f s)" % took)
        check(os.listdir(shots) == [], "again no file")

        render_with_return(big, "b-asked-3")
        big.settle(1.0)
        big.xdotool("key", "Escape")
        status = big.wait_exit(5)
        check(status == 0, "Esc during a render ends the program with status 0 (got %r)" % status)
        check(os.listdir(shots) == [], "and no file is written")


def case_close_during_render(app, _):
    """Closing the window while a render runs cancels it; the program ends with 0."""
    os.makedirs(os.path.join(app.dir, "shots"))
    fields = value_fields(app)
    set_field(app, fields[8], "3000")  # "#x pixels": a brute-force render of many seconds
    set_field(app, fields[9], "3000")  # "#y pixels:"
    app.move(100, 100)
    app.key("o")
    render_with_return(app, "c-asked")
    check(cancel_button(app.shot("c-running")) is not None, "a render runs")
    app.close_window()
    status = app.wait_exit(5)
    check(status == 0, "closing the window during a render ends the program with status 0 (got %r)" % status)
    check(os.listdir(os.path.join(app.dir, "shots")) == [], "and no file is written")
    check(app.out() == "Render cancelled\n", "after the one line \"Render cancelled\": %r" % app.out())


# ---- the added render modes, the cost heatmap, the hierarchy overlay -------------------

ORANGE, YELLOW = (255, 140, 0), (255, 255, 0)  # the overlay's colours of depths 0 and 1


def near(rgb, tolerance=8):
    return lambda r, g, b: abs(r - rgb[0]) <= tolerance and abs(g - rgb[1]) <= tolerance and abs(b - rgb[2]) <= tolerance


is_render_background = near((76, 76, 76), 3)  # the render's background, 0.3 grey


def headers(app, name):
    app.move(100, 100)
    app.settle(0.3)
    return [b for b in panel_bands(app.shot(name)) if b[2] == "header"]


def open_cost_and_hierarchy(app):
    """Closes "Plane" and "Object", opens "Cost and hierarchy" and returns the centres of
    "Cost heatmap" and "Show hierarchy" and the band of "Hierarchy depth"."""
    app.click(VIEW_W + 60, centre(headers(app, "h-plane")[3], 0)[1])   # "Plane" closes
    app.click(VIEW_W + 60, centre(headers(app, "h-object")[4], 0)[1])  # "Object" closes
    heads = headers(app, "h-rollouts")
    check(len(heads) == 7, "Global Settings, Model, Ray Tracing, Plane, Object, Cost and hierarchy, Log: %r" % heads)
    app.click(VIEW_W + 60, centre(heads[5], 0)[1])
    depth = value_fields(app)[-1]
    row = (depth[1] - depth[0]) + 4  # one row of the panel: a field and the spacing
    y = centre(depth, 0)[1]
    # The radio buttons "W/ BVH" and "W/ Embree" stand just above the rollout's header.
    header = centre(heads[5], 0)[1]
    modes = {"bvh": (VIEW_W + 17, header - 2 * row), "embree": (VIEW_W + 17, header - row)}
    return (VIEW_W + 38, y - 2 * row), (VIEW_W + 38, y - row), depth, modes


def hierarchy_controls(app, name):
    """The centres of "Cost heatmap" and "Show hierarchy" and the band of "Hierarchy
    depth", found afresh with the panel scrolled to its end ("Cost and hierarchy" open,
    "Plane" and "Object" closed). The status area grows with the messages of renders and
    of the hierarchy, shrinking the scrolled part of the panel above it, so a field found
    earlier can lie under the status area by now."""
    app.move(VIEW_W + 100, 300)
    app.xdotool("click", "--repeat", 8, "--delay", 30, 5)  # wheel steps down over the panel
    app.move(100, 100)
    app.settle(0.3)
    bands = panel_bands(app.shot(name))
    log = max(i for i, b in enumerate(bands) if b[2] == "header")
    if [b[2] for b in bands[log - 2:log + 1]] != ["frame", "button", "header"]:
        fail("%s: the panel's end is not Hierarchy depth, Save heatmap, Log: %s" % (name, bands))
    depth = bands[log - 2]
    row = (depth[1] - depth[0]) + 4
    y = centre(depth, 0)[1]
    return (VIEW_W + 38, y - 2 * row), (VIEW_W + 38, y - row), depth


def set_depth(app, text, name):
    set_field(app, hierarchy_controls(app, name)[2], text)
    app.move(100, 100)


def wait_for_lines(app, text, count, timeout=60):
    deadline = time.time() + timeout
    while app.out().count(text) < count and time.time() < deadline:
        time.sleep(0.2)
    app.settle(1.0)
    return app.out().count(text) >= count


def case_analysis(app, _):
    """The two added render modes from their buttons and their keys, the cost heatmap in the
    inset, and the hierarchy's boxes over the preview, in one run of the program."""
    view = (0, 0, VIEW_W, VIEW_H)
    os.makedirs(os.path.join(app.dir, "shots"))
    heatmap, _, _, buttons = open_cost_and_hierarchy(app)

    # Each added mode from its button and from its key: its build line, the render time
    # and a snapshot.
    build_lines = {"bvh": "Time taken to build BVH : ", "embree": "Time taken to build Embree scene : "}
    for n, (mode, how) in enumerate((("bvh", "button"), ("embree", "key k"), ("bvh", "key n"), ("embree", "button"))):
        if how == "button":
            app.click(*buttons[mode])
        else:
            app.key(how[-1])
        press_generate(app)
        out = app.out()
        check(out.count(build_lines[mode]) == 1 + n // 2, "%s by its %s: %r printed" % (mode, how, build_lines[mode]))
        check(re.search(re.escape(build_lines[mode]) + r"[0-9.e+-]+ miliseconds\nTime taken to render : [0-9.e+-]+ "
                        r"miliseconds\n", out) is not None, "followed by the render time")
        shots = os.listdir(os.path.join(app.dir, "shots"))
        check(len(shots) == n + 1, "and its snapshot written (%d in shots/)" % len(shots))

    # "Cost heatmap": the inset shows the per-pixel cost in a perceptual colour map, where
    # the shaded image is mostly the render's grey background. Embree gives no counts:
    # its inset stays the image.
    def grey_share(name):
        img = app.shot(name)
        box = inset_frame(img)
        check(box is not None, "%s: an inset" % name)
        return count(img, is_render_background, box) / float(area(box))
    app.key("b")
    press_generate(app)
    shaded = grey_share("c-shaded")
    check(shaded > 0.4, "the shaded BIH render is mostly its grey background (%.2f)" % shaded)
    app.click(*heatmap)
    for key, mode in (("b", "BIH"), ("n", "BVH"), ("o", "brute force")):
        app.key(key)
        press_generate(app)
        share = grey_share("c-heatmap-" + key)
        check(share < 0.01, "with Cost heatmap, the %s inset shows the colour map (%.3f grey)" % (mode, share))
    app.key("k")
    press_generate(app)
    embree = grey_share("c-embree")
    check(abs(embree - shaded) < 0.02, "Embree with Cost heatmap: the image, as it has no counts (%.2f grey)" % embree)
    app.click(*heatmap)

    # The overlay of the BIH: orange boxes at depth 0 (the scene box), yellow at depth 1.
    # (The Embree heatmap's note has lengthened the status area: the panel's end is
    # scrolled into sight and its controls found again before each use.)
    app.key("b")
    before = app.shot("h-off")
    orange0, yellow0 = count(before, near(ORANGE), view), count(before, near(YELLOW), view)
    app.click(*hierarchy_controls(app, "h-controls")[1])
    app.move(100, 100)
    img = app.shot("h-depth0")
    orange = count(img, near(ORANGE), view)
    check(orange > orange0 + 300, "Show hierarchy at depth 0 draws the scene box in orange (%d pixels, %d before)"
          % (orange, orange0))
    check(count(img, near(YELLOW), view) <= yellow0 + 20, "and nothing of depth 1")
    set_depth(app, "1", "h-controls-1")
    img = app.shot("h-depth1")
    yellow = count(img, near(YELLOW), view)
    check(yellow > yellow0 + 300, "depth 1: the two halves in yellow (%d pixels)" % yellow)
    check(count(img, near(ORANGE), view) <= orange0 + 20, "and the scene box is gone")
    # The spinner stays within the tree: 999 and 998 both show the deepest level.
    set_depth(app, "999", "h-controls-999")
    deepest = app.shot("h-999")
    depth = hierarchy_controls(app, "h-controls-998")[2]
    field = (depth[0] - 2, VIEW_W + 140, depth[1] + 2)
    set_field(app, depth, "998")
    app.move(100, 100)
    again = app.shot("h-998")
    differing = sum(1 for y in range(field[0], field[2]) for x in range(field[1], 1024)
                    if deepest.at(x, y) != again.at(x, y))
    check(differing == 0, "999 and 998 are both clamped to the tree's depth (%d field pixels differ)" % differing)
    colours = [c for c in (ORANGE, YELLOW, (51, 255, 51), (0, 255, 255)) if count(deepest, near(c), view) > 20]
    check(len(colours) >= 3, "the deepest level shows leaves of several depths in their colours: %r" % colours)
    set_depth(app, "0", "h-controls-0")
    check(count(app.shot("h-0-again"), near(ORANGE), view) > orange0 + 300, "back to depth 0")
    # Embree gives out no nodes: nothing is drawn; back to the BIH, the boxes return.
    app.key("k")
    check(count(app.shot("h-embree"), near(ORANGE), view) <= orange0 + 20, "W/ Embree: no boxes")
    app.key("n")
    img = app.shot("h-bvh")
    check(count(img, near(ORANGE), view) > orange0 + 300, "W/ BVH: its root box in orange")
    app.key("b")
    check(count(app.shot("h-bih"), near(ORANGE), view) > orange0 + 300, "W/  (B)IH again: the boxes are back")
    app.click(*hierarchy_controls(app, "h-controls-untick")[1])
    app.move(100, 100)
    check(count(app.shot("h-unticked"), near(ORANGE), view) <= orange0 + 20, "unticked: gone")


is_render_frame = near((170, 170, 196), 10)  # the render frame's light blue-grey


def case_aids(app, meshgen):
    """What the window tells before and after a render, in one run with a 100 000-face
    sphere: the render frame (arrows where it lies beyond the view; with "Render the view"
    a 1 : 2 frame of the view's height), the brute force's question (Esc declines, Return
    starts), Cancel beside the progress bar above a Generate that does not move, the
    heatmap's colour bar and "Save heatmap", the hierarchy's legend and every depth up to
    the chosen one."""
    os.makedirs(os.path.join(app.dir, "shots"))
    app.move(100, 100)
    img = app.shot("a-frame")
    mid_x, mid_y = VIEW_W // 2, VIEW_H // 2
    arrows = {"left": (0, mid_y - 8, 12, mid_y + 8), "right": (VIEW_W - 12, mid_y - 8, VIEW_W, mid_y + 8),
              "top": (mid_x - 8, 0, mid_x + 8, 12), "bottom": (mid_x - 8, VIEW_H - 12, mid_x + 8, VIEW_H)}
    for side, box in arrows.items():
        check(count(img, is_render_frame, box) > 15, "the default render's frame lies beyond the %s edge: an arrow" % side)
    check(count(img, is_render_frame, (10, VIEW_H - 40, 500, VIEW_H - 10)) > 40, "and a caption says so")

    # "Render the view" at 100 x 200: the frame is the view's height, 384 pixels wide, centred.
    heads = headers(app, "a-heads")
    ray_tracing = heads[2]
    app.click(VIEW_W + 60, centre(heads[3], 0)[1])  # "Plane" closes
    app.click(VIEW_W + 60, centre(headers(app, "a-h2")[4], 0)[1])  # "Object" closes
    heads = headers(app, "a-h3")  # ..., Cost and hierarchy, Log
    render_the_view = (VIEW_W + 17, (heads[5][1] + heads[6][0]) // 2)
    app.click(*render_the_view)
    fields = value_fields(app)
    set_field(app, fields[0], "100")  # "#x pixels"
    app.move(100, 100)
    img = app.shot("a-view-frame")
    cols = img.columns_where(is_render_frame, 0, 100, VIEW_W, VIEW_H - 100, minimum=400)
    check(len(cols) >= 2 and abs(cols[0] - (mid_x - 192)) <= 2 and abs(cols[-1] - (mid_x + 192)) <= 2,
          "with \"Render the view\", a 100 x 200 frame of the view's height: columns %s" % cols)
    app.click(*render_the_view)
    set_field(app, fields[0], "3000")
    set_field(app, fields[1], "3000")

    # The brute force at 3000 x 3000 over 100 000 faces: hours, so it asks first.
    app.move(100, 100)
    app.key("o", "Return")
    img = app.shot("a-asked")
    generate = generate_button(img)
    check(asked(img) and app.out() == "", "a long brute force asks before it starts")
    app.key("Escape")
    img = app.shot("a-declined")
    check(app.wait_exit(0.5) is None and not asked(img) and cancel_button(img) is None and app.out() == "",
          "Esc declines: no render, and the window stays")
    app.key("Return")
    check(asked(app.shot("a-asked-again")), "asked again at the next Return")
    app.key("Return")
    img = app.shot("a-running")
    cancel = cancel_button(img)
    check(cancel is not None and cancel[1] <= generate[0], "Return starts it: Cancel beside the progress bar, "
          "above Generate (%s, %s)" % (cancel, generate))
    check(generate_button(img) == generate, "and Generate stays where it was")
    app.click(*centre(cancel, VIEW_W + 238))
    check(wait_for(lambda: "Render cancelled" in app.out(), 2.0), "Cancel stops it")
    check(os.listdir(os.path.join(app.dir, "shots")) == [], "no file")

    # The heatmap: a colour bar with numbers beside the inset, and "Save heatmap".
    set_field(app, fields[0], "200")
    set_field(app, fields[1], "200")
    app.key("b")
    # "Cost and hierarchy" opens (Plane and Object closed: all of it in sight).
    app.click(VIEW_W + 60, centre(headers(app, "a-h4")[5], 0)[1])
    depth = value_fields(app)[-1]
    row = (depth[1] - depth[0]) + 4
    y = centre(depth, 0)[1]
    heatmap, hierarchy, up_to = (VIEW_W + 38, y - 2 * row), (VIEW_W + 38, y - row), (VIEW_W + 38, y + row)
    # The hierarchy: its legend at the view's bottom-left (the depth shown bright), and
    # every depth up to 2 at once.
    app.click(*hierarchy)
    set_field(app, depth, "2")
    app.move(100, 100)
    img = app.shot("a-hierarchy")
    legend = (10, VIEW_H - 250, 30, VIEW_H - 30)
    green = (51, 255, 51)
    check(count(img, near(green), legend) > 20 and count(img, near(ORANGE), legend) == 0,
          "a legend of the depths' colours, depth 2's bright")
    check(count(img, near(ORANGE), (40, 0, VIEW_W, VIEW_H)) < 100, "depth 2 alone: no orange box")
    app.click(*up_to)
    app.move(100, 100)
    img = app.shot("a-up-to")
    view = (40, 0, VIEW_W, VIEW_H - 260)
    check(all(count(img, near(c), view) > 200 for c in (ORANGE, YELLOW, green)),
          "\"Every depth up to it\": the boxes of depths 0, 1 and 2 in their colours")
    check(count(img, near(ORANGE), legend) > 20, "and the legend shows them bright")
    app.click(*up_to)
    app.click(*hierarchy)

    app.click(*heatmap)
    press_generate(app)
    img = app.shot("a-heatmap")
    box = inset_frame(img)
    check(box is not None, "the heatmap inset")
    bar = (box[0] - 19, box[1] + 2, box[0] - 9, box[3] - 2)
    hues = {img.at((bar[0] + bar[2]) // 2, y) for y in range(bar[1], bar[3], 8)}
    check(count(img, is_coloured, bar) > 0.8 * area(bar) and len(hues) > 8,
          "a turbo colour bar beside it (%d colours sampled)" % len(hues))
    check(count(img, is_white, (bar[0] - 60, bar[1] - 8, bar[0] - 4, bar[3] + 8)) > 40, "with its numbers")
    # "Save heatmap", at the end of the rollout, brought into sight by the wheel over the panel.
    for _ in range(8):
        app.click(VIEW_W + 100, 300, button=5)
    app.move(100, 100)
    img = app.shot("a-save")
    save = [b for b in panel_bands(img) if b[2] == "button" and b[1] < generate_button(img)[0] - 150][-1]
    app.click(*centre(save, VIEW_W + 120))
    app.move(100, 100)
    saved = [f for f in os.listdir(os.path.join(app.dir, "shots")) if f.endswith("-heatmap.png")]
    check(len(saved) == 1, "Save heatmap writes it: %s" % os.listdir(os.path.join(app.dir, "shots")))
    written = Image(os.path.join(app.dir, "shots", saved[0]))
    check((written.width, written.height) == (200, 200), "200 x 200")



def commonest_colour(img):
    counts = {}
    for i in range(0, len(img.pixels), 3 * 97):  # a sparse sample is plenty
        c = bytes(img.pixels[i:i + 3])
        counts[c] = counts.get(c, 0) + 1
    return max(counts, key=counts.get)


def silhouette_agreement(preview, render, scale):
    """Pixel by pixel, whether the render shows something other than its background where
    the preview does: each render pixel against the view pixel at its centre (the render
    spans the view, `scale` view pixels a render pixel). Each image's background is its
    commonest colour, matched exactly (a shaded face passes near that grey here and there).
    The share of all pixels that agree, the share of the mesh's (where either shows it)
    that agree, and their count."""
    ground = commonest_colour(preview), commonest_colour(render)
    agree = mesh = mesh_agree = 0
    offset = scale // 2
    for row in range(render.height):
        i = 3 * row * render.width
        k = 3 * (scale * row + offset) * preview.width + 3 * offset
        for col in range(render.width):
            ours = render.pixels[i:i + 3] != ground[1]
            theirs = preview.pixels[k:k + 3] != ground[0]
            i += 3
            k += 3 * scale
            agree += ours == theirs
            if ours or theirs:
                mesh += 1
                mesh_agree += ours == theirs
    return agree / float(render.width * render.height), mesh_agree / float(max(1, mesh)), mesh


def case_render_view(app, _):
    """With "Render the view" the render is the preview's own picture: its silhouette
    matches the preview's pixel for pixel in perspective and in orthographic projection,
    where the tracer's own camera (53 degrees, square) does not. The floor is made clear
    glass (transparent, no reflection, eta 1) and the grid and axes hidden, so that both
    show the turned, moved cube alone over the background; the render is a third of the
    view's size each way, so each of its pixels samples a view pixel's centre."""
    shots = os.path.join(app.dir, "shots")
    os.makedirs(shots)
    app.move(200, 150)
    app.key("g", "x")
    app.drag(1, 380, 300, 450, 350)           # the cube turns
    app.drag(2, 380, 460, 300, 400)           # and moves left and up
    app.drag(3, 600, 500, 600, 440)           # the scene enlarged
    fields = value_fields(app)
    set_fields(app, fields[0], ("1", "0", "1"))  # the Plane's Transp., Reflect., Eta
    app.click(VIEW_W + 60, centre(headers(app, "r-plane")[3], 0)[1])   # "Plane" closes
    app.click(VIEW_W + 60, centre(headers(app, "r-object")[4], 0)[1])  # "Object" closes
    set_fields(app, value_fields(app)[0], (str(VIEW_W // 3), str(VIEW_H // 3)))  # "#x pixels" 258, "#y pixels:" 256
    heads = headers(app, "r-heads")
    render_the_view = (VIEW_W + 17, (heads[5][1] + heads[6][0]) // 2)
    # "Show render frame" (the fifth of "Global Settings") unticked: the view shows the scene alone.
    app.click(VIEW_W + 60, centre(heads[0], 0)[1])
    app.click(VIEW_W + 17, heads[0][1] + 4 + 4 * (heads[0][1] - heads[0][0] + 4) + (heads[0][1] - heads[0][0]) // 2)
    app.click(VIEW_W + 60, centre(heads[0], 0)[1])
    check(headers(app, "r-heads-again") == heads, "Global Settings closed again, the panel as it was")

    # The previews first, in both projections: a render's inset would cover a corner.
    app.move(100, 100)
    previews = {"perspective": app.shot("r-perspective")}
    app.key("p")
    previews["orthographic"] = app.shot("r-orthographic")
    app.key("p")

    def render_against(preview, name):
        done = set(os.listdir(shots))
        press_generate(app)
        new = sorted(set(os.listdir(shots)) - done)
        check(len(new) == 1, "%s: one snapshot written" % name)
        render = Image(os.path.join(shots, new[0]))
        check((render.width, render.height) == (VIEW_W // 3, VIEW_H // 3), "of 258 x 256 pixels")
        return silhouette_agreement(preview, render, 3)

    # The tracer's own camera first: its silhouette is not the view's.
    share, _, _ = render_against(previews["perspective"], "the tracer's camera")
    print("the tracer's own camera: %.2f %% of the pixels agree with the perspective preview" % (100 * share))
    check(share < 0.99, "without \"Render the view\", the render's silhouette is not the preview's (%.2f %% agree)"
          % (100 * share))
    app.click(*render_the_view)
    app.move(100, 100)
    for projection in ("perspective", "orthographic"):
        share, mesh_share, mesh = render_against(previews[projection], projection)
        pixels = (VIEW_W // 3) * (VIEW_H // 3)
        print("Render the view, %s: %.3f %% of the %d pixels agree with the preview (%d differ), %.3f %% of the %d "
              "where either shows the cube" % (projection, 100 * share, pixels, round((1 - share) * pixels),
                                               100 * mesh_share, mesh))
        check(mesh > 2000 and share >= 0.999 and mesh_share >= 0.99,
              "with \"Render the view\", the %s render's silhouette is the preview's (%.2f %% of the pixels, %.2f %% "
              "of the cube's agree)" % (projection, 100 * share, 100 * mesh_share))
        app.key("p")

CASES = {
    "startup": (case_startup, []),
    "keys": (case_keys, []),
    "navigation": (case_navigation, []),
    "load_model": (case_load_model, []),
    "text_field_keys": (case_text_field_keys, []),
    "escape": (case_escape, []),
    "missing_mesh": (case_missing_mesh, ["nope.m"]),
    "generate": (case_generate, []),
    "first_argument_only": (case_first_argument_only, ["Models/wide.m", "nope.m"]),
    "resize": (case_resize, []),
    "browse": (case_browse, []),
    "browse_dialog": (case_browse_dialog, []),
    "framing": (case_framing, ["--fit", "bunny.m"]),
    "aspect": (case_aspect, []),
    "inset": (case_inset, []),
    "status": (case_status, ["nope.m"]),
    "idle": (case_idle, []),
    "background": (case_background, []),
    "inset_view": (case_inset_view, []),
    "close_during_render": (case_close_during_render, []),
    "analysis": (case_analysis, []),
    "aids": (case_aids, []),
    "render_view": (case_render_view, []),
}


def main():
    if len(sys.argv) < 3 or sys.argv[2] not in CASES:
        fail("usage: window_test.py BINARY CASE [--screenshot PATH]; cases: " + " ".join(CASES))
    binary, name = sys.argv[1], sys.argv[2]
    def option(flag):
        return sys.argv[sys.argv.index(flag) + 1] if flag in sys.argv else None
    run, args = CASES[name]
    extra = {"generate": option("--render-tool"), "idle": option("--meshgen"),
             "background": option("--meshgen"), "aids": option("--meshgen")}.get(name, option("--screenshot"))
    meshes = {"Models/cube2.m": box_mesh(1, 1, 1), "Models/wide.m": box_mesh(3, 0.3, 0.3)}
    setup = None
    if name in ("browse", "browse_dialog"):
        meshes["Models/wide.obj"] = obj_of(box_mesh(3, 0.3, 0.3))
    if name == "browse_dialog":
        setup = with_fake_zenity
    if name == "framing":
        corpus = option("--corpus")
        bunny = os.path.join(corpus or "", "bunny.m")
        if not corpus or not os.path.exists(bunny):
            print("SKIP: the corpus bunny is not at %r" % bunny)
            sys.exit(77)
        with open(bunny) as f:
            meshes["bunny.m"] = f.read()
    if name in ("background", "aids"):
        args = [sphere_100k(extra)]
    app = App(binary, args, meshes, setup=setup)
    try:
        run(app, extra)
    finally:
        app.close()
    print("passed: " + name)


if __name__ == "__main__":
    main()
