#include "trace/renderers.h"

#include <omp.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "accel/bih_build.h"
#include "accel/bvh_build.h"
#include "accel/coverage_tree.h"
#include "trace/embree_scene.h"
#include "trace/perf_timer.h"
#include "trace/shading.h"

namespace meshtrace {

// ThreadSanitizer cannot see the synchronisation inside an uninstrumented OpenMP
// runtime (libgomp): the fork of a parallel region and its closing barrier. The pixel
// loop tells it about exactly these two edges, so that a TSan build checks the loop
// itself: the context written before the region, the rows written inside it. (The
// tokens only order; they carry no data, so concurrent renders may share them.)
#if defined(__SANITIZE_THREAD__)
#define MESHTRACE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MESHTRACE_TSAN 1
#endif
#endif
#ifdef MESHTRACE_TSAN
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace {

// Two tokens: one edge from the calling thread to every worker (fork), one from every
// worker to the calling thread (join). A single shared token would also order one
// worker after another that happened to finish first, hiding races between them.
#ifdef MESHTRACE_TSAN
char forkToken;
char joinToken;
inline void forkBefore() { __tsan_release(&forkToken); }
inline void forkAfter() { __tsan_acquire(&forkToken); }
inline void joinBefore() { __tsan_release(&joinToken); }
inline void joinAfter() { __tsan_acquire(&joinToken); }
#else

inline void forkBefore() {}
inline void forkAfter() {}
inline void joinBefore() {}
inline void joinAfter() {}
#endif

// The parallel region of the ray-traced modes: threadCount threads share the rows. The
// region reads only the context, the pixels, the steps and the progress, all written
// before the fork (the progress's counters are atomics).
template <Colour (*Trace)(const RenderContext&, const Ray&), bool SetInverse>
void renderInParallel(const RenderContext& context, float* pixels, const CameraSteps& p, RenderProgress* progress) {
    omp_set_num_threads(context.settings.threadCount);
    forkBefore();
#pragma omp parallel
    {
        forkAfter();
        renderRows(context.settings, pixels, p.dx, p.dy, p.halfDx, p.halfDy, SetInverse,
                   [&context](const Ray& ray) { return Trace(context, ray); }, progress);
        joinBefore();
    }
    joinAfter();
}

void printMilliseconds(std::ostream& out, const char* label, const CPerfTimer& timer) {
    out << label << timer.elapsedMilliseconds() << " miliseconds" << std::endl;
}

// The counted parallel region: each thread sums the work of its pixels by kind, writes
// each pixel's cost measure, and adds its sums to `cost` once, at its end (integer sums:
// the totals do not depend on how the rows were shared).
template <Colour (*Trace)(const RenderContext&, const Ray&, PixelWork&), bool SetInverse>
void renderCountedInParallel(const RenderContext& context, float* pixels, const CameraSteps& p,
                             RenderProgress* progress, RenderCost& cost) {
    uint64_t* pixelCost = cost.pixelCost.data();
    omp_set_num_threads(context.settings.threadCount);
    forkBefore();
#pragma omp parallel
    {
        forkAfter();
        PixelWork sums;
        renderRows(
            context.settings, pixels, p.dx, p.dy, p.halfDx, p.halfDy, SetInverse,
            [&context, &sums, pixelCost](const Ray& ray, size_t index) {
                PixelWork work;
                const Colour c = Trace(context, ray, work);
                pixelCost[index] = pixelCostMeasure(work.total());
                sums += work;
                return c;
            },
            progress);
#pragma omp critical(meshtrace_render_cost)
        {
            cost += sums;
        }
        joinBefore();
    }
    joinAfter();
}

// Allocates the image, renders it with `timer` running around the pixel loop only, and
// prints the timer's total as the render time. With a `cost`, the counted render, its
// pixel costs allocated before the timer resumes.
template <Colour (*Trace)(const RenderContext&, const Ray&),
          Colour (*Counted)(const RenderContext&, const Ray&, PixelWork&), bool SetInverse>
Result<Image> renderTimed(const RenderContext& context, std::ostream& out, CPerfTimer& timer,
                          RenderProgress* progress, RenderCost* cost, bool structureCounted, bool hasNodes) {
    const CameraSteps p = cameraSteps(context.settings);
    Result<Image> image = allocateImage(context.settings.imageWidth, context.settings.imageHeight);
    if (!image) return image;
    if (cost != nullptr) {
        *cost = RenderCost{};
        cost->structureCounted = structureCounted;
        cost->hasNodes = hasNodes;
        cost->width = context.settings.imageWidth;
        cost->height = context.settings.imageHeight;
        cost->pixelCost.assign(size_t{cost->width} * cost->height, 0);
    }
    timer.start();
    if (cost != nullptr) {
        renderCountedInParallel<Counted, SetInverse>(context, image.value().get(), p, progress, *cost);
    } else {
        renderInParallel<Trace, SetInverse>(context, image.value().get(), p, progress);
    }
    timer.stop();
    printMilliseconds(out, "Time taken to render : ", timer);
    return image;
}

}  // namespace

Result<Image> allocateImage(uint32_t width, uint32_t height) {
    const uint64_t floats = uint64_t{width} * height * 3;
    if (floats >= MAX_IMAGE_FLOATS) {
        return fail("an image of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels is too large: its floats must stay below 2^30");
    }
    return Image(new float[floats]);
}

Result<Image> renderPreview(const RenderContext& context, RenderProgress* progress, double* milliseconds) {
    const RenderSettings& s = context.settings;
    const CameraSteps p = cameraSteps(s);
    Result<Image> image = allocateImage(s.imageWidth, s.imageHeight);
    if (!image) return image;
    CPerfTimer timer;
    timer.start();
    // The rays of the silhouette: y a running sum from row to row, x one along each
    // row, both starting half a step before the first pixel's centre.
    std::vector<float> xs(s.imageWidth), ys(s.imageHeight);
    float y = s.viewBottom + p.halfDy - p.dy;
    for (float& row : ys) row = (y += p.dy);
    float x = s.viewLeft + p.halfDx - p.dx;
    for (float& column : xs) column = (x += p.dx);
    PixelRays rays;
    rays.perspective = s.projection != CameraProjection::orthographic;
    rays.nearDistance = s.nearDistance;
    rays.originZ = 0.0f;  // the orthographic rays start on the eye's plane (trace/camera.h)
    rays.xs = xs.data();
    rays.ys = ys.data();
    rays.width = s.imageWidth;
    rays.height = s.imageHeight;
    const uint32_t threads = s.threadCount > 0 ? static_cast<uint32_t>(s.threadCount) : 1u;
    const CoverageTree tree = CoverageTree::build(context.vertices, context.faces, s.faceCount, rays, threads);

    // The rows on threadCount threads, as the ray-traced modes share them; each thread
    // writes only the rows it claimed, and the tree is read only.
    float* pixels = image.value().get();
    const Colour background{s.background.x, s.background.y, s.background.z};
    const int64_t rows = s.imageHeight;
    const uint32_t width = s.imageWidth;
    omp_set_num_threads(s.threadCount);
    forkBefore();
#pragma omp parallel
    {
        forkAfter();
#pragma omp for schedule(dynamic, 1)
        for (int64_t i = 0; i < rows; ++i) {
            if (progress != nullptr && progress->cancelled()) continue;
            float* pixel = pixels + static_cast<size_t>(i) * width * 3;
            for (uint32_t j = 0; j < width; ++j, pixel += 3) {
                if (progress != nullptr && progress->cancelled()) break;
                const Colour c = tree.covered(static_cast<uint32_t>(i), j) ? Colour{1.0f, 1.0f, 1.0f} : background;
                pixel[0] = c.r;
                pixel[1] = c.g;
                pixel[2] = c.b;
            }
            if (progress != nullptr) progress->rowsDone.fetch_add(1, std::memory_order_relaxed);
        }
        joinBefore();
    }
    joinAfter();
    timer.stop();
    if (milliseconds != nullptr) *milliseconds = timer.elapsedMilliseconds();
    return image;
}

Result<Image> renderBruteForce(const RenderContext& context, std::ostream& out, RenderProgress* progress,
                               RenderCost* cost) {
    CPerfTimer timer;
    return renderTimed<traceRayBruteForce, traceRayBruteForceCounted, false>(context, out, timer, progress, cost, true,
                                                                             false);
}

Result<Image> renderWithBih(const RenderContext& context, std::ostream& out, RenderProgress* progress,
                            RenderCost* cost) {
    CPerfTimer timer;
    timer.start();
    const BihTree tree = buildBih(context);  // freed however the render ends
    timer.stop();
    printMilliseconds(out, "Time taken to build BIH Tree : ", timer);
    // Resumes the stopped timer: the printed render time includes the build.
    Result<Image> image =
        renderTimed<traceRay, traceRayCounted, true>(withBih(context, tree), out, timer, progress, cost, true, true);
    if (cost != nullptr) cost->structureBytes = tree.bytes();
    return image;
}

Result<Image> renderWithBvh(const RenderContext& context, std::ostream& out, RenderProgress* progress,
                            RenderCost* cost) {
    CPerfTimer timer;
    timer.start();
    const BvhTree tree = buildBvh(context);  // freed however the render ends
    timer.stop();
    printMilliseconds(out, "Time taken to build BVH : ", timer);
    Result<Image> image = renderTimed<traceRayBvh, traceRayBvhCounted, true>(withBvh(context, tree), out, timer,
                                                                             progress, cost, true, true);
    if (cost != nullptr) cost->structureBytes = tree.bytes();
    return image;
}

Result<Image> renderWithEmbree(const RenderContext& context, std::ostream& out, RenderProgress* progress,
                               RenderCost* cost) {
    CPerfTimer timer;
    timer.start();
    Result<EmbreeSceneHandle> scene = buildEmbreeScene(context);  // freed however the render ends
    timer.stop();
    if (!scene) return fail(scene.error());
    printMilliseconds(out, "Time taken to build Embree scene : ", timer);
    Result<Image> image = renderTimed<traceRayEmbree, traceRayEmbreeCounted, false>(
        withEmbree(context, *scene.value()), out, timer, progress, cost, false, true);
    if (cost != nullptr) cost->structureBytes = static_cast<uint64_t>(std::max<int64_t>(embreeSceneBytes(*scene.value()), 0));
    return image;
}

Result<Image> renderInMode(RenderMode mode, const RenderContext& context, std::ostream& out,
                           RenderProgress* progress, RenderCost* cost, double* previewMilliseconds) {
    switch (mode) {
        case RenderMode::preview:
            if (cost != nullptr) *cost = RenderCost{};
            return renderPreview(context, progress, previewMilliseconds);
        case RenderMode::bruteForce: return renderBruteForce(context, out, progress, cost);
        case RenderMode::bvh: return renderWithBvh(context, out, progress, cost);
        case RenderMode::embree: return renderWithEmbree(context, out, progress, cost);
        case RenderMode::bih: break;
    }
    return renderWithBih(context, out, progress, cost);
}

}  // namespace meshtrace
