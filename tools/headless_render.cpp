/*
 * Renders a mesh to memory and files without a window. Both renderHeadless overloads validate the
 * options, take a process-wide lock and meet in renderLoaded, which checks the output paths,
 * creates the OpenGL context and scene, applies the navigation and runs the render job step by
 * step. Hooks given to that job copy out the image and the cost counts and write the PFM and OBJ
 * files while it runs; the heatmaps are drawn afterwards from the counts. Failures come back as a
 * status with a line of text, which exitStatus turns into a process exit code. In the model list,
 * index 0 is the world and index 1 the mesh.
 */
#include "tools/headless_render.h"

#include <epoxy/gl.h>
#include <omp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>

#include "scene/egl_context.h"
#include "scene/mat4.h"
#include "scene/mesh_import.h"
#include "scene/scene_setup.h"
#include "tools/progress_line.h"
#include "tools/render_compare.h"
#include "trace/background_render.h"
#include "trace/heatmap_legend.h"
#include "trace/snapshot.h"

namespace meshtrace {

// The starting point for a caller's request: an image file is written only if the caller sets
// saveImage again, while resolvedRequest clears uploadTexture in any case.
RenderRequest headlessRequest() {
    RenderRequest request;
    request.uploadTexture = false;
    request.saveImage = false;
    return request;
}

// Keeps options that were turned down (2) apart from work that was tried and went wrong (1), so
// that a script can tell them apart.
int exitStatus(HeadlessStatus status) {
    switch (status) {
        case HeadlessStatus::ok: return 0;
        case HeadlessStatus::refused: return 2;
        case HeadlessStatus::failed: return 1;
    }
    // Reached by a value that no case above names; it counts as a failure, not as success.
    return 1;
}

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

// The short form, which the progress line shows; modeLabel gives the form for printed statistics,
// so brute force is "brute" here and "brute force" there.
const char* modeOptionName(RenderMode mode) {
    switch (mode) {
        case RenderMode::preview: return "preview";
        case RenderMode::bruteForce: return "brute";
        case RenderMode::bih: return "bih";
        case RenderMode::bvh: return "bvh";
        case RenderMode::embree: return "embree";
    }
    return "?";
}

namespace {

// The request as the render job takes it: every hardware thread for 0, no texture.
RenderRequest resolvedRequest(const HeadlessOptions& options) {
    RenderRequest request = options.request;
    // Only 0 is replaced. A negative count passes through unchanged, which is why
    // validateHeadlessOptions tests it on the options themselves.
    if (request.threadCount == 0) request.threadCount = omp_get_num_procs();
    request.uploadTexture = false;
    // The heatmap is drawn in renderLoaded from the collected counts, so the job is not asked for
    // one of its own.
    request.costHeatmap = false;
    // Any output that needs counts switches counting on: a request with only heatmapLegendPath set
    // still gets collectCost true. A caller's own collectCost is kept.
    request.collectCost = request.collectCost || options.printStats || !options.heatmapPath.empty() ||
                          !options.heatmapLegendPath.empty();
    return request;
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
        // Nine significant digits are enough to read a 32-bit float back unchanged.
        std::fprintf(file, "v %.9g %.9g %.9g\n", p.x, p.y, p.z);
    }
    for (uint32_t i = 0; i < vertexCount; ++i) {
        const Vec3& n = vertices[i].normal;
        std::fprintf(file, "vn %.9g %.9g %.9g\n", n.x, n.y, n.z);
    }
    for (uint32_t i = 0; i < faceCount; ++i) {
        const uint32_t* v = faces[i].vertexIndex;
        // Positions and normals were written in the same vertex order, so one index serves both;
        // the gap between the slashes is the absent texture coordinate. OBJ counts from 1: a face
        // of vertices 0, 1, 2 becomes "f 1//1 2//2 3//3".
        std::fprintf(file, "f %u//%u %u//%u %u//%u\n", v[0] + 1, v[0] + 1, v[1] + 1, v[1] + 1, v[2] + 1, v[2] + 1);
    }
    const bool ok = !std::ferror(file);
    // Saved before fclose, which may change errno.
    const int writeError = errno;
    // fclose comes first in the condition so that the file is closed even after a failed write. It
    // also flushes the buffered rest, so a full disk may show only here; then errno is its own
    // reason, otherwise the saved one is used.
    if (std::fclose(file) != 0 || !ok) return fail(std::strerror(ok ? errno : writeError));
    return {};
}

// Copies the world transform and its inverse into the mesh's view matrices, as the
// release of a Ctrl-drag does. A singular world transform (scale 0) keeps the old ones.
void refreshMeshViewMatrices(ModelList& models, std::ostream& err, const std::string& prefix) {
    // OpenGL's matrix stack does the arithmetic, so a context must be current. The push and pop
    // leave the caller's modelview matrix as it was, though GL_MODELVIEW stays the selected mode.
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    models[0]->applyObjectTransform();
    Mat4 m{};
    glGetFloatv(GL_MODELVIEW_MATRIX, m.m);
    glPopMatrix();
    // Inverted in place on a copy, because setViewMatrices needs the matrix and its inverse
    // together. A world scale of 0, for example, has no inverse and ends in the message below.
    Mat4 inverse = m;
    if (invert(inverse)) {
        models[1]->setViewMatrices(m, inverse);
    } else {
        err << prefix << "the world transform is singular; the mesh keeps its previous view matrices\n";
    }
}

HeadlessRender refusedOrFailed(HeadlessStatus status, std::string error) {
    HeadlessRender r;
    r.status = status;
    r.error = std::move(error);
    return r;
}

// One render at a time in the process: EGL's display is the process's, and the end of a
// render's context terminates it.
std::mutex& headlessRenderMutex() {
    // A function-local static is built on first use, and the language makes that safe between
    // threads.
    static std::mutex mutex;
    return mutex;
}

// The steps after the mesh is read: outputs, context, scene, render, files.
// `readMesh`, when given, is `mesh`, freed as soon as the scene holds it.
HeadlessRender renderLoaded(const MeshData& mesh, MeshData* readMesh, const std::string& meshNotes,
                            const HeadlessOptions& options, std::ostream& out, std::ostream& err) {
    const RenderRequest request = resolvedRequest(options);
    // An output that cannot be written is reported before the render, not after it.
    for (const auto& [kind, path] :
         {std::pair{"image", request.saveImage ? request.snapshotPath : std::string()},
          std::pair{"PFM", options.pfmPath}, std::pair{"OBJ", options.objPath},
          std::pair{"heatmap", options.heatmapPath}, std::pair{"heatmap", options.heatmapLegendPath}}) {
        // An empty path means the output was not asked for; the image's path counts only with
        // saveImage set. The first path that fails ends the call before any context exists.
        if (path.empty()) continue;
        if (const std::string why = unwritableReason(path); !why.empty())
            return refusedOrFailed(HeadlessStatus::failed,
                                   std::string("cannot write ") + kind + " \"" + path + "\": " + why);
    }

    Result<std::unique_ptr<HeadlessScene>> made = HeadlessScene::create(mesh);
    if (!made) return refusedOrFailed(HeadlessStatus::failed, made.error());
    HeadlessScene& scene = *made.value();
    // `mesh` refers to this same object when readMesh is given, so nothing below may read `mesh`
    // any more.
    if (readMesh != nullptr) *readMesh = MeshData{};
    err << meshNotes;
    scene.navigate(options.navigation, err, options.messagePrefix);

    HeadlessRender result;
    // Holds the first output failure only; the render goes on after it, and the final status is
    // lowered at the end. The hooks capture this and `result` by reference, so they must not
    // outlive this call.
    std::string outputError;
    RenderHooks hooks;
    if (!options.objPath.empty()) {
        hooks.onMergedScene = [&](const TraceVertex* v, uint32_t vc, const TraceFace* f, uint32_t fc) {
            const Result<> written = writeObj(options.objPath, v, vc, f, fc);
            if (!written && outputError.empty())
                outputError = "cannot write OBJ \"" + options.objPath + "\": " + written.error();
        };
    }
    hooks.onImage = [&](const float* image, uint32_t w, uint32_t h) {
        // Copied so that the result keeps the pixels after the hook returns. The size_t factor
        // keeps the product from wrapping in 32 bits: 40000 x 40000 x 3 is 4.8 billion, above the
        // 4.29 billion that uint32_t holds.
        result.image.assign(image, image + size_t{w} * h * 3);
        result.width = w;
        result.height = h;
        if (options.pfmPath.empty()) return;
        const Written r = writePfm(options.pfmPath, image, w, h);
        if (!r.ok() && outputError.empty()) outputError = "cannot write PFM \"" + options.pfmPath + "\": " + r.error();
    };
    // Without counting the hook stays unset and result.cost keeps its default value.
    if (request.collectCost) hooks.onCost = [&](const RenderCost& measured) { result.cost = measured; };

    // startRender's steps, so that the counts and the times are read from the work
    // while its lines go to `out` as they come.
    RenderDisplay display;
    RenderStatus status;
    {
        // The inner block ends the work and the progress line before the statistics and heatmap
        // lines are printed.
        std::optional<ProgressLine> progress;
        if (options.progress)
            progress.emplace(options.messagePrefix, "rendering " + std::to_string(request.pixelsX) + " x " +
                                                        std::to_string(request.pixelsY) + " (" +
                                                        modeOptionName(request.renderMode) + ")");
        std::unique_ptr<RenderWork> work;
        status = prepareRender(scene.models(), request, hooks, err, work);
        if (status == RenderStatus::allocationFailed) out << std::endl;
        // Without work, the status from prepareRender stands. Otherwise the order matters: sizes
        // are read from the prepared work, the times after it has run, and finishRender then gives
        // the final status.
        if (work != nullptr) {
            result.faces = work->context.settings.faceCount;
            result.vertices = work->context.settings.vertexCount;
            printRenderCounts(*work, out);
            runRenderWork(*work);
            const RenderTimes times = parseRenderTimes(work->timings);
            result.buildMs = times.buildMs;
            result.renderMs = times.renderMs;
            // The preview prints no line: its time is the one it measured.
            if (!result.renderMs && work->previewMilliseconds) result.renderMs = work->previewMilliseconds;
            status = finishRender(*work, request, display, hooks, out, err);
        }
    }

    // A failed snapshot concerns the image file alone, so the statistics and heatmaps are still
    // produced, although the call ends as failed.
    if (status == RenderStatus::ok || status == RenderStatus::snapshotFailed) {
        if (options.printStats) printRayStats(result.cost, modeLabel(request.renderMode), out);
        if (!options.heatmapPath.empty() || !options.heatmapLegendPath.empty()) {
            uint64_t costliest = 0;
            // Colours the counts with the costliest pixel as the top and reports that pixel's
            // count through `costliest`. If that is 900 and heatmapTop is 500, the colours are
            // made again for 500; without heatmapTop the top is 900 and the first colours stay.
            std::vector<float> colours = costHeatmap(result.cost, costliest);
            const uint64_t top = options.heatmapTop.value_or(costliest);
            if (top != costliest) colours = costHeatmapScaled(result.cost, top);
            bool written = true;
            // Called once per requested file: `written` stays true only if each succeeded, and the
            // first error text is kept.
            auto report = [&](const std::string& path, const Written& w) {
                written = written && w.ok();
                if (!w.ok() && outputError.empty()) outputError = "cannot write heatmap \"" + path + "\": " + w.error();
            };
            if (!options.heatmapPath.empty())
                report(options.heatmapPath,
                       writePng(options.heatmapPath, colours.data(), result.cost.width, result.cost.height));
            if (!options.heatmapLegendPath.empty()) {
                // Given the same top as the colours, so that the legend's scale matches the
                // picture.
                const FloatImage legend = heatmapWithLegend(colours.data(), result.cost.width, result.cost.height, top);
                report(options.heatmapLegendPath,
                       writePng(options.heatmapLegendPath, legend.rgb.data(), legend.width, legend.height));
            }
            // The top is handed back and printed only when the requested heatmap files were all
            // written.
            if (written) {
                result.heatmapTop = top;
                out << "Cost heatmap: top of scale " << top << " per pixel (inner nodes + triangle tests)\n";
                if (const uint64_t above = pixelsAboveTop(result.cost, top); above > 0)
                    out << "Cost heatmap: " << above << (above == 1 ? " pixel costs" : " pixels cost")
                        << " more than the top, drawn at its colour (the costliest " << costliest << ")\n";
            }
        }
    }
    out.flush();
    // Carries output failures only, so it may be empty even when the status below is refused or
    // failed.
    result.error = outputError;
    switch (status) {
        // A render that went well still counts as failed when one of its outputs could not be
        // written.
        case RenderStatus::ok: result.status = outputError.empty() ? HeadlessStatus::ok : HeadlessStatus::failed; break;
        case RenderStatus::invalidRequest: result.status = HeadlessStatus::refused; break;
        case RenderStatus::allocationFailed:
        case RenderStatus::snapshotFailed:
        case RenderStatus::cancelled: result.status = HeadlessStatus::failed; break;
    }
    return result;
}

}  // namespace

