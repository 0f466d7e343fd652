"""Every structure against brute force (same face and distance bits; Embree within its
rule), brute force against an independent float64 solve written here, and intersect_all
against a brute-force list."""
import numpy as np
import pytest

import meshtrace

from conftest import STRUCTURES, random_rays, uv_sphere


def bits(a):
    return np.ascontiguousarray(a).view(np.uint32)


def mesh_cases():
    """Small meshes where exactness is hard: a closed sphere, thin pole faces seen pole-on,
    a soup of overlapping faces, and duplicated faces (exact ties)."""
    rng = np.random.default_rng(5)
    sphere = uv_sphere(16, 24)
    poles = uv_sphere(40, 200, centre=(0.0, 0.0, 0.0))
    soup_v = rng.uniform(-1, 1, size=(900, 3)).astype(np.float32)
    soup_f = np.arange(900).reshape(300, 3)
    twice_v, twice_f = sphere[0], np.concatenate([sphere[1], sphere[1][:, [1, 2, 0]]])
    return {"sphere": sphere, "pole faces": poles, "soup": (soup_v, soup_f), "duplicated": (twice_v, twice_f)}


CASES = mesh_cases()


def hit_point_rays(hits, origins, directions, seed):
    """Rays leaving the points the first rays hit, in new directions (secondary rays)."""
    hit = hits["face"] >= 0
    points = origins[hit] + hits["t"][hit, None] * directions[hit]
    rng = np.random.default_rng(seed)
    return points.astype(np.float32), rng.normal(size=points.shape).astype(np.float32)


@pytest.mark.parametrize("name", CASES)
@pytest.mark.parametrize("structure", [s for s in STRUCTURES if s != "brute"])
def test_every_structure_gives_the_brute_force_face_and_bits(name, structure):
    mesh = meshtrace.Mesh(*CASES[name])
    brute = meshtrace.build(mesh, "brute")
    scene = meshtrace.build(mesh, structure)
    origins, directions = random_rays(3000, 11)
    if name == "pole faces":  # seen pole-on, from far away
        origins = np.tile(np.float32([0, 6, 0]), (3000, 1))
        directions = (np.random.default_rng(3).uniform(-0.06, 0.06, (3000, 3)) + [0, -1, 0]).astype(np.float32)
    first = brute.intersect(origins, directions)
    second = hit_point_rays(first, origins, directions, 12)
    for o, d, what in [(origins, directions, "random rays"), (*second, "rays from hit points")]:
        expected = brute.intersect(o, d)
        got = scene.intersect(o, d)
        assert (expected["face"] >= 0).mean() > 0.2, what
        same_t = bits(got["t"]) == bits(expected["t"])
        same_face = got["face"] == expected["face"]
        if structure == "embree":
            # Embree's own float search may pick another face (or none) where a ray grazes
            # an edge (at the same distance), or pass over the face a ray leaving a surface
            # starts on (which the exact test may find at a t of 1e-9 to 1e-4); where it finds
            # the brute-force face, the record is the same bits.
            other = ~same_face
            grazing = np.isclose(got["t"], expected["t"], rtol=1e-5, atol=0)
            leaving = expected["t"] < 1e-4
            assert (grazing | leaving)[other].all(), what
            assert name == "duplicated" or (other & ~leaving).mean() < 0.005, what  # copies: near ties
            assert (same_t & (bits(got["uv"]) == bits(expected["uv"])).all(axis=-1))[same_face].all(), what
            continue
        assert same_t.all(), what
        # Faces at exactly the same t (the duplicates, a shared edge) may be reported in
        # another order; every other ray reports the same face and uv bits.
        tied = ~same_face
        assert name == "duplicated" or tied.mean() < 0.01, what
        assert (bits(got["uv"]) == bits(expected["uv"]))[~tied].all(), what


