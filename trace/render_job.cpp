/*
 * Carries one render from the request to the shown and saved image. prepareRender validates the
 * request, exports and merges the two models and fills a RenderWork; runRenderWork does the
 * tracing; finishRender reports the outcome, uploads the texture, calls the hooks and saves.
 * startRender runs the three in that order on the calling thread. Preparing and uploading call
 * OpenGL, so both need a current context. The RenderWork owns the merged buffers its context
 * points at, so it must outlive every use of that context.
 */
#include "trace/render_job.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <memory>
#include <new>
#include <ostream>

#include "trace/background_render.h"
#include "trace/embree_scene.h"
#include "trace/render_context.h"
#include "trace/renderers.h"
#include "trace/snapshot.h"

namespace meshtrace {

namespace {

// Restores the modelview matrix however the exports end.
struct JobScope {
    // Starts the exports from an identity modelview matrix, so no transform left by earlier
    // drawing gets into the exported vertices.
    JobScope() {
        glPushMatrix();
        glLoadIdentity();
    }
    ~JobScope() { glPopMatrix(); }
    // A copy would pop the matrix a second time and unbalance the stack.
    JobScope(const JobScope&) = delete;
    JobScope& operator=(const JobScope&) = delete;
};

// OpenGL stores a light's position in eye coordinates, transformed when it was set, so the
// modelview matrix current at this call does not affect the result.
TraceLight readLight() {
    TraceLight light{};
    glGetLightfv(GL_LIGHT0, GL_POSITION, light.position);
    glGetLightfv(GL_LIGHT0, GL_AMBIENT, light.ambient);
    glGetLightfv(GL_LIGHT0, GL_DIFFUSE, light.diffuse);
    glGetLightfv(GL_LIGHT0, GL_SPECULAR, light.specular);
    glGetLightfv(GL_LIGHT0, GL_CONSTANT_ATTENUATION, &light.constantAttenuation);
    glGetLightfv(GL_LIGHT0, GL_LINEAR_ATTENUATION, &light.linearAttenuation);
    glGetLightfv(GL_LIGHT0, GL_QUADRATIC_ATTENUATION, &light.quadraticAttenuation);
    glGetFloatv(GL_LIGHT_MODEL_AMBIENT, light.globalAmbient);
    return light;
}

void uploadTexture(const float* image, uint32_t width, uint32_t height, RenderDisplay& display) {
    // Replaces the previous image's texture. OpenGL ignores the name 0 here, so a display holding
    // 0 needs no special case.
    glDeleteTextures(1, &display.imageTexture);
    glGenTextures(1, &display.imageTexture);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, display.imageTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    // Rows of 3 floats need no alignment padding; the unpack alignment must not add any.
    GLint alignment = 4;
    // The caller's alignment is saved and put back after the upload. With an alignment of 8, for
    // example, a row of 3 pixels (36 bytes) would be read as 40 and the following rows would
    // shift.
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGB,
                 GL_FLOAT, image);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glDisable(GL_TEXTURE_2D);
    display.imageShown = true;
    display.imageWidth = width;
    display.imageHeight = height;
}

}  // namespace

// A view render takes its window from the view's projection and the image size; otherwise the
// tracer's fixed camera is used. Sizes below 1 count as 1, so the function also accepts a request
// that has not been validated.
CameraWindow renderCamera(const RenderRequest& r) {
    if (!r.renderTheView) return tracerCamera();
    return viewCamera(r.viewPerspective, r.pixelsX > 0 ? static_cast<uint32_t>(r.pixelsX) : 1u,
                      r.pixelsY > 0 ? static_cast<uint32_t>(r.pixelsY) : 1u);
}

