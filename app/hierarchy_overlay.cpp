/*
 * Turns the shell's scene, mode and settings into a key, and keeps one tree built for that key
 * together with the boxes of one of its depths. In refreshHierarchy the key goes to update, which
 * collects the scene and builds only when the key is new; the depth control is then clamped to the
 * tree and boxesAt reads the boxes out. Depths mean nothing until update has run, because the
 * clamp uses the depth of the tree it built. statusLine reads the same state without changing it.
 */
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

}  // namespace

// Depth 9 gives 9 % 8 = 1, the yellow of depth 1.
std::array<float, 3> hierarchyDepthColour(uint32_t depth) { return RAMP[depth % HIERARCHY_COLOURS]; }

void HierarchyOverlay::update(const HierarchyKey& key, const CollectScene& collect) {
    if (hasKey_ && key == key_) return;
    // clear() assigns a fresh object, which would zero the count too, so it is carried across. The
    // old tree is dropped before the new one is built, so the two never take memory together.
    const unsigned builds = builds_;
    clear();
    builds_ = builds;
    // The key is recorded before any work: a refused scene or a lack of memory is kept as a result
    // too, and is not tried again every frame while the key stays the same.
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
        ++builds_;
        faces_ = static_cast<uint32_t>(scene.faces.size());
        if (key.mode == RenderMode::bih) {
            BihBuildInput in;
            in.vertices = scene.vertices.data();
            in.vertexCount = static_cast<uint32_t>(scene.vertices.size());
            in.faces = scene.faces.data();
            in.faceCount = faces_;
            // A negative limit would wrap when made unsigned (-1 to 4294967295), so it is raised
            // to 0 first.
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
        // Set last: if a build throws, built_ stays false and boxesAt never reads the trees.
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

const std::vector<HierarchyBox>& HierarchyOverlay::boxesAt(int depth) {
    if (!built_) {
        boxes_.clear();
        return boxes_;
    }
    // Compared after clamping: in a tree of depth 12, asking for 20 and then 15 reads the boxes
    // once. boxesDepth_ starts at -1, which no clamped depth equals, so the first call after a
    // build always fills boxes_.
    const int d = clampDepth(depth);
    if (d != boxesDepth_) {
        boxes_ = key_.mode == RenderMode::bih ? bihBoxesAtDepth(bih_, static_cast<uint32_t>(d))
                                              : bvhBoxesAtDepth(bvh_, static_cast<uint32_t>(d));
        boxesDepth_ = d;
    }
    return boxes_;
}

std::string HierarchyOverlay::statusLine(int depth) const {
    if (!built_) return "Hierarchy: " + note_ + ".";
    const char* name = key_.mode == RenderMode::bih ? "BIH" : "BVH";
    if (faces_ == 0) return std::string("Hierarchy: ") + name + " over no faces: nothing to draw.";
    const int d = clampDepth(depth);
    std::string line = std::string("Hierarchy: ") + name + ", depth " + std::to_string(d) + " of " +
                       std::to_string(treeDepth_);
    // The count is added only when boxes_ holds this very depth; otherwise it would be that of
    // another one.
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
    return key;
}

const std::vector<HierarchyBox>* refreshHierarchy(const CollectScene& collect) {
    ShellState& sh = shell();
    if (sh.chkShowHierarchy == nullptr || sh.chkShowHierarchy->get_int_val() == 0) {
        sh.hierarchy.clear();
        return nullptr;
    }
    const HierarchyKey key = currentHierarchyKey();
    // Returns before update, so the old tree survives the drag and is used again if the key comes
    // back to its own.
    if (sh.navMode != NAV_NONE && !sh.hierarchy.keptFor(key)) return nullptr;
    sh.hierarchy.update(key, collect);
    Control& depth = *sh.spnHierarchyDepth;
    const int clamped = sh.hierarchy.clampDepth(depth.get_int_val());
    if (clamped != depth.get_int_val()) depth.set_int_val(clamped);
    if (!sh.hierarchy.built()) return nullptr;
    // Points into the overlay: the next update with a new key, clear or change of depth replaces
    // the contents.
    return &sh.hierarchy.boxesAt(clamped);
}

}  // namespace meshtrace
