// meshtrace-render: the render of "Generate" without a window. It builds the same scene
// as the window program (EGL surfaceless context, the fixed GL state, the world model and
// the mesh), applies the requested navigation, and runs the same render job, so standard
// output carries exactly the render's console lines.
//
// Exit status: 0 success; 2 usage error; 1 the mesh cannot be opened, the GL context
// cannot be made, or an output file cannot be written. Each failure is one line on
// standard error.

#include <epoxy/gl.h>
#include <omp.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scene/egl_context.h"
#include "scene/mat4.h"
#include "scene/mesh_import.h"
#include "scene/model.h"
#include "scene/scene_setup.h"
#include "tools/render_compare.h"
#include "trace/embree_scene.h"
#include "trace/render_cost.h"
#include "trace/render_job.h"
#include "trace/snapshot.h"

namespace meshtrace {

#ifndef MESHTRACE_VERSION
#define MESHTRACE_VERSION "unknown"
#endif

namespace {

// Why a file at `path` could not be created, or empty when it can be (as far as the
// folder tells: the write itself still reports its own failure).
std::string unwritableReason(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(path, ec)) return std::strerror(EISDIR);
    fs::path folder = fs::path(path).parent_path();
    if (folder.empty()) folder = ".";
    if (!fs::is_directory(folder, ec)) return std::strerror(fs::exists(folder, ec) ? ENOTDIR : ENOENT);
    if (::access(folder.c_str(), W_OK) != 0) return std::strerror(errno);
    return {};
}


constexpr const char* TOOL = "meshtrace-render";

// The modes' names in the tool's tables.
const char* modeLabel(RenderMode mode) {
    switch (mode) {
        case RenderMode::preview: return "preview";
        case RenderMode::bruteForce: return "brute force";
        case RenderMode::bih: return "BIH";
        case RenderMode::bvh: return "BVH";
        case RenderMode::embree: return "Embree";
    }
    return "?";
}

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

// The navigation options parsed; an option not given stays empty.
struct NavigationValues {
    std::vector<float> worldRotate, worldTranslate, worldScale, meshRotate, meshTranslate;
};

// The floats of `text` into `values`, or none when the option was not given.
Result<> parseFloatsIfGiven(const std::string& option, const std::string& text, size_t count, const char* shape,
                            std::vector<float>& values) {
    if (text.empty()) return {};
    Result<std::vector<float>> parsed = parseFloats(option, text, count, shape);
    if (!parsed) return fail(parsed.error());
    values = std::move(parsed).value();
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

// Copies the world transform and its inverse into the mesh's view matrices, as the
// release of a Ctrl-drag does. A singular world transform (scale 0) keeps the old ones.
void refreshMeshViewMatrices(ModelList& models) {
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    models[0]->applyObjectTransform();
    Mat4 m{};
    glGetFloatv(GL_MODELVIEW_MATRIX, m.m);
    glPopMatrix();
    Mat4 inverse = m;
    if (invert(inverse)) {
        models[1]->setViewMatrices(m, inverse);
    } else {
        std::cerr << TOOL << ": the world transform is singular; the mesh keeps its previous view matrices\n";
    }
}

void applyNavigation(ModelList& models, const NavigationValues& nav) {
    CTavAbsModel& world = *models[0];
    CTavAbsModel& mesh = *models[1];
    bool worldChanged = false;
    if (const auto& v = nav.worldRotate; !v.empty()) {
        world.addRotation(v[0], v[1], 0.0f);
        worldChanged = true;
    }
    if (const auto& v = nav.worldTranslate; !v.empty()) {
        world.addTranslation(v[0], v[1], v[2]);
        worldChanged = true;
    }
    if (const auto& v = nav.worldScale; !v.empty()) {
        world.addScale(v[0], v[0], v[0]);
        worldChanged = true;
    }
    if (worldChanged) refreshMeshViewMatrices(models);
    if (const auto& v = nav.meshRotate; !v.empty()) mesh.addRotation(v[0], v[1], 0.0f);
    if (const auto& v = nav.meshTranslate; !v.empty()) mesh.addTranslation(v[0], v[1], v[2]);
}

// Writes the merged eye-space triangles: v and vn per vertex, f per face (1-based).
// The failure is the system's reason.
Result<> writeObj(const std::string& path, const TraceVertex* vertices, uint32_t vertexCount, const TraceFace* faces,
                  uint32_t faceCount) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return fail(std::strerror(errno));
    std::fprintf(file, "# meshtrace-render: merged eye-space scene, %u vertices, %u faces\n", vertexCount, faceCount);
    for (uint32_t i = 0; i < vertexCount; ++i) {
        const Vec3& p = vertices[i].position;
        std::fprintf(file, "v %.9g %.9g %.9g\n", p.x, p.y, p.z);
    }
    for (uint32_t i = 0; i < vertexCount; ++i) {
        const Vec3& n = vertices[i].normal;
        std::fprintf(file, "vn %.9g %.9g %.9g\n", n.x, n.y, n.z);
    }
    for (uint32_t i = 0; i < faceCount; ++i) {
        const uint32_t* v = faces[i].vertexIndex;
        std::fprintf(file, "f %u//%u %u//%u %u//%u\n", v[0] + 1, v[0] + 1, v[1] + 1, v[1] + 1, v[2] + 1, v[2] + 1);
    }
    const bool ok = !std::ferror(file);
    const int writeError = errno;
    if (std::fclose(file) != 0 || !ok) return fail(std::strerror(ok ? errno : writeError));
    return {};
}

// A line on a terminal's standard error while a render runs longer than a second.
class ProgressLine {
public:
    explicit ProgressLine(std::string what) : what_(std::move(what)) {
        if (isatty(STDERR_FILENO)) thread_ = std::thread([this] { run(); });
    }
    ~ProgressLine() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

private:
    void run() {
        const auto begin = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(mutex_);
        bool shown = false;
        for (int seconds = 1;; ++seconds) {
            if (wake_.wait_until(lock, begin + std::chrono::seconds(seconds), [this] { return done_; })) break;
            std::fprintf(stderr, "\r%s: %s ... %d s", TOOL, what_.c_str(), seconds);
            std::fflush(stderr);
            shown = true;
        }
        if (shown) {
            const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            std::fprintf(stderr, "\r%s: %s took %.1f s\n", TOOL, what_.c_str(), total);
        }
    }

