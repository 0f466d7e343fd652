// libFuzzer target over the readers of the other mesh formats (loadMeshFile
// with a path whose extension picks the reader). The first byte of an input
// picks the format, the rest is the file: written to a file of that extension
// in a private folder under /dev/shm (assimp finds its reader by the name, and
// a .gltf names its buffers relative to it). Any crash, hang, leak, sanitizer
// report or broken promise of mesh_invariants.h stops the fuzzer; refusing a
// file ("cannot read mesh file ...") is a valid answer here.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "scene/mesh_import.h"
#include "tests/fuzz/mesh_invariants.h"

using namespace meshtrace;

namespace {

constexpr const char* EXTENSIONS[] = {"ply", "obj", "stl", "off", "gltf", "glb"};
constexpr size_t FORMATS = sizeof EXTENSIONS / sizeof EXTENSIONS[0];

// The private folder, made on first use; it and its one input go when the
// fuzzer ends normally (a plain array: still there when atexit handlers run).
char folderPath[] = "/dev/shm/mesh-import-fuzz-XXXXXX";

void removeFolder() {
    for (const char* e : EXTENSIONS) std::remove((std::string(folderPath) + "/input." + e).c_str());
    ::rmdir(folderPath);
}

const char* folder() {
    static const bool made = [] {
        if (!mkdtemp(folderPath)) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit(removeFolder);
        return true;
    }();
    (void)made;
    return folderPath;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string path = std::string(folder()) + "/input." + EXTENSIONS[data[0] % FORMATS];
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
        if (!out) std::abort();
    }
    MeshData mesh;
    std::ostringstream diagnostics;
    if (loadMeshFile(path, mesh, diagnostics)) {
        const std::string broken = meshInvariantViolation(mesh);
        if (!broken.empty()) {
            std::fprintf(stderr, "mesh invariant broken: %s\n", broken.c_str());
            std::abort();
        }
    } else if (diagnostics.str().rfind("cannot read mesh file \"" + path + "\": ", 0) != 0 ||
               diagnostics.str().find('\n') + 1 != diagnostics.str().size()) {
        std::fprintf(stderr, "mesh invariant broken: a refusal must be one line: %s\n", diagnostics.str().c_str());
        std::abort();
    }
    return 0;
}