Result<> validateHeadlessOptions(const HeadlessOptions& options) {
    if (options.request.threadCount < 0) return fail("the thread count must not be negative");
    // The checks run on the resolved request, so they see implied counting: printStats with the
    // preview is refused even if collectCost was not set.
    const RenderRequest request = resolvedRequest(options);
    if (Result<> r = validateRenderRequest(request); !r) return r;
    if (request.collectCost && request.renderMode == RenderMode::preview)
        return fail("the preview casts no counted rays: it has no statistics and no heatmap");
    const bool heatmap = !options.heatmapPath.empty() || !options.heatmapLegendPath.empty();
    // Only heatmaps are refused for Embree; printStats alone passes.
    if (heatmap && request.renderMode == RenderMode::embree) return fail("a heatmap needs counts, and Embree gives none");
    if (options.heatmapTop && *options.heatmapTop < 1) return fail("the heatmap's top of scale must be at least 1");
    return {};
}

// The loader's text serves two ends: on success it becomes `notes`, on failure its first line
// becomes the error and `notes` is left untouched.
Result<> loadHeadlessMesh(const std::string& path, MeshData& mesh, std::string& notes) {
    std::ostringstream diagnostics;
    if (!loadMeshFile(path, mesh, diagnostics)) {
        std::string line = diagnostics.str();
        // Covers a loader that fails without saying why.
        if (line.empty()) line = "cannot open mesh file \"" + path + "\"";
        while (!line.empty() && line.back() == '\n') line.pop_back();
        // Callers print a single line, so "a\nb\n" gives "a"; text without a line break is taken
        // whole.
        return fail(line.substr(0, line.find('\n')));
    }
    notes = diagnostics.str();
    return {};
}

