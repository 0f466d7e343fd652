// meshtrace-render: the render of "Generate" without a window, the command line over the
// headless render library (tools/headless_render.h), which builds the same scene as the
// window program (EGL surfaceless context, the fixed GL state, the world model and the
// mesh), applies the requested navigation, and runs the same render job, so standard
// output carries exactly the render's console lines.
//
// Exit status: 0 success; 2 usage error; 1 the mesh cannot be opened, the GL context
// cannot be made, or an output file cannot be written. Each failure is one line on
// standard error.

#include <omp.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scene/mesh_loader.h"
#include "scene/scene_setup.h"
#include "tools/compare_run.h"
#include "tools/headless_render.h"
#include "tools/render_compare.h"
#include "trace/embree_scene.h"
#include "trace/render_job.h"

namespace meshtrace {

#ifndef MESHTRACE_VERSION
// Used only when the build defines no version of its own; --version prints whichever one holds.
#define MESHTRACE_VERSION "unknown"
#endif

namespace {

// Starts the tool's own lines on standard error, and stands in for argv[0] in the command line
// that --compare records.
constexpr const char* TOOL = "meshtrace-render";

// Parses "a,b,c" into exactly `count` finite floats.
Result<std::vector<float>> parseFloats(const std::string& option, const std::string& text, size_t count,
                               const char* shape) {
    // Alternates between a number and a comma until the text ends. Success has one exit, the end
    // of the text right after a number with the count matched; everything else breaks out to the
    // one failure message. With count 2, "10,20" gives two values, while "10", "10,20,30",
    // "10,20," and "10, 20" are refused, the last because from_chars skips no spaces.
    std::vector<float> values;
    const char* p = text.data();
    const char* end = p + text.size();
    while (true) {
        float v = 0.0f;
        const auto [next, ec] = std::from_chars(p, end, v);
        // from_chars accepts "inf" and "nan", so the finite test is needed on top of the error
        // code; a number too large for a float already fails through the code.
        if (ec != std::errc() || !std::isfinite(v)) break;
        values.push_back(v);
        p = next;
        // Reaching the end is tested before the comma is read, since *p must not be read at the
        // end of the text.
        if (p == end) {
            if (values.size() == count) return values;
            break;
        }
        if (*p != ',') break;
        ++p;
    }
    return fail(option + " expects " + shape + " (" + std::to_string(count) + " numbers separated by commas), got \"" +
                text + "\"");
}

// The navigation options as given on the command line.
struct Navigation {
    // Kept as raw text until the usage check turns each into floats; an empty string means the
    // option was not given.
    std::string worldRotate, worldTranslate, worldScale, meshRotate, meshTranslate;
};

// The floats of `text` into `values`, or none when the option was not given.
template <size_t N>
Result<> parseFloatsIfGiven(const std::string& option, const std::string& text, const char* shape,
                            std::optional<std::array<float, N>>& values) {
    // Leaves `values` without a value, which the navigation reads as a move not to make, unlike a
    // move of zeros.
    if (text.empty()) return {};
    Result<std::vector<float>> parsed = parseFloats(option, text, N, shape);
    if (!parsed) return fail(parsed.error());
    // The optional needs an array before the copy writes into it. Copying N floats is within
    // bounds because parseFloats succeeds only with exactly N values.
    values.emplace();
    std::copy_n(parsed.value().begin(), N, values->begin());
    return {};
}

// Parses a material option T,R,E,S into its four fields; leaves them when not given.
Result<> parseMaterial(const std::string& option, const std::string& text, float& transparency, float& reflectance,
                       float& eta, float& shininess) {
    // Returning early keeps the request's default material. A given option replaces all four
    // fields at once; there is no way to set just one.
    if (text.empty()) return {};
    const Result<std::vector<float>> parsed = parseFloats(option, text, 4, "T,R,E,S");
    if (!parsed) return fail(parsed.error());
    const std::vector<float>& v = parsed.value();
    // The order T,R,E,S is the one the help texts promise. Only the count and finiteness are
    // checked up to here; the request's values are judged later by validateHeadlessOptions.
    transparency = v[0];
    reflectance = v[1];
    eta = v[2];
    shininess = v[3];
    return {};
}

// "WxH", two whole numbers of at least 1 (pixels of the window's 3-D view): its width
// over its height.
Result<double> parseViewSize(const std::string& text) {
    // Every malformed size gets this same message, whichever test catches it.
    const auto refuse = [&] {
        return fail("--view-size expects WxH, two whole numbers of at least 1 (the 3-D view in pixels), got \"" + text +
                    "\"");
    };
    const size_t x = text.find('x');
    // Refuses a missing separator and an empty side, as in "x768" or "774x". A second 'x' lands in
    // the right-hand part and is refused there as a non-digit.
    if (x == std::string::npos || x == 0 || x + 1 == text.size()) return refuse();
    uint64_t size[2] = {0, 0};
    const std::string parts[2] = {text.substr(0, x), text.substr(x + 1)};
    for (int k = 0; k < 2; ++k) {
        for (const char c : parts[k]) {
            // The size is tested before the next digit is added, so a value of 100000000 may still
            // grow once, to 1000000009 at most, far below what 64 bits hold. Signs, spaces and
            // decimal points fail the digit test.
            if (c < '0' || c > '9' || size[k] > 100000000) return refuse();
            size[k] = size[k] * 10 + static_cast<uint64_t>(c - '0');
        }
        // Catches "0" and "000"; it also keeps the division below from dividing by zero.
        if (size[k] < 1) return refuse();
    }
    // Only the ratio is kept, so 774x768 gives about 1.008 and 1548x1536 gives the same framing.
    return static_cast<double>(size[0]) / static_cast<double>(size[1]);
}

// Splits "a,b,c" at the commas, each piece one of `names`, none twice.
Result<std::vector<std::string>> parseList(const std::string& option, const std::string& text,
                                           const std::vector<std::string>& names) {
    std::string known;
    // The accepted names, joined for the error message only.
    for (const std::string& n : names) known += (known.empty() ? "" : ", ") + n;
    std::vector<std::string> items;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        // The last piece has no comma after it and runs to the end of the text. An empty piece,
        // from "bih,,bvh", a trailing comma or an empty text, is not among the names and is
        // refused by the next test.
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (std::find(names.begin(), names.end(), item) == names.end())
            return fail(option + " expects a comma-separated list of " + known + "; got \"" + text + "\"");
        // A repeat is refused rather than dropped, so callers can rely on the items being
        // distinct.
        if (std::find(items.begin(), items.end(), item) != items.end())
            return fail(option + " names " + item + " twice");
        items.push_back(item);
        // The list is returned in the order it was typed and holds at least one item, since an
        // empty text has already failed.
        if (comma == std::string::npos) return items;
        start = comma + 1;
    }
}

// Why a report folder could not be made or written into, or empty when it can (the
// folder or its nearest existing parent is a folder this process may write into).
std::string reportFolderProblem(const std::string& dir) {
    namespace fs = std::filesystem;
    // The error_code forms of the filesystem calls report through `ec` instead of throwing, so a
    // path that cannot be examined ends in a reason, not an exception.
    std::error_code ec;
    // Made absolute so that the climb below has parents to go through: for "out/a/b" where only
    // "out" exists, it stops at "out". The comparison with parent_path ends the climb at the root,
    // which is its own parent.
    fs::path p = fs::absolute(dir, ec);
    while (!p.empty() && !fs::exists(p, ec) && p != p.parent_path()) p = p.parent_path();
    // An ordinary file, either at the path itself or where a parent folder should be, is reported
    // as "Not a directory".
    if (!fs::is_directory(p, ec)) return std::strerror(ENOTDIR);
    // Tells only whether the folder may be written into now; nothing is created here, and later
    // writes can still fail.
    if (::access(p.c_str(), W_OK) != 0) return std::strerror(errno);
    return {};
}

// The command line as a shell would take it back: words with anything but
// [A-Za-z0-9_./=:,+-] in single quotes.
std::string commandLineOf(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        // The program's name replaces argv[0], so the recorded line does not depend on the path
        // the tool was started from.
        const std::string word = i == 0 ? std::string(TOOL) : std::string(argv[i]);
        // An empty argument counts as not plain, so it is written as '' and does not vanish from
        // the line.
        const bool plain = !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                                   "0123456789_./=:,+-") == std::string::npos;
        if (!line.empty()) line += ' ';
        if (plain) {
            line += word;
            continue;
        }
        line += '\'';
        // Nothing can be escaped inside single quotes in a shell, so a quote closes the string,
        // adds an escaped quote and opens it again: it's becomes 'it'\''s'.
        for (const char c : word) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += '\'';
    }
    return line;
}

