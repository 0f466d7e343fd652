#include "trace/renderers.h"

#include <omp.h>

#include <new>
#include <ostream>

#include "accel/bih_build.h"
#include "trace/perf_timer.h"
#include "trace/shading.h"

namespace {

constexpr uint64_t MAX_IMAGE_FLOATS = uint64_t{1} << 30;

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

void printMilliseconds(std::ostream& out, const char* label, const CPerfTimer& timer) {
    out << label << timer.elapsedMilliseconds() << " miliseconds" << std::endl;
}

// Releases the BIH when the render leaves early by an exception.
struct BihRelease {
    ~BihRelease() { destroyBih(); }
};

}  // namespace

Image allocateImage(uint32_t width, uint32_t height) {
    const uint64_t floats = uint64_t{width} * height * 3;
    if (floats >= MAX_IMAGE_FLOATS) throw std::bad_alloc();
    return Image(new float[floats]);
}

Image renderPreview() {
    const RenderSettings& s = *renderSettings;
    const PixelSteps p = pixelSteps(s);
    Image image = allocateImage(s.imageWidth, s.imageHeight);
    Ray ray{};
    ray.origin = makeVec3(0.0f, 0.0f, 0.0f);
    float y = s.viewBottom + p.halfDy - p.dy;
    float* pixel = image.get();
    for (uint32_t i = 0; i < s.imageHeight; ++i) {
        y += p.dy;
        float x = s.viewLeft + p.halfDx - p.dx;
        for (uint32_t j = 0; j < s.imageWidth; ++j, pixel += 3) {
            x += p.dx;
            ray.direction = makeVec3(x, y, -s.nearDistance);
            Colour c{s.background.x, s.background.y, s.background.z};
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
    }
    return image;
}

Image renderBruteForce(std::ostream& out) {
    CPerfTimer timer;
    const RenderSettings& s = *renderSettings;
    const PixelSteps p = pixelSteps(s);
    Image image = allocateImage(s.imageWidth, s.imageHeight);
    float* pixels = image.get();
    timer.start();
    omp_set_num_threads(s.threadCount);
#pragma omp parallel
    renderRows(pixels, p.dx, p.dy, p.halfDx, p.halfDy, false, traceRayBruteForce);
    timer.stop();
    printMilliseconds(out, "Time taken to render : ", timer);
    return image;
}

Image renderWithBih(std::ostream& out) {
    CPerfTimer timer;
    BihRelease release;
    timer.start();
    buildBih();
    timer.stop();
    printMilliseconds(out, "Time taken to build BIH Tree : ", timer);

    const RenderSettings& s = *renderSettings;
    const PixelSteps p = pixelSteps(s);
    Image image = allocateImage(s.imageWidth, s.imageHeight);
    float* pixels = image.get();
    // Resumes the stopped timer: the printed render time includes the build.
    timer.start();
    omp_set_num_threads(s.threadCount);
#pragma omp parallel
    renderRows(pixels, p.dx, p.dy, p.halfDx, p.halfDy, true, traceRay);
    timer.stop();
    printMilliseconds(out, "Time taken to render : ", timer);
    return image;
}
