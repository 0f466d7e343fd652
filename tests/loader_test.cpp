// The `.m` reader on small files written by the tests: the format's edge cases,
// line endings, and the handling of faulty or foreign files, with exact counts,
// positions, colours, normals, box and diagnostics; and its number scanning,
// cross-checked against strtof and strtoll on many generated tokens.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "scene/mesh_loader.h"
#include "scene/mesh_scan.h"
#include "tests/support/temp_dir.h"

using namespace meshtrace;

namespace {

namespace fs = std::filesystem;

// A folder of this process's own, removed at exit: test cases run as parallel
// processes, and other builds' runs write files of the same names.
const fs::path& scratchDir() {
    static const testsupport::TempDir dir("meshtrace-loader-test");
    return dir.path();
}

fs::path writeFile(const std::string& name, const std::string& bytes) {
    fs::path path = scratchDir() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

struct Loaded {
    bool ok;
    MeshData mesh;
    std::string diagnostics;
    std::string path;
};

Loaded load(const std::string& name, const std::string& bytes) {
    Loaded r;
    r.path = writeFile(name, bytes).string();
    std::ostringstream d;
    r.ok = readMeshFile(r.path, r.mesh, d);
    r.diagnostics = d.str();
    return r;
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

constexpr float K = 0.57735027f; // 1 / sqrt(3)
constexpr float H = 0.70710677f; // 1 / sqrt(2)

struct Case {
    const char* name;
    std::string text;
    uint32_t vertices;
    uint32_t faces;
    std::vector<float> positions; // recentred; empty: not checked
    std::vector<float> normals;   // empty: not checked
    std::vector<float> colors;    // empty: not checked
    std::vector<uint32_t> indices;
    std::array<float, 6> box;     // lower x y z, upper x y z
    std::string diagnostics;      // exact; "@" stands for the path
};

// What the reader says of a file without a single Vertex or Face line.
const std::string NOT_M = "mesh file \"@\": no Vertex or Face lines, it may not be a .m file (an empty mesh)\n";

std::string cubeText() {
    std::string t = "# unit cube, corners k = 4x + 2y + z\n";
    for (int k = 0; k < 8; ++k) {
        const int x = (k >> 2) & 1, y = (k >> 1) & 1, z = k & 1;
        t += "Vertex " + std::to_string(k + 1) + "  " + std::to_string(x) + " " + std::to_string(y) + " " +
             std::to_string(z) + " {normal=(" + (x ? "" : "-") + "0.57735027 " + (y ? "" : "-") + "0.57735027 " +
             (z ? "" : "-") + "0.57735027)}\n";
    }
    const int faces[12][3] = {{1, 2, 4}, {1, 4, 3}, {5, 7, 8}, {5, 8, 6}, {1, 5, 6}, {1, 6, 2},
                              {3, 4, 8}, {3, 8, 7}, {1, 3, 7}, {1, 7, 5}, {2, 6, 8}, {2, 8, 4}};
    for (int f = 0; f < 12; ++f)
        t += "Face " + std::to_string(f + 1) + "  " + std::to_string(faces[f][0]) + " " + std::to_string(faces[f][1]) +
             " " + std::to_string(faces[f][2]) + "\n";
    return t;
}

// The cube in [0, 1]: positions move by -0.5, colours are the coordinates as read.
Case cubeCase() {
    Case c{"CubeInUnitRange", cubeText(), 8, 12, {}, {}, {}, {}, {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f}, ""};
    for (int k = 0; k < 8; ++k) {
        const float p[3] = {static_cast<float>((k >> 2) & 1), static_cast<float>((k >> 1) & 1),
                            static_cast<float>(k & 1)};
        for (float v : p) {
            c.positions.push_back(v - 0.5f);
            c.colors.push_back(v);
            c.normals.push_back(v > 0 ? K : -K);
        }
    }
    c.indices = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1, 2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
    return c;
}

std::string padTo(std::string line, size_t length) {
    // Pads inside the braces, before the closing "}".
    line.insert(line.size() - 1, length - line.size(), ' ');
    return line;
}

std::vector<Case> cases() {
    const std::string tri = "Face 1  1 2 3\n";
    const std::string three = "Vertex 1  0 0 0 {normal=(0 0 1)}\nVertex 2  1 0 0 {normal=(0 0 1)}\n"
                              "Vertex 3  0 1 0 {normal=(0 0 1)}\n";
    const std::vector<float> threePositions = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, -0.5f, 0.5f, 0};
    const std::array<float, 6> threeBox = {-0.5f, -0.5f, 0, 0.5f, 0.5f, 0};
    return {
        cubeCase(),
        // Negative coordinates: L = (-1, -1, -1), U = (1, 1, 1), centre 0; colours (p + 1) / 2.
        {"NegativeCoordinatesRecentredInTheirBox",
         "Vertex 1 -1 -1 -1\nVertex 2 1 0 0\nVertex 3 0 1 0.5\nVertex 4 0.5 0.5 1\nFace 1 1 2 3\n", 4, 1,
         {-1, -1, -1, 1, 0, 0, 0, 1, 0.5f, 0.5f, 0.5f, 1},
         {},
         {0, 0, 0, 1, 0.5f, 0.5f, 0.5f, 1, 0.75f, 0.75f, 0.75f, 1},
         {0, 1, 2},
         {-1, -1, -1, 1, 1, 1},
         ""},
        // Coordinates not negative: the lower bound stays 0 (x in [2, 4] gives the box [-2, 2]).
        {"PositiveOffsetKeepsLowerBoundZero", "Vertex 1 2 0 0\nVertex 2 4 1 0\nVertex 3 3 0 1\nFace 1 1 2 3\n", 3, 1,
         {0, -0.5f, -0.5f, 2, 0.5f, -0.5f, 1, -0.5f, 0.5f},
         {},
         {0.5f, 0, 0, 1, 1, 0, 0.75f, 0, 1},
         {0, 1, 2},
         {-2, -0.5f, -0.5f, 2, 0.5f, 0.5f},
         ""},
        {"FlatAxisHasColourZero", three + tri, 3, 1, threePositions, {0, 0, 1, 0, 0, 1, 0, 0, 1},
         {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, threeBox, ""},
        // Identifiers 10, 20, 30 are not the face numbers 1, 2, 3: faces count by order.
        {"IdsNotNamedByFacesCountByOrder", "Vertex 10 0 0 0\nVertex 20 1 0 0\nVertex 30 0 1 0\nFace 1 1 2 3\n", 3, 1,
         threePositions, {}, {}, {0, 1, 2}, threeBox, ""},
        // Sparse distinct ids that every face number names: faces name ids.
        {"SparseIdsNamedByFaces", "Vertex 5 0 0 0\nVertex 9 1 0 0\nVertex 2 0 1 0\nFace 7 9 2 5\n", 3, 1,
         threePositions, {}, {}, {1, 2, 0}, threeBox, ""},
        // 0-based ids, and ids far apart (a few huge ones), name vertices too.
        {"ZeroBasedIdsNamedByFaces", "Vertex 0 0 0 0\nVertex 1 1 0 0\nVertex 2 0 1 0\nFace 0 0 1 2\n", 3, 1,
         threePositions, {}, {}, {0, 1, 2}, threeBox, ""},
        {"FarApartIdsNamedByFaces", "Vertex 5 0 0 0\nVertex 2000000000 1 0 0\nVertex -7 0 1 0\nFace 1 -7 5 2000000000\n",
         3, 1, threePositions, {}, {}, {2, 0, 1}, threeBox, ""},
        // A repeated id: order of appearance.
        {"RepeatedIdsCountByOrder", "Vertex 1 0 0 0\nVertex 1 1 0 0\nVertex 2 0 1 0\nFace 1 1 2 3\n", 3, 1,
         threePositions, {}, {}, {0, 1, 2}, threeBox, ""},
        // Ids 4 5 6, but a face names 1 2 3: order; the face 4 5 6 then names missing vertices.
        {"FaceNumbersNotAllIdsCountByOrder",
         "Vertex 4 0 0 0\nVertex 5 1 0 0\nVertex 6 0 1 0\nFace 1 4 5 6\nFace 2 1 2 3\n", 3, 1, threePositions, {}, {},
         {0, 1, 2}, threeBox,
         "mesh file \"@\": 1 face line naming a vertex that does not exist (dropped), first on line 4\n"},
        // 99 and 300 characters; the normal after other attributes; reading goes on after them.
        {"LongLinesReadInFull",
         padTo("Vertex 1  0 0 0 {normal=(0 0 1) uv=(1 1)}", 99) + "\n" +
             padTo("Vertex 2  1 0 0 {wid=129554 father=(1 2 3) normal=(0 1 0) uv=(0.5 0.5)}", 300) + "\n" +
             "Vertex 3  0 1 0 {normal=(1 0 0)}\n" + tri,
         3, 1, threePositions, {0, 0, 1, 0, 1, 0, 1, 0, 0}, {}, {0, 1, 2}, threeBox, ""},
        // "vertex" is not "Vertex"; "Vertices" starts with V and takes a slot at (0, 0, 0).
        {"CaseSensitiveWordsAndVertexSlots",
         "vertex 7 5 5 5\nVertices 3\nVertex 2 1 0 0\nVertex 3 0 1 0\nFace 1 2 3 1\n", 3, 1,
         {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, -0.5f, 0.5f, 0}, {}, {}, {1, 2, 0}, threeBox,
         "mesh file \"@\": 1 vertex line whose coordinates do not convert (placed at (0, 0, 0)), first on line 2\n"},
        {"CrLfLineEndings", replaceAll(three + tri, "\n", "\r\n"), 3, 1, threePositions, {0, 0, 1, 0, 0, 1, 0, 0, 1}, {},
         {0, 1, 2}, threeBox, ""},
        {"LoneCrLineEndings", replaceAll(three + tri, "\n", "\r"), 3, 1, threePositions, {0, 0, 1, 0, 0, 1, 0, 0, 1},
         {}, {0, 1, 2}, threeBox, ""},
        {"LastLineWithoutLineFeed", three + "Face 1  1 2 3", 3, 1, threePositions, {}, {}, {0, 1, 2}, threeBox, ""},
        {"CommentsBlankLinesAndOtherRecords",
         "# Vertex 9 9 9 9\n\n   \nEdge 1 2 {sharp}\n" + three + "#Face 1 3 2 1\n" + tri + "Edge 2 3\n", 3, 1,
         threePositions, {}, {}, {0, 1, 2}, threeBox, ""},
        // A NUL byte ends the text of its line: the normal after it is not seen (and
        // comes from the face); a line starting with NUL is no vertex line.
        {"NulByteEndsTheLine",
         std::string("Vertex 1  0 0 0\0{normal=(1 0 0)}\n", 33) + std::string("\0Vertex 9 5 5 5\n", 16) +
             "Vertex 2  1 0 0 {normal=(0 0 1)}\nVertex 3  0 1 0 {normal=(0 0 1)}\n" + tri,
         3, 1, threePositions, {0, 0, 1, 0, 0, 1, 0, 0, 1}, {}, {0, 1, 2}, threeBox,
         "mesh file \"@\": 2 lines containing a NUL byte (the text after it ignored), first on line 1\n"},
        // normal=( anywhere in the braces; doubled braces and a fused uv; a longer
        // word ending in "normal" does not count.
        {"NormalAnywhereInBraces",
         "Vertex 1 0 0 0 {wid=12 normal=(0 1 0) uv=(1 2)}\nVertex 2 1 0 0 {{uv=(-0.206940.43) normal=(1 0 0)}}\n"
         "Vertex 3 0 1 0 {facenormal=(0 1 0)}\nVertex 4 1 1 0 {normal=( -1 0 0 )}\nFace 1 1 2 3\n",
         4, 1, {}, {0, 1, 0, 1, 0, 0, 0, 0, 1, -1, 0, 0}, {}, {0, 1, 2}, {-0.5f, -0.5f, 0, 0.5f, 0.5f, 0}, ""},
        // Faulty normals: ignored (reported), then derived like a missing one.
        {"FaultyNormalsIgnored",
         "Vertex 1 0 0 0 {normal=(1 2)}\nVertex 2 1 0 0 {normal=(nan 0 1)}\nVertex 3 0 1 0 {normal=(0 0 0)}\n"
         "Vertex 4 1 1 0 {normal=(0 0 -1)}\nFace 1 1 2 3\nFace 2 2 4 3\n",
         4, 2, {}, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, -1}, {}, {0, 1, 2, 1, 3, 2}, {-0.5f, -0.5f, 0, 0.5f, 0.5f, 0},
         "mesh file \"@\": 3 lines with a normal that does not convert, is not finite or is zero (ignored), first on "
         "line 1\n"},
        // Normals are kept as written, whatever their length (the shading normalises).
        {"NormalsKeptAsWritten",
         "Vertex 1 0 0 0 {normal=(0 0 2)}\nVertex 2 1 0 0 {normal=(0 0.9 0)}\n"
         "Vertex 3 0 1 0 {normal=(-0.577 -0.577 -0.577)}\n" + tri,
         3, 1, {}, {0, 0, 2, 0, 0.9f, 0, -0.577f, -0.577f, -0.577f}, {}, {0, 1, 2}, threeBox, ""},
        // Except those that single-precision shading cannot normalise: shorter than
        // 1e-13, or with a squared length beyond the largest float (3.4e38). These
        // become unit (the float nearest 1e-13 is below it); 2e-13 and 1e19 are kept.
        {"NormalsBeyondSinglePrecisionShadingMadeUnit",
         "Vertex 1 0 0 0 {normal=(0 0 9e-14)}\nVertex 2 1 0 0 {normal=(0 -2e19 0)}\n"
         "Vertex 3 0 1 0 {normal=(3e38 0 3e38)}\nVertex 4 1 1 0 {normal=(1e-13 0 0)}\n"
         "Vertex 5 1 0 1 {normal=(0 0 -2e-13)}\n"
         "Vertex 6 1 1 1 {normal=(0 1e19 0)}\n" + tri,
         6, 1, {}, {0, 0, 1, 0, -1, 0, H, 0, H, 1, 0, 0, 0, 0, -2e-13f, 0, 1e19f, 0}, {}, {0, 1, 2},
         {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f},
         "mesh file \"@\": 4 vertex lines with a normal too short or too long to shade in single precision (scaled "
         "to unit length), first on line 1\n"},
        // A polygon is a fan with its winding; attributes after the numbers are ignored.
        {"PolygonsBecomeFans",
         "Vertex 1 0 0 0\nVertex 2 1 0 0\nVertex 3 1 1 0\nVertex 4 0 1 0\nVertex 5 -0.5 0.5 0\n"
         "Face 1 1 2 3 4 5 {rgb=(1 0 0)}\nFace 2 1 2 3 4\n",
         5, 5, {}, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, {}, {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 1, 2, 0, 2, 3},
         {-0.75f, -0.5f, 0, 0.75f, 0.5f, 0}, ""},
        // The vertex list ends at the first token that is not a whole integer: after
        // the three numbers of the pattern, "0.5", "4.5", "5x" and "5{" end it
        // (the 0 of 0.5 is no vertex 0); "+4", a tab and a last number at the end
        // of the line go on.
        {"PolygonEndsAtTheFirstTokenNotAWholeInteger",
         "Vertex 1 0 0 0\nVertex 2 1 0 0\nVertex 3 1 1 0\nVertex 4 0 1 0\nVertex 5 -0.5 0.5 0\n"
         "Face 1  1 2 3 0.5\nFace 2  1 2 3 4.5 5\nFace 3  1 2 3 4 5x\nFace 4  1 2 3 4 5{rgb=(1 0 0)}\n"
         "Face 5  1 2 3 +4\t5\nFace 6  1 2 3.5 4\n",
         5, 10, {}, {}, {}, {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 1, 2},
         {-0.75f, -0.5f, 0, 0.75f, 0.5f, 0}, ""},
        // Area weighting: A and C touch the faces ABC (cross (0, 0, 4)) and ACD
        // (cross (2, 0, 0)), so their normal is (2, 0, 4) / sqrt(20), not the
        // average of the unit normals; a vertex without faces gets zero.
        {"MissingNormalsFromAreaWeightedFaces",
         "Vertex 1 0 0 0\nVertex 2 2 0 0\nVertex 3 0 2 0\nVertex 4 0 0 1\nVertex 5 1 1 1\nFace 1 1 2 3\nFace 2 1 3 4\n",
         5, 2, {}, {0.4472136f, 0, 0.8944272f, 0, 0, 1, 0.4472136f, 0, 0.8944272f, 1, 0, 0, 0, 0, 0}, {},
         {0, 1, 2, 0, 2, 3}, {-1, -1, -0.5f, 1, 1, 0.5f}, ""},
        // Corner normals: averaged and normalised; an own normal wins over corners;
        // corners that cancel fall back to the faces; a corner of no vertex is reported.
        {"MissingNormalsFromCorners",
         "Vertex 1 0 0 0\nVertex 2 1 0 0 {normal=(0 0 1)}\nVertex 3 0 1 0\nFace 1 1 2 3\n"
         "Corner 1 1 {normal=(1 0 0)}\nCorner 1 1 {normal=(0 1 0)}\nCorner 2 1 {normal=(1 0 0)}\n"
         "Corner 3 1 {normal=(0 1 0)}\nCorner 3 1 {normal=(0 -1 0)}\nCorner 9 1 {normal=(0 1 0)}\nCorner 2 1 {Ovi=3}\n",
         3, 1, {}, {H, H, 0, 0, 0, 1, 0, 0, 1}, {}, {0, 1, 2}, threeBox,
         "mesh file \"@\": 1 corner line naming a vertex that does not exist (ignored), first on line 10\n"},
        // Coordinates that do not convert or are not finite: the slot stays, at (0, 0, 0).
        // 1e-50 underflows to 0 as strtof gives it; "infinit" fails as in glibc's scanf;
        // exponents beyond the range of an int overflow to infinity or underflow to 0.
        {"FaultyCoordinatesKeepTheirSlotAtOrigin",
         "Vertex 1 nan 0 0\nVertex 2 0 inf 1e2147483647\nVertex 3 0 0 1e39\nVertex 4 1e-50 0 1e-21474836480\nVertex 5 a b c\n"
         "Vertex 6 1 2\nVertex 7 -INFINITY 0 0\nVertex 8 infinit 0 0\nVertex 9 2 2 2\nFace 1 1 2 9\n",
         9, 1, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 1, 1},
         {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1}, {0, 1, 8},
         {-1, -1, -1, 1, 1, 1},
         "mesh file \"@\": 3 vertex lines whose coordinates do not convert (placed at (0, 0, 0)), first on line 5\n"
         "mesh file \"@\": 4 vertex lines with a coordinate that is not a finite float (placed at (0, 0, 0)), first on "
         "line 1\n"},
        {"FaultyFaceLinesDropped",
         three +
             "Face 1 1 2\nFace 2 1 2 x\nFace 3 1 2 9\nFace 4 0 1 2\nFace 5 1 2 3\nFaces\nFace 6 1 2 99999999999\n"
             "Face 7 1 2 3 4\nFlags 1\nFace 8 3 2 1\n",
         3, 2, threePositions, {}, {}, {0, 1, 2, 2, 1, 0}, threeBox,
         "mesh file \"@\": 5 face lines whose vertex numbers do not convert (dropped), first on line 4\n"
         "mesh file \"@\": 3 face lines naming a vertex that does not exist (dropped), first on line 6\n"},
        // scanf rules: blanks may be missing, signs, exponents, hexadecimal, tabs;
        // "Vertex 3.0 ..." reads the id 3 and then x = .0 (text after z is not examined).
        {"ScanfNumberSyntax",
         "Vertex1 +0.5 -2e-1 .25\nVertex 2\t0x1p-1\t1. 1E0\nVertex 3.0 0.125 -0.5 7\nVertex 8 -1 -1 -1\n"
         "Vertex 9 1 1 1\nFace1 1 2 3\nFace 2  +1 +2 +3\n",
         5, 2, {0.5f, -0.2f, 0.25f, 0.5f, 1, 1, 0, 0.125f, -0.5f, -1, -1, -1, 1, 1, 1}, {}, {}, {0, 1, 2, 0, 1, 2},
         {-1, -1, -1, 1, 1, 1}, ""},
        {"EmptyFileGivesTheInvertedBox", "", 0, 0, {}, {}, {}, {}, {4999.5f, 4999.5f, 4999.5f, -4999.5f, -4999.5f, -4999.5f},
         NOT_M},
        {"OnlyCommentsIsEmpty", "# nothing here\n# Vertex 1 0 0 0\n", 0, 0, {}, {}, {}, {},
         {4999.5f, 4999.5f, 4999.5f, -4999.5f, -4999.5f, -4999.5f}, NOT_M},
        // Faces without any vertex name nothing.
        {"FacesWithoutVertices", "Face 1 1 2 3\nFace 2 1 2 3\n", 0, 0, {}, {}, {}, {},
         {4999.5f, 4999.5f, 4999.5f, -4999.5f, -4999.5f, -4999.5f},
         "mesh file \"@\": 2 face lines naming a vertex that does not exist (dropped), first on line 1\n"},
    };
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class LoaderCase : public testing::TestWithParam<Case> {};

void expectFloats(const char* what, const std::vector<float>& actual, const std::vector<float>& expected) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-6f) << what << " [" << i << "]";
}

