// The render job and the headless tool, on an EGL surfaceless context.
//
// In process: the job's console lines, the merged buffers, the materials it leaves, the
// texture it replaces, the validation that leaves the display alone. Out of process:
// build/meshtrace-render's exit statuses, its exact standard output, images that do not
// depend on the thread count, and BIH against brute force on the default cube and a
// sphere with default and rotated views.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scene/egl_context.h"
#include "scene/model.h"
#include "scene/scene_setup.h"
#include "trace/background_render.h"
#include "trace/embree_scene.h"
#include "trace/render_context.h"
#include "trace/render_cost.h"
#include "trace/render_job.h"
#include "trace/snapshot.h"
#include "tests/support/png_read.h"
#include "tests/support/render_tool_run.h"
#include "tests/support/temp_dir.h"
#include "tools/mesh_shapes.h"

using namespace meshtrace;

namespace fs = std::filesystem;

namespace {

// Resolved against the source tree that the build names, so the samples are found whatever the
// working directory. They may be absent: the one test that reads them checks first that each file
// exists.
const fs::path MODELS = fs::path(MESHTRACE_SOURCE_DIR) / "Models";

// A fresh folder per test, removed afterwards.
struct TempDir : testsupport::TempDir {
    TempDir() : testsupport::TempDir("meshtrace-render") {}
};

// A mesh of meshgen's generators with about `faces` faces, written as a .m file.
void writeShape(const fs::path& path, ShapeKind kind, size_t faces) {
    // Throwing ends the test at once with the writer's own reason. Otherwise the tool would run on
    // a mesh that is not there, and the failure would show up later as a wrong exit status.
    std::string error;
    if (!writeMeshFile(path.string(), makeShape(kind, faces, 0), {}, error))
        throw std::runtime_error("cannot write " + path.string() + ": " + error);
}

// The unit cube: 8 vertices and 12 faces, with corner normals.
void writeCube(const fs::path& path) { writeShape(path, ShapeKind::CUBE, 12); }

// The merged scene holds the floor's 98 faces as well: a sphere asked for with 2 * 16 * 24 = 768
// faces appears as 866 in the tables checked below.
void writeSphere(const fs::path& path, size_t faces) { writeShape(path, ShapeKind::SPHERE, faces); }

using testsupport::Pfm;
using testsupport::PngRgb;
using testsupport::readPngRgb;
using testsupport::readFile;
using testsupport::readPfm;
using testsupport::runTool;
using testsupport::ToolRun;

// ---------------------------------------------------------------------------------------
// The tool

TEST(RenderTool, DefaultRenderPrintsExactlyTheRenderLinesAndWritesIntoShots) {
    // Run without arguments, the tool looks for its mesh at Models/cube2.m below the working
    // directory, so the test lays a cube there under that name.
    TempDir dir;
    fs::create_directories(dir.path() / "Models");
    writeCube(dir.path() / "Models" / "cube2.m");
    const ToolRun r = runTool({}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole output has to match, so an extra line fails the test. The counts are those of the
    // merged scene: 12 cube faces and 98 floor faces make 110, 8 cube vertices and 64 floor
    // vertices make 72. The spelling "miliseconds" is what the tool prints and has to stay the
    // same here.
    EXPECT_TRUE(std::regex_match(r.out, std::regex("# of Faces    : 110\n"
                                                   "# of Vertices : 72\n"
                                                   "Time taken to build BIH Tree : [0-9.e+-]+ miliseconds\n"
                                                   "Time taken to render : [0-9.e+-]+ miliseconds\n"
                                                   "\n")))
        << r.out;
    EXPECT_EQ(r.err, "");
    // Each entry of the folder is counted, so a second file left beside the image fails the test
    // too.
    std::vector<fs::path> shots;
    for (const auto& e : fs::directory_iterator(dir.path() / "shots")) shots.push_back(e.path());
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_TRUE(std::regex_match(shots[0].filename().string(), std::regex("[0-9]{14}\\.png")));
}

// A mesh the reader mends (a face naming a vertex that does not exist is dropped): the
// render goes on, and standard error holds what the reader says of the file, once.
TEST(RenderTool, LoaderNotesOnAMendedMeshAppearOnce) {
    TempDir dir;
    const fs::path mesh = dir.path() / "mended.m";
    {
        // The block closes the stream at its end, which flushes the text to disk before the reader
        // and the tool open the file.
        std::ofstream out(mesh);
        out << "Vertex 1  0 0 0\nVertex 2  1 0 0\nVertex 3  0 1 0\nVertex 4  0 0 1\n"
               "Face 1  1 2 3\nFace 2  1 2 9\nFace 3  1 3 4\n";
    }
    // The expected notes come from the same reader, called here on the same path, so the test does
    // not repeat their wording and still holds when the wording changes.
    MeshData expected;
    std::ostringstream notes;
    ASSERT_TRUE(readMeshFile(mesh.string(), expected, notes));
    ASSERT_EQ(expected.faceCount, 2u);
    // With empty notes the comparison of standard error below would pass without showing anything.
    ASSERT_FALSE(notes.str().empty()) << "the reader reports the dropped face";

    const ToolRun r = runTool({"-W", "8", "-H", "8", "-o", (dir.path() / "m.png").string(), mesh.string()}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // Equality, not a search: notes printed twice, or another line beside them, would fail.
    EXPECT_EQ(r.err, notes.str());
    EXPECT_NE(r.out.find("# of Faces    : 100\n"), std::string::npos) << "2 mesh faces and the 98 of the floor\n"
                                                                      << r.out;
}

// The same cube goes through each mode, so the two count lines stay the same and only the timing
// lines between them and the closing blank line differ. The preview has none, hence its empty
// pattern.
TEST(RenderTool, ModesPrintTheirOwnTimingLines) {
    TempDir dir;
    writeCube(dir.path() / "cube.m");
    struct Case {
        const char* mode;
        const char* timings;
    };
    const Case cases[] = {
        {"preview", ""},
        {"brute", "Time taken to render : [0-9.e+-]+ miliseconds\n"},
        {"bih", "Time taken to build BIH Tree : [0-9.e+-]+ miliseconds\nTime taken to render : [0-9.e+-]+ miliseconds\n"},
        {"bvh", "Time taken to build BVH : [0-9.e+-]+ miliseconds\nTime taken to render : [0-9.e+-]+ miliseconds\n"},
        {"embree",
         "Time taken to build Embree scene : [0-9.e+-]+ miliseconds\nTime taken to render : [0-9.e+-]+ miliseconds\n"},
    };
    for (const Case& c : cases) {
        // Without Embree the mode counts as a wrong argument: status 2, nothing on standard
        // output, and the message that says Embree is missing.
        if (std::string(c.mode) == "embree" && !embreeAvailable()) {
            // A build without Embree refuses the mode before any render, in one line.
            const ToolRun r = runTool({"-m", c.mode, "-W", "40", "-H", "30", "-o", "x.png", "cube.m"}, dir.path());
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(embreeMissingMessage()), std::string::npos) << r.err;
            continue;
        }
        const ToolRun r = runTool({"-m", c.mode, "-W", "40", "-H", "30", "-o", "x.png", "cube.m"}, dir.path());
        ASSERT_EQ(r.status, 0) << c.mode << ": " << r.err;
        // The mode's pattern is set between the fixed counts and the final blank line. As the
        // whole output must match, a timing line that belongs to another mode is caught as well.
        EXPECT_TRUE(std::regex_match(
            r.out, std::regex(std::string("# of Faces    : 110\n# of Vertices : 72\n") + c.timings + "\n")))
            << c.mode << ":\n" << r.out;
    }
}

TEST(RenderTool, ExitStatusAndOneLineOnStandardError) {
    TempDir dir;
    writeCube(dir.path() / "cube.m");
    // An ordinary file stands where the unwritable cases below need a folder, so creating
    // plain-file/x.png fails even for a user who may write anywhere. The temporary stream closes
    // at the end of the statement.
    std::ofstream(dir.path() / "plain-file") << "x";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* errorPart;
    };
    // Status 1 stands for a file that cannot be read or written, 2 for an argument that is
    // refused. A value that begins with a dash is joined to its option by "=", so that it cannot
    // be taken for an option itself. The large image has 32768 * 10923 * 3 = 1 073 774 592 floats,
    // just above 2^30 = 1 073 741 824.
    const Case cases[] = {
        {"missing mesh", {"no-such.m"}, 1, "no-such.m"},
        {"mesh is a folder", {"."}, 1, "cannot open"},
        {"unknown option", {"--bogus", "cube.m"}, 2, "--bogus"},
        {"bad mode", {"-m", "fast", "cube.m"}, 2, "fast"},
        {"zero width", {"-W", "0", "cube.m"}, 2, "\"#x pixels\""},
        {"zero height", {"-H", "0", "cube.m"}, 2, "\"#y pixels\""},
        {"image too large", {"-W", "32768", "-H", "10923", "cube.m"}, 2, "2^30"},
        {"negative depth", {"--depth=-1", "cube.m"}, 2, "\"Max Ray Depth\""},
        {"depth too deep", {"--depth", "65", "cube.m"}, 2, "\"Max Ray Depth\""},
        {"negative BIH depth", {"--bih-depth=-3", "cube.m"}, 2, "\"MaxBIHTreeDepth\""},
        {"negative leaf size", {"--leaf-size=-1", "cube.m"}, 2, "\"Max Tri.In Leaf\""},
        {"negative threads", {"-j=-2", "cube.m"}, 2, "--threads"},
        {"plane needs four numbers", {"--plane", "0,0.5,1.3", "cube.m"}, 2, "--plane"},
        {"object values must be numbers", {"--object", "a,b,c,d", "cube.m"}, 2, "--object"},
        {"rotation needs two numbers", {"--world-rotate", "10", "cube.m"}, 2, "--world-rotate"},
        {"unwritable output", {"-o", "plain-file/x.png", "-W", "8", "-H", "8", "cube.m"}, 1, "plain-file/x.png"},
        {"unwritable PFM", {"--pfm", "plain-file/x.pfm", "-o", "x.png", "-W", "8", "-H", "8", "cube.m"}, 1, "x.pfm"},
    };
    for (const Case& c : cases) {
        const ToolRun r = runTool(c.args, dir.path());
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        // Exactly one line break: neither a usage text nor a second message may follow the error.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
        // Only the telling part of the message is looked for, such as the file or the option at
        // fault, which leaves the rest of the wording free.
        EXPECT_NE(r.err.find(c.errorPart), std::string::npos) << c.name << ": " << r.err;
    }
}

TEST(RenderTool, HelpAndVersion) {
    TempDir dir;
    const ToolRun help = runTool({"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    // The names are searched for anywhere in the text, so the help's layout and order are free. An
    // option added to the tool is checked here only once it is added to this list.
    for (const char* option : {"MESH", "--output", "--pfm", "--mode", "--width", "--height", "--depth", "--bih-depth",
                               "--leaf-size", "--threads", "--plane", "--object", "--world-rotate",
                               "--world-translate", "--world-scale", "--mesh-rotate", "--mesh-translate",
                               "--export-obj", "--stats", "--heatmap", "--heatmap-legend", "--heatmap-scale", "--fit",
                               "--compare", "--modes", "--rays", "--runs", "--report", "--csv", "--brute", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    const ToolRun version = runTool({"--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("meshtrace-render [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.out;
    // Neither call may start a render: a default render would have left its image in a shots
    // folder here.
    EXPECT_FALSE(fs::exists(dir.path() / "shots"));
}

TEST(RenderTool, ImageDoesNotDependOnTheThreadCount) {
    TempDir dir;
    writeSphere(dir.path() / "sphere.m", 2 * 16 * 24);
    for (const char* mode : {"bih", "brute", "bvh"}) {
        std::vector<float> reference;
        // The single-threaded image comes first and becomes the reference; the other three runs of
        // the same mode are held against it. The reference is declared inside the mode loop, so
        // modes are not compared with each other here.
        for (const char* threads : {"1", "2", "8", "0"}) {  // 0: all hardware threads
            const ToolRun r = runTool({"-m", mode, "-j", threads, "-W", "96", "-H", "80", "--world-rotate", "20,-35",
                                   "--pfm", "img.pfm", "-o", "img.png", "sphere.m"},
                                  dir.path());
            ASSERT_EQ(r.status, 0) << r.err;
            // The PFM is compared, not the PNG, because its floats keep small differences that
            // rounding to bytes would hide.
            const Pfm image = readPfm(dir.path() / "img.pfm");
            // The sizes are asserted before the pixels are compared, because memcmp below takes
            // its length from the reference alone.
            ASSERT_EQ(image.width, 96u);
            ASSERT_EQ(image.height, 80u);
            if (reference.empty()) {
                reference = image.pixels;
            } else {
                // The comparison is of bits, stricter than comparing floats: even 0.0 against -0.0
                // would count as a difference.
                EXPECT_EQ(std::memcmp(reference.data(), image.pixels.data(), reference.size() * sizeof(float)), 0)
                    << mode << " with " << threads << " threads";
            }
        }
    }
}

// The tracers differ only on ties at equal distance (which face the BIH's or the BVH's
// order meets first on a shared edge) and on shadow rays that graze a face next to the
// shaded one; Embree, with its own triangle test, also where a ray grazes an edge, and it
// is held to differences of more than 1/255.
TEST(RenderTool, BihBvhAndEmbreeAgreeWithBruteForceOnTheSampleMeshes) {
    TempDir dir;
    writeSphere(dir.path() / "sphere.m", 2 * 24 * 40);
    // The view holds extra command-line options; an empty list gives the tool's default view.
    struct Case {
        std::string name;
        fs::path mesh;
        std::vector<std::string> view;
    };
    std::vector<Case> cases = {
        {"generated sphere, default", dir.path() / "sphere.m", {}},
        {"generated sphere, rotated", dir.path() / "sphere.m", {"--world-rotate", "25,30", "--mesh-rotate", "40,-30"}},
        {"generated sphere, moved", dir.path() / "sphere.m",
         {"--world-translate", "0.2,0,1", "--world-scale", "0.5", "--mesh-translate", "0.3,0.2,0"}},
    };
    // The samples are optional. A missing one is named in the log and left out, so the test still
    // runs on the generated sphere's three views.
    for (const char* sample : {"cube2", "sphere", "torus"}) {
        const fs::path mesh = MODELS / (std::string(sample) + ".m");
        if (!fs::exists(mesh)) {
            std::printf("%s not found: not compared\n", mesh.c_str());
            continue;
        }
        cases.push_back({std::string(sample) + ", default view", mesh, {}});
        cases.push_back({std::string(sample) + ", rotated", mesh, {"--world-rotate", "25,30", "--mesh-rotate", "30,45"}});
    }
    // Each call overwrites the same img.pfm and reads it back at once, so the renders have to run
    // one after another. The exit status is checked with EXPECT because the ASSERT macros return
    // without a value, which a function that returns pixels cannot do.
    auto render = [&](const Case& c, const char* mode) {
        std::vector<std::string> args = {"-m", mode, "-j", "8", "-W", "120", "-H", "120", "--pfm", "img.pfm",
                                         "-o", "img.png", c.mesh.string()};
        args.insert(args.end(), c.view.begin(), c.view.end());
        const ToolRun r = runTool(args, dir.path());
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        return readPfm(dir.path() / "img.pfm").pixels;
    };
    // The tolerance applies to each colour channel on its own, not to their sum.
    struct Mode {
        const char* mode;
        const char* name;
        float tolerance;
    };
    const Mode modes[] = {{"bih", "BIH", 1e-4f}, {"bvh", "BVH", 1e-4f}, {"embree", "Embree", 1.0f / 255.0f}};
    // Brute force is rendered once for each case and serves as the reference of the other modes,
    // since it is the slowest of them to repeat.
    for (const Case& c : cases) {
        const std::vector<float> brute = render(c, "brute");
        for (const Mode& m : modes) {
            if (std::string(m.mode) == "embree" && !embreeAvailable()) continue;
            const std::vector<float> image = render(c, m.mode);
            ASSERT_EQ(image.size(), brute.size()) << c.name;
            size_t differing = 0;
            // A pixel counts as differing once, whether one channel or all three are off. A NaN in
            // either image also counts, because a comparison with NaN is false and clears the
            // flag.
            for (size_t p = 0; p < image.size(); p += 3) {
                bool same = true;
                for (size_t k = 0; k < 3; ++k) same = same && std::fabs(image[p + k] - brute[p + k]) <= m.tolerance;
                differing += same ? 0 : 1;
            }
            // At 120 x 120 there are 14 400 pixels, so the bound of 0.001 allows 14 that differ
            // (0.00097) and refuses 15 (0.00104).
            const double share = static_cast<double>(differing) / static_cast<double>(image.size() / 3);
            // The share is printed for passing cases as well, so that a slow drift towards the
            // bound can be seen in the log.
            std::printf("[ %s vs brute force ] %-26s %.4f %% of pixels differ\n", m.name, c.name.c_str(),
                        100.0 * share);
            EXPECT_LE(share, 0.001) << m.name << ", " << c.name;
        }
    }
}


// --stats prints, after the render's own lines (unchanged), the table of rays and cost
// per ray by kind; Embree's rays with the line that says it counts nothing else.
TEST(RenderTool, StatsPrintTheCostPerRayAfterTheRenderLines) {
    TempDir dir;
    writeSphere(dir.path() / "sphere.m", 2 * 16 * 24);
    // One line of the table after its name: the count of rays, then the averages per ray of inner
    // nodes, leaves and triangle tests, each with exactly two decimals.
    const std::string row = " +[0-9]+ +[0-9]+\\.[0-9]{2} +[0-9]+\\.[0-9]{2} +[0-9]+\\.[0-9]{2}\n";
    // The parentheses around the mode are escaped because they would otherwise form a group and
    // not match the printed ones. The same row pattern serves all four kinds of ray.
    const std::string table = "Cost per ray \\(BVH\\):\nrays +count +inner nodes +leaves +triangle tests\nprimary" + row +
                              "shadow" + row + "secondary" + row + "all" + row;
    const ToolRun r = runTool({"-m", "bvh", "--stats", "-W", "24", "-H", "16", "-o", "x.png", "sphere.m"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The render's own lines come first and end with their blank line; only then may the table
    // begin. Because the whole output is matched, the table must also be the last thing printed.
    EXPECT_TRUE(std::regex_match(r.out, std::regex("# of Faces    : [0-9]+\n# of Vertices : [0-9]+\n"
                                                   "Time taken to build BVH : [0-9.e+-]+ miliseconds\n"
                                                   "Time taken to render : [0-9.e+-]+ miliseconds\n\n" +
                                                   table)))
        << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\nprimary +384 "))) << "24 x 16 primary rays\n" << r.out;

    const ToolRun brute = runTool({"-m", "brute", "--stats", "-W", "8", "-H", "8", "-o", "x.png", "sphere.m"}, dir.path());
    ASSERT_EQ(brute.status, 0) << brute.err;
    // Brute force has no tree, so its node and leaf columns hold dashes. Each of the 8 x 8 = 64
    // primary rays tests the same number of faces, so their average is a whole number and ends in
    // .00.
    EXPECT_TRUE(std::regex_search(brute.out, std::regex("\nprimary +64 +- +- +[0-9]+\\.00\n"))) << brute.out;

    // Embree keeps only the count of rays: all three averages are dashes, and a line of its own
    // explains why.
    if (embreeAvailable()) {
        const ToolRun e = runTool({"-m", "embree", "--stats", "-W", "8", "-H", "8", "-o", "x.png", "sphere.m"}, dir.path());
        ASSERT_EQ(e.status, 0) << e.err;
        EXPECT_TRUE(std::regex_search(e.out, std::regex("\nprimary +64 +- +- +-\n"))) << e.out;
        EXPECT_NE(e.out.find(noCountsLine() + "\n"), std::string::npos) << e.out;
    }
}

// --heatmap writes W x H pixels in turbo colours: the costliest pixel at the top of the
// scale, the pixels whose rays miss the BIH's scene box (no node, no test) at its bottom;
// the line gives the top. Modes without counts are refused before any render.
TEST(RenderTool, HeatmapIsWrittenAtTheImageSizeWithTheScaleEndsInIt) {
    TempDir dir;
    writeSphere(dir.path() / "sphere.m", 2 * 16 * 24);
    const ToolRun r = runTool({"-m", "bih", "--heatmap", "heat.png", "-W", "40", "-H", "30", "--world-rotate", "0,30",
                               "-o", "x.png", "sphere.m"},
                              dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The match refers to the characters of r.out and does not copy them, so r has to outlive m.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m,
                                  std::regex("\nCost heatmap: top of scale ([0-9]+) per pixel \\(inner nodes \\+ "
                                             "triangle tests\\)\n$")))
        << r.out;
    EXPECT_GT(std::stoull(m[1]), 0u);
    const PngRgb heat = readPngRgb(dir.path() / "heat.png");
    ASSERT_EQ(heat.width, 40u);
    ASSERT_EQ(heat.height, 30u);
    // The expected colours go through the same rounding to bytes as an image channel, so they can
    // be compared exactly with what the PNG holds.
    auto bytesOf = [](const Colour& c) {
        return std::vector<uint8_t>{channelByte(c.r), channelByte(c.g), channelByte(c.b)};
    };
    // The two ends of the scale, 0 for a pixel that cost nothing and 1 for one that reaches the
    // top.
    const std::vector<uint8_t> low = bytesOf(turboColour(0.0f)), high = bytesOf(turboColour(1.0f));
    size_t lows = 0, highs = 0;
    // Exact colours are counted, not near ones, so a pixel only close to an end of the scale adds
    // nothing to either count.
    for (size_t p = 0; p < heat.rgb.size(); p += 3) {
        const std::vector<uint8_t> px(heat.rgb.begin() + p, heat.rgb.begin() + p + 3);
        lows += px == low ? 1 : 0;
        highs += px == high ? 1 : 0;
    }
    EXPECT_GE(highs, 1u);
    EXPECT_GE(lows, 1u);
    // The top row of the file is the top of the view: the sky above the floor, outside
    // the scene box.
    EXPECT_TRUE(std::equal(low.begin(), low.end(), heat.rgb.begin())) << "top-left pixel";

    // These two modes give no cost to draw. The refusal must come before any work, so there is no
    // output and no file, and the message has to name the option.
    for (const char* mode : {"preview", "embree"}) {
        const ToolRun refused = runTool({"-m", mode, "--heatmap", "h2.png", "-W", "8", "-H", "8", "sphere.m"}, dir.path());
        EXPECT_EQ(refused.status, 2) << mode;
        EXPECT_EQ(refused.out, "");
        EXPECT_NE(refused.err.find("--heatmap"), std::string::npos) << refused.err;
        EXPECT_FALSE(fs::exists(dir.path() / "h2.png"));
    }
}

// --heatmap-scale fixes the top (costlier pixels take its colour, and a line says how many);
// --heatmap-legend is the same heatmap with the bar and its numbers to its right.
TEST(RenderTool, HeatmapScaleFixesTheTopAndTheLegendAddsTheBar) {
    TempDir dir;
    writeSphere(dir.path() / "sphere.m", 2 * 16 * 24);
    // The same arguments end each command line below, so the pixels cost the same in each run and
    // only the scale changes between the images.
    const std::vector<std::string> view = {"-m", "bvh", "-W", "40", "-H", "30", "--world-rotate", "0,30", "-o",
                                           "x.png", "sphere.m"};
    std::vector<std::string> free = {"--heatmap", "free.png"};
    free.insert(free.end(), view.begin(), view.end());
    // The first run picks its own scale, whose top is the cost of the costliest pixel. The two
    // fixed scales are derived from that number, not from a constant that a change of the tree
    // would make stale.
    const ToolRun own = runTool(free, dir.path());
    ASSERT_EQ(own.status, 0) << own.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(own.out, m, std::regex("top of scale ([0-9]+) per pixel"))) << own.out;
    const uint64_t costliest = std::stoull(m[1]);
    // Above 4, halving with integers still leaves at least 2, a usable top below the costliest.
    // With a costliest pixel of 41 the two tops are 82 and 20.
    ASSERT_GT(costliest, 4u);

    // Twice the costliest: the same heatmap's colours at half the scale's height; half the
    // costliest: the costlier pixels clipped to the top, and counted.
    for (const uint64_t top : {2 * costliest, costliest / 2}) {
        SCOPED_TRACE("top " + std::to_string(top));
        std::vector<std::string> args = {"--heatmap", "fixed.png", "--heatmap-legend", "legend.png", "--heatmap-scale",
                                         std::to_string(top)};
        args.insert(args.end(), view.begin(), view.end());
        const ToolRun r = runTool(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Cost heatmap: top of scale " + std::to_string(top) + " per pixel"), std::string::npos)
            << r.out;
        // Only the halved top lies below the costliest pixel; at the doubled one nothing is cut
        // off.
        const bool clipped = top < costliest;
        // Checked both ways: the line has to be there when pixels are clipped and has to be
        // missing when none are. The pattern accepts the singular and the plural, since the number
        // of clipped pixels is not fixed.
        EXPECT_EQ(std::regex_search(r.out, std::regex("Cost heatmap: [0-9]+ pixels? costs? more than the top, drawn at "
                                                      "its colour \\(the costliest " +
                                                      std::to_string(costliest) + "\\)\n")),
                  clipped)
            << r.out;
        const PngRgb fixed = readPngRgb(dir.path() / "fixed.png");
        const PngRgb legend = readPngRgb(dir.path() / "legend.png");
        ASSERT_EQ(fixed.width, 40u);
        ASSERT_EQ(fixed.height, 30u);
        ASSERT_GT(legend.width, 60u);
        ASSERT_EQ(legend.height, 32u) << "a heatmap this small stands at the top of a taller legend";
        const Colour high = turboColour(1.0f);
        const std::vector<uint8_t> highBytes = {channelByte(high.r), channelByte(high.g), channelByte(high.b)};
        size_t atTop = 0;
        for (uint32_t y = 0; y < 30; ++y) {
            for (uint32_t x = 0; x < 40; ++x) {
                // The two images have rows of different length, so the same pixel sits at
                // different offsets. Pixel x = 3, y = 2 starts at byte (2 * 40 + 3) * 3 = 249 of
                // the heatmap, while the legend's offset uses its own width.
                const uint8_t* f = &fixed.rgb[(size_t{y} * 40 + x) * 3];
                const uint8_t* l = &legend.rgb[(size_t{y} * legend.width + x) * 3];
                ASSERT_TRUE(std::equal(f, f + 3, l)) << "the legend holds the heatmap at " << x << ", " << y;
                atTop += std::equal(highBytes.begin(), highBytes.end(), f) ? 1 : 0;
            }
        }
        if (clipped) {
            // The costliest pixel alone would give 1. More than one shows that cheaper pixels
            // above the lowered top take its colour too.
            EXPECT_GT(atTop, 1u);
        } else {
            EXPECT_EQ(atTop, 0u) << "nothing reaches twice the costliest";
        }
        // The bar's top row is the top's colour, right of the heatmap.
        const uint8_t* barTop = &legend.rgb[(size_t{0} * legend.width + 40 + 6 + 2) * 3];
        EXPECT_TRUE(std::equal(highBytes.begin(), highBytes.end(), barTop));
    }
}

// The fields of a CSV file, one vector per line.
std::vector<std::vector<std::string>> readCsv(const fs::path& path) {
    // A file that is missing or empty gives no rows and no error here, so callers assert the
    // number of rows before they index into them.
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        size_t start = 0;
        // Each comma ends a field, and the text after the last comma is added behind the loop, so
        // empty fields are kept: "a,,b" gives three fields and "a," gives two. Quotes have no
        // special meaning, so a value may not contain a comma.
        for (size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1)
            fields.push_back(line.substr(start, comma - start));
        fields.push_back(line.substr(start));
        rows.push_back(fields);
    }
    return rows;
}

// --compare: one row per ray-traced mode of this build, brute force the reference of
// the others' differing pixels (none here, beyond 1/255, on a small sphere), each time a
// median with its spread; one row per structure with its tree; the CSV holds the same
// rows with the same figures.
TEST(RenderTool, CompareTablesHaveOneRowPerModeAndTheCsvTheSameRows) {
    TempDir dir;
    writeSphere(dir.path() / "sphere.m", 2 * 16 * 24);
    const ToolRun r =
        runTool({"--compare", "--csv", "table.csv", "-W", "48", "-H", "40", "-j", "2", "sphere.m"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The patterns are built up in steps: a plain figure, a median with its spread, and then whole
    // table rows. A dash is allowed where some mode has no such figure.
    const std::string number = "[0-9]+\\.[0-9]+";
    // The sign takes more than one byte in UTF-8. Written as plain text it is matched byte after
    // byte; inside square brackets it would be taken for separate characters.
    const std::string timed = number + " \u00b1" + number;
    const std::string row = " +(" + timed + "|-) +" + timed + " +" + timed + " +(" + number + "|-) +(" + number +
                            "|-) +(" + number + "|-) +(reference|" + number + " %)\n";
    // One row of the second table, which describes the structures. The figures a mode may lack
    // accept a dash, while the bytes per face must be a number in each row: brute force shows 0.0
    // there.
    const std::string structure = " +([0-9]+|-) +([0-9]+|-) +([0-9]+|-) +(" + number + "|-) +([0-9]+|-) +" + number +
                                  " +(" + number + "|-)\n";
    // A build without Embree says so first, in one line, and has no Embree row.
    auto literal = [](const std::string& text) {
        // Puts a backslash before each character that has a meaning in a regular expression, so
        // that a message can be set into a pattern as it stands: "a.b" becomes "a\.b". In the
        // replacement, $& stands for the character found.
        return std::regex_replace(text, std::regex("[.^$|()\\[\\]{}*+?\\\\/]"), "\\$&");
    };
    std::string expected = embreeAvailable() ? "" : literal(embreeMissingMessage()) + "\n";
    // The 866 faces are the sphere's 768 and the floor's 98.
    expected += "Compare: 866 faces, 48 x 40 pixels, 2 threads\nmode +build ms +render ms +Mrays/s +inner nodes "
                "+leaves +triangle tests +pixels differing\n +per ray +per ray +per ray +from brute force\n"
                "brute force" + row + "BIH" + row + "BVH" + row;
    if (embreeAvailable()) expected += "Embree" + row;
    // The explanatory lines are matched only by their beginning and the part that gives the number
    // of runs; [^\n]* skips the rest of the line without running into the next one.
    expected += "render ms: [^\n]* median of 3 runs after a warm-up[^\n]*\n\nStructures; SAH cost: [^\n]*\n"
                "mode +inner nodes +leaves +depth +faces per leaf +largest leaf +bytes per +SAH cost\n[^\n]*\n"
                "brute force" + structure + "BIH" + structure + "BVH" + structure;
    if (embreeAvailable()) {
        expected += "Embree" + structure;
        expected += literal(noCountsLine() + "; its bytes are what its device allocated") + "\n";
    }
    EXPECT_TRUE(std::regex_match(r.out, std::regex(expected))) << r.out;
    // The general row pattern would let a dash or a figure pass in several columns. This one pins
    // down brute force: no build time, no nodes, no leaves, and itself the reference.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\nbrute force +- +" + timed + " +" + timed + " +- +- +" + number +
                                                    " +reference\n")))
        << r.out;
    // Brute force's SAH cost is one test per face; the trees' are far below it.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\nbrute force +- +- +- +- +- +0\\.0 +866\\.00\n"))) << r.out;
    EXPECT_FALSE(fs::exists(dir.path() / "shots")) << "no image is written";

    const auto csv = readCsv(dir.path() / "table.csv");
    // The header and one row for each mode: three modes, or four with Embree.
    ASSERT_EQ(csv.size(), embreeAvailable() ? 5u : 4u);
    ASSERT_EQ(csv[0].size(), 24u);
    EXPECT_EQ(std::vector<std::string>(csv[0].begin(), csv[0].begin() + 8),
              (std::vector<std::string>{"mode", "build_ms", "render_ms", "mrays_per_s", "inner_nodes_per_ray",
                                        "triangle_tests_per_ray", "bytes_per_face", "differing_pixels_percent"}))
        << "the first columns keep their places";
    // Finds a column by its name in the header, so the later columns may move. The name has to be
    // there: an unknown one gives 24, which is past the last field.
    auto column = [&](const char* name) {
        return static_cast<size_t>(std::find(csv[0].begin(), csv[0].end(), name) - csv[0].begin());
    };
    EXPECT_EQ(csv[1][0], "brute force");
    EXPECT_EQ(csv[2][0], "BIH");
    EXPECT_EQ(csv[3][0], "BVH");
    // Starts at 1 to pass over the header. Only columns that each mode fills are turned into
    // numbers here, since std::stod throws on an empty field.
    for (size_t k = 1; k < csv.size(); ++k) {
        ASSERT_EQ(csv[k].size(), 24u) << k;
        EXPECT_GT(std::stod(csv[k][2]), 0.0) << "render ms of " << csv[k][0];
        EXPECT_GT(std::stod(csv[k][3]), 0.0) << "Mrays/s of " << csv[k][0];
        // In 48 x 40 = 1920 pixels, 0.1 percent leaves room for one differing pixel (0.052 %) but
        // not for two (0.104 %). The reference has a number in this column too, not the word that
        // the printed table shows.
        EXPECT_LE(std::stod(csv[k][7]), 0.1) << "differing percent of " << csv[k][0];
        EXPECT_EQ(csv[k][column("rays")], "render");
        EXPECT_EQ(csv[k][column("runs")], "3");
        EXPECT_GE(std::stod(csv[k][column("render_ms_spread")]), 0.0);
    }
    // A figure that a mode does not have is an empty field in the CSV, where the printed table has
    // a dash.
    EXPECT_EQ(csv[1][1], "") << "brute force has no build";
    EXPECT_EQ(csv[1][4], "") << "nor nodes";
    // Every face for every closest-hit ray; a shadow ray stops at its first opaque blocker.
    EXPECT_LE(std::stod(csv[1][5]), 866.0);
    // The average covers all rays of the render. Shadow rays that stop early pull it below 866,
    // and the lower bound shows that most of the tests are still counted.
    EXPECT_GT(std::stod(csv[1][5]), 700.0);
    EXPECT_EQ(csv[1][column("sah_cost")], "866.000");
    EXPECT_GT(std::stod(csv[2][6]), 0.0) << "the BIH's bytes";
    // Rows 2 and 3 are the BIH and the BVH, whose trees this test describes by their figures.
    // Embree's row is left out, as its pattern above lets those columns be dashes.
    for (const size_t k : {size_t{2}, size_t{3}}) {
        EXPECT_GT(std::stoi(csv[k][column("tree_inner_nodes")]), 0) << csv[k][0];
        EXPECT_GT(std::stoi(csv[k][column("tree_depth")]), 0) << csv[k][0];
        EXPECT_LT(std::stod(csv[k][column("sah_cost")]), 200.0) << csv[k][0];
        EXPECT_EQ(std::stoull(csv[k][column("ray_count")]), std::stoull(csv[1][column("ray_count")]))
            << "every mode casts the same rays";
    }

    // The first two use options that need --compare without giving it; the other three give
    // --compare together with an option for a single render. Each is a wrong argument and ends
    // with status 2 and one line.
    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{"--csv", "t.csv", "sphere.m"}, {"--brute", "sphere.m"},
          {"--compare", "-o", "x.png", "sphere.m"}, {"--compare", "-m", "bih", "sphere.m"},
          {"--compare", "--stats", "sphere.m"}}) {
        const ToolRun refused = runTool(wrong, dir.path());
        EXPECT_EQ(refused.status, 2) << wrong[0] << " " << wrong[1];
        EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    }
}

// --modes: only the modes named, in their order, the first the reference of the ray
// sets' differing rays; --rays: a row per set and mode, set by set; --runs: the count of
// timed runs. The CSV holds every row.
TEST(RenderTool, CompareModesAndRaySetsAreTheNamedOnesInTheirOrder) {
    TempDir dir;
    writeSphere(dir.path() / "sphere.m", 2 * 8 * 12);
    // The BVH is named before brute force, against the usual order, so that the test can tell the
    // order asked for from the default one.
    const ToolRun r = runTool({"--compare", "--modes", "bvh,brute", "--rays", "shadow,primary", "--runs", "2", "--csv",
                               "t.csv", "-W", "12", "-H", "10", "-j", "2", "sphere.m"},
                              dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("BIH"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\nEmbree"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(embreeMissingMessage()), std::string::npos) << "Embree was not asked for\n" << r.out;
    // In the table of renders brute force stays the reference of the pixels even when it is named
    // second. The first mode named is the reference only in the tables of the ray sets.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\nBVH [^\n]* 0\\.000 %\nbrute force [^\n]* reference\n"))) << r.out;
    EXPECT_NE(r.out.find("median of 2 runs"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("than BVH's\n"), std::string::npos) << r.out;
    // The figures after the set's name: ray count, two medians with their spreads, then the rest
    // of the line. Below, substr(7) cuts " +[0-9]" but keeps the plus behind it, which then
    // repeats the blank written before it: "120 " and "+ +[0-9.]+" together match 120, at least
    // two blanks and the next figure. Whoever changes the start of this pattern has to change the
    // 7 as well.
    const std::string rest = " +[0-9]+ +[0-9.]+ ±[0-9.]+ +[0-9.]+ ±[0-9.]+ [^\n]*";
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\nBVH +shadow" + rest + " reference\nbrute force +shadow" + rest +
                                                    " 0\\.000 %\nBVH +primary +120 " + rest.substr(7) +
                                                    " reference\nbrute force +primary +120 " + rest.substr(7) +
                                                    " 0\\.000 %\n")))
        << r.out;
    const auto csv = readCsv(dir.path() / "t.csv");
    // The header, and two modes for each of three kinds of row: the render and the two ray sets.
    ASSERT_EQ(csv.size(), 7u);
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"BVH", "render"}, {"brute force", "render"}, {"BVH", "shadow"}, {"brute force", "shadow"},
        {"BVH", "primary"}, {"brute force", "primary"}};
    // Row k of the list is line k + 1 of the file, behind the header. Column 8 holds the ray set,
    // 9 the number of rays, 12 the differing percentage and 13 the number of runs.
    for (size_t k = 0; k < rows.size(); ++k) {
        EXPECT_EQ(csv[k + 1][0], rows[k].first) << k;
        EXPECT_EQ(csv[k + 1][8], rows[k].second) << k;
        EXPECT_EQ(csv[k + 1][13], "2") << "runs";
    }
    EXPECT_EQ(csv[5][9], "120") << "12 x 10 primary rays";
    EXPECT_EQ(csv[5][12], "0.000") << "the reference's own differing rays";
    EXPECT_EQ(csv[6][12], "0.000") << "brute force against the BVH";
    EXPECT_EQ(csv[3][9], csv[4][9]) << "the same shadow rays for both";
}

// Every ray set through every mode against brute force on a small mesh: the BIH and the
// BVH find brute force's faces and distances bit for bit and its blocker answers, and
// Embree (its faces found by its own float test) all but a few grazing rays; brute force
// tests every face for every closest-hit ray.
TEST(RenderTool, CompareRaySetsAgreeWithBruteForceOnASmallMesh) {
    TempDir dir;
    writeSphere(dir.path() / "sphere.m", 2 * 8 * 12);
    const ToolRun r = runTool({"--compare", "--fit", "--rays", "all", "--runs", "1", "--csv", "t.csv", "-W", "16", "-H",
                               "12", "-j", "2", "sphere.m"},
                              dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto csv = readCsv(dir.path() / "t.csv");
    std::map<std::string, std::map<std::string, std::vector<std::string>>> rows;  // set -> mode -> row
    for (size_t k = 1; k < csv.size(); ++k) rows[csv[k][8]][csv[k][0]] = csv[k];
    // Asserted before the first lookup by name, because operator[] on a map adds an empty row for
    // a missing key and does not report it.
    ASSERT_EQ(rows.size(), 5u) << "the render and four sets";
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Compare: ([0-9]+) faces")));
    const uint64_t faces = std::stoull(m[1]);  // the sphere's and the floor's
    // The shadow set has one ray for each primary ray that hits something, so its count is the
    // number of hits. The other sets follow from it: with 100 hits there are 8 * 100 = 800 ambient
    // occlusion rays and 100 diffuse ones.
    const uint64_t hits = std::stoull(rows["shadow"]["brute force"][9]);
    // A quarter of the 16 x 12 = 192 primary rays is 48. Without this bound the ratios below could
    // hold on a nearly empty image, where they would say little.
    EXPECT_GT(hits, 16u * 12u / 4) << "the framed sphere fills much of the image";
    EXPECT_EQ(rows["primary"]["brute force"][9], "192");
    EXPECT_EQ(std::stoull(rows["ao"]["brute force"][9]), 8 * hits);
    EXPECT_EQ(std::stoull(rows["diffuse"]["brute force"][9]), hits);
    // Only the two sets that look for the closest hit are held to the full face count. Shadow and
    // ambient occlusion rays may stop at the first blocker, so their average can be lower.
    for (const char* set : {"primary", "diffuse"})
        EXPECT_DOUBLE_EQ(std::stod(rows[set]["brute force"][5]), static_cast<double>(faces)) << set;
    for (const char* set : {"primary", "shadow", "ao", "diffuse"}) {
        ASSERT_EQ(rows[set].size(), embreeAvailable() ? 4u : 3u) << set;
        EXPECT_EQ(rows[set]["brute force"][12], "0.000") << set;
        EXPECT_EQ(rows[set]["BIH"][12], "0.000") << set;
        EXPECT_EQ(rows[set]["BVH"][12], "0.000") << set;
        EXPECT_EQ(rows[set]["brute force"][4], "") << "brute force has no nodes";
        EXPECT_GT(std::stod(rows[set]["BVH"][4]), 0.0) << set;
        if (embreeAvailable()) {
            // Of 192 primary rays, 2 percent allows 3 that differ (1.56 %) and refuses 4 (2.08 %).
            EXPECT_LE(std::stod(rows[set]["Embree"][12]), 2.0) << set;
            EXPECT_EQ(rows[set]["Embree"][5], "") << "Embree counts nothing";
        }
    }
}

// Above 200 000 faces brute force is left out, in one line, and the others keep no
// reference; --brute renders it all the same.
TEST(RenderTool, CompareSkipsBruteForceAboveTwoHundredThousandFacesUnlessAskedTo) {
    TempDir dir;
    writeSphere(dir.path() / "big.m", 200000);  // and the floor's 98: just above the bound
    // An image of 4 x 4 pixels is enough, since only the choice of modes is tested, and it keeps
    // the forced brute force runs on 200 000 faces short.
    const ToolRun skipped = runTool({"--compare", "-W", "4", "-H", "4", "-j", "2", "big.m"}, dir.path());
    ASSERT_EQ(skipped.status, 0) << skipped.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(skipped.out, m, std::regex("Compare: ([0-9]+) faces")));
    EXPECT_GT(std::stoull(m[1]), 200000u);
    // The number in the notice is the one read from the table's first line, so the two cannot
    // disagree.
    EXPECT_NE(skipped.out.find("brute force skipped: " + m[1].str() + " faces, above 200000 (--brute renders it anyway)\n"),
              std::string::npos)
        << skipped.out;
    // The notice itself begins with "brute force", so the pattern asks for blanks and then a dash
    // or a digit, which only a row of a table has.
    EXPECT_FALSE(std::regex_search(skipped.out, std::regex("\nbrute force +[-0-9]"))) << "no row\n" << skipped.out;
    EXPECT_TRUE(std::regex_search(skipped.out, std::regex("\nBVH [^\n]* -\n"))) << "no reference\n" << skipped.out;

    // With --brute the same mesh gets its brute force row back, the notice is gone, and the row is
    // the reference again.
    const ToolRun forced = runTool({"--compare", "--brute", "-W", "4", "-H", "4", "-j", "2", "big.m"}, dir.path());
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.out.find("skipped"), std::string::npos) << forced.out;
    EXPECT_TRUE(std::regex_search(forced.out, std::regex("\nbrute force [^\n]* reference\n"))) << forced.out;

    // Named in --modes, brute force is rendered whatever the face count.
    const ToolRun named =
        runTool({"--compare", "--modes", "brute,bvh", "--runs", "1", "-W", "4", "-H", "4", "-j", "2", "big.m"}, dir.path());
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out.find("skipped"), std::string::npos) << named.out;
    EXPECT_TRUE(std::regex_search(named.out, std::regex("\nbrute force [^\n]* reference\n"))) << named.out;
}

TEST(RenderTool, ObjExportHoldsTheMergedSceneMeshFirst) {
    TempDir dir;
    writeCube(dir.path() / "cube.m");
    // The preview is enough here: the export needs the merged scene but no traced image, so no
    // tree is built.
    const ToolRun r = runTool({"-m", "preview", "-W", "4", "-H", "4", "-o", "x.png", "--export-obj", "scene.obj", "cube.m"},
                          dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream obj(readFile(dir.path() / "scene.obj"));
    std::vector<std::string> faces;
    int v = 0, vn = 0;
    // The blank in each prefix matters: without it "v" would also match the "vn" lines and the
    // vertices would be counted twice.
    for (std::string line; std::getline(obj, line);) {
        if (line.rfind("v ", 0) == 0) ++v;
        if (line.rfind("vn ", 0) == 0) ++vn;
        if (line.rfind("f ", 0) == 0) faces.push_back(line);
    }
    EXPECT_EQ(v, 72);
    EXPECT_EQ(vn, 72);
    ASSERT_EQ(faces.size(), 110u);
    // The first world face: exported indices 0, 8, 9, moved behind the 8 mesh vertices.
    EXPECT_EQ(faces[12], "f 9//9 17//17 18//18");
}

// ---------------------------------------------------------------------------------------
// The render job in process

class RenderJob : public ::testing::Test {
protected:
    // Runs once for the whole suite, and the order counts: the context has to be current before
    // any GL state is set, and the cube has to be on disk before the scene loads it.
    static void SetUpTestSuite() {
        Result<std::unique_ptr<EglContext>> made = EglContext::create();
        // Not a failure: a machine without EGL leaves the context null, and SetUp then skips each
        // test.
        if (!made) return;
        context_ = std::move(made).value().release();
        applyFixedGlState();
        dir_ = new TempDir();
        writeCube(dir_->path() / "cube.m");
        scene_ = new SceneObjects();
        populateScene(*scene_, (dir_->path() / "cube.m").string());
        // In this list index 0 is the world and index 1 the mesh, as the tests below use them. The
        // merged scene has the opposite order, with the mesh first.
        models_ = new ModelList(scene_->models());
    }
    // Also correct when the setup returned early, since deleting a null pointer does nothing.
    static void TearDownTestSuite() {
        delete models_;
        delete scene_;  // while the context is current
        delete dir_;
        models_ = nullptr;
        scene_ = nullptr;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (context_ == nullptr) GTEST_SKIP() << "no EGL context";
    }

    // A valid request that is quick to render and writes no file. The fields not set here keep the
    // defaults of RenderRequest, and each test changes its own copy.
    static RenderRequest smallRequest() {
        RenderRequest r;
        r.pixelsX = 24;
        r.pixelsY = 16;
        r.saveImage = false;
        return r;
    }

    // Static because GoogleTest makes a new fixture object for each test, while the scene is
    // loaded only once. What one test changes in it is therefore seen by the tests that follow.
    static EglContext* context_;
    static SceneObjects* scene_;
    static ModelList* models_;
    static TempDir* dir_;
};
EglContext* RenderJob::context_ = nullptr;
SceneObjects* RenderJob::scene_ = nullptr;
ModelList* RenderJob::models_ = nullptr;
TempDir* RenderJob::dir_ = nullptr;

TEST_F(RenderJob, MergesMeshFirstLeavesMaterialsAndRestoresTheMatrix) {
    RenderRequest request = smallRequest();
    // The values have exact binary forms, and the plane's differ from the object's, so the checks
    // below can ask for equality and would notice if the two materials were swapped.
    request.planeTransparency = 0.125f;
    request.planeReflectance = 0.25f;
    request.planeEta = 1.25f;
    request.planeShininess = 8.0f;
    request.objectTransparency = 0.5f;
    request.objectReflectance = 0.375f;
    request.objectEta = 2.0f;
    request.objectShininess = 30.0f;
    std::vector<TraceFace> faces;
    uint32_t vertexCount = 0;
    RenderHooks hooks;
    // The faces are copied inside the hook, so the checks after the render do not depend on how
    // long the job keeps its buffers.
    hooks.onMergedScene = [&](const TraceVertex*, uint32_t vc, const TraceFace* f, uint32_t fc) {
        vertexCount = vc;
        faces.assign(f, f + fc);
    };
    Mat4 before{}, after{};
    // The matrix is read before and after the render and compared byte by byte, so the job has to
    // put back the very same values and not merely recompute them.
    glMatrixMode(GL_MODELVIEW);
    glGetFloatv(GL_MODELVIEW_MATRIX, before.m);
    RenderDisplay display;
    std::ostringstream out, err;
    ASSERT_EQ(startRender(*models_, request, display, hooks, out, err), RenderStatus::ok) << err.str();
    glGetFloatv(GL_MODELVIEW_MATRIX, after.m);
    EXPECT_EQ(std::memcmp(before.m, after.m, sizeof before.m), 0) << "the modelview matrix is restored";

    ASSERT_EQ(vertexCount, 72u);
    ASSERT_EQ(faces.size(), 110u);
    // The floor's face 0, 8, 9, moved behind the 8 mesh vertices. The OBJ test sees the same face
    // with each index one higher.
    EXPECT_EQ(faces[12].vertexIndex[0], 8u);
    EXPECT_EQ(faces[12].vertexIndex[1], 16u);
    EXPECT_EQ(faces[12].vertexIndex[2], 17u);
    // Face 0 belongs to the mesh and takes the object's values; face 109, the last of the 110,
    // belongs to the floor and takes the plane's.
    EXPECT_EQ(faces[0].material.transparency, 0.5f);
    EXPECT_EQ(faces[0].material.reflectance, 0.375f);
    EXPECT_EQ(faces[109].material.transparency, 0.125f);
    EXPECT_EQ(faces[109].material.shininess, 8.0f);
    const CTavAbsModel& world = *(*models_)[0];
    const CTavAbsModel& mesh = *(*models_)[1];
    // The request's values also stay on the models themselves after the render, not only in the
    // merged faces.
    EXPECT_EQ(world.material.eta, 1.25f);
    EXPECT_EQ(mesh.material.eta, 2.0f);
}

// The window's way: the work assembled at the press, rendered on another thread, finished
// on this one. What changes in between (the mesh turned, its material, the world moved)
// reaches only the next render: the image and the lines are those of the press.
TEST_F(RenderJob, TheRenderInStepsIsTheSceneAtThePressWhateverChangesMeanwhile) {
    RenderRequest request = smallRequest();
    request.renderMode = RenderMode::bruteForce;
    request.threadCount = 2;
    std::vector<float> atPress, inSteps, changed;
    // Makes hooks that copy the finished image into the given vector. The vector is captured by
    // reference, so it has to outlive the hooks made here.
    auto keep = [](std::vector<float>& into) {
        RenderHooks hooks;
        hooks.onImage = [&into](const float* image, uint32_t w, uint32_t h) { into.assign(image, image + w * h * 3); };
        return hooks;
    };
    RenderDisplay display;
    std::ostringstream out1, err1;
    // The reference: the same request rendered in one call, before anything in the scene changes.
    ASSERT_EQ(startRender(*models_, request, display, keep(atPress), out1, err1), RenderStatus::ok) << err1.str();

    std::unique_ptr<RenderWork> work;
    std::ostringstream err2;
    // From here on the work has to stand on its own: the changes below touch the models while it
    // is waiting or being rendered.
    ASSERT_EQ(prepareRender(*models_, request, keep(inSteps), err2, work), RenderStatus::ok) << err2.str();
    CTavAbsModel& world = *(*models_)[0];
    CTavAbsModel& mesh = *(*models_)[1];
    mesh.addRotation(30.0f, 40.0f, 0.0f);
    world.addTranslation(0.3f, 0.0f, 0.0f);
    mesh.setMaterial(0.9f, 0.0f, 1.0f, 5.0f);
    BackgroundRender background;
    ASSERT_TRUE(background.start(work));
    while (!background.finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The work is taken back only after the thread has finished, because the last step runs on
    // this thread, where the GL context is current.
    work = background.take();
    ASSERT_NE(work, nullptr);
    std::ostringstream out2;
    // In steps, the caller prints the counts, and they have to come before finishRender so that
    // the lines stand in the same order as those of startRender.
    printRenderCounts(*work, out2);
    ASSERT_EQ(finishRender(*work, request, display, keep(inSteps), out2, err2), RenderStatus::ok) << err2.str();
    EXPECT_EQ(inSteps, atPress);
    // The same lines in the same order; only the times differ.
    const std::regex time("[0-9.e+-]+ miliseconds");
    // Each time is replaced by T in both texts, which leaves the wording, the counts and the order
    // to be compared exactly.
    EXPECT_EQ(std::regex_replace(out2.str(), time, "T"), std::regex_replace(out1.str(), time, "T"));

    // The changes do reach the next render.
    request.objectTransparency = 0.9f;
    request.objectReflectance = 0.0f;
    request.objectEta = 1.0f;
    request.objectShininess = 5.0f;
    std::ostringstream out3, err3;
    // The request now carries the same object values that were given to the mesh above, because a
    // render sets the models' materials from its request.
    ASSERT_EQ(startRender(*models_, request, display, keep(changed), out3, err3), RenderStatus::ok);
    EXPECT_NE(changed, atPress);
    // The scene is shared by the suite, so the moves are undone for the tests that follow. The
    // material needs no such step, as the next render sets it again.
    world.addTranslation(-0.3f, 0.0f, 0.0f);
    mesh.addRotation(-30.0f, -40.0f, 0.0f);
}

TEST_F(RenderJob, TextureHoldsTheClampedImageAndTheNextRenderReplacesIt) {
    RenderRequest request = smallRequest();
    std::vector<float> image;
    RenderHooks hooks;
    // The width is widened before the product is formed, so the number of floats is computed in
    // size_t and not in 32 bits.
    hooks.onImage = [&](const float* p, uint32_t w, uint32_t h) { image.assign(p, p + size_t{w} * h * 3); };
    RenderDisplay display;
    std::ostringstream out, err;
    ASSERT_EQ(startRender(*models_, request, display, hooks, out, err), RenderStatus::ok) << err.str();
    ASSERT_TRUE(display.imageShown);
    const unsigned first = display.imageTexture;
    ASSERT_TRUE(glIsTexture(first));

    glBindTexture(GL_TEXTURE_2D, first);
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    EXPECT_EQ(w, 24);
    EXPECT_EQ(h, 16);
    std::vector<float> texels(static_cast<size_t>(w) * h * 3);
    // With an alignment of 1, GL writes the rows without padding, so the buffer of w * h * 3
    // floats is filled exactly and can be compared element by element.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_FLOAT, texels.data());
    ASSERT_EQ(texels.size(), image.size());
    for (size_t i = 0; i < image.size(); ++i) {
        // The traced image may hold values outside 0 to 1, while the texture is expected to hold
        // them clamped. The tolerance is one step of an 8-bit channel.
        const float clamped = std::min(1.0f, std::max(0.0f, image[i]));
        ASSERT_NEAR(texels[i], clamped, 1.0f / 255.0f) << "element " << i;
    }
    glBindTexture(GL_TEXTURE_2D, 0);

    ASSERT_EQ(startRender(*models_, request, display, hooks, out, err), RenderStatus::ok) << err.str();
    EXPECT_TRUE(glIsTexture(display.imageTexture));
    // GL may give the freed name out again, in which case the old name rightly still is a texture.
    // Only when the names differ can the test tell that the first one is gone.
    if (display.imageTexture != first) {
        EXPECT_FALSE(glIsTexture(first)) << "the first texture is deleted";
    }
}

// With "Cost heatmap" the inset shows the heatmap of the counted render (its top of
// scale in the display), while the image hook and the snapshot still get the image, the
// same as without. Embree gives no counts: the inset shows its image and one line says so.
TEST_F(RenderJob, CostHeatmapIsTheInsetAndTheImageStaysTheSnapshot) {
    // Reads the texture back as floats. The size is fixed to the 24 x 16 pixels of smallRequest
    // and has to change along with it.
    auto texels = [](unsigned texture) {
        glBindTexture(GL_TEXTURE_2D, texture);
        std::vector<float> t(24 * 16 * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_FLOAT, t.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return t;
    };
    for (const RenderMode mode : {RenderMode::bih, RenderMode::bvh, RenderMode::bruteForce, RenderMode::embree}) {
        if (mode == RenderMode::embree && !embreeAvailable()) continue;
        SCOPED_TRACE("mode " + std::to_string(static_cast<int>(mode)));
        RenderRequest request = smallRequest();
        request.renderMode = mode;
        std::vector<float> plainImage, image;
        RenderCost cost;
        RenderHooks hooks;
        hooks.onImage = [&](const float* p, uint32_t w, uint32_t h) { image.assign(p, p + size_t{w} * h * 3); };
        hooks.onCost = [&](const RenderCost& c) { cost = c; };
        RenderDisplay display;
        std::ostringstream out, err;
        ASSERT_EQ(startRender(*models_, request, display, hooks, out, err), RenderStatus::ok) << err.str();
        EXPECT_FALSE(display.heatmapShown);
        // Copied now, because the hook overwrites the image in the next render.
        plainImage = image;
        const std::string plainOut = out.str();

        request.costHeatmap = true;
        std::ostringstream heatOut;
        ASSERT_EQ(startRender(*models_, request, display, hooks, heatOut, err), RenderStatus::ok) << err.str();
        // Exact equality: counting the cost may not change a single value of the image.
        EXPECT_EQ(image, plainImage) << "the image (and so the snapshot) is the uncounted one";
        const std::vector<float> inset = texels(display.imageTexture);
        if (mode == RenderMode::embree) {
            EXPECT_FALSE(display.heatmapShown);
            ASSERT_NE(display.costNote, nullptr);
            EXPECT_NE(heatOut.str().find(noCountsLine()), std::string::npos) << heatOut.str();
            // The first value is enough to show that the inset holds the image and not a heatmap.
            EXPECT_NEAR(inset[0], std::min(1.0f, image[0]), 1.0f / 255.0f);
            continue;
        }
        EXPECT_TRUE(display.heatmapShown);
        EXPECT_EQ(display.costNote, nullptr);
        uint64_t top = 0;
        // The heatmap is computed again from the counts that the hook received, which also sets
        // the top. The display and the texture have to agree with both.
        const std::vector<float> heat = costHeatmap(cost, top);
        EXPECT_EQ(display.heatmapTop, top);
        EXPECT_GT(top, 0u);
        ASSERT_EQ(inset.size(), heat.size());
        for (size_t i = 0; i < heat.size(); ++i) ASSERT_NEAR(inset[i], heat[i], 1.0f / 255.0f) << "element " << i;
        // The console lines are the render's own, with no extra line.
        const std::string heatLines = heatOut.str();
        // Only the number of lines is compared, since the times in them differ from run to run.
        EXPECT_EQ(std::count(heatLines.begin(), heatLines.end(), '\n'), std::count(plainOut.begin(), plainOut.end(), '\n'));

        request.costHeatmap = false;  // the next render shows its image again
        ASSERT_EQ(startRender(*models_, request, display, hooks, out, err), RenderStatus::ok) << err.str();
        EXPECT_FALSE(display.heatmapShown);
        // The top goes back to 0 together with the flag, so no number from the earlier heatmap
        // stays in the display.
        EXPECT_EQ(display.heatmapTop, 0u);
    }
}

TEST_F(RenderJob, InvalidValuesAreRejectedWithoutRenderingAndLeaveTheDisplay) {
    // The change is a plain function pointer, so the lambdas in the table may not capture
    // anything.
    struct Case {
        const char* name;
        void (*change)(RenderRequest&);
        const char* message;
    };
    const Case cases[] = {
        {"zero x", [](RenderRequest& r) { r.pixelsX = 0; }, "\"#x pixels\" must be at least 1"},
        {"negative y", [](RenderRequest& r) { r.pixelsY = -5; }, "\"#y pixels\" must be at least 1"},
        {"too many floats",
         [](RenderRequest& r) {
             // 32768 * 10923 * 3 floats are just over the limit of 2^30. One row fewer gives 1 073
             // 676 288, which is below it.
             r.pixelsX = 1 << 15;
             r.pixelsY = 10923;
         },
         "2^30"},
        {"negative depth", [](RenderRequest& r) { r.maxRayDepth = -1; }, "\"Max Ray Depth\" must not be negative"},
        {"depth above the limit", [](RenderRequest& r) { r.maxRayDepth = static_cast<int>(MAX_RAY_DEPTH_LIMIT) + 1; },
         "\"Max Ray Depth\" must be at most"},
        {"negative BIH depth", [](RenderRequest& r) { r.maxBihDepth = -1; },
         "\"MaxBIHTreeDepth\" must not be negative"},
        {"BIH depth above the limit",
         [](RenderRequest& r) { r.maxBihDepth = static_cast<int>(MAX_BIH_DEPTH_LIMIT) + 1; },
         "\"MaxBIHTreeDepth\" must be at most"},
        {"negative leaf size", [](RenderRequest& r) { r.maxTrianglesInLeaf = -1; }, "\"Max Tri.In Leaf\""},
        {"no threads", [](RenderRequest& r) { r.threadCount = 0; }, "thread count"},
        {"unknown mode", [](RenderRequest& r) { r.renderMode = static_cast<RenderMode>(5); }, "render mode"},
    };
    for (const Case& c : cases) {
        RenderRequest request = smallRequest();
        c.change(request);
        const Result<> valid = validateRenderRequest(request);
        ASSERT_FALSE(valid.ok()) << c.name;
        const std::string& message = valid.error();
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
        // A made-up texture name that no GL call has returned. It has to come back unchanged,
        // which shows that a refused request neither deletes nor replaces the image on display.
        RenderDisplay display{12345, true};
        std::ostringstream out, err;
        EXPECT_EQ(startRender(*models_, request, display, {}, out, err), RenderStatus::invalidRequest) << c.name;
        EXPECT_EQ(display.imageTexture, 12345u);
        EXPECT_TRUE(display.imageShown);
        EXPECT_EQ(out.str(), "") << c.name;
        // startRender passes on the validator's message word for word and adds only the line
        // break, so the window and the console can show the same text.
        EXPECT_EQ(err.str(), message + "\n");
    }
    // The limits themselves are accepted.
    RenderRequest edge = smallRequest();
    edge.maxRayDepth = static_cast<int>(MAX_RAY_DEPTH_LIMIT);
    edge.maxBihDepth = static_cast<int>(MAX_BIH_DEPTH_LIMIT);
    // Zero is allowed for the leaf size; only negative values are refused.
    edge.maxTrianglesInLeaf = 0;
    EXPECT_TRUE(validateRenderRequest(edge).ok());
    EXPECT_TRUE(validateRenderRequest(RenderRequest{}).ok()) << "the panel's defaults are valid";
}

TEST_F(RenderJob, SnapshotGoesToTheGivenPathOrIntoShots) {
    TempDir dir;
    RenderRequest request = smallRequest();
    request.saveImage = true;
    // Saving and showing are independent: the file is written although no texture is made.
    request.uploadTexture = false;
    request.snapshotPath = (dir.path() / "given.png").string();
    RenderDisplay display;
    std::ostringstream out, err;
    EXPECT_EQ(startRender(*models_, request, display, {}, out, err), RenderStatus::ok) << err.str();
    EXPECT_TRUE(fs::exists(dir.path() / "given.png"));
    EXPECT_FALSE(display.imageShown) << "no texture was asked for";

    // The folder is not created for the caller. The render itself succeeds, but the status tells
    // that the file could not be written, and the message names the path.
    request.snapshotPath = (dir.path() / "missing-folder" / "x.png").string();
    EXPECT_EQ(startRender(*models_, request, display, {}, out, err), RenderStatus::snapshotFailed);
    EXPECT_NE(err.str().find("missing-folder/x.png"), std::string::npos) << err.str();
}

}  // namespace
