// Bad input, one row per case: mesh files that are empty, binary, broken in
// every way a line can be broken, huge, or not files at all; and the panel
// values that reach a render. Each row states the message expected on
// standard error and the mesh (or the verdict) that must result. Every mesh
// that loads must also keep the promises of tests/fuzz/mesh_invariants.h.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "scene/mesh_import.h"
#include "scene/mesh_loader.h"
#include "tests/fuzz/mesh_invariants.h"
#include "tests/support/temp_dir.h"
#include "trace/embree_scene.h"
#include "trace/render_job.h"

using namespace meshtrace;

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Reads a factor from the environment that meshRows uses to shrink its repeated-face row. Only
// values above 0 and up to 1 count. An unset variable, text that atof turns into 0, a negative
// number, NaN or 5 all give 1.0, the full size, so a mistyped setting never makes the test
// smaller.
double testScale() {
    const char* s = std::getenv("MESHTRACE_TEST_SCALE");
    const double v = s ? std::atof(s) : 1.0;
    return v > 0.0 && v <= 1.0 ? v : 1.0;
}

// A fresh folder per test, removed afterwards (permissions restored first).
struct TempDir : testsupport::TempDir {
    TempDir() : testsupport::TempDir("meshtrace-bad-input") {}
};

// Binary mode and an explicit length keep CR, LF and NUL bytes exactly as the row wrote them. Text
// mode may translate line ends on some platforms, and a C string would end at the first NUL. A
// failed ASSERT leaves only this helper: the failure is recorded, but the calling test goes on.
void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. Turning "\n" into "\r\n" in "a\nb" finds the break at 1, then continues from
// 3. `from` must not be empty, because an empty string is found at every position and the loop
// would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Reserves the final size first, so building a million face lines does not reallocate the string
// over and over. With n = 0 the result is empty.
std::string repeat(const std::string& s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Seeded bytes from the whole range, then with every byte in `banned` replaced by 'x'.
std::string garbage(size_t n, uint32_t seed, const std::string& banned) {
    // The C++ standard fixes the sequence of mt19937 for a given seed, so a failing seed gives the
    // same bytes on every machine and can be replayed.
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (char& c : out) {
        c = static_cast<char>(rng() & 0xFF);
        // The byte is replaced, not removed, so the result keeps its n bytes. `banned` is searched
        // with its stored length, which lets it hold a NUL, as the "VFC\0" of BinaryGarbage does.
        // It must not contain 'x', or the replacement would itself be a banned byte.
        if (banned.find(c) != std::string::npos) c = 'x';
    }
    return out;
}

// The triangle (0,0,0), (1,0,0), (0,1,0): L = (0,0,0), U = (1,1,0), centre (0.5, 0.5, 0).
const std::string TRIANGLE = "Vertex 1  0 0 0\nVertex 2  1 0 0\nVertex 3  0 1 0\n";
// Vertex numbers in the text count from 1, while the expected index lists count from 0, so this
// line loads as {0, 1, 2}.
const std::string FACE = "Face 1  1 2 3\n";
// What the `.m` reader says of a file without a single Vertex or Face line.
const std::string NOT_M = "mesh file \"{PATH}\": no Vertex or Face lines, it may not be a .m file (an empty mesh)\n";

// `slot` counts vertices from 0 in the loaded mesh, not the number written in the file. The test
// reads the three floats that start at 3 * slot.
struct ExpectedVertex {
    uint32_t slot;
    float x, y, z;  // recentred position
};

// Same layout as ExpectedVertex, but compared with the mesh's normals. Only rows that care about a
// normal fill this in: one given in the file, or one derived because the file's own was unusable.
struct ExpectedNormal {
    uint32_t slot;
    float x, y, z;
};

// Tells the test what to put at the path before loading: a file with the row's bytes, a directory,
// nothing at all, or a file whose permission bits are then cleared.
enum class FileKind { contents, folder, missing, unreadable };

// The rows fill this by position, so the order of the fields is part of the table. The fields with
// defaults come last, which lets a row for a refused file stop after its diagnostics.
struct MeshRow {
    const char* name;
    FileKind kind;
    std::string contents;
    std::string fileName;  // inside the test's folder
    bool loads;            // readMeshFile's result
    // Expected standard error; "{PATH}" stands for the path given to the loader.
    std::string diagnostics;
    int64_t vertices = -1;  // -1: not checked (garbage of unknown shape)
    // Counts triangles after any polygon has been split, so a line with four vertex numbers adds
    // 2. MegabyteFaceLine leaves it at -1.
    int64_t faces = -1;
    std::vector<uint32_t> indices = {};  // checked when not empty
    std::vector<ExpectedVertex> positions = {};
    std::vector<ExpectedNormal> normals = {};
};

// GoogleTest builds the test's name from this, so row names must be unique within the table and
// use only letters, digits and underscores.
std::string nameOf(const testing::TestParamInfo<MeshRow>& info) { return info.param.name; }
// GoogleTest finds this overload by argument-dependent lookup when it describes a parameter.
// Without it a failure would show the raw bytes of the struct instead of the row's name.
void PrintTo(const MeshRow& row, std::ostream* os) { *os << row.name; }

// Builds the whole table, including inputs of a megabyte and more, and the expected values are
// worked out from the same pieces of text as the inputs. Changing TRIANGLE or FACE therefore also
// shifts the line numbers, centres and indices that the rows expect.
std::vector<MeshRow> meshRows() {
    const size_t megabyte = static_cast<size_t>(1) << 20;
    // A scale of 0.01 gives 10000 repeats. A scale of 0.0001 would give 100 and is raised to 1000,
    // so the row still means many equal faces even in the smallest run.
    const size_t repeats = std::max<size_t>(1000, static_cast<size_t>(1e6 * testScale()));
    std::vector<uint32_t> repeatedIndices;
    // Every repeated line must come back as a triangle of its own, in file order: duplicates are
    // neither merged nor dropped. At full scale that is 3 million indices.
    for (size_t i = 0; i < repeats; ++i) repeatedIndices.insert(repeatedIndices.end(), {0, 1, 2});
    // Each corner minus the centre (0.5, 0.5, 0) of the bounding box: (1, 0, 0) becomes (0.5,
    // -0.5, 0) and (0, 1, 0) becomes (-0.5, 0.5, 0).
    const std::vector<ExpectedVertex> triangle = {{0, -0.5f, -0.5f, 0}, {1, 0.5f, -0.5f, 0}, {2, -0.5f, 0.5f, 0}};
    const std::string notFinite = "mesh file \"{PATH}\": 1 vertex line with a coordinate that is not a finite float "
                                  "(placed at (0, 0, 0)), first on line 2\n";
    // Vertex 2 at the origin instead of (1, 0, 0): U = (0, 1, 0), centre (0, 0.5, 0).
    const std::vector<ExpectedVertex> secondAtOrigin = {{0, 0, -0.5f, 0}, {1, 0, -0.5f, 0}, {2, 0, 0.5f, 0}};
    auto withSecond = [](const std::string& v2) {
        return "Vertex 1  0 0 0\nVertex 2  " + v2 + "\nVertex 3  0 1 0\n" + FACE;
    };
    // The corners are numbered row by row: 1 (0,0), 2 (1,0), 3 (0,1), 4 (1,1). Walking round the
    // square is therefore 1 2 4 3, and the fan from the first corner gives (1 2 4) and (1 4 3),
    // which is {0, 1, 3, 0, 3, 2} counted from 0.
    const std::string quad = TRIANGLE + "Vertex 4  1 1 0\n";
    // One faulty face line after TRIANGLE (line 4) or after TRIANGLE + FACE (line 5).
    const std::string faceNotConverted =
        "mesh file \"{PATH}\": 1 face line whose vertex numbers do not convert (dropped), first on line 4\n";
    // Only for files with a single dropped line, since the message is in the singular. Rows with
    // two dropped lines spell out the plural text themselves. `line` counts from 1.
    auto missingVertex = [](int line) {
        return "mesh file \"{PATH}\": 1 face line naming a vertex that does not exist (dropped), first on line " +
               std::to_string(line) + "\n";
    };

    // Inputs with a NUL give their length explicitly, because a plain literal would be cut there:
    // "1\0 0 0" is 6 bytes. That length must change with the text. In NulAfterValues the fifth
    // line begins with a NUL, so its face is ignored and only one face remains. MegabyteFaceLine
    // puts the face before its vertices and expects no message, so a face may name vertices that
    // come later in the file. Broken vertices keep their slot at the origin, so later faces still
    // point at the right ones; broken faces are dropped.
    return {
        {"EmptyFile", FileKind::contents, "", "empty.m", true, NOT_M, 0, 0},
        {"OnlyLineBreaks", FileKind::contents, "\n\r\n\r\r\n\n", "breaks.m", true, NOT_M, 0, 0},
        // No byte can start a vertex, face or corner line, and there is no NUL: nothing loads, and the one
        // line says that this may not be a .m file at all.
        {"BinaryGarbage", FileKind::contents, garbage(64 * 1024, 7, std::string("VFC\0", 4)), "garbage.bin", true,
         NOT_M, 0, 0},
        // A NUL ends the text of its line; the lines after it still load.
        {"NulInsideNumbers", FileKind::contents, withSecond(std::string("1\0 0 0", 6)), "nul.m", true,
         "mesh file \"{PATH}\": 1 vertex line whose coordinates do not convert (placed at (0, 0, 0)), first on line "
         "2\n"
         "mesh file \"{PATH}\": 1 line containing a NUL byte (the text after it ignored), first on line 2\n",
         3, 1, {0, 1, 2}, secondAtOrigin},
        {"NulAfterValues", FileKind::contents,
         withSecond(std::string("1 0 0 \0{normal=(0 0 1)}", 23)) + std::string("\0Face 9  3 2 1\n", 15), "nul2.m",
         true,
         "mesh file \"{PATH}\": 2 lines containing a NUL byte (the text after it ignored), first on line 2\n", 3, 1,
         {0, 1, 2}, triangle},
        {"MegabyteComment", FileKind::contents, "#" + std::string(megabyte, 'c') + "\n" + TRIANGLE + FACE,
         "long-comment.m", true, "", 3, 1, {0, 1, 2}, triangle},
        {"MegabyteAttributesBeforeNormal", FileKind::contents,
         "Vertex 1  0 0 0 {pad=" + std::string(megabyte, 'p') + " normal=(0 0 1)}\nVertex 2  1 0 0\nVertex 3  0 1 0\n" +
             FACE,
         "long-vertex.m", true, "", 3, 1, {0, 1, 2}, triangle, {{0, 0, 0, 1}}},
        {"MegabyteFaceLine", FileKind::contents, "Face 1  1 2 3" + repeat(" 3", megabyte / 2) + "\n" + TRIANGLE,
         "long-face.m", true, "", 3, -1, {}, triangle},
        {"CarriageReturnOnly", FileKind::contents, replaceAll(TRIANGLE + FACE, "\n", "\r"), "cr.m", true, "", 3, 1,
         {0, 1, 2}, triangle},
        {"CarriageReturnLineFeed", FileKind::contents, replaceAll(TRIANGLE + FACE, "\n", "\r\n"), "crlf.m", true, "",
         3, 1, {0, 1, 2}, triangle},
        {"VertexMissingNumber", FileKind::contents, withSecond("1 0"), "v-missing.m", true,
         "mesh file \"{PATH}\": 1 vertex line whose coordinates do not convert (placed at (0, 0, 0)), first on line "
         "2\n",
         3, 1, {0, 1, 2}, secondAtOrigin},
        {"VertexNoNumbers", FileKind::contents, withSecond(""), "v-none.m", true,
         "mesh file \"{PATH}\": 1 vertex line whose coordinates do not convert (placed at (0, 0, 0)), first on line "
         "2\n",
         3, 1, {0, 1, 2}, secondAtOrigin},
        {"VertexExtraNumbers", FileKind::contents, withSecond("1 0 0 7 8 9"), "v-extra.m", true, "", 3, 1, {0, 1, 2},
         triangle},
        {"VertexBeyondFloatRange", FileKind::contents, withSecond("1e39 0 0"), "v-huge.m", true, notFinite, 3, 1,
         {0, 1, 2}, secondAtOrigin},
        // 3e38 is a float: the centre is 1.5e38 and the mesh spans +-1.5e38 on x.
        {"VertexLargestFloats", FileKind::contents, withSecond("3e38 0 0"), "v-large.m", true, "", 3, 1, {0, 1, 2},
         {{0, -1.5e38f, -0.5f, 0}, {1, 1.5e38f, -0.5f, 0}, {2, -1.5e38f, 0.5f, 0}}},
        // Exponents of any length: overflow gives infinity, underflow zero (found by the fuzzer).
        {"VertexExponentBeyondInt", FileKind::contents, withSecond("1e99999999999 0 0"), "v-exp.m", true, notFinite,
         3, 1, {0, 1, 2}, secondAtOrigin},
        {"VertexNegativeExponentBeyondInt", FileKind::contents, withSecond("1 0 -21e-4514748364"), "v-nexp.m", true,
         "", 3, 1, {0, 1, 2}, triangle},
        {"VertexNaN", FileKind::contents, withSecond("nan 0 0"), "v-nan.m", true, notFinite, 3, 1, {0, 1, 2},
         secondAtOrigin},
        {"VertexInfinity", FileKind::contents, withSecond("1 inf 0"), "v-inf.m", true, notFinite, 3, 1, {0, 1, 2},
         secondAtOrigin},
        {"VertexNegativeInfinity", FileKind::contents, withSecond("1 0 -infinity"), "v-ninf.m", true, notFinite, 3, 1,
         {0, 1, 2}, secondAtOrigin},
        // All coordinates negative and one vertex placed at the origin: colours must stay in 0 ... 1 and the box
        // must still enclose every vertex (checked by the invariants).
        {"NegativeMeshWithBrokenVertex", FileKind::contents,
         "Vertex 1  -2 -2 -2\nVertex 2  nan -1 -1\nVertex 3  -1 -2 -1\n" + FACE, "v-negative.m", true, notFinite, 3,
         1, {0, 1, 2}},
        {"NormalNaN", FileKind::contents, "Vertex 1  0 0 0 {normal=(nan 0 1)}\nVertex 2  1 0 0\nVertex 3  0 1 0\n" + FACE,
         "n-nan.m", true,
         "mesh file \"{PATH}\": 1 line with a normal that does not convert, is not finite or is zero (ignored), first "
         "on line "
         "1\n",
         3, 1, {0, 1, 2}, triangle, {{0, 0, 0, 1}}},
        {"FaceMissingNumber", FileKind::contents, TRIANGLE + "Face 1  1 2\n" + FACE, "f-missing.m", true,
         faceNotConverted, 3, 1, {0, 1, 2}, triangle},
        {"FaceNoNumbers", FileKind::contents, TRIANGLE + "Face\n" + FACE, "f-none.m", true,
         faceNotConverted, 3, 1, {0, 1, 2}, triangle},
        // Four numbers are a quad: the fan (1 2 3), (1 3 4); text after the numbers is ignored.
        {"FaceExtraNumbers", FileKind::contents, quad + "Face 1  1 2 4 3 {rgb=(1 0 0)}\n", "f-extra.m", true, "", 4,
         2, {0, 1, 3, 0, 3, 2}},
        {"FaceHugeNumber", FileKind::contents, TRIANGLE + "Face 1  1 2 99999999999\n" + FACE, "f-huge.m", true,
         faceNotConverted, 3, 1, {0, 1, 2}, triangle},
        {"FaceNaN", FileKind::contents, TRIANGLE + "Face 1  1 2 nan\n" + FACE, "f-nan.m", true,
         faceNotConverted, 3, 1, {0, 1, 2}, triangle},
        {"FaceInfinity", FileKind::contents, TRIANGLE + "Face 1  inf 2 3\n" + FACE, "f-inf.m", true,
         faceNotConverted, 3, 1, {0, 1, 2}, triangle},
        {"FaceIndexZero", FileKind::contents, TRIANGLE + "Face 1  0 1 2\n" + FACE, "f-zero.m", true,
         missingVertex(4), 3, 1, {0, 1, 2}, triangle},
        {"FaceIndexNegative", FileKind::contents, TRIANGLE + FACE + "Face 2  -1 2 3\n", "f-negative.m", true,
         missingVertex(5), 3, 1, {0, 1, 2}, triangle},
        {"FaceIndexBeyondVertexCount", FileKind::contents, TRIANGLE + "Face 1  1 2 4\n" + FACE + "Face 3  4 5 6\n",
         "f-beyond.m", true,
         "mesh file \"{PATH}\": 2 face lines naming a vertex that does not exist (dropped), first on line 4\n", 3, 1,
         {0, 1, 2}, triangle},
        {"FaceIndexIntMin", FileKind::contents, TRIANGLE + "Face 1  -2147483648 1 2\n" + FACE, "f-intmin.m", true,
         missingVertex(4), 3, 1, {0, 1, 2}, triangle},
        {"FacesWithoutVertices", FileKind::contents, FACE + FACE, "f-only.m", true,
         "mesh file \"{PATH}\": 2 face lines naming a vertex that does not exist (dropped), first on line 1\n", 0, 0},
        {"FaceRepeatedAMillionTimes", FileKind::contents, TRIANGLE + repeat(FACE, repeats), "repeated.m", true, "", 3,
         static_cast<int64_t>(repeats), repeatedIndices},
        {"Folder", FileKind::folder, "", "folder.m", false, "cannot open mesh file \"{PATH}\": Is a directory\n"},
        {"MissingFile", FileKind::missing, "", "missing.m", false,
         "cannot open mesh file \"{PATH}\": No such file or directory\n"},
        {"NoReadPermission", FileKind::unreadable, TRIANGLE + FACE, "locked.m", false,
         "cannot open mesh file \"{PATH}\": Permission denied\n"},
        {"PathWithSpacesAndNonAscii", FileKind::contents, TRIANGLE + FACE, "dir with spaces/m\xC3\xA9sh \xE6\x97\xA5 1.m",
         true, "", 3, 1, {0, 1, 2}, triangle},
    };
}

// Holds no state of its own. Each row runs as a separate test with its own folder, so a failed or
// skipped row does not stop the others.
class BadMeshFile : public testing::TestWithParam<MeshRow> {};

// Sets up the path as the row asks, loads it into a mesh that already holds data, and compares the
// messages. After that a refused file must have left the mesh alone, while a loaded one must keep
// the invariants and match whatever the row specifies.
TEST_P(BadMeshFile, LoadsAsExpected) {
    const MeshRow& row = GetParam();
    TempDir dir;
    // The file names are UTF-8 bytes, as in the row with \xC3\xA9, and u8path reads them as such
    // whatever the platform's own encoding.
    const fs::path path = dir.path() / fs::u8path(row.fileName);
    // A row's name may contain a subfolder, as "dir with spaces/..." does. For a plain name the
    // parent is the test folder itself, and create_directories accepts a directory that already
    // exists.
    fs::create_directories(path.parent_path());
    switch (row.kind) {
        case FileKind::contents: writeFile(path, row.contents); break;
        case FileKind::folder: fs::create_directory(path); break;
        case FileKind::missing: break;
        case FileKind::unreadable: {
            writeFile(path, row.contents);
            // Must come after the write, since clearing the bits first would stop writeFile from
            // opening the file.
            ASSERT_EQ(chmod(path.c_str(), 0), 0);
            // Root can read a file whatever its permission bits say, so the load would succeed and
            // the row would fail for no fault of the loader. GTEST_SKIP returns from the test
            // here.
            if (access(path.c_str(), R_OK) == 0) {
                GTEST_SKIP() << "permission bits do not stop reads here (running as root): the unreadable file "
                                "row cannot be tested";
            }
            break;
        }
    }

    // A failed load leaves the mesh it was given untouched.
    MeshData mesh;
    // Rows that load get this filled mesh too. EmptyFile expects 0 vertices afterwards, so a load
    // has to replace the old contents and not add to them.
    mesh.vertexCount = 1;
    mesh.positions = {7, 8, 9};
    mesh.normals = {0, 0, 1};
    mesh.colors = {1, 1, 1};
    std::ostringstream diagnostics;
    const bool loaded = readMeshFile(path.string(), mesh, diagnostics);

    // EXPECT and not ASSERT, so that a wrong verdict is still followed by the comparison of the
    // messages, which usually tells why.
    EXPECT_EQ(loaded, row.loads);
    // The whole output must be equal, so an extra line fails as well, and an empty `diagnostics`
    // means that the loader has to stay silent. The path is filled in here because the folder is
    // made only when the test runs.
    EXPECT_EQ(diagnostics.str(), replaceAll(row.diagnostics, "{PATH}", path.string()));
    // The counts, indices and positions of a row describe a loaded mesh, so a refused file is
    // checked against the values set above and the test ends here.
    if (!row.loads) {
        EXPECT_EQ(mesh.vertexCount, 1u);
        EXPECT_EQ(mesh.positions, (std::vector<float>{7, 8, 9}));
        return;
    }
    // An empty string means that no promise is broken; otherwise the text shows up in the failure.
    EXPECT_EQ(meshInvariantViolation(mesh), "");
    if (row.vertices >= 0) {
        // The cast happens only behind the check for -1. Unchecked, -1 would turn into 2^64 - 1
        // and be compared as a real count.
        EXPECT_EQ(mesh.vertexCount, static_cast<uint64_t>(row.vertices));
    }
    if (row.faces >= 0) {
        EXPECT_EQ(mesh.faceCount, static_cast<uint64_t>(row.faces));
    }
    // An empty list means "not checked", so a row that expects no triangles at all has to say so
    // with a face count of 0.
    if (!row.indices.empty()) {
        EXPECT_EQ(mesh.indices, row.indices);
    }
    for (const ExpectedVertex& v : row.positions) {
        // Has to stop the test, not just report: the next lines would otherwise read past the end
        // of `positions` when the mesh came out too small.
        ASSERT_LT(v.slot, mesh.vertexCount);
        // Three floats lie side by side per vertex, so slot 2 uses elements 6, 7 and 8. The
        // comparison allows 4 units in the last place, which covers rounding in the recentring,
        // and it treats -0 and 0 as equal.
        EXPECT_FLOAT_EQ(mesh.positions[3 * v.slot + 0], v.x) << "vertex " << v.slot;
        EXPECT_FLOAT_EQ(mesh.positions[3 * v.slot + 1], v.y) << "vertex " << v.slot;
        EXPECT_FLOAT_EQ(mesh.positions[3 * v.slot + 2], v.z) << "vertex " << v.slot;
    }
    // In the NormalNaN row the file's normal is unusable and (0, 0, 1) is expected instead. That
    // is the normal of the triangle itself: (1, 0, 0) x (0, 1, 0) = (0, 0, 1).
    for (const ExpectedNormal& n : row.normals) {
        ASSERT_LT(n.slot, mesh.vertexCount);
        EXPECT_FLOAT_EQ(mesh.normals[3 * n.slot + 0], n.x) << "normal " << n.slot;
        EXPECT_FLOAT_EQ(mesh.normals[3 * n.slot + 1], n.y) << "normal " << n.slot;
        EXPECT_FLOAT_EQ(mesh.normals[3 * n.slot + 2], n.z) << "normal " << n.slot;
    }
}

// The row name ends up in the test's name, so a single case can be run with a filter such as
// Rows/BadMeshFile.LoadsAsExpected/FaceNaN.
INSTANTIATE_TEST_SUITE_P(Rows, BadMeshFile, testing::ValuesIn(meshRows()), nameOf);

// Garbage over the whole byte range: whatever it loads as, the promises hold.
TEST(BadMeshFileGarbage, AnyBytesKeepTheInvariants) {
    TempDir dir;
    // The seeds are fixed, so every run sees the same 20 files.
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        const fs::path path = dir.path() / ("garbage-" + std::to_string(seed));
        // Nothing is banned, so NULs, line breaks and the letters V, F and C occur by chance. The
        // loop below then overwrites two bytes at offsets 0, 97, 194, 291 and so on without
        // changing the length. Offsets divisible by 3 (0, 291) get a line starting with F, the
        // others (97, 194) one starting with V.
        std::string bytes = garbage(4096, seed, "");
        // Plant line starts so that vertex, face and corner lines are met too.
        for (size_t at = 0; at + 8 < bytes.size(); at += 97) bytes.replace(at, 2, at % 3 ? "\nV" : "\nF");
        writeFile(path, bytes);
        MeshData mesh;
        std::ostringstream diagnostics;
        // Any readable file must load, however broken its contents, so a refusal ends the test.
        // The messages are not compared, since they depend on the random bytes.
        ASSERT_TRUE(readMeshFile(path.string(), mesh, diagnostics)) << diagnostics.str();
        EXPECT_EQ(meshInvariantViolation(mesh), "") << "seed " << seed;
    }
}

