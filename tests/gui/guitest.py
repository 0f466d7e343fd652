"""Harness of the window tests: an X server, the program in a scratch folder,
xdotool input and ImageMagick screenshots read back as RGB pixels."""

import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

IMPORT = "/usr/bin/import"    # ImageMagick, not any other 'import'
CONVERT = "/usr/bin/convert"  # ImageMagick; /usr/local/bin/convert is not it
TITLE = "Mesh Loader & BIH Ray Tracing. By Quellan"
PANEL_WIDTH = 250


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)
    print("ok: " + message)


# ---- meshes written by the tests -------------------------------------------------

def box_mesh(sx, sy, sz):
    """A box [0, sx] x [0, sy] x [0, sz]: 8 shared vertices with corner normals,
    12 counter-clockwise (outward) triangles."""
    lines = ["# box written by the window tests"]
    for i in range(8):
        x, y, z = (i >> 2) & 1, (i >> 1) & 1, i & 1
        n = 1.0 / math.sqrt(3.0)
        lines.append("Vertex %d  %g %g %g {normal=(%g %g %g)}" % (
            i + 1, x * sx, y * sy, z * sz, (2 * x - 1) * n, (2 * y - 1) * n, (2 * z - 1) * n))
    # Corner index = 4x + 2y + z; each quad listed counter-clockwise seen from outside.
    quads = [(0, 1, 3, 2), (4, 6, 7, 5),   # x = 0, x = 1
             (0, 4, 5, 1), (2, 3, 7, 6),   # y = 0, y = 1
             (0, 2, 6, 4), (1, 5, 7, 3)]   # z = 0, z = 1
    f = 1
    for a, b, c, d in quads:
        for tri in ((a, b, c), (a, c, d)):
            lines.append("Face %d  %d %d %d" % (f, tri[0] + 1, tri[1] + 1, tri[2] + 1))
            f += 1
    return "\n".join(lines) + "\n"


# ---- X server ---------------------------------------------------------------------

