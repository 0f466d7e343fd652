// Reader of the `.m` mesh format. Two streaming passes over the file: a
// census that counts the vertex, face and corner lines (so every array is
// sized once) and a parse that fills them; then an in-memory fix-up that
// resolves vertex numbers, drops faces that name no vertex, derives missing
// normals, recentres the mesh and colours it.
//
// Large files are cut into byte ranges read by several threads at once. A
// range holds the lines that start inside it; the census of each range gives
// the vertex slot and line number its lines start at, so every thread writes
// its vertices straight into their final slots and the result, diagnostics
// included, is the same for any number of threads.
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
#include <memory>
#include <ostream>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "scene/mesh_line_reader.h"
#include "scene/mesh_scan.h"

namespace meshtrace {

using meshscan::scanFloat;
using meshscan::scanInt;
using meshscan::startsWith;

namespace {

// Read size: large enough that system calls cost nothing next to parsing,
// small enough to stay in the L2 cache.
constexpr size_t BUFFER_BYTES = static_cast<size_t>(1) << 20;
// A file gets one thread per this many bytes, up to the hardware's threads.
constexpr uint64_t BYTES_PER_THREAD = static_cast<uint64_t>(1) << 17;
constexpr unsigned MAX_THREADS = 32;

// Closes the descriptor on every way out.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// What the first pass learns about one byte range [begin, end) of a file.
// "Line starts" are the offsets p in the range where a line begins: p = 0,
// or the byte before p is '\n', or it is '\r' and p holds no '\n' (a CR LF
// pair is one break).
struct Census {
    uint64_t vertexLines = 0; // line starts whose first byte is 'V'
    uint64_t faceLines = 0;   // ... 'F'
    uint64_t cornerLines = 0; // ... 'C'
    uint64_t lineStarts = 0;
    bool carriageReturns = false;
    bool nulBytes = false;
    int error = 0; // errno of a failed read, else 0

    void add(const Census& o) {
        vertexLines += o.vertexLines;
        faceLines += o.faceLines;
        cornerLines += o.cornerLines;
        lineStarts += o.lineStarts;
        carriageReturns = carriageReturns || o.carriageReturns;
        nulBytes = nulBytes || o.nulBytes;
        if (!error) error = o.error;
    }
};

// Counts line starts in b[1 .. n) (b[0] is the byte before them). Byte
// counters in SSE2 registers, emptied every 255 blocks: this runs at a good
// share of memory bandwidth, so the census costs little next to reading.
void countLineStarts(const unsigned char* b, size_t n, Census& c) {
    size_t i = 0; // b[i] is the byte before the candidate start b[i + 1]
    uint64_t v = 0, f = 0, k = 0, s = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    const __m128i cv = _mm_set1_epi8('V'), cf = _mm_set1_epi8('F'), cc = _mm_set1_epi8('C');
    const __m128i zero = _mm_setzero_si128();
    auto total = [&](__m128i acc) {
        const __m128i sums = _mm_sad_epu8(acc, zero);
        return static_cast<uint64_t>(_mm_cvtsi128_si32(sums)) +
               static_cast<uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    };
    while (i + 16 < n) {
        __m128i av = zero, af = zero, ac = zero, as = zero;
        for (int round = 0; round < 255 && i + 16 < n; ++round, i += 16) {
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
            const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 1));
            const __m128i afterLf = _mm_cmpeq_epi8(before, lf);
            const __m128i afterCr = _mm_andnot_si128(_mm_cmpeq_epi8(at, lf), _mm_cmpeq_epi8(before, cr));
            const __m128i start = _mm_or_si128(afterLf, afterCr);
            // Each compare gives -1 per hit; subtracting counts hits per byte lane.
            as = _mm_sub_epi8(as, start);
            av = _mm_sub_epi8(av, _mm_and_si128(start, _mm_cmpeq_epi8(at, cv)));
            af = _mm_sub_epi8(af, _mm_and_si128(start, _mm_cmpeq_epi8(at, cf)));
            ac = _mm_sub_epi8(ac, _mm_and_si128(start, _mm_cmpeq_epi8(at, cc)));
        }
        v += total(av);
        f += total(af);
        k += total(ac);
        s += total(as);
    }
#endif
    for (; i + 1 < n; ++i) {
        const bool start = b[i] == '\n' || (b[i] == '\r' && b[i + 1] != '\n');
        s += start;
        v += start && b[i + 1] == 'V';
        f += start && b[i + 1] == 'F';
        k += start && b[i + 1] == 'C';
    }
    c.vertexLines += v;
    c.faceLines += f;
    c.cornerLines += k;
    c.lineStarts += s;
}

