// The module's docstrings, in one place so that the exactness statement is written
// once and docs/python.md can follow it word for word.
#pragma once

namespace meshtrace::python {

// Holds the help texts of the Python module as string constants, so that a binding passes a name
// such as LOAD_DOC to pybind11 and keeps no text of its own. Numbers and defaults written here are
// plain text: nothing ties them to the code, so a changed default must be changed here by hand.
// The exactness statement is a macro because the compiler joins adjacent string literals and
// cannot join a const char*; MODULE_DOC and SCENE_DOC both end with it. Each of its lines but the
// last needs the backslash as its final character.
#define MESHTRACE_EXACTNESS                                                                                          \
    "Exactness: brute force, the BIH and the BVH test every face with one test. Cramer's rule in float32\n"         \
    "(every weight above -1e-9, tmin < t < tmax and t > 0) gives the candidate, and each candidate is\n"           \
    "confirmed in double precision from the same float inputs: refused when the point lies outside the face\n"     \
    "(double weights below -2**-12), outside the face's box padded by 2**-15 (|t| + |origin| / |direction|),\n"    \
    "or when the float t is off by more than 2**-8 of that scale; kept bit for bit when it lies within\n"           \
    "2**-21 (|t| |direction| + |origin|) of the face's plane with weights within 2**-12 of the exact ones;\n"       \
    "otherwise replaced by the double solve rounded to float32. Whether a face is hit, and its t and uv, are\n"    \
    "a function of that face and the ray alone, so the three structures give the same face and the same t\n"       \
    "and uv bits for every ray, but for which of several faces at exactly the same t is reported (all share\n"      \
    "that t). A ray through an edge or a vertex shared by several faces gives one face in intersect and each\n"     \
    "of those faces once in intersect_all; a face is never reported twice. Embree finds the face with its own\n"   \
    "float test (rtcIntersect1, rtcOccluded1); the record of that face is then the exact test's (past a face\n"     \
    "the exact test refuses, the search goes on a few times, then keeps Embree's own), so where Embree finds\n"   \
    "the same face t and uv are the same bits; it may find another face, or none, where a ray grazes an edge\n"   \
    "or a vertex, or pass over the face a ray leaving a surface starts on. python/tests/test_exactness.py\n"      \
    "checks all of this on random rays and on rays leaving hit points.\n"

// The blank line before MESHTRACE_EXACTNESS comes from the "\n\n" that closes the last literal,
// since the macro starts with text at once. A case for the units of t: from the origin (0, 0, 0)
// with direction (0, 0, 2), a face at z = 4 is hit at t = 2, not 4.
inline constexpr const char* MODULE_DOC =
    "meshtrace: load triangle meshes, build a ray-casting structure (brute force, a BIH, an eight-wide BVH,\n"
    "Embree 3) and cast numpy arrays of rays through it, with per-ray traversal counters; the renders of\n"
    "meshtrace-render as float images.\n\n"
    "    import numpy as np, meshtrace\n"
    "    mesh = meshtrace.load(\"bunny.ply\")\n"
    "    scene = meshtrace.build(mesh, \"bvh\")\n"
    "    hits = scene.intersect(origins, directions)     # (..., 3) arrays, one origin broadcasts\n"
    "    hits[\"t\"], hits[\"face\"], hits[\"uv\"], hits[\"normal\"]\n\n"
    "Distances are in units of the direction (the point is origin + t * direction); directions need not be\n"
    "unit length. A ray with a NaN or zero direction misses.\n\n" MESHTRACE_EXACTNESS;

// The promise about later changes rests on Mesh::validate(), which runs again in traceBuffers, in
// meshData for a mesh made from arrays, and before normals are derived. A new reader of the face
// indices has to call it too, or this text stops being true.
inline constexpr const char* MESH_DOC =
    "A triangle mesh: vertices (n, 3) float32, faces (m, 3) indices into them, vertex normals.\n\n"
    "Made by meshtrace.load(path) or meshtrace.Mesh(vertices, faces). The arrays are read-only views; a mesh\n"
    "made from arrays that already are float32 (vertices) and C-ordered shares their memory, and the checks\n"
    "run again wherever the module reads them (a build, a render, the derived normals), so changing the\n"
    "caller's arrays later cannot make it read out of range.";

// The dtype rules differ by argument in meshFromArrays: vertices must be 4 or 8 byte floats, faces
// may be signed or unsigned integers of any width, and normals may also be integers, which are
// converted to float32. With n = 3 the indices 0, 1 and 2 pass, and 3 or -1 raises ValueError.
inline constexpr const char* MESH_INIT_DOC =
    "Mesh(vertices, faces, normals=None)\n\n"
    "vertices: (n, 3) float32 or float64 (float64 is rounded once to float32; every structure works in\n"
    "single precision). faces: (m, 3) of an integer type (int32 or int64), each index in 0 .. n-1.\n"
    "normals: (n, 3) or None for the area-weighted average of the faces' normals.\n"
    "Raises TypeError for other dtypes, ValueError for other shapes, coordinates that are not finite\n"
    "(NaN, inf) and indices out of range, each naming the argument.";

// Becomes the __doc__ entry of the class that bindMesh creates with Python's type(), not the
// docstring of a pybind11 class.
inline constexpr const char* MESH_WARNING_DOC =
    "A fault in a mesh file that the reader mended (one line, as meshtrace-render prints it).";

// Each non-empty line the reader writes becomes one warning and one entry of Mesh.messages. When
// the caller's warning filter turns warnings into errors, the first one is raised from load and no
// mesh is returned.
inline constexpr const char* LOAD_DOC =
    "load(path, recentre=False) -> Mesh\n\n"
    "Reads a mesh file of any format the program reads (.m, OBJ, PLY, STL, OFF, glTF / GLB; the extension\n"
    "chooses the reader), with the same data and messages as the program. The coordinates are the file's;\n"
    "recentre=True moves the mesh onto its box as the window and the renders place it. Faults the reader\n"
    "mends are MeshWarning warnings (and Mesh.messages); a file that cannot be opened or read raises\n"
    "OSError with the program's line: cannot open mesh file \"PATH\": REASON (or cannot read ...).";

// The BIH defaults, 20 and 3, stand again in RENDER_DOC as bih_depth and leaf_size, so the two
// texts must change together.
inline constexpr const char* BUILD_DOC =
    "build(mesh, structure=\"bvh\", threads=0, **options) -> Scene\n\n"
    "Builds a ray-casting structure over a copy of the mesh (its coordinates as they are):\n"
    "  \"brute\"   every face tested, in the mesh's order;\n"
    "  \"bih\"     the bounding interval hierarchy; options max_depth (0 .. 64, default 20) and leaf_size\n"
    "            (default 3): the panel's \"MaxBIHTreeDepth\" and \"Max Tri.In Leaf\";\n"
    "  \"bvh\"     the eight-wide SAH BVH (leaves of up to 8 faces; no options);\n"
    "  \"embree\"  Embree 3 (when embree_available); option robust (RTC_SCENE_FLAG_ROBUST, default False).\n"
    "threads=0 builds on every hardware thread; every thread count builds the same structure. The GIL is\n"
    "released while building. An unknown structure or option raises ValueError / TypeError.";

// For the broadcast, one origin of shape (3,) has the leading shape (), and with directions of
// shape (200, 300, 3) the rays have the leading shape (200, 300). For the strides, the first three
// columns of an (n, 4) float32 array step 16 bytes from row to row, which is 4 whole floats, so no
// conversion is needed. A tmin of -1 still starts the range at 0, itself excluded.
inline constexpr const char* SCENE_DOC =
    "A structure built over a mesh (meshtrace.build). Its queries take arrays of rays: origins and\n"
    "directions of any leading shape (..., 3), broadcast against each other (one origin serves every\n"
    "direction), and tmin, tmax (scalars or arrays of the leading shape). A ray accepts the faces it crosses\n"
    "at max(tmin, 0) < t < tmax, t in units of its direction. float32 inputs whose strides are whole floats\n"
    "are read in place, others converted once. The GIL is released while casting, and one scene serves\n"
    "several Python threads at once; results do not depend on the thread count.\n\n" MESHTRACE_EXACTNESS;

// The brute-force figure follows from the unit costs: with no inner nodes and each face tested
// once per ray, a mesh of 12 faces costs 12.
inline constexpr const char* STATS_DOC =
    "The structure's figures, as meshtrace-render --compare prints them (accel/tree_stats.h): build_ms,\n"
    "faces, and for the BIH and the BVH nodes (inner nodes), leaves, empty_leaves, depth,\n"
    "mean_faces_per_leaf, max_faces_per_leaf, bytes, bytes_per_face and sah_cost (traversal and intersection\n"
    "costs 1: in units of inner nodes plus triangle tests per ray); brute force: sah_cost = faces; Embree:\n"
    "the bytes its device allocated for the scene.";

// A case for the weights: uv = (0.25, 0.5) leaves 1 - 0.25 - 0.5 = 0.25 for vertex 0. The normal
// depends on the order of the vertices and not on the side the ray comes from: v0 = (0, 0, 0), v1
// = (1, 0, 0), v2 = (0, 1, 0) gives (0, 0, 1), and swapping v1 and v2 gives (0, 0, -1).
inline constexpr const char* INTERSECT_DOC =
    "intersect(origins, directions, tmin=0.0, tmax=inf, threads=0, counters=False) -> dict\n\n"
    "The nearest face of each ray, as arrays of the leading shape: t (float32, inf on a miss), face (int32\n"
    "index into the mesh's own faces, -1 on a miss, whatever order the structure keeps its faces in), uv\n"
    "(..., 2) float32 the weights of the face's vertices 1 and 2 (the point is (1-u-v) v0 + u v1 + v v2),\n"
    "normal (..., 3) float32 the face's unit geometric normal (v1-v0) x (v2-v0), zeros on a miss. With\n"
    "counters=True also nodes, leaves and tests (uint32): inner nodes visited, leaves visited and triangle\n"
    "tests of each ray's query, the same for any thread count (brute force: tests only; Embree: none, zeros).\n"
    "A ray with a NaN or zero direction misses. threads=0: every hardware thread.";

// The type of the result depends on counters: a bare array without it, a dict with it. Because the
// query may stop at the first blocker it meets, its counts need not equal those of intersect for
// the same ray.
inline constexpr const char* OCCLUDED_DOC =
    "occluded(origins, directions, tmin=0.0, tmax=inf, threads=0, counters=False) -> bool array\n\n"
    "Whether some face is crossed at max(tmin, 0) < t < tmax: exactly the faces intersect accepts on that\n"
    "range (a first-blocker query: it may stop at any such face). With counters=True a dict: occluded (the\n"
    "bool array), and nodes, leaves and tests per ray as for intersect.";

// The splits hold one entry more than there are rays, so that the last ray has an end too. Three
// rays with 2, 0 and 1 crossings give ray_splits = [0, 2, 2, 3]: ray 1 has the empty slice t[2:2],
// and the last entry is k, the length of t, face and uv. In a leading shape (h, w), the ray at row
// r and column c is number r * w + c.
inline constexpr const char* INTERSECT_ALL_DOC =
    "intersect_all(origins, directions, tmin=0.0, tmax=inf, threads=0) -> dict\n\n"
    "Every face each ray crosses at max(tmin, 0) < t < tmax, each face once, ordered by t (then by face):\n"
    "ray_splits (n + 1,) int64 over the rays flattened in C order (ray i's crossings are\n"
    "t[ray_splits[i]:ray_splits[i+1]]), t (float32), face (int32), uv (k, 2) float32, and shape, the rays'\n"
    "leading shape. The faces and their t and uv bits are those intersect reports for each face, so brute\n"
    "force, the BIH and the BVH give the same lists; a ray through a shared edge lists both faces.";

// The star makes everything after mesh keyword-only. A path and a Mesh are placed differently:
// render("a.ply") recentres the mesh, while render(load("a.ply")) does not, because load leaves
// the coordinates alone by default. world_scale is a sum and not a factor, so 0.5 turns a scale s
// into s + 0.5. Code that expects the top row first has to flip the image, as image[::-1] does.
inline constexpr const char* RENDER_DOC =
    "render(mesh, *, mode=\"bih\", width=200, height=200, depth=5, threads=0, bih_depth=20, leaf_size=3,\n"
    "       plane=None, object=None, world_rotate=None, world_translate=None, world_scale=None,\n"
    "       mesh_rotate=None, mesh_translate=None, fit=False, counters=False, export_obj=None) -> dict\n\n"
    "The render of meshtrace-render (and of the window's \"Generate\"), made by the same library: an EGL\n"
    "surfaceless context, the world and the mesh, the moves asked for, the render job. `mesh` is a path\n"
    "(loaded and recentred as the tool loads it) or a Mesh (used as it is: load(path, recentre=True) gives\n"
    "the tool's scene). mode: preview, brute, bih, bvh, embree. threads=0: every hardware thread.\n"
    "plane, object: (transparency, reflectance, eta, shininess). world_rotate, mesh_rotate: (x, y) degrees;\n"
    "world_translate, mesh_translate: (x, y, z); world_scale: a number added to the scale (as the options\n"
    "of meshtrace-render); fit=True then frames the mesh as Home does in the start-up window (--fit).\n\n"
    "Returns image: (height, width, 3) float32, unclamped, row 0 at the bottom: the floats that\n"
    "`meshtrace-render --pfm` writes, bit for bit (plot with origin=\"lower\"); build_ms and render_ms as\n"
    "the render's lines print them (None where none is printed); faces and vertices of the merged scene;\n"
    "output: the console lines. counters=True runs the counted render (the same image) and adds cost:\n"
    "rays, inner nodes, leaves and triangle tests by kind, and pixel_cost (height, width) uint64, inner\n"
    "nodes plus triangle tests of each pixel's rays. export_obj: a path to write the merged eye-space scene\n"
    "to as OBJ (meshtrace-render --export-obj). A refused option raises ValueError; a mesh that\n"
    "cannot be read, or no OpenGL context, OSError. Renders from several threads run one at a time.";

// The order of the merge lets a caller tell the two apart by face index: with a mesh of 12 faces,
// the hits 0 .. 11 are the mesh's and 12 is the first face of the floor. Nine significant decimal
// digits are enough to bring back any float32 exactly.
inline constexpr const char* EYE_SCENE_DOC =
    "eye_scene(mesh, *, world_rotate=None, world_translate=None, world_scale=None, mesh_rotate=None,\n"
    "          mesh_translate=None, fit=False) -> Mesh\n\n"
    "The scene a render casts its rays in: the mesh (a path, loaded and recentred as the tool does, or a\n"
    "Mesh) and the floor plane, placed by the moves as render() places them, in eye space (the eye at the\n"
    "origin looking down -z), merged (the mesh's faces first). Exactly the buffers of the render (its\n"
    "OBJ export, whose nine significant digits give back every float): a scene built over it with the\n"
    "render's structure and settings casts camera_rays() as the render's primary rays, with the same\n"
    "counts, and ray_set() gives the benchmark's sets of it.";

// At a width of 200 the centres run from x = 0.5 / 200 - 0.5 = -0.4975 to 0.4975. Since z is -1 in
// each direction and the eye is at the origin, the t of a hit is its depth along -z; normalised
// directions would make it the distance from the eye instead.
inline constexpr const char* CAMERA_RAYS_DOC =
    "camera_rays(width=200, height=200) -> (origin, directions)\n\n"
    "The render's primary rays, bit for bit (trace/camera.h, the pixel loop's own rule): origin (3,) the eye\n"
    "at (0, 0, 0), directions (height, width, 3) float32 (x, y, -1) through the centre of each pixel of the\n"
    "view window -0.5 .. 0.5 at z = -1, not normalised; row 0 at the bottom. In eye space: cast them\n"
    "through a scene of eye_scene().";

// The pixel array leads from a ray back to the image: at width 200, row 2 and column 5 give 405,
// and 405 // 200 and 405 % 200 give them back. Rays that start from the same primary hit, such as
// the 8 of "ao", share one value. The query entry is a method name, so getattr(scene, name) picks
// the call.
inline constexpr const char* RAY_SET_DOC =
    "ray_set(name, scene, width=200, height=200, seed=1, threads=0) -> dict\n\n"
    "One of the benchmark's ray sets over the scene's mesh taken as an eye-space scene (eye_scene() gives\n"
    "one), made by the same code as the benchmark (trace/ray_sets.h), deterministic from the seed and the\n"
    "same for every thread count: \"primary\" the camera rays (closest hit), \"shadow\" from each primary\n"
    "hit to the light (first blocker), \"ao\" 8 cosine-distributed rays over each hit's hemisphere, a tenth\n"
    "of the scene box's diagonal long (first blocker), \"diffuse\" one cosine-distributed unbounded ray per\n"
    "hit (closest hit). Returns origins ((n, 3), or (3,) when one serves all), directions (n, 3), tmin,\n"
    "tmax (n,), pixel (n,) uint32 row * width + column of the primary ray each comes from, and query:\n"
    "\"intersect\" or \"occluded\", the Scene method the set is cast with.";

}  // namespace meshtrace::python
