// libFuzzer target over readMeshFile. Each input is written to an anonymous
// in-memory file and read back through its /proc/self/fd path, so the loader
// runs exactly as it does on a file on disk (open, stream, close) without
// touching the file system. Any crash, leak, sanitizer report or broken
// promise of mesh_invariants.h stops the fuzzer.
//
// An input whose first byte is a multiple of 4 is read twice: by one thread,
// and cut into 2 to 7 byte ranges read by as many threads (the count taken from
// that byte). The
// loader promises the same mesh and the same diagnostics for every count, so
// any difference is a fault at a range border (a line, a CR LF pair or a
// number cut in two).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "scene/mesh_loader.h"
#include "tests/fuzz/mesh_invariants.h"

using namespace meshtrace;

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
    if (!readMeshFile(path, mesh, diagnostics, 1)) {
        // The file exists and is readable: refusing it is a fault.
        std::fprintf(stderr, "readMeshFile refused a readable file: %s\n", diagnostics.str().c_str());
        std::abort();
    }
    const std::string broken = meshInvariantViolation(mesh);
    if (!broken.empty()) {
        std::fprintf(stderr, "mesh invariant broken: %s\n", broken.c_str());
        std::abort();
    }

    // Starting threads costs far more than reading a small input, so one input in
    // four (by its first byte) takes the second read, and the empty one.
    if (size > 0 && data[0] % 4 != 0) return 0;
    const unsigned threads = size > 0 ? 2 + data[0] / 4 % 6 : 2;
    MeshData split;
    std::ostringstream splitDiagnostics;
    const bool splitLoaded = readMeshFile(path, split, splitDiagnostics, threads);
    const std::string differs = splitLoaded ? meshDifference(mesh, split) : "the result";
    if (!differs.empty() || splitDiagnostics.str() != diagnostics.str()) {
        std::fprintf(stderr, "mesh invariant broken: %u threads give other %s than one\n--- one:\n%s--- %u:\n%s",
                     threads, differs.empty() ? "diagnostics" : differs.c_str(), diagnostics.str().c_str(), threads,
                     splitDiagnostics.str().c_str());
        std::abort();
    }
    return 0;
}