// The scene of --compare, made as renderHeadless makes its own, and the tables.
int compareScene(const std::string& meshPath, const HeadlessOptions& options, CompareOptions compare) {
    // On the heap so that the mesh can be released before the comparison starts, rather than
    // staying in memory through all of its renders.
    std::unique_ptr<MeshData> mesh = std::make_unique<MeshData>();
    std::string notes;
    if (Result<> loaded = loadHeadlessMesh(meshPath, *mesh, notes); !loaded) {
        std::cerr << TOOL << ": " << loaded.error() << '\n';
        return 1;
    }
    // Both outputs are checked before the GL context and the renders, so that a bad path is
    // reported at once and not after a long comparison.
    if (!compare.csvPath.empty()) {
        if (const std::string why = unwritableReason(compare.csvPath); !why.empty()) {
            std::cerr << TOOL << ": cannot write CSV \"" << compare.csvPath << "\": " << why << '\n';
            return 1;
        }
    }
    if (!compare.reportDir.empty()) {
        if (const std::string why = reportFolderProblem(compare.reportDir); !why.empty()) {
            std::cerr << TOOL << ": cannot write report \"" << compare.reportDir << "\": " << why << '\n';
            return 1;
        }
    }
    Result<std::unique_ptr<HeadlessScene>> scene = HeadlessScene::create(*mesh);
    if (!scene) {
        std::cerr << TOOL << ": " << scene.error() << '\n';
        return 1;
    }
    // The face count has to be taken before the reset, which frees the mesh. The scene does not
    // need it afterwards: framing reads the vertices back from the mesh's buffer.
    compare.meshFaces = mesh->faceCount;
    mesh.reset();
    // The reader's notes come after the checks, so a run that stops at one of them prints its
    // single error line without them.
    std::cerr << notes;
    scene.value()->navigate(options.navigation, std::cerr, std::string(TOOL) + ": ");
    RenderRequest request = options.request;
    // The comparison gets an actual number of threads in place of the 0 that stands for all of
    // them; negative counts were refused with the usage check.
    if (request.threadCount == 0) request.threadCount = omp_get_num_procs();
    return runCompare(*scene.value(), request, compare, std::cout, std::cerr);
}

