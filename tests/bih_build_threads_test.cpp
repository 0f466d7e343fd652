// The BIH build on several threads against the build on one: the node array must be
// the same element for element (layout included, not just the same tree shape), and
// the face buffer must end in the same order, for every thread count and task size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "accel/bih_build.h"
#include "tests/support/bih_input.h"
#include "tests/support/test_meshes.h"

using namespace meshtrace;

namespace {

using testmesh::TraceMesh;

struct MeshCase {
    const char* name;
    TraceMesh (*make)();
    uint32_t leaf, depth;
};
void PrintTo(const MeshCase& c, std::ostream* os) { *os << c.name; }

const MeshCase MESHES[] = {
    {"BumpySphere", [] { return testmesh::sphere(60, 90, 1.0f, 31, 0.2f); }, 3, 20},
    {"Soup", [] { return testmesh::soup(6000, 1.0f, 0.3f, 32); }, 3, 20},
    {"RenderScene", [] { return testmesh::renderScene(8000, 33); }, 3, 20},
    {"RenderSceneShallow", [] { return testmesh::renderScene(8000, 34); }, 1, 6},
    {"IdenticalFaces", [] { return testmesh::identicalFaces(400, 35); }, 3, 20},
    {"Floor", [] { return testmesh::floorPlane(30, 2.0f, 0.0f, 36); }, 0, 30},
};

class ParallelBuild : public ::testing::TestWithParam<MeshCase> {};

TEST_P(ParallelBuild, GivesTheSingleThreadedArrayAndFaceOrder) {
    const MeshCase& mc = GetParam();
    const TraceMesh original = mc.make();

    TraceMesh serialMesh = original;
    const BihTree serial = buildBih(testmesh::inputOf(serialMesh, mc.leaf, mc.depth));
    ASSERT_GT(serial.nodes.size(), 1u);

    struct Run {
        uint32_t threads, handOffMinFaces;
    };
    // Subtrees down to one face are handed to helper threads whenever one is free.
    for (const Run run : {Run{2, 1}, Run{4, 16}, Run{7, 200}, Run{3, 1000}, Run{16, 1}}) {
        SCOPED_TRACE(std::to_string(run.threads) + " threads, tasks from " + std::to_string(run.handOffMinFaces) +
                     " faces");
        TraceMesh mesh = original;
        BihBuildInput in = testmesh::inputOf(mesh, mc.leaf, mc.depth);
        in.threadCount = run.threads;
        in.handOffMinFaces = run.handOffMinFaces;
        const BihTree parallel = buildBih(in);

        ASSERT_EQ(parallel.nodes.size(), serial.nodes.size());
        EXPECT_EQ(std::memcmp(parallel.nodes.data(), serial.nodes.data(), serial.nodes.size() * sizeof(BihNode)), 0);
        EXPECT_EQ(parallel.nodes.capacity(), serial.nodes.capacity()) << "the same memory figure";
        EXPECT_EQ(std::memcmp(mesh.faces.data(), serialMesh.faces.data(), mesh.faces.size() * sizeof(TraceFace)), 0);
        EXPECT_EQ(std::memcmp(&parallel.sceneMin, &serial.sceneMin, sizeof(Vec3)), 0);
        EXPECT_EQ(std::memcmp(&parallel.sceneMax, &serial.sceneMax, sizeof(Vec3)), 0);
        EXPECT_EQ(parallel.leafGeometry.offsets, serial.leafGeometry.offsets);
        EXPECT_EQ(parallel.leafGeometry.positions, serial.leafGeometry.positions);
    }
}

INSTANTIATE_TEST_SUITE_P(Generated, ParallelBuild, ::testing::ValuesIn(MESHES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