// The loader promises the same mesh and messages for any number of reading
// threads: a file cut into ranges must not lose or split a line, a CR LF pair
// or a number at a border, even when the ranges are a few bytes long.
TEST(BadMeshFileThreads, EveryThreadCountGivesTheSameMeshAndMessages) {
    TempDir dir;
    const std::vector<std::pair<const char*, std::string>> files = {
        {"empty", ""},
        {"one letter", "V"},
        {"line breaks", "\n\r\n\r\r\n"},
        {"triangle", TRIANGLE + FACE},
        {"CR LF", replaceAll(TRIANGLE + FACE, "\n", "\r\n")},
        {"CR only", replaceAll(TRIANGLE + FACE, "\n", "\r")},
        {"NUL and faults", "Vertex 1  0 0 0\0x\nVertex 2  nan 0 0\nVertex 3  0 1 0\nFace 1  1 2 4\n"s + FACE},
    };
    for (const auto& [name, contents] : files) {
        const fs::path path = dir.path() / "file.m";
        // Every case overwrites the same file, and the stream truncates it on opening, so nothing
        // of a longer earlier case remains.
        writeFile(path, contents);
        MeshData one;
        std::ostringstream oneMessages;
        // The load with one thread is the reference for the others. Without it there is nothing to
        // compare, hence the ASSERT.
        ASSERT_TRUE(readMeshFile(path.string(), one, oneMessages, 1)) << name << ": " << oneMessages.str();
        // Up to 7 threads, which is more than the bytes in "empty" and "one letter", so some
        // threads have nothing to read there.
        for (unsigned threads = 2; threads <= 7; ++threads) {
            MeshData many;
            std::ostringstream manyMessages;
            EXPECT_TRUE(readMeshFile(path.string(), many, manyMessages, threads))
                << name << ", " << threads << " threads: " << manyMessages.str();
            EXPECT_EQ(manyMessages.str(), oneMessages.str()) << name << ", " << threads << " threads";
            // Compares complete meshes, not just counts; an empty string means that they are
            // equal.
            EXPECT_EQ(meshDifference(many, one), "") << name << ", " << threads << " threads";
        }
    }
}

