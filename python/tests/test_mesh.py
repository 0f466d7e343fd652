"""meshtrace.load and meshtrace.Mesh: the file's data, the program's messages, the checks
of arrays, and arrays held without a copy."""
import re
import warnings

import numpy as np
import pytest

import meshtrace


def m_file_values(path):
    """The Vertex and Face lines of a .m file meshgen wrote, parsed here independently."""
    vertices, faces = [], []
    for line in path.read_text().splitlines():
        if line.startswith("Vertex"):
            vertices.append([float(x) for x in line.split()[2:5]])
        elif line.startswith("Face"):
            faces.append([int(x) - 1 for x in line.split()[2:5]])
    return np.asarray(vertices, dtype=np.float32), np.asarray(faces)


def test_load_gives_the_file_coordinates_and_every_format_the_same_data(meshgen):
    reference = meshgen("bumpy-sphere", 200, ".m")
    vertices, faces = m_file_values(reference)
    mesh = meshtrace.load(str(reference))
    np.testing.assert_array_equal(mesh.vertices, vertices)
    np.testing.assert_array_equal(mesh.faces, faces)
    assert mesh.vertices.dtype == np.float32 and mesh.faces.dtype == np.int32
    assert mesh.path == str(reference) and mesh.messages == ()
    for ext in [".obj", ".ply", ".off", ".glb"]:
        other = meshtrace.load(str(meshgen("bumpy-sphere", 200, ext)))
        np.testing.assert_array_equal(other.vertices, mesh.vertices, err_msg=ext)
        np.testing.assert_array_equal(other.faces, mesh.faces, err_msg=ext)
        if ext != ".off":  # OFF carries no normals: derived from the faces
            np.testing.assert_array_equal(other.normals, mesh.normals, err_msg=ext)


def test_recentre_places_the_mesh_as_the_renders_do(meshgen):
    path = meshgen("torus", 100, ".m")
    raw = meshtrace.load(str(path)).vertices
    placed = meshtrace.load(str(path), recentre=True)
    # meshgen writes coordinates in [0, 1]: the box is [0, U], the centre U / 2.
    centre = (raw.max(axis=0).astype(np.float64) * 0.5).astype(np.float32)
    np.testing.assert_array_equal(placed.vertices, (raw.astype(np.float64) - centre).astype(np.float32))
    np.testing.assert_array_equal(placed.colors, meshtrace.load(str(path)).colors)


def test_mended_faults_are_warnings_with_the_program_lines(tmp_path):
    path = tmp_path / "faulty.m"
    path.write_text("Vertex 1 0 0 0\nVertex 2 1 0 0\nVertex 3 0 1 0\nVertex 4 nan 0 0\nFace 1 1 2 3\nFace 2 1 2 9\n")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        mesh = meshtrace.load(str(path))
    lines = [str(w.message) for w in caught if issubclass(w.category, meshtrace.MeshWarning)]
    assert lines == list(mesh.messages) and len(lines) == 2
    assert lines[0].startswith(f'mesh file "{path}": 1 vertex') and "line 4" in lines[0]
    assert "line 6" in lines[1]
    assert len(mesh) == 1 and mesh.vertices.shape == (4, 3)


@pytest.mark.parametrize("name, make, message", [
    ("missing", lambda d: d / "missing.ply", r'^cannot open mesh file ".*missing\.ply": No such file or directory$'),
    ("a folder", lambda d: d, r'^cannot open mesh file ".*": Is a directory$'),
    ("a cut-off PLY", lambda d: (d / "cut.ply").write_text("ply\nformat ascii 1.0\nelement vertex 3\n") and d / "cut.ply",
     r'^cannot read mesh file ".*cut\.ply": '),
])
def test_files_that_cannot_be_read_raise_oserror_with_the_program_line(tmp_path, name, make, message):
    path = make(tmp_path)
    with pytest.raises(OSError, match=message):
        meshtrace.load(str(path))


TRIANGLE = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0]], dtype=np.float32)
ONE_FACE = np.array([[0, 1, 2]], dtype=np.int32)


