// Reader of the `.m` mesh format. Two streaming passes over the file: a
// census that counts the vertex, face and corner lines (so every array is
// sized once) and a parse that fills them; then an in-memory fix-up that
// resolves vertex numbers, drops faces that name no vertex, derives missing
// normals, recentres the mesh and colours it.
//
// Line syntax follows the scanf patterns "Vertex %d  %f %f %f {normal=(%f %f %f)}"
// and "Face %d  %d %d %d": case-sensitive words, blanks that match any run of
// white space (also none), %d and %f as scanf accepts them. A line that starts
// with 'V' always takes a vertex slot, even when it is not a "Vertex" line.
// A NUL byte ends the text of its line, as it ends the C string that scanf sees.
#include "scene/mesh_loader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "scene/mesh_line_reader.h"
#include "scene/mesh_scan.h"

using meshscan::scanFloat;
using meshscan::scanInt;
using meshscan::startsWith;

namespace {

// Read size: large enough that system calls cost nothing next to parsing,
// small enough to stay in the L2 cache.
constexpr size_t BUFFER_BYTES = size_t(1) << 20;

// Closes the descriptor on every way out.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// What the first pass learns about a file.
struct Census {
    uint64_t vertexLines = 0;
    uint64_t faceLines = 0;
    uint64_t cornerLines = 0;
    bool carriageReturns = false;
    bool nulBytes = false;
};

// Counts lines by their first character. A line starts at the beginning of the
// file and after every '\n' or '\r' ('\r' + '\n' is one break: the character
// after the '\r' is then '\n', which starts nothing). The loop is branch-free
// so that the compiler vectorises it; it runs at close to the speed of read.
bool takeCensus(int fd, std::vector<char>& buffer, Census& census) {
    unsigned char previous = '\n';
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return true;
        const auto* b = reinterpret_cast<const unsigned char*>(buffer.data());
        const size_t n = size_t(got);
        auto startsLine = [](unsigned char c) { return c == '\n' || c == '\r'; };
        uint32_t v = startsLine(previous) && b[0] == 'V';
        uint32_t f = startsLine(previous) && b[0] == 'F';
        uint32_t c = startsLine(previous) && b[0] == 'C';
        for (size_t i = 0; i + 1 < n; ++i) {
            const uint32_t s = uint32_t(b[i] == '\n') | uint32_t(b[i] == '\r');
            v += s & uint32_t(b[i + 1] == 'V');
            f += s & uint32_t(b[i + 1] == 'F');
            c += s & uint32_t(b[i + 1] == 'C');
        }
        census.vertexLines += v;
        census.faceLines += f;
        census.cornerLines += c;
        census.carriageReturns = census.carriageReturns || std::memchr(b, '\r', n) != nullptr;
        census.nulBytes = census.nulBytes || std::memchr(b, 0, n) != nullptr;
        previous = b[n - 1];
    }
}

// One kind of fault in a file: how many lines have it, and the first of them.
struct FaultTally {
    uint64_t count = 0;
    uint64_t firstLine = 0;
    void note(uint64_t line) {
        if (count++ == 0) firstLine = line;
    }
};

enum FaultKind {
    FAULT_VERTEX_UNCONVERTED,
    FAULT_VERTEX_NOT_FINITE,
    FAULT_NORMAL_UNCONVERTED,
    FAULT_FACE_UNCONVERTED,
    FAULT_FACE_MISSING_VERTEX,
    FAULT_CORNER_MISSING_VERTEX,
    FAULT_NUL_BYTE,
    FAULT_KIND_COUNT
};

// Singular noun phrase and consequence of each kind, in report order.
constexpr const char* FAULT_TEXT[FAULT_KIND_COUNT][3] = {
    {"vertex line", "vertex lines", "whose coordinates do not convert (placed at (0, 0, 0))"},
    {"vertex line", "vertex lines", "with a coordinate that is not a finite float (placed at (0, 0, 0))"},
    {"line", "lines", "with a normal that does not convert, is not finite or is zero (ignored)"},
    {"face line", "face lines", "whose vertex numbers do not convert (dropped)"},
    {"face line", "face lines", "naming a vertex that does not exist (dropped)"},
    {"corner line", "corner lines", "naming a vertex that does not exist (ignored)"},
    {"line", "lines", "containing a NUL byte (the text after it ignored)"},
};

