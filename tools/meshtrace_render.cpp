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
#include "trace/render_cost.h"
#include "trace/render_job.h"
#include "trace/snapshot.h"

namespace meshtrace {

#ifndef MESHTRACE_VERSION
// Used when the build defines no version; --version then prints "meshtrace-render unknown".
#define MESHTRACE_VERSION "unknown"
#endif

namespace {

// Why a file at `path` could not be created, or empty when it can be (as far as the
// folder tells: the write itself still reports its own failure).
std::string unwritableReason(const std::string& path) {
    namespace fs = std::filesystem;
    // Passing an error_code keeps the filesystem queries from throwing; a query that fails counts
    // as "no".
    std::error_code ec;
    if (fs::is_directory(path, ec)) return std::strerror(EISDIR);
    fs::path folder = fs::path(path).parent_path();
    // A bare name such as "out.png" has an empty parent path, which stands for the current folder.
    if (folder.empty()) folder = ".";
    // The parent may exist as something other than a folder, as in "notes.txt/out.png" (ENOTDIR),
    // or not exist at all (ENOENT).
    if (!fs::is_directory(folder, ec)) return std::strerror(fs::exists(folder, ec) ? ENOTDIR : ENOENT);
    if (::access(folder.c_str(), W_OK) != 0) return std::strerror(errno);
    return {};
}


constexpr const char* TOOL = "meshtrace-render";

// The modes' names in the tool's tables.
const char* modeLabel(RenderMode mode) {
    // These differ from the command line's spelling: -m brute is shown as "brute force". The final
    // "?" serves values outside the enum.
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
    // Reads number, comma, number until the text ends right after a number. "30,-45" with count 2
    // gives {30, -45}; "30," fails because no number follows the comma, and "30, 45" because
    // from_chars skips no spaces. Each way out other than success leads to the one message at the
    // end.
    std::vector<float> values;
    const char* p = text.data();
    const char* end = p + text.size();
    while (true) {
        float v = 0.0f;
        const auto [next, ec] = std::from_chars(p, end, v);
        // from_chars accepts "inf" and "nan" as numbers, so finiteness needs its own test; a value
        // too large for a float is caught by ec.
        if (ec != std::errc() || !std::isfinite(v)) break;
        values.push_back(v);
        p = next;
        if (p == end) {
            // The count is checked only here, at the end of the text, so too few and too many
            // numbers are refused alike.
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
    // An option given as an empty string counts as not given.
    if (text.empty()) return {};
    Result<std::vector<float>> parsed = parseFloats(option, text, count, shape);
    if (!parsed) return fail(parsed.error());
    // Reached only when the whole text parsed, so a refused option leaves `values` untouched.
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
    // The fields are assigned after all four numbers have parsed, so a faulty option cannot change
    // half a material. Ranges are not checked here.
    transparency = v[0];
    reflectance = v[1];
    eta = v[2];
    shininess = v[3];
    return {};
}

// Copies the world transform and its inverse into the mesh's view matrices, as the
// release of a Ctrl-drag does. A singular world transform (scale 0) keeps the old ones.
void refreshMeshViewMatrices(ModelList& models) {
    // Uses the modelview stack to compute the matrix: starting from the identity, the world model
    // applies its transform and the result is read back. Push and pop keep the caller's matrix;
    // the matrix mode stays GL_MODELVIEW. A GL context must be current.
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    models[0]->applyObjectTransform();
    Mat4 m{};
    glGetFloatv(GL_MODELVIEW_MATRIX, m.m);
    glPopMatrix();
    // invert works in place, so it gets a copy; the mesh needs both the matrix and its inverse.
    Mat4 inverse = m;
    if (invert(inverse)) {
        models[1]->setViewMatrices(m, inverse);
    } else {
        std::cerr << TOOL << ": the world transform is singular; the mesh keeps its previous view matrices\n";
    }
}

void applyNavigation(ModelList& models, const NavigationValues& nav) {
    // The list's order matters: index 0 is the world, index 1 the mesh.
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
        // The single number S serves all three axes, so the scale is uniform.
        world.addScale(v[0], v[0], v[0]);
        worldChanged = true;
    }
    // Done once after all the changes to the world, and before the mesh's own motions, so that
    // those find view matrices that match the new world. When the world did not change, the
    // matrices are left alone.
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
        // Nine significant digits are enough to read any float back exactly.
        const Vec3& p = vertices[i].position;
        std::fprintf(file, "v %.9g %.9g %.9g\n", p.x, p.y, p.z);
    }
    for (uint32_t i = 0; i < vertexCount; ++i) {
        const Vec3& n = vertices[i].normal;
        std::fprintf(file, "vn %.9g %.9g %.9g\n", n.x, n.y, n.z);
    }
    for (uint32_t i = 0; i < faceCount; ++i) {
        const uint32_t* v = faces[i].vertexIndex;
        // OBJ counts from 1, and position and normal share an index: a face 0 1 2 is written as "f
        // 1//1 2//2 3//3".
        std::fprintf(file, "f %u//%u %u//%u %u//%u\n", v[0] + 1, v[0] + 1, v[1] + 1, v[1] + 1, v[2] + 1, v[2] + 1);
    }
    // The stream's error flag stays set once a write has failed, so one check after all the prints
    // covers them. errno is saved at once, because fclose may change it.
    const bool ok = !std::ferror(file);
    const int writeError = errno;
    // fclose stands first in the condition so that the file is closed even after a failed write.
    // It must be checked too: buffered text reaches the disk only here, and a full disk may show
    // up no earlier.
    if (std::fclose(file) != 0 || !ok) return fail(std::strerror(ok ? errno : writeError));
    return {};
}

// A line on a terminal's standard error while a render runs longer than a second.
class ProgressLine {
public:
    explicit ProgressLine(std::string what) : what_(std::move(what)) {
        // Without a terminal no thread is started, so a log file gets no progress text.
        if (isatty(STDERR_FILENO)) thread_ = std::thread([this] { run(); });
    }
    ~ProgressLine() {
        if (!thread_.joinable()) return;
        {
            // The flag is set under the lock; otherwise the thread could test it, miss the change
            // and the wake-up, and sleep on until its next second.
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        // The join makes the thread finish its last line before later output, and keeps it from
        // using members that are being destroyed.
        thread_.join();
    }

private:
    void run() {
        const auto begin = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(mutex_);
        bool shown = false;
        for (int seconds = 1;; ++seconds) {
            // Each deadline counts from `begin`, so delays do not add up. The wait releases the
            // mutex and returns true once done_ is set, false when the second has passed, which
            // leads to the next update.
            if (wake_.wait_until(lock, begin + std::chrono::seconds(seconds), [this] { return done_; })) break;
            std::fprintf(stderr, "\r%s: %s ... %d s", TOOL, what_.c_str(), seconds);
            std::fflush(stderr);
            shown = true;
        }
        // A render that ends within the first second has shown nothing and stays silent. Otherwise
        // the total overwrites the running line: " took 12.3 s" is longer than " ... 12 s", so
        // nothing of the old text remains.
        if (shown) {
            const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            std::fprintf(stderr, "\r%s: %s took %.1f s\n", TOOL, what_.c_str(), total);
        }
    }

    std::string what_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Guarded by mutex_.
    bool done_ = false;
    std::thread thread_;
};

// Runs in order of cost: the command line, the mesh file, the output paths, then the GL context,
// the scene and the render. A mistake in the options is thus reported before anything is read or
// rendered, and each step returns its own exit status.
int run(int argc, char** argv) {
    CLI::App app{"Renders a mesh above the floor plane, as \"Generate\" in meshtrace does, without a window.",
                 TOOL};
    std::string meshPath = DEFAULT_MESH_PATH;
    // For the paths, the materials and the navigation texts, an empty string means that the option
    // was not given.
    std::string output, pfmPath, objPath, heatmapPath, mode = "bih", plane, object;
    bool stats = false;
    RenderRequest request;
    // No window will show the image, so no texture is asked for.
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
    // The numeric options write straight into the request, so its initial values are also the
    // defaults that --help shows.
    app.add_option("-W,--width", request.pixelsX, "image width in pixels")->capture_default_str();
    app.add_option("-H,--height", request.pixelsY, "image height in pixels")->capture_default_str();
    app.add_option("--depth", request.maxRayDepth, "maximum ray depth")->capture_default_str();
    app.add_option("--bih-depth", request.maxBihDepth, "maximum BIH depth")->capture_default_str();
    app.add_option("--leaf-size", request.maxTrianglesInLeaf, "maximum triangles in a BIH leaf")->capture_default_str();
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
    app.add_flag("--version", version, "print the version and exit");

    // CallForHelp is itself a kind of ParseError, so its handler must come first; otherwise --help
    // would end as a usage error with status 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        std::cerr << TOOL << ": " << e.what() << " (see --help)\n";
        return 2;
    }
    // Answered before any further checks, so it needs neither a mesh nor a GL context.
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
        // 0 is replaced by the number of processors before the request is validated, so the
        // request carries the real thread count from here on.
        if (request.threadCount == 0) request.threadCount = omp_get_num_procs();
        // The option's IsMember check has already refused other names, so the last branch stands
        // for "bih" alone.
        request.renderMode = mode == "preview"  ? RenderMode::preview
                             : mode == "brute"  ? RenderMode::bruteForce
                             : mode == "bvh"    ? RenderMode::bvh
                             : mode == "embree" ? RenderMode::embree
                                                : RenderMode::bih;
        request.saveImage = true;
        request.snapshotPath = output;
        // When both options are given, the message names --stats.
        if ((stats || !heatmapPath.empty()) && request.renderMode == RenderMode::preview)
            return fail(std::string(stats ? "--stats" : "--heatmap") + " needs a ray-traced mode: the preview casts no counted rays");
        if (!heatmapPath.empty() && request.renderMode == RenderMode::embree)
            return fail("--heatmap needs counts, and Embree gives none (use -m bvh, bih or brute)");
        // Either option needs the counts, so either turns counting on.
        request.collectCost = stats || !heatmapPath.empty();
        // Comes after the materials, threads, mode and cost flag are set, so that the complete
        // request is checked.
        if (Result<> r = validateRenderRequest(request); !r) return r;
        // Each row ties an option's text to the vector that receives its numbers. Both are
        // references, so parsing a row fills navValues directly; an option that was not given
        // leaves its vector empty, which applyNavigation takes as "no change".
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
        // The reader's messages are collected instead of printed: on failure they are cut to one
        // line, on success they are kept for later.
        std::ostringstream diagnostics;
        if (!loadMeshFile(meshPath, mesh, diagnostics)) {
            // A reader that fails without a message still gets an explanation.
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
                                     std::pair{"heatmap", heatmapPath}}) {
        // An empty path means that this output was not asked for; for the image it means the
        // time-stamped default name.
        if (path.empty()) continue;
        if (const std::string why = unwritableReason(path); !why.empty()) {
            std::cerr << TOOL << ": cannot write " << kind << " \"" << path << "\": " << why << '\n';
            return 1;
        }
    }

