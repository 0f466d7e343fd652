#include "trace/ray_sets.h"

#include <omp.h>

#include <algorithm>
#include <cmath>

#include "trace/camera.h"
#include "trace/shading.h"

namespace meshtrace {

namespace {

// SplitMix64's finaliser (Steele, Lea and Flood, "Fast Splittable Pseudorandom Number
// Generators", 2014): a bijective mix of 64 bits, the core of a counter-based generator.
inline uint64_t mix64(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The random number `dimension` of sample `sample` of `pixel` in set `kind`, uniform on
// [0, 1) with 24 bits (so below 1 - 2^-25 in any precision). A function of its
// arguments alone: no state, so no order of the work can change it.
inline double uniformAt(uint64_t seed, RaySetKind kind, uint32_t pixel, uint32_t sample, uint32_t dimension) {
    uint64_t h = mix64(seed);
    h = mix64(h ^ (static_cast<uint64_t>(static_cast<uint32_t>(kind)) << 32 | pixel));
    h = mix64(h ^ (static_cast<uint64_t>(sample) << 8 | dimension));
    return static_cast<double>(h >> 40) * 0x1p-24;
}

struct Dir {
    double x, y, z;
};

inline double dotOf(const Dir& a, const Dir& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline Dir unit(const Dir& d) {
    const double len = std::sqrt(dotOf(d, d));
    return {d.x / len, d.y / len, d.z / len};
}

// A cosine-distributed unit direction about the unit normal n (Malley's method: a
// uniform point of the unit disc lifted onto the hemisphere), with the orthonormal
// basis of Duff et al., "Building an Orthonormal Basis, Revisited", 2017. In double,
// rounded once to float: with u1 below 1 - 2^-25 the cosine to n is above 2^-13, far
// beyond the rounding, so every ray lies strictly inside the hemisphere.
inline Vec3 cosineDirection(const Dir& n, double u1, double u2) {
    const double r = std::sqrt(u1), phi = 2.0 * 3.14159265358979323846 * u2;
    const double x = r * std::cos(phi), y = r * std::sin(phi), z = std::sqrt(1.0 - u1);
    const double sign = std::copysign(1.0, n.z);
    const double a = -1.0 / (sign + n.z);
    const double b = n.x * n.y * a;
    const Dir t{1.0 + sign * n.x * n.x * a, sign * b, -sign * n.x};
    const Dir s{b, sign + n.y * n.y * a, -n.y};
    const Dir d = unit(Dir{x * t.x + y * s.x + z * n.x, x * t.y + y * s.y + z * n.y, x * t.z + y * s.z + z * n.z});
    return makeVec3(static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z));
}

inline void put3(float* out, const Vec3& v) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

int teamOf(uint32_t threads) { return threads > 0 ? static_cast<int>(threads) : omp_get_num_procs(); }

}  // namespace

const char* raySetName(RaySetKind kind) {
    switch (kind) {
        case RaySetKind::primary: return "primary";
        case RaySetKind::shadow: return "shadow";
        case RaySetKind::ao: return "ao";
        case RaySetKind::diffuse: return "diffuse";
    }
    return "primary";
}

std::optional<RaySetKind> raySetNamed(std::string_view name) {
    for (RaySetKind k : ALL_RAY_SETS) {
        if (name == raySetName(k)) return k;
    }
    return std::nullopt;
}

RayBatch RaySet::batch() const {
    RayBatch b;
    b.count = size();
    b.origins = RayVectors{origins.data(), originStride};
    b.directions = RayVectors{directions.data(), 3};
    b.tnear = RayFloats{0.0f, tnear.data(), 1};
    b.tfar = RayFloats{0.0f, tfar.data(), 1};
    return b;
}

struct RaySetSource::State {
    uint32_t width = 0, height = 0;
    Vec3 light{};
    Vec3 boxMin{}, boxMax{};
    float offset = 0.0f;
    float aoLength = 0.0f;
    RaySet primary;
    std::vector<float> t;      // per pixel
    std::vector<int32_t> face;  // per pixel, input index
    // Per primary hit, in pixel order: its pixel, the offset origin and the unit
    // geometric normal turned towards the incoming ray.
    std::vector<uint32_t> hitPixel;
    std::vector<Vec3> hitOrigin;
    std::vector<Dir> hitNormal;
};

Result<RaySetSource> RaySetSource::make(const RenderContext& context, uint32_t threads) {
    const RenderSettings& s = context.settings;
    auto state = std::make_unique<State>();
    State& st = *state;
    st.width = s.imageWidth;
    st.height = s.imageHeight;
    st.light = makeVec3(context.light.position[0], context.light.position[1], context.light.position[2]);

    // The scene's size: the box of its vertices.
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (uint32_t v = 0; v < s.vertexCount; ++v) {
        const Vec3& p = context.vertices[v].position;
        for (unsigned a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], static_cast<double>(axisOf(p, a)));
            hi[a] = std::max(hi[a], static_cast<double>(axisOf(p, a)));
        }
    }
    double diagonal = 0.0, largest = 0.0;
    if (s.vertexCount > 0) {
        diagonal = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                             (hi[2] - lo[2]) * (hi[2] - lo[2]));
        for (unsigned a = 0; a < 3; ++a) largest = std::max({largest, std::fabs(lo[a]), std::fabs(hi[a])});
        st.boxMin = makeVec3(static_cast<float>(lo[0]), static_cast<float>(lo[1]), static_cast<float>(lo[2]));
        st.boxMax = makeVec3(static_cast<float>(hi[0]), static_cast<float>(hi[1]), static_cast<float>(hi[2]));
    }
    st.offset = static_cast<float>(SECONDARY_OFFSET_OF_SCENE * std::max(diagonal, largest));
    st.aoLength = static_cast<float>(AO_LENGTH_OF_DIAGONAL * diagonal);

    // The primary rays: the pixel loop's, row by row (perspective rays share the eye,
    // orthographic ones start each at its pixel).
    const size_t n = static_cast<size_t>(st.width) * st.height;
    const bool orthographic = s.projection == CameraProjection::orthographic;
    RaySet& primary = st.primary;
    primary.kind = RaySetKind::primary;
    primary.origins = {0.0f, 0.0f, 0.0f};
    put3(primary.origins.data(), cameraOrigin());
    primary.originStride = 0;
    if (orthographic) {
        primary.origins.resize(3 * n);
        primary.originStride = 3;
    }
    primary.directions.resize(3 * n);
    primary.tnear.assign(n, 0.0f);
    primary.tfar.assign(n, TRACE_FAR_LIMIT);
    primary.pixel.resize(n);
    const CameraSteps steps = cameraSteps(s);
    const int64_t rows = st.height;
