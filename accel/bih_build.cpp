#include "accel/bih_build.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace meshtrace {


namespace {

// Coordinate of a vertex position on a compile-time axis: one partition loop per
// axis, so the hot loop indexes no component by a run-time value.
template <unsigned A>
inline float coord(const Vec3& p) {
    if constexpr (A == 0) {
        return p.x;
    } else if constexpr (A == 1) {
        return p.y;
    } else {
        return p.z;
    }
}

// Volume rule for a face that straddles the split: left when at least half of its
// box volume lies at or below the split. Zero extents are widened to 1 so that a
// flat face still has a volume (the widening cancels in the ratio); the clipped
// extent along the split axis likewise becomes 1 when the face's lowest vertex lies
// exactly on the split. The volumes are float products; only the quotient is taken
// in double, so a ratio of exactly one half is decided exactly.
inline bool straddlerGoesLeft(const Vec3& p0, const Vec3& p1, const Vec3& p2, unsigned axis, float split) {
    float lower[3] = {1e9f, 1e9f, 1e9f};
    float upper[3] = {-1e9f, -1e9f, -1e9f};
    const Vec3* corners[3] = {&p0, &p1, &p2};
    for (const Vec3* p : corners) {
        const float c[3] = {p->x, p->y, p->z};
        for (int k = 0; k < 3; ++k) {
            if (c[k] < lower[k]) lower[k] = c[k];
            if (c[k] > upper[k]) upper[k] = c[k];
        }
    }
    for (int k = 0; k < 3; ++k) {
        if (upper[k] - lower[k] == 0.0f) upper[k] = lower[k] + 1.0f;
    }
    const float volume = (upper[0] - lower[0]) * (upper[1] - lower[1]) * (upper[2] - lower[2]);
    upper[axis] = split;
    if (split - lower[axis] == 0.0f) upper[axis] = lower[axis] + 1.0f;
    const float leftVolume = (upper[0] - lower[0]) * (upper[1] - lower[1]) * (upper[2] - lower[2]);
    return static_cast<double>(leftVolume) / static_cast<double>(volume) >= 0.5;
}

struct PartitionResult {
    uint32_t leftCount;
    uint32_t rightFirst;  // j + 1
    float leftMax;        // largest coordinate of the left group, starting from lo[a]
    float rightMin;       // smallest coordinate of the right group, starting from hi[a]
};

// Two-cursor in-place partition of faces [first, first + count), count >= 1.
// i walks up over faces that stay left; a face that goes right is swapped with the
// face at j and j steps back, so the face brought in from j is classified next.
// The child bounds are folded into the same pass: a max (min) over the same set with
// the same strict replacement is independent of the order the set is visited in.
template <unsigned A>
PartitionResult partitionFaces(const TraceVertex* vertices, TraceFace* faces, uint32_t first, uint32_t count,
                               float split, float lo, float hi) {
    // Signed cursors: j ends at first - 1 when every face goes right.
    int64_t i = first;
    int64_t j = static_cast<int64_t>(first) + count - 1;
    float leftMax = lo;
    float rightMin = hi;
    while (i <= j) {
        TraceFace& face = faces[i];
        const Vec3& p0 = vertices[face.vertexIndex[0]].position;
        const Vec3& p1 = vertices[face.vertexIndex[1]].position;
        const Vec3& p2 = vertices[face.vertexIndex[2]].position;
        const float c0 = coord<A>(p0), c1 = coord<A>(p1), c2 = coord<A>(p2);
        bool left;
        if (c0 <= split && c1 <= split && c2 <= split) {
            left = true;
        } else if (c0 > split && c1 > split && c2 > split) {
            left = false;
        } else {
            left = straddlerGoesLeft(p0, p1, p2, A, split);
        }
        if (left) {
            if (c0 > leftMax) leftMax = c0;
            if (c1 > leftMax) leftMax = c1;
            if (c2 > leftMax) leftMax = c2;
            ++i;
        } else {
            if (c0 < rightMin) rightMin = c0;
            if (c1 < rightMin) rightMin = c1;
            if (c2 < rightMin) rightMin = c2;
            std::swap(faces[i], faces[j]);
            --j;
        }
    }
    return {static_cast<uint32_t>(i - first), static_cast<uint32_t>(j + 1), leftMax, rightMin};
}

// Nodes to reserve for a subtree over `faces` faces. A leaf of up to `leafLimit` faces
// is about two nodes per leaf; reserving that avoids most regrowth (each regrowth a
// copy, and fresh pages to fault in) without holding much unused memory.
size_t nodeEstimate(uint32_t faces, uint32_t leafLimit) {
    const uint64_t perLeaf = static_cast<uint64_t>(leafLimit) + 1;
    const uint64_t estimate = 1 + 3 * (static_cast<uint64_t>(faces) / perLeaf + 1);
    return static_cast<size_t>(std::min<uint64_t>(estimate, uint64_t{1} << 28));
}

// Claims one of the threads a build may start besides its own; false when all are
// busy.
bool takeHelperThread(std::atomic<uint32_t>& free) {
    uint32_t n = free.load(std::memory_order_relaxed);
    while (n > 0) {
        if (free.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return true;
    }
    return false;
}

// Places a subtree that was built into an array of its own (its root at element 0,
// the rest in build order from element 1) at node `root` of `nodes`, its other nodes
// appended behind the present ones. A single-threaded build would have appended
// them at this very point, so local index c >= 1 becomes base + c - 1.
void appendSubtree(std::vector<BihNode>& nodes, uint32_t root, const std::vector<BihNode>& local) {
    const uint32_t base = static_cast<uint32_t>(nodes.size());
    const auto relocated = [base](BihNode n) {
        if (n.axis != LEAF_AXIS) n.children = base + n.children - 1;
        return n;
    };
    nodes[root] = relocated(local[0]);
    for (size_t k = 1; k < local.size(); ++k) nodes.push_back(relocated(local[k]));
}

}  // namespace

void computeSceneBox(const TraceVertex* vertices, uint32_t vertexCount, Vec3& sceneMin, Vec3& sceneMax) {
    float lo[3] = {1e8f, 1e8f, 1e8f};
    float hi[3] = {-1e8f, -1e8f, -1e8f};
    for (uint32_t v = 0; v < vertexCount; ++v) {
        const Vec3& p = vertices[v].position;
        const float c[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) {
            if (c[k] < lo[k]) lo[k] = c[k];
            if (c[k] > hi[k]) hi[k] = c[k];
        }
    }
    // The padding is a double constant: each bound is widened in double and rounded
    // once to float.
    sceneMin = makeVec3(static_cast<float>(lo[0] - 1e-5), static_cast<float>(lo[1] - 1e-5),
                        static_cast<float>(lo[2] - 1e-5));
    sceneMax = makeVec3(static_cast<float>(hi[0] + 1e-5), static_cast<float>(hi[1] + 1e-5),
                        static_cast<float>(hi[2] + 1e-5));
}

void buildBihNode(BihBuilder& builder, uint32_t node, uint32_t axis, const Vec3& lo, const Vec3& hi,
                  uint32_t firstFace, uint32_t faceCount, uint32_t depth) {
    std::vector<BihNode>& nodes = *builder.nodes;

    // Leaf test, in this order, both as unsigned compares.
    if (faceCount <= builder.maxTrianglesInLeaf || depth > builder.maxBihDepth) {
        BihNode& leaf = nodes[node];
        leaf.children = 0;
        leaf.axis = LEAF_AXIS;
        leaf.faceCount = faceCount;
        leaf.firstFace = firstFace;
        return;
    }

    // Midpoint of the node box on the depth's axis.
    const float loA = axisOf(lo, axis), hiA = axisOf(hi, axis);
    const float split = (hiA + loA) * 0.5f;

    // In-place partition.
    PartitionResult part;
    switch (axis) {
        case 0:
            part = partitionFaces<0>(builder.vertices, builder.faces, firstFace, faceCount, split, loA, hiA);
            break;
        case 1:
            part = partitionFaces<1>(builder.vertices, builder.faces, firstFace, faceCount, split, loA, hiA);
            break;
        default:
            part = partitionFaces<2>(builder.vertices, builder.faces, firstFace, faceCount, split, loA, hiA);
            break;
    }
    const uint32_t leftCount = part.leftCount;
    const uint32_t rightCount = firstFace + faceCount - part.rightFirst;

    // Child boxes: tightened on the split axis and padded by 0.0001 (a double
    // constant, added in double and rounded once), so that a hit lying on the
    // group's extreme vertex stays inside the child's slab despite the rounding of
    // the plane distances; an empty group keeps the parent's bound unpadded.
    Vec3 leftHi = hi;
    Vec3 rightLo = lo;
    axisRef(leftHi, axis) = leftCount == 0 ? loA : static_cast<float>(part.leftMax + 0.0001);
    axisRef(rightLo, axis) = rightCount == 0 ? hiA : static_cast<float>(part.rightMin - 0.0001);

    // Inner node with a fresh pair of children. Indices, not references: growing the
    // array moves it.
    const uint32_t children = static_cast<uint32_t>(nodes.size());
    nodes.resize(nodes.size() + 2);
    BihNode& inner = nodes[node];
    inner.children = children;
    inner.axis = axis;
    inner.clipLeft = axisOf(leftHi, axis);
    inner.clipRight = axisOf(rightLo, axis);

    // A right subtree of at least handOffMinFaces faces goes to a free helper thread;
    // otherwise (a single-threaded build has no helpers) both are built here, one after
    // the other.
    const uint32_t nextAxis = (axis + 1) % 3;
    if (builder.helperThreads == nullptr || rightCount < builder.handOffMinFaces ||
        !takeHelperThread(*builder.helperThreads)) {
        buildBihNode(builder, children, nextAxis, lo, leftHi, firstFace, leftCount, depth + 1);
        buildBihNode(builder, children + 1, nextAxis, rightLo, hi, part.rightFirst, rightCount, depth + 1);
        return;
    }

    // The helper builds the right subtree into an array of its own while this thread
    // builds the left subtree in place; the two touch disjoint face ranges. Then the
    // right array is appended, so the layout is the single-threaded one.
    std::vector<BihNode> rightNodes;
    std::exception_ptr rightError;
    const auto buildRight = [&builder, &rightNodes, &rightError, &rightLo, &hi, &part, nextAxis, rightCount, depth] {
        try {
            rightNodes.reserve(nodeEstimate(rightCount, builder.maxTrianglesInLeaf));
            rightNodes.resize(1);
            BihBuilder rightBuilder = builder;
            rightBuilder.nodes = &rightNodes;
            buildBihNode(rightBuilder, 0, nextAxis, rightLo, hi, part.rightFirst, rightCount, depth + 1);
        } catch (...) {
            rightError = std::current_exception();
        }
    };
    std::thread helper;
    try {
        helper = std::thread(buildRight);
    } catch (const std::system_error&) {
        buildRight();  // no thread to be had: build it here, after all
    }
    std::exception_ptr leftError;
    try {
        buildBihNode(builder, children, nextAxis, lo, leftHi, firstFace, leftCount, depth + 1);
    } catch (...) {
        leftError = std::current_exception();
    }
    if (helper.joinable()) helper.join();
    builder.helperThreads->fetch_add(1, std::memory_order_relaxed);
    if (leftError) std::rethrow_exception(leftError);
    if (rightError) std::rethrow_exception(rightError);
    appendSubtree(nodes, children + 1, rightNodes);
}

BihTree buildBih(const BihBuildInput& input) {
    BihTree tree;
    computeSceneBox(input.vertices, input.vertexCount, tree.sceneMin, tree.sceneMax);
    tree.maxBihDepth = std::min(input.maxBihDepth, MAX_BIH_DEPTH_LIMIT);

    tree.nodes.reserve(nodeEstimate(input.faceCount, input.maxTrianglesInLeaf));
    tree.nodes.resize(1);

    BihBuilder builder{input.vertices, input.faces, input.maxTrianglesInLeaf, tree.maxBihDepth, &tree.nodes};
    std::atomic<uint32_t> helperThreads{input.threadCount > 1 ? input.threadCount - 1 : 0};
    if (input.threadCount > 1 && input.faceCount >= input.handOffMinFaces) {
        builder.handOffMinFaces = std::max(input.handOffMinFaces, 1u);
        builder.helperThreads = &helperThreads;
    }
    buildBihNode(builder, 0, 0, tree.sceneMin, tree.sceneMax, 0, input.faceCount, 0);

    // Keep the tree at its exact size: the slack of a regrown array would count
    // against the memory per face, and an exact fit makes the size the same for every
    // thread count.
    if (tree.nodes.capacity() != tree.nodes.size()) tree.nodes.shrink_to_fit();

    tree.leafGeometry = buildLeafGeometry(input.vertices, input.vertexCount, input.faces, input.faceCount,
                                          tree.nodes.capacity() * sizeof(BihNode), input.bytesPerFaceBudget);
    return tree;
}

void destroyBihNode(BihNode& node) {
    if (node.axis == LEAF_AXIS) return;
    node.children = 0;
    node.axis = LEAF_AXIS;
    node.faceCount = 0;
    node.firstFace = 0;
}

void destroyBih(BihTree& tree) {
    tree = BihTree{};  // moving an empty tree in releases the arrays
}

}  // namespace meshtrace
