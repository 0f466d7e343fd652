// The headless render library against the tool it serves: the floats of renderHeadless,
// from a path and from a mesh already read, are those of `meshtrace-render --pfm` with
// the same options, bit for bit, and its lines are the tool's; refusals and failures come
// back as one line with the tool's status, nothing rendered.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "scene/mesh_loader.h"
#include "tests/support/render_tool_run.h"
#include "tests/support/temp_dir.h"
#include "tools/headless_render.h"
#include "trace/embree_scene.h"
#include "tools/mesh_shapes.h"

using namespace meshtrace;

namespace fs = std::filesystem;

namespace {

// Fixes the name given to the shared helper's constructor, so each test just declares a `TempDir`
// and builds its paths from `path()`.
struct TempDir : testsupport::TempDir {
    TempDir() : testsupport::TempDir("meshtrace-headless") {}
};

// Writes a sphere mesh for a test to read back. A failed write throws, which ends the whole test
// at once; a fatal gtest assertion here would only return from this helper and let the test go on
// without its file.
void writeSphere(const fs::path& path, size_t faces) {
    std::string error;
    if (!writeMeshFile(path.string(), makeShape(ShapeKind::SPHERE, faces, 0), {}, error))
        throw std::runtime_error("cannot write " + path.string() + ": " + error);
}

// Times differ from run to run; everything else of the lines must not.
std::string withoutTimes(const std::string& lines) {
    // The class takes digits, point, exponent and signs, so "1.5e-05 miliseconds" becomes "T
    // miliseconds" as a whole. The unit must be spelled as in the printed lines, or the times stay
    // in and the comparisons fail.
    return std::regex_replace(lines, std::regex("[0-9.e+-]+ miliseconds"), "T miliseconds");
}

// For each case the tool runs first and leaves its floats in a PFM; then the library renders the
// same scene twice in this process, and both results are held against that file and the tool's
// printed lines.
TEST(HeadlessRender, GivesTheToolsFloatsAndLinesFromAPathAndFromAMeshRead) {
    TempDir dir;
    const fs::path mesh = dir.path() / "sphere.m";
    writeSphere(mesh, 2 * 12 * 16);
    // `args` and `set` state the same options twice, once for the command line and once for the
    // library. A change to one needs the same change to the other, or the images differ.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        void (*set)(HeadlessOptions&);
    };
    const Case cases[] = {
        {"BIH, moved and coloured",
         {"-m", "bih", "-W", "40", "-H", "24", "-j", "2", "--world-rotate", "20,-30", "--world-scale", "0.5",
          "--mesh-translate", "0.1,0.2,0", "--object", "0.1,0.6,1.4,30"},
         [](HeadlessOptions& o) {
             o.request.renderMode = RenderMode::bih;
             o.request.pixelsX = 40;
             o.request.pixelsY = 24;
             o.request.threadCount = 2;
             o.navigation.worldRotate = std::array<float, 2>{20.0f, -30.0f};
             o.navigation.worldScale = 0.5f;
             o.navigation.meshTranslate = std::array<float, 3>{0.1f, 0.2f, 0.0f};
             // The four numbers of `--object` land in these fields in this order: 0.1, 0.6, 1.4,
             // 30.
             o.request.objectTransparency = 0.1f;
             o.request.objectReflectance = 0.6f;
             o.request.objectEta = 1.4f;
             o.request.objectShininess = 30.0f;
         }},
        {"brute force on every thread, counted",
         {"-m", "brute", "-W", "17", "-H", "9", "-j", "0", "--depth", "2", "--stats"},
         [](HeadlessOptions& o) {
             o.request.renderMode = RenderMode::bruteForce;
             o.request.pixelsX = 17;
             o.request.pixelsY = 9;
             o.request.threadCount = 0;
             o.request.maxRayDepth = 2;
             o.printStats = true;
         }},
        {"preview", {"-m", "preview", "-W", "12", "-H", "12"},
         [](HeadlessOptions& o) {
             o.request.renderMode = RenderMode::preview;
             o.request.pixelsX = 12;
             o.request.pixelsY = 12;
         }},
    };
    // Read once and used by all the cases; its counts are also the base of the expected face and
    // vertex totals below.
    MeshData read;
    std::string notes;
    ASSERT_TRUE(loadHeadlessMesh(mesh.string(), read, notes).ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--pfm", "tool.pfm", "-o", "tool.png", mesh.string()});
        const testsupport::ToolRun tool = testsupport::runTool(args, dir.path());
        // Stops before the PFM is read: every case writes the same "tool.pfm", so after a failed
        // run the file of the case before could still be there.
        ASSERT_EQ(tool.status, 0) << tool.err;
        const testsupport::Pfm expected = testsupport::readPfm(dir.path() / "tool.pfm");

        // Fresh for each case, so that settings such as `printStats` of the second case don't
        // carry over to the third.
        HeadlessOptions options;
        c.set(options);
        std::ostringstream fromPathOut, fromPathErr, fromMeshOut, fromMeshErr;
        const HeadlessRender fromPath = renderHeadless(mesh.string(), options, fromPathOut, fromPathErr);
        const HeadlessRender fromMesh = renderHeadless(read, options, fromMeshOut, fromMeshErr);
        for (const HeadlessRender* r : {&fromPath, &fromMesh}) {
            ASSERT_EQ(r->status, HeadlessStatus::ok) << r->error;
            EXPECT_EQ(r->error, "");
            EXPECT_EQ(r->width, expected.width);
            EXPECT_EQ(r->height, expected.height);
            // Must hold before the `memcmp` below, which takes its length from `r->image` and
            // would run past the end of a shorter expected array.
            ASSERT_EQ(r->image.size(), expected.pixels.size());
            EXPECT_EQ(std::memcmp(r->image.data(), expected.pixels.data(), r->image.size() * sizeof(float)), 0);
            EXPECT_EQ(r->faces, read.faceCount + 98u) << "the mesh's and the floor's";
            EXPECT_EQ(r->vertices, read.vertexCount + 64u);
        }
        EXPECT_EQ(withoutTimes(fromPathOut.str()), withoutTimes(tool.out));
        EXPECT_EQ(withoutTimes(fromMeshOut.str()), withoutTimes(tool.out));
        EXPECT_EQ(fromPathErr.str(), tool.err);
        // Every mode has a render time: the printed one, or the preview's measured one.
        EXPECT_TRUE(fromPath.renderMs.has_value());
        // Of these three modes only the BIH reports a build time; brute force and preview must
        // leave it unset.
        EXPECT_EQ(fromPath.buildMs.has_value(), options.request.renderMode == RenderMode::bih);
        // 17 for the counted brute force case, 0 for the other two.
        EXPECT_EQ(fromPath.cost.width, options.printStats ? expected.width : 0u) << "the counts of a counted render";
    }
    EXPECT_FALSE(fs::exists(dir.path() / "shots")) << "no snapshot unless asked for";
}

