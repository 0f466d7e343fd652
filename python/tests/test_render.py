"""meshtrace.render against meshtrace-render --pfm: the same floats, bit for bit."""
import subprocess
import zlib

import numpy as np
import pytest

import meshtrace

from conftest import tool

MODES = ["preview", "brute", "bih", "bvh"] + (["embree"] if meshtrace.embree_available else [])


def read_pfm(path):
    data = path.read_bytes()
    header, width_height, scale, rest = data.split(b"\n", 3)
    assert header == b"PF" and scale == b"-1.0"
    width, height = map(int, width_height.split())
    return np.frombuffer(rest, dtype="<f4").reshape(height, width, 3)


def tool_render(tmp_path, mesh_path, *options):
    out = tmp_path / "tool.pfm"
    done = subprocess.run([str(tool("meshtrace-render")), *options, "--pfm", str(out), str(mesh_path)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return read_pfm(out)


@pytest.mark.parametrize("mode", MODES)
def test_render_gives_the_floats_of_the_tool_bit_for_bit(tmp_path, meshgen, mode):
    path = meshgen("torus", 300, ".m")
    expected = tool_render(tmp_path, path, "-m", mode, "-W", "24", "-H", "18", "-j", "2")
    result = meshtrace.render(str(path), mode=mode, width=24, height=18, threads=2)
    image = result["image"]
    assert image.shape == (18, 24, 3) and image.dtype == np.float32
    assert image.tobytes() == expected.tobytes()
    assert result["faces"] > 300 and "# of Faces" in result["output"]
    if mode in ("bih", "bvh", "embree"):
        assert result["build_ms"] is not None and result["render_ms"] >= result["build_ms"]


def test_moves_materials_and_a_loaded_mesh_give_the_tool_floats(tmp_path, meshgen):
    path = meshgen("bumpy-sphere", 400, ".ply")
    options = dict(mode="bvh", width=20, height=20, depth=3, threads=3, plane=(0.2, 0.6, 1.1, 10),
                   object=(0.5, 0.3, 1.4, 40), world_rotate=(20, 30), world_scale=0.5, mesh_translate=(0.1, 0, 0.2))
    expected = tool_render(tmp_path, path, "-m", "bvh", "-W", "20", "-H", "20", "--depth", "3", "-j", "3",
                           "--plane", "0.2,0.6,1.1,10", "--object", "0.5,0.3,1.4,40", "--world-rotate", "20,30",
                           "--world-scale", "0.5", "--mesh-translate", "0.1,0,0.2")
    by_path = meshtrace.render(path, **options)["image"]
    by_mesh = meshtrace.render(meshtrace.load(str(path), recentre=True), **options)["image"]
    assert by_path.tobytes() == expected.tobytes()
    assert by_mesh.tobytes() == expected.tobytes()


def test_a_framed_render_gives_the_tool_floats(tmp_path, meshgen):
    path = meshgen("torus", 200, ".obj")
    expected = tool_render(tmp_path, path, "-m", "bih", "-W", "20", "-H", "16", "-j", "2", "--world-rotate", "10,40",
                           "--fit")
    image = meshtrace.render(path, mode="bih", width=20, height=16, threads=2, world_rotate=(10, 40), fit=True)["image"]
    assert image.tobytes() == expected.tobytes()
    assert not (image == image[0, 0]).all()


def test_the_counted_render_is_the_same_image_with_its_costs(meshgen):
    path = str(meshgen("torus", 300, ".m"))
    plain = meshtrace.render(path, mode="bih", width=16, height=16, threads=1)
    counted = meshtrace.render(path, mode="bih", width=16, height=16, threads=4, counters=True)
    assert counted["image"].tobytes() == plain["image"].tobytes()
    cost = counted["cost"]
    assert cost["primary"]["rays"] == 256
    assert cost["pixel_cost"].shape == (16, 16)
    assert cost["pixel_cost"].sum() == cost["all"]["inner_nodes"] + cost["all"]["triangle_tests"]


@pytest.mark.parametrize("options, error, message", [
    (dict(width=0), ValueError, "pixels"),
    (dict(depth=65), ValueError, "Max Ray Depth"),
    (dict(mode="fast"), ValueError, "mode: expected one of preview, brute, bih, bvh, embree"),
    (dict(plane=(1, 2)), ValueError, "plane: expected 4 numbers"),
    (dict(world_scale="big"), TypeError, "world_scale: expected a number"),
    (dict(world_scale=float("nan")), ValueError, "world_scale: expected a finite number"),
    (dict(plane=(float("inf"), 0, 1.3, 20)), ValueError, r"plane: expected finite numbers, got \(inf"),
    (dict(mesh_translate=(1e39, 0, 0)), ValueError, "mesh_translate: expected finite numbers"),
    (dict(path="missing.m"), OSError, 'cannot open mesh file "missing.m"'),
])
def test_refused_renders_raise(meshgen, options, error, message):
    path = options.pop("path", None) or str(meshgen("cube", 12, ".m"))
    with pytest.raises(error, match=message):
        meshtrace.render(path, **options)


def png_rows(path):
    """The rows of an 8-bit RGB PNG as written (top row first), read here with zlib:
    the IDAT stream inflated, each row's filter undone."""
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, width, height, stream = 8, 0, 0, b""
    while at < len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height = int.from_bytes(body[:4], "big"), int.from_bytes(body[4:8], "big")
            assert body[8:10] == bytes([8, 2]), "8-bit RGB"
        elif kind == b"IDAT":
            stream += body
        at += 12 + length
    raw = zlib.decompress(stream)
    stride = 1 + 3 * width
    assert len(raw) == stride * height
    rows, above = [], [0] * (3 * width)
    for r in range(height):
        kind, line = raw[r * stride], list(raw[r * stride + 1:(r + 1) * stride])
        for i in range(len(line)):  # undo the row's filter (none, sub, up, average, Paeth)
            a, b, c = (line[i - 3] if i >= 3 else 0), above[i], (above[i - 3] if i >= 3 else 0)
            p = a + b - c
            paeth = a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else (b if abs(p - b) <= abs(p - c) else c)
            line[i] = (line[i] + (0, a, b, (a + b) // 2, paeth)[kind]) & 255
        rows.append(line)
        above = line
    return rows


def test_write_png_bytes_and_row_order_worked_out_by_hand(tmp_path):
    # Row 0 is the bottom row, as render() gives it; above 1 is 255, otherwise value * 255
    # truncated, not above 0 is 0.
    image = np.array([[[0.5, 2.0, -1.0]], [[1.0, 0.999, 0.0]]], dtype=np.float32)
    meshtrace.write_png(tmp_path / "rgb.png", image)
    assert png_rows(tmp_path / "rgb.png") == [[255, 254, 0], [127, 255, 0]]
    meshtrace.write_png(tmp_path / "grey.png", np.array([[0.5], [0.25]]))
    assert png_rows(tmp_path / "grey.png") == [[63, 63, 63], [127, 127, 127]]


def test_turbo_is_the_published_fit_clamped_at_its_ends():
    # Mikhailov's degree-5 fit: at 0 the constant terms, at 1 the sums of the coefficients,
    # each channel kept within 0 .. 1 (blue's sum is just below 0).
    at0 = [0.13572138, 0.09140261, 0.10667330]
    at1 = [min(1.0, max(0.0, sum(c))) for c in ((0.13572138, 4.61539260, -42.66032258, 132.13108234, -152.94239396, 59.28637943),
                            (0.09140261, 2.19418839, 4.84296658, -14.18503333, 4.27729857, 2.82956604),
                            (0.10667330, 12.64194608, -60.58204836, 110.36276771, -89.90310912, 27.34824973))]
    colours = meshtrace.turbo(np.array([[0.0, 1.0], [-3.0, 7.0]]))
    assert colours.shape == (2, 2, 3) and colours.dtype == np.float32
    np.testing.assert_allclose(colours[0, 0], at0, atol=1e-6)
    np.testing.assert_allclose(colours[0, 1], at1, atol=1e-5)
    np.testing.assert_array_equal(colours[1, 0], colours[0, 0])
    np.testing.assert_array_equal(colours[1, 1], colours[0, 1])
