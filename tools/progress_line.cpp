/*
 * Starts a thread that rewrites one status line on a terminal's standard error, until the
 * destructor sets done_ under the mutex, wakes the thread and joins it.
 */
#include "tools/progress_line.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace meshtrace {

ProgressLine::ProgressLine(std::string prefix, std::string what) : prefix_(std::move(prefix)), what_(std::move(what)) {
    if (isatty(STDERR_FILENO)) thread_ = std::thread([this] { run(); });
}

ProgressLine::~ProgressLine() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void ProgressLine::run() {
    const auto begin = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    bool shown = false;
    for (int seconds = 1;; ++seconds) {
        // Deadlines count from begin, not from the last wake, so printing delays do not add up.
        // The predicate ignores spurious wakes and catches a done_ set before the wait.
        if (wake_.wait_until(lock, begin + std::chrono::seconds(seconds), [this] { return done_; })) break;
        std::fprintf(stderr, "\r%s%s ... %d s", prefix_.c_str(), what_.c_str(), seconds);
        std::fflush(stderr);
        shown = true;
    }
    if (shown) {
        const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        std::fprintf(stderr, "\r%s%s took %.1f s\n", prefix_.c_str(), what_.c_str(), total);
    }
}

}  // namespace meshtrace