@pytest.mark.parametrize("vertices, faces, error, message", [
    (TRIANGLE.astype(np.int64), ONE_FACE, TypeError, "vertices: expected float32 or float64, got dtype int64"),
    (TRIANGLE.astype(np.complex64), ONE_FACE, TypeError, "vertices: expected float32 or float64"),
    (TRIANGLE, ONE_FACE.astype(np.float32), TypeError, "faces: expected an integer array"),
    ([["a", "b", "c"]] * 3, ONE_FACE, TypeError, "vertices"),
    (TRIANGLE[:, :2], ONE_FACE, ValueError, r"vertices: expected shape \(n, 3\), got \(3, 2\)"),
    (TRIANGLE.ravel(), ONE_FACE, ValueError, r"vertices: expected shape \(n, 3\), got \(9,\)"),
    (TRIANGLE, ONE_FACE.ravel(), ValueError, r"faces: expected shape \(m, 3\), got \(3,\)"),
    (TRIANGLE, ONE_FACE + 1, ValueError, "faces: face 0 names vertex 3, out of range for 3 vertices"),
    (TRIANGLE, -ONE_FACE, ValueError, "faces: face 0 names vertex -1, out of range"),
    (TRIANGLE, np.array([[0, 1, 2**40]]), ValueError, "faces: face 0 names vertex 1099511627776"),
    (TRIANGLE, np.array([[0, 1, 2**64 - 1]], dtype=np.uint64), ValueError, "faces: face 0 names vertex -1"),
    (np.where(np.eye(3, dtype=bool), np.nan, TRIANGLE).astype(np.float32), ONE_FACE, ValueError,
     "vertices: vertex 0 has a coordinate that is not finite"),
    (np.array([[0, 0, 0], [1, 0, 0], [0, np.inf, 0]]), ONE_FACE, ValueError, "vertices: vertex 2 .* not finite"),
    (TRIANGLE, ONE_FACE, None, None),
])
def test_bad_arrays_raise_naming_the_argument(vertices, faces, error, message):
    if error is None:
        assert len(meshtrace.Mesh(vertices, faces)) == 1
        return
    with pytest.raises(error, match=message):
        meshtrace.Mesh(vertices, faces)


def test_normals_argument_is_checked():
    with pytest.raises(ValueError, match=r"normals: expected shape \(3, 3\)"):
        meshtrace.Mesh(TRIANGLE, ONE_FACE, normals=np.zeros((2, 3)))


def test_arrays_are_held_without_a_copy_when_their_layout_fits():
    faces64 = ONE_FACE.astype(np.int64)
    mesh = meshtrace.Mesh(TRIANGLE, faces64)
    assert np.shares_memory(mesh.vertices, TRIANGLE) and np.shares_memory(mesh.faces, faces64)
    assert not mesh.vertices.flags.writeable and not mesh.faces.flags.writeable
    doubles = meshtrace.Mesh(TRIANGLE.astype(np.float64), ONE_FACE)
    assert not np.shares_memory(doubles.vertices, TRIANGLE) and doubles.vertices.dtype == np.float32
    strided = np.zeros((3, 6), dtype=np.float32)[:, ::2]
    assert not np.shares_memory(meshtrace.Mesh(strided, ONE_FACE).vertices, strided)


def test_normals_of_a_mesh_from_arrays_are_the_faces_area_weighted_normals():
    # Two faces at a right angle, one twice the other's area, sharing vertices 0 and 1.
    vertices = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 2]], dtype=np.float32)
    faces = np.array([[0, 1, 2], [0, 3, 1]])
    normals = meshtrace.Mesh(vertices, faces).normals
    np.testing.assert_allclose(normals[2], [0, 0, 1])
    np.testing.assert_allclose(normals[3], [0, 1, 0])
    np.testing.assert_allclose(normals[0], np.array([0, 2, 1]) / np.sqrt(5), rtol=1e-6)


def test_an_empty_mesh_is_a_mesh():
    mesh = meshtrace.Mesh(np.zeros((0, 3)), np.zeros((0, 3), dtype=np.int32))
    assert len(mesh) == 0 and mesh.normals.shape == (0, 3)
    assert re.match(r"<meshtrace.Mesh 0 vertices, 0 faces>", repr(mesh))


def test_paths_may_be_str_bytes_or_pathlib(tmp_path, meshgen):
    path = meshgen("torus", 100, ".m")
    by_str = meshtrace.load(str(path))
    for given in (path, bytes(path)):
        np.testing.assert_array_equal(meshtrace.load(given).vertices, by_str.vertices)
    obj = tmp_path / "scene.obj"
    meshtrace.render(path, mode="preview", width=2, height=2, export_obj=bytes(obj))
    meshtrace.write_png(tmp_path / "image.png", np.zeros((2, 2, 3)))
    assert sorted(p.name for p in tmp_path.iterdir() if p.suffix != ".m") == ["image.png", "scene.obj"]
    with pytest.raises(TypeError, match="path: expected a path"):
        meshtrace.load(12)
    # A NUL would end the name early, at another file (the mesh itself here).
    for call in (lambda: meshtrace.load(str(path) + "\0.obj"), lambda: meshtrace.render(bytes(path) + b"\0x", width=2),
                 lambda: meshtrace.write_png(str(tmp_path / "a.png") + "\0b", np.zeros((2, 2)))):
        with pytest.raises(ValueError, match="embedded null byte"):
            call()