// Inputs kept under tests/data/reliability/ (from the fuzzer and by hand) load
// and keep the promises.
TEST(ReliabilityRegressionInputs, LoadAndKeepTheInvariants) {
    // The build has to define MESHTRACE_TEST_DATA_DIR as a string. If the folder does not exist,
    // directory_iterator throws and the test fails.
    const fs::path folder = fs::path(MESHTRACE_TEST_DATA_DIR) / "reliability";
    // Counts the inputs that were tried. Without the check at the end, a folder with no .m files
    // would let the test pass without testing anything.
    size_t replayed = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // Only files directly in the folder are taken, not those in subfolders, and the extension
        // has to be a lower-case ".m".
        if (!entry.is_regular_file() || entry.path().extension() != ".m") continue;
        MeshData mesh;
        std::ostringstream diagnostics;
        // EXPECT lets the remaining inputs run after a failure, so one run names every input that
        // breaks a promise.
        EXPECT_TRUE(readMeshFile(entry.path().string(), mesh, diagnostics)) << entry.path() << ": "
                                                                            << diagnostics.str();
        EXPECT_EQ(meshInvariantViolation(mesh), "") << entry.path();
        ++replayed;
    }
    EXPECT_GT(replayed, 0u) << "no inputs in " << folder;
}

// ---------------------------------------------------------------------------
// The other formats, one row per case: counts beyond the data, cut-off binaries
// and headers, bad indices, broken JSON, no triangles. A refusal is one line
// naming the file and the reason (assimp's own for OBJ, STL and glTF, of which
// the row gives a part) and leaves the mesh as it was; a file that loads gives
// exactly the lines of the row and a mesh that keeps the promises.

