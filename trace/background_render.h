// A render that runs off the GUI thread. The GUI thread assembles a RenderWork at
// the press of "Generate" (the render job, trace/render_job.h), hands it to a
// BackgroundRender, goes on drawing and taking input, watches the rows done, may
// cancel, and takes the work back once the pixel loop has ended, to show and save
// its image. No GL here.
//
// Ownership: from start() to take() the work belongs to the worker thread, which
// renders the work's own context over the work's own buffers; the GUI thread reads
// only the progress counters (atomics) and the finished flag. take() joins the
// worker, so everything the run wrote (the image, the timing lines, the reordered
// faces) is visible to the GUI thread afterwards. The work shares nothing with the
// scene or with other renders, so other renders may run meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "trace/render_context.h"
#include "trace/render_cost.h"
#include "trace/renderers.h"

namespace meshtrace {

// One render's own data, from the press to the end: the merged eye-space scene, the
// render context it was assembled with (its light and settings, pointed at the
// work's buffers), and what the run made of them. Not copied or moved: the context
// points into the buffers, and the worker thread into the work.
struct RenderWork {
    RenderMode renderMode = RenderMode::bih;
    bool collectCost = false;  // run the counted render and fill `cost`
    std::unique_ptr<TraceVertex[]> vertices;
    std::unique_ptr<TraceFace[]> faces;  // the BIH build reorders them
    RenderContext context;               // context.vertices and context.faces: the two above
    RenderProgress progress;

    RenderWork() = default;
    RenderWork(const RenderWork&) = delete;
    RenderWork& operator=(const RenderWork&) = delete;

    // Filled by the run.
    Image image;          // null when the run was cancelled, ran out of memory or failed
    std::string timings;  // the renderer's console lines, as printed
    bool cancelled = false, outOfMemory = false;
    std::string failure;  // the one-line reason of a run that failed otherwise (Embree's)
    RenderCost cost;      // with collectCost: what the counted render measured
    // "Fast P(r)ev.", which prints no timing line: the time of its hierarchy's build
    // and pixel loop. Unset for the other modes and for a run that failed.
    std::optional<double> previewMilliseconds{};
};

// Runs the work's renderer over the work's context on the calling thread (whose pixel
// loop forks its own threads). A cancelled run leaves no image; the BIH build itself
// is not interrupted.
void runRenderWork(RenderWork& work);

class BackgroundRender {
public:
    BackgroundRender() = default;
    ~BackgroundRender();  // cancels a running render and waits for it
    BackgroundRender(const BackgroundRender&) = delete;
    BackgroundRender& operator=(const BackgroundRender&) = delete;

    // Starts the work on a new thread. False (and the work is left to the caller)
    // while a render is in hand: started and not yet taken back.
    bool start(std::unique_ptr<RenderWork>& work);
    bool busy() const { return work_ != nullptr; }
    // The run has ended; take() will not wait.
    bool finished() const { return finished_.load(std::memory_order_acquire); }
    // Asks the pixel loop to stop; it does within a pixel of each thread.
    void cancel();
    // Waits for the run and hands the work back; null when none was in hand.
    std::unique_ptr<RenderWork> take();

    // Progress of the render in hand (0 without one).
    uint32_t rowsDone() const;
    uint32_t rows() const { return rows_; }
    double elapsedSeconds() const;

private:
    std::unique_ptr<RenderWork> work_;
    std::thread thread_;
    std::atomic<bool> finished_{false};
    uint32_t rows_ = 0;
    std::chrono::steady_clock::time_point started_{};
};

}  // namespace meshtrace