// Checks run in order and the first failure is the one reported. The tests for negative values
// come before the casts to unsigned, so -1 is reported as negative and not as a huge value over
// the limit.
Result<> validateRenderRequest(const RenderRequest& r) {
    if (r.pixelsX < 1) return fail("\"#x pixels\" must be at least 1");
    if (r.pixelsY < 1) return fail("\"#y pixels\" must be at least 1");
    // The product is taken in 64 bits because 32 could wrap past the bound: 40000 x 40000 x 3 is
    // 4,800,000,000, which would wrap to 505,032,704 and pass as below 2^30.
    const uint64_t floats = static_cast<uint64_t>(r.pixelsX) * static_cast<uint64_t>(r.pixelsY) * 3;
    if (floats >= MAX_IMAGE_FLOATS) {
        return fail("\"#x pixels\" x \"#y pixels\" is too large: " + std::to_string(r.pixelsX) + " x " +
               std::to_string(r.pixelsY) + " x 3 floats must stay below 2^30");
    }
    if (r.maxRayDepth < 0) return fail("\"Max Ray Depth\" must not be negative");
    if (static_cast<uint32_t>(r.maxRayDepth) > MAX_RAY_DEPTH_LIMIT)
        return fail("\"Max Ray Depth\" must be at most " + std::to_string(MAX_RAY_DEPTH_LIMIT));
    if (r.maxBihDepth < 0) return fail("\"MaxBIHTreeDepth\" must not be negative");
    if (static_cast<uint32_t>(r.maxBihDepth) > MAX_BIH_DEPTH_LIMIT)
        return fail("\"MaxBIHTreeDepth\" must be at most " + std::to_string(MAX_BIH_DEPTH_LIMIT));
    if (r.maxTrianglesInLeaf < 0) return fail("\"Max Tri.In Leaf\" must not be negative");
    if (r.threadCount < 1) return fail("the thread count must be at least 1");
    // Any other mode would leave no image to show or save.
    const int mode = static_cast<int>(r.renderMode);  // the panel's value, converted unchecked
    if (mode < 0 || mode >= RENDER_MODE_COUNT) return fail("the render mode must be 0 to 4");
    if (r.renderMode == RenderMode::embree && !embreeAvailable()) return fail(embreeMissingMessage());
    return {};
}

namespace {

void reportOutOfMemory(const RenderRequest& request, std::ostream& err) {
    err << "not enough memory for a render of " << request.pixelsX << " x " << request.pixelsY
        << " pixels; nothing was rendered\n";
}

}  // namespace