// Flags of a range: CR and NUL anywhere in it (memchr is much faster than
// the read it follows).
void flagBytes(const unsigned char* b, size_t n, Census& c) {
    c.carriageReturns = c.carriageReturns || std::memchr(b, '\r', n) != nullptr;
    c.nulBytes = c.nulBytes || std::memchr(b, 0, n) != nullptr;
}

// The census of the byte range [begin, end) of the file.
Census takeCensus(int fd, uint64_t begin, uint64_t end, size_t bufferSize) {
    Census c;
    // buffer[0] holds the byte before each chunk; before offset 0 a line feed,
    // since the file starts a line.
    std::vector<unsigned char> buffer(bufferSize + 1);
    unsigned char before = '\n';
    auto readAt = [&](unsigned char* to, size_t want, uint64_t offset) {
        for (;;) {
            const ssize_t n = ::pread(fd, to, want, off_t(offset));
            if (n >= 0 || errno != EINTR) return n;
        }
    };
    if (begin > 0) {
        const ssize_t n = readAt(&before, 1, begin - 1);
        if (n < 0) c.error = errno;
        if (n <= 0) return c;
    }
    for (uint64_t at = begin; at < end;) {
        const ssize_t n = readAt(buffer.data() + 1, static_cast<size_t>(std::min<uint64_t>(bufferSize, end - at)), at);
        if (n < 0) c.error = errno;
        if (n <= 0) break;
        buffer[0] = before;
        countLineStarts(buffer.data(), static_cast<size_t>(n) + 1, c);
        flagBytes(buffer.data() + 1, static_cast<size_t>(n), c);
        before = buffer[static_cast<size_t>(n)];
        at += static_cast<uint64_t>(n);
    }
    return c;
}

// Runs job(0) ... job(n - 1), on n - 1 extra threads when n > 1. A thread
// that cannot be started leaves its job to the calling thread: the jobs write
// disjoint data, so where they run changes nothing but the time.
template <class Job>
void runRanges(unsigned n, Job job) {
    if (n == 1) {
        job(0u);
        return;
    }
    std::vector<std::thread> threads;
    std::vector<unsigned> inline_;
    threads.reserve(n - 1);
    for (unsigned k = 1; k < n; ++k) {
        try {
            threads.emplace_back(job, k);
        } catch (const std::system_error&) {
            inline_.push_back(k);
        }
    }
    job(0u);
    for (unsigned k : inline_) job(k);
    for (std::thread& t : threads) t.join();
}

// One kind of fault in a file: how many lines have it, and the first of them.
struct FaultTally {
    uint64_t count = 0;
    uint64_t firstLine = 0;
    void note(uint64_t line) {
        if (count++ == 0) firstLine = line;
    }
    // Merges the tally of the lines that follow this one's in the file.
    void add(const FaultTally& later) {
        if (later.count == 0) return;
        if (count == 0) firstLine = later.firstLine;
        count += later.count;
    }
};

// The running box of the coordinates read: lower = min(0, smallest coordinate),
// upper = the largest (-infinity while nothing is read), per axis. Ranges merge
// in file order with the same min/max as single coordinates, so the result is
// the same for every thread count.
struct Extent {
    float lower[3] = {0.0f, 0.0f, 0.0f};
    float upper[3] = {-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()};

    void include(const float (&lo)[3], const float (&hi)[3]) {
        for (int a = 0; a < 3; ++a) {
            lower[a] = std::min(lower[a], lo[a]);
            upper[a] = std::max(upper[a], hi[a]);
        }
    }
    void add(const Extent& later) { include(later.lower, later.upper); }
};

enum FaultKind {
    FAULT_VERTEX_UNCONVERTED,
    FAULT_VERTEX_NOT_FINITE,
    FAULT_NORMAL_UNCONVERTED,
    FAULT_NORMAL_SCALED,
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
    {"vertex line", "vertex lines",
     "with a normal too short or too long to shade in single precision (scaled to unit length)"},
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
    const char* brace = static_cast<const char*>(std::memchr(p, '{', static_cast<size_t>(e - p)));
    if (!brace) return nullptr;
    static constexpr char KEY[] = "normal=(";
    constexpr size_t KEY_LEN = sizeof(KEY) - 1;
    if (startsWith(brace + 1, e, KEY, KEY_LEN)) return brace + 1 + KEY_LEN;
    for (const char* q = brace + 1; static_cast<size_t>(e - q) >= KEY_LEN; ++q) {
        q = static_cast<const char*>(std::memchr(q, 'n', static_cast<size_t>(e - q)));
        if (!q || static_cast<size_t>(e - q) < KEY_LEN) return nullptr;
        if (std::memcmp(q, KEY, KEY_LEN) == 0) {
            const char before = q[-1];
            const bool partOfWord = std::isalnum(static_cast<unsigned char>(before)) || before == '_';
            if (!partOfWord) return q + KEY_LEN;
        }
    }
    return nullptr;
}

