/*
 * Reads OFF text strictly in order: keyword, counts, vertices, then faces. The Lines class hands
 * out one meaningful line at a time and keeps the line number for error messages, so the parser
 * itself never deals with comments or blank lines. The announced counts are checked against the
 * remaining bytes before anything is allocated. A malformed line refuses the whole file, while
 * non-finite coordinates and out-of-range vertex numbers are handled without ending the read. The
 * caller's mesh is replaced only on success.
 */
#include "scene/off_reader.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "scene/mesh_scan.h"

namespace meshtrace {

namespace {

// The lines of the text that hold something: comments ("#" to the end of the
// line) and blank lines are skipped.
class Lines {
public:
    Lines(const char* p, const char* e) : p_(p), e_(e) {}
    // Sets b and e to a range inside the original bytes, with leading blanks kept and the comment
    // cut off. Skipped lines are counted too, so number() matches what a text editor shows.
    bool next(const char*& b, const char*& e) {
        while (p_ < e_) {
            const char* lf = static_cast<const char*>(std::memchr(p_, '\n', static_cast<size_t>(e_ - p_)));
            const char* end = lf ? lf : e_;
            b = p_;
            p_ = lf ? lf + 1 : e_;
            ++number_;
            const char* hash = static_cast<const char*>(std::memchr(b, '#', static_cast<size_t>(end - b)));
            e = hash ? hash : end;
            if (meshscan::skipBlanks(b, e) < e) return true;
        }
        return false;
    }
    uint64_t number() const { return number_; }
    size_t left() const { return static_cast<size_t>(e_ - p_); }

private:
    const char* p_;
    const char* e_;
    uint64_t number_ = 0;
};

bool finite3(const float* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// A count: digits only, below 2^31.
const char* scanCount(const char* p, const char* e, int64_t& value) {
    int32_t v;
    const char* q = meshscan::scanInt(p, e, v);
    if (!q || v < 0) return nullptr;
    value = v;
    return q;
}

} // namespace

bool parseOff(const char* data, size_t size, PlyMesh& out, std::string& reason) {
    Lines lines(data, data + size);
    const char *b, *e;
    if (!lines.next(b, e)) {
        reason = "not an OFF file (it is empty)";
        return false;
    }
    // From here b moves past the keyword, so that "OFF 8 6 12" on one line and "OFF" followed by a
    // line of counts reach the same code.
    b = meshscan::skipBlanks(b, e);
    bool normals = false;
    if (meshscan::startsWith(b, e, "NOFF", 4)) {
        normals = true;
        b += 4;
    } else if (meshscan::startsWith(b, e, "OFF", 3)) {
        b += 3;
    } else {
        reason = "not an OFF file this reader knows (it does not start with OFF or NOFF)";
        return false;
    }
    // The counts may follow on the same line or on the next one.
    if (meshscan::skipBlanks(b, e) == e && !lines.next(b, e)) {
        reason = "the file ends before its vertex and face counts";
        return false;
    }
    int64_t vertices, faces, edges;
    const char* q = scanCount(b, e, vertices);
    if (q) q = scanCount(q, e, faces);
    // The edge count may be missing, but anything else after the face count must parse as a count:
    // "8 6" passes and "8 6 x" does not.
    if (!q || (!scanCount(q, e, edges) && meshscan::skipBlanks(q, e) != e)) {
        reason = "line " + std::to_string(lines.number()) + " does not hold the vertex, face and edge counts";
        return false;
    }
    // Every vertex and face takes a line of two bytes at least.
    if (static_cast<uint64_t>(vertices) + static_cast<uint64_t>(faces) > lines.left() / 2 + 1) {
        reason = "the file ends before the vertices and faces its counts announce (" + std::to_string(vertices) + ", " +
                 std::to_string(faces) + ")";
        return false;
    }
    PlyMesh mesh;
    mesh.positions.resize(3 * static_cast<size_t>(vertices));
    mesh.normals.assign(3 * static_cast<size_t>(vertices), 0.0f);
    mesh.hasNormal.assign(static_cast<size_t>(vertices), 0);
    for (int64_t v = 0; v < vertices; ++v) {
        float c[6] = {0, 0, 0, 0, 0, 0};
        if (!lines.next(b, e)) {
            reason = "the file ends at vertex " + std::to_string(v + 1) + " of " + std::to_string(vertices);
            return false;
        }
        const char* p = b;
        for (int k = 0; k < (normals ? 6 : 3); ++k) {
            p = meshscan::scanFloat(p, e, c[k]);
            if (!p) {
                reason = "line " + std::to_string(lines.number()) + " is not a vertex (" + (normals ? "six" : "three") +
                         " numbers)";
                return false;
            }
        }
        float* to = &mesh.positions[3 * static_cast<size_t>(v)];
        // The vertex keeps its number and moves to the origin, so the face lines still refer to
        // the right vertices.
        if (finite3(c)) {
            std::memcpy(to, c, 3 * sizeof(float));
        } else {
            ++mesh.verticesNotFinite;
            to[0] = to[1] = to[2] = 0.0f;
        }
        if (normals) {
            // A zero or non-finite normal leaves hasNormal at 0 and the stored normal at zero.
            if (finite3(c + 3) && (c[3] != 0.0f || c[4] != 0.0f || c[5] != 0.0f)) {
                std::memcpy(&mesh.normals[3 * static_cast<size_t>(v)], c + 3, 3 * sizeof(float));
                mesh.hasNormal[static_cast<size_t>(v)] = 1;
            } else {
                ++mesh.normalsUnusable;
            }
        }
    }
    // Room for one triangle per face; larger polygons make the array grow.
    mesh.indices.reserve(3 * static_cast<size_t>(faces));
    std::vector<uint32_t> corners;
    for (int64_t f = 0; f < faces; ++f) {
        if (!lines.next(b, e)) {
            reason = "the file ends at face " + std::to_string(f + 1) + " of " + std::to_string(faces);
            return false;
        }
        int64_t n;
        const char* p = scanCount(b, e, n);
        corners.clear();
        bool inside = true;
        // The corner count itself is not limited, but the loop ends at the first number that
        // cannot be read, so corners grows only with what the line holds.
        for (int64_t k = 0; p && k < n; ++k) {
            int32_t i;
            p = meshscan::scanInt(p, e, i);
            if (!p) break;
            if (i < 0 || i >= vertices) inside = false;
            // After one bad vertex number, zeros stand in for the rest. Scanning goes on because a
            // line with too few numbers must still refuse the file, and inside tells addPolygon
            // about the bad corner.
            corners.push_back(inside ? static_cast<uint32_t>(i) : 0);
        }
        if (!p) {
            reason = "line " + std::to_string(lines.number()) + " is not a face (a corner count and as many vertex numbers)";
            return false;
        }
        addPolygon(mesh, corners, inside);
    }
    // At most 1431655765 triangles pass, so three times their number still fits in 32 bits.
    if (mesh.indices.size() / 3 > std::numeric_limits<uint32_t>::max() / 3) {
        reason = "too many faces";
        return false;
    }
    out = std::move(mesh);
    return true;
}

}  // namespace meshtrace
