// "Browse…" beside "File :": a native file dialog where the desktop has one
// (zenity, started without a shell), filtered to the mesh formats; otherwise a
// list in the panel of the current folder's mesh files and subfolders. The
// chosen path fills "File :" and is loaded as "Load Model" loads it.
//
// MESHTRACE_FILE_CHOOSER=panel keeps to the list in the panel (the window
// tests use it, so that no dialog of the desktop takes the pointer).
#pragma once

#include <string>
#include <vector>

namespace meshtrace {

struct FolderEntry {
    std::string name; // as shown: "../" and "name/" for folders
    std::string path; // to enter or to load, relative as the folder is
    bool folder;
};

// The list in the panel: toolkit-free, drawn by app/file_browser_imgui.cpp.
struct FileList {
    bool shown = false;
    std::string folder = ".";         // the folder listed
    std::vector<FolderEntry> entries; // "../" first, then folders, then mesh files, each sorted by name
    std::string error;                // why the folder could not be listed, else empty
    std::string chosen;               // a file chosen in this frame, loaded by pollFileChooser after it

    // Lists `path`: its subfolders and the files with a mesh extension (any case).
    void list(const std::string& path);
    // Chooses entry k: a folder is listed in place; a file becomes `chosen` and
    // the list closes (the load waits for the end of the frame that drew the list).
    void choose(size_t k);
};

extern FileList fileList;

// Fills "File :" with `path` and loads it as "Load Model" does.
void chooseMeshFile(const std::string& path);

// The button's callback: starts the dialog, or shows the list.
void onBrowse(int id);

// Once per frame, after the panel is drawn (and by a timer while the dialog is
// open): loads the file chosen in the list, and takes the dialog's answer when
// it has ended. True when it loaded a file.
bool pollFileChooser();
// True while the dialog runs.
bool fileChooserWaiting();

}  // namespace meshtrace