TEST_P(LoaderCase, LoadsExactly) {
    const Case& c = GetParam();
    const Loaded r = load(std::string(c.name) + ".m", c.text);
    ASSERT_TRUE(r.ok) << r.diagnostics;
    const MeshData& m = r.mesh;
    EXPECT_EQ(m.vertexCount, c.vertices);
    EXPECT_EQ(m.faceCount, c.faces);
    EXPECT_EQ(m.positions.size(), 3 * static_cast<size_t>(c.vertices));
    EXPECT_EQ(m.normals.size(), 3 * static_cast<size_t>(c.vertices));
    EXPECT_EQ(m.colors.size(), 3 * static_cast<size_t>(c.vertices));
    if (!c.positions.empty()) expectFloats("positions", m.positions, c.positions);
    if (!c.normals.empty()) expectFloats("normals", m.normals, c.normals);
    if (!c.colors.empty()) expectFloats("colours", m.colors, c.colors);
    EXPECT_EQ(m.indices, c.indices);
    for (int k = 0; k < 8; ++k) {
        const float x = c.box[(k & 4) ? 3 : 0], y = c.box[(k & 2) ? 4 : 1], z = c.box[(k & 1) ? 5 : 2];
        EXPECT_FLOAT_EQ(m.boxCorners[k].x, x) << "corner " << k;
        EXPECT_FLOAT_EQ(m.boxCorners[k].y, y) << "corner " << k;
        EXPECT_FLOAT_EQ(m.boxCorners[k].z, z) << "corner " << k;
    }
    EXPECT_EQ(r.diagnostics, replaceAll(c.diagnostics, "@", r.path));
}