// A face line with a vertex number outside 1 ... vertexCount: dropped unless
// face numbers turn out to name vertex ids.
struct SuspectFaceLine {
    size_t firstTriangle;
    size_t triangleCount;
    uint64_t line;
};

struct CornerNormal {
    int32_t vertex; // as written: an id or an order number
    float normal[3];
    uint64_t line;
};

enum NormalSource : uint8_t { NORMAL_NONE, NORMAL_OWN, NORMAL_CORNERS };

constexpr int64_t NO_ID = std::numeric_limits<int64_t>::min();

// Finds "normal=(" after the first '{' of a line, as a word of its own (not the
// tail of, say, "facenormal=("); returns the text after the '(' or nullptr.
const char* findNormal(const char* p, const char* e) {
    const char* brace = static_cast<const char*>(std::memchr(p, '{', size_t(e - p)));
    if (!brace) return nullptr;
    static constexpr char KEY[] = "normal=(";
    constexpr size_t KEY_LEN = sizeof(KEY) - 1;
    if (startsWith(brace + 1, e, KEY, KEY_LEN)) return brace + 1 + KEY_LEN;
    for (const char* q = brace + 1; size_t(e - q) >= KEY_LEN; ++q) {
        q = static_cast<const char*>(std::memchr(q, 'n', size_t(e - q)));
        if (!q || size_t(e - q) < KEY_LEN) return nullptr;
        if (std::memcmp(q, KEY, KEY_LEN) == 0) {
            const char before = q[-1];
            const bool partOfWord = std::isalnum(static_cast<unsigned char>(before)) || before == '_';
            if (!partOfWord) return q + KEY_LEN;
        }
    }
    return nullptr;
}

// Three floats after "normal=("; false when they do not convert, are not
// finite or are all zero. Files written with few digits, or by tools that do
// not normalise, carry normals a few percent off unit length: those are
// normalised; a normal within 1e-5 of unit length is kept exactly as written.
bool scanNormal(const char* p, const char* e, float n[3]) {
    for (int k = 0; k < 3; ++k) {
        p = scanFloat(p, e, n[k]);
        if (!p || !std::isfinite(n[k])) return false;
    }
    const double squared = double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2];
    if (!(squared > 0.0)) return false;
    const double length = std::sqrt(squared);
    if (std::fabs(length - 1.0) > 1e-5)
        for (int k = 0; k < 3; ++k) n[k] = float(n[k] / length);
    return true;
}

// The second pass: everything read from the lines, before the fix-up.
class MeshParse {
public:
    MeshParse(const Census& census, MeshData& mesh) : census_(census), mesh_(mesh) {
        const size_t v = size_t(census.vertexLines);
        mesh.positions.assign(3 * v, 0.0f);
        mesh.normals.assign(3 * v, 0.0f);
        mesh.indices.reserve(3 * size_t(census.faceLines));
        ids_.resize(v);
        normalSource_.resize(v);
        corners_.reserve(size_t(census.cornerLines));
    }

    void line(const char* p, const char* e) {
        ++lineNumber_;
        if (census_.nulBytes) {
            if (const char* z = static_cast<const char*>(std::memchr(p, 0, size_t(e - p)))) {
                faults_[FAULT_NUL_BYTE].note(lineNumber_);
                e = z;
            }
        }
        if (p == e) return;
        switch (*p) {
        case 'V': vertexLine(p, e); break;
        case 'F': faceLine(p, e); break;
        case 'C': cornerLine(p, e); break;
        default: break;
        }
    }

    // False when the file changed between the passes.
    bool consistent() const { return !overrun_ && vertices_ == census_.vertexLines; }

