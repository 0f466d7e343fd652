"""meshtrace.render against meshtrace-render --pfm: the same floats, bit for bit."""
import subprocess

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
