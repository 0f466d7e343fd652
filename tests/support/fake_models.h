// The two real scene object kinds for tests of the window program's handlers,
// with a record of what the handlers asked of them. Flag words, toggles and the
// transform adders (the mesh's eye-space translate included) are the real ones;
// only load, draw and exportTriangles are replaced, so nothing here needs GL (a
// mesh model that never loaded holds no buffers and deletes none).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scene/model.h"

namespace meshtrace {

namespace testsupport {

// One transform increment: 'r' rotation, 't' translation, 's' scale.
struct ModelCall {
    char kind;
    float x, y, z;
};

template <class Model>
class Recorded : public Model {
public:
    std::vector<std::string> loads;  // every path given to load, in order
    std::vector<ModelCall> calls;    // every increment, in order, before it is applied

    bool load(std::string path) override {
        loads.push_back(std::move(path));
        return true;
    }
    void draw() override {}
    void exportTriangles(std::unique_ptr<TraceVertex[]>&, std::unique_ptr<TraceFace[]>&, uint32_t&,
                         uint32_t&) override {}
    void addRotation(float x, float y, float z) override {
        calls.push_back({'r', x, y, z});
        Model::addRotation(x, y, z);
    }
    void addTranslation(float x, float y, float z) override {
        calls.push_back({'t', x, y, z});
        Model::addTranslation(x, y, z);
    }
    void addScale(float x, float y, float z) override {
        calls.push_back({'s', x, y, z});
        Model::addScale(x, y, z);
    }

    // Back to the state of a new object (the scene objects cannot be assigned):
    // transform, view matrices and flag word of a fresh one, empty records.
    void restart() {
        const Model fresh;
        this->position = fresh.position;
        this->rotation = fresh.rotation;
        this->scale = fresh.scale;
        this->viewMatrix = fresh.viewMatrix;
        this->inverseViewMatrix = fresh.inverseViewMatrix;
        this->flags = fresh.flags;
        loads.clear();
        calls.clear();
    }
};

using FakeWorld = Recorded<CTavWorldModel>;  // flags DRAW_GRID | DRAW_AXES = 0x3
using FakeMesh = Recorded<CTavModel>;        // flags 0x1B0, translate in viewMatrix's frame

}  // namespace testsupport

}  // namespace meshtrace