INSTANTIATE_TEST_SUITE_P(Files, LoaderCase, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The exact float results of the cube case, which the preview and the tracer
// rely on: h = U * 0.5, p - h, and p / U.
// A vertex's own normal is the float that strtof reads from the file, bit for bit,
// at any length the shading can normalise (the table above compares to 1e-6, which
// cannot tell 2e-13 from 0).
TEST(Loader, OwnNormalsKeptBitForBit) {
    const char* written[] = {"0 0 2",      "0 0.9 0",    "-0.577 -0.577 -0.577", "0.95 0.1 0.0",
                             "0 0 -2e-13", "0 1e19 0",   "1e-7 -3e-7 2e-7",      "1234.5 -0.001 7"};
    std::string text;
    for (const char* n : written) text += "Vertex 1  0 0 0 {normal=(" + std::string(n) + ")}\n";
    const Loaded r = load("normals_bit_for_bit.m", text);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.diagnostics, "");
    ASSERT_EQ(r.mesh.normals.size(), 3 * std::size(written));
    for (size_t v = 0; v < std::size(written); ++v) {
        const char* p = written[v];
        for (int a = 0; a < 3; ++a) {
            char* end;
            const float expected = std::strtof(p, &end);
            p = end;
            const float got = r.mesh.normals[3 * v + a];
            EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << written[v] << ": " << got << " != " << expected;
        }
    }
}