    std::string what_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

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
            ProgressLine progress("comparing: " + std::string(modeLabel(mode)));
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

int run(int argc, char** argv) {
    CLI::App app{"Renders a mesh above the floor plane, as \"Generate\" in meshtrace does, without a window.",
                 TOOL};
    std::string meshPath = DEFAULT_MESH_PATH;
    std::string output, pfmPath, objPath, heatmapPath, csvPath, mode = "bih", plane, object;
    bool stats = false, compare = false, forceBrute = false;
    RenderRequest request;
    request.uploadTexture = false;
    Navigation nav;
    bool version = false;

    app.add_option("MESH", meshPath, "mesh file: .m, .obj, .ply, .stl, .off, .gltf or .glb (by extension, any case; others are read as .m)")->capture_default_str();
    app.add_option("-o,--output", output, "PNG to write (default: the time-stamped name in shots/)");
    app.add_option("--pfm", pfmPath, "also write the unclamped float image as a little-endian PFM, rows bottom first");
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
    app.add_option("--export-obj", objPath, "write the merged eye-space triangles as OBJ (before BIH reordering)");
    app.add_flag("--stats", stats,
                 "count the work of every ray (a counted render: the same image, more slowly) and print, after the "
                 "render's lines, the rays and the inner nodes, leaves and triangle tests per ray, by kind (primary, "
                 "shadow, secondary); Embree gives rays only");
    app.add_option("--heatmap", heatmapPath,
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

    NavigationValues navValues;
    // The request and the navigation values are parsed here, before any GL work; the
    // first refusal is the usage error.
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
        if (request.threadCount == 0) request.threadCount = omp_get_num_procs();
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
            for (const auto& [given, option] : {std::pair{app.count("--mode") > 0, "--mode"},
                                                std::pair{!output.empty(), "--output"}, std::pair{!pfmPath.empty(), "--pfm"},
                                                std::pair{!objPath.empty(), "--export-obj"},
                                                std::pair{!heatmapPath.empty(), "--heatmap"}, std::pair{stats, "--stats"}}) {
                if (given) return fail(std::string("--compare renders every mode and writes no image: ") + option +
                                       " does not apply");
            }
        }
        if ((stats || !heatmapPath.empty()) && request.renderMode == RenderMode::preview)
            return fail(std::string(stats ? "--stats" : "--heatmap") + " needs a ray-traced mode: the preview casts no counted rays");
        if (!heatmapPath.empty() && request.renderMode == RenderMode::embree)
            return fail("--heatmap needs counts, and Embree gives none (use -m bvh, bih or brute)");
        request.collectCost = stats || !heatmapPath.empty();
        if (Result<> r = validateRenderRequest(request); !r) return r;
        const struct {
            const char* option;
            const std::string& text;
            size_t count;
            const char* shape;
            std::vector<float>& values;
        } navigation[] = {
            {"--world-rotate", nav.worldRotate, 2, "X,Y", navValues.worldRotate},
            {"--world-translate", nav.worldTranslate, 3, "X,Y,Z", navValues.worldTranslate},
            {"--world-scale", nav.worldScale, 1, "S", navValues.worldScale},
            {"--mesh-rotate", nav.meshRotate, 2, "X,Y", navValues.meshRotate},
            {"--mesh-translate", nav.meshTranslate, 3, "X,Y,Z", navValues.meshTranslate},
        };
        for (const auto& n : navigation) {
            if (Result<> r = parseFloatsIfGiven(n.option, n.text, n.count, n.shape, n.values); !r) return r;
        }
        return {};
    }();
    if (!usage) {
        std::cerr << TOOL << ": " << usage.error() << " (see --help)\n";
        return 2;
    }

