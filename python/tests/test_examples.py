"""The two examples run and write their images (on small inputs; the corpus bunny when
../shared is there)."""
import struct
import subprocess
import sys

import pytest

from conftest import CORPUS, SOURCE_DIR

EXAMPLES = SOURCE_DIR / "examples"


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", data[16:24])


def run(script, *args):
    done = subprocess.run([sys.executable, str(EXAMPLES / script), *map(str, args)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_ambient_occlusion_example(meshgen, tmp_path):
    out = tmp_path / "ao.png"
    text = run("ambient_occlusion.py", meshgen("torus", 400, ".m"), "--size", 24, "--out", out)
    for structure in ["brute", "bih", "bvh"]:
        assert f"{structure}: build" in text
    assert "inner nodes per ray" in text and png_size(out) == (24, 24)


def test_ambient_occlusion_of_the_corpus_bunny(tmp_path):
    bunny = CORPUS / "bunny.m"
    if not bunny.exists():
        pytest.skip(f"{bunny} is absent (the shared corpus is not here)")
    out = tmp_path / "bunny-ao.png"
    text = run("ambient_occlusion.py", bunny, "--size", 24, "--out", out)
    assert "bvh: build" in text and png_size(out) == (24, 24)


def test_cost_heatmap_example(meshgen, tmp_path):
    out = tmp_path / "cost.png"
    text = run("cost_heatmap.py", meshgen("bumpy-sphere", 500, ".ply"), "--structure", "bih", "--size", 20, "--out", out)
    assert "cost per ray mean" in text
    size = png_size(out)
    if "(the module's PNG writer)" in text:  # matplotlib's figure, where installed, has a size of its own
        assert size == (20, 20)
