// The render job behind "Generate": materials, exports, merge, light read-back,
// settings, the count lines, the renderer, the texture, the snapshot, the frees.
// Needs a current GL context (window or EGL). Shared by the window and the
// headless tool so both produce the same image from the same scene.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "scene/model.h"
#include "scene/result.h"
#include "scene/trace_records.h"
#include "trace/camera.h"
#include "trace/render_cost.h"
#include "trace/renderers.h"  // RenderMode

namespace meshtrace {

struct RenderRequest {
    // "Plane" spinners (world model) and "Object" spinners (mesh model).
    float planeTransparency = 0.0f, planeReflectance = 0.5f, planeEta = 1.3f, planeShininess = 20.0f;
    float objectTransparency = 0.4f, objectReflectance = 0.2f, objectEta = 1.5f, objectShininess = 60.0f;
    int pixelsX = 200;           // "#x pixels"
    int pixelsY = 200;           // "#y pixels:"
    int maxRayDepth = 5;         // "Max Ray Depth  : "
    int maxBihDepth = 20;        // "MaxBIHTreeDepth: "
    int maxTrianglesInLeaf = 3;  // "Max Tri.In Leaf: "
    int threadCount = 1;         // 1, or "Threads" with "Uses Open(M)P" ticked in the window
    RenderMode renderMode = RenderMode::bih;
    bool saveImage = true;       // "Sav(e) Image"
    std::string snapshotPath;    // empty: the time-stamped name in shots/
    bool uploadTexture = true;   // the window shows the image as an inset
    // "Cost heatmap": the render counts the work of every ray (the counted render: the
    // same image, more slowly) and the inset shows the per-pixel cost as a heatmap in
    // place of the image (the snapshot is still the image). Embree gives no counts: its
    // image is shown, and RenderDisplay::costNote says why.
    bool costHeatmap = false;
    // Counts the work of every ray without showing the heatmap (the headless tool's
    // --stats, --heatmap and --compare); RenderHooks::onCost receives the counts.
    bool collectCost = false;
    // "Render the view": the render takes the preview's own projection, perspective
    // (viewPerspective, the projection switch) or orthographic, at the #x : #y shape
    // (viewCamera, trace/camera.h), instead of the tracer's fixed square. The image spans
    // the view's height whatever the view's width, so the projection is all of the view
    // the render needs.
    bool renderTheView = false;
    bool viewPerspective = true;
};

// The camera a request renders with: viewCamera of its view with "Render the view",
// the tracer's own camera otherwise. The window's render frame marks this camera.
CameraWindow renderCamera(const RenderRequest& request);

// Refuses a value out of range with a one-line message naming the control, a render mode
// outside 0 .. 4, and the Embree mode in a build without Embree (embreeMissingMessage()).
Result<> validateRenderRequest(const RenderRequest& request);

// What the display reads after a render.
struct RenderDisplay {
    unsigned imageTexture = 0;
    bool imageShown = false;
    uint32_t imageWidth = 0, imageHeight = 0;  // of the image in imageTexture
    // After a render with costHeatmap: whether imageTexture holds the heatmap (not the
    // image), the cost per pixel at the top of its scale (inner nodes visited plus
    // triangle tests, summed over every ray of the pixel; 0 maps to the bottom of the
    // scale), and, when no heatmap could be made, the one line that says why (null
    // otherwise). Reset by every render that reaches finishRender.
    bool heatmapShown = false;
    uint64_t heatmapTop = 0;
    const char* costNote = nullptr;  // static text
    // After a "Fast P(r)ev." render, which prints no timing line: its time in
    // milliseconds (the build of its hierarchy and the pixel loop). Unset after the
    // other modes; reset by every render that reaches finishRender.
    std::optional<double> previewMilliseconds{};
};

// Optional observers, for the headless tool's extra outputs and the window's status area.
struct RenderHooks {
    // The merged eye-space scene, before any BIH reordering.
    std::function<void(const TraceVertex*, uint32_t, const TraceFace*, uint32_t)> onMergedScene;
    // The float image (row 0 at the bottom), before it is freed.
    std::function<void(const float*, uint32_t, uint32_t)> onImage;
    // After a snapshot was asked for: whether it was written, and the file it was
    // written to (or, when it was not, the path asked for: empty for the time-stamped
    // name, whose failure the job has printed with the name it tried).
    std::function<void(bool written, const std::string& path)> onSnapshot;
    // After a counted render (collectCost or costHeatmap): what it measured.
    std::function<void(const RenderCost&)> onCost;
};

enum class RenderStatus { ok, invalidRequest, allocationFailed, snapshotFailed, cancelled };

struct RenderWork;  // trace/background_render.h

// Runs one render of models[0] (world) and models[1] (mesh). Console lines go to
// `out`, errors to `err`. On invalidRequest and allocationFailed nothing is
// rendered and `display` is unchanged. The three steps below, on this thread.
RenderStatus startRender(ModelList& models, const RenderRequest& request, RenderDisplay& display,
                         const RenderHooks& hooks, std::ostream& out, std::ostream& err);

// The render in steps, for a window that runs the pixel loop on another thread.
//
// At the press, on the GL thread: validation, materials, exports, merge, light and
// settings, into a work that owns all of it (nothing of the scene is read later).
// Refusals and failures are written to `err`, and `work` stays null.
RenderStatus prepareRender(ModelList& models, const RenderRequest& request, const RenderHooks& hooks,
                           std::ostream& err, std::unique_ptr<RenderWork>& work);
// "# of Faces    : " and "# of Vertices : " of the work.
void printRenderCounts(const RenderWork& work, std::ostream& out);
// Then runRenderWork (trace/background_render.h) on any thread, and at the end, on
// the GL thread again: the renderer's timing lines, the texture, the image hook, the
// snapshot and the closing empty line (a cancelled work prints nothing here and
// leaves `display` alone). A work that failed (work.failure: Embree refused its device or
// scene) writes its line to `err` and ends as allocationFailed, nothing shown or saved.
RenderStatus finishRender(RenderWork& work, const RenderRequest& request, RenderDisplay& display,
                          const RenderHooks& hooks, std::ostream& out, std::ostream& err);

}  // namespace meshtrace