TEST(Loader, CubeCornerColourAndPositionExact) {
    const Loaded r = load("cube_exact.m", cubeText());
    ASSERT_TRUE(r.ok);
    // Vertex 6 of the file is corner k = 5, at (1, 0, 1).
    EXPECT_EQ(r.mesh.colors[15], 1.0f);
    EXPECT_EQ(r.mesh.colors[16], 0.0f);
    EXPECT_EQ(r.mesh.colors[17], 1.0f);
    EXPECT_EQ(r.mesh.positions[15], 0.5f);
    EXPECT_EQ(r.mesh.positions[16], -0.5f);
    EXPECT_EQ(r.mesh.positions[17], 0.5f);
}

TEST(Loader, FileThatCannotBeOpenedLeavesTheMeshAlone) {
    MeshData mesh;
    mesh.vertexCount = 7;
    mesh.positions = {1, 2, 3};
    const std::string missing = (scratchDir() / "no_such_file.m").string();
    const std::string folder = scratchDir().string();
    struct {
        std::string path, message;
    } failures[] = {
        {missing, "cannot open mesh file \"" + missing + "\": No such file or directory\n"},
        {folder, "cannot open mesh file \"" + folder + "\": Is a directory\n"},
        {"/dev/null", "cannot open mesh file \"/dev/null\": not a regular file\n"},
    };
    for (const auto& f : failures) {
        std::ostringstream d;
        EXPECT_FALSE(readMeshFile(f.path, mesh, d)) << f.path;
        EXPECT_EQ(d.str(), f.message);
        EXPECT_EQ(mesh.vertexCount, 7u);
        EXPECT_EQ(mesh.positions, (std::vector<float>{1, 2, 3}));
    }
}