    void fixUp();
    void report(const std::string& path, std::ostream& out) const;

private:
    void vertexLine(const char* p, const char* e);
    void faceLine(const char* p, const char* e);
    void cornerLine(const char* p, const char* e);
    bool resolveById(std::vector<int32_t>& slotOfId, int64_t& lowestId) const;
    void deriveMissingNormals();
    void recentre();

    const Census& census_;
    MeshData& mesh_;
    uint64_t lineNumber_ = 0;
    size_t vertices_ = 0;
    bool overrun_ = false;
    bool sequentialIds_ = true; // vertex line j has the id j + 1, for every j
    size_t missingNormals_ = 0;
    std::vector<int64_t> ids_;
    std::vector<uint8_t> normalSource_;
    std::vector<SuspectFaceLine> suspects_;
    std::vector<CornerNormal> corners_;
    std::vector<double> normalSum_; // per vertex without an own normal, while fixing up
    float lower_[3] = {0.0f, 0.0f, 0.0f}; // min(0, smallest coordinate)
    float upper_[3] = {-9999.0f, -9999.0f, -9999.0f};
    FaultTally faults_[FAULT_KIND_COUNT];
};

void MeshParse::vertexLine(const char* p, const char* e) {
    if (vertices_ >= ids_.size()) {
        overrun_ = true;
        return;
    }
    const size_t j = vertices_++;
    float c[3] = {0.0f, 0.0f, 0.0f};
    int64_t id = NO_ID;
    const char* rest = p;
    bool converted = false;
    if (startsWith(p, e, "Vertex", 6)) {
        int32_t value;
        if (const char* q = scanInt(p + 6, e, value)) {
            id = value;
            rest = q;
            int k = 0;
            for (; k < 3; ++k) {
                const char* r = scanFloat(rest, e, c[k]);
                if (!r) break;
                rest = r;
            }
            converted = k == 3;
        }
    }
    if (!converted) {
        faults_[FAULT_VERTEX_UNCONVERTED].note(lineNumber_);
        c[0] = c[1] = c[2] = 0.0f;
    } else if (!(std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]))) {
        faults_[FAULT_VERTEX_NOT_FINITE].note(lineNumber_);
        c[0] = c[1] = c[2] = 0.0f;
    }
    float* position = &mesh_.positions[3 * j];
    for (int a = 0; a < 3; ++a) {
        position[a] = c[a];
        lower_[a] = std::min(lower_[a], c[a]);
        upper_[a] = j == 0 ? c[a] : std::max(upper_[a], c[a]);
    }

    uint8_t source = NORMAL_NONE;
    if (const char* n = findNormal(rest, e)) {
        float normal[3];
        if (scanNormal(n, e, normal)) {
            std::memcpy(&mesh_.normals[3 * j], normal, sizeof normal);
            source = NORMAL_OWN;
        } else {
            faults_[FAULT_NORMAL_UNCONVERTED].note(lineNumber_);
        }
    }
    if (source == NORMAL_NONE) ++missingNormals_;
    normalSource_[j] = source;
    ids_[j] = id;
    if (id != int64_t(j) + 1) sequentialIds_ = false;
}

void MeshParse::faceLine(const char* p, const char* e) {
    int32_t id, first, previous, current;
    const char* q = nullptr;
    if (startsWith(p, e, "Face", 4) && (q = scanInt(p + 4, e, id)) && (q = scanInt(q, e, first)) &&
        (q = scanInt(q, e, previous)) && (q = scanInt(q, e, current))) {
        // A polygon v0 v1 ... vn-1 becomes the fan (v0, vk-1, vk), k = 2 ... n-1,
        // which keeps the winding of the polygon.
        const size_t firstTriangle = mesh_.indices.size() / 3;
        const int64_t limit = int64_t(census_.vertexLines);
        auto outside = [limit](int32_t v) { return v < 1 || v > limit; };
        bool suspect = outside(first) || outside(previous);
        for (;;) {
            suspect = suspect || outside(current);
            mesh_.indices.push_back(uint32_t(first));
            mesh_.indices.push_back(uint32_t(previous));
            mesh_.indices.push_back(uint32_t(current));
            previous = current;
            const char* r = scanInt(q, e, current);
            if (!r) break;
            q = r;
        }
        if (suspect)
            suspects_.push_back({firstTriangle, mesh_.indices.size() / 3 - firstTriangle, lineNumber_});
        return;
    }
    faults_[FAULT_FACE_UNCONVERTED].note(lineNumber_);
}

