// The "W/ Embree" mode's scene: Embree 3 over the render context's merged buffers, and
// the two queries the shading asks of it. Embree is optional at build time: without it
// (MESHTRACE_HAVE_EMBREE undefined) everything here still exists, embreeAvailable() is
// false and a build fails with embreeMissingMessage(), so the rest of the program builds
// and runs unchanged.
//
// The geometry is one RTC_GEOMETRY_TYPE_TRIANGLE that shares the context's vertex and
// face buffers (rtcSetSharedGeometryBuffer: no copy; Embree reads the position at the
// start of each TraceVertex and the three indices at the start of each TraceFace). The
// buffers must outlive the scene and stay in place; Embree does not reorder them, so the
// face indices it reports are those of the context's buffer.
//
// Embree uses its own triangle test, not the double-confirmed one of the other modes: its
// images agree with brute force pixel for pixel except where a ray grazes an edge.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "accel/brute_force.h"
#include "accel/ray.h"
#include "scene/result.h"
#include "scene/trace_records.h"

namespace meshtrace {

struct RenderContext;

// An Embree device and committed scene; released by the destructor. Opaque outside
// trace/embree_scene.cpp. Every render thread may query one scene at once.
class EmbreeScene;

// Whether this build has Embree 3.
bool embreeAvailable();

// The line a build without Embree gives for the mode:
// "W/ Embree: this build has no Embree 3 (install libembree-dev and rebuild)".
std::string embreeMissingMessage();

// Frees the scene (the device's threads and every byte it allocated).
void releaseEmbreeScene(EmbreeScene* scene);
struct EmbreeSceneDeleter {
    void operator()(EmbreeScene* scene) const { releaseEmbreeScene(scene); }
};
using EmbreeSceneHandle = std::unique_ptr<EmbreeScene, EmbreeSceneDeleter>;

// The scene over the context's buffers (vertexCount vertices, faceCount faces), on a new
// device whose build uses threadCount threads, with the shadow filter that
// embreeShadowOpacity needs. The message of embreeMissingMessage() without Embree, or
// Embree's own when it refuses the device or the scene.
Result<EmbreeSceneHandle> buildEmbreeScene(const RenderContext& context);

// How a scene over given buffers is made.
struct EmbreeSceneOptions {
    uint32_t threads = 1;        // the device's build threads; 0: every hardware thread
    bool robust = false;         // RTC_SCENE_FLAG_ROBUST: Embree's robust (slower) traversal and test
    bool shadowFilter = true;    // the filter of embreeShadowOpacity; without it, embreeOccluded
};

// The scene over `vertices` and `faces` (shared: they must outlive the scene and stay in
// place), as buildEmbreeScene.
Result<EmbreeSceneHandle> buildEmbreeScene(const TraceVertex* vertices, uint32_t vertexCount, const TraceFace* faces,
                                           uint32_t faceCount, const EmbreeSceneOptions& options);

// Milliseconds of rtcCommitScene alone (the device and the geometry made before it).
double embreeCommitMilliseconds(const EmbreeScene& scene);

// Bytes the device held once the scene was committed (its BVH and its own leaf copy of
// the triangles, measured with the device's memory monitor; the shared buffers are not
// counted).
int64_t embreeSceneBytes(const EmbreeScene& scene);

// Nearest face with tnear <= t <= hit.t through rtcIntersect1, by Embree's own test:
// true and `face`, `hit` (Embree's weights of vertices 0, 1, 2 and t) written when a face
// was found; both untouched otherwise.
bool embreeClosestHit(const EmbreeScene& scene, const Ray& ray, float tnear, uint32_t& face, HitRecord& hit);

// The closest hit of the render's Embree mode, on the range tnear < t < tfar (t > 0):
// Embree finds the face, and its record is solved again with the exact test of the
// other modes (bruteForceFaceHit over `faces`, the buffers the scene was made over), so
// that a face gives the same distance and weights in every mode. Where the exact test
// refuses Embree's face (a float hit at a t that is in truth not above tnear, or an
// edge the exact test leaves out), the search resumes just beyond it, a few times at
// most, and then keeps Embree's own record. True with `face` and `hit` written when a
// face was found; both untouched otherwise. The ray's invDirection is not read.
bool embreeExactClosestHit(const EmbreeScene& scene, const BruteForceView& faces, const Ray& ray, float tnear,
                           float tfar, uint32_t& face, HitRecord& hit);

// Whether rtcOccluded1 finds a face with tnear <= t <= tfar (Embree's own test and
// range), on a scene made without the shadow filter.
bool embreeOccluded(const EmbreeScene& scene, const Ray& ray, float tnear, float tfar);

// Opacity along the segment t in [0, 1] through rtcOccluded1: 1 - transparency of
// `faces` summed once per face crossed, except `ignoreFace`; the query ends once the sum
// reaches 1 (an opaque face ends it at once), and the sum is then at least 1.
float embreeShadowOpacity(const EmbreeScene& scene, const Ray& ray, uint32_t ignoreFace, const TraceFace* faces);

}  // namespace meshtrace