// Works in four steps: bind the options to variables, parse, check and convert them in one lambda,
// then hand over to renderHeadless or, with --compare, to compareScene. Returns the process's exit
// status: 2 for a refused command line, 1 for a failure while running, 0 for success and for
// --help and --version.
int run(int argc, char** argv) {
    CLI::App app{"Renders a mesh above the floor plane, as \"Generate\" in meshtrace does, without a window.",
                 TOOL};
    std::string meshPath = DEFAULT_MESH_PATH;
    // Options that need more than CLI11's own conversion are received as text and parsed in the
    // usage check, which words its own messages.
    std::string output, mode = "bih", plane, object, modesList, raysList, heatmapScale;
    bool compare = false;
    HeadlessOptions options;
    CompareOptions compareOptions;
    // An alias into `options`, so options bound to its fields write straight into the request. It
    // already holds the headless defaults here, which matters because capture_default_str copies
    // the current value into the help text as each option is declared.
    RenderRequest& request = options.request;
    Navigation nav;
    bool version = false;

    app.add_option("MESH", meshPath, "mesh file: .m, .obj, .ply, .stl, .off, .gltf or .glb (by extension, any case; others are read as .m)")->capture_default_str();
    app.add_option("-o,--output", output, "PNG to write (default: the time-stamped name in shots/)");
    app.add_option("--pfm", options.pfmPath, "also write the unclamped float image as a little-endian PFM, rows bottom first");
    // IsMember turns away any other spelling during parsing, so the later mapping to a RenderMode
    // can treat its last branch as bih.
    app.add_option("-m,--mode", mode,
                   "preview, brute (every face), bih, bvh (our eight-wide BVH) or embree (Embree 3; a build "
                   "without Embree says so and renders nothing)")
        ->check(CLI::IsMember({"preview", "brute", "bih", "bvh", "embree"}))
        ->capture_default_str();
    app.add_option("-W,--width", request.pixelsX, "image width in pixels")->capture_default_str();
    app.add_option("-H,--height", request.pixelsY, "image height in pixels")->capture_default_str();
    app.add_option("--depth", request.maxRayDepth, "maximum ray depth")->capture_default_str();
    app.add_option("--bih-depth", request.maxBihDepth, "maximum BIH depth (the BIH mode's only)")->capture_default_str();
    app.add_option("--leaf-size", request.maxTrianglesInLeaf, "maximum triangles in a BIH leaf (the BIH mode's only: the BVH keeps up to 8 per leaf)")->capture_default_str();
    app.add_option("-j,--threads", request.threadCount, "render threads; 0 means all hardware threads")
        ->capture_default_str();
    app.add_flag(
        "--render-view", request.renderTheView,
        "render the window's preview projection (its \"Render the view\"): 45 degrees high at the -W : -H shape, "
        "as wide as that shape makes it and centred, instead of the tracer's own square window (53.13 degrees, "
        "-0.5 ... 0.5 at distance 1, whatever -W : -H)");
    bool orthographic = false;
    // Held in the negative sense of the request's viewPerspective, and turned round once after
    // parsing.
    app.add_flag("--ortho", orthographic,
                 "the preview's orthographic projection (the window's \"(P)erspective Proj.\" off): --render-view "
                 "renders it (rays along -z, the box 4 units high and as wide as -W : -H makes it) and --fit frames "
                 "for it; needs one of the two");
    std::string viewSize;
    // Whether it was given is asked of app.count and not of the text, so an empty value is refused
    // instead of meaning the default.
    app.add_option("--view-size", viewSize,
                   "WxH: the window's 3-D view in pixels that --fit frames the mesh for, as Home frames it in such a "
                   "window (default 774x768, the start-up window less its panel); needs --fit. --render-view does not "
                   "depend on it: its image spans the view's height whatever the view's width");
    app.add_option("--plane", plane, "floor material T,R,E,S: transparency, reflectance, eta, shininess (0,0.5,1.3,20)");
    app.add_option("--object", object, "mesh material T,R,E,S (default 0.4,0.2,1.5,60)");
    app.add_option("--world-rotate", nav.worldRotate, "add X,Y degrees to the scene's rotation (as a Ctrl+left drag)");
    app.add_option("--world-translate", nav.worldTranslate, "add X,Y,Z to the scene's position");
    app.add_option("--world-scale", nav.worldScale, "add S to the scene's scale on all three axes (as a right drag)");
    app.add_option("--mesh-rotate", nav.meshRotate, "add X,Y degrees to the mesh's rotation (as a left drag)");
    app.add_option("--mesh-translate", nav.meshTranslate, "move the mesh by X,Y,Z in eye-space directions");
    app.add_flag("--fit", options.navigation.fit,
                 "frame the mesh as Home (\"Fit view\") does in the start-up window (or in a view of --view-size, "
                 "orthographic with --ortho), after the moves above: it stands on the floor, centred, filling 80 % "
                 "of the view's height; also with --compare and --heatmap");
    app.add_option("--export-obj", options.objPath, "write the merged eye-space triangles as OBJ (before BIH reordering)");
    app.add_flag("--stats", options.printStats,
                 "count the work of every ray (a counted render: the same image, more slowly) and print, after the "
                 "render's lines, the rays and the inner nodes, leaves and triangle tests per ray, by kind (primary, "
                 "shadow, secondary); Embree gives rays only");
    app.add_option("--heatmap", options.heatmapPath,
                   "also write a PNG of the cost per pixel (inner nodes visited + triangle tests, over all rays of the "
                   "pixel), W x H pixels in turbo colours from 0 to the costliest pixel (or to --heatmap-scale), and "
                   "print that top of the scale (not with preview or embree, which give no counts)");
    app.add_option("--heatmap-legend", options.heatmapLegendPath,
                   "also write the same heatmap with its colour bar and the bar's numbers to its right");
    // Received as text so that the whole of it can be checked as one number later.
    app.add_option("--heatmap-scale", heatmapScale,
                   "N: the top of the heatmaps' scale, in inner nodes + triangle tests per pixel (a whole number, at "
                   "least 1), so that heatmaps of different modes and renders compare; costlier pixels take the top's "
                   "colour. With --heatmap, --heatmap-legend or --compare --report");
    app.add_flag("--compare", compare,
                 "render the scene in every ray-traced mode this build has (brute, bih, bvh, embree; not the preview, "
                 "which casts no shaded rays), once counted and then --runs times timed, and print the tables: build "
                 "ms, render ms (the pixel loop alone), Mrays/s, inner nodes, leaves and triangle tests per ray, pixels "
                 "differing from brute force by more than 1/255; and per structure its inner nodes, leaves, depth, "
                 "faces per leaf, bytes per face and SAH cost. Brute force is skipped above 200 000 faces unless "
                 "--brute is given or --modes names it. Writes no image (but with --report)");
    app.add_option("--modes", modesList,
                   "with --compare: the modes to compare, comma-separated, in the order of the table (from brute, "
                   "bih, bvh, embree; default: every one this build has)");
    app.add_option("--rays", raysList,
                   "with --compare: also cast ray sets as batches through each mode's structure and print a row per "
                   "mode and set (rays, Mrays/s, inner nodes, leaves and triangle tests per ray, rays differing from "
                   "the first mode's), comma-separated from primary (the camera's rays), shadow (to the light from "
                   "each primary hit), ao (8 ambient-occlusion rays per hit), diffuse (one bounce per hit), or all");
    // Bound directly, so the range is not checked by the parser; the usage check refuses anything
    // below 1.
    app.add_option("--runs", compareOptions.runs,
                   "with --compare: the timed runs of each mode after its counted run; every time is the median of "
                   "the runs, printed with half their range")
        ->capture_default_str();
    app.add_option("--report", compareOptions.reportDir,
                   "with --compare: write a report into the folder DIR (made when missing): DIR/index.html, readable "
                   "offline, with the tables, each mode's image beside its cost heatmap (one shared scale and its "
                   "colour bar), and a chart of Mrays/s");
    app.add_option("--csv", compareOptions.csvPath, "with --compare: also write every row of the tables as CSV");
    app.add_flag("--brute", compareOptions.forceBrute, "with --compare: render brute force whatever the face count");
    app.add_flag("--version", version, "print the version and exit");

    try {
        // Fills every bound variable, or throws. CallForHelp derives from ParseError, so its
        // handler has to come first; otherwise --help would be reported as a usage error.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        std::cerr << TOOL << ": " << e.what() << " (see --help)\n";
        return 2;
    }
    // Answered before the usage check, so --version works beside options that would not go
    // together, though not beside ones the parser rejects.
    if (version) {
        std::cout << TOOL << " " << MESHTRACE_VERSION << '\n';
        return 0;
    }
    // Has to wait for the parse, which fills the flag, and has to precede the validation of the
    // request.
    request.viewPerspective = !orthographic;

    // The options are checked here, before any GL work; the first refusal is the usage
    // error.
    const Result<> usage = [&]() -> Result<> {
        // The lambda returns at the first refusal, so the order of the checks decides which
        // message the user sees when several things are wrong.
        if (Result<> r = parseMaterial("--plane", plane, request.planeTransparency, request.planeReflectance,
                                       request.planeEta, request.planeShininess);
            !r)
            return r;
        if (Result<> r = parseMaterial("--object", object, request.objectTransparency, request.objectReflectance,
                                       request.objectEta, request.objectShininess);
            !r)
            return r;
        // Zero passes, since it asks for all hardware threads.
        if (request.threadCount < 0) return fail("--threads must not be negative");
        // Without either of the two options the projection would change nothing, so the flag is
        // refused rather than ignored.
        if (orthographic && !request.renderTheView && !options.navigation.fit)
            return fail("--ortho goes with --render-view or --fit");
        // Set whether or not --fit is given: the projection follows --ortho and the shape is the
        // start-up window's. A --view-size below replaces the shape alone.
        options.navigation.view = ViewShape{!orthographic, START_VIEW_ASPECT};
        if (app.count("--view-size") > 0) {
            if (!options.navigation.fit) return fail("--view-size goes with --fit");
            Result<double> aspect = parseViewSize(viewSize);
            if (!aspect) return fail(aspect.error());
            options.navigation.view.aspect = aspect.value();
        }
        request.renderMode = mode == "preview"  ? RenderMode::preview
                             : mode == "brute"  ? RenderMode::bruteForce
                             : mode == "bvh"    ? RenderMode::bvh
                             : mode == "embree" ? RenderMode::embree
                                                : RenderMode::bih;
        // The headless defaults write no snapshot, so the tool asks for one here. An empty path,
        // when -o is not given, selects the time-stamped name.
        request.saveImage = true;
        request.snapshotPath = output;
        // Options that mean something only to the comparison are refused without it. Those tested
        // with app.count are noticed even when their value is empty or equals the default, such as
        // --runs with its default number.
        for (const auto& [given, option] :
             {std::pair{!compareOptions.csvPath.empty(), "--csv"}, std::pair{compareOptions.forceBrute, "--brute"},
              std::pair{app.count("--modes") > 0, "--modes"}, std::pair{app.count("--rays") > 0, "--rays"},
              std::pair{app.count("--runs") > 0, "--runs"}, std::pair{app.count("--report") > 0, "--report"}}) {
            if (given && !compare) return fail(std::string(option) + " goes with --compare");
        }
        if (compare) {
            // The reverse case: options of the single render that the comparison would not honour.
            // --mode is counted, because its text is "bih" even when the user never gave it.
            for (const auto& [given, option] :
                 {std::pair{app.count("--mode") > 0, "--mode"}, std::pair{!output.empty(), "--output"},
                  std::pair{!options.pfmPath.empty(), "--pfm"}, std::pair{!options.objPath.empty(), "--export-obj"},
                  std::pair{!options.heatmapPath.empty(), "--heatmap"},
                  std::pair{!options.heatmapLegendPath.empty(), "--heatmap-legend"},
                  std::pair{options.printStats, "--stats"}}) {
                if (given) return fail(std::string("--compare renders every mode and writes no image: ") + option +
                                       " does not apply");
            }
            if (compareOptions.runs < 1)
                return fail("--runs must be at least 1, got " + std::to_string(compareOptions.runs));
            // An empty folder name would otherwise pass for no report at all, since compareScene
            // tests the string for emptiness.
            if (app.count("--report") > 0 && compareOptions.reportDir.empty())
                return fail("--report expects a folder, got \"\"");
            // Without --modes the list stays empty, which stands for every mode this build has.
            // With it, the order typed becomes the order of the table.
            if (app.count("--modes") > 0) {
                Result<std::vector<std::string>> names = parseList("--modes", modesList, {"brute", "bih", "bvh", "embree"});
                if (!names) return fail(names.error());
                for (const std::string& name : names.value()) {
                    const RenderMode m = name == "brute" ? RenderMode::bruteForce
                                         : name == "bih" ? RenderMode::bih
                                         : name == "bvh" ? RenderMode::bvh
                                                         : RenderMode::embree;
                    // Refused here as a usage error, before the mesh is read, instead of when the
                    // comparison reaches that mode.
                    if (m == RenderMode::embree && !embreeAvailable()) return fail("--modes: " + embreeMissingMessage());
                    compareOptions.modes.push_back(m);
                }
            }
        }
        if (compare && app.count("--rays") > 0) {
            Result<std::vector<std::string>> names =
                parseList("--rays", raysList, {"primary", "shadow", "ao", "diffuse", "all"});
            if (!names) return fail(names.error());
            const std::vector<std::string>& given = names.value();
            const bool all = std::find(given.begin(), given.end(), "all") != given.end();
            // "all" already contains the other sets, so "primary,all" is refused rather than
            // casting one set twice.
            if (all && given.size() > 1) return fail("--rays all names every set: give it alone, got \"" + raysList + "\"");
            if (all) {
                compareOptions.raySets.assign(std::begin(ALL_RAY_SETS), std::end(ALL_RAY_SETS));
            } else {
                // The result is dereferenced without a test, which relies on parseList having let
                // through only the names listed above. A name added to that list must also be
                // known to raySetNamed.
                for (const std::string& name : given) compareOptions.raySets.push_back(*raySetNamed(name));
            }
        }
        if (app.count("--heatmap-scale") > 0) {
            uint64_t top = 0;
            const char* end = heatmapScale.data() + heatmapScale.size();
            const auto [stop, ec] = std::from_chars(heatmapScale.data(), end, top);
            // The number must use up the whole text: "500k" stops at the k, "-5" has no unsigned
            // reading, an empty text has no digits, and a number beyond 64 bits sets the error
            // code.
            if (ec != std::errc() || stop != end || top < 1)
                return fail("--heatmap-scale expects a whole number of at least 1 (inner nodes + triangle tests per "
                            "pixel), got \"" + heatmapScale + "\"");
            // With --compare the two heatmap options have already been refused, so there the scale
            // can only belong to a report.
            const bool heatmap = !options.heatmapPath.empty() || !options.heatmapLegendPath.empty();
            if (!heatmap && !(compare && !compareOptions.reportDir.empty()))
                return fail("--heatmap-scale goes with --heatmap, --heatmap-legend or --compare --report");
            // Both sets of options get the value; the branch at the end uses one of them.
            options.heatmapTop = compareOptions.heatmapTop = top;
        }
        // The option to name in the messages below, --heatmap winning when both are given; null
        // when no heatmap is asked for.
        const char* heatmapOption = !options.heatmapPath.empty()         ? "--heatmap"
                                    : !options.heatmapLegendPath.empty() ? "--heatmap-legend"
                                                                         : nullptr;
        // The message turns to heatmapOption only when --stats is absent, and then it cannot be
        // null, or the condition would not have held.
        if ((options.printStats || heatmapOption != nullptr) && request.renderMode == RenderMode::preview)
            return fail(std::string(options.printStats ? "--stats" : heatmapOption) +
                        " needs a ray-traced mode: the preview casts no counted rays");
        // Applies to heatmaps alone: --stats stays allowed with Embree, which can still report its
        // rays.
        if (heatmapOption != nullptr && request.renderMode == RenderMode::embree)
            return fail(std::string(heatmapOption) + " needs counts, and Embree gives none (use -m bvh, bih or brute)");
        // Comes after the mode, the view and the outputs are in place, because it judges them
        // together. It matters most for --compare, since compareScene does no such check itself
        // and goes straight on to the mesh.
        if (Result<> r = validateHeadlessOptions(options); !r) return r;
        HeadlessNavigation& n = options.navigation;
        if (Result<> r = parseFloatsIfGiven("--world-rotate", nav.worldRotate, "X,Y", n.worldRotate); !r) return r;
        if (Result<> r = parseFloatsIfGiven("--world-translate", nav.worldTranslate, "X,Y,Z", n.worldTranslate); !r)
            return r;
        // A single number goes through the same parser as an array of one, then is unwrapped into
        // the plain float the navigation holds.
        std::optional<std::array<float, 1>> scale;
        if (Result<> r = parseFloatsIfGiven("--world-scale", nav.worldScale, "S", scale); !r) return r;
        if (scale) n.worldScale = (*scale)[0];
        if (Result<> r = parseFloatsIfGiven("--mesh-rotate", nav.meshRotate, "X,Y", n.meshRotate); !r) return r;
        if (Result<> r = parseFloatsIfGiven("--mesh-translate", nav.meshTranslate, "X,Y,Z", n.meshTranslate); !r)
            return r;
        return {};
    }();
    // Nothing has been read, written or rendered yet when a usage error ends the run.
    if (!usage) {
        std::cerr << TOOL << ": " << usage.error() << " (see --help)\n";
        return 2;
    }

    options.messagePrefix = std::string(TOOL) + ": ";
    // The comparison has its own path and never reaches renderHeadless; it shares the navigation
    // and the request, and returns its own exit status.
    if (compare) {
        compareOptions.meshPath = meshPath;
        compareOptions.commandLine = commandLineOf(argc, argv);
        compareOptions.progress = true;
        compareOptions.messagePrefix = options.messagePrefix;
        return compareScene(meshPath, options, compareOptions);
    }

    options.progress = true;
    // The render's own lines go to standard output and its errors to standard error. The float
    // image comes back in the result too, but the tool needs only the status and the error.
    const HeadlessRender rendered = renderHeadless(meshPath, options, std::cout, std::cerr);
    // Pushes the render's lines out ahead of the error line, so they appear in that order when
    // both streams go to the same place.
    std::cout.flush();
    // An empty error does not prove success: the render job may have written its failure itself,
    // so the exit status is taken from `status` alone.
    if (!rendered.error.empty()) {
        std::cerr << TOOL << ": " << rendered.error << (rendered.status == HeadlessStatus::refused ? " (see --help)" : "")
                  << '\n';
    }
    return exitStatus(rendered.status);
}

}  // namespace

}  // namespace meshtrace

// run sits in an unnamed namespace inside meshtrace, yet is found by this qualified name within
// the same file. Its result becomes the exit status.
int main(int argc, char** argv) { return meshtrace::run(argc, argv); }