// Three floats after "normal=(", as written; false when they do not convert,
// are not finite or are all zero (a zero normal gives the shading no direction,
// so it counts as missing and the vertex gets a derived one).
bool scanNormal(const char* p, const char* e, float n[3]) {
    for (int k = 0; k < 3; ++k) {
        p = scanFloat(p, e, n[k]);
        if (!p || !std::isfinite(n[k])) return false;
    }
    return n[0] != 0.0f || n[1] != 0.0f || n[2] != 0.0f;
}

double lengthOf(const float n[3]) {
    return std::sqrt(static_cast<double>(n[0]) * n[0] + static_cast<double>(n[1]) * n[1] +
                     static_cast<double>(n[2]) * n[2]);
}

void scaleToUnit(float n[3], double length) {
    for (int k = 0; k < 3; ++k) n[k] = static_cast<float>(n[k] / length);
}

// A vertex's own normal is kept as written: the tracer normalises the
// interpolated normal and the preview runs with GL_NORMALIZE, so its length
// plays no part. Both do that in single precision, though: a normal shorter
// than the tracer's normalisation floor (1e-13) becomes the zero vector there,
// and one whose squared length passes the largest float becomes zero or NaN,
// so the surface shows unlit. Only such normals are scaled to unit length.
bool shadeableAsWritten(double length) {
    return length >= 1e-13 && length * length <= static_cast<double>(std::numeric_limits<float>::max());
}

// Corner normals are averaged per vertex, each with the same weight: files
// written with few digits carry them a little off unit length, so those more
// than 1e-5 off are made unit first.
bool scanCornerNormal(const char* p, const char* e, float n[3]) {
    if (!scanNormal(p, e, n)) return false;
    const double length = lengthOf(n);
    if (std::fabs(length - 1.0) > 1e-5) scaleToUnit(n, length);
    return true;
}

// Vertex arrays shared by the threads; each writes only the slots of the
// vertex lines that start in its range.
struct VertexArrays {
    float* positions;
    float* normals;
    int64_t* ids;
    uint8_t* normalSource;
    int64_t vertexCount; // of the whole file, for the face numbers' range test
    uint32_t* triangles; // room for one triangle per face line of the file
};

// The parse of the lines that start in one byte range. Cache-line aligned:
// the threads keep their parses side by side in one vector and update their
// counters for every line, which must not share a cache line.
class alignas(64) RangeParse {
public:
    // The range's vertex lines take the slots firstSlot ... firstSlot + slots - 1;
    // its triangles go to the file's triangle array from firstFaceLine on, one
    // per face line, and those beyond (from polygons) to `spill`.
    RangeParse(const VertexArrays& vertices, size_t firstSlot, size_t slots, size_t firstFaceLine, size_t faceLines,
               uint64_t firstLine, bool nulBytes, size_t cornerLines)
        : direct(vertices.triangles ? vertices.triangles + 3 * firstFaceLine : nullptr), directRoom(3 * faceLines),
          v_(vertices), firstSlot_(firstSlot), slotEnd_(firstSlot + slots), lineNumber_(firstLine - 1),
          nulBytes_(nulBytes) {
        corners.reserve(cornerLines);
    }