// On success `work` holds the prepared render; on every failure it is null, and startRender relies
// on that. The models' materials are changed on the way and are not put back.
RenderStatus prepareRender(ModelList& models, const RenderRequest& request, const RenderHooks& hooks,
                           std::ostream& err, std::unique_ptr<RenderWork>& work) {
    // Cleared before the first check, so an early return cannot leave an older job in the caller's
    // pointer.
    work.reset();
    if (const Result<> valid = validateRenderRequest(request); !valid) {
        err << valid.error() << '\n';
        return RenderStatus::invalidRequest;
    }
    if (models.size() < 2 || models[0] == nullptr || models[1] == nullptr) {
        err << "the scene has no world model and mesh model to render\n";
        return RenderStatus::invalidRequest;
    }
    CTavAbsModel& world = *models[0];
    CTavAbsModel& mesh = *models[1];

    // Memory that runs out (std::bad_alloc) and a scene over the size bounds end the job
    // the same way: one message, nothing rendered.
    try {
        // Declared inside the try block, so an exception pops the matrix before the handler runs.
        JobScope scope;
        auto w = std::make_unique<RenderWork>();

        // Materials, read unchanged from the spinners.
        world.setMaterial(request.planeTransparency, request.planeReflectance, request.planeEta,
                          request.planeShininess);
        mesh.setMaterial(request.objectTransparency, request.objectReflectance, request.objectEta,
                         request.objectShininess);

        // Exports: the world leaves its transform on the modelview matrix, so the mesh comes
        // out through it too, exactly as it is drawn.
        std::unique_ptr<TraceVertex[]> worldVertices, meshVertices;
        std::unique_ptr<TraceFace[]> worldFaces, meshFaces;
        uint32_t worldVertexCount = 0, worldFaceCount = 0, meshVertexCount = 0, meshFaceCount = 0;
        world.exportTriangles(worldVertices, worldFaces, worldVertexCount, worldFaceCount);
        mesh.exportTriangles(meshVertices, meshFaces, meshVertexCount, meshFaceCount);

        RenderContext& context = w->context;
        RenderSettings& settings = context.settings;

        // Merge, mesh first; world indices move behind the mesh's vertices.
        const uint64_t vertexTotal = uint64_t{meshVertexCount} + worldVertexCount;
        // Widening one operand makes the addition 64-bit: 3,000,000,000 + 2,000,000,000 stays
        // 5,000,000,000 and fails the test below, where a 32-bit sum would wrap to 705,032,704 and
        // give buffers that are too small.
        const uint64_t faceTotal = uint64_t{meshFaceCount} + worldFaceCount;
        if (vertexTotal > UINT32_MAX || faceTotal > UINT32_MAX) {
            reportOutOfMemory(request, err);
            return RenderStatus::allocationFailed;
        }
        w->vertices.reset(new TraceVertex[vertexTotal]);
        w->faces.reset(new TraceFace[faceTotal]);
        TraceVertex* vertices = w->vertices.get();
        TraceFace* faces = w->faces.get();
        std::copy_n(meshVertices.get(), meshVertexCount, vertices);
        std::copy_n(worldVertices.get(), worldVertexCount, vertices + meshVertexCount);
        std::copy_n(meshFaces.get(), meshFaceCount, faces);
        std::copy_n(worldFaces.get(), worldFaceCount, faces + meshFaceCount);
        // Only the world's faces are shifted, since the mesh's vertices start at 0 in the merged
        // buffer. With 100 mesh vertices, world index 2 becomes 102.
        for (uint64_t f = meshFaceCount; f < faceTotal; ++f)
            for (uint32_t& index : faces[f].vertexIndex) index += meshVertexCount;
        // The hook sees the faces in merge order, before any tree build can reorder them.
        if (hooks.onMergedScene)
            hooks.onMergedScene(vertices, static_cast<uint32_t>(vertexTotal), faces, static_cast<uint32_t>(faceTotal));

        context.light = readLight();

        setCamera(settings, renderCamera(request));
        settings.imageWidth = static_cast<uint32_t>(request.pixelsX);
        settings.imageHeight = static_cast<uint32_t>(request.pixelsY);
        settings.faceCount = static_cast<uint32_t>(faceTotal);
        settings.vertexCount = static_cast<uint32_t>(vertexTotal);
        settings.maxRayDepth = static_cast<uint32_t>(request.maxRayDepth);
        settings.maxBihDepth = static_cast<uint32_t>(request.maxBihDepth);
        settings.threadCount = request.threadCount;
        settings.maxTrianglesInLeaf = static_cast<uint32_t>(request.maxTrianglesInLeaf);
        // These pointers stay valid when `w` is moved below: the move hands over ownership and
        // leaves the buffers where they are.
        context.vertices = vertices;
        context.faces = faces;
        w->renderMode = request.renderMode;
        // Asking for the heatmap implies counting, even if collectCost is off; the preview never
        // counts.
        w->collectCost = (request.collectCost || request.costHeatmap) && request.renderMode != RenderMode::preview;
        // Handed over as the last step, so anything thrown earlier frees the partial job and
        // leaves `work` null.
        work = std::move(w);
    } catch (const std::bad_alloc&) {
        reportOutOfMemory(request, err);
        return RenderStatus::allocationFailed;
    }
    return RenderStatus::ok;
}

void printRenderCounts(const RenderWork& work, std::ostream& out) {
    out << "# of Faces    : " << work.context.settings.faceCount << '\n';
    out << "# of Vertices : " << work.context.settings.vertexCount << '\n';
}