void MeshParse::cornerLine(const char* p, const char* e) {
    int32_t vertex, face;
    const char* q;
    if (!startsWith(p, e, "Corner", 6) || !(q = scanInt(p + 6, e, vertex)) || !(q = scanInt(q, e, face)))
        return; // some other kind of record
    const char* n = findNormal(q, e);
    if (!n) return;
    CornerNormal corner{vertex, {}, lineNumber_};
    if (!scanNormal(n, e, corner.normal)) {
        faults_[FAULT_NORMAL_UNCONVERTED].note(lineNumber_);
        return;
    }
    corners_.push_back(corner);
}

// Face numbers name vertex ids when every id is distinct and every face number
// is one of them. Then `slotOfId[id - lowestId]` is the vertex slot of an id
// (or -1) and the result is true.
bool MeshParse::resolveById(std::vector<int32_t>& slotOfId, int64_t& lowestId) const {
    int64_t lo = std::numeric_limits<int64_t>::max(), hi = std::numeric_limits<int64_t>::min();
    for (int64_t id : ids_) {
        if (id == NO_ID) continue;
        lo = std::min(lo, id);
        hi = std::max(hi, id);
    }
    if (lo > hi) return false;
    // Ids are 32-bit, so the table has at most 2^32 entries; refuse tables far
    // larger than the mesh (a file with a few huge ids stays in order mode).
    const uint64_t span = uint64_t(hi - lo) + 1;
    if (span > 16 * uint64_t(ids_.size()) + 1024) return false;
    slotOfId.assign(size_t(span), -1);
    for (size_t j = 0; j < ids_.size(); ++j) {
        if (ids_[j] == NO_ID) continue;
        int32_t& slot = slotOfId[size_t(ids_[j] - lo)];
        if (slot >= 0) return false; // a repeated id
        slot = int32_t(j);
    }
    for (uint32_t raw : mesh_.indices) {
        const int64_t v = int64_t(int32_t(raw)) - lo;
        if (v < 0 || uint64_t(v) >= span || slotOfId[size_t(v)] < 0) return false;
    }
    lowestId = lo;
    return true;
}

void MeshParse::fixUp() {
    auto& indices = mesh_.indices;
    std::vector<int32_t> slotOfId;
    int64_t lowestId = 0;
    const bool byId = !sequentialIds_ && !indices.empty() && resolveById(slotOfId, lowestId);
    if (byId) {
        for (uint32_t& index : indices) index = uint32_t(slotOfId[size_t(int64_t(int32_t(index)) - lowestId)]);
    } else {
        for (uint32_t& index : indices) index -= 1;
        if (!suspects_.empty()) {
            // Drop every triangle of a face line that names a missing vertex.
            size_t write = suspects_.front().firstTriangle * 3;
            for (size_t s = 0; s < suspects_.size(); ++s) {
                const size_t keepFrom = (suspects_[s].firstTriangle + suspects_[s].triangleCount) * 3;
                const size_t keepTo =
                    s + 1 < suspects_.size() ? suspects_[s + 1].firstTriangle * 3 : indices.size();
                std::copy(indices.begin() + ptrdiff_t(keepFrom), indices.begin() + ptrdiff_t(keepTo),
                          indices.begin() + ptrdiff_t(write));
                write += keepTo - keepFrom;
            }
            indices.resize(write);
            faults_[FAULT_FACE_MISSING_VERTEX].count = suspects_.size();
            faults_[FAULT_FACE_MISSING_VERTEX].firstLine = suspects_.front().line;
        }
    }
    mesh_.vertexCount = uint32_t(vertices_);
    mesh_.faceCount = uint32_t(indices.size() / 3);

    // Corner normals speak for the vertices that have none of their own.
    const size_t vertexCount = vertices_;
    if (missingNormals_ > 0) normalSum_.assign(3 * vertexCount, 0.0);
    for (const CornerNormal& corner : corners_) {
        int64_t slot = -1;
        if (byId) {
            const int64_t v = int64_t(corner.vertex) - lowestId;
            if (v >= 0 && uint64_t(v) < slotOfId.size()) slot = slotOfId[size_t(v)];
        } else if (corner.vertex >= 1 && uint64_t(corner.vertex) <= vertexCount) {
            slot = corner.vertex - 1;
        }
        if (slot < 0) {
            faults_[FAULT_CORNER_MISSING_VERTEX].note(corner.line);
            continue;
        }
        if (normalSource_[size_t(slot)] == NORMAL_OWN) continue;
        normalSource_[size_t(slot)] = NORMAL_CORNERS;
        for (int a = 0; a < 3; ++a) normalSum_[3 * size_t(slot) + a] += corner.normal[a];
    }
    if (missingNormals_ > 0) deriveMissingNormals();
    recentre();
}