struct ImportRow {
    const char* name;
    // The extension matters: six rows hold the same shopping list under .obj, .stl, .gltf, .glb,
    // .ply and .off, and each expects the refusal of its own format.
    const char* fileName;
    std::string contents;
    bool loads;
    std::string diagnostics; // loads: exact ("{PATH}" for the path); refused: a part of the reason
    // Triangles left after splitting and dropping. Every row that loads sets it, while refused
    // rows keep -1.
    int64_t faces = -1;
};

std::string nameOfImport(const testing::TestParamInfo<ImportRow>& info) { return info.param.name; }
void PrintTo(const ImportRow& row, std::ostream* os) { *os << row.name; }

// Copies the four bytes as they lie in memory, so the result is little-endian on a little-endian
// machine: le32(1) gives 01 00 00 00. The binary rows need that order.
std::string le32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
// The same for a 32-bit float: lef(1.0f) gives 00 00 80 3F on a little-endian machine.
std::string lef(float v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

std::vector<ImportRow> importRows() {
    // Only the header, announcing three vertices of 12 bytes each and one face. Rows append the
    // body or a damaged one, and the exact text "element vertex 3" is what PlyCountBeyondTheData
    // replaces.
    const std::string plyTriangle = "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\n"
                                    "property float y\nproperty float z\nelement face 1\n"
                                    "property list uchar int vertex_indices\nend_header\n";
    std::string plyBody;
    // Three vertices of three floats make 36 bytes, and the face adds a count byte and three
    // 4-byte indices, 49 in all. Dropping the last 3 bytes cuts into the third index. Keeping just
    // the first 36 leaves the vertices alone, behind which another row puts a count byte of 255
    // with only 4 bytes following.
    for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f}) plyBody += lef(v);
    plyBody += std::string(1, '\3') + le32(0) + le32(1) + le32(2);
    // Every vertex line needs six numbers here, position and then normal. A face line starts with
    // its number of indices, which count from 0, so "3 0 1 3" names a fourth vertex that does not
    // exist.
    const std::string asciiPly = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                                 "property float z\nproperty float nx\nproperty float ny\nproperty float nz\n"
                                 "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
    // Not a refusal: the file loads with no faces. Where faces were dropped or lines left out,
    // this line comes after the message about them, which is why rows append it.
    const std::string empty = "mesh file \"{PATH}\": no triangles (an empty mesh)\n";
    // A text that is no mesh, named as one: every format refuses it in its own words.
    const std::string text = "Shopping list\nfour vases\nbread and a few eggs\n# not a comment\n\n";
    // Exactly 80 bytes (9 + 71), the fixed header length of a binary STL. A 4-byte count and 50
    // bytes per triangle follow. One million triangles thus announce 50000084 bytes, while the
    // row's file has 80 + 4 + 50 = 134. The header must not begin with "solid", which marks the
    // text form.
    const std::string stlHeader = std::string("meshtrace") + std::string(71, ' ');
    // Deliberately left open: each row that uses it adds buffers, bufferViews and accessors and
    // then the closing brace. The mesh takes its positions from accessor 0, so that accessor has
    // to be the one with the fault.
    const std::string gltfStart = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
                                  R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)";
    // Sizes quoted in the messages follow from the contents. `text` has 63 bytes, and 40 more make
    // 103, enough for an STL header. Bytes 80 to 83 are then "xxxx", read as the count 2021161080,
    // and 84 + 50 times that is 101058054084. Editing `text` means working these out again. In
    // GltfAccessorBeyondItsBuffer a million positions of 12 bytes meet a buffer of 12. In
    // ObjNegativeIndicesAndTexture, -3, -2 and -1 count back from the latest vertex and mean 1, 2
    // and 3.
    return {
        {"PlyHeaderCutInsideALine", "cut.ply", "ply\nformat binary_little_endian 1.0\ncomment cut he", false,
         "the header has no end_header line"},
        {"PlyNotAPlyFile", "x.ply", "plx\nformat ascii 1.0\n", false, "not a PLY file"},
        {"PlyUnknownFormat", "x.ply", "ply\nformat binary_middle_endian 1.0\nend_header\n", false,
         "unknown format \"binary_middle_endian\" (header line 2)"},
        {"PlyCountBeyondTheData", "huge.ply",
         replaceAll(plyTriangle, "element vertex 3", "element vertex 2000000000") + plyBody, false,
         "the file ends before the 2000000000 vertex records its header announces"},
        {"PlyBinaryCutInsideAFace", "short.ply", plyTriangle + plyBody.substr(0, plyBody.size() - 3), false,
         "the file ends inside face record 1 of 1"},
        {"PlyListCountBeyondTheData", "list.ply", plyTriangle + plyBody.substr(0, 36) + "\xff" + le32(0), false,
         "the file ends inside face record 1 of 1"},
        {"PlyAsciiWordForANumber", "word.ply", asciiPly + "0 0 0 0 0 1\n1 0 0 0 0 1\n0 one 0 0 0 1\n3 0 1 2\n", false,
         "vertex record 3 of 3 ends early or holds something that is not a number"},
        {"PlyBadIndex", "index.ply", asciiPly + "0 0 0 0 0 1\n1 0 0 0 0 1\n0 1 0 0 0 1\n3 0 1 3\n", true,
         "mesh file \"{PATH}\": 1 face naming a vertex that does not exist (dropped)\n" + empty, 0},
        {"PlyNegativeIndex", "negative.ply", asciiPly + "0 0 0 0 0 1\n1 0 0 0 0 1\n0 1 0 0 0 1\n3 0 -1 2\n", true,
         "mesh file \"{PATH}\": 1 face naming a vertex that does not exist (dropped)\n" + empty, 0},
        {"PlyNanCoordinateAndZeroNormal", "nan.ply", asciiPly + "nan 0 0 0 0 1\n1 0 0 0 0 0\n0 1 0 0 0 1\n3 0 1 2\n",
         true,
         "mesh file \"{PATH}\": 1 vertex with a coordinate that is not a finite float (placed at (0, 0, 0))\n"
         "mesh file \"{PATH}\": 1 vertex with a normal that is not finite or is zero (derived from the faces)\n",
         1},
        {"PlyLinesAndPoints", "lines.ply", asciiPly + "0 0 0 0 0 1\n1 0 0 0 0 1\n0 1 0 0 0 1\n2 0 1\n", true,
         "mesh file \"{PATH}\": 1 line or point (left out)\n" + empty, 0},
        {"PlyVerticesOnly", "points.ply",
         "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\nproperty float z\n"
         "end_header\n0 0 0\n1 1 1\n",
         true, empty, 0},
        {"OffCountBeyondTheData", "huge.off", "OFF\n1000000 1 0\n0 0 0\n", false,
         "the file ends before the vertices and faces its counts announce (1000000, 1)"},
        {"OffCutInsideTheFaces", "cut.off", "OFF\n3 2 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", false,
         "the file ends at face 2 of 2"},
        {"OffNotAnOffFile", "x.off", "COFF\n3 1 0\n", false, "does not start with OFF or NOFF"},
        {"OffBadIndexAndAQuad", "quad.off",
         "OFF\n# a comment\n4 2 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n3 0 1 9\n", true,
         "mesh file \"{PATH}\": 1 face naming a vertex that does not exist (dropped)\n", 2},
        {"ObjEmpty", "empty.obj", "", false, "not an OBJ file (no v or f lines)"},
        {"ObjText", "notes.obj", text, false, "not an OBJ file (no v or f lines)"},
        {"ObjOtherRecordsOnly", "names.obj", "# a comment\no thing\ng part\nusemtl red\nvn 0 0 1\nvt 0 0\nl 1 2\n",
         false, "not an OBJ file (no v or f lines)"},
        {"ObjFacesWithoutVertices", "faces.obj", "f 1 2 3\n", true,
         "mesh file \"{PATH}\": 1 face naming a vertex that does not exist (dropped)\n" + empty, 0},
        {"ObjBadIndex", "index.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 7\nf 1 2 0\n", true,
         "mesh file \"{PATH}\": 2 faces naming a vertex that does not exist (dropped)\n" + empty, 0},
        {"ObjNormalBeyondTheRecords", "normal.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//2\n", true,
         "mesh file \"{PATH}\": 1 face naming a vertex that does not exist (dropped)\n" + empty, 0},
        {"ObjNegativeIndicesAndTexture", "relative.obj",
         "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf -3/1/-1 -2/1/-1 -1/1/-1\nf 1/1 2/1 3/1\n", true, "", 2},
        {"ObjWordsAndNaN", "words.obj", "v 0 0 0\nv nan 0 0\nv 0 1 0\nvn 0 0 0\nf 1//1 2//1 3//1\nf 1 x 3\n", true,
         "mesh file \"{PATH}\": 1 vertex with a coordinate that is not a finite float (placed at (0, 0, 0))\n"
         "mesh file \"{PATH}\": 3 vertices with a normal that is not finite or is zero (derived from the faces)\n"
         "mesh file \"{PATH}\": 1 face naming a vertex that does not exist (dropped)\n",
         1},
        {"ObjNoFaces", "points.obj", "# a comment long enough for assimp to read on\nv 0 0 0\nv 1 0 0\n", true, empty,
         0},
        {"ObjPolygonAndLine", "polygon.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\nl 1 3\n", true,
         "mesh file \"{PATH}\": 1 line or point (left out)\n", 2},
        {"StlEmpty", "empty.stl", "", false, "not an STL file (it is empty)"},
        {"StlText", "notes.stl", text, false,
         "not an STL file (not text that starts with \"solid\", and 63 bytes are too few for a binary STL)"},
        {"StlTextTheSizeOfAHeader", "long.stl", text + std::string(40, 'x'), false,
         "not an STL file (not text that starts with \"solid\", and not a binary STL: its header announces 2021161080 "
         "triangles, 101058054084 bytes, but it has 103)"},
        {"StlSolidAfterABlankLine", "blank.stl", "\nsolid x\n", false,
         "not an STL file (not text that starts with \"solid\", and 9 bytes are too few for a binary STL)"},
        {"StlCountBeyondTheData", "huge.stl", stlHeader + le32(1000000) + std::string(50, '\0'), false,
         "its header announces 1000000 triangles, 50000084 bytes, but it has 134"},
        {"StlAsciiCut", "cut.stl", "solid x\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0", false,
         "Cannot parse"},
        {"GltfText", "notes.gltf", text, false,
         "not a glTF file (neither JSON that starts with \"{\" nor binary glTF that starts with \"glTF\")"},
        {"GltfEmpty", "empty.gltf", "", false, "not a glTF file (it is empty)"},
        {"GlbText", "notes.glb", text, false,
         "not a GLB file (neither JSON that starts with \"{\" nor binary glTF that starts with \"glTF\")"},
        {"PlyText", "notes.ply", text, false, "not a PLY file (it does not start with a \"ply\" line)"},
        {"OffText", "notes.off", text, false, "not an OFF file this reader knows (it does not start with OFF or NOFF)"},
        {"GltfBadJson", "broken.gltf", R"({"asset":{"version":"2.0"},"meshes":[)", false, "not a valid gltf file"},
        {"GltfMissingBuffer", "nobuffer.gltf",
         gltfStart + R"("buffers":[{"byteLength":36,"uri":"gone.bin"}],"bufferViews":[{"buffer":0,"byteLength":36}],)"
                     R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"}]})",
         false, "could not open referenced file \"gone.bin\""},
        {"GltfAccessorBeyondItsBuffer", "beyond.gltf",
         gltfStart +
             R"("buffers":[{"byteLength":12,"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAA"}],)"
             R"("bufferViews":[{"buffer":0,"byteLength":12}],)"
             R"("accessors":[{"bufferView":0,"componentType":5126,"count":1000000,"type":"VEC3"}]})",
         false, "out of range"},
        {"GlbCut", "cut.glb", "glTF" + le32(2) + le32(1000) + le32(100) + le32(0x4E4F534A) + "{\"asset\":", false,
         "not a valid glb file"},
    };
}