// Outcomes are tested in order: a cancelled run returns without printing anything or touching the
// display, then a recorded failure, then missing memory or a missing image. The display is changed
// only after these have passed.
RenderStatus finishRender(RenderWork& work, const RenderRequest& request, RenderDisplay& display,
                          const RenderHooks& hooks, std::ostream& out, std::ostream& err) {
    if (work.cancelled) return RenderStatus::cancelled;
    out << work.timings;
    if (!work.failure.empty()) {
        err << work.failure << '\n';
        out << std::endl;
        return RenderStatus::allocationFailed;
    }
    // Memory that ran out in the run, or the image bound (which the validation also applies).
    if (work.outOfMemory || work.image == nullptr) {
        reportOutOfMemory(request, err);
        out << std::endl;
        return RenderStatus::allocationFailed;
    }
    const RenderSettings& settings = work.context.settings;
    const float* image = work.image.get();
    RenderStatus status = RenderStatus::ok;
    try {
        // Clears what the previous render left, so an old heatmap flag, scale or note cannot be
        // shown with the new image.
        display.heatmapShown = false;
        display.heatmapTop = 0;
        display.costNote = nullptr;
        display.previewMilliseconds = work.previewMilliseconds;
        // Counting alone is not enough: an Embree render can collect cost yet has only ray counts,
        // so it falls back to the plain image and a note.
        const bool heatmap = request.costHeatmap && work.collectCost && work.cost.structureCounted;
        if (request.costHeatmap && !heatmap) {
            // Static because the display keeps a bare pointer to the text, which must remain valid
            // after this function returns.
            static const std::string embreeNote = noCountsLine() + "; the inset shows the image";
            display.costNote = work.renderMode == RenderMode::embree ? embreeNote.c_str()
                                                                     : "Fast preview counts no cost; the inset shows the image";
            out << display.costNote << '\n';
        }
        if (heatmap) {
            uint64_t top = 0;
            const std::vector<float> colours = costHeatmap(work.cost, top);
            // The scale's top is recorded even when no texture is uploaded; heatmapShown is set
            // only with the upload.
            display.heatmapTop = top;
            if (request.uploadTexture) {
                uploadTexture(colours.data(), settings.imageWidth, settings.imageHeight, display);
                display.heatmapShown = true;
            }
        } else if (request.uploadTexture) {
            uploadTexture(image, settings.imageWidth, settings.imageHeight, display);
        }
        // The heatmap replaces the texture only: this hook and the saved file get the rendered
        // image.
        if (hooks.onImage) hooks.onImage(image, settings.imageWidth, settings.imageHeight);
        if (work.collectCost && hooks.onCost) hooks.onCost(work.cost);
        if (request.saveImage) {
            // An empty path selects saveSnapshot, which receives `err` itself, so the message
            // below is written only for a path named in the request.
            const bool stamped = request.snapshotPath.empty();
            const Written saved = stamped ? saveSnapshot(image, settings.imageWidth, settings.imageHeight, err)
                                          : writePng(request.snapshotPath, image, settings.imageWidth,
                                                     settings.imageHeight);
            if (!saved.ok()) {
                if (!stamped) err << "cannot write image \"" << request.snapshotPath << "\": " << saved.error() << '\n';
                // A failed save changes the status but undoes nothing: the texture and display
                // stay updated, and the snapshot hook is still called with false.
                status = RenderStatus::snapshotFailed;
            }
            if (hooks.onSnapshot) {
                hooks.onSnapshot(saved.ok(), saved.ok() ? saved.value().string() : request.snapshotPath);
            }
        }
    } catch (const std::bad_alloc&) {
        reportOutOfMemory(request, err);
        out << std::endl;
        return RenderStatus::allocationFailed;
    }
    out << std::endl;
    return status;
}

RenderStatus startRender(ModelList& models, const RenderRequest& request, RenderDisplay& display,
                         const RenderHooks& hooks, std::ostream& out, std::ostream& err) {
    std::unique_ptr<RenderWork> work;
    const RenderStatus prepared = prepareRender(models, request, hooks, err, work);
    // prepareRender has no access to `out`, so the line that finishRender writes after a memory
    // failure is written here for a failure during preparation. An invalid request gets none.
    if (prepared == RenderStatus::allocationFailed) out << std::endl;
    // A null job means preparation failed, and its status is passed on before anything
    // dereferences the job.
    if (work == nullptr) return prepared;
    printRenderCounts(*work, out);
    runRenderWork(*work);
    return finishRender(*work, request, display, hooks, out, err);
}

}  // namespace meshtrace
