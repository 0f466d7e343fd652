"""Scene.intersect, occluded and intersect_all as array functions: shapes and
broadcasting, strided and converted inputs, ranges, bad inputs, counters and thread
counts, several Python threads on one scene."""
import threading

import numpy as np
import pytest

import meshtrace

from conftest import STRUCTURES, random_rays, uv_sphere


@pytest.fixture(scope="module")
def scenes():
    mesh = meshtrace.Mesh(*uv_sphere(14, 20))
    return {s: meshtrace.build(mesh, s) for s in STRUCTURES}


def same(a, b):
    for key in a:
        np.testing.assert_array_equal(a[key], b[key], err_msg=key)


def test_a_ray_grid_gives_results_of_its_shape_and_one_origin_serves_all(scenes):
    scene = scenes["bvh"]
    h, w = 7, 9
    y, x = np.mgrid[-1:1:h * 1j, -1:1:w * 1j]
    directions = np.stack([x, y, -np.ones_like(x)], axis=-1).astype(np.float32) * 0.4
    eye = np.float32([0, 0, 3])
    hits = scene.intersect(eye, directions, counters=True)
    for key, shape in [("t", (h, w)), ("face", (h, w)), ("uv", (h, w, 2)), ("normal", (h, w, 3)), ("nodes", (h, w)),
                       ("tests", (h, w))]:
        assert hits[key].shape == shape, key
    assert hits["face"].dtype == np.int32 and hits["nodes"].dtype == np.uint32
    flat = scene.intersect(np.tile(eye, (h * w, 1)), directions.reshape(-1, 3), counters=True)
    for key in flat:
        np.testing.assert_array_equal(hits[key].reshape(flat[key].shape), flat[key], err_msg=key)
    assert 0 < (hits["face"] >= 0).sum() < h * w  # the grid sees the sphere and beyond it
    one = scene.intersect(eye, directions[3, 4])
    assert one["t"].shape == () and one["t"] == hits["t"][3, 4]


def test_inputs_read_in_place_and_converted_give_the_same_results(scenes):
    scene = scenes["bih"]
    origins, directions = random_rays(500, 3)
    expected = scene.intersect(origins, directions)
    wide = np.zeros((500, 6), dtype=np.float32)
    wide[:, ::2] = directions
    variants = {
        "float64": (origins.astype(np.float64), directions.astype(np.float64)),
        "strided components": (origins, wide[:, ::2]),
        "every other ray of a larger array": (np.repeat(origins, 2, axis=0)[::2], np.repeat(directions, 2, axis=0)[::2]),
        "Fortran order": (np.asfortranarray(origins), np.asfortranarray(directions)),
        "reversed twice": (origins[::-1][::-1], directions[::-1].copy()[::-1]),
        "big-endian": (origins.astype(">f4"), directions.astype(">f4")),
        "lists": (origins.tolist(), directions.tolist()),
    }
    for name, (o, d) in variants.items():
        same(scene.intersect(o, d), expected)
    reversed_rays = scene.intersect(origins[::-1], directions[::-1])
    same({k: v[::-1] for k, v in reversed_rays.items()}, expected)


