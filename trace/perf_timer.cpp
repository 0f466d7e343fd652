#include "trace/perf_timer.h"

#include <chrono>

namespace meshtrace {

namespace {

int64_t readSteadyClock() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

}  // namespace

CPerfTimer::TickCounter CPerfTimer::steadyClockCounter() {
    using Period = std::chrono::steady_clock::period;
    static_assert(Period::num == 1, "steady_clock ticks must be a whole fraction of a second");
    return TickCounter{&readSteadyClock, static_cast<int64_t>(Period::den)};
}

CPerfTimer::TickCounter CPerfTimer::counter_ = CPerfTimer::steadyClockCounter();
int64_t CPerfTimer::frequency_ = 0;
int64_t CPerfTimer::overhead_ = 0;

namespace {
// The first construction, made while the program starts (after the three statics above,
// which come first in this file): the class is calibrated before any thread can construct
// a timer, so renders that run side by side only ever read the class-wide values.
const CPerfTimer startUpCalibration;
}  // namespace

void CPerfTimer::useTickCounter(TickCounter counter) {
    counter_ = counter;
    frequency_ = 0;
    overhead_ = 0;
}

CPerfTimer::CPerfTimer() {
    if (frequency_ == 0) {
        // First construction: calibrate with overhead 0, so the calibration run keeps the
        // raw ticks of an empty start/stop.
        frequency_ = counter_.frequency != 0 ? counter_.frequency : 1;
        ticks_ = 0;
        overhead_ = 0;
        start();
        stop();
        overhead_ = ticks_;
    }
    ticks_ = 0;
}

void CPerfTimer::start() {
    // The counter is read before the hook so that the hook's cost lies outside the period.
    const int64_t now = counter_.read();
    beginAccess();
    if (ticks_ < 0) {
        ticks_ += now;  // resume: keep what earlier periods measured
    } else {
        ticks_ = now;  // new, zero, or running: start over
    }
    endAccess();
}

void CPerfTimer::stop() {
    beginAccess();
    if (ticks_ > 0) {
        const int64_t now = counter_.read();
        ticks_ -= now;
        ticks_ = ticks_ < overhead_ ? ticks_ - overhead_ : 0;
    }
    endAccess();
}

double CPerfTimer::elapsedMilliseconds() const {
    CPerfTimer probe(*this);
    beginAccess();
    probe.beginAccess();
    probe.ticks_ = ticks_;
    probe.endAccess();
    endAccess();
    probe.stop();
    return static_cast<double>(-probe.ticks_) * 1000.0 / static_cast<double>(frequency_);
}

}  // namespace meshtrace
