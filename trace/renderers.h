// The renderers behind the render-mode radio group, and the parallel pixel loop.
// Each reads the render context it is given (trace/render_context.h) and returns a new image of
// imageWidth x imageHeight x 3 floats: pixel (row i, column j) at (i * imageWidth + j) * 3,
// row 0 at the bottom of the view, values unclamped; or, for an image of MAX_IMAGE_FLOATS
// floats or more, the message of allocateImage (nothing is rendered).
#pragma once

#include <omp.h>

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <type_traits>

#include "accel/ray.h"
#include "scene/result.h"
#include "trace/camera.h"
#include "trace/colour.h"
#include "trace/render_context.h"
#include "trace/render_cost.h"

namespace meshtrace {

using Image = std::unique_ptr<float[]>;

// The render-mode radio group: its values 0 to 4, in its order, one per renderer below.
enum class RenderMode : int { preview = 0, bruteForce = 1, bih = 2, bvh = 3, embree = 4 };

// The render modes there are: RenderMode values 0 .. RENDER_MODE_COUNT - 1.
inline constexpr int RENDER_MODE_COUNT = 5;

// The bound on an image's floats (width x height x 3): the render request's validation
// rejects what allocateImage would refuse.
inline constexpr uint64_t MAX_IMAGE_FLOATS = uint64_t{1} << 30;

// A render's progress, shared by its pixel loop and whoever watches it from another
// thread: the rows finished, and a request to stop. Relaxed atomics: neither orders
// any other memory (the image is handed over by joining the render's thread).
struct RenderProgress {
    std::atomic<uint32_t> rowsDone{0};
    std::atomic<bool> cancel{false};
    bool cancelled() const { return cancel.load(std::memory_order_relaxed); }
};

// Allocates an image of width x height x 3 floats. An image of MAX_IMAGE_FLOATS floats or
// more is never allocated: the result is a message. (Memory that runs out below that
// bound throws std::bad_alloc, as any allocation does.)
Result<Image> allocateImage(uint32_t width, uint32_t height);

// With a `progress`, each renderer counts the rows it finishes and stops within a
// pixel once `cancel` is set, leaving the rest of the image unwritten (the caller
// throws such an image away); the timing lines are printed all the same.
//
// With a `cost`, the ray-traced renderers run the counted render (trace/render_cost.h):
// the same image and lines, and `cost` filled with the work of every ray, summed by kind
// and per pixel. The timing lines then time the counted render. The preview counts
// nothing (`cost` is left with structureCounted false and no pixels).

// White silhouette of every face on the background colour. A pixel is white when any
// face is crossed at t > -1e-9 with all weights above -1e-9 by the float test
// (intersectTriangle, unconfirmed), exactly as testing every face would find; it is
// found through a hierarchy of the faces' footprints (accel/coverage_tree.h), built
// and cast on threadCount threads. Prints nothing; with `milliseconds`, the time of
// the build and the pixel loop goes there.
Result<Image> renderPreview(const RenderContext& context, RenderProgress* progress = nullptr,
                            double* milliseconds = nullptr);

// Ray-traced with traceRayBruteForce on threadCount threads; prints
// "Time taken to render : <ms> miliseconds".
Result<Image> renderBruteForce(const RenderContext& context, std::ostream& out, RenderProgress* progress = nullptr,
                              RenderCost* cost = nullptr);

// Builds the BIH (timed, "Time taken to build BIH Tree : <ms> miliseconds"), which
// reorders the context's face buffer, renders with traceRay on threadCount threads,
// prints "Time taken to render : <ms> miliseconds" (the build time included) and
// releases the tree, also when the render fails or throws. A tree the context already carries
// is not used. A cancel that comes during the build takes effect once the build is done.
Result<Image> renderWithBih(const RenderContext& context, std::ostream& out, RenderProgress* progress = nullptr,
                           RenderCost* cost = nullptr);

// Builds the BVH (timed, "Time taken to build BVH : <ms> miliseconds"), which reorders
// the context's face buffer, renders with traceRayBvh on threadCount threads, prints
// "Time taken to render : <ms> miliseconds" (the build time included) and releases the
// tree, as renderWithBih does.
Result<Image> renderWithBvh(const RenderContext& context, std::ostream& out, RenderProgress* progress = nullptr,
                           RenderCost* cost = nullptr);

// Builds the Embree scene over the context's buffers (timed, "Time taken to build Embree
// scene : <ms> miliseconds"; the face buffer keeps its order), renders with
// traceRayEmbree on threadCount threads, prints "Time taken to render : <ms> miliseconds"
// (the build time included) and releases the scene. In a build without Embree, or when
// Embree refuses the scene, nothing is printed or rendered and the result is the one-line
// message (trace/embree_scene.h).
Result<Image> renderWithEmbree(const RenderContext& context, std::ostream& out, RenderProgress* progress = nullptr,
                              RenderCost* cost = nullptr);

// The renderer of `mode` (renderPreview ignores `out`, and gives its time to
// `previewMilliseconds` when one is given); modes outside 0 .. 4 render with the BIH,
// as the request's validation refuses them first.
Result<Image> renderInMode(RenderMode mode, const RenderContext& context, std::ostream& out,
                           RenderProgress* progress = nullptr, RenderCost* cost = nullptr,
                           double* previewMilliseconds = nullptr);

// The body of the parallel region: every thread of the region runs it and claims rows one
// at a time (dynamic schedule); it writes only the rows it claimed. Single rows, because
// the cost of a row is very uneven: in a typical view a tenth of the rows hold the mesh,
// and larger claims leave threads idle while a few finish the expensive ones. Outside a parallel
// region it renders every row on the calling thread. `s` gives the view window, image size
// and ray depth; `trace` maps a primary ray to its colour; `setInverse` says whether the
// ray's inverse direction is kept up to date. `progress`, when given, counts finished rows
// and stops the loop on a cancel. A `trace` that also takes a size_t is given the pixel's
// index, i * imageWidth + j.
//
// The rays are the camera's (trace/camera.h): row i samples y = viewBottom + dy/2 + i * dy;
// along a row x starts at viewLeft + dx/2 - dx and grows by dx before each pixel, as a
// running sum.
template <class Trace>
void renderRows(const RenderSettings& s, float* image, float dx, float dy, float halfDx, float halfDy, bool setInverse,
                Trace&& trace, RenderProgress* progress = nullptr) {
    const CameraSteps steps{dx, dy, halfDx, halfDy};
    Ray ray{};
    ray.origin = cameraOrigin();
    ray.direction = makeVec3(0.0f, 0.0f, -s.nearDistance);
    ray.depth = s.maxRayDepth;
    ray.medium = -1;
    const int64_t rows = s.imageHeight;
    const uint32_t width = s.imageWidth;
#pragma omp for schedule(dynamic, 1)
    for (int64_t i = 0; i < rows; ++i) {
        // A work-shared loop cannot be left early: once cancelled, rows are skipped.
        if (progress != nullptr && progress->cancelled()) continue;
        CameraRow camera(s, steps, i);
        float* pixel = image + static_cast<size_t>(i) * width * 3;
        for (uint32_t j = 0; j < width; ++j, pixel += 3) {
            // Per pixel: one row of a large brute-force render can take seconds.
            if (progress != nullptr && progress->cancelled()) break;
            camera.nextRay(ray);
            if (setInverse) setInverseDirection(ray);
            Colour c;
            if constexpr (std::is_invocable_v<Trace&, const Ray&, size_t>) {
                c = trace(static_cast<const Ray&>(ray), static_cast<size_t>(i) * width + j);
            } else {
                c = trace(static_cast<const Ray&>(ray));
            }
            pixel[0] = c.r;
            pixel[1] = c.g;
            pixel[2] = c.b;
        }
        if (progress != nullptr) progress->rowsDone.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace meshtrace