// An early check that creates nothing; an empty string means no obstacle was found. The writers
// still report their own errors, since the disk can change or fill up during the render.
std::string unwritableReason(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(path, ec)) return std::strerror(EISDIR);
    fs::path folder = fs::path(path).parent_path();
    // A bare name such as "out.png" has no parent path and belongs to the current folder.
    if (folder.empty()) folder = ".";
    // For "a/b.png", ENOTDIR when "a" is a file and ENOENT when it is missing. The error_code
    // overloads report failure without throwing.
    if (!fs::is_directory(folder, ec)) return std::strerror(fs::exists(folder, ec) ? ENOTDIR : ENOENT);
    if (::access(folder.c_str(), W_OK) != 0) return std::strerror(errno);
    return {};
}

// The context comes first because the fixed state and the scene's buffer objects need a current
// one; if it cannot be made, no scene is built.
Result<std::unique_ptr<HeadlessScene>> HeadlessScene::create(const MeshData& mesh) {
    Result<std::unique_ptr<EglContext>> context = EglContext::create();
    if (!context) return fail("cannot create an OpenGL context: " + context.error());
    std::unique_ptr<HeadlessScene> scene(new HeadlessScene());
    scene->context_ = std::move(context).value();
    applyFixedGlState();
    scene->scene_ = std::make_unique<SceneObjects>();
    populateScene(*scene->scene_, mesh);
    scene->models_ = scene->scene_->models();
    return scene;
}

