// Construction and release of the bounding interval hierarchy over one render's
// merged trace buffers (Waechter and Keller, "Instant Ray Tracing: The Bounding
// Interval Hierarchy", 2006), with the depth-cycled axis and the spatial-midpoint
// split.
//
// A build reads a BihBuildInput and returns the tree as a value, so several trees can
// be built side by side; the render's form (trace/render_context.h) fills the input
// from the render context.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "accel/bih_leaf_geometry.h"
#include "accel/bih_node.h"
#include "scene/trace_records.h"
#include "scene/vec3.h"

namespace meshtrace {

// Below this size a subtree costs less to build than to hand to another thread.
constexpr uint32_t BIH_HANDOFF_MIN_FACES = 4096;

// What one build reads. `faces` is reordered in place (whole records move) so that
// every leaf owns a contiguous range; face indices reported by the traversals refer
// to that order.
struct BihBuildInput {
    const TraceVertex* vertices = nullptr;
    uint32_t vertexCount = 0;
    TraceFace* faces = nullptr;
    uint32_t faceCount = 0;
    uint32_t maxTrianglesInLeaf = 3;
    // Inner nodes have depths 0 .. maxBihDepth. Values above MAX_BIH_DEPTH_LIMIT
    // (which the render job rejects) are treated as MAX_BIH_DEPTH_LIMIT, so the
    // recursion and every traversal stack stay bounded whatever the caller passes.
    uint32_t maxBihDepth = 20;
    // Bytes per face the whole BIH may take; the leaf-ordered corner copy is made only
    // when nodes and copy fit (0: never, UINT32_MAX: always).
    uint32_t bytesPerFaceBudget = BIH_BYTES_PER_FACE_BUDGET;
    // Threads that may build subtrees side by side. Every thread count gives the same
    // node array, element for element, and the same face order.
    uint32_t threadCount = 1;
    // A subtree over at least this many faces is handed to another thread when one of
    // the threadCount - 1 helpers is free; smaller ones stay with the thread that
    // reached them.
    uint32_t handOffMinFaces = BIH_HANDOFF_MIN_FACES;
};

// A built hierarchy: one contiguous node array, root at element 0, an inner node's
// children at `children` and `children + 1`.
struct BihTree {
    std::vector<BihNode> nodes;
    Vec3 sceneMin{};  // vertex bounds widened by 1e-5; inverted when there are no vertices
    Vec3 sceneMax{};
    uint32_t maxBihDepth = 0;  // the depth limit the build applied (after clamping)
    BihLeafGeometry leafGeometry;  // corners in leaf order; empty when over the budget

    size_t bytes() const { return nodes.capacity() * sizeof(BihNode) + leafGeometry.bytes(); }
};

// State of one build in progress: the input and the node array being grown.
// Nodes are addressed by index while building, since growing the array moves it.
struct BihBuilder {
    const TraceVertex* vertices;
    TraceFace* faces;
    uint32_t maxTrianglesInLeaf;
    uint32_t maxBihDepth;  // already clamped
    std::vector<BihNode>* nodes;
    // Smallest right subtree handed to a helper thread, and the count of helpers that
    // may still be started; null when the build hands nothing off (one thread).
    uint32_t handOffMinFaces = UINT32_MAX;
    std::atomic<uint32_t>* helperThreads = nullptr;
};

// The scene box: bounds of the first `vertexCount` vertices (used by a face or not),
// starting from +-1e8, widened by 1e-5 on every side.
void computeSceneBox(const TraceVertex* vertices, uint32_t vertexCount, Vec3& sceneMin, Vec3& sceneMax);

// Builds the whole tree over all faces of `input`.
BihTree buildBih(const BihBuildInput& input);

// Turns node `node` (an index into *builder.nodes) into a leaf or an inner node over
// faces [firstFace, firstFace + faceCount) with box (lo, hi) and builds its subtree;
// reorders that range of the face buffer.
void buildBihNode(BihBuilder& builder, uint32_t node, uint32_t axis, const Vec3& lo, const Vec3& hi,
                  uint32_t firstFace, uint32_t faceCount, uint32_t depth);

// Detaches everything below an inner node, which becomes an empty leaf. The storage
// of the subtree is not released on its own: all nodes share one array, which
// destroyBih (or the BihTree's destructor) frees as a whole.
void destroyBihNode(BihNode& node);

// Frees the tree's nodes and leaf geometry; the tree is left empty, as a
// default-constructed one. Safe to call on an empty tree.
void destroyBih(BihTree& tree);

}  // namespace meshtrace
