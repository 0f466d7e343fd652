/*
 * Generates procedural meshes with roughly a requested number of faces and writes meshes as
 * numbered text records. makeShape dispatches on the kind to one generator; the grid-based ones
 * first turn the face count into a whole-number resolution, then append vertices and faces to a
 * Builder and move its mesh out. Winding is settled before any normals are summed from the faces,
 * because those normals take their direction from the corner order. Seeded shapes draw from
 * Random, so the order of the draws is part of the result: an added or moved draw changes the mesh
 * a given seed yields. One table links kinds, names and descriptions for the lookup functions,
 * while writeMeshFile needs just a finished ShapeMesh.
 */
#include "tools/mesh_shapes.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <unordered_map>

#include "tools/mesh_file_out.h"

namespace meshtrace {

namespace {

constexpr double PI = std::numbers::pi;

// splitmix64 (Steele, Lea, Flood 2014): tiny, fast, and the same everywhere.
struct Random {
    uint64_t state;
    // The state moves by a fixed step and only the copy z is mixed, so the sequence depends on
    // nothing but the starting state. Overflow wraps modulo 2^64, as unsigned arithmetic
    // guarantees.
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits, as many as a double holds exactly, so nothing rounds up to 1: the
    // largest result is 1 - 2^-53.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; } // [0, 1)
};

using Dir = std::array<double, 3>;

Dir normalised(Dir v) {
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Written as a negated test so that a NaN length also takes this branch. A zero vector, such
    // as the cross product of a zero-area face, becomes straight up instead of dividing by zero.
    if (!(l > 0.0)) return {0.0, 1.0, 0.0};
    return {v[0] / l, v[1] / l, v[2] / l};
}

// Collects a mesh under construction. Vertex ids count up from 0 in call order, which the torus
// and terrain generators rely on when they compute ids from grid positions instead of storing
// them.
struct Builder {
    ShapeMesh mesh;
    // Appends to positions and normals together, so both arrays stay the same length and one
    // offset, 3 * id, serves both. Callers that derive normals later leave n at zero as a
    // placeholder. Ids are 32 bits wide, which limits the vertex count.
    uint32_t vertex(double x, double y, double z, Dir n = {0.0, 0.0, 0.0}) {
        const uint32_t id = static_cast<uint32_t>(mesh.vertexCount());
        mesh.positions.insert(mesh.positions.end(),
                              {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
        mesh.normals.insert(mesh.normals.end(),
                            {static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2])});
        return id;
    }
    void face(uint32_t a, uint32_t b, uint32_t c) { mesh.indices.insert(mesh.indices.end(), {a, b, c}); }
};

// Unnormalised normal of face f: it points to the side from which the corners run
// counter-clockwise, and its length is twice the area. Corners (0,0,0), (0,0,1), (1,0,0) give
// (0,1,0), length 1 for an area of 0.5. Coordinates are widened to double before subtracting, so
// short edges do not lose digits to float rounding.
Dir faceCross(const ShapeMesh& m, size_t f) {
    const uint32_t* i = &m.indices[3 * f];
    const float* a = &m.positions[3 * static_cast<size_t>(i[0])];
    const float* b = &m.positions[3 * static_cast<size_t>(i[1])];
    const float* c = &m.positions[3 * static_cast<size_t>(i[2])];
    const double e1[3] = {static_cast<double>(b[0]) - a[0], static_cast<double>(b[1]) - a[1],
                          static_cast<double>(b[2]) - a[2]};
    const double e2[3] = {static_cast<double>(c[0]) - a[0], static_cast<double>(c[1]) - a[1],
                          static_cast<double>(c[2]) - a[2]};
    return {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
}

// Swaps two corners of every face whose geometric normal points against
// `outward` of its centroid, so that every face is counter-clockwise seen
// from the side `outward` names.
template <class Outward>
void orient(ShapeMesh& m, Outward outward) {
    for (size_t f = 0; f < m.faceCount(); ++f) {
        const Dir n = faceCross(m, f);
        uint32_t* i = &m.indices[3 * f];
        Dir centroid{};
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a) centroid[a] += m.positions[3 * static_cast<size_t>(i[k]) + a] / 3.0;
        const Dir o = outward(centroid);
        // Exchanging the last two corners reverses the cross product. A dot product of exactly 0,
        // as a zero-area face gives, leaves the face as it is.
        if (n[0] * o[0] + n[1] * o[1] + n[2] * o[2] < 0.0) std::swap(i[1], i[2]);
    }
}

// Unit, area-weighted vertex normals from the faces.
void faceNormals(ShapeMesh& m) {
    // Laid out like positions, three sums per vertex. Adding the cross products at full length is
    // what weights each face by its area; normalising them first would give a sliver the same say
    // as a large face.
    std::vector<double> sum(m.positions.size(), 0.0);
    for (size_t f = 0; f < m.faceCount(); ++f) {
        const Dir n = faceCross(m, f);
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a) sum[3 * static_cast<size_t>(m.indices[3 * f + k]) + a] += n[a];
    }
    for (size_t v = 0; v < m.vertexCount(); ++v) {
        // A vertex that no face uses, or whose faces cancel out, gets (0, 1, 0) from normalised.
        // Whatever normals the vertices had before are overwritten.
        const Dir n = normalised({sum[3 * v], sum[3 * v + 1], sum[3 * v + 2]});
        for (int a = 0; a < 3; ++a) m.normals[3 * v + a] = static_cast<float>(n[a]);
    }
}

// Chooses a grid (rows, columns) with facesPerCell * rows * columns as close
// to `faces` as possible, columns about `aspect` times rows, each at least
// its minimum.
std::pair<size_t, size_t> chooseGrid(size_t faces, double facesPerCell, double aspect, size_t minRows,
                                     size_t minColumns) {
    // Solves facesPerCell * rows * (aspect * rows) = faces for rows. The aspect merely centres the
    // search range; within it the face count alone decides. For 100 faces, 2 per cell and aspect
    // 1, ideal is 7.07 and rows 5 to 9 are tried; 5 rows with 10 columns give exactly 100 and win,
    // though the grid is not square.
    const double ideal = std::sqrt(static_cast<double>(faces) / (facesPerCell * aspect));
    const size_t lo = std::max<size_t>(minRows, static_cast<size_t>(ideal * 0.8));
    const size_t hi = std::max<size_t>(lo, static_cast<size_t>(ideal * 1.25) + 1);
    std::pair<size_t, size_t> best{minRows, minColumns};
    double bestError = -1.0;
    for (size_t rows = lo; rows <= hi; ++rows) {
        const size_t columns = std::max<size_t>(
            minColumns,
            static_cast<size_t>(std::llround(static_cast<double>(faces) / (facesPerCell * static_cast<double>(rows)))));
        const double error = std::fabs(facesPerCell * static_cast<double>(rows) * static_cast<double>(columns) -
                                       static_cast<double>(faces));
        // The negative start value marks that no candidate has been taken yet. The strict
        // comparison keeps the smallest row count among equal errors.
        if (bestError < 0.0 || error < bestError) {
            bestError = error;
            best = {rows, columns};
        }
    }
    return best;
}

constexpr double CENTRE = 0.5;

// A cube [0, 1]^3 whose six sides are n x n grids of two triangles per cell,
// vertices shared along edges; normals point from the centre (for n = 1 the
// normalised corner directions).
ShapeMesh makeCube(size_t faces) {
    // A cube has 6 * n * n * 2 = 12 n^2 faces, so this is n rounded to the nearest whole number,
    // and at least 1.
    const size_t guess =
        std::max<size_t>(1, static_cast<size_t>(std::llround(std::sqrt(static_cast<double>(faces) / 12.0))));
    size_t n = guess;
    auto error = [faces](size_t k) {
        return std::fabs(12.0 * static_cast<double>(k) * static_cast<double>(k) - static_cast<double>(faces));
    };
    // Rounding the root does not always give the nearest face count, so the neighbours are
    // compared too. For 28 faces the root is 1.53 and guess is 2, which means 48 faces; n = 1 with
    // 12 faces is closer and is chosen.
    for (size_t k = std::max<size_t>(1, guess - 1); k <= guess + 1; ++k)
        if (error(k) < error(n)) n = k;
    Builder b;
    std::unordered_map<uint64_t, uint32_t> shared;
    auto vertexAt = [&](size_t i, size_t j, size_t k) {
        // Packs the three lattice coordinates, each 0 to n, into 21-bit fields, which do not
        // overlap while n is below 2^21. Keying by integers lets sides that meet at an edge find
        // the same vertex without comparing floats.
        const uint64_t key =
            (static_cast<uint64_t>(i) << 42) | (static_cast<uint64_t>(j) << 21) | static_cast<uint64_t>(k);
        auto [it, fresh] = shared.try_emplace(key, 0);
        if (fresh) {
            const double x = static_cast<double>(i) / static_cast<double>(n),
                         y = static_cast<double>(j) / static_cast<double>(n),
                         z = static_cast<double>(k) / static_cast<double>(n);
            it->second = b.vertex(x, y, z, normalised({x - CENTRE, y - CENTRE, z - CENTRE}));
        }
        return it->second;
    };
    for (int axis = 0; axis < 3; ++axis) {
        // Visits just the two values 0 and n. It ends only because n is at least 1.
        for (size_t side = 0; side <= n; side += n) {
            for (size_t u = 0; u < n; ++u) {
                for (size_t v = 0; v < n; ++v) {
                    auto corner = [&](size_t du, size_t dv) {
                        size_t c[3];
                        // The two in-plane axes follow in cyclic order, so a cell's winding faces
                        // towards +axis on both sides. That is inward for side 0, and orient turns
                        // those faces round afterwards.
                        c[axis] = side;
                        c[(axis + 1) % 3] = u + du;
                        c[(axis + 2) % 3] = v + dv;
                        return vertexAt(c[0], c[1], c[2]);
                    };
                    const uint32_t a = corner(0, 0), p = corner(1, 0), q = corner(1, 1), r = corner(0, 1);
                    b.face(a, p, q);
                    b.face(a, q, r);
                }
            }
        }
    }
    orient(b.mesh, [](const Dir& c) { return Dir{c[0] - CENTRE, c[1] - CENTRE, c[2] - CENTRE}; });
    // The explicit move is needed because a member of a local object is not moved implicitly on
    // return; without it the vectors would be copied.
    return std::move(b.mesh);
}

// Latitude-longitude sphere around (0.5, 0.5, 0.5): `stacks` bands from pole
// to pole (y axis), `slices` around; radius(direction) gives the surface.
template <class Radius>
ShapeMesh makeSphereLike(size_t faces, Radius radius) {
    // Plain variables, not a structured binding: lambdas below capture them.
    const auto grid = chooseGrid(faces, 2.0, 2.0, 1, 3); // stacks - 1 rows of 2 * slices faces
    const size_t stacks1 = grid.first, slices = grid.second;
    // Each pole contributes one triangle per slice and each band between rings two, so the total
    // is 2 * slices * (stacks - 1). The minimum of one grid row makes stacks at least 2, so there
    // is always a ring for both poles to connect to.
    const size_t stacks = stacks1 + 1;
    Builder b;
    auto point = [&](double theta, double phi) {
        // The unit direction serves as the normal as well, which is exact only for a constant
        // radius; shapes with a varying radius have to recompute their normals.
        const Dir d{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
        const double r = radius(d);
        return b.vertex(CENTRE + r * d[0], CENTRE + r * d[1], CENTRE + r * d[2], d);
    };
    const uint32_t north = point(0.0, 0.0);
    std::vector<uint32_t> rings;
    for (size_t i = 1; i < stacks; ++i)
        for (size_t j = 0; j < slices; ++j)
            rings.push_back(point(PI * static_cast<double>(i) / static_cast<double>(stacks),
                                  2.0 * PI * static_cast<double>(j) / static_cast<double>(slices)));
    const uint32_t south = point(PI, 0.0);
    // Rings are numbered from 1, since the poles are single vertices kept outside the list. The
    // modulo joins the last slice to the first.
    auto ring = [&](size_t i, size_t j) { return rings[(i - 1) * slices + j % slices]; };
    for (size_t j = 0; j < slices; ++j) {
        b.face(north, ring(1, j), ring(1, j + 1));
        b.face(south, ring(stacks - 1, j + 1), ring(stacks - 1, j));
        for (size_t i = 1; i + 1 < stacks; ++i) {
            b.face(ring(i, j), ring(i + 1, j), ring(i + 1, j + 1));
            b.face(ring(i, j), ring(i + 1, j + 1), ring(i, j + 1));
        }
    }
    orient(b.mesh, [](const Dir& c) { return Dir{c[0] - CENTRE, c[1] - CENTRE, c[2] - CENTRE}; });
    return std::move(b.mesh);
}

ShapeMesh makeSphere(size_t faces) {
    return makeSphereLike(faces, [](const Dir&) { return 0.5; });
}

// A sphere whose radius varies by a sum of seeded plane waves over the
// direction; scaled so that the largest radius stays within 0.5.
ShapeMesh makeBumpySphere(size_t faces, uint64_t seed) {
    constexpr int WAVES = 6;
    constexpr double AMPLITUDE = 0.15;
    Random random{seed};
    struct Wave { Dir direction; double frequency, phase; };
    std::array<Wave, WAVES> waves;
    for (Wave& w : waves) {
        w.direction = normalised({random.uniform() - 0.5, random.uniform() - 0.5, random.uniform() - 0.5});
        w.frequency = 3.0 + 5.0 * random.uniform();
        w.phase = 2.0 * PI * random.uniform();
    }
    // The mean of the sines lies in [-1, 1], so the radius runs from base * 0.85, about 0.37, to
    // base * 1.15 = 0.5.
    const double base = 0.5 / (1.0 + AMPLITUDE);
    ShapeMesh m = makeSphereLike(faces, [&](const Dir& d) {
        double bump = 0.0;
        for (const Wave& w : waves)
            bump += std::sin(w.frequency * (d[0] * w.direction[0] + d[1] * w.direction[1] + d[2] * w.direction[2]) + w.phase);
        return base * (1.0 + AMPLITUDE * bump / WAVES);
    });
    // Replaces the radial normals from makeSphereLike, which ignore the slope of the bumps.
    faceNormals(m);
    return m;
}

// Torus around the y axis through (0.5, 0.5, 0.5): ring radius 0.35, tube
// radius 0.15, so x and z span [0, 1] and y [0.35, 0.65].
ShapeMesh makeTorus(size_t faces) {
    constexpr double RING = 0.35, TUBE = 0.15;
    // Rows are steps around the tube and columns steps around the ring. The aspect is the ratio of
    // the two circumferences, which keeps cells roughly square, and three steps each way are the
    // fewest that enclose a volume.
    const auto grid = chooseGrid(faces, 2.0, RING / TUBE, 3, 3);
    const size_t tubeSteps = grid.first, ringSteps = grid.second;
    Builder b;
    for (size_t i = 0; i < ringSteps; ++i) {
        const double u = 2.0 * PI * static_cast<double>(i) / static_cast<double>(ringSteps);
        for (size_t j = 0; j < tubeSteps; ++j) {
            const double v = 2.0 * PI * static_cast<double>(j) / static_cast<double>(tubeSteps);
            const Dir n{std::cos(v) * std::cos(u), std::sin(v), std::cos(v) * std::sin(u)};
            b.vertex(CENTRE + (RING + TUBE * std::cos(v)) * std::cos(u), CENTRE + TUBE * std::sin(v),
                     CENTRE + (RING + TUBE * std::cos(v)) * std::sin(u), n);
        }
    }
    // Matches the order of the vertex calls above, the tube step varying fastest. Both indices
    // wrap, because the surface closes in both directions.
    auto at = [&](size_t i, size_t j) { return static_cast<uint32_t>((i % ringSteps) * tubeSteps + j % tubeSteps); };
    // dP/du x dP/dv points into the tube, so each cell is wound v first, then u:
    // counter-clockwise seen from outside (even for the coarsest tubes, where
    // a centroid test would be unreliable).
    for (size_t i = 0; i < ringSteps; ++i)
        for (size_t j = 0; j < tubeSteps; ++j) {
            b.face(at(i, j), at(i + 1, j + 1), at(i + 1, j));
            b.face(at(i, j), at(i, j + 1), at(i + 1, j + 1));
        }
    return std::move(b.mesh);
}

// Value noise on an integer lattice, smoothly interpolated.
struct LatticeNoise {
    uint64_t seed;
    // Seeds a new generator from the lattice point and takes its first draw, so a value depends
    // only on seed, i and j. Neighbouring cells therefore agree on their shared corners without a
    // stored table.
    double at(int64_t i, int64_t j) const {
        Random r{seed ^ (static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull) ^
                 (static_cast<uint64_t>(j) * 0xC2B2AE3D27D4EB4Full)};
        return r.uniform();
    }
    double operator()(double x, double y) const {
        const double fx = std::floor(x), fy = std::floor(y);
        const int64_t i = static_cast<int64_t>(fx), j = static_cast<int64_t>(fy);
        // Has zero slope at 0 and 1, so the surface shows no crease where cells meet. Halfway it
        // gives 0.5: at (1.5, 2) the noise is the mean of at(1, 2) and at(2, 2).
        auto smooth = [](double t) { return t * t * (3.0 - 2.0 * t); };
        const double tx = smooth(x - fx), ty = smooth(y - fy);
        const double a = at(i, j) + (at(i + 1, j) - at(i, j)) * tx;
        const double c = at(i, j + 1) + (at(i + 1, j + 1) - at(i, j + 1)) * tx;
        return a + (c - a) * ty;
    }
};

// A height field over the x-z unit square, heights (y) in [0, 0.3], from five
// octaves of seeded value noise; normals point up.
ShapeMesh makeTerrain(size_t faces, uint64_t seed) {
    constexpr double HEIGHT = 0.3;
    const auto grid = chooseGrid(faces, 2.0, 1.0, 1, 1);
    const size_t rows = grid.first, columns = grid.second;
    const LatticeNoise noise{seed};
    Builder b;
    for (size_t i = 0; i <= rows; ++i)
        for (size_t j = 0; j <= columns; ++j) {
            const double x = static_cast<double>(j) / static_cast<double>(columns),
                         z = static_cast<double>(i) / static_cast<double>(rows);
            double h = 0.0, amplitude = 0.5, frequency = 4.0;
            for (int octave = 0; octave < 5; ++octave, amplitude *= 0.5, frequency *= 2.0)
                h += amplitude * noise(x * frequency, z * frequency);
            b.vertex(x, HEIGHT * h / 0.96875, z); // 0.96875: the largest sum of the amplitudes
        }
    auto at = [&](size_t i, size_t j) { return static_cast<uint32_t>(i * (columns + 1) + j); };
    for (size_t i = 0; i < rows; ++i)
        for (size_t j = 0; j < columns; ++j) {
            b.face(at(i, j), at(i + 1, j), at(i + 1, j + 1));
            b.face(at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
    orient(b.mesh, [](const Dir&) { return Dir{0.0, 1.0, 0.0}; });
    // Must follow orient, and fills in the normals that the vertex calls left at zero.
    faceNormals(b.mesh);
    return std::move(b.mesh);
}

// Independent triangles with uniformly random centres and random corners
// around them, about 2 / cbrt(faces) across, clamped to the unit cube;
// every corner carries the face normal.
ShapeMesh makeSoup(size_t faces, uint64_t seed) {
    Random random{seed};
    // Shrinks with the cube root of the count, so the triangles fill the cube about equally
    // densely at any count. With 1000 faces size is 0.2, and each corner lies within 0.1 of its
    // centre on every axis.
    const double size = 2.0 / std::cbrt(static_cast<double>(faces));
    Builder b;
    for (size_t f = 0; f < faces; ++f) {
        const Dir c{random.uniform(), random.uniform(), random.uniform()};
        uint32_t corner[3];
        for (uint32_t& k : corner) {
            double p[3];
            for (int a = 0; a < 3; ++a) p[a] = std::clamp(c[a] + size * (random.uniform() - 0.5), 0.0, 1.0);
            k = b.vertex(p[0], p[1], p[2]);
        }
        b.face(corner[0], corner[1], corner[2]);
        // Face f is the one just added, since each pass adds exactly one. Corners are never shared
        // between triangles, so writing the face normal to them affects no other face.
        const Dir n = normalised(faceCross(b.mesh, f));
        for (uint32_t k : corner)
            for (int a = 0; a < 3; ++a) b.mesh.normals[3 * static_cast<size_t>(k) + a] = static_cast<float>(n[a]);
    }
    return std::move(b.mesh);
}

struct ShapeInfo {
    ShapeKind kind;
    const char* name;
    const char* description;
};

// The order here is the order shapeNames lists. A new kind needs a row in this table and a case in
// makeShape.
constexpr ShapeInfo SHAPES[] = {
    {ShapeKind::CUBE, "cube", "Unit cube [0, 1]^3, faces counter-clockwise seen from outside, normals from the centre"},
    {ShapeKind::SPHERE, "sphere", "Sphere of radius 0.5 around (0.5, 0.5, 0.5), latitude-longitude grid"},
    {ShapeKind::BUMPY_SPHERE, "bumpy-sphere", "Sphere with seeded bumps around (0.5, 0.5, 0.5), radius at most 0.5"},
    {ShapeKind::TORUS, "torus", "Torus around the y axis through (0.5, 0.5, 0.5), ring radius 0.35, tube radius 0.15"},
    {ShapeKind::TERRAIN, "terrain", "Seeded height field over the x-z unit square, heights in [0, 0.3]"},
    {ShapeKind::SOUP, "soup", "Seeded independent random triangles in the unit cube"},
};

} // namespace

const char* shapeName(ShapeKind kind) {
    for (const ShapeInfo& s : SHAPES)
        if (s.kind == kind) return s.name;
    return "?";
}

const char* shapeDescription(ShapeKind kind) {
    for (const ShapeInfo& s : SHAPES)
        if (s.kind == kind) return s.description;
    return "?";
}

// Matches the whole name, case included. On failure kind keeps its previous value.
bool parseShapeKind(std::string_view name, ShapeKind& kind) {
    for (const ShapeInfo& s : SHAPES)
        if (name == s.name) {
            kind = s.kind;
            return true;
        }
    return false;
}

std::string shapeNames() {
    std::string all;
    for (const ShapeInfo& s : SHAPES) {
        if (!all.empty()) all += '|';
        all += s.name;
    }
    return all;
}

// The face count is a target that only the soup meets exactly, with 0 raised to 1. The others have
// a floor: 12 faces for the cube, 6 for the spheres, 18 for the torus and 2 for the terrain. The
// cube, sphere and torus ignore the seed.
ShapeMesh makeShape(ShapeKind kind, size_t faces, uint64_t seed) {
    switch (kind) {
    case ShapeKind::CUBE: return makeCube(faces);
    case ShapeKind::SPHERE: return makeSphere(faces);
    case ShapeKind::BUMPY_SPHERE: return makeBumpySphere(faces, seed);
    case ShapeKind::TORUS: return makeTorus(faces);
    case ShapeKind::TERRAIN: return makeTerrain(faces, seed);
    case ShapeKind::SOUP: return makeSoup(std::max<size_t>(faces, 1), seed);
    }
    // Reached only for a value that is none of the cases above, and yields an empty mesh.
    return {};
}

namespace {

// Buffered writer: shortest round-trip decimal floats through to_chars (tools/mesh_file_out.h).
using TextOut = MeshFileOut;

// "<label><number> " and then three values, each after a space: the record number and
// the corners of a Face line, or the record number and position of a Vertex line.
template <class T>
void numberedTriple(TextOut& out, std::string_view label, size_t number, const T (&values)[3]) {
    out.text(label);
    out.number(number);
    out.put(' ');
    for (const T& value : values) {
        out.put(' ');
        out.number(value);
    }
}

} // namespace

// The callback checks no write itself: MeshFileOut remembers a failure, and writeFile turns it
// into false and an error text. Header lines must not contain line breaks, because only their
// start gets the "# " mark.
bool writeMeshFile(const std::string& path, const ShapeMesh& mesh, const std::vector<std::string>& header,
                   std::string& error) {
    return writeFile(path, error, [&](TextOut& out) {
        for (const std::string& line : header) {
            out.text("# ");
            out.text(line);
            out.put('\n');
        }
        for (size_t v = 0; v < mesh.vertexCount(); ++v) {
            const float* p = &mesh.positions[3 * v];
            numberedTriple(out, "Vertex ", v + 1, {p[0], p[1], p[2]});
            // Normals are optional as a whole: the array is either empty or holds three values for
            // each vertex. With them a line reads, for example, "Vertex 1  0 0 0 {normal=(0 1
            // 0)}".
            if (mesh.normals.empty()) {
                out.put('\n');
                continue;
            }
            out.text(" {normal=(");
            for (int a = 0; a < 3; ++a) {
                if (a) out.put(' ');
                out.number(mesh.normals[3 * v + a]);
            }
            out.text(")}\n");
        }
        for (size_t f2 = 0; f2 < mesh.faceCount(); ++f2) {
            const uint32_t* i = &mesh.indices[3 * f2];
            // Records are numbered from 1 and indices from 0, so the corners are shifted to match:
            // a first face 0, 1, 2 is written as "Face 1  1 2 3".
            numberedTriple(out, "Face ", f2 + 1, {i[0] + 1, i[1] + 1, i[2] + 1});
            out.put('\n');
        }
    });
}

}  // namespace meshtrace