// Members are destroyed after this body has run, so context_ still exists while the scene is
// released. The model list goes first, as it refers to the scene's objects.
HeadlessScene::~HeadlessScene() {
    models_.clear();
    scene_.reset();  // its buffer objects while the context is current
}

// The steps have a fixed order: world moves, then one refresh of the mesh's view matrices, then
// the mesh's own moves, and the fit last, so that it frames the mesh where the moves left it.
void HeadlessScene::navigate(const HeadlessNavigation& nav, std::ostream& err, const std::string& messagePrefix) {
    CTavAbsModel& world = *models_[0];
    CTavAbsModel& mesh = *models_[1];
    bool worldChanged = false;
    if (const auto& v = nav.worldRotate) {
        world.addRotation((*v)[0], (*v)[1], 0.0f);
        worldChanged = true;
    }
    if (const auto& v = nav.worldTranslate) {
        world.addTranslation((*v)[0], (*v)[1], (*v)[2]);
        worldChanged = true;
    }
    if (const auto& v = nav.worldScale) {
        world.addScale(*v, *v, *v);
        worldChanged = true;
    }
    // Done once after all world changes, and skipped when there were none, so the mesh then keeps
    // the matrices it has.
    if (worldChanged) refreshMeshViewMatrices(models_, err, messagePrefix);
    if (const auto& v = nav.meshRotate) mesh.addRotation((*v)[0], (*v)[1], 0.0f);
    if (const auto& v = nav.meshTranslate) mesh.addTranslation((*v)[0], (*v)[1], (*v)[2]);
    // Failing to frame is only a message; the render goes ahead with the current view.
    if (nav.fit && !frame(nav.view))
        err << messagePrefix << "nothing to frame (the mesh is empty or a single point): the view is left as it is\n";
}

