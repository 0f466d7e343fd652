/*
 * Lets the user pick a mesh, either in an external zenity dialog or, when that cannot be started,
 * in a folder list kept in fileList. Neither route loads at once: the dialog's output collects in
 * dialog.answer and a pick from the list waits in fileList.chosen. pollFileChooser has to be
 * called repeatedly to collect either one without blocking. Both routes end in chooseMeshFile,
 * which loads through the panel's own "File :" field and callback.
 */
#include "app/file_browser.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/shell.h"
#include "scene/mesh_formats.h"

extern char** environ;

namespace meshtrace {

namespace fs = std::filesystem;

FileList fileList;

namespace {

bool isMeshFile(const std::string& name) {
    const std::string e = meshExtension(name);
    for (const char* known : MESH_EXTENSIONS)
        if (e == known) return true;
    return false;
}

// The dialog running, if any: its process and the read end of its output.
struct Dialog {
    // A positive pid is what marks a dialog as running; fd is meaningful only then.
    pid_t pid = -1;
    int fd = -1;
    std::string answer;
} dialog;

// The first executable `name` on PATH, or empty.
std::string onPath(const char* name) {
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string all = path;
    // With "/bin:/usr/bin", the passes take [0, 4) and [5, 13), then start becomes 14, past the
    // size of 13, and the loop ends. Empty elements are skipped.
    for (size_t start = 0; start <= all.size();) {
        const size_t end = std::min(all.find(':', start), all.size());
        const std::string dir = all.substr(start, end - start);
        if (!dir.empty()) {
            const std::string candidate = dir + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = end + 1;
    }
    return {};
}

// Starts zenity's file dialog, filtered to the mesh extensions in both cases.
// False when the desktop has none or it cannot be started.
bool startDialog() {
    // Setting this variable to "panel" forces the built-in list even where zenity exists.
    const char* choice = std::getenv("MESHTRACE_FILE_CHOOSER");
    if (choice && std::strcmp(choice, "panel") == 0) return false;
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return false;
    const std::string zenity = onPath("zenity");
    if (zenity.empty()) return false;
    std::string filter = "--file-filter=Mesh files |";
    for (const char* e : MESH_EXTENSIONS) {
        std::string upper = e;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // An extension "obj" would append " *.obj *.OBJ".
        filter += std::string(" *.") + e + " *." + upper;
    }
    std::vector<std::string> args = {zenity, "--file-selection", "--title=Load Model", filter, "--file-filter=All files | *"};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay unchanged until the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    // Close-on-exec keeps both pipe ends out of the child except for the copy dup2 puts on its
    // stdout. Once the parent closes its write end, end of file can therefore signal that the
    // dialog has finished writing.
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid;
    const int failed = ::posix_spawn(&pid, zenity.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (failed != 0) {
        ::close(out[0]);
        return false;
    }
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    dialog = Dialog{pid, out[0], {}};
    return true;
}

} // namespace

// On failure error is set, yet entries still gets "../", so the user can leave an unreadable
// folder.
void FileList::list(const std::string& path) {
    folder = path;
    entries.clear();
    error.clear();
    std::vector<FolderEntry> folders, files;
    std::error_code ec;
    fs::directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
        error = ec.message();
    } else {
        for (const fs::directory_entry& e : it) {
            const std::string name = e.path().filename().string();
            if (name.empty() || name[0] == '.') continue; // hidden files and folders
            const std::string to = (fs::path(path) / name).lexically_normal().string();
            std::error_code kind;
            if (e.is_directory(kind))
                folders.push_back({name + "/", to, true});
            else if (isMeshFile(name))
                files.push_back({name, to, false});
        }
    }
    auto byName = [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    // Normalising is purely textual: "a/b" leads to "a", while "." leads to "..".
    entries.push_back({"../", (fs::path(path) / "..").lexically_normal().string(), true});
    entries.insert(entries.end(), folders.begin(), folders.end());
    entries.insert(entries.end(), files.begin(), files.end());
    shown = true;
}

void FileList::choose(size_t k) {
    if (k >= entries.size()) return;
    // A copy, because list() clears entries while still using the path passed to it.
    const FolderEntry e = entries[k];
    if (e.folder) {
        list(e.path);
        return;
    }
    shown = false;
    chosen = e.path;
}

void chooseMeshFile(const std::string& path) {
    if (!shell().txtFile) return;
    // The load callback reads the path back from this field, so the text must be set first.
    shell().txtFile->set_text(path);
    onControl(ID_LOAD_MODEL);
}

void onBrowse(int /*id*/) {
    if (dialog.pid > 0) return; // one dialog at a time
    if (startDialog()) return;
    fileList.list(fileList.folder.empty() ? "." : fileList.folder);
}

bool fileChooserWaiting() { return dialog.pid > 0; }

// True means a path was handed to the loader, not that the mesh loaded.
bool pollFileChooser() {
    bool loaded = false;
    if (!fileList.chosen.empty()) {
        const std::string path = fileList.chosen;
        fileList.chosen.clear();
        chooseMeshFile(path);
        loaded = true;
    }
    if (dialog.pid <= 0) return loaded;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(dialog.fd, buffer, sizeof buffer);
        if (n > 0) {
            dialog.answer.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return loaded; // still open
        break;                                                      // end of its output
    }
    int status = 0;
    // Output can end before the process exits. The state is then kept, and the next poll reads end
    // of file again and retries.
    if (::waitpid(dialog.pid, &status, WNOHANG) == 0) return loaded;
    ::close(dialog.fd);
    std::string answer = dialog.answer;
    // Cleared before loading, so the dialog no longer counts as running.
    dialog = Dialog{};
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    // Cancel gives status 1 and no path; anything else but a path changes nothing.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !answer.empty()) {
        chooseMeshFile(answer);
        loaded = true;
    }
    return loaded;
}

}  // namespace meshtrace