class BadImportFile : public testing::TestWithParam<ImportRow> {};

TEST_P(BadImportFile, IsRefusedOrLoadsAsTheRowSays) {
    const ImportRow& row = GetParam();
    TempDir dir;
    const fs::path path = dir.path() / row.fileName;
    writeFile(path, row.contents);
    MeshData mesh;
    // Marks the mesh so that a reader which writes into it before it refuses the file is noticed.
    mesh.vertexCount = 1;
    mesh.positions = {7, 8, 9};
    std::ostringstream diagnostics;
    const bool loaded = loadMeshFile(path.string(), mesh, diagnostics);
    // ASSERT, because the two branches below expect different kinds of messages and would only add
    // confusing failures after a wrong verdict.
    ASSERT_EQ(loaded, row.loads) << diagnostics.str();
    const std::string said = diagnostics.str();
    if (!row.loads) {
        const std::string start = "cannot read mesh file \"" + path.string() + "\": ";
        // rfind with position 0 can match only at the very start, so this tests that the message
        // begins with `start`.
        EXPECT_EQ(said.rfind(start, 0), 0u) << said;
        EXPECT_NE(said.find(row.diagnostics), std::string::npos) << said;
        // Reasons that come from assimp must also fit on one line, so exactly one line break is
        // allowed in the whole output.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_EQ(mesh.positions, (std::vector<float>{7, 8, 9})) << "the mesh stays as it was";
        return;
    }
    // For a file that loads, `diagnostics` is the complete text, not a part, so unexpected
    // warnings fail the row.
    EXPECT_EQ(said, replaceAll(row.diagnostics, "{PATH}", path.string()));
    EXPECT_EQ(meshInvariantViolation(mesh), "");
    if (row.faces >= 0) {
        EXPECT_EQ(mesh.faceCount, static_cast<uint64_t>(row.faces));
    }
}

