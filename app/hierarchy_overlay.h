// "Show hierarchy": the boxes of the chosen mode's hierarchy at the depth of
// "Hierarchy depth", drawn over the preview in eye space, where the ray tracer
// sees the faces.
//
// The hierarchy is the one a render of the scene as it is now would build: over the
// merged eye-space scene (mesh and floor, as "Generate" exports them); the BIH with
// the panel's "MaxBIHTreeDepth" and "Max Tri.In Leaf", the BVH with its own leaf
// bound, as the render builds it. Building it costs a whole export
// and build, so it is kept, with the key it was built for, until the scene, the view,
// the mode or those settings change; a frame with the same key only reads it.
//
// Toolkit-free: the scene comes through a callback (the window's export, a test's
// buffers), the boxes are handed out as values; app/main.cpp draws them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "accel/hierarchy_boxes.h"
#include "app/status.h"
#include "scene/floor_plane.h"
#include "scene/trace_records.h"
#include "trace/renderers.h"

namespace meshtrace {

// What the kept hierarchy was built from.
struct HierarchyKey {
    SceneStamp scene;
    RenderMode mode = RenderMode::bih;
    int maxBihDepth = 20;        // the BIH's limits; 0 for the BVH, which reads neither
    int maxTrianglesInLeaf = 3;
    // "Boxes of the floor": false builds over the mesh's faces alone (the merged scene's
    // first faces; the floor's are its last FLOOR_FACE_COUNT), so that the floor's large
    // boxes do not stand over the mesh's.
    bool withFloor = true;
    bool operator==(const HierarchyKey&) const = default;
};

// The merged eye-space scene. `collect` fills it, or returns false with a one-line
// reason (the panel's values refused, memory out).
struct HierarchyScene {
    std::vector<TraceVertex> vertices;
    std::vector<TraceFace> faces;
};
using CollectScene = std::function<bool(HierarchyScene& scene, std::string& error)>;

// The colour of the boxes of one depth: a fixed ramp of eight saturated, light
// colours (none of them the grey of the floor grid or of the background), repeated
// every eight levels, so neighbouring depths always differ.
inline constexpr uint32_t HIERARCHY_COLOURS = 8;
std::array<float, 3> hierarchyDepthColour(uint32_t depth);

class HierarchyOverlay {
public:
    // Makes the kept hierarchy that of `key`, building it (through `collect`) when
    // the key differs from the one it was built for. Modes without a hierarchy of
    // their own, or whose nodes are out of reach, keep nothing and say so.
    void update(const HierarchyKey& key, const CollectScene& collect);

    // Whether a hierarchy is kept, and its deepest box depth (0 when none).
    bool built() const { return built_; }
    uint32_t treeDepth() const { return treeDepth_; }
    // `depth` within [0, treeDepth()]: what "Hierarchy depth" may show.
    int clampDepth(int depth) const;

    // The boxes at `depth` (clamped), kept until the depth or the hierarchy changes.
    // With `upTo`, the boxes of every depth from 0 to `depth` at once: each node's box at
    // its own depth, each leaf's once (at the depth where it ends).
    const std::vector<HierarchyBox>& boxesAt(int depth, bool upTo = false);

    // The status area's one line: the mode, the depth shown and its boxes, or why
    // nothing is drawn.
    std::string statusLine(int depth) const;

    // Whether the kept hierarchy (or the note that there is none) is that of `key`.
    bool keptFor(const HierarchyKey& key) const { return hasKey_ && key_ == key; }

    // Builds made since the last clear (the cache's tests count them).
    unsigned builds() const { return builds_; }

    // Forgets the hierarchy ("Show hierarchy" unticked: its memory is given back).
    void clear() { *this = HierarchyOverlay{}; }

private:
    bool hasKey_ = false;
    HierarchyKey key_;
    bool built_ = false;
    std::string note_;  // why nothing is kept, when nothing is
    uint32_t treeDepth_ = 0, faces_ = 0;
    // The tree of the key's mode (nodes only: the leaves' corner copy is not made),
    // and the boxes of the depth asked for last, read from it when the depth changes.
    BihTree bih_;
    BvhTree bvh_;
    int boxesDepth_ = -1;
    bool boxesUpTo_ = false;
    std::vector<HierarchyBox> boxes_;
    unsigned builds_ = 0;
};

// "Hierarchy depth" of each render mode: switching the mode shows the depth last chosen
// for that mode (the spinner is clamped to each tree's depth, and the BVH is shallower
// than the BIH, so one depth for all would move).
struct HierarchyDepths {
    int byMode[RENDER_MODE_COUNT] = {};
    int mode = -1;  // the mode whose depth the spinner shows; -1 before the first frame
};

// Once a frame, before the preview is drawn: brings the shell's overlay in step with
// "Show hierarchy", the mode, the BIH settings and the scene, and keeps "Hierarchy
// depth" within the built tree. Returns the boxes to draw, or null when there are none:
// unticked (the hierarchy is then freed), a mode without a hierarchy, or a drag in
// progress that has moved the scene since the build (the build waits for the release
// instead of running at every step of the drag, and boxes of the old view would stand
// in the wrong place).
const std::vector<HierarchyBox>* refreshHierarchy(const CollectScene& collect);

// The key of the scene, mode and settings as the shell has them now.
HierarchyKey currentHierarchyKey();

}  // namespace meshtrace
