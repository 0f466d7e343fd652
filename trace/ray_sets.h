// The ray sets the benchmark, the headless tool's compare rows and the Python module
// cast: one place that makes them, from an eye-space scene as a render sees it (a
// render context's buffers, its settings' image size and view window, its light).
//
//   primary  the W x H camera rays of the render (trace/camera.h, as renderRows makes
//            them, with the render's range 0 < t < TRACE_FAR_LIMIT), closest hit;
//   shadow   from each primary hit to the light (a point light at light.position),
//            ending just before it, first blocker, every surface opaque;
//   ao       AO_RAYS_PER_HIT cosine-distributed rays over the hemisphere of each
//            primary hit's geometric normal (turned towards the incoming ray), of
//            length AO_LENGTH_OF_DIAGONAL times the scene box's diagonal, first blocker;
//   diffuse  one cosine-distributed ray per primary hit, unbounded, closest hit.
//
// The primary hits are found with our own BVH (exact: the faces and bits brute force
// finds), so the sets do not depend on the structure under test. Every ray is plain:
// its own (tnear, tfar), no face to ignore, so every structure (and Embree's
// rtcIntersect1 / rtcOccluded1) casts exactly the same queries. Secondary rays start
// at the hit point moved off the surface along the geometric normal by
// secondaryOffset() (see SECONDARY_OFFSET_OF_SCENE), with tnear = 0.
//
// Deterministic: the random numbers are a hash of the seed, the set, the pixel and the
// sample index (a counter-based generator), so neither the thread count nor the order
// of the work changes a bit of any set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "scene/result.h"
#include "scene/vec3.h"
#include "trace/cast_batch.h"
#include "trace/render_context.h"

namespace meshtrace {

enum class RaySetKind { primary, shadow, ao, diffuse };
inline constexpr RaySetKind ALL_RAY_SETS[] = {RaySetKind::primary, RaySetKind::shadow, RaySetKind::ao,
                                              RaySetKind::diffuse};

// "primary", "shadow", "ao", "diffuse".
const char* raySetName(RaySetKind kind);
// The set of a name above; none for any other text.
std::optional<RaySetKind> raySetNamed(std::string_view name);
// Whether the set's rays are closest-hit queries (primary, diffuse) or first-blocker
// queries (shadow, ao).
inline bool raySetIsClosestHit(RaySetKind kind) { return kind == RaySetKind::primary || kind == RaySetKind::diffuse; }

inline constexpr uint32_t AO_RAYS_PER_HIT = 8;
inline constexpr double AO_LENGTH_OF_DIAGONAL = 0.1;

// The offset of a secondary ray's origin off the surface, as a share of the scene's
// size S = max(the scene box's diagonal, the largest absolute coordinate of its
// corners): 2^-14 S, about 6e-5 S.
//
// Why that is enough: a float hit point o + t d is within a few units of 2^-24 S of the
// exact point on the face (its coordinates are at most S in size), and so is the
// offset point of where it should be; an offset of 2^-14 S is about a thousand times
// that, so the face the ray leaves lies behind its origin by about the offset. Our
// exact test then rejects the face (it accepts t > 0 only, confirmed in double), and
// Embree's float test, whose distance errors are likewise a few units of 2^-24 of the
// coordinates' size, cannot put it in front either. Both casters therefore see the same
// surface, and agree; the offset stays far below the size of any face of a mesh that
// fills the view (10 million faces on a framed sphere are about 2^-10 S across).
inline constexpr double SECONDARY_OFFSET_OF_SCENE = 0x1p-14;

// The rays of one set, in the order of the primary pixels (row-major, row 0 at the
// bottom) and, for ao, of the samples of each hit.
struct RaySet {
    RaySetKind kind = RaySetKind::primary;
    // 3 floats per ray, or 3 in all with originStride 0 when one origin serves every
    // ray (the primary set's eye).
    std::vector<float> origins;
    size_t originStride = 3;
    std::vector<float> directions;  // 3 floats per ray, not necessarily unit length
    std::vector<float> tnear;       // per ray
    std::vector<float> tfar;        // per ray
    std::vector<uint32_t> pixel;    // row * imageWidth + column of the primary ray it comes from

    size_t size() const { return pixel.size(); }
    bool closestHit() const { return raySetIsClosestHit(kind); }
    // The set as a batch for CastScene (reads the vectors in place).
    RayBatch batch() const;
};

// A scene's primary hits, from which every set is made: the BVH is built and the
// primary rays cast once, however many sets follow.
class RaySetSource {
public:
    // Copies what it needs of the context (its buffers, settings and light). Fails for
    // buffers a CastScene refuses (a vertex index out of range).
    static Result<RaySetSource> make(const RenderContext& context, uint32_t threads = 0);

    RaySet make(RaySetKind kind, uint64_t seed, uint32_t threads = 0) const;

    uint32_t width() const;
    uint32_t height() const;
    size_t primaryHits() const;
    // The primary hits: t (+inf on a miss) and input face (-1 on a miss) per pixel.
    const std::vector<float>& primaryT() const;
    const std::vector<int32_t>& primaryFace() const;
    Vec3 sceneMin() const;  // the box of the context's vertices
    Vec3 sceneMax() const;
    float secondaryOffset() const;  // SECONDARY_OFFSET_OF_SCENE times the scene's size
    float aoLength() const;         // AO_LENGTH_OF_DIAGONAL times the box's diagonal

    RaySetSource(RaySetSource&&) noexcept;
    RaySetSource& operator=(RaySetSource&&) noexcept;
    ~RaySetSource();

private:
    struct State;
    explicit RaySetSource(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// One set of the context's scene (RaySetSource::make, then its make).
Result<RaySet> makeRaySet(RaySetKind kind, const RenderContext& context, uint64_t seed, uint32_t threads = 0);

}  // namespace meshtrace
