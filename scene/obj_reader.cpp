#include "scene/obj_reader.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#include "scene/mesh_scan.h"

namespace meshtrace {

namespace {

bool finite3(const float* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// One number of a corner: an optional sign and digits, no blanks before it.
// Returns the end, or nullptr when there is none.
const char* cornerNumber(const char* p, const char* e, int64_t& value) {
    // The number stops growing once it reaches 2^40, though its remaining digits are still
    // consumed. This keeps a long run of digits from overflowing int64_t, and the value stays too
    // large to name a record in a mesh that passes the vertex limit.
    bool negative = false;
    if (p < e && (*p == '-' || *p == '+')) negative = *p++ == '-';
    const char* digits = p;
    int64_t v = 0;
    while (p < e && *p >= '0' && *p <= '9') {
        if (v < (static_cast<int64_t>(1) << 40)) v = v * 10 + (*p - '0');
        ++p;
    }
    if (p == digits) return nullptr;
    value = negative ? -v : v;
    return p;
}

// A record number as written (1-based, or negative counting back from the
// `count` records read so far) as a 0-based index; -1 when there is no such record.
int64_t resolve(int64_t written, size_t count) {
    // With 5 records read, 1 gives 0, 5 gives 4 and -1 gives 4. The numbers 6, -6 and 0 all give
    // -1.
    const int64_t index = written > 0 ? written - 1 : static_cast<int64_t>(count) + written;
    return written != 0 && index >= 0 && index < static_cast<int64_t>(count) ? index : -1;
}

// UNSET marks a position no corner has used yet; NO_NORMAL marks one whose first corner named no
// normal. They must differ, or a later corner with a normal would take over a vertex already used
// without one.
constexpr int64_t UNSET = -2, NO_NORMAL = -1;

} // namespace

bool parseObj(const char* data, size_t size, PlyMesh& out, std::string& reason) {
    const char* p = data;
    const char* end = data + size;
    std::vector<float> positions, normals;
    std::vector<int64_t> normalOf;           // per position record: the normal record of its vertex
    std::vector<std::pair<int64_t, int64_t>> extra; // further (position, normal) pairs, after the records
    std::unordered_map<uint64_t, uint32_t> extraIndex;
    PlyMesh mesh;
    {
        // A census of the records first, so that every array is sized once.
        size_t v = 0, vn = 0, f = 0;
        for (const char* q = data; q < end;) {
            const char* lf = static_cast<const char*>(std::memchr(q, '\n', static_cast<size_t>(end - q)));
            if (end - q >= 2) {
                v += q[0] == 'v' && q[1] == ' ';
                vn += q[0] == 'v' && q[1] == 'n';
                f += q[0] == 'f' && q[1] == ' ';
            }
            q = lf ? lf + 1 : end;
        }
        positions.reserve(3 * v);
        normalOf.reserve(v);
        normals.reserve(3 * vn);
        mesh.indices.reserve(3 * f);
    }
    std::vector<uint32_t> corners;
    // A file with not one position or face record is some other file named .obj: it
    // must not replace the mesh shown as an empty one.
    bool anyRecord = false;
    while (p < end) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* e = lf ? lf : end;
        const char* b = meshscan::skipBlanks(p, e);
        p = lf ? lf + 1 : end;
        const bool normalRecord = e - b > 2 && b[0] == 'v' && b[1] == 'n' && meshscan::isBlank(b[2]);
        if (e - b < 2 || (!meshscan::isBlank(b[1]) && !normalRecord)) continue;
        if (b[0] == 'v' && meshscan::isBlank(b[1])) {
            anyRecord = true;
            float c[3] = {0, 0, 0};
            const char* q = b + 1;
            for (int k = 0; k < 3 && q; ++k) q = meshscan::scanFloat(q, e, c[k]);
            if (!q || !finite3(c)) {
                ++mesh.verticesNotFinite;
                c[0] = c[1] = c[2] = 0.0f;
            }
            positions.insert(positions.end(), c, c + 3);
            normalOf.push_back(UNSET);
        } else if (normalRecord) {
            float n[3] = {0, 0, 0};
            const char* q = b + 2;
            for (int k = 0; k < 3 && q; ++k) q = meshscan::scanFloat(q, e, n[k]);
            if (!q) n[0] = n[1] = n[2] = 0.0f; // unusable: derived for the vertices that name it
            normals.insert(normals.end(), n, n + 3);
        } else if ((b[0] == 'l' || b[0] == 'p') && meshscan::isBlank(b[1])) {
            ++mesh.linesAndPoints; // a polyline or points: nothing to fill
        } else if (b[0] == 'f' && meshscan::isBlank(b[1])) {
            anyRecord = true;
            corners.clear();
            bool inside = true;
            const char* q = meshscan::skipBlanks(b + 1, e);
            while (q < e) {
                int64_t v, t = 0, n = 0;
                const char* r = cornerNumber(q, e, v);
                if (!r) {
                    inside = false;
                    break;
                }
                bool hasNormal = false;
                if (r < e && *r == '/') {
                    ++r;
                    if (r < e && *r != '/') r = cornerNumber(r, e, t);
                    if (r && r < e && *r == '/') {
                        ++r;
                        r = cornerNumber(r, e, n);
                        hasNormal = r != nullptr;
                    }
                }
                if (!r || (r < e && !meshscan::isBlank(*r))) {
                    inside = false;
                    break;
                }
                const int64_t vi = resolve(v, normalOf.size());
                const int64_t ni = hasNormal ? resolve(n, normals.size() / 3) : NO_NORMAL;
                if (vi < 0 || (hasNormal && ni < 0)) {
                    inside = false;
                    break;
                }
                int64_t& first = normalOf[static_cast<size_t>(vi)];
                if (first == UNSET) first = ni;
                if (first == ni) {
                    corners.push_back(static_cast<uint32_t>(vi));
                } else {
                    const uint64_t key = static_cast<uint64_t>(vi) << 32 | static_cast<uint64_t>(ni + 1);
                    auto [it, made] = extraIndex.try_emplace(key, static_cast<uint32_t>(extra.size()));
                    if (made) extra.push_back({vi, ni});
                    corners.push_back(~it->second); // an extra vertex, numbered once all records are known
                }
                q = meshscan::skipBlanks(r, e);
            }
            if (!inside) {
                ++mesh.facesDropped;
            } else if (corners.size() < 3) {
                ++mesh.linesAndPoints;
            } else {
                for (size_t c = 2; c < corners.size(); ++c)
                    mesh.indices.insert(mesh.indices.end(), {corners[0], corners[c - 1], corners[c]});
            }
        }
    }
    if (!anyRecord) {
        reason = "not an OBJ file (no v or f lines)";
        return false;
    }
    const size_t records = normalOf.size();
    const size_t vertices = records + extra.size();
    if (vertices > static_cast<size_t>(std::numeric_limits<int32_t>::max()) ||
        records > (static_cast<size_t>(1) << 31)) {
        reason = "too many vertices";
        return false;
    }
    // Extra vertices were written as ~k (above every record number): now k + records.
    for (uint32_t& i : mesh.indices)
        if (i >= records) i = static_cast<uint32_t>(records + ~i);
    mesh.positions.resize(3 * vertices);
    mesh.normals.assign(3 * vertices, 0.0f);
    mesh.hasNormal.assign(vertices, 0);
    if (!positions.empty()) std::memcpy(mesh.positions.data(), positions.data(), positions.size() * sizeof(float));
    auto giveNormal = [&](size_t vertex, int64_t record) {
        if (record < 0) return;
        const float* n = &normals[3 * static_cast<size_t>(record)];
        if (finite3(n) && (n[0] != 0.0f || n[1] != 0.0f || n[2] != 0.0f)) {
            std::memcpy(&mesh.normals[3 * vertex], n, 3 * sizeof(float));
            mesh.hasNormal[vertex] = 1;
        } else {
            ++mesh.normalsUnusable;
        }
    };
    for (size_t v = 0; v < records; ++v) giveNormal(v, normalOf[v]);
    for (size_t k = 0; k < extra.size(); ++k) {
        std::memcpy(&mesh.positions[3 * (records + k)], &positions[3 * static_cast<size_t>(extra[k].first)],
                    3 * sizeof(float));
        giveNormal(records + k, extra[k].second);
    }
    out = std::move(mesh);
    return true;
}

}  // namespace meshtrace