    void line(const char* p, const char* e) {
        ++lineNumber_;
        if (nulBytes_) {
            if (const char* z = static_cast<const char*>(std::memchr(p, 0, static_cast<size_t>(e - p)))) {
                faults[FAULT_NUL_BYTE].note(lineNumber_);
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

    // False when the range held other lines than its census counted (the
    // file changed between the passes).
    bool consistent() const { return !overrun_ && firstSlot_ + vertices == slotEnd_; }

    // Results, merged in file order by the caller.
    size_t vertices = 0;
    // Vertex numbers as written (int32 bits), 3 per triangle: the first
    // `directUsed` in place, the rest in `spill`.
    uint32_t* direct;
    size_t directRoom;
    size_t directUsed = 0;
    std::vector<uint32_t> spill;
    size_t triangles() const { return (directUsed + spill.size()) / 3; }
    std::vector<SuspectFaceLine> suspects; // triangle numbers local to this range
    std::vector<CornerNormal> corners;
    FaultTally faults[FAULT_KIND_COUNT];
    Extent extent;
    bool sequentialIds = true; // vertex slot j has the id j + 1
    size_t missingNormals = 0;

private:
    void vertexLine(const char* p, const char* e);
    void faceLine(const char* p, const char* e);
    void cornerLine(const char* p, const char* e);

    VertexArrays v_;
    size_t firstSlot_, slotEnd_;
    uint64_t lineNumber_;
    bool nulBytes_;
    bool overrun_ = false;
};

void RangeParse::vertexLine(const char* p, const char* e) {
    const size_t j = firstSlot_ + vertices;
    if (j >= slotEnd_) {
        overrun_ = true;
        return;
    }
    ++vertices;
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
        faults[FAULT_VERTEX_UNCONVERTED].note(lineNumber_);
        c[0] = c[1] = c[2] = 0.0f;
    } else if (!(std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]))) {
        faults[FAULT_VERTEX_NOT_FINITE].note(lineNumber_);
        c[0] = c[1] = c[2] = 0.0f;
    }
    std::memcpy(&v_.positions[3 * j], c, sizeof c);
    extent.include(c, c);

    uint8_t source = NORMAL_NONE;
    if (const char* n = findNormal(rest, e)) {
        float normal[3];
        if (scanNormal(n, e, normal)) {
            const double length = lengthOf(normal);
            if (!shadeableAsWritten(length)) {
                scaleToUnit(normal, length);
                faults[FAULT_NORMAL_SCALED].note(lineNumber_);
            }
            std::memcpy(&v_.normals[3 * j], normal, sizeof normal);
            source = NORMAL_OWN;
        } else {
            faults[FAULT_NORMAL_UNCONVERTED].note(lineNumber_);
        }
    }
    if (source == NORMAL_NONE) ++missingNormals;
    v_.normalSource[j] = source;
    v_.ids[j] = id;
    if (id != static_cast<int64_t>(j) + 1) sequentialIds = false;
}

void RangeParse::faceLine(const char* p, const char* e) {
    int32_t id, first, previous, current;
    const char* q = nullptr;
    if (startsWith(p, e, "Face", 4) && (q = scanInt(p + 4, e, id)) && (q = scanInt(q, e, first)) &&
        (q = scanInt(q, e, previous)) && (q = scanInt(q, e, current))) {
        // A polygon v0 v1 ... vn-1 becomes the fan (v0, vk-1, vk), k = 2 ... n-1,
        // which keeps the winding of the polygon. The first three numbers are read
        // as the pattern reads them; the list then goes on only with whole integer
        // tokens, so "Face 4  1 2 3 0.5" is the triangle 1 2 3, not a quad whose
        // fourth vertex is the 0 of 0.5.
        const size_t firstTriangle = triangles();
        const int64_t limit = v_.vertexCount;
        auto outside = [limit](int32_t v) { return v < 1 || v > limit; };
        bool suspect = outside(first) || outside(previous);
        for (;;) {
            suspect = suspect || outside(current);
            if (directUsed < directRoom) {
                direct[directUsed] = static_cast<uint32_t>(first);
                direct[directUsed + 1] = static_cast<uint32_t>(previous);
                direct[directUsed + 2] = static_cast<uint32_t>(current);
                directUsed += 3;
            } else {
                spill.insert(spill.end(), {static_cast<uint32_t>(first), static_cast<uint32_t>(previous),
                                           static_cast<uint32_t>(current)});
            }
            previous = current;
            const char* r = scanInt(q, e, current);
            if (!r || (r < e && !meshscan::isBlank(*r))) break;
            q = r;
        }
        if (suspect) suspects.push_back({firstTriangle, triangles() - firstTriangle, lineNumber_});
        return;
    }
    faults[FAULT_FACE_UNCONVERTED].note(lineNumber_);
}

void RangeParse::cornerLine(const char* p, const char* e) {
    int32_t vertex, face;
    const char* q;
    if (!startsWith(p, e, "Corner", 6) || !(q = scanInt(p + 6, e, vertex)) || !(q = scanInt(q, e, face)))
        return; // some other kind of record
    const char* n = findNormal(q, e);
    if (!n) return;
    CornerNormal corner{vertex, {}, lineNumber_};
    if (!scanCornerNormal(n, e, corner.normal)) {
        faults[FAULT_NORMAL_UNCONVERTED].note(lineNumber_);
        return;
    }
    corners.push_back(corner);
}