    // The mesh must open: the window would go on with an empty mesh, the tool stops.
    // Read once, here; the scene takes the mesh as read.
    MeshData mesh;
    std::string meshNotes;  // what the reader has to say of a file it could read (faults it mended)
    {
        std::ostringstream diagnostics;
        if (!loadMeshFile(meshPath, mesh, diagnostics)) {
            std::string line = diagnostics.str();
            if (line.empty()) line = "cannot open mesh file \"" + meshPath + "\"";
            while (!line.empty() && line.back() == '\n') line.pop_back();
            std::cerr << TOOL << ": " << line.substr(0, line.find('\n')) << '\n';
            return 1;
        }
        meshNotes = diagnostics.str();
    }

    // An output that cannot be written is reported before the render, not after it.
    for (const auto& [kind, path] : {std::pair{"image", output}, std::pair{"PFM", pfmPath}, std::pair{"OBJ", objPath},
                                     std::pair{"heatmap", heatmapPath}, std::pair{"CSV", csvPath}}) {
        if (path.empty()) continue;
        if (const std::string why = unwritableReason(path); !why.empty()) {
            std::cerr << TOOL << ": cannot write " << kind << " \"" << path << "\": " << why << '\n';
            return 1;
        }
    }

    Result<std::unique_ptr<EglContext>> context = EglContext::create();
    if (!context) {
        std::cerr << TOOL << ": cannot create an OpenGL context: " << context.error() << '\n';
        return 1;
    }
    applyFixedGlState();
    SceneObjects scene;  // freed before the context, which was made first
    std::cerr << meshNotes;
    populateScene(scene, mesh);
    ModelList models = scene.models();
    mesh = MeshData{};
    applyNavigation(models, navValues);

    if (compare) return runCompare(models, request, forceBrute, csvPath);

    std::string outputError;
    RenderHooks hooks;
    if (!objPath.empty()) {
        hooks.onMergedScene = [&](const TraceVertex* v, uint32_t vc, const TraceFace* f, uint32_t fc) {
            const Result<> written = writeObj(objPath, v, vc, f, fc);
            if (!written && outputError.empty())
                outputError = "cannot write OBJ \"" + objPath + "\": " + written.error();
        };
    }
    if (!pfmPath.empty()) {
        hooks.onImage = [&](const float* image, uint32_t w, uint32_t h) {
            const Written r = writePfm(pfmPath, image, w, h);
            if (!r.ok() && outputError.empty()) outputError = "cannot write PFM \"" + pfmPath + "\": " + r.error();
        };
    }

    RenderCost cost;
    if (request.collectCost) hooks.onCost = [&](const RenderCost& measured) { cost = measured; };

    RenderDisplay display;
    RenderStatus status;
    {
        ProgressLine progress("rendering " + std::to_string(request.pixelsX) + " x " + std::to_string(request.pixelsY) +
                              " (" + mode + ")");
        status = startRender(models, request, display, hooks, std::cout, std::cerr);
    }
    if (status == RenderStatus::ok || status == RenderStatus::snapshotFailed) {
        if (stats) printRayStats(cost, modeLabel(request.renderMode), std::cout);
        if (!heatmapPath.empty()) {
            uint64_t top = 0;
            const std::vector<float> colours = costHeatmap(cost, top);
            const Written w = writePng(heatmapPath, colours.data(), cost.width, cost.height);
            if (!w.ok() && outputError.empty()) {
                outputError = "cannot write heatmap \"" + heatmapPath + "\": " + w.error();
            } else if (w.ok()) {
                std::cout << "Cost heatmap: top of scale " << top << " per pixel (inner nodes + triangle tests)\n";
            }
        }
    }
    std::cout.flush();
    if (!outputError.empty()) std::cerr << TOOL << ": " << outputError << '\n';
    switch (status) {
        case RenderStatus::ok: return outputError.empty() ? 0 : 1;
        case RenderStatus::invalidRequest: return 2;
        case RenderStatus::allocationFailed:
        case RenderStatus::snapshotFailed:
        case RenderStatus::cancelled: return 1;
    }
    return 1;
}

}  // namespace

}  // namespace meshtrace

int main(int argc, char** argv) { return meshtrace::run(argc, argv); }
