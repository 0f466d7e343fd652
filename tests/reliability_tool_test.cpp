// Bad arguments of the headless tool, one row per case: the exit status (0 done,
// 2 usage error, 1 mesh or output unusable), the one line on standard error, and
// for renders that go through, an image of the requested size whose every value
// is finite (read back from the PFM the tool writes).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/render_tool_run.h"
#include "tests/support/temp_dir.h"

using namespace meshtrace;

namespace fs = std::filesystem;

namespace {

// Binds the shared helper to one folder name, so the test body can declare a plain `TempDir dir;`.
// It hides the base's name inside this namespace, which is why the base is spelled out in full.
struct TempDir : testsupport::TempDir {
    TempDir() : testsupport::TempDir("meshtrace-tool-args") {}
};

using testsupport::readPfm;
using testsupport::runTool;
using testsupport::ToolRun;

// A unit cube with coordinates in [0, 1], written by the test.
std::string cubeMesh() {
    // Builds the mesh as text lines of the form "Vertex id  x y z" and "Face id  a b c". The
    // coordinates are integers, so std::to_string prints them exactly and no locale or rounding
    // can alter the file.
    std::string s;
    // Corners 1 to 4 go round the side z = 0 and corners 5 to 8 repeat that round at z = 1, so
    // corner n + 4 lies straight across from corner n. The faces below depend on this order.
    const int corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    for (int i = 0; i < 8; ++i) {
        // Ids in the file start at 1 while the array starts at 0: corner[0] is written as "Vertex
        // 1  0 0 0".
        s += "Vertex " + std::to_string(i + 1) + "  " + std::to_string(corner[i][0]) + " " +
             std::to_string(corner[i][1]) + " " + std::to_string(corner[i][2]) + "\n";
    }
    // Two triangles per side, given as 1-based vertex ids and wound counter-clockwise seen from
    // outside. For example 1, 3, 2 has the edges (1,1,0) and (1,0,0), whose cross product (0,0,-1)
    // points out of the side z = 0. Swapping two ids would turn that face's normal inwards.
    const int faces[12][3] = {{1, 3, 2}, {1, 4, 3}, {5, 6, 7}, {5, 7, 8}, {1, 2, 6}, {1, 6, 5},
                              {4, 8, 7}, {4, 7, 3}, {1, 5, 8}, {1, 8, 4}, {2, 3, 7}, {2, 7, 6}};
    for (int f = 0; f < 12; ++f) {
        s += "Face " + std::to_string(f + 1) + "  " + std::to_string(faces[f][0]) + " " + std::to_string(faces[f][1]) +
             " " + std::to_string(faces[f][2]) + "\n";
    }
    return s;
}

// An aggregate that the table fills by position, so a field inserted or moved here shifts the
// meaning of the values in the rows. New fields belong at the end, with a default.
struct ToolRow {
    // Becomes the last part of the test's name through rowName, so it must be unique in the table
    // and hold only letters, digits and underscores, as GoogleTest demands.
    const char* name;
    std::vector<std::string> args;  // "{MESH}" is the cube, "{DIR}" the test's folder
    // Also selects the checks: 0 adds the output options and reads the image back, while any other
    // value ends the test after the messages.
    int status;
    // 0: the whole of standard error; otherwise a piece of its one line.
    std::string err;
    // True compares standard error in full, final newline included, so an empty `err` then demands
    // silence. False looks for `err` as a substring; an empty one, as in TwoMeshes, matches any
    // text and leaves only the status, the single line and its prefix to be checked.
    bool wholeErr = false;
    // Rows that expect a failure leave these at 0; the test returns before it reads them.
    uint32_t width = 0, height = 0;  // of the image, for status 0
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ToolRow. Without it a failing row would be printed as a dump of bytes.
void PrintTo(const ToolRow& row, std::ostream* os) { *os << row.name; }
std::string rowName(const testing::TestParamInfo<ToolRow>& info) { return info.param.name; }

// The tail that usage errors share. It carries the newline, so a row that appends it can compare
// the whole line. Being a std::string, it also lets the rows join it to a literal with `+`.
const std::string USAGE = " (see --help)\n";

std::vector<ToolRow> toolRows() {
    // Several values sit right at a limit. A BIH depth of 65 is refused here and 64 is accepted
    // further down; 1e39 is a valid double but exceeds the largest float, about 3.4e38; 100000 x
    // 100000 x 3 is 3e10 floats against 2^30, about 1.07e9. When a limit or a message of the tool
    // changes, the rows that quote it must change too.
    return {
        // Usage errors: status 2, one line naming the value.
        {"ZeroWidth", {"-W", "0", "{MESH}"}, 2, "meshtrace-render: \"#x pixels\" must be at least 1" + USAGE, true},
        {"NegativeWidth", {"-W", "-5", "{MESH}"}, 2, "meshtrace-render: \"#x pixels\" must be at least 1" + USAGE, true},
        {"ZeroHeight", {"-H", "0", "{MESH}"}, 2, "meshtrace-render: \"#y pixels\" must be at least 1" + USAGE, true},
        {"NegativeHeight", {"--height", "-2147483648", "{MESH}"}, 2,
         "meshtrace-render: \"#y pixels\" must be at least 1" + USAGE, true},
        {"WidthBeyondInt", {"-W", "99999999999", "{MESH}"}, 2, "99999999999"},
        {"WidthNotANumber", {"-W", "wide", "{MESH}"}, 2, "wide"},
        {"HugeImage", {"-W", "100000", "-H", "100000", "{MESH}"}, 2,
         "meshtrace-render: \"#x pixels\" x \"#y pixels\" is too large: 100000 x 100000 x 3 floats must stay below "
         "2^30" + USAGE,
         true},
        {"NegativeDepth", {"--depth", "-1", "{MESH}"}, 2,
         "meshtrace-render: \"Max Ray Depth\" must not be negative" + USAGE, true},
        {"HugeDepth", {"--depth", "1000000", "{MESH}"}, 2,
         "meshtrace-render: \"Max Ray Depth\" must be at most 64" + USAGE, true},
        {"NegativeBihDepth", {"--bih-depth", "-1", "{MESH}"}, 2,
         "meshtrace-render: \"MaxBIHTreeDepth\" must not be negative" + USAGE, true},
        {"HugeBihDepth", {"--bih-depth", "65", "{MESH}"}, 2,
         "meshtrace-render: \"MaxBIHTreeDepth\" must be at most 64" + USAGE, true},
        {"NegativeLeafSize", {"--leaf-size", "-3", "{MESH}"}, 2,
         "meshtrace-render: \"Max Tri.In Leaf\" must not be negative" + USAGE, true},
        {"NegativeThreads", {"-j", "-1", "{MESH}"}, 2, "meshtrace-render: --threads must not be negative" + USAGE,
         true},
        {"UnknownMode", {"-m", "fast", "{MESH}"}, 2, "fast"},
        {"PlaneTooFewValues", {"--plane", "0,0.5,1.3", "{MESH}"}, 2,
         "meshtrace-render: --plane expects T,R,E,S (4 numbers separated by commas), got \"0,0.5,1.3\"" + USAGE, true},
        {"PlaneTooManyValues", {"--plane", "0,0.5,1.3,20,1", "{MESH}"}, 2,
         "meshtrace-render: --plane expects T,R,E,S (4 numbers separated by commas), got \"0,0.5,1.3,20,1\"" + USAGE,
         true},
        {"PlaneEmptyValue", {"--plane", "0,,1.3,20", "{MESH}"}, 2, "got \"0,,1.3,20\""},
        {"PlaneWords", {"--plane", "a,b,c,d", "{MESH}"}, 2, "got \"a,b,c,d\""},
        {"PlaneNaN", {"--plane", "nan,0.5,1.3,20", "{MESH}"}, 2, "got \"nan,0.5,1.3,20\""},
        {"PlaneInfinity", {"--plane", "0,0.5,inf,20", "{MESH}"}, 2, "got \"0,0.5,inf,20\""},
        {"PlaneTrailingComma", {"--plane", "0,0.5,1.3,20,", "{MESH}"}, 2, "got \"0,0.5,1.3,20,\""},
        {"ObjectOutOfFloatRange", {"--object", "0,0,1e39,1", "{MESH}"}, 2, "--object expects T,R,E,S"},
        {"WorldScaleWord", {"--world-scale", "big", "{MESH}"}, 2, "--world-scale expects S"},
        {"UnknownOption", {"--frobnicate", "{MESH}"}, 2, "frobnicate"},
        {"TwoMeshes", {"{MESH}", "{MESH}"}, 2, ""},
        {"OrthographicAlone", {"--ortho", "{MESH}"}, 2, "meshtrace-render: --ortho goes with --render-view or --fit" + USAGE,
         true},
        {"ViewSizeWithoutFit", {"--view-size", "400x300", "--render-view", "{MESH}"}, 2,
         "meshtrace-render: --view-size goes with --fit" + USAGE, true},
        {"ViewSizeZero", {"--fit", "--view-size", "0x300", "{MESH}"}, 2,
         "meshtrace-render: --view-size expects WxH, two whole numbers of at least 1 (the 3-D view in pixels), got "
         "\"0x300\"" + USAGE,
         true},
        {"ViewSizeOneNumber", {"--fit", "--view-size", "400", "{MESH}"}, 2, "got \"400\""},
        {"ViewSizeNegative", {"--fit", "--view-size", "400x-3", "{MESH}"}, 2, "got \"400x-3\""},
        {"ViewSizeWords", {"--fit", "--view-size", "widexhigh", "{MESH}"}, 2, "got \"widexhigh\""},
        {"ViewSizeBeyondRange", {"--fit", "--view-size", "99999999999x1", "{MESH}"}, 2, "got \"99999999999x1\""},
        // The comparison's and the heatmap's options.
        {"ModesWithoutCompare", {"--modes", "bih", "{MESH}"}, 2, "meshtrace-render: --modes goes with --compare" + USAGE,
         true},
        {"ModesUnknown", {"--compare", "--modes", "bih,fast", "{MESH}"}, 2,
         "meshtrace-render: --modes expects a comma-separated list of brute, bih, bvh, embree; got \"bih,fast\"" +
             USAGE,
         true},
        {"ModesEmpty", {"--compare", "--modes", "", "{MESH}"}, 2, "--modes expects a comma-separated list"},
        {"ModesTrailingComma", {"--compare", "--modes", "bih,", "{MESH}"}, 2, "got \"bih,\""},
        {"ModesTwice", {"--compare", "--modes", "bih,bvh,bih", "{MESH}"}, 2,
         "meshtrace-render: --modes names bih twice" + USAGE, true},
        {"RaysWithoutCompare", {"--rays", "all", "{MESH}"}, 2, "meshtrace-render: --rays goes with --compare" + USAGE,
         true},
        {"RaysUnknown", {"--compare", "--rays", "primary,glossy", "{MESH}"}, 2,
         "meshtrace-render: --rays expects a comma-separated list of primary, shadow, ao, diffuse, all; got "
         "\"primary,glossy\"" + USAGE,
         true},
        {"RaysEmpty", {"--compare", "--rays", "", "{MESH}"}, 2, "--rays expects a comma-separated list"},
        {"RaysTwice", {"--compare", "--rays", "ao,shadow,ao", "{MESH}"}, 2, "meshtrace-render: --rays names ao twice" + USAGE,
         true},
        {"RaysAllWithOthers", {"--compare", "--rays", "all,shadow", "{MESH}"}, 2,
         "meshtrace-render: --rays all names every set: give it alone, got \"all,shadow\"" + USAGE, true},
        {"RunsZero", {"--compare", "--runs", "0", "{MESH}"}, 2, "meshtrace-render: --runs must be at least 1, got 0" + USAGE,
         true},
        {"RunsNegative", {"--compare", "--runs", "-3", "{MESH}"}, 2, "--runs must be at least 1, got -3"},
        {"RunsNotANumber", {"--compare", "--runs", "many", "{MESH}"}, 2, "many"},
        {"RunsWithoutCompare", {"--runs", "5", "{MESH}"}, 2, "meshtrace-render: --runs goes with --compare" + USAGE, true},
        {"ReportWithoutCompare", {"--report", "{DIR}/r", "{MESH}"}, 2,
         "meshtrace-render: --report goes with --compare" + USAGE, true},
        {"ReportEmpty", {"--compare", "--report", "", "{MESH}"}, 2, "--report expects a folder"},
        {"HeatmapScaleZero", {"--heatmap", "{DIR}/h.png", "--heatmap-scale", "0", "{MESH}"}, 2,
         "meshtrace-render: --heatmap-scale expects a whole number of at least 1 (inner nodes + triangle tests per "
         "pixel), got \"0\"" + USAGE,
         true},
        {"HeatmapScaleNegative", {"--heatmap", "{DIR}/h.png", "--heatmap-scale", "-5", "{MESH}"}, 2, "got \"-5\""},
        {"HeatmapScaleFraction", {"--heatmap", "{DIR}/h.png", "--heatmap-scale", "2.5", "{MESH}"}, 2, "got \"2.5\""},
        {"HeatmapScaleWord", {"--heatmap", "{DIR}/h.png", "--heatmap-scale", "top", "{MESH}"}, 2, "got \"top\""},
        {"HeatmapScaleBeyondRange", {"--heatmap", "{DIR}/h.png", "--heatmap-scale", "99999999999999999999", "{MESH}"}, 2,
         "got \"99999999999999999999\""},
        {"HeatmapScaleAlone", {"--heatmap-scale", "10", "{MESH}"}, 2,
         "meshtrace-render: --heatmap-scale goes with --heatmap, --heatmap-legend or --compare --report" + USAGE, true},
        {"HeatmapScaleWithCompareWithoutReport", {"--compare", "--heatmap-scale", "10", "{MESH}"}, 2,
         "--heatmap-scale goes with"},
        {"HeatmapLegendOfThePreview", {"-m", "preview", "--heatmap-legend", "{DIR}/h.png", "{MESH}"}, 2,
         "meshtrace-render: --heatmap-legend needs a ray-traced mode: the preview casts no counted rays" + USAGE, true},
        {"HeatmapLegendWithCompare", {"--compare", "--heatmap-legend", "{DIR}/h.png", "{MESH}"}, 2,
         "--heatmap-legend does not apply"},
        // The mesh or an output cannot be used: status 1, one line.
        {"MissingMesh", {"{DIR}/no such.m"}, 1,
         "meshtrace-render: cannot open mesh file \"{DIR}/no such.m\": No such file or directory\n", true},
        {"MeshIsAFolder", {"{DIR}"}, 1, "meshtrace-render: cannot open mesh file \"{DIR}\": Is a directory\n", true},
        {"OutputInMissingFolder", {"-W", "4", "-H", "4", "-o", "{DIR}/missing/image.png", "{MESH}"}, 1,
         "meshtrace-render: cannot write image \"{DIR}/missing/image.png\": No such file or directory\n", true},
        {"OutputIsAFolder", {"-W", "4", "-H", "4", "-o", "{DIR}", "{MESH}"}, 1,
         "meshtrace-render: cannot write image \"{DIR}\": Is a directory\n", true},
        {"ReportInAPlainFile", {"--compare", "--report", "{MESH}/report", "{MESH}"}, 1,
         "meshtrace-render: cannot write report \"{MESH}/report\": Not a directory\n", true},
        {"HeatmapLegendInMissingFolder", {"-W", "4", "-H", "4", "--heatmap-legend", "{DIR}/missing/h.png", "{MESH}"}, 1,
         "meshtrace-render: cannot write heatmap \"{DIR}/missing/h.png\": No such file or directory\n", true},
        {"PfmInMissingFolder", {"-W", "4", "-H", "4", "--pfm", "{DIR}/missing/image.pfm", "{MESH}"}, 1,
         "meshtrace-render: cannot write PFM \"{DIR}/missing/image.pfm\": No such file or directory\n", true},
        // Extreme values that are allowed: the render goes through and its image is finite.
        {"OnePixel", {"-W", "1", "-H", "1", "{MESH}"}, 0, "", true, 1, 1},
        {"OneRow", {"-W", "37", "-H", "1", "-m", "brute", "{MESH}"}, 0, "", true, 37, 1},
        {"OneColumn", {"-W", "1", "-H", "23", "-m", "preview", "{MESH}"}, 0, "", true, 1, 23},
        {"DepthZero", {"-W", "8", "-H", "8", "--depth", "0", "{MESH}"}, 0, "", true, 8, 8},
        {"DepthAtBound", {"-W", "8", "-H", "8", "--depth", "64", "--object", "0.5,0.5,1.5,60", "{MESH}"}, 0, "",
         true, 8, 8},
        {"BihDepthZero", {"-W", "8", "-H", "8", "--bih-depth", "0", "{MESH}"}, 0, "", true, 8, 8},
        {"BihDepthAtBound", {"-W", "8", "-H", "8", "--bih-depth", "64", "--leaf-size", "0", "{MESH}"}, 0, "", true,
         8, 8},
        {"LeafSizeZero", {"-W", "8", "-H", "8", "--leaf-size", "0", "{MESH}"}, 0, "", true, 8, 8},
        {"LeafSizeHuge", {"-W", "8", "-H", "8", "--leaf-size", "2147483647", "{MESH}"}, 0, "", true, 8, 8},
        {"AllThreads", {"-W", "9", "-H", "31", "-j", "0", "{MESH}"}, 0, "", true, 9, 31},
        // Eta 0 and negative, shininess 0, transparency and reflectance above 1: odd surfaces, finite pixels.
        {"OddMaterials", {"-W", "8", "-H", "8", "--plane", "2,2,0,0", "--object", "1,-1,-1.5,0", "{MESH}"}, 0, "",
         true, 8, 8},
        // A world scaled through zero is singular: the mesh keeps its view matrices, the render still works.
        {"WorldScaledToZero", {"-W", "8", "-H", "8", "--world-scale", "-1", "--mesh-translate", "1,1,0", "{MESH}"}, 0,
         "meshtrace-render: the world transform is singular; the mesh keeps its previous view matrices\n", true, 8,
         8},
        {"MeshPathWithSpacesAndNonAscii", {"-W", "6", "-H", "5", "{DIR}/m\xC3\xA9sh with spaces \xE6\x97\xA5.m"}, 0,
         "", true, 6, 5},
        // The preview's projections at extreme shapes: one row, one column, in every mode's camera.
        {"TheViewInOneRow", {"-W", "31", "-H", "1", "--render-view", "-m", "bvh", "{MESH}"}, 0, "", true, 31, 1},
        {"TheViewOrthographicInOneColumn", {"-W", "1", "-H", "29", "--render-view", "--ortho", "-m", "brute", "{MESH}"},
         0, "", true, 1, 29},
        {"TheViewOrthographicPreview", {"-W", "12", "-H", "7", "--render-view", "--ortho", "-m", "preview", "{MESH}"}, 0,
         "", true, 12, 7},
        {"FittedForATallOrthographicView", {"-W", "5", "-H", "9", "--fit", "--view-size", "1x4000", "--ortho", "{MESH}"},
         0, "", true, 5, 9},
    };
}

// Works on its own copy of the text and is applied to the arguments as well as to the expected
// message, so both name the same paths.
std::string substitute(std::string text, const std::string& dir, const std::string& mesh) {
    // The keys are made std::string explicitly because the loop needs key.size(); a bare literal
    // would be deduced as a pointer.
    for (const auto& [key, value] : {std::pair{std::string("{DIR}"), dir}, std::pair{std::string("{MESH}"), mesh}}) {
        // The search resumes behind the inserted value, so a value that happened to contain its
        // own key could not loop for ever. With the folder "/tmp/t", "{DIR}/missing/h.png" is
        // replaced at 0 and the search goes on from 6.
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
            text.replace(at, key.size(), value);
        }
    }
    return text;
}

// Holds no state: what a row needs is local to the test body, so rows share nothing through the
// fixture.
class ToolArguments : public testing::TestWithParam<ToolRow> {};

// Writes the meshes, runs the tool once with the row's arguments, then checks status, standard
// error and standard output in turn, and for status 0 the image as well.
TEST_P(ToolArguments, ExitStatusMessageAndImage) {
    const ToolRow& row = GetParam();
    // Declared first so that it outlives everything below that uses a path inside the folder.
    TempDir dir;
    const std::string folder = dir.path().string();
    const std::string mesh = folder + "/cube.m";
    {
        // The stream is an unnamed temporary, destroyed at the end of the statement. That flushes
        // and closes the file before the tool opens it; a named stream would have to be closed by
        // hand.
        std::ofstream(mesh) << cubeMesh();
        // The same cube under the name that MeshPathWithSpacesAndNonAscii asks for; the bytes here
        // and in that row must stay identical. u8path reads them as UTF-8 whatever the native
        // encoding. A hex escape swallows all hex digits that follow it, so the characters right
        // after the escapes matter.
        std::ofstream(dir.path() / fs::u8path("m\xC3\xA9sh with spaces \xE6\x97\xA5.m")) << cubeMesh();
    }
    std::vector<std::string> args;
    for (const std::string& a : row.args) args.push_back(substitute(a, folder, mesh));
    // Rows that expect a failure run with their own arguments alone, so an added output option
    // cannot influence the error they provoke.
    const bool wantsImage = row.status == 0;
    const std::string pfm = folder + "/image.pfm";
    if (wantsImage) {
        // Inserted in front, which keeps the row's own arguments together and in their order, with
        // the mesh path still last.
        args.insert(args.begin(), {"--pfm", pfm, "-o", folder + "/image.png"});
    }

    const ToolRun run = runTool(args, dir.path());
    // 127 is the shell's status for a command it cannot find. Stopping here reports a missing tool
    // as such instead of as a wrong status and a wrong message.
    ASSERT_NE(run.status, 127) << "cannot run " << MESHTRACE_RENDER_TOOL;
    // An EXPECT, so that after a wrong status the message is still compared and both differences
    // show up in one run.
    EXPECT_EQ(run.status, row.status) << run.err;
    const std::string expected = substitute(row.err, folder, mesh);
    if (row.wholeErr) {
        EXPECT_EQ(run.err, expected);
    } else {
        EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
        // Counts newlines, so the message must also end in one: text without a final newline
        // counts 0 and fails, as does a second line.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line expected:\n" << run.err;
        if (row.status == 2) {
            // With a start position of 0, rfind can match only at the beginning, so this tests for
            // a prefix without searching the rest. Rows with wholeErr need no such check, since
            // their expected text already contains the prefix.
            EXPECT_EQ(run.err.rfind("meshtrace-render: ", 0), 0u) << run.err;
        }
    }
    if (row.status != 0) {
        // A refused run renders nothing: no count lines.
        EXPECT_EQ(run.out.find("# of Faces"), std::string::npos) << run.out;
        // Nothing below applies to a failed run: the PFM was not even requested, so reading it
        // back would be meaningless.
        return;
    }
    // Looks for the label with its padding and colon, so a change to the layout of the count lines
    // fails here too.
    EXPECT_NE(run.out.find("# of Faces    : "), std::string::npos) << run.out;
    const testsupport::Pfm image = readPfm(pfm);
    // Must come before the loop over the pixels: with no values the loop would count no bad ones
    // and the check for finite pixels would pass on a missing image.
    ASSERT_FALSE(image.pixels.empty()) << "no PFM written";
    // Width and height are checked apart, and rows such as 37 x 1 and 1 x 23 are not square, so
    // swapped dimensions cannot slip through.
    EXPECT_EQ(image.width, row.width);
    EXPECT_EQ(image.height, row.height);
    // Infinities and NaN are counted and reported once, which keeps a broken render from printing
    // a failure per channel value.
    size_t notFinite = 0;
    for (float v : image.pixels) notFinite += std::isfinite(v) ? 0 : 1;
    EXPECT_EQ(notFinite, 0u) << "of " << image.pixels.size() << " values";
    // Only the presence of the PNG is tested; its content is not read, since the values are judged
    // from the PFM.
    EXPECT_TRUE(fs::exists(folder + "/image.png"));
}

// Each row becomes a test of its own, for example
// Rows/ToolArguments.ExitStatusMessageAndImage/ZeroWidth, which can be picked with a filter.
// ValuesIn copies the rows, so passing a temporary vector is fine.
INSTANTIATE_TEST_SUITE_P(Rows, ToolArguments, testing::ValuesIn(toolRows()), rowName);

}  // namespace
