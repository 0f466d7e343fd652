// Scene objects: the abstract base CTavAbsModel and its two kinds, the world model
// (floor grid, axes, floor plane) and the mesh model (a `.m` file in GL buffers).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scene/mat4.h"
#include "scene/mesh_loader.h"
#include "scene/material.h"
#include "scene/trace_records.h"
#include "scene/vec3.h"

namespace meshtrace {

class CTavAbsModel {
public:
    Vec3 position;
    Vec3 rotation;  // degrees; x about x, y about y; z stored but never applied
    Vec3 scale;
    Mat4 viewMatrix;         // parent frame -> eye space, set by the shell
    Mat4 inverseViewMatrix;  // inverse of viewMatrix
    Material material;

    CTavAbsModel();
    virtual ~CTavAbsModel() = default;

    virtual bool load(std::string path) = 0;
    virtual void toggleFlags(int mask) = 0;
    virtual void draw() = 0;
    // Eye-space triangles through the current modelview matrix with this object's
    // transform applied on top (left applied). The caller owns the buffers.
    virtual void exportTriangles(std::unique_ptr<TraceVertex[]>& vertices, std::unique_ptr<TraceFace[]>& faces,
                                 uint32_t& vertexCount, uint32_t& faceCount) = 0;
    virtual void addRotation(float x, float y, float z);
    virtual void addTranslation(float x, float y, float z);
    virtual void addScale(float x, float y, float z);

    void setMaterial(float transparency, float reflectance, float eta, float shininess);
    void setViewMatrices(const Mat4& m, const Mat4& inverse);
    void resetTransform();
    // glTranslatef(position), glRotatef(rotation.x, 1,0,0), glRotatef(rotation.y, 0,1,0), glScalef(scale).
    void applyObjectTransform() const;

protected:
    // What both exporters carry their vertices through: applyObjectTransform on the
    // current modelview matrix (left applied), that matrix for positions, and its
    // normal matrix (inverse transpose) for normals.
    struct ExportMatrices {
        Mat4 points;
        Mat4 normals;
    };
    ExportMatrices applyExportTransform() const;
};

using ModelList = std::vector<CTavAbsModel*>;

// World model display flags.
inline constexpr int DRAW_GRID = 0x1;
inline constexpr int DRAW_AXES = 0x2;

// Mesh model display flags.
inline constexpr int DRAW_AABB_FAST = 0x001;
inline constexpr int DRAW_VERTICES = 0x002;
inline constexpr int DRAW_WIREFRAME = 0x004;
inline constexpr int DRAW_FILLED = 0x010;
inline constexpr int DRAW_SMOOTH = 0x020;
inline constexpr int DRAW_AABB_ACCURATE = 0x040;
inline constexpr int DRAW_COLOR = 0x080;
inline constexpr int DRAW_LIGHTING = 0x100;

class CTavWorldModel : public CTavAbsModel {
public:
    uint32_t listBase = 0;  // listBase: grid, listBase + 1: axes
    int flags = DRAW_GRID | DRAW_AXES;

    CTavWorldModel();  // position (0, -0.4, -5), rotation 0, scale 1, flags 3
    bool load(std::string path) override;
    void toggleFlags(int mask) override;
    void draw() override;
    void exportTriangles(std::unique_ptr<TraceVertex[]>& vertices, std::unique_ptr<TraceFace[]>& faces,
                         uint32_t& vertexCount, uint32_t& faceCount) override;
};

class CTavModel : public CTavAbsModel {
public:
    uint32_t buffers[4] = {0, 0, 0, 0};  // positions, colours, normals, indices
    std::unique_ptr<float[]> scratchPositions;  // working storage of the accurate box
    uint32_t vertexCount = 0;
    uint32_t faceCount = 0;
    int flags = DRAW_LIGHTING | DRAW_COLOR | DRAW_SMOOTH | DRAW_FILLED;  // 0x1B0
    Vec3 boxCorners[8] = {};
    // Smallest and largest coordinates of the vertices per axis (object space); zero without vertices.
    Vec3 extentLower = {}, extentUpper = {};

    CTavModel();
    ~CTavModel() override;
    bool load(std::string path) override;
    // What load does once the file is read: the mesh's buffers replace the current
    // ones and the transform is reset. For callers that read the file themselves.
    void upload(const MeshData& mesh);
    void toggleFlags(int mask) override;
    void draw() override;
    void exportTriangles(std::unique_ptr<TraceVertex[]>& vertices, std::unique_ptr<TraceFace[]>& faces,
                         uint32_t& vertexCount, uint32_t& faceCount) override;
    // Translation in the frame that viewMatrix maps into.
    void addTranslation(float dx, float dy, float dz) override;
    // The object-space positions read back from the position buffer into
    // scratchPositions (vertexCount triples); null when there is no buffer or
    // it cannot be mapped. Needs the context that owns the buffers.
    const float* readBackPositions();
};

}  // namespace meshtrace