#pragma omp parallel for schedule(static) num_threads(teamOf(threads))
    for (int64_t i = 0; i < rows; ++i) {
        CameraRow row(s, steps, i);
        Ray ray{};
        for (uint32_t j = 0; j < st.width; ++j) {
            const size_t k = static_cast<size_t>(i) * st.width + j;
            row.nextRay(ray);
            put3(&primary.directions[3 * k], ray.direction);
            if (orthographic) put3(&primary.origins[3 * k], ray.origin);
            primary.pixel[k] = static_cast<uint32_t>(k);
        }
    }

    // Their hits through our BVH.
    CastOptions options;
    options.threads = threads;
    Result<CastScene> bvh =
        CastScene::build(Structure::bvh, context.vertices, s.vertexCount, context.faces, s.faceCount, options);
    if (!bvh) return fail(bvh.error());
    st.t.resize(n);
    st.face.resize(n);
    bvh.value().intersect(primary.batch(), HitArrays{st.t.data(), st.face.data(), nullptr, nullptr}, threads);

    // The hit points, moved off their faces.
    for (size_t k = 0; k < n; ++k) {
        if (st.face[k] >= 0) st.hitPixel.push_back(static_cast<uint32_t>(k));
    }
    const int64_t hits = static_cast<int64_t>(st.hitPixel.size());
    st.hitOrigin.resize(st.hitPixel.size());
    st.hitNormal.resize(st.hitPixel.size());
    const Vec3 eye = cameraOrigin();
