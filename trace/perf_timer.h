// CPerfTimer: a resumable wall-clock timer reporting milliseconds, on a monotonic
// 64-bit tick counter (std::chrono::steady_clock by default).
//
// State lives in one signed tick count:
//   running:  ticks > 0, the counter value at which the running period began, moved back
//             by the ticks already accumulated, so that (now - ticks) is the total;
//   stopped:  ticks <= 0, minus the elapsed ticks. A new timer holds 0.
// start() on a stopped timer resumes (elapsed periods add up); start() on a running
// timer starts over from now. Every stop takes off the class-wide calibration, the cost
// of one empty start/stop measured at the first construction; an interval no longer than
// that cost counts as exactly zero.
//
// Not thread-safe: the hooks are empty, so one timer must be used by one thread only.
#pragma once

#include <cstdint>

namespace meshtrace {

class CPerfTimer {
public:
    // A counter and its ticks per second.
    struct TickCounter {
        int64_t (*read)();
        int64_t frequency;
    };

    CPerfTimer();
    CPerfTimer(const CPerfTimer&) = default;
    CPerfTimer& operator=(const CPerfTimer&) = default;
    virtual ~CPerfTimer() = default;

    void start();
    void stop();
    // Elapsed time so far; a running timer keeps running.
    double elapsedMilliseconds() const;

    // The default counter: std::chrono::steady_clock.
    static TickCounter steadyClockCounter();
    // Replaces the counter and forgets the calibration, so that the next construction
    // calibrates again on the new counter. Only for tests; not to be called while a
    // timer is in use.
    static void useTickCounter(TickCounter counter);

    // Class-wide values, for tests and diagnostics.
    static int64_t frequency() { return frequency_; }
    static int64_t overhead() { return overhead_; }

protected:
    // Called around every read or write of the tick state. Empty here.
    virtual void beginAccess() const {}
    virtual void endAccess() const {}

private:
    int64_t ticks_ = 0;

    static TickCounter counter_;
    static int64_t frequency_;  // 0 until the first construction; never 0 afterwards
    static int64_t overhead_;   // minus the ticks of one empty start/stop (<= 0)
};

}  // namespace meshtrace