class Display:
    """$DISPLAY when set, else a private Xvfb on a free display number."""

    def __init__(self):
        self.proc = None
        if os.environ.get("DISPLAY"):
            self.name = os.environ["DISPLAY"]
            return
        # The server picks a free display number itself and writes it to the pipe, so
        # that window tests run side by side each get a server of their own.
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp", "-noreset"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if number.strip().isdigit():
            self.name = ":%d" % int(number)
            for _ in range(100):
                if subprocess.run(["xdpyinfo"], env=self.env(), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode == 0:
                    return
                if self.proc.poll() is not None:
                    break
                time.sleep(0.1)
        self.close()
        fail("could not start Xvfb")

    def env(self):
        e = dict(os.environ)
        e["DISPLAY"] = self.name
        return e

    def close(self):
        if self.proc is not None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
            self.proc = None


# ---- screenshots -------------------------------------------------------------------

class Image:
    def __init__(self, path):
        data = subprocess.run([CONVERT, path, "-depth", "8", "ppm:-"], check=True, stdout=subprocess.PIPE).stdout
        # Binary PPM: "P6\n<w> <h>\n255\n" then RGB bytes.
        fields, pos = [], 0
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            start = pos
            while not data[pos:pos + 1].isspace():
                pos += 1
            fields.append(data[start:pos])
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = data[pos + 1:]
        self.path = path

    def at(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.pixels[i:i + 3])

    def count(self, predicate, x0, y0, x1, y1):
        """Pixels in [x0, x1) x [y0, y1) for which predicate(r, g, b) holds."""
        n = 0
        for y in range(max(0, y0), min(self.height, y1)):
            row = 3 * y * self.width
            for x in range(max(0, x0), min(self.width, x1)):
                i = row + 3 * x
                if predicate(self.pixels[i], self.pixels[i + 1], self.pixels[i + 2]):
                    n += 1
        return n

    def rows_where(self, predicate, x0, y0, x1, y1, minimum=1):
        """Rows of the region with at least `minimum` matching pixels."""
        return [y for y in range(y0, y1) if self.count(predicate, x0, y, x1, y + 1) >= minimum]

    def columns_where(self, predicate, x0, y0, x1, y1, minimum=1):
        return [x for x in range(x0, x1) if self.count(predicate, x, y0, x + 1, y1) >= minimum]


# Colour classes of the preview.
def is_grid(r, g, b):        # unlit grey lines 0.8
    return abs(r - 204) <= 12 and abs(g - 204) <= 12 and abs(b - 204) <= 12


def is_background(r, g, b):  # clear colour 0.3
    return abs(r - 77) <= 3 and abs(g - 77) <= 3 and abs(b - 77) <= 3


def is_scene(r, g, b):       # anything drawn over the clear colour but the grid
    return not is_background(r, g, b) and not is_grid(r, g, b)


def is_coloured(r, g, b):    # lit, vertex-coloured mesh: clearly not grey
    return max(r, g, b) - min(r, g, b) > 30


def is_white(r, g, b):
    return r >= 235 and g >= 235 and b >= 235


def is_red(r, g, b):
    return r > 120 and g < 70 and b < 70


def is_green(r, g, b):
    return g > 120 and r < 80 and b < 80


def is_blue(r, g, b):
    return b > 190 and r < 60 and g < 60


# ---- the program ----------------------------------------------------------------------

class App:
    def __init__(self, binary, args=(), meshes=None, display=None, setup=None):
        """`setup(folder, env)`, when given, may add files to the scratch folder and
        change the environment before the program starts."""
        self.display = display or Display()
        self.own_display = display is None
        self.dir = tempfile.mkdtemp(prefix="meshtrace-gui-")
        os.makedirs(os.path.join(self.dir, "Models"))
        for name, text in (meshes if meshes is not None else {"Models/cube2.m": box_mesh(1, 1, 1)}).items():
            with open(os.path.join(self.dir, name), "w") as f:
                f.write(text)
        env = self.display.env()
        env["LIBGL_ALWAYS_SOFTWARE"] = "1"
        # Mesa then reports on standard error what it refuses or skips (a draw that
        # reads beyond a bound buffer object, say); close() fails on any of it.
        env["MESA_DEBUG"] = "1"
        env["MESHTRACE_FILE_CHOOSER"] = "panel"  # "Browse..." lists in the panel, no desktop dialog
        if setup:
            setup(self.dir, env)
        self.stdout = open(os.path.join(self.dir, "stdout.txt"), "w+")
        self.stderr = open(os.path.join(self.dir, "stderr.txt"), "w+")
        self.proc = subprocess.Popen([binary] + list(args), cwd=self.dir, env=env,
                                     stdout=self.stdout, stderr=self.stderr)
        self.window = self.find_window()
        self.settle()

    def xdotool(self, *args, check=True):
        r = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.display.env(),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if check and r.returncode != 0:
            fail("xdotool %s: %s" % (" ".join(map(str, args)), r.stderr.strip()))
        return r.stdout.strip()

    def find_window(self):
        deadline = time.time() + 30
        while time.time() < deadline:
            if self.proc.poll() is not None:
                fail("the program ended at start-up with status %d: %s" % (self.proc.returncode, self.err()))
            out = self.xdotool("search", "--onlyvisible", "--name", "Mesh Loader", check=False)
            if out:
                return out.split()[0]
            time.sleep(0.2)
        fail("no window named 'Mesh Loader' appeared")

    def settle(self, seconds=0.6):
        """Lets a few frames pass so that input has been drawn."""
        time.sleep(seconds)

    def title(self):
        return self.xdotool("getwindowname", self.window)

    def geometry(self):
        out = self.xdotool("getwindowgeometry", self.window)
        for line in out.splitlines():
            if "Geometry:" in line:
                w, h = line.split("Geometry:")[1].strip().split("x")
                return int(w), int(h)
        fail("no geometry in: " + out)

    def position(self):
        out = self.xdotool("getwindowgeometry", self.window)
        for line in out.splitlines():
            if "Position:" in line:
                x, y = line.split("Position:")[1].split("(")[0].strip().split(",")
                return int(x), int(y)
        fail("no position in: " + out)

    def shot(self, name):
        path = os.path.join(self.dir, name + ".png")
        subprocess.run([IMPORT, "-display", self.display.name, "-window", self.window, path], check=True,
                       env=self.display.env())
        return Image(path)

    # Input: the pointer is moved into the window first, so that key events go to
    # the window under it (no window manager on Xvfb).
    def move(self, x, y):
        self.xdotool("mousemove", "--window", self.window, x, y)
        time.sleep(0.05)

    def key(self, *keys):
        for k in keys:
            self.xdotool("key", "--delay", 60, k)
            self.settle(0.15)
        self.settle()

    def type(self, text):
        self.xdotool("type", "--delay", 60, text)
        self.settle()

    def click(self, x, y, button=1):
        self.move(x, y)
        self.xdotool("mousedown", button)
        time.sleep(0.1)
        self.xdotool("mouseup", button)
        self.settle()

    def drag(self, button, x0, y0, x1, y1, modifier=None, steps=8):
        if modifier:
            self.xdotool("keydown", modifier)
        self.move(x0, y0)
        self.xdotool("mousedown", button)
        time.sleep(0.1)
        for i in range(1, steps + 1):
            self.move(x0 + (x1 - x0) * i // steps, y0 + (y1 - y0) * i // steps)
        self.xdotool("mouseup", button)
        if modifier:
            self.xdotool("keyup", modifier)
        self.settle()

    def close_window(self):
        """Asks the window to close as a window manager's close button does: a
        WM_DELETE_WINDOW client message (libX11 through ctypes; xdotool's windowclose
        destroys the window instead)."""
        import ctypes
        import ctypes.util

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

        class Event(ctypes.Union):
            _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

        x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.POINTER(Event)]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        dpy = x11.XOpenDisplay(self.display.name.encode())
        if not dpy:
            fail("cannot open display " + self.display.name)
        e = Event()
        e.xclient.type = 33  # ClientMessage
        e.xclient.window = int(self.window)
        e.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        e.xclient.format = 32
        e.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        e.xclient.data[1] = 0  # CurrentTime
        x11.XSendEvent(dpy, int(self.window), 0, 0, ctypes.byref(e))
        x11.XFlush(dpy)
        x11.XCloseDisplay(dpy)

    def out(self):
        self.stdout.flush()
        with open(self.stdout.name) as f:
            return f.read()

    def err(self):
        self.stderr.flush()
        with open(self.stderr.name) as f:
            return f.read()

    def wait_exit(self, timeout=10):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        warnings = [line for line in self.err().splitlines() if "Mesa warning" in line]
        self.stdout.close()
        self.stderr.close()
        if self.own_display:
            self.display.close()
        if os.environ.get("MESHTRACE_GUI_KEEP"):
            print("kept " + self.dir)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)
        if warnings:
            fail("Mesa reported %d warning(s) on standard error, the first: %s" % (len(warnings), warnings[0]))
        print("ok: no Mesa warning on standard error")