// The vertex slot of each id: a direct table when the ids are dense (the
// usual case: gaps from deleted vertices), else a sorted list searched by
// halving, so that a few huge ids cost no huge table.
class IdIndex {
public:
    // False when no vertex has an id or an id repeats.
    bool build(const int64_t* ids, size_t n) {
        int64_t lo = std::numeric_limits<int64_t>::max(), hi = std::numeric_limits<int64_t>::min();
        for (size_t j = 0; j < n; ++j) {
            if (ids[j] == NO_ID) continue;
            lo = std::min(lo, ids[j]);
            hi = std::max(hi, ids[j]);
        }
        if (lo > hi) return false;
        lowest_ = lo;
        const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
        dense_ = span <= 4 * static_cast<uint64_t>(n) + 1024;
        if (dense_) {
            table_.assign(static_cast<size_t>(span), -1);
            for (size_t j = 0; j < n; ++j) {
                if (ids[j] == NO_ID) continue;
                int32_t& slot = table_[static_cast<size_t>(ids[j] - lo)];
                if (slot >= 0) return false;
                slot = static_cast<int32_t>(j);
            }
            return true;
        }
        for (size_t j = 0; j < n; ++j)
            if (ids[j] != NO_ID) sorted_.push_back({ids[j], static_cast<int32_t>(j)});
        std::sort(sorted_.begin(), sorted_.end());
        for (size_t k = 1; k < sorted_.size(); ++k)
            if (sorted_[k].first == sorted_[k - 1].first) return false;
        return true;
    }

    // The slot of vertex `id`, or -1.
    int64_t slotOf(int64_t id) const {
        if (dense_) {
            const int64_t v = id - lowest_;
            return v >= 0 && static_cast<uint64_t>(v) < table_.size() ? table_[static_cast<size_t>(v)] : -1;
        }
        const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), std::pair<int64_t, int32_t>{id, -1});
        return it != sorted_.end() && it->first == id ? it->second : -1;
    }

private:
    bool dense_ = true;
    int64_t lowest_ = 0;
    std::vector<int32_t> table_;
    std::vector<std::pair<int64_t, int32_t>> sorted_;
};

// Everything the ranges read, merged in file order, and the fix-up that
// turns it into the mesh.
class MeshAssembly {
public:
    // Every slot of ids_ and normalSource_ is written by the parse of its
    // range before it is read, so those need no initialisation.
    MeshAssembly(MeshData& mesh, size_t vertexCount, size_t faceLines, MeshPlacement placement)
        : mesh_(mesh), vertices_(vertexCount), ids_(new int64_t[vertexCount]), normalSource_(new uint8_t[vertexCount]),
          placement_(placement) {
        mesh.positions.resize(3 * vertexCount);
        mesh.normals.resize(3 * vertexCount);
        mesh.indices.resize(3 * faceLines);
    }

    VertexArrays arrays() {
        return {mesh_.positions.data(),          mesh_.normals.data(), ids_.get(), normalSource_.get(),
                static_cast<int64_t>(vertices_), mesh_.indices.data()};
    }

    // Takes the results of the ranges, in file order; copies their triangles
    // into place on one thread per range.
    void merge(std::vector<RangeParse>& ranges);
    void fixUp();
    void report(const std::string& path, std::ostream& out) const;
    size_t triangles() const { return mesh_.indices.size() / 3; }

private:
    bool resolveById(IdIndex& index) const;
    void deriveMissingNormals();
    void recentre();

    MeshData& mesh_;
    size_t vertices_;
    std::unique_ptr<int64_t[]> ids_;
    std::unique_ptr<uint8_t[]> normalSource_;
    std::vector<SuspectFaceLine> suspects_;
    std::vector<CornerNormal> corners_;
    std::vector<double> normalSum_; // per vertex without an own normal, while fixing up
    bool sequentialIds_ = true;
    size_t missingNormals_ = 0;
    Extent extent_;
    FaultTally faults_[FAULT_KIND_COUNT];
    MeshPlacement placement_;
};

