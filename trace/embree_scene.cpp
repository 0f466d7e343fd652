#include "trace/embree_scene.h"

#include "trace/render_context.h"

#ifdef MESHTRACE_HAVE_EMBREE
#include <embree3/rtcore.h>

#include <atomic>
#include <chrono>
#include <cmath>
#endif

namespace meshtrace {

std::string embreeMissingMessage() {
    return "W/ Embree: this build has no Embree 3 (install libembree-dev and rebuild)";
}

#ifdef MESHTRACE_HAVE_EMBREE

class EmbreeScene {
public:
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
    // Net bytes the device allocated while the scene was made and committed.
    std::atomic<int64_t> heldBytes{0};
    int64_t committedBytes = 0;
    double commitMilliseconds = 0.0;
    // The first error Embree reported (the build runs on the calling thread and
    // Embree's own workers; only the first is kept).
    std::atomic<bool> failed{false};
    std::string error;

    ~EmbreeScene() {
        if (scene != nullptr) rtcReleaseScene(scene);
        if (device != nullptr) rtcReleaseDevice(device);
    }
};

namespace {

void onEmbreeError(void* user, RTCError code, const char* message) {
    auto* s = static_cast<EmbreeScene*>(user);
    if (s->failed.exchange(true)) return;
    s->error = "W/ Embree: Embree error " + std::to_string(static_cast<int>(code)) + ": " +
               (message != nullptr ? message : "(no message)");
}

bool countBytes(void* user, ssize_t bytes, bool /*post*/) {
    static_cast<EmbreeScene*>(user)->heldBytes.fetch_add(bytes, std::memory_order_relaxed);
    return true;
}

// Faces a shadow query remembers having summed. Embree may report one face to the
// filter more than once (a face referenced from two leaves), and a face must add its
// opacity once. Only faces whose opacity was added and rejected are remembered, and the
// sum reaches 1 after a few of them with any common material; past the capacity a face
// is still added, but no longer remembered.
constexpr uint32_t SUMMED_CAPACITY = 64;

// The context of one shadow query. Embree hands the filter the context pointer it was
// given, so the base comes first.
struct ShadowContext {
    RTCIntersectContext base;
    const TraceFace* faces;
    uint32_t ignoreFace;
    uint32_t summedCount;
    float sum;
    uint32_t summed[SUMMED_CAPACITY];
};

// Every potential blocker passes here, in Embree's order: the shaded face and faces
// already summed are rejected; any other adds 1 - transparency and is accepted (the
// query ends, the ray is occluded) once the sum reaches 1, rejected (the search goes
// on) before that.
void shadowFilter(const RTCFilterFunctionNArguments* args) {
    auto* c = reinterpret_cast<ShadowContext*>(args->context);
    for (unsigned i = 0; i < args->N; ++i) {
        if (args->valid[i] == 0) continue;
        const uint32_t face = RTCHitN_primID(args->hit, args->N, i);
        bool seen = face == c->ignoreFace;
        for (uint32_t k = 0; k < c->summedCount && !seen; ++k) seen = c->summed[k] == face;
        if (seen) {
            args->valid[i] = 0;
            continue;
        }
        c->sum += 1.0f - c->faces[face].material.transparency;
        if (c->sum >= 1.0f) continue;  // accepted: the query ends
        if (c->summedCount < SUMMED_CAPACITY) c->summed[c->summedCount++] = face;
        args->valid[i] = 0;
    }
}

// Embree's ray for one query of `ray` on [tnear, tfar]: no motion time, every mask bit,
// no flags.
RTCRay embreeRay(const Ray& ray, float tnear, float tfar) {
    RTCRay r;
    r.org_x = ray.origin.x;
    r.org_y = ray.origin.y;
    r.org_z = ray.origin.z;
    r.dir_x = ray.direction.x;
    r.dir_y = ray.direction.y;
    r.dir_z = ray.direction.z;
    r.tnear = tnear;
    r.tfar = tfar;
    r.time = 0.0f;
    r.mask = 0xFFFFFFFFu;
    r.id = 0;
    r.flags = 0;
    return r;
}

}  // namespace

bool embreeAvailable() { return true; }

Result<EmbreeSceneHandle> buildEmbreeScene(const RenderContext& context) {
    const RenderSettings& s = context.settings;
    EmbreeSceneOptions options;
    options.threads = s.threadCount > 0 ? static_cast<uint32_t>(s.threadCount) : 1u;
    return buildEmbreeScene(context.vertices, s.vertexCount, context.faces, s.faceCount, options);
}

Result<EmbreeSceneHandle> buildEmbreeScene(const TraceVertex* vertices, uint32_t vertexCount, const TraceFace* faces,
                                           uint32_t faceCount, const EmbreeSceneOptions& options) {
    EmbreeSceneHandle scene(new EmbreeScene);
    const std::string config = options.threads > 0 ? "threads=" + std::to_string(options.threads) : "";
    scene->device = rtcNewDevice(config.c_str());
    if (scene->device == nullptr) {
        return fail("W/ Embree: cannot create an Embree device (error " +
                    std::to_string(static_cast<int>(rtcGetDeviceError(nullptr))) + ")");
    }
    rtcSetDeviceErrorFunction(scene->device, onEmbreeError, scene.get());
    rtcSetDeviceMemoryMonitorFunction(scene->device, countBytes, scene.get());
    scene->scene = rtcNewScene(scene->device);
    if (scene->scene != nullptr && options.robust) rtcSetSceneFlags(scene->scene, RTC_SCENE_FLAG_ROBUST);
    RTCGeometry geometry = rtcNewGeometry(scene->device, RTC_GEOMETRY_TYPE_TRIANGLE);
    if (scene->scene != nullptr && geometry != nullptr && faceCount > 0) {
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, vertices, 0,
                                   sizeof(TraceVertex), vertexCount);
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, faces, 0, sizeof(TraceFace),
                                   faceCount);
        if (options.shadowFilter) rtcSetGeometryOccludedFilterFunction(geometry, shadowFilter);
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(scene->scene, geometry);
    }
    if (geometry != nullptr) rtcReleaseGeometry(geometry);
    if (scene->scene != nullptr) {
        const auto start = std::chrono::steady_clock::now();
        rtcCommitScene(scene->scene);
        scene->commitMilliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    rtcSetDeviceMemoryMonitorFunction(scene->device, nullptr, nullptr);
    scene->committedBytes = scene->heldBytes.load(std::memory_order_relaxed);
    if (scene->failed.load()) return fail(scene->error);
    if (scene->scene == nullptr) return fail("W/ Embree: Embree refused the scene");
    return scene;
}