    // The scene setup and the navigation below make GL calls, so the context must come first.
    Result<std::unique_ptr<EglContext>> context = EglContext::create();
    if (!context) {
        std::cerr << TOOL << ": cannot create an OpenGL context: " << context.error() << '\n';
        return 1;
    }
    applyFixedGlState();
    SceneObjects scene;  // freed before the context, which was made first
    // The notes wait until here so that an unwritable output or a failed context leaves only its
    // own line on standard error.
    std::cerr << meshNotes;
    populateScene(scene, mesh);
    ModelList models = scene.models();
    // Frees the loaded arrays for the render; nothing below reads them.
    mesh = MeshData{};
    applyNavigation(models, navValues);

    // Holds the first failure of an extra output. Such a failure does not stop the render: it is
    // printed at the end and turns the exit status into 1.
    std::string outputError;
    RenderHooks hooks;
    if (!objPath.empty()) {
        // The hooks capture locals by reference, which holds because those outlive the startRender
        // call below.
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
    // The counts are copied out of the hook because the statistics and the heatmap are made after
    // startRender has returned.
    if (request.collectCost) hooks.onCost = [&](const RenderCost& measured) { cost = measured; };

    RenderDisplay display;
    RenderStatus status;
    {
        // The block ends the progress line before anything else is printed, so the statistics do
        // not land in the middle of it.
        ProgressLine progress("rendering " + std::to_string(request.pixelsX) + " x " + std::to_string(request.pixelsY) +
                              " (" + mode + ")");
        status = startRender(models, request, display, hooks, std::cout, std::cerr);
    }
    // The counts are reported even when saving the snapshot failed; the exit status is still 1
    // then.
    if (status == RenderStatus::ok || status == RenderStatus::snapshotFailed) {
        if (stats) printRayStats(cost, modeLabel(request.renderMode), std::cout);
        if (!heatmapPath.empty()) {
            uint64_t top = 0;
            // costHeatmap also sets `top`, the cost at the upper end of the colours, which is
            // printed below so that the picture can be read.
            const std::vector<float> colours = costHeatmap(cost, top);
            const Written w = writePng(heatmapPath, colours.data(), cost.width, cost.height);
            // The scale is printed only for a heatmap that was written. A failed write adds its
            // message unless an earlier failure is already held.
            if (!w.ok() && outputError.empty()) {
                outputError = "cannot write heatmap \"" + heatmapPath + "\": " + w.error();
            } else if (w.ok()) {
                std::cout << "Cost heatmap: top of scale " << top << " per pixel (inner nodes + triangle tests)\n";
            }
        }
    }
    // Standard output is buffered, so it is flushed first; the error line then follows the
    // render's lines when both streams go to the same place.
    std::cout.flush();
    if (!outputError.empty()) std::cerr << TOOL << ": " << outputError << '\n';
    // A good render still gives 1 when an extra output failed; a request refused by the render
    // itself counts as a usage error, 2.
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
