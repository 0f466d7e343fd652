"""camera_rays and ray_set: the render's primary rays and the benchmark's sets, and the
per-ray counters against the counted render's."""
import numpy as np
import pytest

import meshtrace

from conftest import STRUCTURES


def test_camera_rays_are_the_pixel_centres_of_the_view_window():
    origin, directions = meshtrace.camera_rays(200, 200)
    assert origin.tolist() == [0, 0, 0] and directions.shape == (200, 200, 3)
    np.testing.assert_array_equal(directions[0, 0], np.float32([-0.4975, -0.4975, -1]))
    assert (directions[..., 2] == -1).all()
    # Row 0 is the bottom row; x grows along a row as a running sum of the pixel step.
    assert (np.diff(directions[:, 0, 1]) > 0).all() and (np.diff(directions[0, :, 0]) > 0).all()
    np.testing.assert_allclose(directions[-1, -1, :2], [0.4975, 0.4975], atol=1e-6)
    with pytest.raises(ValueError, match="width, height: expected at least 1 pixel"):
        meshtrace.camera_rays(0, 5)


@pytest.mark.parametrize("mode", ["brute", "bih", "bvh"])
def test_counters_of_the_camera_rays_are_the_counted_renders(meshgen, mode):
    path = str(meshgen("bumpy-sphere", 300, ".m"))
    moves = dict(world_rotate=(15, 25), world_scale=0.3)
    render = meshtrace.render(path, mode=mode, width=24, height=20, depth=0, threads=2, counters=True, **moves)
    eye = meshtrace.eye_scene(path, **moves)
    assert len(eye) == render["faces"]
    origin, directions = meshtrace.camera_rays(24, 20)
    hits = meshtrace.build(eye, mode).intersect(origin, directions, tmax=9999999.0, counters=True)
    primary = render["cost"]["primary"]
    assert primary["rays"] == 24 * 20
    assert hits["nodes"].sum() == primary["inner_nodes"]
    assert hits["leaves"].sum() == primary["leaves"]
    assert hits["tests"].sum() == primary["triangle_tests"]
    # The pixels the render shows as its background (0.3, 0.3, 0.3) are the rays that miss.
    background = (render["image"] == np.float32(0.3)).all(axis=-1)
    assert 0 < background.sum() < background.size
    np.testing.assert_array_equal(hits["face"] < 0, background)


@pytest.fixture(scope="module")
def eye_scene(tmp_path_factory):
    path = tmp_path_factory.mktemp("eye") / "cube.m"
    path.write_text("".join(f"Vertex {i + 1} {x} {y} {z}\n" for i, (x, y, z) in enumerate(
        [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)])) +
        "Face 1 1 3 2\nFace 2 1 4 3\nFace 3 5 6 7\nFace 4 5 7 8\nFace 5 1 2 6\nFace 6 1 6 5\n"
        "Face 7 4 7 3\nFace 8 4 8 7\nFace 9 1 5 8\nFace 10 1 8 4\nFace 11 2 3 7\nFace 12 2 7 6\n")
    return meshtrace.eye_scene(str(path), world_rotate=(20, 30))


def test_ray_sets_are_deterministic_and_cast_alike_through_every_structure(eye_scene):
    scenes = {s: meshtrace.build(eye_scene, s) for s in STRUCTURES}
    for name in ["primary", "shadow", "ao", "diffuse"]:
        rays = meshtrace.ray_set(name, scenes["bvh"], 32, 24, seed=3)
        again = meshtrace.ray_set(name, scenes["bih"], 32, 24, seed=3, threads=1)
        for key in ["origins", "directions", "tmin", "tmax", "pixel"]:
            np.testing.assert_array_equal(rays[key], again[key], err_msg=f"{name} {key}")
        assert rays["query"] == ("intersect" if name in ("primary", "diffuse") else "occluded")
        n = len(rays["pixel"])
        assert n > 0 and rays["directions"].shape == (n, 3)
        cast = getattr(scenes["brute"], rays["query"])
        expected = cast(rays["origins"], rays["directions"], rays["tmin"], rays["tmax"])
        for structure, scene in scenes.items():
            got = getattr(scene, rays["query"])(rays["origins"], rays["directions"], rays["tmin"], rays["tmax"])
            got, want = (got["t"], expected["t"]) if isinstance(got, dict) else (got, expected)
            agree = (got == want).mean()
            assert agree == 1.0 or (structure == "embree" and agree > 0.99), (name, structure)
    ao = meshtrace.ray_set("ao", scenes["bvh"], 32, 24, seed=3)
    assert (np.bincount(ao["pixel"]) % 8 == 0).all()
    assert len(set(np.round(ao["tmax"], 5).tolist())) == 1  # one length, a tenth of the box's diagonal
    other = meshtrace.ray_set("ao", scenes["bvh"], 32, 24, seed=4)
    assert not np.array_equal(other["directions"], ao["directions"])
    with pytest.raises(ValueError, match="name: expected one of primary, shadow, ao, diffuse"):
        meshtrace.ray_set("glossy", scenes["bvh"])
