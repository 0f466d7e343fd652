// Running meshtrace-render from a test, and reading what it wrote. The including test
// target defines MESHTRACE_RENDER_TOOL, the path of the tool to run.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace meshtrace {

namespace testsupport {

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct ToolRun {
    int status = -1;  // exit status, or 128 + signal; 127 when the tool could not be started
    std::string out, err;
};

// Runs the tool in `cwd` with `args` (no shell between), standard input from /dev/null,
// standard output and error into files (so standard error is not a terminal).
inline ToolRun runTool(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    const std::filesystem::path outPath = cwd / ".stdout";
    const std::filesystem::path errPath = cwd / ".stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        if (!std::freopen("/dev/null", "r", stdin) || !std::freopen(outPath.c_str(), "w", stdout) ||
            !std::freopen(errPath.c_str(), "w", stderr))
            _exit(127);
        std::string tool = MESHTRACE_RENDER_TOOL;
        std::vector<std::string> copies = args;
        std::vector<char*> argv{tool.data()};
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    ToolRun run;
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid) {
        run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
}

struct Pfm {
    uint32_t width = 0, height = 0;
    std::vector<float> pixels;  // empty when the file is not a complete PFM
};

// Reads the tool's PFM: "PF", width and height, -1.0 (little endian), then the floats,
// nothing more. A file of any other form is a test failure and gives no pixels.
inline Pfm readPfm(const std::filesystem::path& path) {
    const std::string bytes = readFile(path);
    Pfm p;
    int consumed = 0;
    if (std::sscanf(bytes.c_str(), "PF\n%u %u\n-1.0\n%n", &p.width, &p.height, &consumed) != 2 || consumed == 0) {
        ADD_FAILURE() << "not a PFM: " << path;
        return p;
    }
    const size_t n = size_t{p.width} * p.height * 3;
    if (bytes.size() != consumed + n * sizeof(float)) {
        ADD_FAILURE() << "PFM size mismatch: " << path;
        return p;
    }
    p.pixels.resize(n);
    std::memcpy(p.pixels.data(), bytes.data() + consumed, n * sizeof(float));
    return p;
}

}  // namespace testsupport

}  // namespace meshtrace