// A fit with nothing to frame says so and leaves the view: the render goes on.
TEST(HeadlessRender, FitOfAnEmptyMeshSaysSoAndRenders) {
    HeadlessOptions options;
    options.request.pixelsX = options.request.pixelsY = 6;
    options.navigation.fit = true;
    options.messagePrefix = "tool: ";
    std::ostringstream out, err;
    const HeadlessRender r = renderHeadless(MeshData{}, options, out, err);
    EXPECT_EQ(r.status, HeadlessStatus::ok) << r.error;
    // Compared whole, so the prefix, the single line and its newline are all fixed, and nothing
    // else may be written to `err`.
    EXPECT_EQ(err.str(), "tool: nothing to frame (the mesh is empty or a single point): the view is left as it is\n");
    EXPECT_EQ(r.faces, 98u) << "the floor alone";
    // Three floats a pixel: 108 in all.
    EXPECT_EQ(r.image.size(), 6u * 6u * 3u);
}

TEST(HeadlessRender, RefusalsAndFailuresAreOneLineWithTheToolsStatusAndNothingRendered) {
    TempDir dir;
    const fs::path mesh = dir.path() / "sphere.m";
    writeSphere(mesh, 200);
    // A path below a regular file can't be opened whatever the permissions, so the PFM case fails
    // for every user. The temporary stream closes at the end of this statement.
    std::ofstream(dir.path() / "plain-file") << "x";
    struct Case {
        const char* name;
        std::string path;
        // The folder is passed in because a lambda that captures `dir` would not convert to a
        // plain function pointer.
        void (*set)(HeadlessOptions&, const fs::path&);
        HeadlessStatus status;
        const char* error;
    };
    const Case cases[] = {
        {"zero width", mesh.string(), [](HeadlessOptions& o, const fs::path&) { o.request.pixelsX = 0; },
         HeadlessStatus::refused, "\"#x pixels\" must be at least 1"},
        {"negative threads", mesh.string(), [](HeadlessOptions& o, const fs::path&) { o.request.threadCount = -1; },
         HeadlessStatus::refused, "the thread count must not be negative"},
        {"heatmap of Embree", mesh.string(),
         [](HeadlessOptions& o, const fs::path& d) {
             // Refused with or without Embree; only the expected words depend on
             // `embreeAvailable()`.
             o.request.renderMode = RenderMode::embree;
             o.heatmapPath = (d / "h.png").string();
         },
         HeadlessStatus::refused, embreeAvailable() ? "Embree gives none" : "Embree"},
        {"statistics of the preview", mesh.string(),
         [](HeadlessOptions& o, const fs::path&) {
             o.request.renderMode = RenderMode::preview;
             o.request.collectCost = true;
         },
         HeadlessStatus::refused, "the preview casts no counted rays"},
        {"missing mesh", (dir.path() / "none.m").string(), [](HeadlessOptions&, const fs::path&) {},
         HeadlessStatus::failed, "cannot open mesh file"},
        {"PFM in a plain file's place", mesh.string(),
         [](HeadlessOptions& o, const fs::path& d) { o.pfmPath = (d / "plain-file" / "x.pfm").string(); },
         HeadlessStatus::failed, "cannot write PFM"},
    };
    for (const Case& c : cases) {
        HeadlessOptions options;
        // Set before `c.set`, so a case can override it: the other way round, the zero width would
        // become 8 again.
        options.request.pixelsX = options.request.pixelsY = 8;
        c.set(options, dir.path());
        std::ostringstream out, err;
        const HeadlessRender r = renderHeadless(c.path, options, out, err);
        EXPECT_EQ(r.status, c.status) << c.name;
        // `c.error` is only a fragment, as the full message may hold more, such as a path of this
        // run's folder.
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.name << ": " << r.error;
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << c.name;
        EXPECT_EQ(out.str(), "") << c.name;
        EXPECT_EQ(err.str(), "") << c.name << ": the caller reports the line";
        // Holds for the PFM case too: a failed write must not hand back pixels.
        EXPECT_TRUE(r.image.empty()) << c.name;
    }
    // The cases above show the split: options that can't be honoured are refused with 2, files
    // that can't be read or written fail with 1.
    EXPECT_EQ(exitStatus(HeadlessStatus::ok), 0);
    EXPECT_EQ(exitStatus(HeadlessStatus::refused), 2);
    EXPECT_EQ(exitStatus(HeadlessStatus::failed), 1);
}

}  // namespace