#pragma omp parallel for schedule(static) num_threads(teamOf(threads))
    for (int64_t h = 0; h < hits; ++h) {
        const uint32_t k = st.hitPixel[h];
        const float* d = &primary.directions[3 * static_cast<size_t>(k)];
        const Vec3 dir = makeVec3(d[0], d[1], d[2]);
        const float* o = orthographic ? &primary.origins[3 * static_cast<size_t>(k)] : nullptr;
        const Vec3 from = o != nullptr ? makeVec3(o[0], o[1], o[2]) : eye;
        // The point as the shading computes it.
        const Vec3 point = from + st.t[k] * dir;
        const uint32_t* idx = context.faces[st.face[k]].vertexIndex;
        const Vec3& p0 = context.vertices[idx[0]].position;
        const Vec3& p1 = context.vertices[idx[1]].position;
        const Vec3& p2 = context.vertices[idx[2]].position;
        const Dir e1{static_cast<double>(p1.x) - p0.x, static_cast<double>(p1.y) - p0.y,
                     static_cast<double>(p1.z) - p0.z};
        const Dir e2{static_cast<double>(p2.x) - p0.x, static_cast<double>(p2.y) - p0.y,
                     static_cast<double>(p2.z) - p0.z};
        Dir normal{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
        const Dir incoming{d[0], d[1], d[2]};
        // The exact test accepts only faces that are not degenerate in double, whose
        // cross product is not zero; the fallback faces the ray for any other.
        if (!(dotOf(normal, normal) > 0.0)) normal = Dir{-incoming.x, -incoming.y, -incoming.z};
        normal = unit(normal);
        if (dotOf(normal, incoming) > 0.0) normal = Dir{-normal.x, -normal.y, -normal.z};
        st.hitNormal[h] = normal;
        st.hitOrigin[h] = makeVec3(static_cast<float>(point.x + st.offset * normal.x),
                                   static_cast<float>(point.y + st.offset * normal.y),
                                   static_cast<float>(point.z + st.offset * normal.z));
    }
    return RaySetSource(std::move(state));
}

RaySet RaySetSource::make(RaySetKind kind, uint64_t seed, uint32_t threads) const {
    const State& st = *state_;
    if (kind == RaySetKind::primary) return st.primary;
    const uint32_t perHit = kind == RaySetKind::ao ? AO_RAYS_PER_HIT : 1;
    const size_t hits = st.hitPixel.size();
    const size_t n = hits * perHit;
    RaySet set;
    set.kind = kind;
    set.origins.resize(3 * n);
    set.directions.resize(3 * n);
    set.tnear.assign(n, 0.0f);
    set.tfar.resize(n);
    set.pixel.resize(n);
    const int64_t count = static_cast<int64_t>(hits);
#pragma omp parallel for schedule(static) num_threads(teamOf(threads))
    for (int64_t h = 0; h < count; ++h) {
        const uint32_t pixel = st.hitPixel[h];
        const Vec3& origin = st.hitOrigin[h];
        for (uint32_t k = 0; k < perHit; ++k) {
            const size_t r = static_cast<size_t>(h) * perHit + k;
            put3(&set.origins[3 * r], origin);
            set.pixel[r] = pixel;
            switch (kind) {
                case RaySetKind::shadow: {
                    // To the light, not normalised: t = 1 is the light itself; the
                    // segment ends the offset short of it.
                    const Vec3 toLight = st.light - origin;
                    put3(&set.directions[3 * r], toLight);
                    const double len = std::sqrt(static_cast<double>(toLight.x) * toLight.x +
                                                 static_cast<double>(toLight.y) * toLight.y +
                                                 static_cast<double>(toLight.z) * toLight.z);
                    set.tfar[r] = len > 2.0 * st.offset ? static_cast<float>(1.0 - st.offset / len) : 0.5f;
                    break;
                }
                case RaySetKind::ao:
                case RaySetKind::diffuse: {
                    const double u1 = uniformAt(seed, kind, pixel, k, 0), u2 = uniformAt(seed, kind, pixel, k, 1);
                    put3(&set.directions[3 * r], cosineDirection(st.hitNormal[h], u1, u2));
                    set.tfar[r] = kind == RaySetKind::ao ? st.aoLength : INFINITY;
                    break;
                }
                case RaySetKind::primary: break;
            }
        }
    }
    return set;
}

RaySetSource::RaySetSource(std::unique_ptr<State> state) : state_(std::move(state)) {}
RaySetSource::RaySetSource(RaySetSource&&) noexcept = default;
RaySetSource& RaySetSource::operator=(RaySetSource&&) noexcept = default;
RaySetSource::~RaySetSource() = default;

uint32_t RaySetSource::width() const { return state_->width; }
uint32_t RaySetSource::height() const { return state_->height; }
size_t RaySetSource::primaryHits() const { return state_->hitPixel.size(); }
const std::vector<float>& RaySetSource::primaryT() const { return state_->t; }
const std::vector<int32_t>& RaySetSource::primaryFace() const { return state_->face; }
Vec3 RaySetSource::sceneMin() const { return state_->boxMin; }
Vec3 RaySetSource::sceneMax() const { return state_->boxMax; }
float RaySetSource::secondaryOffset() const { return state_->offset; }
float RaySetSource::aoLength() const { return state_->aoLength; }

Result<RaySet> makeRaySet(RaySetKind kind, const RenderContext& context, uint64_t seed, uint32_t threads) {
    Result<RaySetSource> source = RaySetSource::make(context, threads);
    if (!source) return fail(source.error());
    return source.value().make(kind, seed, threads);
}

}  // namespace meshtrace
