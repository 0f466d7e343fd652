#include "app/hierarchy_overlay.h"

#include <algorithm>
#include <new>
#include <thread>

#include "accel/bih_build.h"
#include "accel/bvh_build.h"
#include "app/shell.h"

namespace meshtrace {

namespace {

// Light enough to read over the dark background and the lit mesh, far enough apart
// to tell neighbouring depths: orange, yellow, green, cyan, blue, violet, magenta,
// red.
constexpr std::array<float, 3> RAMP[HIERARCHY_COLOURS] = {
    {{1.0f, 0.55f, 0.0f}}, {{1.0f, 1.0f, 0.0f}}, {{0.2f, 1.0f, 0.2f}}, {{0.0f, 1.0f, 1.0f}},
    {{0.25f, 0.45f, 1.0f}}, {{0.65f, 0.3f, 1.0f}}, {{1.0f, 0.2f, 1.0f}}, {{1.0f, 0.15f, 0.15f}},
};

// hardware_concurrency may return 0 when the count is unknown; the builders then get one thread.
uint32_t buildThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

// The merged scene without the floor: the world's faces and vertices follow the mesh's
// (the render job's merge), so both are the buffers' last FLOOR_FACE_COUNT and
// FLOOR_VERTEX_COUNT. The vertices go too, as the BIH's scene box is theirs; they stay
// should a remaining face name one.
void dropFloor(HierarchyScene& scene) {
    scene.faces.resize(scene.faces.size() - std::min<size_t>(scene.faces.size(), FLOOR_FACE_COUNT));
    const size_t kept = scene.vertices.size() - std::min<size_t>(scene.vertices.size(), FLOOR_VERTEX_COUNT);
    for (const TraceFace& f : scene.faces)
        for (const uint32_t v : f.vertexIndex)
            if (v >= kept) return;
    scene.vertices.resize(kept);
}

}  // namespace

// Depth 9 gives 9 % 8 = 1, the yellow of depth 1.
std::array<float, 3> hierarchyDepthColour(uint32_t depth) { return RAMP[depth % HIERARCHY_COLOURS]; }

void HierarchyOverlay::update(const HierarchyKey& key, const CollectScene& collect) {
    if (hasKey_ && key == key_) return;
    const unsigned builds = builds_;
    clear();
    builds_ = builds;
    hasKey_ = true;
    key_ = key;

    switch (key.mode) {
        case RenderMode::preview:
        case RenderMode::bruteForce:
            note_ = "the fast preview and brute force test faces without a hierarchy: nothing to draw";
            return;
        case RenderMode::bih:
        case RenderMode::bvh: break;
        case RenderMode::embree:
            note_ = "Embree keeps its nodes to itself: no hierarchy to draw";
            return;
        default:
            note_ = "no render mode of that value";  // the panel gives none
            return;
    }

    HierarchyScene scene;
    std::string error;
    try {
        if (!collect(scene, error)) {
            note_ = error;
            return;
        }
        if (!key.withFloor) dropFloor(scene);
        ++builds_;
        faces_ = static_cast<uint32_t>(scene.faces.size());
        if (key.mode == RenderMode::bih) {
            BihBuildInput in;
            in.vertices = scene.vertices.data();
            in.vertexCount = static_cast<uint32_t>(scene.vertices.size());
            in.faces = scene.faces.data();
            in.faceCount = faces_;
            in.maxTrianglesInLeaf = static_cast<uint32_t>(std::max(key.maxTrianglesInLeaf, 0));
            in.maxBihDepth = static_cast<uint32_t>(std::max(key.maxBihDepth, 0));
            in.bytesPerFaceBudget = 0;  // the nodes alone: no ray meets this tree
            in.threadCount = buildThreads();
            bih_ = buildBih(in);
            treeDepth_ = bihTreeDepth(bih_);
        } else {
            // The render's BVH: its own leaf bound, whatever the BIH's settings.
            BvhBuildInput in;
            in.vertices = scene.vertices.data();
            in.vertexCount = static_cast<uint32_t>(scene.vertices.size());
            in.faces = scene.faces.data();
            in.faceCount = faces_;
            in.bytesPerFaceBudget = 0;
            in.threadCount = buildThreads();
            bvh_ = buildBvh(in);
            treeDepth_ = bvhTreeDepth(bvh_);
        }
        built_ = true;
    } catch (const std::bad_alloc&) {
        bih_ = BihTree{};
        bvh_ = BvhTree{};
        treeDepth_ = 0;
        note_ = "not enough memory to build the hierarchy";
    }
}

// With nothing built treeDepth_ is 0, so any depth becomes 0.
int HierarchyOverlay::clampDepth(int depth) const {
    return std::clamp(depth, 0, static_cast<int>(treeDepth_));
}

const std::vector<HierarchyBox>& HierarchyOverlay::boxesAt(int depth, bool upTo) {
    if (!built_) {
        boxes_.clear();
        return boxes_;
    }
    const int d = clampDepth(depth);
    if (d != boxesDepth_ || upTo != boxesUpTo_) {
        auto level = [&](int k) {
            return key_.mode == RenderMode::bih ? bihBoxesAtDepth(bih_, static_cast<uint32_t>(k))
                                                : bvhBoxesAtDepth(bvh_, static_cast<uint32_t>(k));
        };
        if (!upTo) {
            boxes_ = level(d);
        } else {
            // A level's boxes are its nodes' and those of the leaves that ended above it:
            // each box is taken at its own depth only.
            boxes_.clear();
            for (int k = 0; k <= d; ++k)
                for (const HierarchyBox& b : level(k))
                    if (static_cast<int>(b.depth) == k)
                        boxes_.push_back(b);
        }
        boxesDepth_ = d;
        boxesUpTo_ = upTo;
    }
    return boxes_;
}

std::string HierarchyOverlay::statusLine(int depth) const {
    if (!built_) return "Hierarchy: " + note_ + ".";
    const char* name = key_.mode == RenderMode::bih ? "BIH" : "BVH";
    if (faces_ == 0) return std::string("Hierarchy: ") + name + " over no faces: nothing to draw.";
    const int d = clampDepth(depth);
    std::string line = std::string("Hierarchy: ") + name + (key_.withFloor ? "" : " of the mesh alone") +
                       (boxesUpTo_ ? ", depths 0 to " : ", depth ") + std::to_string(d) + " of " +
                       std::to_string(treeDepth_);
    if (boxesDepth_ == d) line += ", " + std::to_string(boxes_.size()) + (boxes_.size() == 1 ? " box" : " boxes");
    return line + ".";
}

HierarchyKey currentHierarchyKey() {
    ShellState& sh = shell();
    HierarchyKey key;
    key.scene = stampScene(sh.modelList, sh.status.meshLoads);
    key.mode = static_cast<RenderMode>(sh.radRenderMode->get_int_val());
    // Only the BIH reads the two limits: the BVH is not rebuilt when they change.
    if (key.mode == RenderMode::bih) {
        key.maxBihDepth = sh.spnMaxBihDepth->get_int_val();
        key.maxTrianglesInLeaf = sh.spnMaxTriInLeaf->get_int_val();
    } else {
        key.maxBihDepth = key.maxTrianglesInLeaf = 0;
    }
    key.withFloor = sh.chkHierarchyFloor == nullptr || sh.chkHierarchyFloor->get_int_val() != 0;
    return key;
}

const std::vector<HierarchyBox>* refreshHierarchy(const CollectScene& collect) {
    ShellState& sh = shell();
    // Each mode keeps its own depth: a switch saves the spinner's for the old mode and
    // shows the new mode's.
    if (sh.radRenderMode != nullptr && sh.spnHierarchyDepth != nullptr) {
        const int mode = sh.radRenderMode->get_int_val();
        HierarchyDepths& d = sh.hierarchyDepths;
        if (mode >= 0 && mode < RENDER_MODE_COUNT && mode != d.mode) {
            if (d.mode >= 0) d.byMode[d.mode] = sh.spnHierarchyDepth->get_int_val();
            if (d.mode >= 0) sh.spnHierarchyDepth->set_int_val(d.byMode[mode]);
            d.mode = mode;
        }
    }
    if (sh.chkShowHierarchy == nullptr || sh.chkShowHierarchy->get_int_val() == 0) {
        sh.hierarchy.clear();
        return nullptr;
    }
    const HierarchyKey key = currentHierarchyKey();
    if (sh.navMode != NAV_NONE && !sh.hierarchy.keptFor(key)) return nullptr;
    sh.hierarchy.update(key, collect);
    Control& depth = *sh.spnHierarchyDepth;
    const int clamped = sh.hierarchy.clampDepth(depth.get_int_val());
    if (clamped != depth.get_int_val()) depth.set_int_val(clamped);
    if (!sh.hierarchy.built()) return nullptr;
    const bool upTo = sh.chkHierarchyUpTo != nullptr && sh.chkHierarchyUpTo->get_int_val() != 0;
    return &sh.hierarchy.boxesAt(clamped, upTo);
}

}  // namespace meshtrace