// Writes sum / |sum| to n; false (n untouched) when the sum has no direction.
bool normaliseInto(const double* sum, float* n) {
    const double length = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    if (!(length > 0.0) || !std::isfinite(length)) return false;
    for (int a = 0; a < 3; ++a) n[a] = float(sum[a] / length);
    return true;
}

// Vertices without a normal of their own: the normalised average of their
// corner normals, else the normalised area-weighted average of the normals of
// their faces (the sum of the faces' cross products, whose lengths are twice
// the areas), else zero. Runs on the positions as read, before recentring;
// sums are kept in double so that large or tiny coordinates neither overflow
// nor lose the direction.
void MeshParse::deriveMissingNormals() {
    const size_t vertexCount = vertices_;
    float* normals = mesh_.normals.data();
    bool needFaces = false;
    for (size_t j = 0; j < vertexCount; ++j) {
        if (normalSource_[j] == NORMAL_CORNERS && !normaliseInto(&normalSum_[3 * j], &normals[3 * j]))
            normalSource_[j] = NORMAL_NONE; // corners that cancel out: fall back to faces
        if (normalSource_[j] == NORMAL_NONE) {
            needFaces = true;
            normalSum_[3 * j] = normalSum_[3 * j + 1] = normalSum_[3 * j + 2] = 0.0;
        }
    }
    if (!needFaces) return;
    const float* position = mesh_.positions.data();
    const uint32_t* index = mesh_.indices.data();
    for (size_t f = 0; f < mesh_.faceCount; ++f, index += 3) {
        const uint32_t i0 = index[0], i1 = index[1], i2 = index[2];
        if (normalSource_[i0] != NORMAL_NONE && normalSource_[i1] != NORMAL_NONE && normalSource_[i2] != NORMAL_NONE)
            continue;
        const float* a = &position[3 * size_t(i0)];
        const float* b = &position[3 * size_t(i1)];
        const float* c = &position[3 * size_t(i2)];
        const double e1[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
        const double e2[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        for (uint32_t v : {i0, i1, i2}) {
            if (normalSource_[v] != NORMAL_NONE) continue;
            double* s = &normalSum_[3 * size_t(v)];
            s[0] += n[0];
            s[1] += n[1];
            s[2] += n[2];
        }
    }
    for (size_t j = 0; j < vertexCount; ++j)
        if (normalSource_[j] == NORMAL_NONE) normaliseInto(&normalSum_[3 * j], &normals[3 * j]);
}

// Per axis, with L = min(0, smallest coordinate) and U the largest: the centre
// is (U + L) / 2, positions move by minus the centre, the box spans
// [L - centre, U - centre] and the colour is (p - L) / (U - L), 0 where U = L.
// For coordinates that are not negative (L = 0) these are exactly the float
// results of h = U * 0.5, p - h and p / U. The arithmetic runs in double and
// rounds once to float: for +, -, *, / of floats that gives the same result as
// float arithmetic (double has more than 2 * 24 + 2 bits), and U - L cannot
// overflow. An empty mesh keeps U = -9999 and gets the inverted box of
// +-4999.5.
void MeshParse::recentre() {
    double centre[3], lower[3], extent[3];
    for (int a = 0; a < 3; ++a) {
        lower[a] = lower_[a];
        extent[a] = double(upper_[a]) - double(lower_[a]);
        centre[a] = float((double(upper_[a]) + double(lower_[a])) * 0.5);
    }
    const size_t vertexCount = vertices_;
    mesh_.colors.resize(3 * vertexCount);
    float* p = mesh_.positions.data();
    float* colour = mesh_.colors.data();
    for (size_t k = 0; k < 3 * vertexCount; k += 3) {
        for (int a = 0; a < 3; ++a) {
            const double value = p[k + a];
            colour[k + a] = extent[a] > 0.0 ? float((value - lower[a]) / extent[a]) : 0.0f;
            p[k + a] = float(value - centre[a]);
        }
    }
    float lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = float(lower[a] - centre[a]);
        hi[a] = float(double(upper_[a]) - centre[a]);
    }
    for (int k = 0; k < 8; ++k)
        mesh_.boxCorners[k] = makeVec3((k & 4) ? hi[0] : lo[0], (k & 2) ? hi[1] : lo[1], (k & 1) ? hi[2] : lo[2]);
}

void MeshParse::report(const std::string& path, std::ostream& out) const {
    for (int k = 0; k < FAULT_KIND_COUNT; ++k) {
        const FaultTally& t = faults_[k];
        if (t.count == 0) continue;
        out << "mesh file \"" << path << "\": " << t.count << ' ' << FAULT_TEXT[k][t.count == 1 ? 0 : 1] << ' '
            << FAULT_TEXT[k][2] << ", first on line " << t.firstLine << '\n';
    }
}

void reportSystemError(std::ostream& diagnostics, const char* what, const std::string& path, int error) {
    diagnostics << what << " mesh file \"" << path << "\": " << std::strerror(error) << '\n';
}

} // namespace

