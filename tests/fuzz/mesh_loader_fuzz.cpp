// libFuzzer target over readMeshFile. Each input is written to an anonymous
// in-memory file and read back through its /proc/self/fd path, so the loader
// runs exactly as it does on a file on disk (open, stream, close) without
// touching the file system. Any crash, leak, sanitizer report or broken
// promise of mesh_invariants.h stops the fuzzer.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "scene/mesh_loader.h"
#include "tests/fuzz/mesh_invariants.h"

namespace {

int memoryFile() {
    static const int fd = [] {
        const int made = memfd_create("mesh_loader_fuzz", 0);
        if (made < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        return made;
    }();
    return fd;
}

void writeAll(int fd, const uint8_t* data, size_t size) {
    if (ftruncate(fd, 0) != 0) std::abort();
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = memoryFile();
    writeAll(fd, data, size);
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    MeshData mesh;
    std::ostringstream diagnostics;
    if (!readMeshFile(path, mesh, diagnostics)) {
        // The file exists and is readable: refusing it is a fault.
        std::fprintf(stderr, "readMeshFile refused a readable file: %s\n", diagnostics.str().c_str());
        std::abort();
    }
    const std::string broken = meshInvariantViolation(mesh);
    if (!broken.empty()) {
        std::fprintf(stderr, "mesh invariant broken: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
