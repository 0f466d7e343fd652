#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <iostream>

#include "scene/mesh_boxes.h"
#include "scene/mesh_import.h"
#include "scene/model.h"

namespace meshtrace {

namespace {

constexpr size_t TRIPLE_BYTES = 3 * sizeof(float); // one position, colour or normal

// Offset 0 into the buffer object bound to the array's target.
const void* const BUFFER_START = nullptr;

// Box outline from lo to hi: the faces at z = lo.z and z = hi.z as quads (the
// caller has set polygon mode lines and disabled culling), then the four edges
// along z.
void drawBoxPattern(const Vec3& lo, const Vec3& hi) {
    glBegin(GL_QUADS);
    for (float z : {lo.z, hi.z}) {
        glVertex3f(lo.x, lo.y, z);
        glVertex3f(lo.x, hi.y, z);
        glVertex3f(hi.x, hi.y, z);
        glVertex3f(hi.x, lo.y, z);
    }
    glEnd();
    glBegin(GL_LINES);
    glVertex3f(lo.x, lo.y, lo.z);
    glVertex3f(lo.x, lo.y, hi.z);
    glVertex3f(hi.x, lo.y, lo.z);
    glVertex3f(hi.x, lo.y, hi.z);
    glVertex3f(lo.x, hi.y, lo.z);
    glVertex3f(lo.x, hi.y, hi.z);
    glVertex3f(hi.x, hi.y, lo.z);
    glVertex3f(hi.x, hi.y, hi.z);
    glEnd();
}

// State that both box passes change and give back.
struct BoxPassState {
    Mat4 modelview;
    float lineWidth;
    float colour[4];

    static BoxPassState enter() {
        BoxPassState s;
        glGetFloatv(GL_MODELVIEW_MATRIX, s.modelview.m);
        glGetFloatv(GL_LINE_WIDTH, &s.lineWidth);
        glGetFloatv(GL_CURRENT_COLOR, s.colour);
        glDisable(GL_CULL_FACE);
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        return s;
    }

    // Polygon mode fill and culling on are the caller's state by contract.
    void leave() const {
        glColor4fv(colour);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glEnable(GL_CULL_FACE);
        glLineWidth(lineWidth);
    }
};

Mat4 currentModelview() {
    Mat4 m;
    glGetFloatv(GL_MODELVIEW_MATRIX, m.m);
    return m;
}

} // namespace

CTavModel::CTavModel() = default;

// Freed with the SceneObjects that hold it (the window frees them before it exits); a
// test that destroys one must do so while the context that owns its buffers is current.
CTavModel::~CTavModel() {
    if (buffers[0] != 0) glDeleteBuffers(4, buffers);
}

bool CTavModel::load(std::string path) {
    MeshData mesh;
    // A file that cannot be opened leaves the current mesh (and its transform)
    // as it was; the reader has said why on standard error.
    if (!loadMeshFile(path, mesh, std::cerr)) return false;
    upload(mesh);
    return true;
}

void CTavModel::upload(const MeshData& mesh) {
    resetTransform();
    // New names first, then the previous load's buffers go: nothing leaks, and
    // the new mesh never reuses a name that someone may still hold.
    GLuint previous[4] = {buffers[0], buffers[1], buffers[2], buffers[3]};
    glGenBuffers(4, buffers);
    if (previous[0] != 0) glDeleteBuffers(4, previous);
    const GLsizeiptr vertexBytes = GLsizeiptr(static_cast<size_t>(mesh.vertexCount) * TRIPLE_BYTES);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, vertexBytes, mesh.positions.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ARRAY_BUFFER, vertexBytes, mesh.colors.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[2]);
    glBufferData(GL_ARRAY_BUFFER, vertexBytes, mesh.normals.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[3]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(static_cast<size_t>(mesh.faceCount) * 3 * sizeof(uint32_t)),
                 mesh.indices.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);

    scratchPositions = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(mesh.vertexCount) * 3);
    vertexCount = mesh.vertexCount;
    faceCount = mesh.faceCount;
    for (int k = 0; k < 8; ++k) boxCorners[k] = mesh.boxCorners[k];
    // The vertices' own extent (the box above starts from min(0, ...)): what
    // "Fit view" frames.
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (size_t v = 0; v < mesh.vertexCount; ++v)
        for (int a = 0; a < 3; ++a) {
            const float c = mesh.positions[3 * v + static_cast<size_t>(a)];
            lo[a] = v == 0 ? c : std::min(lo[a], c);
            hi[a] = v == 0 ? c : std::max(hi[a], c);
        }
    extentLower = makeVec3(lo[0], lo[1], lo[2]);
    extentUpper = makeVec3(hi[0], hi[1], hi[2]);
}