bool HeadlessScene::frame(const ViewShape& view) {
    // The window's Home reads the mesh through the same function (app/fit_view.cpp), so
    // that both frame the same points.
    MeshFraming framing{};
    // The framing is computed in full before anything is applied, so a mesh that cannot be framed
    // leaves both models unchanged.
    if (!frameMeshModel(scene_->world, scene_->mesh, view, framing)) return false;
    applyMeshFraming(framing, scene_->world, scene_->mesh);
    return true;
}

HeadlessRender renderHeadless(const std::string& path, const HeadlessOptions& options, std::ostream& out,
                              std::ostream& err) {
    // Checked before the file is read, so that bad options do not cost the loading of a large
    // mesh.
    if (Result<> valid = validateHeadlessOptions(options); !valid)
        return refusedOrFailed(HeadlessStatus::refused, valid.error());
    // The mesh must open: the window would go on with an empty mesh, a headless render
    // stops. Read once, here; the scene takes the mesh as read, and it is freed as soon
    // as the scene holds it.
    std::unique_ptr<MeshData> mesh = std::make_unique<MeshData>();
    std::string notes;
    if (Result<> loaded = loadHeadlessMesh(path, *mesh, notes); !loaded)
        return refusedOrFailed(HeadlessStatus::failed, loaded.error());
    // Taken only after the mesh is read, so several threads may load at once. It is held until
    // renderLoaded has returned and its scene and context are gone, before the next render can
    // create its own.
    std::lock_guard<std::mutex> lock(headlessRenderMutex());
    return renderLoaded(*mesh, mesh.get(), notes, options, out, err);
}

HeadlessRender renderHeadless(const MeshData& mesh, const HeadlessOptions& options, std::ostream& out,
                              std::ostream& err) {
    if (Result<> valid = validateHeadlessOptions(options); !valid)
        return refusedOrFailed(HeadlessStatus::refused, valid.error());
    std::lock_guard<std::mutex> lock(headlessRenderMutex());
    // The mesh belongs to the caller: the null pointer means that it is not emptied, so it can be
    // rendered again. There are no loader notes to print.
    return renderLoaded(mesh, nullptr, {}, options, out, err);
}

}  // namespace meshtrace
