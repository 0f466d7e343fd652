#include "trace/renderers.h"

#include <omp.h>

#include <new>
#include <ostream>

#include "accel/bih_build.h"
#include "trace/perf_timer.h"
#include "trace/shading.h"

// ThreadSanitizer cannot see the synchronisation inside an uninstrumented OpenMP
// runtime (libgomp): the fork of a parallel region and its closing barrier. The pixel
// loop tells it about exactly these two edges, so that a TSan build checks the loop
// itself: the context written before the region, the rows written inside it.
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

struct PixelSteps {
    float dx, dy, halfDx, halfDy;
};

PixelSteps pixelSteps(const RenderSettings& s) {
    PixelSteps p{};
    p.dx = (s.viewRight - s.viewLeft) / static_cast<float>(s.imageWidth);
    p.dy = (s.viewTop - s.viewBottom) / static_cast<float>(s.imageHeight);
    p.halfDx = p.dx / 2.0f;
    p.halfDy = p.dy / 2.0f;
    return p;
}

// What the running parallel region renders. Like the render context it serves one
// render at a time; the region reads it instead of capturing locals, so that it shares
// nothing the thread runtime writes behind the fork edge above.
struct RowJob {
    float* pixels;
    PixelSteps steps;
    RenderProgress* progress;
};
RowJob rowJob{};

// The parallel region of both ray-traced modes: threadCount threads share the rows.
template <Colour (*Trace)(const Ray&), bool SetInverse>
void renderInParallel(float* pixels, const PixelSteps& p, RenderProgress* progress) {
    rowJob = RowJob{pixels, p, progress};
    omp_set_num_threads(renderSettings->threadCount);
    forkBefore();
#pragma omp parallel
    {
        forkAfter();
        const RowJob& job = rowJob;
        renderRows(job.pixels, job.steps.dx, job.steps.dy, job.steps.halfDx, job.steps.halfDy, SetInverse, Trace,
                   job.progress);
        joinBefore();
    }
    joinAfter();
    rowJob = RowJob{};
}

void printMilliseconds(std::ostream& out, const char* label, const CPerfTimer& timer) {
    out << label << timer.elapsedMilliseconds() << " miliseconds" << std::endl;
}

// Allocates the image, renders it with `timer` running around the pixel loop only, and
// prints the timer's total as the render time.
template <Colour (*Trace)(const Ray&), bool SetInverse>
Image renderTimed(std::ostream& out, CPerfTimer& timer, RenderProgress* progress) {
    const PixelSteps p = pixelSteps(*renderSettings);
    Image image = allocateImage(renderSettings->imageWidth, renderSettings->imageHeight);
    timer.start();
    renderInParallel<Trace, SetInverse>(image.get(), p, progress);
    timer.stop();
    printMilliseconds(out, "Time taken to render : ", timer);
    return image;
}

// Releases the BIH however the render ends (destroyBih is a no-op without a tree).
struct BihRelease {
    BihRelease() = default;
    BihRelease(const BihRelease&) = delete;
    BihRelease& operator=(const BihRelease&) = delete;
    ~BihRelease() { destroyBih(); }
};

}  // namespace

Image allocateImage(uint32_t width, uint32_t height) {
    const uint64_t floats = uint64_t{width} * height * 3;
    if (floats >= MAX_IMAGE_FLOATS) throw std::bad_alloc();
    return Image(new float[floats]);
}

Image renderPreview(RenderProgress* progress) {
    const RenderSettings& s = *renderSettings;
    const PixelSteps p = pixelSteps(s);
    Image image = allocateImage(s.imageWidth, s.imageHeight);
    Ray ray{};
    ray.origin = makeVec3(0.0f, 0.0f, 0.0f);
    float y = s.viewBottom + p.halfDy - p.dy;
    float* pixel = image.get();
    for (uint32_t i = 0; i < s.imageHeight; ++i) {
        if (progress != nullptr && progress->cancelled()) break;
        y += p.dy;
        float x = s.viewLeft + p.halfDx - p.dx;
        for (uint32_t j = 0; j < s.imageWidth; ++j, pixel += 3) {
            x += p.dx;
            ray.direction = makeVec3(x, y, -s.nearDistance);
            Colour c{s.background.x, s.background.y, s.background.z};
            // Coverage only: the first face crossed at t > -1e-9 makes the pixel white.
            for (uint32_t f = 0; f < s.faceCount; ++f) {
                const uint32_t* idx = traceFaces[f].vertexIndex;
                HitRecord h{0.0f, 0.0f, 0.0f, -1.0f};
                intersectTriangle(traceVertices[idx[0]].position, traceVertices[idx[1]].position,
                                  traceVertices[idx[2]].position, ray, h);
                if (h.t > -1e-9 && weightsAccepted(h)) {
                    c = Colour{1.0f, 1.0f, 1.0f};
                    break;
                }
            }
            pixel[0] = c.r;
            pixel[1] = c.g;
            pixel[2] = c.b;
        }
        if (progress != nullptr) progress->rowsDone.fetch_add(1, std::memory_order_relaxed);
    }
    return image;
}

Image renderBruteForce(std::ostream& out, RenderProgress* progress) {
    CPerfTimer timer;
    return renderTimed<traceRayBruteForce, false>(out, timer, progress);
}

Image renderWithBih(std::ostream& out, RenderProgress* progress) {
    CPerfTimer timer;
    BihRelease release;
    timer.start();
    buildBih();
    timer.stop();
    printMilliseconds(out, "Time taken to build BIH Tree : ", timer);
    // Resumes the stopped timer: the printed render time includes the build.
    return renderTimed<traceRay, true>(out, timer, progress);
}
