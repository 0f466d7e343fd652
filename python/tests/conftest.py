"""Fixtures of the module's tests: the build's tools, generated meshes, seeded rays.

Every mesh is made here (by meshtrace-meshgen or by numpy) and every file goes to the
test's own temporary folder under the build's TMPDIR.
"""
import os
import pathlib
import subprocess

import numpy as np
import pytest

import meshtrace

BUILD_DIR = pathlib.Path(os.environ.get("MESHTRACE_BUILD_DIR", pathlib.Path(__file__).resolve().parents[2] / "build"))
SOURCE_DIR = pathlib.Path(os.environ.get("MESHTRACE_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
CORPUS = SOURCE_DIR.parent / "shared" / "corpus" / "meshes"
STRUCTURES = ["brute", "bih", "bvh"] + (["embree"] if meshtrace.embree_available else [])


def tool(name):
    path = BUILD_DIR / name
    if not path.exists():
        pytest.skip(f"{path} is not built")
    return path


@pytest.fixture
def meshgen(tmp_path):
    """meshgen(shape, faces, ext=".m", *options) -> path of a generated mesh file."""

    def make(shape, faces, ext=".m", *options, seed=1):
        out = tmp_path / f"{shape}-{faces}-{seed}{ext}"
        subprocess.run([str(tool("meshtrace-meshgen")), "--shape", shape, "--faces", str(faces), "--seed", str(seed),
                        "-o", str(out), *options], check=True, capture_output=True)
        return out

    return make


def uv_sphere(rings=12, segments=16, radius=1.0, centre=(0.0, 0.0, 0.0)):
    """A closed latitude-longitude sphere as (vertices float32, faces int32), poles shared."""
    theta = np.linspace(0, np.pi, rings + 1)[1:-1]
    phi = np.linspace(0, 2 * np.pi, segments, endpoint=False)
    t, p = np.meshgrid(theta, phi, indexing="ij")
    ring = np.stack([np.sin(t) * np.cos(p), np.cos(t), np.sin(t) * np.sin(p)], axis=-1).reshape(-1, 3)
    vertices = np.concatenate([[[0, 1, 0]], ring, [[0, -1, 0]]]) * radius + np.asarray(centre)
    faces = []
    top, bottom = 0, len(vertices) - 1
    for j in range(segments):
        k = (j + 1) % segments
        faces.append([top, 1 + k, 1 + j])
        for i in range(rings - 3):
            a, b = 1 + i * segments + j, 1 + i * segments + k
            c, d = a + segments, b + segments
            faces += [[a, b, c], [b, d, c]]
        base = 1 + (rings - 2) * segments
        faces.append([bottom, base + j, base + k])
    return vertices.astype(np.float32), np.asarray(faces, dtype=np.int32)


def random_rays(count, seed, target=(0.0, 0.0, 0.0), spread=1.2, distance=4.0):
    """Rays from around a point towards points near it (most of them cross a unit mesh there)."""
    rng = np.random.default_rng(seed)
    target = np.asarray(target, dtype=np.float64)
    origins = target + rng.normal(size=(count, 3)) * distance
    aims = target + rng.uniform(-spread, spread, size=(count, 3))
    return origins.astype(np.float32), (aims - origins).astype(np.float32)


@pytest.fixture(scope="session")
def sphere_mesh():
    return meshtrace.Mesh(*uv_sphere())
