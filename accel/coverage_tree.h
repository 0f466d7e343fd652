// Any-hit over the faces' footprints (accel/coverage_footprint.h) for a silhouette
// render: which pixels some face covers by the float test's rule, found through a
// hierarchy of pixel boxes instead of by testing every face at every pixel.
//
// The hierarchy is a packed R-tree (Roussopoulos and Leifker, "Direct spatial search
// on pictorial databases using packed R-trees", 1985): the footprints sorted along a
// Morton curve of their centres, grouped four by four into nodes whose box encloses
// their children's, and those four by four again up to a single root. A pixel's query
// descends into every node whose box holds the pixel and tests the faces of the
// footprints that hold it, stopping at the first that accepts. Since a footprint
// holds every pixel its face accepts, and every box holds its children's, the
// query's answer is that of testing every face, bit for bit.
#pragma once

#include <cstdint>
#include <vector>

#include "accel/coverage_footprint.h"
#include "scene/trace_records.h"
#include "scene/vec3.h"

namespace meshtrace {

// One footprint with the corners of its face, in the leaf order; a cache line each.
struct CoverageEntry {
    PixelBox box;
    Vec3 p0, p1, p2;
};
static_assert(sizeof(CoverageEntry) == 64, "a footprint and its face fill one cache line");

class CoverageTree {
public:
    CoverageTree() = default;

    // The tree over the footprints of faces[0 .. faceCount) (positions from
    // `vertices`) for the rays of `rays`, whose xs and ys must outlive the tree. The
    // footprints are computed on up to `threads` threads; every thread count builds
    // the same tree.
    static CoverageTree build(const TraceVertex* vertices, const TraceFace* faces, uint32_t faceCount,
                              const PixelRays& rays, uint32_t threads);

    // True when some face's float test accepts the ray of pixel (i, j) by the
    // silhouette's rule (silhouetteAccepts). Safe to call from several threads.
    bool covered(uint32_t i, uint32_t j) const;

    size_t footprints() const { return entries_.size(); }
    const PixelRays& rays() const { return rays_; }

private:
    PixelRays rays_;
    std::vector<CoverageEntry> entries_;  // level 0, in Morton order
    std::vector<PixelBox> nodes_;         // levels 1 and up, each after the one below; the root last
    std::vector<uint32_t> levelStart_;    // levelStart_[l - 1]: index in nodes_ of level l's first node
    std::vector<uint32_t> levelCount_;    // levelCount_[l]: nodes of level l (level 0: the entries)
};

}  // namespace meshtrace