void MeshAssembly::merge(std::vector<RangeParse>& ranges) {
    // Files of triangles only, without faulty face lines, filled their room
    // exactly and are in place; otherwise the triangles move together.
    std::vector<size_t> triangleBase(ranges.size() + 1, 0);
    bool inPlace = true;
    for (size_t k = 0; k < ranges.size(); ++k) {
        triangleBase[k + 1] = triangleBase[k] + ranges[k].triangles();
        inPlace = inPlace && ranges[k].directUsed == ranges[k].directRoom && ranges[k].spill.empty();
    }
    if (!inPlace) {
        std::vector<uint32_t> packed(3 * triangleBase.back());
        runRanges(static_cast<unsigned>(ranges.size()), [&](unsigned k) {
            const RangeParse& r = ranges[k];
            uint32_t* to = packed.data() + 3 * triangleBase[k];
            if (r.directUsed) std::memcpy(to, r.direct, r.directUsed * sizeof(uint32_t));
            if (!r.spill.empty()) std::memcpy(to + r.directUsed, r.spill.data(), r.spill.size() * sizeof(uint32_t));
        });
        mesh_.indices.swap(packed);
    }
    for (size_t k = 0; k < ranges.size(); ++k) {
        const RangeParse& r = ranges[k];
        for (SuspectFaceLine s : r.suspects) {
            s.firstTriangle += triangleBase[k];
            suspects_.push_back(s);
        }
        corners_.insert(corners_.end(), r.corners.begin(), r.corners.end());
        for (int f = 0; f < FAULT_KIND_COUNT; ++f) faults_[f].add(r.faults[f]);
        extent_.add(r.extent);
        sequentialIds_ = sequentialIds_ && r.sequentialIds;
        missingNormals_ += r.missingNormals;
    }
}

// Face numbers name vertex ids when every id is distinct and every face number
// is one of them; then `index` finds the slot of each id and the result is true.
bool MeshAssembly::resolveById(IdIndex& index) const {
    if (!index.build(ids_.get(), vertices_)) return false;
    for (uint32_t raw : mesh_.indices)
        if (index.slotOf(static_cast<int32_t>(raw)) < 0) return false;
    return true;
}

void MeshAssembly::fixUp() {
    auto& indices = mesh_.indices;
    IdIndex ids;
    const bool byId = !sequentialIds_ && !indices.empty() && resolveById(ids);
    if (byId) {
        for (uint32_t& index : indices) index = static_cast<uint32_t>(ids.slotOf(static_cast<int32_t>(index)));
    } else {
        for (uint32_t& index : indices) index -= 1;
        if (!suspects_.empty()) {
            // Drop every triangle of a face line that names a missing vertex.
            size_t write = suspects_.front().firstTriangle * 3;
            for (size_t s = 0; s < suspects_.size(); ++s) {
                const size_t keepFrom = (suspects_[s].firstTriangle + suspects_[s].triangleCount) * 3;
                const size_t keepTo =
                    s + 1 < suspects_.size() ? suspects_[s + 1].firstTriangle * 3 : indices.size();
                std::copy(indices.begin() + static_cast<ptrdiff_t>(keepFrom),
                          indices.begin() + static_cast<ptrdiff_t>(keepTo),
                          indices.begin() + static_cast<ptrdiff_t>(write));
                write += keepTo - keepFrom;
            }
            indices.resize(write);
            faults_[FAULT_FACE_MISSING_VERTEX].count = suspects_.size();
            faults_[FAULT_FACE_MISSING_VERTEX].firstLine = suspects_.front().line;
        }
    }
    mesh_.vertexCount = static_cast<uint32_t>(vertices_);
    mesh_.faceCount = static_cast<uint32_t>(indices.size() / 3);

    // Corner normals speak for the vertices that have none of their own.
    const size_t vertexCount = vertices_;
    if (missingNormals_ > 0) normalSum_.assign(3 * vertexCount, 0.0);
    for (const CornerNormal& corner : corners_) {
        int64_t slot = -1;
        if (byId) {
            slot = ids.slotOf(corner.vertex);
        } else if (corner.vertex >= 1 && static_cast<uint64_t>(corner.vertex) <= vertexCount) {
            slot = corner.vertex - 1;
        }
        if (slot < 0) {
            faults_[FAULT_CORNER_MISSING_VERTEX].note(corner.line);
            continue;
        }
        if (normalSource_[static_cast<size_t>(slot)] == NORMAL_OWN) continue;
        normalSource_[static_cast<size_t>(slot)] = NORMAL_CORNERS;
        for (int a = 0; a < 3; ++a) normalSum_[3 * static_cast<size_t>(slot) + a] += corner.normal[a];
    }
    if (missingNormals_ > 0) deriveMissingNormals();
    recentre();
}

// Writes sum / |sum| to n; false (n untouched) when the sum has no direction.
bool normaliseInto(const double* sum, float* n) {
    const double length = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    if (!(length > 0.0) || !std::isfinite(length)) return false;
    for (int a = 0; a < 3; ++a) n[a] = static_cast<float>(sum[a] / length);
    return true;
}

