// The render of meshtrace-render as a library, for the tool and for scripts: the scene
// the window program builds (an EGL surfaceless context, the fixed GL state, the world
// model and the mesh model), moved as the options say, rendered by the render job, and
// the files the options name. The console lines go to the caller's streams exactly as
// the tool prints them, and every caller gets the floats that `meshtrace-render --pfm`
// writes, bit for bit, because the tool is a command line over this same code.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scene/framing.h"
#include "scene/mesh_loader.h"
#include "scene/model.h"
#include "scene/result.h"
#include "trace/render_cost.h"
#include "trace/render_job.h"

namespace meshtrace {

class EglContext;
struct SceneObjects;

// Moves of the scene before the render, as the window's drags make them, applied in
// this order: the world's rotation, position and scale (then the mesh's view matrices
// take the new world transform, as at the end of a Ctrl drag), then the mesh's rotation
// and its eye-space move. A move not given is not made. Then, with `fit`, the mesh is
// framed as Home frames it after those drags, in a window whose 3-D view is `view` (the
// start-up window's by default; scene/framing.h: the turns and the world's scale are
// kept, the mesh's scale and position and the world's position replaced).
struct HeadlessNavigation {
    std::optional<std::array<float, 2>> worldRotate;     // X, Y degrees added (Ctrl + left drag)
    std::optional<std::array<float, 3>> worldTranslate;  // added to the scene's position
    std::optional<float> worldScale;                     // added on all three axes (right drag)
    std::optional<std::array<float, 2>> meshRotate;      // X, Y degrees added (left drag)
    std::optional<std::array<float, 3>> meshTranslate;   // in eye-space directions (middle drag)
    bool fit = false;
    ViewShape view;  // the projection and shape of the 3-D view `fit` frames for
};

// The request with the headless defaults: the panel's values, no texture, no snapshot.
RenderRequest headlessRequest();

struct HeadlessOptions {
    // The render as "Generate" takes it (mode, size, depths, leaf size, materials), with
    // two differences: threadCount 0 means every hardware thread, and the snapshot
    // (saveImage; snapshotPath, empty for the time-stamped name in shots/) is off unless
    // asked for. uploadTexture and costHeatmap belong to the window and are not used.
    // collectCost asks for the counted render (the same image) and its RenderCost.
    RenderRequest request = headlessRequest();
    HeadlessNavigation navigation;
    // After the render's lines, the table of the cost per ray (a counted render).
    bool printStats = false;
    // Files to write; empty for none. The unclamped float image as PFM, rows bottom
    // first; the merged eye-space scene as OBJ (before any reordering); the PNG of the
    // cost per pixel (a counted render; not for the preview or Embree, which count none).
    std::string pfmPath, objPath, heatmapPath;
    // The same heatmap with its colour bar and the bar's numbers to its right.
    std::string heatmapLegendPath;
    // The top of the heatmaps' scale (at least 1); none: the costliest pixel's cost.
    // Costlier pixels take the top's colour.
    std::optional<uint64_t> heatmapTop;
    // A progress line on standard error while the render runs longer than a second,
    // when standard error is a terminal.
    bool progress = false;
    // Starts every line this library writes to `err` itself (the tool's name).
    std::string messagePrefix;
};

enum class HeadlessStatus {
    ok,
    refused,  // the options are not valid: nothing was loaded or rendered
    failed,   // the mesh could not be read, no GL context, memory, or a file not written
};

struct HeadlessRender {
    HeadlessStatus status = HeadlessStatus::failed;
    // The one line of a refusal or failure, not yet written anywhere (the caller reports
    // it); empty when the render job has written its failure to `err` itself.
    std::string error;
    // The float image: width x height x 3, rows bottom first, unclamped (what --pfm
    // writes). Present also when only writing a file failed afterwards.
    std::vector<float> image;
    uint32_t width = 0, height = 0;
    uint64_t faces = 0, vertices = 0;  // of the merged scene: the mesh's and the floor's
    // The times as the render's lines print them: the build, and the whole render (the
    // build included); none where no line is printed (no build). The preview prints no
    // line: its render time is the one it measured.
    std::optional<double> buildMs, renderMs;
    // What a counted render measured (collectCost, printStats or a heatmap); empty
    // (width 0) otherwise.
    RenderCost cost;
    uint64_t heatmapTop = 0;  // the top of the heatmaps' scale, when one was written
};

// The tool's exit status: 0 ok, 2 refused, 1 failed.
int exitStatus(HeadlessStatus status);

// The mode's name on the command line (-m): preview, brute, bih, bvh, embree.
const char* modeOptionName(RenderMode mode);
// The mode's name in the tool's tables: preview, brute force, BIH, BVH, Embree.
const char* modeLabel(RenderMode mode);

// Refuses options the render could not run: the request's values (validateRenderRequest,
// with threadCount 0 taken as every hardware thread) and outputs the mode cannot give.
Result<> validateHeadlessOptions(const HeadlessOptions& options);

// Reads the mesh as the tool does; the failure is the reader's first line. `notes` gets
// what the reader had to say of a file it could read (faults it mended).
Result<> loadHeadlessMesh(const std::string& path, MeshData& mesh, std::string& notes);

// Why a file at `path` could not be created, or empty when it can be (as far as its
// folder tells: the write itself still reports its own failure).
std::string unwritableReason(const std::string& path);

// The scene of a headless render: an EGL surfaceless context made current on the calling
// thread, the fixed GL state of start-up, and the world and mesh models over a mesh.
// Render with it on that thread only. EGL shares one display per process, which the
// context's end terminates: one HeadlessScene at a time in a process (renderHeadless
// makes sure of it for its own).
class HeadlessScene {
public:
    // The failure: "cannot create an OpenGL context: REASON".
    static Result<std::unique_ptr<HeadlessScene>> create(const MeshData& mesh);
    ~HeadlessScene();
    HeadlessScene(const HeadlessScene&) = delete;
    HeadlessScene& operator=(const HeadlessScene&) = delete;

    ModelList& models() { return models_; }
    // Makes the moves of `navigation`. A singular world transform (scaled through zero)
    // leaves the mesh's view matrices as they were and says so in one line on `err`, as
    // does a fit with nothing to frame (an empty mesh, a single point).
    void navigate(const HeadlessNavigation& navigation, std::ostream& err, const std::string& messagePrefix);
    // Frames the mesh in a view of `view`'s shape, as "Fit view" does in the window:
    // frameMesh over the mesh's vertices read back from its buffer (the corners of its
    // extent where they cannot be read), then applyMeshFraming. False, nothing moved,
    // when there is nothing to frame.
    bool frame(const ViewShape& view = ViewShape{});

private:
    HeadlessScene() = default;
    std::unique_ptr<EglContext> context_;
    std::unique_ptr<SceneObjects> scene_;  // declared after the context: freed before it
    ModelList models_;
};

// The render of the options over the mesh at `path` or over a mesh already read: the
// checks in the tool's order (options, mesh, writable outputs, GL context), then the
// reader's notes on `err`, the navigation, the render job's lines on `out` and its
// errors on `err`, the statistics, and the files. Calls from several threads run one at
// a time.
HeadlessRender renderHeadless(const std::string& path, const HeadlessOptions& options, std::ostream& out,
                              std::ostream& err);
HeadlessRender renderHeadless(const MeshData& mesh, const HeadlessOptions& options, std::ostream& out,
                              std::ostream& err);

}  // namespace meshtrace