// A line longer than the reader's buffer (1 MiB) arrives whole: the normal
// at its end is found and the face after it counts.
TEST(Loader, LineLongerThanTheBufferArrivesWhole) {
    std::string text = "Vertex 1 0 0 0 {pad=(" + std::string(3u << 20, 'x') + ") normal=(0 1 0)}\n";
    text += "Vertex 2 1 0 0 {normal=(0 1 0)}\nVertex 3 0 1 0 {normal=(0 1 0)}\nFace 1 1 2 3\n";
    const Loaded r = load("very_long_line.m", text);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.mesh.vertexCount, 3u);
    EXPECT_EQ(r.mesh.faceCount, 1u);
    EXPECT_EQ(r.mesh.normals, (std::vector<float>{0, 1, 0, 0, 1, 0, 0, 1, 0}));
    EXPECT_EQ(r.diagnostics, "");
}

// ---- number scanning, against the C library ----------------------------------

namespace numbers {

uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// Decimal tokens of every shape the fast path and its fallbacks meet: short and
// long significands (beyond 19 digits and beyond 2^53), exponents inside and
// outside +-22, results that overflow or fall below the normal range, odd
// integers from 2^24 on (some exactly halfway between two floats), and decimals
// that round to such a midpoint in double (the double rounding case that must go
// to the exact parser).
std::vector<std::string> decimalTokens() {
    std::mt19937_64 rng(20251222);
    auto pick = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<uint64_t>(hi - lo + 1)); };
    std::vector<std::string> tokens;
    for (int i = 0; i < 20000; ++i) {
        std::string t;
        if (rng() % 4 == 0) t += rng() % 2 ? '-' : '+';
        const int digits = pick(1, 24);
        const int dot = pick(-1, digits); // -1: no point
        for (int d = 0; d < digits; ++d) {
            if (d == dot) t += '.';
            t += static_cast<char>('0' + rng() % 10);
        }
        if (dot == digits) t += '.';
        if (rng() % 2) {
            t += rng() % 2 ? 'e' : 'E';
            const int exponent = rng() % 3 ? pick(-22, 22) : pick(-60, 50);
            if (exponent >= 0 && rng() % 2) t += '+';
            t += std::to_string(exponent);
        }
        tokens.push_back(t);
    }
    for (int i = 0; i < 5000; ++i) {
        const uint64_t odd = ((static_cast<uint64_t>(1) << 24) + (rng() % (static_cast<uint64_t>(1) << 30))) | 1;
        tokens.push_back(std::to_string(odd));
        tokens.push_back(std::to_string(odd) + "e-" + std::to_string(pick(1, 12)));
    }
    char text[64];
    // Decimals next to a float midpoint that round to the midpoint in double: a
    // double-to-float conversion of them ties to even, which can be wrong.
    for (int i = 0; i < 5000; ++i) {
        const float f = static_cast<float>(
            std::ldexp(1.0 + static_cast<double>(rng() % (1u << 23)) / static_cast<double>(1u << 23), pick(-20, 20)));
        const double midpoint = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, INFINITY))) / 2;
        std::snprintf(text, sizeof text, i % 3 == 0 ? "%.15g" : (i % 3 == 1 ? "%.16g" : "%.17g"), midpoint);
        tokens.push_back(text);
    }
    for (int i = 0; i < 5000; ++i) { // printed floats, shortest and long forms
        uint32_t b = static_cast<uint32_t>(rng());
        float f;
        std::memcpy(&f, &b, sizeof f);
        if (!std::isfinite(f)) continue;
        std::snprintf(text, sizeof text, i % 2 ? "%.9g" : "%.17g", static_cast<double>(f));
        tokens.push_back(text);
    }
    return tokens;
}

} // namespace numbers