void releaseEmbreeScene(EmbreeScene* scene) { delete scene; }

int64_t embreeSceneBytes(const EmbreeScene& scene) { return scene.committedBytes; }

double embreeCommitMilliseconds(const EmbreeScene& scene) { return scene.commitMilliseconds; }

bool embreeClosestHit(const EmbreeScene& scene, const Ray& ray, float tnear, uint32_t& face, HitRecord& hit) {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit rh;
    rh.ray = embreeRay(ray, tnear, hit.t);
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene.scene, &context, &rh);
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return false;
    // Embree's point is (1 - u - v) p0 + u p1 + v p2.
    face = rh.hit.primID;
    hit = HitRecord{1.0f - rh.hit.u - rh.hit.v, rh.hit.u, rh.hit.v, rh.ray.tfar};
    return true;
}

bool embreeExactClosestHit(const EmbreeScene& scene, const BruteForceView& faces, const Ray& incoming, float tnear,
                           float tfar, uint32_t& face, HitRecord& hit) {
    constexpr int RESUMES = 4;
    Ray ray = incoming;  // the confirmation reads the reciprocal direction
    setInverseDirection(ray);
    const double slack = hitSlack(ray);
    float from = tnear;
    for (int k = 0;; ++k) {
        uint32_t found = 0;
        HitRecord embreeHit{0.0f, 0.0f, 0.0f, tfar};
        if (!embreeClosestHit(scene, ray, from, found, embreeHit)) return false;
        HitRecord exact{};
        const bool confirmed = bruteForceFaceHit(faces, found, ray, slack, bruteForceLowerEnd(tnear), tfar, exact);
        if (confirmed || k == RESUMES) {
            face = found;
            hit = confirmed ? exact : embreeHit;
            return true;
        }
        from = nextFloatUp(embreeHit.t);
    }
}

bool embreeOccluded(const EmbreeScene& scene, const Ray& ray, float tnear, float tfar) {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRay r = embreeRay(ray, tnear, tfar);
    rtcOccluded1(scene.scene, &context, &r);
    return r.tfar == -INFINITY;
}

float embreeShadowOpacity(const EmbreeScene& scene, const Ray& ray, uint32_t ignoreFace, const TraceFace* faces) {
    ShadowContext context;
    rtcInitIntersectContext(&context.base);
    context.faces = faces;
    context.ignoreFace = ignoreFace;
    context.summedCount = 0;
    context.sum = 0.0f;
    RTCRay r = embreeRay(ray, 0.0f, 1.0f);
    rtcOccluded1(scene.scene, &context.base, &r);
    return context.sum;
}

#else  // no Embree in this build

class EmbreeScene {};

bool embreeAvailable() { return false; }

Result<EmbreeSceneHandle> buildEmbreeScene(const RenderContext&) { return fail(embreeMissingMessage()); }

Result<EmbreeSceneHandle> buildEmbreeScene(const TraceVertex*, uint32_t, const TraceFace*, uint32_t,
                                           const EmbreeSceneOptions&) {
    return fail(embreeMissingMessage());
}

double embreeCommitMilliseconds(const EmbreeScene&) { return 0.0; }

bool embreeExactClosestHit(const EmbreeScene&, const BruteForceView&, const Ray&, float, float, uint32_t&,
                           HitRecord&) {
    return false;
}

bool embreeOccluded(const EmbreeScene&, const Ray&, float, float) { return false; }

void releaseEmbreeScene(EmbreeScene* scene) { delete scene; }

int64_t embreeSceneBytes(const EmbreeScene&) { return 0; }

bool embreeClosestHit(const EmbreeScene&, const Ray&, float, uint32_t&, HitRecord&) { return false; }

float embreeShadowOpacity(const EmbreeScene&, const Ray&, uint32_t, const TraceFace*) { return 0.0f; }

#endif

}  // namespace meshtrace
