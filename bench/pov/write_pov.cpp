// meshtrace-pov-scene MESH OUT.pov: writes the default render of MESH (the mesh, the
// floor, the light, the fixed camera, the default materials) as a POV-Ray 3.7 scene.
// Exit status 0 on success, 1 when the mesh cannot be read or the scene not written,
// 2 on a usage error.

#include <fstream>
#include <iostream>
#include <string>

#include "bench/compare_scene.h"
#include "bench/pov/pov_scene.h"

namespace meshtrace {

int run(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: meshtrace-pov-scene MESH OUT.pov\n";
        return 2;
    }
    bench::ExportedScene scene;
    std::string error;
    if (!bench::loadExportedScene(argv[1], scene, error)) {
        std::cerr << "meshtrace-pov-scene: " << error << '\n';
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    if (!out) {
        std::cerr << "meshtrace-pov-scene: cannot write \"" << argv[2] << "\"\n";
        return 1;
    }
    bench::writePovScene(scene, out);
    out.flush();
    if (!out) {
        std::cerr << "meshtrace-pov-scene: writing \"" << argv[2] << "\" failed\n";
        return 1;
    }
    std::cout << "wrote " << argv[2] << ": " << scene.meshFaceCount << " mesh faces, " << scene.meshVertexCount
              << " mesh vertices, and the floor\n";
    return 0;
}

}  // namespace meshtrace

int main(int argc, char** argv) { return meshtrace::run(argc, argv); }
