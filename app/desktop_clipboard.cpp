#include "app/desktop_clipboard.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

extern char** environ;

namespace meshtrace {

namespace {

// Writes all of `text` to `fd` with SIGPIPE held back on this thread, so that a reader
// that has gone makes the write fail with EPIPE instead of ending the process. A SIGPIPE
// the write raised is taken off the thread's pending signals before the mask is put back
// (one that was pending before is left as it was).
bool writeAllHoldingBackSigpipe(int fd, const std::string& text) {
    sigset_t pipeSignal, previous, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    const char* p = text.data();
    size_t left = text.size();
    bool broken = false;
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            broken = n < 0 && errno == EPIPE;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (broken && !pendingBefore) {
        const timespec now{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return left == 0;
}

}  // namespace

bool sendToProgram(const std::vector<std::string>& argv, const std::string& text) {
    if (argv.empty()) return false;
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    for (std::string& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    pid_t child = 0;
    const bool started = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[0]);
    // The program reads to the end before it exits (xclip then serves the selection from
    // a child of its own), so the window waits no longer than the copy takes.
    const bool written = started && writeAllHoldingBackSigpipe(pipeEnds[1], text);
    close(pipeEnds[1]);
    if (!started) return false;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool copyToDesktopClipboard(const std::string& text) {
    return sendToProgram({"xclip", "-selection", "clipboard"}, text);
}

}  // namespace meshtrace