def test_ranges_are_open_and_per_ray(scenes):
    scene = scenes["bvh"]
    origins, directions = random_rays(400, 4)
    hits = scene.intersect(origins, directions)
    hit = hits["face"] >= 0
    t = hits["t"]
    every = scene.intersect_all(origins, directions)
    # A range ending at the hit drops it; one starting there finds the next crossing.
    before = scene.intersect(origins, directions, tmax=np.where(hit, t, np.inf))
    assert (before["face"][hit] == -1).all()
    after = scene.intersect(origins, directions, tmin=np.where(hit, t, 0))
    second = np.array([every["t"][a + 1] if b - a > 1 else np.inf
                       for a, b in zip(every["ray_splits"][:-1], every["ray_splits"][1:])], dtype=np.float32)
    np.testing.assert_array_equal(after["t"][hit], second[hit])
    # occluded is intersect's answer on the same range, and intersect_all's first crossing is
    # intersect's hit, on any range (an infinite tmin counts as max(tmin, 0) in every query).
    for lo, hi in [(0.0, np.inf), (0.0, 2.5), (2.0, np.inf), (np.float32(1.0), t), (-np.inf, np.inf), (-3.0, 2.5),
                   (np.inf, np.inf), (0.0, -np.inf)]:
        nearest = scene.intersect(origins, directions, lo, hi)
        np.testing.assert_array_equal(scene.occluded(origins, directions, lo, hi), nearest["face"] >= 0)
        listed = scene.intersect_all(origins, directions, lo, hi)
        splits = listed["ray_splits"]
        crossed = splits[1:] > splits[:-1]
        np.testing.assert_array_equal(crossed, nearest["face"] >= 0, err_msg=f"{lo}, {hi}")
        np.testing.assert_array_equal(listed["t"][splits[:-1][crossed]], nearest["t"][crossed])


def test_rays_that_cannot_hit_miss_and_empty_arrays_give_empty_results(scenes):
    for structure, scene in scenes.items():
        origins = np.float32([[0.01, 0.02, 3]] * 5 + [[np.nan, 0, 3], [np.inf, 0, 3]])
        directions = np.float32([[0, 0, -1], [np.nan, 0, -1], [0, 0, 0], [0, np.inf, -1], [0, 0, -1], [0, 0, -1],
                                 [0, 0, -1]])
        tmax = np.float32([np.nan, np.inf, np.inf, np.inf, -1, np.inf, np.inf])
        hits = scene.intersect(origins, directions, tmax=tmax)
        assert (hits["face"] == -1).all() and np.isinf(hits["t"]).all(), structure
        assert (hits["normal"] == 0).all() and (hits["uv"] == 0).all()
        assert not scene.occluded(origins, directions, tmax=tmax).any()
        assert scene.intersect(origins[:1], directions[:1])["face"][0] >= 0  # the same ray, once valid, hits
        empty = scene.intersect(np.zeros((0, 3)), np.zeros((0, 3)), counters=True)
        assert all(v.shape[0] == 0 for v in empty.values())
        assert scene.occluded(np.zeros((0, 3)), np.zeros((0, 3))).shape == (0,)
        if structure != "embree":
            all_empty = scene.intersect_all(np.zeros((2, 0, 3)), [0, 0, 1])
            assert list(all_empty["ray_splits"]) == [0] and all_empty["shape"] == (2, 0)


@pytest.mark.parametrize("call, error, message", [
    (lambda s: s.intersect(np.zeros((4, 2)), np.zeros((4, 3))), ValueError,
     r"origins: expected an array of shape \(\.\.\., 3\), got shape \(4, 2\)"),
    (lambda s: s.intersect(np.zeros(3), np.zeros((4, 3, 1))), ValueError, "directions: expected an array of shape"),
    (lambda s: s.intersect(np.zeros((4, 3)), np.zeros((5, 3))), ValueError,
     r"directions: the leading shapes of origins \(4,\), directions \(5,\), tmin \(\) and tmax \(\) do not broadcast"),
    (lambda s: s.intersect(np.zeros((4, 3)), np.zeros((4, 3)), tmin=np.zeros(3)), ValueError, "tmin: the leading shapes"),
    (lambda s: s.intersect(np.zeros((4, 3), dtype=complex), np.zeros((4, 3))), TypeError,
     "origins: expected an array of real numbers, got dtype complex128"),
    (lambda s: s.intersect(np.zeros((4, 3)), np.full((4, 3), "x")), TypeError, "directions: expected an array of real"),
    (lambda s: s.intersect(np.zeros((4, 3)), np.zeros((4, 3), dtype=bool)), TypeError, "directions: expected an array"),
    (lambda s: s.intersect(np.zeros((4, 3)), [[0, 0], [1]]), TypeError, "directions: cannot be read as an array"),
    (lambda s: s.occluded(np.zeros((4, 3)), np.zeros((4, 3)), tmax="far"), TypeError, "tmax: expected an array of real"),
    (lambda s: s.intersect(np.zeros(3), np.zeros(3), threads=-1), ValueError, "threads: expected 0"),
    (lambda s: meshtrace.build(s.mesh, "kd-tree"), ValueError, "structure: expected one of brute, bih, bvh, embree"),
    (lambda s: meshtrace.build(s.mesh, "bih", max_depth=65), ValueError, r"max_depth: expected 0 \.\. 64, got 65"),
    (lambda s: meshtrace.build(s.mesh, "bvh", max_depth=3), TypeError, 'build: no option "max_depth" for "bvh"'),
    (lambda s: meshtrace.build(s.mesh, "bih", leaf_size=2.5), TypeError, "leaf_size: expected a whole number, got float"),
    (lambda s: meshtrace.build("mesh.ply"), TypeError, "mesh: expected a meshtrace.Mesh"),
    (lambda s: meshtrace.render(s), TypeError, "mesh: expected a meshtrace.Mesh or a path"),
])
def test_bad_inputs_raise_naming_the_argument(scenes, call, error, message):
    with pytest.raises(error, match=message):
        call(scenes["bvh"])


