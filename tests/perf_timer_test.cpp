// CPerfTimer: the resume, restart and calibration rules, checked tick for tick on a
// scripted counter (1 tick = 1 ms), plus ordering facts on the real steady clock.
#include "trace/perf_timer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace meshtrace;

namespace {

int64_t scriptedNow = 0;
int64_t scriptedStep = 0;  // added after every read, so the calibration sees time pass
int64_t readScripted() {
    const int64_t now = scriptedNow;
    scriptedNow += scriptedStep;
    return now;
}

class PerfTimerScripted : public ::testing::Test {
protected:
    void SetUp() override {
        // The calibration's start reads 1000 and its stop 1001: one empty start/stop costs
        // one tick, so overhead = -1 and every stopped period loses one tick.
        scriptedNow = 1000;
        scriptedStep = 1;
        CPerfTimer::useTickCounter({&readScripted, 1000});
        CPerfTimer calibrate;
        scriptedStep = 0;
    }
    void TearDown() override { CPerfTimer::useTickCounter(CPerfTimer::steadyClockCounter()); }
};

TEST_F(PerfTimerScripted, CalibrationIsMeasuredOnceAtTheFirstConstruction) {
    EXPECT_EQ(CPerfTimer::frequency(), 1000);
    EXPECT_EQ(CPerfTimer::overhead(), -1);
    scriptedStep = 50;  // a slow counter now would give another overhead if it recalibrated
    CPerfTimer later;
    scriptedStep = 0;
    EXPECT_EQ(CPerfTimer::overhead(), -1);
    EXPECT_EQ(later.elapsedMilliseconds(), 0.0);
}

struct Step {
    char op;  // 's' start, 't' stop, 'e' check elapsed (ms) without changing the timer
    int64_t at;
    double expectMs = 0.0;
};

struct ScriptCase {
    std::string name;
    std::vector<Step> steps;
    double finalMs;
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class PerfTimerScript : public PerfTimerScripted, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(PerfTimerScript, ReportsTheExpectedMilliseconds) {
    CPerfTimer timer;
    for (const Step& step : GetParam().steps) {
        scriptedNow = step.at;
        if (step.op == 's') timer.start();
        if (step.op == 't') timer.stop();
        if (step.op == 'e') {
            EXPECT_EQ(timer.elapsedMilliseconds(), step.expectMs) << "at tick " << step.at;
        }
    }
    EXPECT_EQ(timer.elapsedMilliseconds(), GetParam().finalMs);
}

// Every stopped period is its ticks minus the one-tick calibration, or 0 if no longer.
INSTANTIATE_TEST_SUITE_P(
    Cases, PerfTimerScript,
    ::testing::ValuesIn(std::vector<ScriptCase>{
        {"NewTimerIsZero", {}, 0.0},
        {"OnePeriod", {{'s', 2000}, {'t', 2010}}, 9.0},
        {"StopOnStoppedChangesNothing", {{'s', 2000}, {'t', 2010}, {'t', 2500}, {'e', 3000, 9.0}, {'e', 4000, 9.0}}, 9.0},
        {"StopWithoutStartStaysZero", {{'t', 2000}}, 0.0},
        {"ResumeAddsPeriods", {{'s', 2000}, {'t', 2010}, {'s', 3000}, {'t', 3005}}, 13.0},
        {"StartOnRunningRestarts", {{'s', 2000}, {'s', 2050}, {'t', 2060}}, 9.0},
        {"ElapsedWhileRunningKeepsRunning", {{'s', 2000}, {'e', 2020, 19.0}, {'e', 2025, 24.0}, {'t', 2030}}, 29.0},
        {"ElapsedWhileResumedCountsEarlierPeriods", {{'s', 2000}, {'t', 2010}, {'s', 3000}, {'e', 3004, 12.0}}, 12.0},
        {"IntervalOfTheCalibrationCostIsZero", {{'s', 2000}, {'t', 2001}}, 0.0},
        {"ZeroTickIntervalIsZero", {{'s', 2000}, {'t', 2000}}, 0.0},
        {"IntervalJustAboveCalibration", {{'s', 2000}, {'t', 2002}}, 1.0},
        {"ZeroPeriodThenResumeStartsOver", {{'s', 2000}, {'t', 2001}, {'s', 3000}, {'t', 3004}}, 3.0},
    }),
    [](const ::testing::TestParamInfo<ScriptCase>& info) { return info.param.name; });

TEST(PerfTimerFrequency, ZeroFrequencyBecomesOne) {
    CPerfTimer::useTickCounter({&readScripted, 0});
    scriptedNow = 10;
    scriptedStep = 0;
    CPerfTimer timer;
    EXPECT_EQ(CPerfTimer::frequency(), 1);
    timer.start();
    scriptedNow = 12;
    timer.stop();
    EXPECT_EQ(timer.elapsedMilliseconds(), 2000.0);  // two ticks of one second each
    CPerfTimer::useTickCounter(CPerfTimer::steadyClockCounter());
}

TEST(PerfTimerSteadyClock, ElapsedNeverDecreasesAndStopFreezesIt) {
    CPerfTimer::useTickCounter(CPerfTimer::steadyClockCounter());
    CPerfTimer timer;
    EXPECT_GT(CPerfTimer::frequency(), 0);
    EXPECT_LE(CPerfTimer::overhead(), 0);
    EXPECT_EQ(timer.elapsedMilliseconds(), 0.0);
    timer.start();
    double previous = 0.0;
    for (int i = 0; i < 1000; ++i) {
        const double now = timer.elapsedMilliseconds();
        ASSERT_GE(now, previous);
        previous = now;
    }
    timer.stop();
    const double frozen = timer.elapsedMilliseconds();
    EXPECT_GE(frozen, previous);
    EXPECT_EQ(timer.elapsedMilliseconds(), frozen);
    // Every stop takes the calibration off the running total, so an empty resumed period
    // can lower the total by at most one calibration.
    timer.start();
    timer.stop();
    const double calibrationMs =
        -static_cast<double>(CPerfTimer::overhead()) * 1000.0 / static_cast<double>(CPerfTimer::frequency());
    EXPECT_GE(timer.elapsedMilliseconds(), frozen - calibrationMs - 1e-9);
}

}  // namespace
