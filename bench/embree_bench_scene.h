// An Embree scene over the render's merged buffers, for the benchmarks that time
// Embree's own calls (its commit, rtcIntersect1, rtcOccluded1) without the render
// mode's device, filter and exact record (trace/embree_scene.h).
#pragma once

#include <embree3/rtcore.h>

#include <cstddef>

#include "scene/trace_records.h"

namespace meshtrace {

namespace bench {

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
