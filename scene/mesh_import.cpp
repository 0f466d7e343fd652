// Import of OBJ, PLY, STL, OFF and glTF files through assimp. assimp parses
// the file; everything after that is ours: the node tree walked with its
// transforms, the checks that keep every index inside the vertex data, the
// polygons cut into fans, the joining of equal vertices, and the `.m` reader's
// own normal derivation and recentring, so that one mesh gives the same data
// whatever format it was written in.
//
// assimp's readers give every corner of every face a vertex of its own, which
// would leave nothing to smooth across when normals are derived. Its own
// joining step treats positions a few units in the last place apart, and
// normals closer than 1e-5, as equal, which moves vertices and merges the
// facet normals of a finely curved STL; ours joins vertices whose position
// and normal are the same bits, and nothing else.
#include "scene/mesh_import.h"

#include "scene/obj_reader.h"
#include "scene/off_reader.h"
#include "scene/ply_reader.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <vector>

#include <bit>
#include <chrono>
#include <csignal>
#include <sstream>

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace meshtrace {

namespace {

// A node's transform in double, row-major as assimp keeps it: a point p
// becomes (m[0][0] p.x + m[0][1] p.y + m[0][2] p.z + m[0][3], ...).
struct Transform {
    double m[4][4];

    static Transform of(const aiMatrix4x4& a) {
        const ai_real* r = &a.a1;
        Transform t;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) t.m[i][j] = static_cast<double>(r[4 * i + j]);
        return t;
    }
    static Transform identity() {
        Transform t{};
        for (int i = 0; i < 4; ++i) t.m[i][i] = 1.0;
        return t;
    }
    Transform operator*(const Transform& b) const {
        Transform t{};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                for (int k = 0; k < 4; ++k) t.m[i][j] += m[i][k] * b.m[k][j];
        return t;
    }
    bool isIdentity() const {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                if (m[i][j] != (i == j ? 1.0 : 0.0)) return false;
        return true;
    }
    double determinant3() const {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    }
};

// One mesh of the file as one node places it.
struct Placement {
    const aiMesh* mesh;
    Transform transform;
    bool identity;
};

// What the import had to mend, each reported once with its count.
struct Mends {
    uint64_t verticesNotFinite = 0;
    uint64_t normalsDerived = 0; // normals of the file that are not finite or zero
    uint64_t facesDropped = 0;   // naming a vertex the mesh does not have
    uint64_t linesAndPoints = 0;
};

bool triangleMesh(const aiMesh* mesh) {
    if (!mesh || !mesh->mVertices || !mesh->mFaces) return false;
    for (unsigned f = 0; f < mesh->mNumFaces; ++f)
        if (mesh->mFaces[f].mNumIndices >= 3) return true;
    return false;
}

// The placements of every mesh, in the order of a depth-first walk of the
// node tree (the node's own meshes before its children's). The walk keeps
// its own stack: a deep tree of a glTF file must not exhaust the thread's.
std::vector<Placement> placements(const aiScene& scene) {
    std::vector<Placement> out;
    if (!scene.mRootNode) return out;
    struct Pending {
        const aiNode* node;
        Transform parent;
    };
    std::vector<Pending> stack{{scene.mRootNode, Transform::identity()}};
    while (!stack.empty()) {
        const Pending p = stack.back();
        stack.pop_back();
        const Transform t = p.parent * Transform::of(p.node->mTransformation);
        for (unsigned k = 0; k < p.node->mNumMeshes; ++k) {
            const unsigned index = p.node->mMeshes[k];
            if (index < scene.mNumMeshes && triangleMesh(scene.mMeshes[index]))
                out.push_back({scene.mMeshes[index], t, t.isIdentity()});
        }
        for (unsigned c = p.node->mNumChildren; c-- > 0;)
            if (p.node->mChildren[c]) stack.push_back({p.node->mChildren[c], t});
    }
    return out;
}

bool finite3(const float* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Appends one placed mesh: vertices at `base` on, its triangles after the
// ones already in `mesh.indices`.
void place(const Placement& p, MeshData& mesh, std::vector<uint8_t>& hasNormal, size_t base, Mends& mends) {
    const aiMesh& m = *p.mesh;
    const Transform& t = p.transform;
    // Normals go through the cofactor matrix (the inverse transpose up to the
    // determinant's factor), turned to keep pointing out of a mirrored mesh, and
    // keep the length they had in the file.
    const double det = t.determinant3();
    double normalMatrix[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            normalMatrix[i][j] = (t.m[i1][j1] * t.m[i2][j2] - t.m[i1][j2] * t.m[i2][j1]) * (det < 0 ? -1.0 : 1.0);
        }
    for (unsigned v = 0; v < m.mNumVertices; ++v) {
        float* position = &mesh.positions[3 * (base + v)];
        float* normal = &mesh.normals[3 * (base + v)];
        const aiVector3D& a = m.mVertices[v];
        if (p.identity) {
            position[0] = a.x, position[1] = a.y, position[2] = a.z;
        } else {
            for (int i = 0; i < 3; ++i)
                position[i] = static_cast<float>(t.m[i][0] * a.x + t.m[i][1] * a.y + t.m[i][2] * a.z + t.m[i][3]);
        }
        if (!finite3(position)) {
            ++mends.verticesNotFinite;
            position[0] = position[1] = position[2] = 0.0f;
        }
        uint8_t own = 0;
        if (m.mNormals) {
            const aiVector3D& n = m.mNormals[v];
            const float read[3] = {n.x, n.y, n.z};
            if (finite3(read) && (read[0] != 0.0f || read[1] != 0.0f || read[2] != 0.0f)) {
                own = 1;
                if (p.identity) {
                    std::memcpy(normal, read, sizeof read);
                } else if (det != 0.0) {
                    double turned[3], squared = 0.0;
                    for (int i = 0; i < 3; ++i) {
                        turned[i] = normalMatrix[i][0] * n.x + normalMatrix[i][1] * n.y + normalMatrix[i][2] * n.z;
                        squared += turned[i] * turned[i];
                    }
                    const double length = std::sqrt(static_cast<double>(n.x) * n.x + static_cast<double>(n.y) * n.y +
                                                    static_cast<double>(n.z) * n.z);
                    const double scale = length / std::sqrt(squared);
                    for (int i = 0; i < 3; ++i) normal[i] = static_cast<float>(turned[i] * scale);
                    own = finite3(normal) ? 1 : 0;
                } else {
                    own = 0; // a flat transform: the faces have no direction either
                }
            } else {
                ++mends.normalsDerived;
            }
        }
        if (!own) normal[0] = normal[1] = normal[2] = 0.0f;
        hasNormal[base + v] = own;
    }
    // A mirroring transform turns the winding over; swapping two corners turns
    // it back, so that faces stay counter-clockwise seen from outside.
    const bool mirrored = det < 0.0;
    for (unsigned f = 0; f < m.mNumFaces; ++f) {
        const aiFace& face = m.mFaces[f];
        if (face.mNumIndices < 3) {
            ++mends.linesAndPoints;
            continue;
        }
        const unsigned* i = face.mIndices;
        bool inside = i != nullptr;
        for (unsigned k = 0; inside && k < face.mNumIndices; ++k) inside = i[k] < m.mNumVertices;
        if (!inside) {
            ++mends.facesDropped;
            continue;
        }
        // A polygon v0 v1 ... vn-1 becomes the fan (v0, vk-1, vk), k = 2 ... n-1,
        // as the `.m` reader cuts its polygons.
        for (unsigned k = 2; k < face.mNumIndices; ++k) {
            const uint32_t a = static_cast<uint32_t>(base + i[0]), b = static_cast<uint32_t>(base + i[k - 1]),
                           c = static_cast<uint32_t>(base + i[k]);
            if (mirrored)
                mesh.indices.insert(mesh.indices.end(), {a, c, b});
            else
                mesh.indices.insert(mesh.indices.end(), {a, b, c});
        }
    }
}

// Joins the vertices that are equal in every bit of position, normal and
// whether the normal is the file's, keeping the first of each in file order
// and renumbering the triangles. An open-addressing table of twice the vertex
// count, keyed by a hash of the seven words.
void joinEqualVertices(MeshData& mesh, std::vector<uint8_t>& hasNormal) {
    const size_t n = hasNormal.size();
    if (n == 0) return;
    auto word = [&](size_t v, int k) -> uint32_t {
        if (k < 3) return std::bit_cast<uint32_t>(mesh.positions[3 * v + static_cast<size_t>(k)]);
        if (k < 6) return std::bit_cast<uint32_t>(mesh.normals[3 * v + static_cast<size_t>(k - 3)]);
        return hasNormal[v];
    };
    auto equal = [&](size_t a, size_t b) {
        for (int k = 0; k < 7; ++k)
            if (word(a, k) != word(b, k)) return false;
        return true;
    };
    auto hash = [&](size_t v) {
        uint64_t h = 0x9E3779B97F4A7C15ull;
        for (int k = 0; k < 7; ++k) {
            h ^= word(v, k);
            h *= 0xBF58476D1CE4E5B9ull;
            h ^= h >> 31;
        }
        return h;
    };
    size_t slots = 1;
    while (slots < 2 * n) slots <<= 1;
    constexpr uint32_t EMPTY = std::numeric_limits<uint32_t>::max();
    std::vector<uint32_t> table(slots, EMPTY); // a kept vertex's new number, which is also where it now lives
    std::vector<uint32_t> renumber(n);
    size_t kept = 0;
    for (size_t v = 0; v < n; ++v) {
        size_t at = static_cast<size_t>(hash(v)) & (slots - 1);
        while (table[at] != EMPTY && !equal(table[at], v)) at = (at + 1) & (slots - 1);
        if (table[at] == EMPTY) {
            // Moving down to `kept` never overwrites a vertex still to be read: kept <= v.
            for (int a = 0; a < 3; ++a) {
                mesh.positions[3 * kept + a] = mesh.positions[3 * v + a];
                mesh.normals[3 * kept + a] = mesh.normals[3 * v + a];
            }
            hasNormal[kept] = hasNormal[v];
            table[at] = static_cast<uint32_t>(kept++);
        }
        renumber[v] = table[at];
    }
    for (uint32_t& i : mesh.indices) i = renumber[i];
    mesh.positions.resize(3 * kept);
    mesh.normals.resize(3 * kept);
    hasNormal.resize(kept);
    mesh.vertexCount = static_cast<uint32_t>(kept);
}

void reportCount(std::ostream& out, const std::string& path, uint64_t count, const char* one, const char* many,
                 const char* what) {
    if (count == 0) return;
    out << "mesh file \"" << path << "\": " << count << ' ' << (count == 1 ? one : many) << ' ' << what << '\n';
}

// The open checks of the `.m` reader, with its messages: a missing file, a
// folder or a device is refused before assimp sees it.
bool openable(const std::string& path, std::ostream& diagnostics) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        diagnostics << "cannot open mesh file \"" << path << "\": " << std::strerror(errno) << '\n';
        return false;
    }
    struct stat info;
    const int statResult = ::fstat(fd, &info);
    const int statError = errno;
    ::close(fd);
    if (statResult != 0) {
        diagnostics << "cannot open mesh file \"" << path << "\": " << std::strerror(statError) << '\n';
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        diagnostics << "cannot open mesh file \"" << path << "\": " << std::strerror(EISDIR) << '\n';
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        diagnostics << "cannot open mesh file \"" << path << "\": not a regular file\n";
        return false;
    }
    return true;
}

