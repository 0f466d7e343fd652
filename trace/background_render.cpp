/*
 * Runs one render at a time on its own thread. start() takes over the RenderWork, the thread fills
 * it in, and take() joins the thread and hands the work back. Meanwhile rowsDone() and cancel()
 * reach the render through atomics in its progress.
 */
#include "trace/background_render.h"

#include <new>
#include <sstream>

namespace meshtrace {

void runRenderWork(RenderWork& work) {
    std::ostringstream out;
    try {
        const RenderContext& context = work.context;
        double previewMilliseconds = -1;
        Result<Image> rendered = renderInMode(work.renderMode, context, out, &work.progress,
                                              work.collectCost ? &work.cost : nullptr, &previewMilliseconds);
        if (rendered) {
            work.image = std::move(rendered).value();
            if (work.renderMode == RenderMode::preview) work.previewMilliseconds = previewMilliseconds;
        } else if (work.renderMode == RenderMode::embree) {
            // Embree refused the device or the scene (its message), or the image bound.
            work.failure = rendered.error();
        } else {
            // The image bound, which the request's validation also applies.
            work.outOfMemory = true;
        }
    } catch (const std::bad_alloc&) {
        work.outOfMemory = true;
        work.image.reset();
    }
    // out lives outside the try, so text printed before a failure is kept too.
    work.timings = out.str();
    // Checked last, so a cancel that arrives after the final row still discards the image.
    if (work.progress.cancel.load(std::memory_order_relaxed)) {
        // Half an image is no render: nothing of it is shown, saved or printed.
        work.cancelled = true;
        work.image.reset();
        work.timings.clear();
    }
}

// Destroying a joinable std::thread terminates the program, so a render under way is cancelled and
// joined first.
BackgroundRender::~BackgroundRender() {
    if (!busy()) return;
    cancel();
    take();
}

bool BackgroundRender::start(std::unique_ptr<RenderWork>& work) {
    // On refusal the caller keeps its work, as nothing has been moved yet.
    if (busy() || work == nullptr) return false;
    work_ = std::move(work);
    rows_ = work_->context.settings.imageHeight;
    started_ = std::chrono::steady_clock::now();
    finished_.store(false, std::memory_order_relaxed);
    RenderWork* w = work_.get();
    thread_ = std::thread([this, w] {
        runRenderWork(*w);
        // The release store publishes the results to a thread that sees true through an acquire
        // load.
        finished_.store(true, std::memory_order_release);
    });
    return true;
}

void BackgroundRender::cancel() {
    if (work_) work_->progress.cancel.store(true, std::memory_order_relaxed);
}

std::unique_ptr<RenderWork> BackgroundRender::take() {
    if (!busy()) return nullptr;
    // Blocks until the render ends. The join must come before work_ is given away, since the
    // thread writes through a raw pointer to it.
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

}  // namespace meshtrace