def float64_nearest(vertices, faces, origins, directions):
    """Nearest crossing of every ray, solved in float64 here (Moller-Trumbore), and how far
    inside its face the point lies (the smallest weight)."""
    v = vertices.astype(np.float64)[faces]
    e1, e2 = v[:, 1] - v[:, 0], v[:, 2] - v[:, 0]
    o, d = origins.astype(np.float64)[:, None], directions.astype(np.float64)[:, None]
    p = np.cross(d, e2)
    det = np.einsum("rfk,fk->rf", p, e1)
    with np.errstate(divide="ignore", invalid="ignore"):
        inv = 1.0 / det
        s = o - v[:, 0]
        u = np.einsum("rfk,rfk->rf", s, p) * inv
        q = np.cross(s, e1)
        w = np.einsum("rfk,rk->rf", q, d[:, 0]) * inv
        t = np.einsum("rfk,fk->rf", q, e2) * inv
        margin = np.minimum(np.minimum(u, w), 1 - u - w)
    t = np.where((margin >= 0) & (t > 0) & np.isfinite(t), t, np.inf)
    face = np.argmin(t, axis=1)
    return t[np.arange(len(t)), face], np.where(np.isfinite(t.min(axis=1)), face, -1), margin[np.arange(len(t)), face]


def test_brute_force_agrees_with_an_independent_double_solve():
    vertices, faces = uv_sphere(10, 14)
    mesh = meshtrace.Mesh(vertices, faces)
    origins, directions = random_rays(2000, 21)
    hits = meshtrace.build(mesh, "brute").intersect(origins, directions)
    t, face, margin = float64_nearest(vertices, faces, origins, directions)
    clear = np.abs(margin) > 1e-5  # away from edges, where the nearest face is unambiguous
    assert clear.mean() > 0.9
    np.testing.assert_array_equal(hits["face"][clear], face[clear])
    hit = clear & (face >= 0)
    np.testing.assert_allclose(hits["t"][hit], t[hit], rtol=1e-6)
    # The record describes the point: (1-u-v) v0 + u v1 + v v2 = origin + t direction.
    u, w = hits["uv"][hit, 0, None], hits["uv"][hit, 1, None]
    corners = vertices.astype(np.float64)[faces[hits["face"][hit]]]
    point = (1 - u - w) * corners[:, 0] + u * corners[:, 1] + w * corners[:, 2]
    np.testing.assert_allclose(point, origins[hit] + hits["t"][hit, None] * directions[hit], atol=1e-5)
    normal = np.cross(corners[:, 1] - corners[:, 0], corners[:, 2] - corners[:, 0])
    np.testing.assert_allclose(hits["normal"][hit], normal / np.linalg.norm(normal, axis=1, keepdims=True), atol=1e-6)
    assert (hits["normal"][face < 0] == 0).all() and np.isinf(hits["t"][face < 0]).all()


@pytest.mark.parametrize("name", CASES)
def test_intersect_all_gives_the_brute_force_list(name):
    mesh = meshtrace.Mesh(*CASES[name])
    origins, directions = random_rays(1500, 31)
    expected = meshtrace.build(mesh, "brute").intersect_all(origins, directions)
    assert (np.diff(expected["ray_splits"]) > 1).mean() > 0.2  # many rays cross more than once
    for structure in ["bih", "bvh"]:
        got = meshtrace.build(mesh, structure).intersect_all(origins, directions)
        for key in ["ray_splits", "face"]:
            np.testing.assert_array_equal(got[key], expected[key], err_msg=f"{structure} {key}")
        assert (bits(got["t"]) == bits(expected["t"])).all() and (bits(got["uv"]) == bits(expected["uv"])).all()


def test_intersect_all_lists_each_face_once_in_order_and_starts_with_the_nearest():
    vertices, faces = CASES["duplicated"]
    scene = meshtrace.build(meshtrace.Mesh(vertices, faces), "bvh")
    origins, directions = random_rays(800, 41)
    every = scene.intersect_all(origins, directions)
    nearest = scene.intersect(origins, directions)
    splits = every["ray_splits"]
    assert splits[0] == 0 and splits[-1] == len(every["t"]) == len(every["face"])
    for i in range(len(origins)):
        t, face = every["t"][splits[i]:splits[i + 1]], every["face"][splits[i]:splits[i + 1]]
        assert len(set(face.tolist())) == len(face)
        assert (np.diff(t) >= 0).all()
        if len(t) == 0:
            assert nearest["face"][i] == -1
            continue
        assert t[0] == nearest["t"][i] and nearest["face"][i] in face[t == t[0]]
        # Each triangle is there twice (its copy starts at another corner): both crossed.
        assert len(t) % 2 == 0
    # The range drops the nearest crossing when it starts there.
    later = scene.intersect_all(origins, directions, tmin=np.where(nearest["face"] >= 0, nearest["t"], 0))
    hit = nearest["face"] >= 0
    assert (np.diff(later["ray_splits"])[hit] <= np.diff(splits)[hit] - 1).all()