// The steps after the parse, for every route: an empty mesh when no
// triangle is left, equal vertices joined (where the reader gave each corner
// its own), normals derived where missing, recentring, and the report.
void finish(MeshData& mesh, std::vector<uint8_t>& hasNormal, const Mends& mends, bool join, const std::string& path,
            std::ostream& diagnostics, MeshPlacement placement) {
    mesh.vertexCount = static_cast<uint32_t>(hasNormal.size());
    mesh.faceCount = static_cast<uint32_t>(mesh.indices.size() / 3);
    // A mesh whose every face was dropped is no mesh: empty, like a file without triangles.
    if (mesh.faceCount == 0) {
        mesh.vertexCount = 0;
        mesh.positions.clear();
        mesh.normals.clear();
        hasNormal.clear();
    }
    if (join) joinEqualVertices(mesh, hasNormal);
    bool missing = false;
    for (uint8_t h : hasNormal) missing = missing || !h;
    if (missing) deriveFaceNormals(mesh, hasNormal.data());
    recentreMesh(mesh, placement);

    reportCount(diagnostics, path, mends.verticesNotFinite, "vertex", "vertices",
                "with a coordinate that is not a finite float (placed at (0, 0, 0))");
    reportCount(diagnostics, path, mends.normalsDerived, "vertex", "vertices",
                "with a normal that is not finite or is zero (derived from the faces)");
    reportCount(diagnostics, path, mends.facesDropped, "face", "faces", "naming a vertex that does not exist (dropped)");
    reportCount(diagnostics, path, mends.linesAndPoints, "line or point", "lines and points", "(left out)");
    if (mesh.faceCount == 0) diagnostics << "mesh file \"" << path << "\": no triangles (an empty mesh)\n";
}