// scanFloat on a whole token gives strtof's float bit for bit (sign of zero and
// infinities included) and ends where strtof ends.
TEST(LoaderNumbers, DecimalsRoundLikeStrtof) {
    size_t wrong = 0;
    for (const std::string& t : numbers::decimalTokens()) {
        char* strtofEnd = nullptr;
        const float want = std::strtof(t.c_str(), &strtofEnd);
        float got = 12345.0f;
        const char* end = meshscan::scanFloat(t.data(), t.data() + t.size(), got);
        if (end != t.data() + (strtofEnd - t.c_str()) || numbers::bitsOf(got) != numbers::bitsOf(want)) {
            if (++wrong <= 10)
                ADD_FAILURE() << "\"" << t << "\": scanFloat " << got << " (" << (end ? end - t.data() : -1)
                              << " chars), strtof " << want << " (" << strtofEnd - t.c_str() << " chars)";
        }
    }
    EXPECT_EQ(wrong, 0u);
}

// scanInt takes what strtoll takes and refuses what does not fit in an int.
TEST(LoaderNumbers, IntegersMatchStrtollWithinInt) {
    std::mt19937_64 rng(7);
    std::vector<std::string> tokens = {"0", "-0", "+0", "2147483647", "2147483648", "-2147483648", "-2147483649",
                                       "99999999999", "0007", "-", "+", "+-1"};
    for (int i = 0; i < 20000; ++i) {
        std::string t = rng() % 3 == 0 ? (rng() % 2 ? "-" : "+") : "";
        const int digits = 1 + static_cast<int>(rng() % 12);
        for (int d = 0; d < digits; ++d) t += static_cast<char>('0' + rng() % 10);
        tokens.push_back(t);
    }
    for (const std::string& t : tokens) {
        char* strtollEnd = nullptr;
        const long long want = std::strtoll(t.c_str(), &strtollEnd, 10);
        const bool fits = strtollEnd != t.c_str() && want >= INT32_MIN && want <= INT32_MAX;
        int32_t got = 0;
        const char* end = meshscan::scanInt(t.data(), t.data() + t.size(), got);
        if (!fits) {
            EXPECT_EQ(end, nullptr) << t;
            continue;
        }
        ASSERT_NE(end, nullptr) << t;
        EXPECT_EQ(end - t.data(), strtollEnd - t.c_str()) << t;
        EXPECT_EQ(got, want) << t;
    }
}

} // namespace
