// A line on a terminal's standard error while a long step of a headless tool runs:
// nothing for the first second, then the step's name and the seconds so far, rewritten
// in place once a second, and the total time when the step ends. Standard error that is
// not a terminal (a file, a pipe, a test) gets nothing, so output read by scripts does
// not change with the time a step takes.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace meshtrace {

class ProgressLine {
public:
    // `prefix` starts the line (the tool's "meshtrace-render: "), `what` names the step.
    ProgressLine(std::string prefix, std::string what);
    ~ProgressLine();  // ends the line (when one was shown) before returning
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

private:
    void run();

    std::string prefix_, what_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace meshtrace