// Gives every vertex j with source[j] == NORMAL_NONE the normalised sum of
// sums[3j ...] (zero on entry, or what the caller gathered) and the cross
// products of its faces, whose lengths are twice the areas: the area-weighted
// average of the face normals, left as it was when that has no direction.
void addFaceNormals(MeshData& mesh, const uint8_t* source, double* sums) {
    const float* position = mesh.positions.data();
    const uint32_t* index = mesh.indices.data();
    for (size_t f = 0; f < mesh.faceCount; ++f, index += 3) {
        const uint32_t i0 = index[0], i1 = index[1], i2 = index[2];
        if (source[i0] != NORMAL_NONE && source[i1] != NORMAL_NONE && source[i2] != NORMAL_NONE) continue;
        const float* a = &position[3 * static_cast<size_t>(i0)];
        const float* b = &position[3 * static_cast<size_t>(i1)];
        const float* c = &position[3 * static_cast<size_t>(i2)];
        const double e1[3] = {static_cast<double>(b[0]) - a[0], static_cast<double>(b[1]) - a[1],
                              static_cast<double>(b[2]) - a[2]};
        const double e2[3] = {static_cast<double>(c[0]) - a[0], static_cast<double>(c[1]) - a[1],
                              static_cast<double>(c[2]) - a[2]};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        for (uint32_t v : {i0, i1, i2}) {
            if (source[v] != NORMAL_NONE) continue;
            double* s = &sums[3 * static_cast<size_t>(v)];
            s[0] += n[0];
            s[1] += n[1];
            s[2] += n[2];
        }
    }
    float* normals = mesh.normals.data();
    for (size_t j = 0; j < mesh.vertexCount; ++j)
        if (source[j] == NORMAL_NONE) normaliseInto(&sums[3 * j], &normals[3 * j]);
}

// Vertices without a normal of their own: the normalised average of their
// corner normals, else the normalised area-weighted average of the normals of
// their faces (the sum of the faces' cross products, whose lengths are twice
// the areas), else zero. Runs on the positions as read, before recentring;
// sums are kept in double so that large or tiny coordinates neither overflow
// nor lose the direction.
void MeshAssembly::deriveMissingNormals() {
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
    addFaceNormals(mesh_, normalSource_.get(), normalSum_.data());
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
void recentreOnExtent(MeshData& mesh, Extent extent, MeshPlacement placement) {
    if (mesh.vertexCount == 0)
        for (float& u : extent.upper) u = -9999.0f; // the running maximum's start: the inverted box of +-4999.5
    double centre[3], lower[3], upper[3], span[3];
    for (int a = 0; a < 3; ++a) {
        lower[a] = extent.lower[a];
        upper[a] = extent.upper[a];
        span[a] = upper[a] - lower[a];
        centre[a] = placement == MeshPlacement::AS_GIVEN ? 0.0 : static_cast<float>((upper[a] + lower[a]) * 0.5);
    }
    const size_t vertexCount = mesh.vertexCount;
    mesh.colors.resize(3 * vertexCount);
    float* p = mesh.positions.data();
    float* colour = mesh.colors.data();
    for (size_t k = 0; k < 3 * vertexCount; k += 3) {
        for (int a = 0; a < 3; ++a) {
            const double value = p[k + a];
            colour[k + a] = span[a] > 0.0 ? static_cast<float>((value - lower[a]) / span[a]) : 0.0f;
            p[k + a] = static_cast<float>(value - centre[a]);
        }
    }
    float lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = static_cast<float>(lower[a] - centre[a]);
        hi[a] = static_cast<float>(upper[a] - centre[a]);
    }
    for (int k = 0; k < 8; ++k)
        mesh.boxCorners[k] = makeVec3((k & 4) ? hi[0] : lo[0], (k & 2) ? hi[1] : lo[1], (k & 1) ? hi[2] : lo[2]);
}

void MeshAssembly::recentre() { recentreOnExtent(mesh_, extent_, placement_); }