// The whole file in memory; false with `reason` set.
bool readWhole(const std::string& path, std::string& bytes, std::string& reason) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        reason = std::strerror(errno);
        ::close(fd);
        return false;
    }
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            reason = n < 0 ? std::strerror(errno) : "it changed while it was read";
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return true;
}

// PLY, OFF and OBJ through our own readers (the parse is the one difference).
bool importOwn(const std::string& path, MeshData& out, std::ostream& diagnostics, MeshFormat format,
               MeshPlacement placement) {
    std::string bytes, reason;
    PlyMesh ply;
    if (!readWhole(path, bytes, reason) ||
        !(format == MeshFormat::OFF   ? parseOff(bytes.data(), bytes.size(), ply, reason)
          : format == MeshFormat::OBJ ? parseObj(bytes.data(), bytes.size(), ply, reason)
                                      : parsePly(bytes.data(), bytes.size(), ply, reason))) {
        diagnostics << "cannot read mesh file \"" << path << "\": " << reason << '\n';
        return false;
    }
    bytes = std::string();
    MeshData mesh;
    mesh.positions = std::move(ply.positions);
    mesh.normals = std::move(ply.normals);
    mesh.indices = std::move(ply.indices);
    Mends mends;
    mends.verticesNotFinite = ply.verticesNotFinite;
    mends.normalsDerived = ply.normalsUnusable;
    mends.facesDropped = ply.facesDropped;
    mends.linesAndPoints = ply.linesAndPoints;
    finish(mesh, ply.hasNormal, mends, false, path, diagnostics, placement);
    out = std::move(mesh);
    return true;
}