def test_embree_has_no_every_crossing_query(scenes):
    if "embree" not in scenes:
        pytest.skip("this build has no Embree")
    with pytest.raises(ValueError, match="intersect_all: Embree gives no query for every crossing"):
        scenes["embree"].intersect_all(np.zeros(3), np.ones(3))


def test_a_mesh_changed_after_it_was_made_is_checked_again_wherever_its_faces_are_read():
    vertices, faces = uv_sphere(6, 8)
    for read in (lambda m: meshtrace.build(m, "bvh"), lambda m: m.normals,
                 lambda m: meshtrace.render(m, width=2, height=2)):
        mesh = meshtrace.Mesh(vertices, faces)  # shares the caller's arrays
        faces[0, 0] = 1 << 30
        with pytest.raises(ValueError, match="faces: face 0 names vertex 1073741824"):
            read(mesh)
        faces[0, 0] = 0


def test_counters_and_results_are_the_same_on_every_thread_count(scenes):
    origins, directions = random_rays(3000, 6)
    for structure, scene in scenes.items():
        one = scene.intersect(origins, directions, threads=1, counters=True)
        for threads in (2, 5, 0):
            same(scene.intersect(origins, directions, threads=threads, counters=True), one)
            np.testing.assert_array_equal(scene.occluded(origins, directions, threads=threads),
                                          scene.occluded(origins, directions, threads=1))
        if structure in ("bih", "bvh"):
            assert one["nodes"].mean() > 1 and one["tests"].mean() < len(scene.mesh) / 4
        elif structure == "brute":
            assert (one["nodes"] == 0).all() and (one["tests"] > 0).all()
        if structure != "embree":
            same(scene.intersect_all(origins, directions, threads=3), scene.intersect_all(origins, directions, threads=1))


def test_several_python_threads_cast_through_one_scene_at_once(scenes):
    scene = scenes["bvh"]
    batches = [random_rays(4000, seed) for seed in range(6)]
    expected = [scene.intersect(o, d, threads=1, counters=True) for o, d in batches]
    results = [None] * len(batches)
    start = threading.Barrier(len(batches))

    def work(k):
        start.wait()
        o, d = batches[k]
        results[k] = (scene.intersect(o, d, threads=2, counters=True), scene.occluded(o, d), scene.intersect_all(o, d))

    threads = [threading.Thread(target=work, args=(k,)) for k in range(len(batches))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for k, (o, d) in enumerate(batches):
        hits, blocked, every = results[k]
        same(hits, expected[k])
        np.testing.assert_array_equal(blocked, expected[k]["face"] >= 0)
        same(every, scene.intersect_all(o, d))