// Uses the same "Rows" prefix as the other tables; the fixture's name keeps the tests apart.
INSTANTIATE_TEST_SUITE_P(Rows, BadImportFile, testing::ValuesIn(importRows()), nameOfImport);

// ---------------------------------------------------------------------------
// Panel values: what "Generate" refuses, with the one-line message naming the control.

struct PanelRow {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. Each gets a
    // default request and changes just the values its row is about.
    void (*change)(RenderRequest&);
    // Empty when the request must be accepted, otherwise the complete message.
    std::optional<std::string> message;
};

std::string panelName(const testing::TestParamInfo<PanelRow>& info) { return info.param.name; }
void PrintTo(const PanelRow& row, std::ostream* os) { *os << row.name; }

// 2^30 is 1073741824. An image needs three floats per pixel, and a product equal to the limit is
// already too large.
const std::string TOO_LARGE_SUFFIX = " x 3 floats must stay below 2^30";

std::vector<PanelRow> panelRows() {
    // SquareAtLimit needs 3 x 18919 x 18919 = 1073785683 floats, just over the limit. With INT_MAX
    // both ways the product is about 1.38e19, beyond a signed 64-bit integer, and INT_MAX x 1 x 3
    // is beyond 32 bits, so these rows catch a size check that wraps round. The depth rows test 64
    // and 65 on either side of their bound. The leaf size has no upper bound, and 0 is accepted
    // for both depths and the leaf size.
    return {
        {"Defaults", [](RenderRequest&) {}, std::nullopt},
        {"OnePixel", [](RenderRequest& r) { r.pixelsX = r.pixelsY = 1; }, std::nullopt},
        {"ZeroWidth", [](RenderRequest& r) { r.pixelsX = 0; }, "\"#x pixels\" must be at least 1"},
        {"NegativeWidth", [](RenderRequest& r) { r.pixelsX = -200; }, "\"#x pixels\" must be at least 1"},
        {"MinIntWidth", [](RenderRequest& r) { r.pixelsX = INT_MIN; }, "\"#x pixels\" must be at least 1"},
        {"ZeroHeight", [](RenderRequest& r) { r.pixelsY = 0; }, "\"#y pixels\" must be at least 1"},
        {"NegativeHeight", [](RenderRequest& r) { r.pixelsY = -1; }, "\"#y pixels\" must be at least 1"},
        // 2^30 floats is 4 GiB of image: 3 * 18918 * 18918 = 1073697372 floats is the largest square below.
        {"LargestSquareBelowLimit", [](RenderRequest& r) { r.pixelsX = r.pixelsY = 18918; }, std::nullopt},
        {"SquareAtLimit", [](RenderRequest& r) { r.pixelsX = r.pixelsY = 18919; },
         "\"#x pixels\" x \"#y pixels\" is too large: 18919 x 18919" + TOO_LARGE_SUFFIX},
        {"MaxIntBothWays", [](RenderRequest& r) { r.pixelsX = r.pixelsY = INT_MAX; },
         "\"#x pixels\" x \"#y pixels\" is too large: 2147483647 x 2147483647" + TOO_LARGE_SUFFIX},
        {"MaxIntWidthOneRow", [](RenderRequest& r) { r.pixelsX = INT_MAX, r.pixelsY = 1; },
         "\"#x pixels\" x \"#y pixels\" is too large: 2147483647 x 1" + TOO_LARGE_SUFFIX},
        {"RayDepthZero", [](RenderRequest& r) { r.maxRayDepth = 0; }, std::nullopt},
        {"RayDepthNegative", [](RenderRequest& r) { r.maxRayDepth = -1; }, "\"Max Ray Depth\" must not be negative"},
        {"RayDepthAtBound", [](RenderRequest& r) { r.maxRayDepth = 64; }, std::nullopt},
        {"RayDepthAboveBound", [](RenderRequest& r) { r.maxRayDepth = 65; }, "\"Max Ray Depth\" must be at most 64"},
        {"RayDepthMaxInt", [](RenderRequest& r) { r.maxRayDepth = INT_MAX; }, "\"Max Ray Depth\" must be at most 64"},
        {"BihDepthZero", [](RenderRequest& r) { r.maxBihDepth = 0; }, std::nullopt},
        {"BihDepthNegative", [](RenderRequest& r) { r.maxBihDepth = INT_MIN; },
         "\"MaxBIHTreeDepth\" must not be negative"},
        {"BihDepthAtBound", [](RenderRequest& r) { r.maxBihDepth = 64; }, std::nullopt},
        {"BihDepthAboveBound", [](RenderRequest& r) { r.maxBihDepth = 65; }, "\"MaxBIHTreeDepth\" must be at most 64"},
        {"LeafSizeZero", [](RenderRequest& r) { r.maxTrianglesInLeaf = 0; }, std::nullopt},
        {"LeafSizeNegative", [](RenderRequest& r) { r.maxTrianglesInLeaf = -3; },
         "\"Max Tri.In Leaf\" must not be negative"},
        {"LeafSizeHuge", [](RenderRequest& r) { r.maxTrianglesInLeaf = INT_MAX; }, std::nullopt},
        {"NoThreads", [](RenderRequest& r) { r.threadCount = 0; }, "the thread count must be at least 1"},
        {"UnknownMode", [](RenderRequest& r) { r.renderMode = static_cast<RenderMode>(5); }, "the render mode must be 0 to 4"},
        {"NegativeMode", [](RenderRequest& r) { r.renderMode = static_cast<RenderMode>(-1); }, "the render mode must be 0 to 4"},
        {"BvhMode", [](RenderRequest& r) { r.renderMode = RenderMode::bvh; }, std::nullopt},
        // Refused only by a build without Embree, with the line that says so.
        {"EmbreeMode", [](RenderRequest& r) { r.renderMode = RenderMode::embree; },
         embreeAvailable() ? std::nullopt : std::optional<std::string>(embreeMissingMessage())},
    };
}

class BadPanelValue : public testing::TestWithParam<PanelRow> {};

// Only the validation is called and no render is started, so the rows with huge sizes need no
// image. The Defaults row shows that an unchanged request is accepted, so a refusal elsewhere
// comes from the row's own change.
TEST_P(BadPanelValue, IsRefusedWithItsMessage) {
    RenderRequest request;
    GetParam().change(request);
    const Result<> valid = validateRenderRequest(request);
    EXPECT_EQ(valid.ok(), !GetParam().message.has_value());
    // An accepted request must have an empty error text. A refused one must match word for word,
    // because the message names the control to correct.
    EXPECT_EQ(valid.error(), GetParam().message.value_or(""));
}

INSTANTIATE_TEST_SUITE_P(Rows, BadPanelValue, testing::ValuesIn(panelRows()), panelName);

}  // namespace
