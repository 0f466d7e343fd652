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

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "scene/mesh_loader.h"
#include "scene/scene_setup.h"
#include "tools/headless_render.h"
#include "tools/progress_line.h"
#include "tools/render_compare.h"
#include "trace/embree_scene.h"
#include "trace/render_cost.h"
#include "trace/render_job.h"

namespace meshtrace {

#ifndef MESHTRACE_VERSION
#define MESHTRACE_VERSION "unknown"
#endif

namespace {

constexpr const char* TOOL = "meshtrace-render";

// Parses "a,b,c" into exactly `count` finite floats.
Result<std::vector<float>> parseFloats(const std::string& option, const std::string& text, size_t count,
                               const char* shape) {
    std::vector<float> values;
    const char* p = text.data();
    const char* end = p + text.size();
    while (true) {
        float v = 0.0f;
        const auto [next, ec] = std::from_chars(p, end, v);
        if (ec != std::errc() || !std::isfinite(v)) break;
        values.push_back(v);
        p = next;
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
    std::string worldRotate, worldTranslate, worldScale, meshRotate, meshTranslate;
};

// The floats of `text` into `values`, or none when the option was not given.
template <size_t N>
Result<> parseFloatsIfGiven(const std::string& option, const std::string& text, const char* shape,
                            std::optional<std::array<float, N>>& values) {
    if (text.empty()) return {};
    Result<std::vector<float>> parsed = parseFloats(option, text, N, shape);
    if (!parsed) return fail(parsed.error());
    values.emplace();
    std::copy_n(parsed.value().begin(), N, values->begin());
    return {};
}

// Parses a material option T,R,E,S into its four fields; leaves them when not given.
Result<> parseMaterial(const std::string& option, const std::string& text, float& transparency, float& reflectance,
                       float& eta, float& shininess) {
    if (text.empty()) return {};
    const Result<std::vector<float>> parsed = parseFloats(option, text, 4, "T,R,E,S");
    if (!parsed) return fail(parsed.error());
    const std::vector<float>& v = parsed.value();
    transparency = v[0];
    reflectance = v[1];
    eta = v[2];
    shininess = v[3];
    return {};
}

// --compare: each mode rendered twice through the render job, uncounted (its timing
// lines) and counted (its rays and counts, and its structure's bytes); the images against
// brute force's. Brute force goes last, so that the first render gives the face count
// its rule needs.
int runCompare(ModelList& models, const RenderRequest& base, bool forceBrute, const std::string& csvPath) {
    std::vector<RenderMode> modes = {RenderMode::bih, RenderMode::bvh};
    if (embreeAvailable()) {
        modes.push_back(RenderMode::embree);
    } else {
        std::cout << embreeMissingMessage() << '\n';
    }
    modes.push_back(RenderMode::bruteForce);
    struct Measured {
        RenderMode mode;
        CompareRow row;
        std::vector<float> image;
    };
    std::vector<Measured> measured;
    uint64_t faces = 0;
    {
        // A small render first, untimed: the first parallel region of a process starts
        // the threads, which would be charged to the first mode.
        RenderRequest warmUp = base;
        warmUp.pixelsX = std::min(base.pixelsX, 16);
        warmUp.pixelsY = std::min(base.pixelsY, 16);
        warmUp.saveImage = false;
        RenderDisplay display;
        std::ostringstream ignored;
        if (startRender(models, warmUp, display, {}, ignored, std::cerr) != RenderStatus::ok) return 1;
    }
    for (const RenderMode mode : modes) {
        if (mode == RenderMode::bruteForce && bruteForceSkipped(faces, forceBrute)) {
            std::cout << "brute force skipped: " << faces << " faces, above " << COMPARE_BRUTE_FORCE_FACE_LIMIT
                      << " (--brute renders it anyway)\n";
            continue;
        }
        Measured m{mode, {}, {}};
        m.row.mode = modeLabel(mode);
        RenderRequest request = base;
        request.renderMode = mode;
        request.saveImage = false;
        RenderHooks hooks;
        hooks.onImage = [&](const float* image, uint32_t w, uint32_t h) { m.image.assign(image, image + size_t{w} * h * 3); };
        RenderCost cost;
        hooks.onCost = [&](const RenderCost& c) { cost = c; };
        RenderDisplay display;
        std::ostringstream plain, counted;
        RenderStatus status;
        {
            ProgressLine progress(std::string(TOOL) + ": ", "comparing: " + std::string(modeLabel(mode)));
            status = startRender(models, request, display, hooks, plain, std::cerr);
            if (status == RenderStatus::ok) {
                request.collectCost = true;
                status = startRender(models, request, display, hooks, counted, std::cerr);
            }
        }
        if (status != RenderStatus::ok) return status == RenderStatus::invalidRequest ? 2 : 1;
        const std::optional<RenderLines> lines = parseRenderLines(plain.str());
        if (!lines) {
            std::cerr << TOOL << ": the " << modeLabel(mode) << " render printed no timing lines\n";
            return 1;
        }
        faces = lines->faces;
        m.row.buildMs = lines->buildMs;
        m.row.renderMs = lines->renderMs - lines->buildMs.value_or(0.0);
        const RayWork all = cost.total();
        m.row.rays = all.rays;
        if (cost.structureCounted && cost.hasNodes && all.rays > 0)
            m.row.innerNodesPerRay = static_cast<double>(all.innerNodes) / static_cast<double>(all.rays);
        if (cost.structureCounted && all.rays > 0)
            m.row.triangleTestsPerRay = static_cast<double>(all.triangleTests) / static_cast<double>(all.rays);
        m.row.bytesPerFace = faces > 0 ? static_cast<double>(cost.structureBytes) / static_cast<double>(faces) : 0.0;
        measured.push_back(std::move(m));
    }
    const Measured* brute = nullptr;
    for (const Measured& m : measured)
        if (m.mode == RenderMode::bruteForce) brute = &m;
    std::vector<CompareRow> rows;
    for (const RenderMode mode : {RenderMode::bruteForce, RenderMode::bih, RenderMode::bvh, RenderMode::embree}) {
        for (const Measured& m : measured) {
            if (m.mode != mode) continue;
            CompareRow row = m.row;
            if (brute != nullptr && m.image.size() == brute->image.size()) {
                row.reference = &m == brute;
                row.differingPercent = 100.0 * differingShare(m.image.data(), brute->image.data(), m.image.size() / 3);
            }
            rows.push_back(row);
        }
    }
    std::cout << "Compare: " << faces << " faces, " << base.pixelsX << " x " << base.pixelsY << " pixels, "
              << base.threadCount << (base.threadCount == 1 ? " thread" : " threads") << '\n';
    printCompareTable(rows, std::cout);
    if (embreeAvailable()) std::cout << noCountsLine() << "; its bytes are what its device allocated\n";
    if (!csvPath.empty()) {
        std::ofstream csv(csvPath);
        writeCompareCsv(rows, csv);
        csv.close();
        if (!csv) {
            std::cerr << TOOL << ": cannot write CSV \"" << csvPath << "\": " << std::strerror(errno) << '\n';
            return 1;
        }
    }
    std::cout.flush();
    return 0;
}

// The scene of --compare, made as renderHeadless makes its own, and the table.
int compareScene(const std::string& meshPath, const HeadlessOptions& options, bool forceBrute,
                 const std::string& csvPath) {
    std::unique_ptr<MeshData> mesh = std::make_unique<MeshData>();
    std::string notes;
    if (Result<> loaded = loadHeadlessMesh(meshPath, *mesh, notes); !loaded) {
        std::cerr << TOOL << ": " << loaded.error() << '\n';
        return 1;
    }
    if (!csvPath.empty()) {
        if (const std::string why = unwritableReason(csvPath); !why.empty()) {
            std::cerr << TOOL << ": cannot write CSV \"" << csvPath << "\": " << why << '\n';
            return 1;
        }
    }
    Result<std::unique_ptr<HeadlessScene>> scene = HeadlessScene::create(*mesh);
    if (!scene) {
        std::cerr << TOOL << ": " << scene.error() << '\n';
        return 1;
    }
    mesh.reset();
    std::cerr << notes;
    scene.value()->navigate(options.navigation, std::cerr, std::string(TOOL) + ": ");
    RenderRequest request = options.request;
    if (request.threadCount == 0) request.threadCount = omp_get_num_procs();
    return runCompare(scene.value()->models(), request, forceBrute, csvPath);
}

int run(int argc, char** argv) {
    CLI::App app{"Renders a mesh above the floor plane, as \"Generate\" in meshtrace does, without a window.",
                 TOOL};
    std::string meshPath = DEFAULT_MESH_PATH;
    std::string output, csvPath, mode = "bih", plane, object;
    bool compare = false, forceBrute = false;
    HeadlessOptions options;
    RenderRequest& request = options.request;
    Navigation nav;
    bool version = false;

    app.add_option("MESH", meshPath, "mesh file: .m, .obj, .ply, .stl, .off, .gltf or .glb (by extension, any case; others are read as .m)")->capture_default_str();
    app.add_option("-o,--output", output, "PNG to write (default: the time-stamped name in shots/)");
    app.add_option("--pfm", options.pfmPath, "also write the unclamped float image as a little-endian PFM, rows bottom first");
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
    app.add_option("--plane", plane, "floor material T,R,E,S: transparency, reflectance, eta, shininess (0,0.5,1.3,20)");
    app.add_option("--object", object, "mesh material T,R,E,S (default 0.4,0.2,1.5,60)");
    app.add_option("--world-rotate", nav.worldRotate, "add X,Y degrees to the scene's rotation (as a Ctrl+left drag)");
    app.add_option("--world-translate", nav.worldTranslate, "add X,Y,Z to the scene's position");
    app.add_option("--world-scale", nav.worldScale, "add S to the scene's scale on all three axes (as a right drag)");
    app.add_option("--mesh-rotate", nav.meshRotate, "add X,Y degrees to the mesh's rotation (as a left drag)");
    app.add_option("--mesh-translate", nav.meshTranslate, "move the mesh by X,Y,Z in eye-space directions");
    app.add_option("--export-obj", options.objPath, "write the merged eye-space triangles as OBJ (before BIH reordering)");
    app.add_flag("--stats", options.printStats,
                 "count the work of every ray (a counted render: the same image, more slowly) and print, after the "
                 "render's lines, the rays and the inner nodes, leaves and triangle tests per ray, by kind (primary, "
                 "shadow, secondary); Embree gives rays only");
    app.add_option("--heatmap", options.heatmapPath,
                   "also write a PNG of the cost per pixel (inner nodes visited + triangle tests, over all rays of the "
                   "pixel), turbo colours from 0 to the costliest pixel, and print that top of the scale (not with "
                   "preview or embree, which give no counts)");
    app.add_flag("--compare", compare,
                 "render the scene in every ray-traced mode this build has (brute, bih, bvh, embree; not the preview, "
                 "which casts no shaded rays) and print one table: build ms, render ms (the pixel loop alone), Mrays/s, "
                 "inner nodes and triangle tests per ray, bytes per face of the structure, pixels differing from brute "
                 "force by more than 1/255. Brute force is skipped above 200 000 faces unless --brute is given. Writes "
                 "no image");
    app.add_option("--csv", csvPath, "with --compare: also write the table as CSV");
    app.add_flag("--brute", forceBrute, "with --compare: render brute force whatever the face count");
    app.add_flag("--version", version, "print the version and exit");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        std::cerr << TOOL << ": " << e.what() << " (see --help)\n";
        return 2;
    }
    if (version) {
        std::cout << TOOL << " " << MESHTRACE_VERSION << '\n';
        return 0;
    }

    // The options are checked here, before any GL work; the first refusal is the usage
    // error.
    const Result<> usage = [&]() -> Result<> {
        if (Result<> r = parseMaterial("--plane", plane, request.planeTransparency, request.planeReflectance,
                                       request.planeEta, request.planeShininess);
            !r)
            return r;
        if (Result<> r = parseMaterial("--object", object, request.objectTransparency, request.objectReflectance,
                                       request.objectEta, request.objectShininess);
            !r)
            return r;
        if (request.threadCount < 0) return fail("--threads must not be negative");
        request.renderMode = mode == "preview"  ? RenderMode::preview
                             : mode == "brute"  ? RenderMode::bruteForce
                             : mode == "bvh"    ? RenderMode::bvh
                             : mode == "embree" ? RenderMode::embree
                                                : RenderMode::bih;
        request.saveImage = true;
        request.snapshotPath = output;
        if (!compare && (!csvPath.empty() || forceBrute))
            return fail(std::string(forceBrute ? "--brute" : "--csv") + " goes with --compare");
        if (compare) {
            for (const auto& [given, option] :
                 {std::pair{app.count("--mode") > 0, "--mode"}, std::pair{!output.empty(), "--output"},
                  std::pair{!options.pfmPath.empty(), "--pfm"}, std::pair{!options.objPath.empty(), "--export-obj"},
                  std::pair{!options.heatmapPath.empty(), "--heatmap"}, std::pair{options.printStats, "--stats"}}) {
                if (given) return fail(std::string("--compare renders every mode and writes no image: ") + option +
                                       " does not apply");
            }
        }
        if ((options.printStats || !options.heatmapPath.empty()) && request.renderMode == RenderMode::preview)
            return fail(std::string(options.printStats ? "--stats" : "--heatmap") +
                        " needs a ray-traced mode: the preview casts no counted rays");
        if (!options.heatmapPath.empty() && request.renderMode == RenderMode::embree)
            return fail("--heatmap needs counts, and Embree gives none (use -m bvh, bih or brute)");
        if (Result<> r = validateHeadlessOptions(options); !r) return r;
        HeadlessNavigation& n = options.navigation;
        if (Result<> r = parseFloatsIfGiven("--world-rotate", nav.worldRotate, "X,Y", n.worldRotate); !r) return r;
        if (Result<> r = parseFloatsIfGiven("--world-translate", nav.worldTranslate, "X,Y,Z", n.worldTranslate); !r)
            return r;
        std::optional<std::array<float, 1>> scale;
        if (Result<> r = parseFloatsIfGiven("--world-scale", nav.worldScale, "S", scale); !r) return r;
        if (scale) n.worldScale = (*scale)[0];
        if (Result<> r = parseFloatsIfGiven("--mesh-rotate", nav.meshRotate, "X,Y", n.meshRotate); !r) return r;
        if (Result<> r = parseFloatsIfGiven("--mesh-translate", nav.meshTranslate, "X,Y,Z", n.meshTranslate); !r)
            return r;
        return {};
    }();
    if (!usage) {
        std::cerr << TOOL << ": " << usage.error() << " (see --help)\n";
        return 2;
    }

    options.messagePrefix = std::string(TOOL) + ": ";
    if (compare) return compareScene(meshPath, options, forceBrute, csvPath);

    options.progress = true;
    const HeadlessRender rendered = renderHeadless(meshPath, options, std::cout, std::cerr);
    std::cout.flush();
    if (!rendered.error.empty()) {
        std::cerr << TOOL << ": " << rendered.error << (rendered.status == HeadlessStatus::refused ? " (see --help)" : "")
                  << '\n';
    }
    return exitStatus(rendered.status);
}

}  // namespace

}  // namespace meshtrace

int main(int argc, char** argv) { return meshtrace::run(argc, argv); }
