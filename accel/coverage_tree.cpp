#include "accel/coverage_tree.h"

#include <algorithm>
#include <thread>

namespace meshtrace {

namespace {

// Children per node. Four boxes of 16 bytes share a cache line.
constexpr uint32_t FANOUT = 4;
// Faces per chunk of the parallel footprint pass.
constexpr uint32_t CHUNK = 4096;

// Runs fn(begin, end) over [0, count) in chunks, on up to `threads` threads.
template <class F>
void forEachChunk(uint32_t count, uint32_t threads, const F& fn) {
    const uint32_t chunks = (count + CHUNK - 1) / CHUNK;
    const uint32_t workers = std::max(1u, std::min(threads, chunks));
    auto run = [&](uint32_t worker) {
        for (uint32_t c = worker; c < chunks; c += workers) fn(c * CHUNK, std::min(count, (c + 1) * CHUNK));
    };
    std::vector<std::thread> helpers;
    for (uint32_t w = 1; w < workers; ++w) helpers.emplace_back(run, w);
    run(0);
    for (std::thread& h : helpers) h.join();
}

// The bits of x spread to the even positions (x below 2^16).
uint32_t spread(uint32_t x) {
    x = (x | (x << 8)) & 0x00FF00FFu;
    x = (x | (x << 4)) & 0x0F0F0F0Fu;
    x = (x | (x << 2)) & 0x33333333u;
    x = (x | (x << 1)) & 0x55555555u;
    return x;
}

// The Morton code of a box's centre, its coordinates scaled to 16 bits.
uint32_t mortonOf(const PixelBox& b, uint32_t width, uint32_t height) {
    auto scale = [](uint64_t twiceCentre, uint32_t size) {
        const uint64_t span = size > 1 ? 2 * (uint64_t{size} - 1) : 1;
        return static_cast<uint32_t>(twiceCentre * 65535 / span);
    };
    const uint32_t x = scale(uint64_t{b.col0} + b.col1, width), y = scale(uint64_t{b.row0} + b.row1, height);
    return spread(x) | (spread(y) << 1);
}

PixelBox enclose(const PixelBox* boxes, uint32_t count) {
    PixelBox u = boxes[0];
    for (uint32_t k = 1; k < count; ++k) {
        u.col0 = std::min(u.col0, boxes[k].col0);
        u.col1 = std::max(u.col1, boxes[k].col1);
        u.row0 = std::min(u.row0, boxes[k].row0);
        u.row1 = std::max(u.row1, boxes[k].row1);
    }
    return u;
}

}  // namespace

CoverageTree CoverageTree::build(const TraceVertex* vertices, const TraceFace* faces, uint32_t faceCount,
                                 const PixelRays& rays, uint32_t threads) {
    CoverageTree tree;
    tree.rays_ = rays;
    if (faceCount == 0 || rays.width == 0 || rays.height == 0) return tree;
    const FootprintFrame frame = footprintFrame(rays);

    // Every face's footprint, two slots each.
    std::vector<PixelBox> slots(size_t{faceCount} * 2);
    std::vector<uint8_t> counts(faceCount);
    forEachChunk(faceCount, threads, [&](uint32_t begin, uint32_t end) {
        for (uint32_t f = begin; f < end; ++f) {
            const uint32_t* v = faces[f].vertexIndex;
            counts[f] = static_cast<uint8_t>(coverageFootprint(vertices[v[0]].position, vertices[v[1]].position,
                                                               vertices[v[2]].position, rays, frame, &slots[2 * f]));
        }
    });
    size_t total = 0;
    for (uint8_t c : counts) total += c;
    if (total == 0) return tree;

    // The footprints in face order, their Morton codes, and the order along the curve
    // (a stable two-pass radix sort of 16-bit digits: equal codes keep the face order).
    struct Footprint {
        PixelBox box;
        uint32_t face;
    };
    std::vector<Footprint> found;
    std::vector<uint32_t> keys, order(total), scratch(total);
    found.reserve(total);
    keys.reserve(total);
    for (uint32_t f = 0; f < faceCount; ++f) {
        for (uint32_t k = 0; k < counts[f]; ++k) {
            const PixelBox& box = slots[2 * size_t{f} + k];
            found.push_back(Footprint{box, f});
            keys.push_back(mortonOf(box, rays.width, rays.height));
        }
    }
    slots = std::vector<PixelBox>();
    for (size_t k = 0; k < total; ++k) order[k] = static_cast<uint32_t>(k);
    std::vector<uint32_t> bucket(65537);
    for (const unsigned shift : {0u, 16u}) {
        std::fill(bucket.begin(), bucket.end(), 0u);
        for (uint32_t k : order) ++bucket[((keys[k] >> shift) & 0xFFFFu) + 1];
        for (size_t d = 1; d < bucket.size(); ++d) bucket[d] += bucket[d - 1];
        for (uint32_t k : order) scratch[bucket[(keys[k] >> shift) & 0xFFFFu]++] = k;
        order.swap(scratch);
    }
    tree.entries_.resize(total);
    forEachChunk(static_cast<uint32_t>(total), threads, [&](uint32_t begin, uint32_t end) {
        for (uint32_t k = begin; k < end; ++k) {
            const Footprint& fp = found[order[k]];
            const uint32_t* v = faces[fp.face].vertexIndex;
            tree.entries_[k] =
                CoverageEntry{fp.box, vertices[v[0]].position, vertices[v[1]].position, vertices[v[2]].position};
        }
    });

    // The levels, bottom up, until one node is left.
    std::vector<PixelBox> below(total);
    for (size_t k = 0; k < total; ++k) below[k] = tree.entries_[k].box;
    tree.levelCount_.push_back(static_cast<uint32_t>(total));
    do {
        const uint32_t n = static_cast<uint32_t>(below.size());
        std::vector<PixelBox> level((n + FANOUT - 1) / FANOUT);
        for (uint32_t k = 0; k < level.size(); ++k) level[k] = enclose(&below[FANOUT * k], std::min(FANOUT, n - FANOUT * k));
        tree.levelStart_.push_back(static_cast<uint32_t>(tree.nodes_.size()));
        tree.levelCount_.push_back(static_cast<uint32_t>(level.size()));
        tree.nodes_.insert(tree.nodes_.end(), level.begin(), level.end());
        below.swap(level);
    } while (below.size() > 1);
    return tree;
}

bool CoverageTree::covered(uint32_t i, uint32_t j) const {
    if (entries_.empty() || !nodes_.back().holds(i, j)) return false;
    const Ray ray = pixelRay(rays_, i, j);
    // (level, node) pairs still to descend into; each level adds at most FANOUT - 1
    // beyond the one it takes, so 64 levels of four (4^32 footprints) fit.
    struct Pending {
        uint32_t level, node;
    };
    Pending stack[4 * 64];
    uint32_t top = 0;
    stack[top++] = {static_cast<uint32_t>(levelCount_.size() - 1), 0};
    while (top > 0) {
        const Pending p = stack[--top];
        const uint32_t first = FANOUT * p.node;
        const uint32_t last = std::min(first + FANOUT, levelCount_[p.level - 1]);
        if (p.level == 1) {
            for (uint32_t c = first; c < last; ++c) {
                const CoverageEntry& e = entries_[c];
                if (e.box.holds(i, j) && silhouetteAccepts(e.p0, e.p1, e.p2, ray)) return true;
            }
            continue;
        }
        const PixelBox* children = &nodes_[levelStart_[p.level - 2]];
        for (uint32_t c = last; c-- > first;) {
            if (children[c].holds(i, j)) stack[top++] = {p.level - 1, c};
        }
    }
    return false;
}

}  // namespace meshtrace
