// An Embree scene over the render's merged buffers, for the benchmarks that time
// Embree's own calls (its commit, rtcIntersect1, rtcOccluded1) without the render
// mode's device, filter and exact record (trace/embree_scene.h).
#pragma once

#include <embree3/rtcore.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "scene/trace_records.h"

namespace meshtrace {

namespace bench {

// Embree's errors end a benchmark (exit status 3): a figure after one would mean nothing.
inline void exitOnEmbreeError(void*, RTCError code, const char* message) {
    std::fprintf(stderr, "embree error %d: %s\n", static_cast<int>(code), message ? message : "");
    std::exit(3);
}

// An Embree device with `threads` worker threads (0: Embree's default, every hardware
// thread) that ends the program on an error; `program` names it in the message when no
// device can be made. Embree's thread count is a process-wide setting of its task
// scheduler, so only one device is alive at a time: with two, the later one's count wins
// for both.
inline RTCDevice newBenchDevice(int threads, const char* program) {
    const std::string config = threads > 0 ? "threads=" + std::to_string(threads) : "";
    RTCDevice device = rtcNewDevice(config.c_str());
    if (device == nullptr) {
        std::fprintf(stderr, "%s: cannot create an Embree device\n", program);
        std::exit(3);
    }
    rtcSetDeviceErrorFunction(device, exitOnEmbreeError, nullptr);
    return device;
}

// One triangle geometry sharing `vertices` and `faces` (no copy; they must outlive the
// scene), attached and released; the scene is not yet committed, so that a caller
// can time rtcCommitScene alone.
inline RTCScene makeEmbreeScene(RTCDevice device, const TraceVertex* vertices, size_t vertexCount,
                                const TraceFace* faces, size_t faceCount, RTCSceneFlags flags = RTC_SCENE_FLAG_NONE) {
    RTCScene scene = rtcNewScene(device);
    rtcSetSceneFlags(scene, flags);
    RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetSharedGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, vertices, 0, sizeof(TraceVertex),
                               vertexCount);
    rtcSetSharedGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, faces, 0, sizeof(TraceFace),
                               faceCount);
    rtcCommitGeometry(geom);
    rtcAttachGeometry(scene, geom);
    rtcReleaseGeometry(geom);
    return scene;
}

}  // namespace bench

}  // namespace meshtrace