void MeshAssembly::report(const std::string& path, std::ostream& out) const {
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

void deriveFaceNormals(MeshData& mesh, const uint8_t* hasNormal) {
    std::vector<double> sums(3 * static_cast<size_t>(mesh.vertexCount), 0.0);
    addFaceNormals(mesh, hasNormal, sums.data());
}

void recentreMesh(MeshData& mesh, MeshPlacement placement) {
    Extent extent;
    const float* p = mesh.positions.data();
    for (size_t k = 0; k < 3 * static_cast<size_t>(mesh.vertexCount); k += 3) {
        const float c[3] = {p[k], p[k + 1], p[k + 2]};
        extent.include(c, c);
    }
    recentreOnExtent(mesh, extent, placement);
}

bool readMeshFile(const std::string& path, MeshData& out, std::ostream& diagnostics) {
    return readMeshFile(path, out, diagnostics, 0);
}

bool readMeshFile(const std::string& path, MeshData& out, std::ostream& diagnostics, unsigned threads,
                  MeshPlacement placement) {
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

    // Ranges: one per thread, cut at even byte offsets.
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (threads == 0) {
        const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
        threads =
            static_cast<unsigned>(std::clamp<uint64_t>(size / BYTES_PER_THREAD, 1, std::min(hardware, MAX_THREADS)));
    }
    // Every range holds at least one byte: an empty range has nothing to read,
    // and an empty file is read by one thread like any other small file.
    threads = static_cast<unsigned>(
        std::clamp<uint64_t>(threads, 1, std::min<uint64_t>(MAX_THREADS, std::max<uint64_t>(size, 1))));
    std::vector<uint64_t> cut(threads + 1);
    for (unsigned k = 0; k <= threads; ++k) cut[k] = size / threads * k + std::min<uint64_t>(k, size % threads);
    // A small file needs no large buffer (one byte more than the file: the
    // reader then sees its end in the first read).
    const size_t bufferSize = std::clamp<size_t>(static_cast<size_t>(size / threads) + 1, 64, BUFFER_BYTES);

    std::vector<Census> census(threads);
    runRanges(threads, [&](unsigned k) { census[k] = takeCensus(file.fd, cut[k], cut[k + 1], bufferSize); });
    Census whole;
    for (const Census& c : census) whole.add(c);
    if (whole.error) {
        reportSystemError(diagnostics, "cannot read", path, whole.error);
        return false;
    }
    if (whole.vertexLines > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ||
        whole.faceLines > std::numeric_limits<uint32_t>::max() / 3) {
        diagnostics << "cannot read mesh file \"" << path << "\": too many vertex or face lines\n";
        return false;
    }

    MeshData mesh;
    MeshAssembly assembly(mesh, static_cast<size_t>(whole.vertexLines), static_cast<size_t>(whole.faceLines),
                          placement);
    const VertexArrays arrays = assembly.arrays();
    std::vector<RangeParse> parses;
    parses.reserve(threads);
    uint64_t slot = 0, faceLine = 0, line = 1;
    for (unsigned k = 0; k < threads; ++k) {
        parses.emplace_back(arrays, static_cast<size_t>(slot), static_cast<size_t>(census[k].vertexLines),
                            static_cast<size_t>(faceLine), static_cast<size_t>(census[k].faceLines), line,
                            whole.nulBytes, static_cast<size_t>(census[k].cornerLines));
        slot += census[k].vertexLines;
        faceLine += census[k].faceLines;
        line += census[k].lineStarts;
    }
    std::vector<int> errors(threads, 0);
    runRanges(threads, [&](unsigned k) {
        // A range after the first starts one byte early: the partial line up to
        // the first break belongs to the range before.
        const bool skipFirst = k > 0;
        MeshLineReader reader(file.fd, skipFirst ? cut[k] - 1 : 0, std::vector<char>(bufferSize),
                              whole.carriageReturns);
        const char* begin;
        const char* end;
        if (skipFirst && !reader.next(begin, end)) {
            errors[k] = reader.error();
            return;
        }
        while (reader.next(begin, end) && reader.lineOffset() < cut[k + 1]) parses[k].line(begin, end);
        errors[k] = reader.error();
    });
    for (unsigned k = 0; k < threads; ++k) {
        if (errors[k]) {
            reportSystemError(diagnostics, "cannot read", path, errors[k]);
            return false;
        }
        if (!parses[k].consistent()) {
            diagnostics << "cannot read mesh file \"" << path << "\": it changed while it was read\n";
            return false;
        }
    }
    assembly.merge(parses);
    parses.clear();
    if (assembly.triangles() > std::numeric_limits<uint32_t>::max()) {
        diagnostics << "cannot read mesh file \"" << path << "\": too many faces\n";
        return false;
    }
    assembly.fixUp();
    assembly.report(path, diagnostics);
    if (whole.vertexLines == 0 && whole.faceLines == 0)
        diagnostics << "mesh file \"" << path << "\": no Vertex or Face lines, it may not be a .m file (an empty mesh)\n";
    out = std::move(mesh);
    return true;
}

}  // namespace meshtrace