bool readMeshFile(const std::string& path, MeshData& out, std::ostream& diagnostics) {
    FileDescriptor file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) {
        reportSystemError(diagnostics, "cannot open", path, errno);
        return false;
    }
    // Only a regular file can be read twice and ends: a folder is not a mesh
    // file, and a pipe or a device would hang or read differently each pass.
    struct stat info;
    if (::fstat(file.fd, &info) != 0) {
        reportSystemError(diagnostics, "cannot open", path, errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        reportSystemError(diagnostics, "cannot open", path, EISDIR);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        diagnostics << "cannot open mesh file \"" << path << "\": not a regular file\n";
        return false;
    }
    ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    // A small file needs no large buffer (one more byte: the reader then sees
    // the end of the file in its first read).
    std::vector<char> buffer(std::clamp<size_t>(size_t(info.st_size) + 1, 64, BUFFER_BYTES));
    Census census;
    if (!takeCensus(file.fd, buffer, census)) {
        reportSystemError(diagnostics, "cannot read", path, errno);
        return false;
    }
    if (census.vertexLines > std::numeric_limits<int32_t>::max() ||
        census.faceLines > std::numeric_limits<uint32_t>::max() / 3) {
        diagnostics << "cannot read mesh file \"" << path << "\": too many vertex or face lines\n";
        return false;
    }
    if (::lseek(file.fd, 0, SEEK_SET) != 0) {
        reportSystemError(diagnostics, "cannot read", path, errno);
        return false;
    }

    MeshData mesh;
    MeshParse parse(census, mesh);
    MeshLineReader reader(file.fd, std::move(buffer), census.carriageReturns);
    const char* begin;
    const char* end;
    while (reader.next(begin, end)) parse.line(begin, end);
    if (reader.failed()) {
        reportSystemError(diagnostics, "cannot read", path, errno);
        return false;
    }
    if (!parse.consistent() || mesh.indices.size() / 3 > std::numeric_limits<uint32_t>::max()) {
        diagnostics << "cannot read mesh file \"" << path << "\": it changed while it was read\n";
        return false;
    }
    parse.fixUp();
    parse.report(path, diagnostics);
    out = std::move(mesh);
    return true;
}
