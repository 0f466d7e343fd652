#!/usr/bin/env python3
"""Robustness of the window program under X: whatever the window, the keyboard
and the mouse do, the program keeps running and keeps drawing the scene.

    robustness_test.py BINARY CASE

A matrix that turned NaN would make the mesh (or the whole scene) vanish from
the view, so each case ends by checking, on a screenshot, that the lit and
coloured cube is still drawn where it belongs.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from guitest import App, box_mesh, check, fail, is_background, is_coloured, is_grid  # noqa: E402
from window_test import CUBE, GRID_LEFT, VIEW_H, VIEW_W, centre, count, open_model_rollout  # noqa: E402


def alive(app, what):
    check(app.proc.poll() is None, "the program is still running after %s" % what)


def cube_pixels(img):
    return count(img, is_coloured, CUBE)


def expect_default_view(app, name, cube0, what, share=0.95):
    """The start-up picture is back: floor grid on the left, the cube in place."""
    app.move(100, 100)
    app.settle(1.0)
    img = app.shot(name)
    alive(app, what)
    check(count(img, is_grid, GRID_LEFT) > 500, "%s: the floor grid is drawn" % what)
    cube = cube_pixels(img)
    check(cube > share * cube0, "%s: the cube is drawn (%d coloured pixels, %d at start)" % (what, cube, cube0))


def case_resize_extremes(app):
    cube0 = cube_pixels(app.shot("r0"))
    check(cube0 > 5000, "the cube is drawn at start (%d coloured pixels)" % cube0)
    # 1 x 1 leaves less than the panel: the view has no area at all.
    for w, h in ((1, 1), (1024, 1), (1, 768), (300, 200), (1024, 200), (1024, 199), (1024, 201), (251, 768),
                 (250, 768), (249, 768)):
        app.xdotool("windowsize", app.window, w, h)
        app.settle(0.5)
        alive(app, "a resize to %d x %d" % (w, h))
        check(app.geometry() == (w, h), "the window is %d x %d" % (w, h))
    # A height of exactly 200 is where the projection changes its rule.
    app.xdotool("windowsize", app.window, 1024, 200)
    app.settle(1.0)
    check(app.geometry() == (1024, 200), "the window is 1024 x 200")
    img = app.shot("r200")
    drawn = img.count(lambda r, g, b: not is_background(r, g, b), 0, 0, VIEW_W, 200)
    check(drawn > 1000, "at a height of 200 the view still draws the scene (%d pixels)" % drawn)
    app.xdotool("windowsize", app.window, 1024, 768)
    app.settle(1.0)
    check(app.geometry() == (1024, 768), "the window is back to 1024 x 768")
    expect_default_view(app, "r1", cube0, "the resizes")


# Every key of a PC keyboard, as X keysyms, Escape last (it ends the program).
# Home ("Fit view") is a shortcut and has its own window test.
LETTERS = [chr(c) for c in range(ord("a"), ord("z") + 1)]
OTHER_KEYS = (
    [str(d) for d in range(10)] +
    "grave minus equal bracketleft bracketright backslash semicolon apostrophe comma period slash "
    "asciitilde exclam at numbersign dollar percent asciicircum ampersand asterisk parenleft parenright underscore "
    "plus braceleft braceright bar colon quotedbl less greater question space Tab Return BackSpace Delete Insert "
    "End Prior Next Up Down Left Right Menu Pause Print Scroll_Lock Scroll_Lock Num_Lock Num_Lock "
    "Caps_Lock Caps_Lock Shift_L Shift_R Control_L Control_R Alt_L Alt_R Super_L "
    "KP_0 KP_1 KP_2 KP_3 KP_4 KP_5 KP_6 KP_7 KP_8 KP_9 KP_Decimal KP_Add KP_Subtract KP_Multiply KP_Divide "
    "KP_Enter".split() +
    ["F%d" % n for n in range(1, 13)])


def reshape(app):
    app.xdotool("windowsize", app.window, 1000, 700)
    app.settle(0.5)
    app.xdotool("windowsize", app.window, 1024, 768)
    app.settle(0.5)


def case_every_key(app):
    cube0 = cube_pixels(app.shot("k0"))
    check(cube0 > 5000, "the cube is drawn at start (%d coloured pixels)" % cube0)
    app.move(100, 100)
    # Each letter once in lower and once in upper case: every toggle is flipped
    # twice, so the picture must come back to the start-up one.
    app.xdotool("key", "--delay", 40, *LETTERS)
    app.settle(0.3)
    alive(app, "every lower-case letter")
    app.xdotool("key", "--delay", 40, *[c.upper() for c in LETTERS])
    app.settle(0.3)
    alive(app, "every upper-case letter")
    # Switching the projection twice leaves the aspect of a view 200 pixels taller
    # until the next resize: a resize there and back restores the start-up picture.
    reshape(app)
    expect_default_view(app, "k-letters", cube0, "every letter twice")
    app.xdotool("key", "--delay", 40, *OTHER_KEYS)
    app.settle(0.3)
    alive(app, "the digits, punctuation, editing, function and keypad keys")
    # Keys without a shortcut change nothing.
    expect_default_view(app, "k-others", cube0, "the keys without a shortcut")
    # With modifiers too (Ctrl or Alt + a letter is a different key byte, or none).
    app.xdotool("key", "--delay", 40, *["ctrl+" + c for c in LETTERS], *["alt+" + c for c in "gxpl"])
    app.settle(0.3)
    alive(app, "Ctrl and Alt with letters")
    # Ctrl+letters and Alt+letters may toggle as the plain letters do (or not at all);
    # the letters again, by their state, are not what this case checks: it checks
    # that the program survives and that the scene is still there.
    img = app.shot("k1")
    check(img.count(lambda r, g, b: not is_background(r, g, b), 0, 0, VIEW_W, VIEW_H) > 1000,
          "the view still draws after every key")
    app.xdotool("key", "Escape")
    status = app.wait_exit(10)
    check(status == 0, "Esc still ends the program with status 0 (got %s)" % status)


def case_scale_through_zero(app):
    cube0 = cube_pixels(app.shot("z0"))
    check(cube0 > 5000, "the cube is drawn at start (%d coloured pixels)" % cube0)
    # One motion of 200 pixels down: s = -200 x 0.005 = -1, the world scale is exactly 0.
    app.drag(3, 600, 200, 600, 400, steps=1)
    alive(app, "a right drag to a world scale of 0")
    app.drag(2, 380, 450, 480, 400)  # a middle drag of the mesh while the world is singular
    alive(app, "a middle drag of the mesh in a world of scale 0")
    app.drag(1, 380, 450, 430, 500)  # and a left drag
    # Through zero to -0.5 and back up to 1: the scene is drawn again.
    app.drag(3, 600, 200, 600, 300, steps=4)
    img = app.shot("z-negative")
    alive(app, "a right drag to a negative world scale")
    check(img.count(is_coloured, 0, 0, VIEW_W, VIEW_H) > 500, "a negative world scale still draws the mesh")
    app.drag(2, 380, 450, 430, 450)  # the mesh moves in the mirrored world
    app.drag(3, 600, 600, 600, 300, steps=6)  # back to scale 1
    img = app.shot("z1")
    alive(app, "the drags through zero")
    coloured = img.count(is_coloured, 0, 0, VIEW_W, VIEW_H)
    check(coloured > 0.9 * cube0, "after the world passed through zero the mesh is still drawn (%d coloured "
          "pixels, %d at start)" % (coloured, cube0))
    check(count(img, is_grid, GRID_LEFT) > 500 or img.count(is_grid, 0, 0, VIEW_W, VIEW_H) > 500,
          "and so is the floor grid")


def case_load_missing(app):
    cube0 = cube_pixels(app.shot("m0"))
    file_field, load_button = open_model_rollout(app)
    for path in ("no such file.m", "Models", "", "/dev/null/x.m"):
        app.click(*centre(file_field, VIEW_W + 200))
        # Each key press needs a frame of its own: presses of one key within a frame
        # merge in ImGui's key state, and a loaded machine draws frames slowly.
        app.xdotool("key", "--delay", 100, "End", *["BackSpace"] * 20)
        app.settle(0.3)
        if path:
            app.key("ctrl+a")  # over the path "File :" shows
            app.type(path)
        app.click(*centre(load_button, VIEW_W + 120))
        alive(app, "Load Model of %r" % path)
    errors = app.err()
    check(errors.count("cannot open mesh file") == 4, "each failed load says why:\n" + errors.strip())
    check('cannot open mesh file "no such file.m": No such file or directory' in errors, "a missing file")
    check('cannot open mesh file "Models": Is a directory' in errors, "a folder")
    check('cannot open mesh file "": No such file or directory' in errors, "an empty File :")
    expect_default_view(app, "m1", cube0, "the failed loads")


CASES = {
    "resize_extremes": case_resize_extremes,
    "every_key": case_every_key,
    "scale_through_zero": case_scale_through_zero,
    "load_missing": case_load_missing,
}


def main():
    if len(sys.argv) < 3 or sys.argv[2] not in CASES:
        fail("usage: robustness_test.py BINARY CASE; cases: " + " ".join(CASES))
    app = App(sys.argv[1], [], {"Models/cube2.m": box_mesh(1, 1, 1)})
    try:
        CASES[sys.argv[2]](app)
    finally:
        app.close()
    print("passed: " + sys.argv[2])


if __name__ == "__main__":
    main()