// The files that assimp reads, told from files of some other kind by their first
// bytes, as assimp itself tells them apart: an STL is text that starts with "solid"
// or a binary of 84 + 50 N bytes for the N triangles its header announces; a glTF
// file is a JSON object or a GLB container (magic "glTF"), whichever extension it
// has. False, with the reason in the format's words, for a file that is neither;
// such a file would otherwise meet assimp's "no suitable reader" or its guess at
// the representation, which name no format.
bool looksLikeItsFormat(const std::string& path, MeshFormat format, std::string& reason) {
    if (format != MeshFormat::STL && format != MeshFormat::GLTF && format != MeshFormat::GLB) return true;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // assimp then says why it cannot read it
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return true;
    }
    unsigned char head[84];
    size_t got = 0;
    while (got < sizeof head) {
        const ssize_t n = ::read(fd, head + got, sizeof head - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    size_t text = 0;  // the first byte that is not a blank (after a UTF-8 byte order mark)
    if (got >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) text = 3;
    while (text < got && (head[text] == ' ' || head[text] == '\t' || head[text] == '\r' || head[text] == '\n')) ++text;
    const char* name = format == MeshFormat::STL ? "an STL" : format == MeshFormat::GLB ? "a GLB" : "a glTF";
    if (size == 0) {
        reason = std::string("not ") + name + " file (it is empty)";
        return false;
    }
    if (text == sizeof head) return true;  // blanks only, as far as we read: assimp decides
    if (format == MeshFormat::STL) {
        // assimp reads text only when "solid" is its very first word, before any blank.
        if (got >= 5 && std::memcmp(head, "solid", 5) == 0) return true;
        if (got < 84) {
            reason = "not an STL file (not text that starts with \"solid\", and " + std::to_string(size) +
                     " bytes are too few for a binary STL)";
            return false;
        }
        uint32_t triangles;
        std::memcpy(&triangles, head + 80, sizeof triangles);  // little-endian, as every machine we build for
        if (84 + 50 * static_cast<uint64_t>(triangles) == size) return true;
        reason = "not an STL file (not text that starts with \"solid\", and not a binary STL: its header announces " +
                 std::to_string(triangles) + " triangles, " + std::to_string(84 + 50 * static_cast<uint64_t>(triangles)) +
                 " bytes, but it has " + std::to_string(size) + ")";
        return false;
    }
    if ((got >= 4 && std::memcmp(head, "glTF", 4) == 0) || (text < got && head[text] == '{')) return true;
    reason = std::string("not ") + name + " file (neither JSON that starts with \"{\" nor binary glTF that starts with \"glTF\")";
    return false;
}

bool importThroughAssimp(const std::string& path, MeshData& out, std::ostream& diagnostics, MeshPlacement placement) {
    auto refuse = [&](const std::string& reason) {
        diagnostics << "cannot read mesh file \"" << path << "\": " << reason << '\n';
        return false;
    };
    Assimp::Importer importer;
    const aiScene* scene = nullptr;
    try {
        // No post-processing step of assimp's: its triangulation asserts (and
        // aborts the process) on the faces without corners that a cut-off file
        // leaves; polygons are cut into fans below instead.
        scene = importer.ReadFile(path, 0);
    } catch (const std::bad_alloc&) {
        return refuse("not enough memory");
    } catch (const std::exception& e) {
        return refuse(e.what());
    }
    if (!scene) {
        std::string reason = importer.GetErrorString();
        // assimp's glTF readers decline a file whose JSON does not parse, and
        // assimp then says that no reader fits: say what the file was meant to be.
        if (reason.empty() || reason.rfind("No suitable reader found", 0) == 0)
            reason = "not a valid " + meshExtension(path) + " file (" + (reason.empty() ? "no reason given" : reason) + ")";
        return refuse(reason);
    }

    const std::vector<Placement> placed = placements(*scene);
    uint64_t vertices = 0, faces = 0;
    for (const Placement& p : placed) {
        vertices += p.mesh->mNumVertices;
        for (unsigned f = 0; f < p.mesh->mNumFaces; ++f)
            faces += p.mesh->mFaces[f].mNumIndices >= 3 ? p.mesh->mFaces[f].mNumIndices - 2 : 0;
    }
    if (vertices > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ||
        faces > std::numeric_limits<uint32_t>::max() / 3)
        return refuse("too many vertices or faces");

    MeshData mesh;
    std::vector<uint8_t> hasNormal;
    Mends mends;
    try {
        mesh.positions.resize(3 * static_cast<size_t>(vertices));
        mesh.normals.resize(3 * static_cast<size_t>(vertices));
        mesh.indices.reserve(3 * static_cast<size_t>(faces));
        hasNormal.resize(static_cast<size_t>(vertices));
        size_t base = 0;
        for (const Placement& p : placed) {
            place(p, mesh, hasNormal, base, mends);
            base += p.mesh->mNumVertices;
        }
        finish(mesh, hasNormal, mends, true, path, diagnostics, placement);
    } catch (const std::bad_alloc&) {
        return refuse("not enough memory");
    }
    out = std::move(mesh);
    return true;
}

// The bytes of a mesh and the reader's messages, as the child sends them.
void appendBytes(std::string& to, const void* data, size_t n) {
    if (n) to.append(static_cast<const char*>(data), n);
}

template <class T>
void appendVector(std::string& to, const std::vector<T>& v) {
    const uint64_t n = v.size();
    appendBytes(to, &n, sizeof n);
    appendBytes(to, v.data(), v.size() * sizeof(T));
}

class Unpacker {
public:
    explicit Unpacker(const std::string& s) : p_(s.data()), e_(s.data() + s.size()) {}
    bool bytes(void* to, size_t n) {
        if (static_cast<size_t>(e_ - p_) < n) return false;
        if (n) std::memcpy(to, p_, n);
        p_ += n;
        return true;
    }
    template <class T>
    bool vector(std::vector<T>& v) {
        uint64_t n;
        if (!bytes(&n, sizeof n) || n > static_cast<size_t>(e_ - p_) / sizeof(T)) return false;
        v.resize(static_cast<size_t>(n));
        return bytes(v.data(), static_cast<size_t>(n) * sizeof(T));
    }
    bool done() const { return p_ == e_; }

private:
    const char* p_;
    const char* e_;
};

bool writeAll(int fd, const std::string& s) {
    for (size_t done = 0; done < s.size();) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// assimp's readers crash on some malformed files (the fuzzer finds glTF ones
// within a minute) and may loop on others; a crash must not take the window
// with it. So assimp runs in a child process, forked and never exec'ed: it
// reads the file, builds the mesh and sends it back through a pipe, then
// ends with _exit. The parent waits at most 10 s plus 10 s per 100 MB of
// file, and reports a crash or that time running out as its reason.
bool importIsolated(const std::string& path, MeshData& out, std::ostream& diagnostics, MeshPlacement placement) {
    auto refuse = [&](const std::string& reason) {
        diagnostics << "cannot read mesh file \"" << path << "\": " << reason << '\n';
        return false;
    };
    struct stat info;
    const uint64_t size = ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return refuse(std::strerror(errno));
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return refuse(std::strerror(error));
    }
    if (pid == 0) {
        ::close(fds[0]);
        // A crash ends the child, nothing more: no handler of the parent's
        // (a sanitizer's, a fuzzer's) is to act on it.
        for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) ::signal(sig, SIG_DFL);
        const struct rlimit noCore = {0, 0}; // and leaves no core file behind
        ::setrlimit(RLIMIT_CORE, &noCore);
        MeshData mesh;
        std::ostringstream messages;
        const uint8_t ok = importThroughAssimp(path, mesh, messages, placement) ? 1 : 0;
        std::string packet;
        appendBytes(packet, &ok, 1);
        const std::string text = messages.str();
        appendVector(packet, std::vector<char>(text.begin(), text.end()));
        if (ok) {
            appendBytes(packet, &mesh.vertexCount, sizeof mesh.vertexCount);
            appendBytes(packet, &mesh.faceCount, sizeof mesh.faceCount);
            appendVector(packet, mesh.positions);
            appendVector(packet, mesh.normals);
            appendVector(packet, mesh.colors);
            appendVector(packet, mesh.indices);
            appendBytes(packet, mesh.boxCorners, sizeof mesh.boxCorners);
        }
        ::_exit(writeAll(fds[1], packet) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string packet;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10 + 10 * (size >> 20) / 100);
    bool late = false;
    char buffer[1 << 16];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        struct pollfd wait = {fds[0], POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        packet.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (late) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (late) return refuse("the reader did not finish in time (stopped)");
    if (WIFSIGNALED(status))
        return refuse(std::string("assimp's reader crashed on it (") + strsignal(WTERMSIG(status)) + ")");
    Unpacker in(packet);
    uint8_t ok = 0;
    std::vector<char> text;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !in.bytes(&ok, 1) || !in.vector(text))
        return refuse("the reader ended without an answer");
    const std::string messages(text.begin(), text.end());
    if (!ok) {
        diagnostics << messages;
        return false;
    }
    MeshData mesh;
    if (!in.bytes(&mesh.vertexCount, sizeof mesh.vertexCount) || !in.bytes(&mesh.faceCount, sizeof mesh.faceCount) ||
        !in.vector(mesh.positions) || !in.vector(mesh.normals) || !in.vector(mesh.colors) || !in.vector(mesh.indices) ||
        !in.bytes(mesh.boxCorners, sizeof mesh.boxCorners) || !in.done() ||
        mesh.positions.size() != 3 * static_cast<size_t>(mesh.vertexCount) ||
        mesh.normals.size() != mesh.positions.size() || mesh.colors.size() != mesh.positions.size() ||
        mesh.indices.size() != 3 * static_cast<size_t>(mesh.faceCount))
        return refuse("the reader's answer is incomplete");
    for (uint32_t i : mesh.indices)
        if (i >= mesh.vertexCount) return refuse("the reader's answer is incomplete");
    diagnostics << messages;
    out = std::move(mesh);
    return true;
}

} // namespace

bool importMeshFile(const std::string& path, MeshData& out, std::ostream& diagnostics, ImportRoute route,
                    MeshPlacement placement) {
    if (!openable(path, diagnostics)) return false;
    try {
        const MeshFormat format = meshFormatOf(path);
        if (route == ImportRoute::OWN_READERS &&
            (format == MeshFormat::PLY || format == MeshFormat::OFF || format == MeshFormat::OBJ))
            return importOwn(path, out, diagnostics, format, placement);
        if (std::string reason; !looksLikeItsFormat(path, format, reason)) {
            diagnostics << "cannot read mesh file \"" << path << "\": " << reason << '\n';
            return false;
        }
    } catch (const std::bad_alloc&) {
        diagnostics << "cannot read mesh file \"" << path << "\": not enough memory\n";
        return false;
    }
    return importIsolated(path, out, diagnostics, placement);
}

bool loadMeshFile(const std::string& path, MeshData& out, std::ostream& diagnostics, MeshPlacement placement) {
    if (meshFormatOf(path) == MeshFormat::M) return readMeshFile(path, out, diagnostics, 0, placement);
    return importMeshFile(path, out, diagnostics, ImportRoute::OWN_READERS, placement);
}

}  // namespace meshtrace