void CTavModel::toggleFlags(int mask) { flags ^= mask; }

void CTavModel::draw() {
    glPushMatrix();
    applyObjectTransform();

    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glVertexPointer(3, GL_FLOAT, 0, BUFFER_START);
    glEnableClientState(GL_VERTEX_ARRAY);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[3]);

    // The current colour is saved with the lighting state: the passes below set
    // it (and a draw from a colour array leaves it undefined).
    glPushAttrib(GL_LIGHTING_BIT | GL_CURRENT_BIT);
    glDisable(GL_LIGHTING);
    glShadeModel((flags & DRAW_SMOOTH) ? GL_SMOOTH : GL_FLAT);
    const GLsizei indexCount = static_cast<GLsizei>(3 * static_cast<size_t>(faceCount));

    // Filled triangles.
    if (flags & DRAW_FILLED) {
        if (flags & DRAW_COLOR) {
            glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
            glColorPointer(3, GL_FLOAT, 0, BUFFER_START);
            glEnableClientState(GL_COLOR_ARRAY);
        } else {
            glColor3f(1.0f, 1.0f, 1.0f);
        }
        if (flags & DRAW_LIGHTING) {
            glBindBuffer(GL_ARRAY_BUFFER, buffers[2]);
            glNormalPointer(GL_FLOAT, 0, BUFFER_START);
            glEnableClientState(GL_NORMAL_ARRAY);
            glEnable(GL_LIGHTING);
        }
        glPushAttrib(GL_POLYGON_BIT);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glDrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_INT, BUFFER_START);
        glPopAttrib();
        if (flags & DRAW_LIGHTING) {
            glDisable(GL_LIGHTING);
            glDisableClientState(GL_NORMAL_ARRAY);
        }
        if (flags & DRAW_COLOR) glDisableClientState(GL_COLOR_ARRAY);
    }

    // Wireframe: unlit plain white outlines of width 2, back faces too.
    if (flags & DRAW_WIREFRAME) {
        glPushAttrib(GL_POLYGON_BIT);
        glDisable(GL_CULL_FACE);
        glColor3f(1.0f, 1.0f, 1.0f);
        float lineWidth = 1.0f;
        glGetFloatv(GL_LINE_WIDTH, &lineWidth);
        glLineWidth(2.0f);
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        glDrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_INT, BUFFER_START);
        glLineWidth(lineWidth);
        glEnable(GL_CULL_FACE);
        glPopAttrib();
    }

    // Vertices: white points of size 7 (the size stays set; nothing else draws points).
    if (flags & DRAW_VERTICES) {
        glPushAttrib(GL_POLYGON_BIT);
        glColor3f(1.0f, 1.0f, 1.0f);
        glPointSize(7.0f);
        glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(vertexCount));
        glPopAttrib();
    }

    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDisableClientState(GL_VERTEX_ARRAY);

    // An empty mesh has no extent, so neither box is drawn (its object box is
    // the inverted start value of the reader, not a box of the mesh).
    const bool hasExtent = vertexCount > 0;

    // Fast box: red object box under the mesh transform, green box around its
    // corners in the parent frame.
    if ((flags & DRAW_AABB_FAST) && hasExtent) {
        const BoxPassState saved = BoxPassState::enter();
        glColor3f(1.0f, 0.0f, 0.0f);
        drawBoxPattern(boxCorners[0], boxCorners[7]);
        glPopMatrix();
        Mat4 parentInverse = currentModelview();
        if (invert(parentInverse)) { // a collapsed parent frame shows nothing anyway
            const BoxBounds b = fastBox(boxCorners, saved.modelview, parentInverse);
            glColor3f(0.0f, 1.0f, 0.0f);
            drawBoxPattern(b.lo, b.hi);
        }
        saved.leave();
        glPushMatrix();
        glLoadMatrixf(saved.modelview.m);
    }

    // Accurate box: blue box around every vertex in the parent frame.
    if ((flags & DRAW_AABB_ACCURATE) && hasExtent) {
        const BoxPassState saved = BoxPassState::enter();
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        const void* mapped = glMapBuffer(GL_ARRAY_BUFFER, GL_READ_ONLY);
        if (mapped) {
            std::memcpy(scratchPositions.get(), mapped, static_cast<size_t>(vertexCount) * TRIPLE_BYTES);
            glUnmapBuffer(GL_ARRAY_BUFFER);
            glPopMatrix();
            Mat4 parentInverse = currentModelview();
            if (invert(parentInverse)) {
                const BoxBounds b = accurateBox(scratchPositions.get(), vertexCount, saved.modelview, parentInverse);
                glColor3f(0.0f, 0.0f, 1.0f);
                drawBoxPattern(b.lo, b.hi);
            }
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        saved.leave();
        if (mapped) {
            glPushMatrix();
            glLoadMatrixf(saved.modelview.m);
        }
    }

    glPopAttrib();
    glPopMatrix();
}

