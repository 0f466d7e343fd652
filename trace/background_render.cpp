#include "trace/background_render.h"

#include <new>
#include <sstream>

namespace {

// Points the render context at the work and clears it however the run ends: the
// globals must never outlive the buffers they point into.
struct ContextScope {
    explicit ContextScope(RenderWork& w) {
        traceVertices = w.vertices.get();
        traceFaces = w.faces.get();
        renderLight = &w.light;
        renderSettings = &w.settings;
    }
    ~ContextScope() {
        renderSettings = nullptr;
        renderLight = nullptr;
        traceVertices = nullptr;
        traceFaces = nullptr;
    }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;
};

}  // namespace

void runRenderWork(RenderWork& work) {
    std::ostringstream out;
    try {
        ContextScope scope(work);
        switch (work.renderMode) {
            case 0: work.image = renderPreview(&work.progress); break;
            case 1: work.image = renderBruteForce(out, &work.progress); break;
            case 2: work.image = renderWithBih(out, &work.progress); break;
            default: break;  // rejected by the request's validation
        }
    } catch (const std::bad_alloc&) {
        work.outOfMemory = true;
        work.image.reset();
    }
    work.timings = out.str();
    if (work.progress.cancel.load(std::memory_order_relaxed)) {
        // Half an image is no render: nothing of it is shown, saved or printed.
        work.cancelled = true;
        work.image.reset();
        work.timings.clear();
    }
}

BackgroundRender::~BackgroundRender() {
    if (!busy()) return;
    cancel();
    take();
}

bool BackgroundRender::start(std::unique_ptr<RenderWork>& work) {
    if (busy() || work == nullptr) return false;
    work_ = std::move(work);
    rows_ = work_->settings.imageHeight;
    started_ = std::chrono::steady_clock::now();
    finished_.store(false, std::memory_order_relaxed);
    RenderWork* w = work_.get();
    thread_ = std::thread([this, w] {
        runRenderWork(*w);
        finished_.store(true, std::memory_order_release);
    });
    return true;
}

void BackgroundRender::cancel() {
    if (work_) work_->progress.cancel.store(true, std::memory_order_relaxed);
}

std::unique_ptr<RenderWork> BackgroundRender::take() {
    if (!busy()) return nullptr;
    thread_.join();
    rows_ = 0;
    return std::move(work_);
}

uint32_t BackgroundRender::rowsDone() const {
    return work_ ? work_->progress.rowsDone.load(std::memory_order_relaxed) : 0;
}

double BackgroundRender::elapsedSeconds() const {
    if (!busy()) return 0.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}