void CTavModel::exportTriangles(std::unique_ptr<TraceVertex[]>& vertices, std::unique_ptr<TraceFace[]>& faces,
                                uint32_t& outVertexCount, uint32_t& outFaceCount) {
    // The object transform stays on the modelview matrix whatever follows.
    const ExportMatrices eye = applyExportTransform();

    vertices = std::make_unique<TraceVertex[]>(0);
    faces = std::make_unique<TraceFace[]>(0);
    outVertexCount = 0;
    outFaceCount = 0;
    if (vertexCount == 0) return;

    // Map all four buffers before reading any, so that a failed mapping yields
    // an empty export (never a half one) and nothing is read through it.
    const void* mapped[4] = {nullptr, nullptr, nullptr, nullptr};
    auto mapArray = [&](int b) {
        glBindBuffer(GL_ARRAY_BUFFER, buffers[b]);
        mapped[b] = glMapBuffer(GL_ARRAY_BUFFER, GL_READ_ONLY);
        return mapped[b] != nullptr;
    };
    bool ok = mapArray(0) && mapArray(2) && mapArray(1);
    if (ok && faceCount > 0) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[3]);
        mapped[3] = glMapBuffer(GL_ELEMENT_ARRAY_BUFFER, GL_READ_ONLY);
        ok = mapped[3] != nullptr;
    }
    auto unmapAll = [&] {
        for (int b : {1, 2, 0}) {
            if (!mapped[b]) continue;
            glBindBuffer(GL_ARRAY_BUFFER, buffers[b]);
            glUnmapBuffer(GL_ARRAY_BUFFER);
        }
        if (mapped[3]) glUnmapBuffer(GL_ELEMENT_ARRAY_BUFFER);
    };
    if (!ok) {
        unmapAll();
        return;
    }

    const float* position = static_cast<const float*>(mapped[0]);
    const float* colour = static_cast<const float*>(mapped[1]);
    const float* normal = static_cast<const float*>(mapped[2]);
    auto out = std::make_unique_for_overwrite<TraceVertex[]>(vertexCount);
    for (uint32_t i = 0; i < vertexCount; ++i) {
        const size_t t = 3 * static_cast<size_t>(i);
        TraceVertex& v = out[i];
        v.position.x = position[t];
        v.position.y = position[t + 1];
        v.position.z = position[t + 2];
        v.normal.x = normal[t];
        v.normal.y = normal[t + 1];
        v.normal.z = normal[t + 2];
        v.color.x = colour[t];
        v.color.y = colour[t + 1];
        v.color.z = colour[t + 2];
        transformPoint(eye.points, v.position);
        transformPoint(eye.normals, v.normal); // not renormalised: the tracer normalises
    }

    auto outFaces = std::make_unique_for_overwrite<TraceFace[]>(faceCount);
    const uint32_t* index = static_cast<const uint32_t*>(mapped[3]);
    for (uint32_t j = 0; j < faceCount; ++j) {
        TraceFace& f = outFaces[j];
        f.vertexIndex[0] = index[3 * static_cast<size_t>(j)];
        f.vertexIndex[1] = index[3 * static_cast<size_t>(j) + 1];
        f.vertexIndex[2] = index[3 * static_cast<size_t>(j) + 2];
        f.material = material;
    }
    unmapAll(); // leaves buffers[0] on GL_ARRAY_BUFFER, buffers[3] on GL_ELEMENT_ARRAY_BUFFER

    vertices = std::move(out);
    faces = std::move(outFaces);
    outVertexCount = vertexCount;
    outFaceCount = faceCount;
}

void CTavModel::addTranslation(float dx, float dy, float dz) {
    // Move in the frame that viewMatrix maps into (eye directions after mouse
    // navigation of the world), then carry the position back to the parent frame.
    transformHomogeneous(viewMatrix, position);
    position.x += dx;
    position.y += dy;
    position.z += dz;
    transformHomogeneous(inverseViewMatrix, position);
}

const float* CTavModel::readBackPositions() {
    if (buffers[0] == 0 || vertexCount == 0 || !scratchPositions) return nullptr;
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    const void* mapped = glMapBuffer(GL_ARRAY_BUFFER, GL_READ_ONLY);
    if (mapped) {
        std::memcpy(scratchPositions.get(), mapped, static_cast<size_t>(vertexCount) * TRIPLE_BYTES);
        glUnmapBuffer(GL_ARRAY_BUFFER);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return mapped ? scratchPositions.get() : nullptr;
}

}  // namespace meshtrace
