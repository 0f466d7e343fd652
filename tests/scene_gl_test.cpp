// Scene objects in a headless EGL context (surfaceless Mesa, no X server):
// upload and export of small meshes written here, the floor plane, the grid
// list (read back through GL feedback mode), both bounding boxes (pure
// functions, cross-checked against what draw() emits), the GL state that draw()
// must give back, a failed load, the eye-space translate and start-up.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "scene/egl_context.h"
#include "scene/mat4.h"
#include "scene/mesh_boxes.h"
#include "scene/model.h"
#include "scene/scene_setup.h"
#include "tests/support/offscreen_framebuffer.h"

using namespace meshtrace;

namespace {

// Feedback mode reports window coordinates without rasterizing, so this side may exceed FBO_SIDE.
// Tests that read pixels switch the viewport to FBO_SIDE first and back to VIEW afterwards.
constexpr int VIEW = 1000;    // viewport side used to map feedback coordinates back
constexpr int FBO_SIDE = 256; // pixels of the offscreen framebuffer

// ---- meshes written by the tests ------------------------------------------

// Unit cube with coordinates in [0, 1], corner normals pointing outwards.
std::string unitCubeText() {
    std::string s = "# unit cube\n";
    char line[160];
    for (int i = 0; i < 8; ++i) {
        // The bits of i are the coordinates: i = 5 is binary 101, so x = 1, y = 0, z = 1, written
        // as vertex 6. The upload test decodes its buffer index with the same bits, so both must
        // change together.
        const int x = (i >> 2) & 1, y = (i >> 1) & 1, z = i & 1;
        // Each component is 1/sqrt(3), about 0.577, so the corner normal (±n, ±n, ±n) has length
        // 1.
        const float n = 1.0f / std::sqrt(3.0f);
        std::snprintf(line, sizeof line, "Vertex %d  %d %d %d {normal=(%.7f %.7f %.7f)}\n", i + 1, x, y, z,
                      x ? n : -n, y ? n : -n, z ? n : -n);
        s += line;
    }
    // Vertex number = 1 + 4x + 2y + z; every quad counter-clockwise from outside.
    const int quads[6][4] = {{1, 2, 4, 3}, {5, 7, 8, 6}, {1, 5, 6, 2}, {3, 4, 8, 7}, {1, 3, 7, 5}, {2, 6, 8, 4}};
    int f = 1;
    for (const auto& q : quads) {
        // Each quad is split along its q[0]-q[2] diagonal, which keeps the winding of both halves.
        // Quad {1, 2, 4, 3} becomes faces 1 2 4 and 1 4 3; the first is what the upload test
        // expects as indices 0 1 3.
        std::snprintf(line, sizeof line, "Face %d  %d %d %d\nFace %d  %d %d %d\n", f, q[0], q[1], q[2], f + 1, q[0],
                      q[2], q[3]);
        s += line;
        f += 2;
    }
    return s;
}

// Octahedron on the unit axes, centred at the origin: recentring leaves it in
// place and each vertex normal equals its position.
std::string centredOctahedronText() {
    return "Vertex 1  1 0 0 {normal=(1 0 0)}\n"
           "Vertex 2  -1 0 0 {normal=(-1 0 0)}\n"
           "Vertex 3  0 1 0 {normal=(0 1 0)}\n"
           "Vertex 4  0 -1 0 {normal=(0 -1 0)}\n"
           "Vertex 5  0 0 1 {normal=(0 0 1)}\n"
           "Vertex 6  0 0 -1 {normal=(0 0 -1)}\n"
           "Face 1  1 3 5\nFace 2  3 2 5\nFace 3  2 4 5\nFace 4  4 1 5\n"
           "Face 5  3 1 6\nFace 6  2 3 6\nFace 7  4 2 6\nFace 8  1 4 6\n";
}

// Octahedron whose vertices are the six face centres of the unit cube [0, 1]^3:
// its object box is the cube's, [-0.5, 0.5]^3 after recentring.
std::string cubeCentresOctahedronText() {
    return "Vertex 1  1 0.5 0.5 {normal=(1 0 0)}\n"
           "Vertex 2  0 0.5 0.5 {normal=(-1 0 0)}\n"
           "Vertex 3  0.5 1 0.5 {normal=(0 1 0)}\n"
           "Vertex 4  0.5 0 0.5 {normal=(0 -1 0)}\n"
           "Vertex 5  0.5 0.5 1 {normal=(0 0 1)}\n"
           "Vertex 6  0.5 0.5 0 {normal=(0 0 -1)}\n"
           "Face 1  1 3 5\nFace 2  3 2 5\nFace 3  2 4 5\nFace 4  4 1 5\n"
           "Face 5  3 1 6\nFace 6  2 3 6\nFace 7  4 2 6\nFace 8  1 4 6\n";
}

// One folder per process: CTest runs the cases of this file in parallel.
std::filesystem::path meshFolder() {
    return std::filesystem::path(testing::TempDir()) / ("scene_gl_test." + std::to_string(::getpid()));
}

// Creates the folder on demand and replaces an earlier file of the same name. The returned path is
// also used as a prefix: callers append a suffix to it to get the name of a file that does not
// exist.
std::string writeMesh(const std::string& name, const std::string& text) {
    const std::filesystem::path dir = meshFolder();
    std::filesystem::create_directories(dir);
    const std::filesystem::path path = dir / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is handed to a loader.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

// ---- reading GL back ------------------------------------------------------

Mat4 modelview() {
    Mat4 m;
    // GL fills the 16 floats column by column, so the translation sits in m[12], m[13] and m[14],
    // where the grid test looks for it.
    glGetFloatv(GL_MODELVIEW_MATRIX, m.m);
    return m;
}

// Reads the first floats values of a buffer object. The count must not exceed the buffer's size,
// or GL raises an error and the result stays zero. The target is left unbound, so a caller's own
// binding on it is lost.
std::vector<float> bufferContents(GLenum target, GLuint name, size_t floats) {
    std::vector<float> out(floats);
    glBindBuffer(target, name);
    glGetBufferSubData(target, 0, GLsizeiptr(floats * sizeof(float)), out.data());
    glBindBuffer(target, 0);
    return out;
}

// Owns the arrays that an export allocates. The counts tell how many elements are valid; an empty
// export still carries non-null arrays with counts of 0.
struct Export {
    std::unique_ptr<TraceVertex[]> vertices;
    std::unique_ptr<TraceFace[]> faces;
    uint32_t vertexCount = 0;
    uint32_t faceCount = 0;
};

// The current modelview matrix is an input here: it acts as the parent transform of the model. It
// is also changed, because the model's own transform stays applied, so a test that compares
// coordinates reloads the matrix before exporting again.
Export exportOf(CTavAbsModel& model) {
    Export e;
    model.exportTriangles(e.vertices, e.faces, e.vertexCount, e.faceCount);
    return e;
}

// One vertex of GL feedback (GL_3D_COLOR in RGBA mode), in window coordinates.
struct FeedbackVertex {
    // With the default depth range z runs from 0 to 1. Together with the four colour values this
    // makes 7 floats per vertex, the stride that captureFeedback steps by.
    float x, y, z;
    float r, g, b, a;
};

// Primitives sorted by kind. The polygon vertices are stored in one flat run without their
// boundaries, so they serve checks on vertices, not on single polygons.
struct Feedback {
    int points = 0;
    int lines = 0;
    int polygons = 0;
    std::vector<FeedbackVertex> pointVertices;
    std::vector<FeedbackVertex> lineVertices; // two per line
    std::vector<FeedbackVertex> polygonVertices;
};

// Runs the draw calls in feedback mode, where GL returns transformed, lit, culled and clipped
// primitives in place of pixels. Geometry outside the clip volume is therefore missing or cut,
// which is why callers scale their scene down first.
Feedback captureFeedback(const std::function<void()>& drawCalls) {
    std::vector<GLfloat> buffer(1 << 18);
    // The buffer has to be registered before feedback mode is entered, and must not be reallocated
    // until the mode is left. It holds 262144 floats; a line takes 15 of them (one token and two
    // vertices), so the 42 grid lines need 630.
    glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D_COLOR, buffer.data());
    glRenderMode(GL_FEEDBACK);
    drawCalls();
    // Leaving feedback mode returns the number of floats written, or a negative value on overflow.
    // In that case the loop below does not run and the result is empty.
    const GLint n = glRenderMode(GL_RENDER);
    EXPECT_GE(n, 0) << "feedback buffer overflow";
    Feedback fb;
    // Takes the read position by reference and moves it past the vertex, so consecutive calls read
    // consecutive vertices.
    auto vertexAt = [&](GLint& i) {
        FeedbackVertex v{buffer[i], buffer[i + 1], buffer[i + 2], buffer[i + 3], buffer[i + 4], buffer[i + 5],
                         buffer[i + 6]};
        i += 7;
        return v;
    };
    for (GLint i = 0; i < n;) {
        // Tokens are stored as floats in the same stream as the data, hence the cast back to an
        // integer.
        const GLint token = static_cast<GLint>(buffer[i++]);
        if (token == GL_POINT_TOKEN) {
            ++fb.points;
            fb.pointVertices.push_back(vertexAt(i));
        } else if (token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN) {
            // A reset token marks a line at which the stipple pattern restarts. Its payload is the
            // same two vertices, so both tokens count as one line.
            ++fb.lines;
            fb.lineVertices.push_back(vertexAt(i));
            fb.lineVertices.push_back(vertexAt(i));
        } else if (token == GL_POLYGON_TOKEN) {
            ++fb.polygons;
            // Polygons carry their own vertex count, because clipping can add corners. An
            // unclipped triangle takes 2 + 3 * 7 = 23 floats.
            const GLint count = static_cast<GLint>(buffer[i++]);
            for (GLint k = 0; k < count; ++k) fb.polygonVertices.push_back(vertexAt(i));
        } else if (token == GL_PASS_THROUGH_TOKEN) {
            // A pass-through token is followed by a single user value, which is skipped.
            ++i;
        } else if (token == GL_BITMAP_TOKEN || token == GL_DRAW_PIXEL_TOKEN || token == GL_COPY_PIXEL_TOKEN) {
            // These tokens carry one vertex. It is read only to move i forward and keep the stream
            // aligned.
            vertexAt(i);
        } else {
            // The payload length of an unknown token is not known, so the rest of the stream
            // cannot be parsed and the loop ends here.
            ADD_FAILURE() << "unknown feedback token " << token;
            break;
        }
    }
    return fb;
}

// Window coordinates back to eye space under the identity projection and the
// test viewport.
Vec3 windowToEye(const FeedbackVertex& v) {
    // Inverts the viewport mapping, with w = 1 under the identity projection. Window (750, 250,
    // 0.5) gives 750 / 500 - 1 = 0.5, 250 / 500 - 1 = -0.5 and 0.5 * 2 - 1 = 0.
    return makeVec3(v.x / (VIEW / 2.0f) - 1.0f, v.y / (VIEW / 2.0f) - 1.0f, v.z * 2.0f - 1.0f);
}

// A tolerance of 0 demands equal values; tests use it where no rounding may occur. The checks are
// non-fatal, so all three components are reported.
void expectVec(const Vec3& got, float x, float y, float z, float tol, const std::string& what) {
    EXPECT_NEAR(got.x, x, tol) << what << " x";
    EXPECT_NEAR(got.y, y, tol) << what << " y";
    EXPECT_NEAR(got.z, z, tol) << what << " z";
}

// ---- fixture ----------------------------------------------------------------

class SceneGl : public testing::Test {
protected:
    // Runs once for the whole suite. A failure is recorded in contextError_ with context_ left
    // null, and SetUp then skips each test with that text.
    static void SetUpTestSuite() {
        Result<std::unique_ptr<EglContext>> made = EglContext::create();
        if (!made) {
            contextError_ = made.error();
            return;
        }
        // The suite takes over ownership as a raw pointer, which TearDownTestSuite deletes.
        context_ = std::move(made).value().release();
        // A complete framebuffer object, since the context has no surface.
        if (!framebuffer_.create(FBO_SIDE, FBO_SIDE)) {
            // Drawing, clearing and reading pixels all need a complete framebuffer, so a context
            // without one is given up and the tests are skipped.
            contextError_ = "framebuffer object incomplete";
            delete context_;
            context_ = nullptr;
        }
    }

    static void TearDownTestSuite() {
        // The error_code overload does not throw, and the folder may not exist if no test wrote a
        // mesh.
        std::error_code ignored;
        std::filesystem::remove_all(meshFolder(), ignored);
        if (!context_) return;
        // The framebuffer object lives in the context, so it has to go first.
        framebuffer_.destroy();
        delete context_;
        context_ = nullptr;
    }

    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body is not run. TearDown is still called,
        // which is why it checks context_ again.
        if (!context_) GTEST_SKIP() << "no headless EGL/OpenGL context: " << contextError_;
        // All tests share one context, so viewport, matrices and fixed state are set afresh here
        // and do not depend on what ran before.
        glViewport(0, 0, VIEW, VIEW);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // Modelview stays the current matrix mode. The tests call glLoadIdentity, glScalef and the
        // like without choosing a mode and rely on this.
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // Has to follow the identity load: GL transforms a light position by the modelview matrix
        // current at the call, and FixedStateAndScenePopulation expects it back untransformed.
        applyFixedGlState();
        // GL keeps error flags until they are read. Draining them here means that TearDown reports
        // only errors raised by the test itself.
        while (glGetError() != GL_NO_ERROR) {
        }
    }

    void TearDown() override {
        if (context_) {
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "GL error left by the test";
        }
    }

    // ASSERT_TRUE returns from this helper only, not from the calling test. After a failed load
    // the test goes on, marked as failed, so tests that index into the data assert the counts
    // first.
    static void loadOrFail(CTavModel& mesh, const std::string& name, const std::string& text) {
        ASSERT_TRUE(mesh.load(writeMesh(name, text)));
    }

    // Null means that no usable context exists. It must outlive framebuffer_ and every GL object
    // that the tests create.
    static EglContext* context_;
    static std::string contextError_;
    static testsupport::OffscreenFramebuffer framebuffer_;
};

EglContext* SceneGl::context_ = nullptr;
std::string SceneGl::contextError_;
testsupport::OffscreenFramebuffer SceneGl::framebuffer_;

// ---- upload and export ------------------------------------------------------

TEST_F(SceneGl, UploadFillsTheFourBuffersAndExportReturnsThemUnchanged) {
    CTavModel mesh;
    loadOrFail(mesh, "cube.m", unitCubeText());
    ASSERT_EQ(mesh.vertexCount, 8u);
    ASSERT_EQ(mesh.faceCount, 12u);

    // Buffer order: positions, colours, normals, indices.
    const std::vector<float> positions = bufferContents(GL_ARRAY_BUFFER, mesh.buffers[0], 24);
    // Three floats for each of the 8 vertices make 24.
    const std::vector<float> colours = bufferContents(GL_ARRAY_BUFFER, mesh.buffers[1], 24);
    const std::vector<float> normals = bufferContents(GL_ARRAY_BUFFER, mesh.buffers[2], 24);
    std::vector<uint32_t> indices(36);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.buffers[3]);
    glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, 36 * 4, indices.data());
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    const float n = 1.0f / std::sqrt(3.0f);
    for (int i = 0; i < 8; ++i) {
        // The coordinates as written in the file. For i = 5 they are (1, 0, 1): recentring on the
        // box centre turns them into position (0.5, -0.5, 0.5), while the colour keeps (1, 0, 1).
        const float c[3] = {static_cast<float>((i >> 2) & 1), static_cast<float>((i >> 1) & 1),
                            static_cast<float>(i & 1)};
        for (int a = 0; a < 3; ++a) {
            EXPECT_FLOAT_EQ(positions[3 * i + a], c[a] - 0.5f) << "vertex " << i;
            EXPECT_FLOAT_EQ(colours[3 * i + a], c[a]) << "vertex " << i;
            // Not an exact comparison, since the normals passed through text with seven decimals.
            EXPECT_NEAR(normals[3 * i + a], c[a] ? n : -n, 1e-6) << "vertex " << i;
        }
    }
    // The first face, 1 2 4 in the file, becomes 0 1 3: file numbers start at 1, buffer indices at
    // 0.
    EXPECT_EQ(indices[0], 0u);
    EXPECT_EQ(indices[1], 1u);
    EXPECT_EQ(indices[2], 3u);

    // Identity parent, mesh at rest: the export is the uploaded data as it is.
    mesh.setMaterial(0.4f, 0.2f, 1.5f, 60.0f);
    // SetUp left the identity on the modelview matrix, and this is the first export of the test,
    // so the parent is the identity.
    Export e = exportOf(mesh);
    ASSERT_EQ(e.vertexCount, 8u);
    ASSERT_EQ(e.faceCount, 12u);
    for (uint32_t i = 0; i < 8; ++i) {
        const TraceVertex& v = e.vertices[i];
        expectVec(v.position, positions[3 * i], positions[3 * i + 1], positions[3 * i + 2], 0, "position");
        expectVec(v.normal, normals[3 * i], normals[3 * i + 1], normals[3 * i + 2], 0, "normal");
        expectVec(v.color, colours[3 * i], colours[3 * i + 1], colours[3 * i + 2], 0, "colour");
    }
    for (uint32_t j = 0; j < 12; ++j) {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(e.faces[j].vertexIndex[k], indices[3 * j + k]) << "face " << j;
        // setMaterial takes transparency, reflectance, eta, shininess and stores
        // reflectance first.
        EXPECT_EQ(e.faces[j].material.reflectance, 0.2f);
        EXPECT_EQ(e.faces[j].material.transparency, 0.4f);
        EXPECT_EQ(e.faces[j].material.eta, 1.5f);
        EXPECT_EQ(e.faces[j].material.shininess, 60.0f);
    }
    EXPECT_EQ(mesh.material.reflectance, 0.2f);
    EXPECT_EQ(mesh.material.transparency, 0.4f);

    // Bindings the export leaves: positions and indices.
    GLint arrayBinding = 0, elementBinding = 0;
    // While a buffer is bound to GL_ARRAY_BUFFER, glVertexPointer and its relatives read their
    // pointer argument as an offset into it. Code that runs after an export therefore has to bind
    // what it needs itself.
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBinding);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementBinding);
    EXPECT_EQ(static_cast<GLuint>(arrayBinding), mesh.buffers[0]);
    EXPECT_EQ(static_cast<GLuint>(elementBinding), mesh.buffers[3]);
}

// Places one mesh under several parent and object transforms, compares vertex 0 with values worked
// out by hand, then checks which matrix the export leaves behind.
TEST_F(SceneGl, ExportCarriesPositionsAndNormalsIntoEyeSpace) {
    struct Case {
        const char* name;
        Vec3 parentTranslation;
        float rotationY;
        float scale;
        float rotationZ; // stored but never applied
        Vec3 position;   // of the vertex (1, 0, 0)
        Vec3 normal;     // of its normal (1, 0, 0)
    };
    // In the turned case, 90 degrees about y carries (1, 0, 0) to (0, 0, -1), and the parent
    // offset (0, -0.4, -5) makes it (0, -0.4, -6); the normal turns but does not move. In the
    // scaled case the normal follows the inverse transpose, so factor 2 gives length 1/2 and no
    // renormalizing takes place.
    const Case cases[] = {
        {"identity parent, mesh at rest", makeVec3(0, 0, 0), 0, 1, 0, makeVec3(1, 0, 0), makeVec3(1, 0, 0)},
        {"world offset, mesh turned 90 about y", makeVec3(0, -0.4f, -5), 90, 1, 0, makeVec3(0, -0.4f, -6),
         makeVec3(0, 0, -1)},
        {"scale 2 halves the normal", makeVec3(0, 0, 0), 0, 2, 0, makeVec3(2, 0, 0), makeVec3(0.5f, 0, 0)},
        {"rotation.z changes nothing", makeVec3(0, 0, 0), 0, 1, 90, makeVec3(1, 0, 0), makeVec3(1, 0, 0)},
    };
    CTavModel mesh;
    loadOrFail(mesh, "octahedron.m", centredOctahedronText());
    mesh.setMaterial(0, 0, 1, 1);
    for (const Case& c : cases) {
        // The add functions accumulate and the mesh is shared by all cases, so each case starts
        // again from rest.
        mesh.resetTransform();
        mesh.addRotation(0, c.rotationY, c.rotationZ);
        // Scale is changed by addition, starting at 1: the case with scale 2 adds 1, the others
        // add 0.
        mesh.addScale(c.scale - 1, c.scale - 1, c.scale - 1);
        // The export in the previous round left its transform on the matrix, so the parent is
        // rebuilt from the identity. The same is done before each of the two steps further down.
        glLoadIdentity();
        glTranslatef(c.parentTranslation.x, c.parentTranslation.y, c.parentTranslation.z);
        const Export e = exportOf(mesh);
        ASSERT_EQ(e.vertexCount, 6u) << c.name;
        expectVec(e.vertices[0].position, c.position.x, c.position.y, c.position.z, 1e-6f, c.name);
        expectVec(e.vertices[0].normal, c.normal.x, c.normal.y, c.normal.z, 1e-6f, c.name);
        // Every normal of this mesh comes out with the same length: 1 / scale.
        for (uint32_t i = 0; i < 6; ++i)
            EXPECT_NEAR(length(e.vertices[i].normal), 1.0f / c.scale, 1e-6) << c.name << " vertex " << i;

        // The object transform stays applied for whatever is exported next.
        glLoadIdentity();
        glTranslatef(c.parentTranslation.x, c.parentTranslation.y, c.parentTranslation.z);
        // Applies the object transform alone, without an export, to get the matrix that the export
        // has to leave.
        mesh.applyObjectTransform();
        const Mat4 expected = modelview();
        glLoadIdentity();
        glTranslatef(c.parentTranslation.x, c.parentTranslation.y, c.parentTranslation.z);
        exportOf(mesh);
        const Mat4 left = modelview();
        // Exact equality is asked for: the export has to reach this matrix through the same
        // sequence of operations, not just a mathematically equal one.
        for (int i = 0; i < 16; ++i) EXPECT_EQ(left.m[i], expected.m[i]) << c.name;
    }
}

TEST_F(SceneGl, MeshWithoutFacesExportsItsVerticesOnly) {
    CTavModel mesh;
    loadOrFail(mesh, "points.m",
               "Vertex 1  0 0 0 {normal=(0 0 1)}\nVertex 2  1 0 0 {normal=(0 0 1)}\nVertex 3  0 1 0 {normal=(0 0 1)}\n");
    const Export e = exportOf(mesh);
    EXPECT_EQ(e.vertexCount, 3u);
    EXPECT_EQ(e.faceCount, 0u);
    ASSERT_NE(e.faces, nullptr); // empty, not absent
    EXPECT_NE(e.vertices, nullptr);
    // Recentring uses the middle of the bounding box, here (0.5, 0.5, 0), not the mean of the
    // vertices, so (1, 0, 0) moves to (0.5, -0.5, 0).
    expectVec(e.vertices[1].position, 0.5f, -0.5f, 0.0f, 1e-6f, "vertex 2");
}

TEST_F(SceneGl, FailedMappingGivesAnEmptyExportAndLeavesNothingMapped) {
    CTavModel mesh;
    loadOrFail(mesh, "cube.m", unitCubeText());
    // Someone else holds the normals mapped: the export's own mapping fails.
    glBindBuffer(GL_ARRAY_BUFFER, mesh.buffers[2]);
    // GL refuses to map a buffer that is already mapped: glMapBuffer returns null and raises
    // GL_INVALID_OPERATION. That makes the export fail partway, with the normals.
    ASSERT_NE(glMapBuffer(GL_ARRAY_BUFFER, GL_READ_ONLY), nullptr);
    const Export e = exportOf(mesh);
    // Without this the expected error would still be pending in TearDown and fail the test there.
    while (glGetError() != GL_NO_ERROR) { // the failed mapping's own error
    }
    EXPECT_EQ(e.vertexCount, 0u);
    EXPECT_EQ(e.faceCount, 0u);
    EXPECT_NE(e.vertices, nullptr);
    EXPECT_NE(e.faces, nullptr);
    // Buffer 2 is left out because the test itself still holds it mapped.
    for (int b : {0, 1, 3}) {
        const GLenum target = b == 3 ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER;
        glBindBuffer(target, mesh.buffers[b]);
        // Starts at -1, so a query that writes nothing is not mistaken for GL_FALSE, which is 0.
        GLint mapped = -1;
        glGetBufferParameteriv(target, GL_BUFFER_MAPPED, &mapped);
        EXPECT_EQ(mapped, GL_FALSE) << "buffer " << b << " left mapped";
    }
    glBindBuffer(GL_ARRAY_BUFFER, mesh.buffers[2]);
    EXPECT_EQ(glUnmapBuffer(GL_ARRAY_BUFFER), GL_TRUE);

    // Once nothing else holds a mapping, the export works again.
    EXPECT_EQ(exportOf(mesh).vertexCount, 8u);
}

TEST_F(SceneGl, FailedLoadKeepsThePreviousMeshAndSaysWhy) {
    CTavModel mesh;
    loadOrFail(mesh, "cube.m", unitCubeText());
    mesh.addRotation(10, 20, 0);
    mesh.addTranslation(0.5f, 0, 0); // view matrices not needed: set them first
    // Copied before the failing load, to show afterwards that the same buffer objects are still in
    // use.
    const uint32_t names[4] = {mesh.buffers[0], mesh.buffers[1], mesh.buffers[2], mesh.buffers[3]};
    // writeMesh creates the folder and an empty file; the appended suffix then names a neighbour
    // that was not written.
    const std::string missing = writeMesh("dir-only", "") + ".does-not-exist.m";

    // The capture ends before the checks on the result, so the loader's message is compared with
    // the expected text and does not appear in the test output.
    testing::internal::CaptureStderr();
    const bool loaded = mesh.load(missing);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(loaded);
    EXPECT_NE(err.find("cannot open mesh file \"" + missing + "\""), std::string::npos) << err;
    EXPECT_EQ(mesh.vertexCount, 8u);
    EXPECT_EQ(mesh.faceCount, 12u);
    for (int b = 0; b < 4; ++b) {
        EXPECT_EQ(mesh.buffers[b], names[b]);
        EXPECT_TRUE(glIsBuffer(mesh.buffers[b]));
    }
    // A failed load leaves the transform alone, whereas a successful one resets it, as the reload
    // test shows.
    EXPECT_EQ(mesh.rotation.x, 10.0f);
    EXPECT_EQ(mesh.rotation.y, 20.0f);
    glLoadIdentity();
    EXPECT_EQ(exportOf(mesh).faceCount, 12u);
}

TEST_F(SceneGl, ReloadReplacesBuffersResetsTheTransformAndFreesTheOldOnes) {
    CTavModel mesh;
    loadOrFail(mesh, "cube.m", unitCubeText());
    // The names are kept because the mesh's own fields are overwritten by the second load.
    const uint32_t old[4] = {mesh.buffers[0], mesh.buffers[1], mesh.buffers[2], mesh.buffers[3]};
    mesh.addRotation(30, 40, 50);
    mesh.addScale(1, 1, 1);
    mesh.toggleFlags(DRAW_WIREFRAME);
    loadOrFail(mesh, "octahedron.m", centredOctahedronText());
    EXPECT_EQ(mesh.vertexCount, 6u);
    EXPECT_EQ(mesh.faceCount, 8u);
    // GL may hand out a freed name again, so this check relies on the new buffers having names
    // other than the old ones, as they do when they are generated before the old ones are deleted.
    for (int b = 0; b < 4; ++b) EXPECT_FALSE(glIsBuffer(old[b])) << "buffer " << b << " leaked";
    EXPECT_EQ(mesh.rotation.x, 0.0f);
    EXPECT_EQ(mesh.rotation.y, 0.0f);
    EXPECT_EQ(mesh.rotation.z, 0.0f);
    EXPECT_EQ(mesh.scale.x, 1.0f);
    // The toggle acts as a set here, since the wireframe bit is not part of the start value 0x1B0.
    EXPECT_EQ(mesh.flags, 0x1B0 | DRAW_WIREFRAME); // flags survive a load
}

// ---- world model ------------------------------------------------------------

TEST_F(SceneGl, FloorPlaneExport) {
    // The world is exported without a call to load(): the floor does not depend on the display
    // lists.
    CTavWorldModel world;
    world.setMaterial(0.1f, 0.3f, 1.2f, 8.0f);
    const Export e = exportOf(world);
    // The floor is an 8 x 8 grid of vertices, hence 64, with 7 x 7 cells of two triangles each,
    // hence 98.
    ASSERT_EQ(e.vertexCount, 64u);
    ASSERT_EQ(e.faceCount, 98u);
    // The first and last vertex are opposite corners: a square from -2 to 2 in x and z, moved by
    // the world's start position (0, -0.4, -5).
    expectVec(e.vertices[0].position, -2, -0.4f, -7, 1e-6f, "vertex 0");
    expectVec(e.vertices[63].position, 2, -0.4f, -3, 1e-6f, "vertex 63");
    for (uint32_t i = 0; i < 64; ++i) {
        expectVec(e.vertices[i].normal, 0, 1, 0, 0, "normal");
        expectVec(e.vertices[i].color, 0.8f, 0.8f, 0.8f, 0, "colour");
    }
    struct FaceCase {
        uint32_t face, a, b, c;
    };
    // A step of 1 in the index moves along x, a step of 8 along z. Faces 0 to 48 hold one half of
    // each cell and 49 to 97 the other: 0 and 49 share cell 0 (vertices 0, 1, 8, 9), 48 and 97 the
    // last one (54, 55, 62, 63).
    for (const FaceCase& f : {FaceCase{0, 0, 8, 9}, FaceCase{48, 54, 62, 63}, FaceCase{49, 9, 1, 0},
                              FaceCase{97, 63, 55, 54}}) {
        EXPECT_EQ(e.faces[f.face].vertexIndex[0], f.a) << "face " << f.face;
        EXPECT_EQ(e.faces[f.face].vertexIndex[1], f.b) << "face " << f.face;
        EXPECT_EQ(e.faces[f.face].vertexIndex[2], f.c) << "face " << f.face;
    }
    // Independent of the index formulas: every triangle winds with the normal,
    // and together they tile the 4 x 4 square exactly once.
    double area = 0;
    for (uint32_t j = 0; j < 98; ++j) {
        const TraceFace& f = e.faces[j];
        const Vec3 p0 = e.vertices[f.vertexIndex[0]].position, p1 = e.vertices[f.vertexIndex[1]].position,
                   p2 = e.vertices[f.vertexIndex[2]].position;
        const Vec3 n = cross(p1 - p0, p2 - p0);
        EXPECT_GT(n.y, 0.0f) << "face " << j << " winds against its normal";
        // The cross product's length is twice the triangle's area. A cell side is 4/7, so each
        // triangle adds about 0.163, and 98 of them give 16.
        area += 0.5 * length(n);
        EXPECT_EQ(f.material.reflectance, 0.3f);
        EXPECT_EQ(f.material.transparency, 0.1f);
    }
    EXPECT_NEAR(area, 16.0, 1e-4);

    // Turned 90 degrees about x, the floor faces the viewer.
    glLoadIdentity();
    // The rotation carries the normal (0, 1, 0) to (0, 0, 1). The modelview matrix was reset just
    // before, because the first export left the world transform on it.
    world.addRotation(90, 0, 0);
    const Export turned = exportOf(world);
    for (uint32_t i = 0; i < 64; ++i) expectVec(turned.vertices[i].normal, 0, 0, 1, 1e-6f, "turned normal");
}

TEST_F(SceneGl, GridListHoldsFortyTwoUnlitGreyLines) {
    CTavWorldModel world;
    // The world builds its display lists here and accepts any name. listBase is the grid and
    // listBase + 1 the axes.
    ASSERT_TRUE(world.load("Anything will do"));
    ASSERT_NE(world.listBase, 0u);
    // Seen from above at scale 0.4: window x carries world x, window y carries -z.
    glLoadIdentity();
    // The grid reaches 2 units from its centre. Scaled by 0.4 it reaches 0.8 and stays within the
    // clip volume of ±1; at full size its lines would be clipped.
    glScalef(0.4f, 0.4f, 0.4f);
    glRotatef(90, 1, 0, 0);
    // The list is called directly, not through draw(), so the coordinates are free of the world's
    // start position.
    const Feedback fb = captureFeedback([&] { glCallList(world.listBase); });
    ASSERT_EQ(fb.lines, 42);
    std::vector<float> alongZ, alongX;
    for (int l = 0; l < fb.lines; ++l) {
        // The factor 2.5 undoes the scale of 0.4.
        const Vec3 a = windowToEye(fb.lineVertices[2 * l]) * 2.5f, b = windowToEye(fb.lineVertices[2 * l + 1]) * 2.5f;
        // Eye (x, y) = world (x, -z).
        if (std::fabs(a.x - b.x) < 1e-3f) {
            // Equal x at both ends means the line runs along z, and x tells which line it is.
            alongZ.push_back(a.x);
            EXPECT_NEAR(std::fabs(a.y - b.y), 4.0f, 1e-3);
        } else {
            // Here the line runs along x; its z is recovered as -y, because the view from above
            // maps z to -y.
            alongX.push_back(-a.y);
            EXPECT_NEAR(std::fabs(a.x - b.x), 4.0f, 1e-3);
        }
        const FeedbackVertex& v = fb.lineVertices[2 * l];
        // Lighting is on from SetUp, so the list has to switch it off itself for the plain grey to
        // come through.
        EXPECT_NEAR(v.r, 0.8f, 1e-3) << "grid must be unlit grey";
        EXPECT_NEAR(v.g, 0.8f, 1e-3);
        EXPECT_NEAR(v.b, 0.8f, 1e-3);
    }
    ASSERT_EQ(alongZ.size(), 21u);
    ASSERT_EQ(alongX.size(), 21u);
    // Sorted so that the test does not depend on the order in which the list draws its lines.
    std::sort(alongZ.begin(), alongZ.end());
    std::sort(alongX.begin(), alongX.end());
    for (int i = 0; i < 21; ++i) {
        EXPECT_NEAR(alongZ[i], -2.0f + 0.2f * i, 1e-3) << "line " << i;
        EXPECT_NEAR(alongX[i], -2.0f + 0.2f * i, 1e-3) << "line " << i;
    }

    // The axes list draws the three arrows in their colours (rendered, since
    // this Mesa's feedback mode cannot take quadric geometry) and leaves the
    // current colour alone.
    glViewport(0, 0, FBO_SIDE, FBO_SIDE);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // An unusual colour, so that a list that resets the current colour to white or leaves an
    // arrow's colour behind is noticed.
    glColor4f(0.1f, 0.2f, 0.3f, 0.4f);
    glLoadIdentity();
    glScalef(1.6f, 1.6f, 1.6f);
    glRotatef(30, 1, 0, 0);
    glRotatef(-30, 0, 1, 0);
    glCallList(world.listBase + 1);
    GLfloat colour[4];
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_FLOAT_EQ(colour[0], 0.1f);
    EXPECT_FLOAT_EQ(colour[3], 0.4f);
    std::vector<unsigned char> pixels(FBO_SIDE * FBO_SIDE * 4);
    glReadPixels(0, 0, FBO_SIDE, FBO_SIDE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // A pixel counts for a channel that exceeds 40 and is more than twice each of the other two:
    // (200, 60, 60) counts as red, since 200 > 120, while grey and black count for none. This
    // tolerates shading on the arrows.
    int dominant[3] = {0, 0, 0};
    for (size_t p = 0; p < pixels.size(); p += 4)
        for (int c = 0; c < 3; ++c)
            if (pixels[p + c] > 40 && pixels[p + c] > 2 * pixels[p + (c + 1) % 3] &&
                pixels[p + c] > 2 * pixels[p + (c + 2) % 3])
                ++dominant[c];
    EXPECT_GT(dominant[0], 5) << "red x arrow";
    EXPECT_GT(dominant[1], 5) << "green y arrow";
    EXPECT_GT(dominant[2], 5) << "blue z arrow";
    glViewport(0, 0, VIEW, VIEW);

    // draw() calls the lists by flag and leaves its transform applied (scaled
    // by 0.1 here to stay inside the identity projection's clip volume).
    glLoadIdentity();
    glScalef(0.1f, 0.1f, 0.1f);
    // Both lists are on at the start, so this toggle leaves just the grid.
    world.toggleFlags(DRAW_AXES);
    const Feedback gridOnly = captureFeedback([&] { world.draw(); });
    EXPECT_EQ(gridOnly.lines, 42);
    // The parent scale of 0.1 multiplies the start position (0, -0.4, -5), which gives -0.04 in y
    // and -0.5 in z.
    EXPECT_FLOAT_EQ(modelview().m[13], -0.04f);
    EXPECT_FLOAT_EQ(modelview().m[14], -0.5f);
    world.toggleFlags(DRAW_GRID);
    glLoadIdentity();
    const Feedback none = captureFeedback([&] { world.draw(); });
    EXPECT_EQ(none.lines + none.polygons, 0);
}

// ---- bounding boxes ---------------------------------------------------------

struct BoxCase {
    const char* name;
    // Function that returns the mesh text, so the table can hold the generated cube and the fixed
    // octahedron alike.
    std::string (*text)();
    float rotationY;
    // Bounds in the parent's space: the fast box encloses the turned corners of the object box,
    // the accurate one the turned vertices, so it can be smaller.
    BoxBounds fast;
    BoxBounds accurate;
};

TEST_F(SceneGl, FastAndAccurateBoxes) {
    // Turned by 45 degrees, a box corner at (0.5, 0.5) in x and z reaches sqrt(0.5), about 0.707.
    // An octahedron tip at 0.5 on one axis reaches only 0.5 * sqrt(0.5), about 0.354, in both.
    const float r = std::sqrt(0.5f), h = 0.5f * std::sqrt(0.5f);
    const BoxCase cases[] = {
        {"unit cube at rest: all boxes coincide", unitCubeText, 0,
         {makeVec3(-0.5f, -0.5f, -0.5f), makeVec3(0.5f, 0.5f, 0.5f)},
         {makeVec3(-0.5f, -0.5f, -0.5f), makeVec3(0.5f, 0.5f, 0.5f)}},
        {"octahedron turned 45 about y", cubeCentresOctahedronText, 45,
         {makeVec3(-r, -0.5f, -r), makeVec3(r, 0.5f, r)},
         {makeVec3(-h, -0.5f, -h), makeVec3(h, 0.5f, h)}},
    };
    for (const BoxCase& c : cases) {
        CTavModel mesh;
        loadOrFail(mesh, "box.m", c.text());
        // Corner 0 is the low end on all three axes and corner 7 the high end. The object box
        // ignores the transform, so it is the same for both meshes.
        expectVec(mesh.boxCorners[0], -0.5f, -0.5f, -0.5f, 0, c.name);
        expectVec(mesh.boxCorners[7], 0.5f, 0.5f, 0.5f, 0, c.name);
        mesh.addRotation(0, c.rotationY, 0);

        // Parent: the world model's start transform.
        glLoadIdentity();
        glTranslatef(0, -0.4f, -5);
        Mat4 parentInverse = modelview();
        ASSERT_TRUE(invert(parentInverse));
        // The push and pop keep the parent on the stack, while meshMatrix receives parent times
        // object transform. Multiplied by parentInverse the parent cancels, so the bounds come out
        // around the origin and not at z = -5.
        glPushMatrix();
        mesh.applyObjectTransform();
        const Mat4 meshMatrix = modelview();
        glPopMatrix();

        const BoxBounds fast = fastBox(mesh.boxCorners, meshMatrix, parentInverse);
        // Not const, because accurateBox works on this array in place: after the call it holds the
        // transformed positions, and the touch check below depends on that.
        std::vector<float> xyz = bufferContents(GL_ARRAY_BUFFER, mesh.buffers[0], 3 * mesh.vertexCount);
        const BoxBounds accurate = accurateBox(xyz.data(), mesh.vertexCount, meshMatrix, parentInverse);
        const std::string name = c.name;
        expectVec(fast.lo, c.fast.lo.x, c.fast.lo.y, c.fast.lo.z, 2e-6f, name + " fast lo");
        expectVec(fast.hi, c.fast.hi.x, c.fast.hi.y, c.fast.hi.z, 2e-6f, name + " fast hi");
        expectVec(accurate.lo, c.accurate.lo.x, c.accurate.lo.y, c.accurate.lo.z, 2e-6f, name + " accurate lo");
        expectVec(accurate.hi, c.accurate.hi.x, c.accurate.hi.y, c.accurate.hi.z, 2e-6f, name + " accurate hi");
        // The tight box touches the mesh: some vertex lies on each of its faces.
        for (int axis = 0; axis < 3; ++axis) {
            // Exact comparison works because the bounds are taken from these same floats. The
            // uploaded octahedron positions would not do: its x values are -0.5, 0 and 0.5, while
            // the turned box ends at about 0.354.
            bool touchesLo = false, touchesHi = false;
            for (uint32_t i = 0; i < mesh.vertexCount; ++i) {
                touchesLo |= xyz[3 * i + axis] == axisOf(accurate.lo, axis);
                touchesHi |= xyz[3 * i + axis] == axisOf(accurate.hi, axis);
            }
            EXPECT_TRUE(touchesLo && touchesHi) << name << " axis " << axis;
        }
    }
}

TEST_F(SceneGl, DrawEmitsTheBoxesAtTheComputedBounds) {
    CTavModel mesh;
    loadOrFail(mesh, "octahedron.m", cubeCentresOctahedronText());
    mesh.addRotation(0, 45, 0);
    mesh.flags = DRAW_AABB_FAST | DRAW_AABB_ACCURATE;
    // Parent scales by 0.5 so that everything stays inside the clip volume of
    // the identity projection; eye = 0.5 * parent.
    glLoadIdentity();
    glScalef(0.5f, 0.5f, 0.5f);
    const Feedback fb = captureFeedback([&] { mesh.draw(); });

    // The two flags yield three boxes, told apart by colour: red for the object box, green for the
    // fast and blue for the accurate one. Each starts with open bounds that grow with every point.
    BoxBounds seen[3] = {openBounds(), openBounds(), openBounds()}; // red, green, blue
    int count[3] = {0, 0, 0};
    for (const FeedbackVertex& v : fb.lineVertices) {
        const int which = v.r > 0.5f ? 0 : (v.g > 0.5f ? 1 : 2);
        // The factor 2 undoes the parent scale of 0.5, which puts the points in the space of the
        // computed bounds.
        includePoint(seen[which], windowToEye(v) * 2.0f);
        ++count[which];
    }
    // 8 quad edges + 4 edges along z, two vertices each, per box.
    for (int b = 0; b < 3; ++b) EXPECT_EQ(count[b], 24) << "box " << b;
    const float r = std::sqrt(0.5f), h = 0.5f * std::sqrt(0.5f);
    expectVec(seen[1].lo, -r, -0.5f, -r, 2e-3f, "green lo");
    expectVec(seen[1].hi, r, 0.5f, r, 2e-3f, "green hi");
    expectVec(seen[2].lo, -h, -0.5f, -h, 2e-3f, "blue lo");
    expectVec(seen[2].hi, h, 0.5f, h, 2e-3f, "blue hi");
    // The red box turns with the mesh: its corners reach as far as the green box.
    expectVec(seen[0].hi, r, 0.5f, r, 2e-3f, "red hi");

    // An empty mesh draws no box at all.
    CTavModel empty;
    // A file with nothing but a comment loads successfully with zero vertices, unlike a missing
    // file.
    loadOrFail(empty, "empty.m", "# nothing\n");
    EXPECT_EQ(empty.vertexCount, 0u);
    // Sets the nine lowest flag bits, so no pass is skipped merely because its flag is off.
    empty.flags = 0x1FF;
    const Feedback none = captureFeedback([&] { empty.draw(); });
    EXPECT_EQ(none.lines + none.points + none.polygons, 0);
}

TEST_F(SceneGl, PassesDrawWhatTheirFlagsSay) {
    CTavModel mesh;
    loadOrFail(mesh, "cube.m", unitCubeText());
    glLoadIdentity();
    glScalef(0.5f, 0.5f, 0.5f);
    // The two turns leave no side of the cube edge-on, so exactly three of its six sides face
    // front. The scale keeps all corners inside the clip volume, so no point or line is lost to
    // clipping.
    glRotatef(30, 1, 0, 0);
    glRotatef(30, 0, 1, 0);

    mesh.flags = DRAW_VERTICES | DRAW_COLOR;
    Feedback fb = captureFeedback([&] { mesh.draw(); });
    EXPECT_EQ(fb.points, static_cast<int>(mesh.vertexCount));
    for (const FeedbackVertex& v : fb.pointVertices) EXPECT_TRUE(v.r == 1 && v.g == 1 && v.b == 1) << "white points";

    // Wireframe culls nothing and is white even with colours on.
    mesh.flags = DRAW_WIREFRAME | DRAW_COLOR;
    fb = captureFeedback([&] { mesh.draw(); });
    // Each of the 12 triangles emits its three edges; edges shared by two triangles appear twice.
    EXPECT_EQ(fb.lines, 36);
    for (const FeedbackVertex& v : fb.lineVertices) EXPECT_TRUE(v.r == 1 && v.g == 1 && v.b == 1) << "white lines";

    // Filled, unlit, coloured: front faces only, in the vertex colours.
    mesh.flags = DRAW_FILLED | DRAW_COLOR;
    fb = captureFeedback([&] { mesh.draw(); });
    EXPECT_GT(fb.polygons, 0);
    // Three visible sides make 6 triangles. The check only asks for fewer than 12, which proves
    // that culling took place.
    EXPECT_LT(fb.polygons, 12);
    bool coloured = false;
    // One vertex that is not grey is enough. The corners (0, 0, 0) and (1, 1, 1) are grey even
    // with colours on.
    for (const FeedbackVertex& v : fb.polygonVertices) coloured |= !(v.r == v.g && v.g == v.b);
    EXPECT_TRUE(coloured);

    // Filled off: nothing of the mesh remains.
    mesh.flags = 0x1B0 ^ DRAW_FILLED;
    // 0x1B0 contains the filled bit, so the XOR clears it. The bits that remain draw nothing on
    // their own.
    fb = captureFeedback([&] { mesh.draw(); });
    EXPECT_EQ(fb.points + fb.lines + fb.polygons, 0);
}

TEST_F(SceneGl, DrawGivesBackTheStateItChanges) {
    CTavModel mesh;
    loadOrFail(mesh, "cube.m", unitCubeText());
    CTavWorldModel world;
    ASSERT_TRUE(world.load("x"));
    mesh.addRotation(20, 30, 0);
    // The start value, a word with nearly all passes on, the same without smooth shading, the
    // boxes alone, and nothing at all.
    const int flagWords[] = {0x1B0, 0x1F7, 0x1F7 & ~DRAW_SMOOTH, DRAW_AABB_FAST | DRAW_AABB_ACCURATE, 0};
    for (int flags : flagWords) {
        mesh.flags = flags;
        // Neither the line width nor the colour is a GL default, so code that resets to defaults
        // and does not restore the old values is caught.
        glLineWidth(1.5f);
        glColor4f(0.1f, 0.2f, 0.3f, 0.4f);
        GLint depthBefore = 0;
        glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthBefore);
        // Repeated frames reveal a matrix push without its pop, which would make the stack grow
        // each time.
        for (int frame = 0; frame < 3; ++frame) {
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glLoadIdentity();
            world.draw();
            // world.draw() leaves its transform applied as the parent of the mesh; mesh.draw() has
            // to return exactly this matrix.
            const Mat4 parent = modelview();
            mesh.draw();
            const Mat4 after = modelview();
            for (int i = 0; i < 16; ++i) ASSERT_EQ(after.m[i], parent.m[i]) << "flags " << flags;
            GLint depth = 0;
            glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
            ASSERT_EQ(depth, depthBefore) << "flags " << flags;
        }
        EXPECT_TRUE(glIsEnabled(GL_LIGHTING)) << flags;
        EXPECT_TRUE(glIsEnabled(GL_CULL_FACE)) << flags;
        EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY)) << flags;
        EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY)) << flags;
        EXPECT_FALSE(glIsEnabled(GL_NORMAL_ARRAY)) << flags;
        // GL_POLYGON_MODE returns two values, front and back, so the array needs both elements
        // even though other queries fill just one.
        GLint value[2] = {0, 0};
        glGetIntegerv(GL_SHADE_MODEL, value);
        EXPECT_EQ(value[0], GL_SMOOTH) << flags;
        glGetIntegerv(GL_POLYGON_MODE, value);
        EXPECT_EQ(value[0], GL_FILL) << flags;
        EXPECT_EQ(value[1], GL_FILL) << flags;
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, value);
        EXPECT_EQ(value[0], 0) << flags;
        glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, value);
        EXPECT_EQ(value[0], 0) << flags;
        GLfloat f[4];
        glGetFloatv(GL_LINE_WIDTH, f);
        EXPECT_EQ(f[0], 1.5f) << flags;
        // After drawing with a colour array enabled, GL leaves the current colour undefined, so
        // draw() has to put it back explicitly.
        glGetFloatv(GL_CURRENT_COLOR, f);
        EXPECT_FLOAT_EQ(f[0], 0.1f) << flags;
        EXPECT_FLOAT_EQ(f[1], 0.2f) << flags;
        EXPECT_FLOAT_EQ(f[2], 0.3f) << flags;
        EXPECT_FLOAT_EQ(f[3], 0.4f) << flags;
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << flags;
    }
}

TEST_F(SceneGl, PreviewFrameShowsTheLitColouredCubeOverTheBackground) {
    SceneObjects scene;
    populateScene(scene, writeMesh("frame.m", unitCubeText()));
    ModelList models = scene.models();
    glViewport(0, 0, FBO_SIDE, FBO_SIDE);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Near distance 1 with a half side of 0.5: at the world's distance of 5 the view covers 2.5
    // units to each side.
    glFrustum(-0.5, 0.5, -0.5, 0.5, 1.0, 100.0);
    glMatrixMode(GL_MODELVIEW);

    auto frame = [&] {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glLoadIdentity();
        // The order matters: the world's transform stays on the matrix and places the mesh, so
        // swapping the two calls would draw the cube around the eye.
        models[0]->draw();
        models[1]->draw();
        std::vector<unsigned char> pixels(FBO_SIDE * FBO_SIDE * 4);
        glReadPixels(0, 0, FBO_SIDE, FBO_SIDE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    };
    auto at = [](const std::vector<unsigned char>& p, int x, int y) {
        // glReadPixels stores rows from the bottom up, so a large y is near the top of the
        // picture. The pointer is valid as long as the pixel vector lives.
        return &p[4 * (static_cast<size_t>(y) * FBO_SIDE + x)];
    };

    // The cube sits 5 in front of the eye, 0.4 below it: the centre ray meets it.
    std::vector<unsigned char> shown = frame();
    // With side 1 and its centre at y = -0.4 the cube spans y from -0.9 to 0.1, so it covers eye
    // level, y = 0.
    const unsigned char* centre = at(shown, FBO_SIDE / 2, FBO_SIDE / 2);
    const unsigned char* corner = at(shown, 2, FBO_SIDE - 3);
    // 0.3 * 255 is 76.5, which may be stored as 76 or 77. The pixel is at the upper left, above
    // the floor.
    EXPECT_NEAR(corner[0], 77, 1) << "clear colour 0.3";
    EXPECT_TRUE(corner[0] == corner[1] && corner[1] == corner[2]);
    EXPECT_FALSE(centre[0] == centre[1] && centre[1] == centre[2]) << "the cube shows its vertex colours";
    EXPECT_GT(centre[0] + centre[1] + centre[2], 60) << "and is lit";

    // Without the filled pass the centre shows the background again.
    models[1]->toggleFlags(DRAW_FILLED);
    std::vector<unsigned char> hidden = frame();
    EXPECT_NEAR(at(hidden, FBO_SIDE / 2, FBO_SIDE / 2)[0], 77, 1);

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glViewport(0, 0, VIEW, VIEW);
}

// ---- eye-space translate, start-up ------------------------------------------

TEST_F(SceneGl, AddTranslationMovesAlongTheViewFrame) {
    CTavModel mesh;
    glLoadIdentity();
    glRotatef(90, 0, 1, 0);
    const Mat4 view = modelview();
    Mat4 inverse = view;
    ASSERT_TRUE(invert(inverse));
    mesh.setViewMatrices(view, inverse);
    // The step is given in eye space and carried back by the inverse view matrix: a view turned by
    // 90 degrees about y makes eye x the object's +z, hence (0, 0, 1).
    mesh.addTranslation(1, 0, 0);
    expectVec(mesh.position, 0, 0, 1, 1e-6f, "after 90 degree view");
    // The position is homogeneous. With any other w a later matrix product would scale the
    // translation part.
    EXPECT_FLOAT_EQ(mesh.position.w, 1.0f);

    // With the start-up pair, a pure translation, it is plain addition.
    mesh.resetTransform();
    // The two matrices are inverse translations, so their offsets cancel and only the step
    // remains.
    mesh.setViewMatrices(translationMat4(-0.5f, -0.8f, -0.5f), translationMat4(0.5f, 0.8f, 0.5f));
    mesh.addTranslation(0.25f, -1, 2);
    expectVec(mesh.position, 0.25f, -1, 2, 1e-6f, "start-up pair");

    // The world model keeps the base behaviour whatever its matrices hold.
    CTavWorldModel world;
    world.setViewMatrices(view, inverse);
    world.addTranslation(1, 0, 0);
    // The start position (0, -0.4, -5) plus the step, with the rotated view ignored.
    expectVec(world.position, 1, -0.4f, -5, 0, "world");
}

TEST_F(SceneGl, FixedStateAndScenePopulation) {
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_TRUE(glIsEnabled(GL_LIGHT0));
    EXPECT_TRUE(glIsEnabled(GL_COLOR_MATERIAL));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_TRUE(glIsEnabled(GL_NORMALIZE));
    GLfloat v[4];
    // The fourth component 0 makes it a directional light, so only its direction matters.
    glGetLightfv(GL_LIGHT0, GL_POSITION, v); // set under the identity: eye space as given
    EXPECT_EQ(v[0], 3.0f);
    EXPECT_EQ(v[3], 0.0f);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, v);
    EXPECT_FLOAT_EQ(v[0], 0.3f);
    glGetMaterialfv(GL_FRONT, GL_SHININESS, v);
    EXPECT_EQ(v[0], 50.0f);
    GLint i[1];
    glGetIntegerv(GL_COLOR_MATERIAL_PARAMETER, i);
    EXPECT_EQ(i[0], GL_DIFFUSE);

    // Start-up is run with a mesh file and without one; apart from the vertex count and the
    // message, both runs must give the same scene.
    for (bool meshExists : {true, false}) {
        SceneObjects scene;
        const std::string path = meshExists ? writeMesh("start.m", unitCubeText()) : writeMesh("gone", "") + ".m";
        testing::internal::CaptureStderr();
        populateScene(scene, path);
        const std::string err = testing::internal::GetCapturedStderr();
        const ModelList models = scene.models();
        ASSERT_EQ(models.size(), 2u);
        // The cast gives null if the order or type of the models changes. The world has to come
        // first, since its transform is the parent of the mesh.
        auto* world = dynamic_cast<CTavWorldModel*>(models[0]);
        auto* mesh = dynamic_cast<CTavModel*>(models[1]);
        ASSERT_NE(world, nullptr);
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(world->flags, 3);
        EXPECT_NE(world->listBase, 0u);
        expectVec(world->position, 0, -0.4f, -5, 0, "world position");
        EXPECT_EQ(mesh->flags, 0x1B0);
        EXPECT_EQ(mesh->vertexCount, meshExists ? 8u : 0u);
        // Compares two truth values: the message must appear when the file is missing and must not
        // appear otherwise.
        EXPECT_EQ(err.find("cannot open") != std::string::npos, !meshExists) << err;
        if (!meshExists) {
            // A mesh that never loaded has no buffers: it draws and exports nothing.
            mesh->flags = 0x1FF;
            mesh->draw();
            EXPECT_EQ(exportOf(*mesh).vertexCount, 0u);
        }
        // The start-up view matrix and its inverse. AddTranslationMovesAlongTheViewFrame uses the
        // same pair, so the numbers in both tests belong together.
        const Mat4 m = translationMat4(-0.5f, -0.8f, -0.5f), n = translationMat4(0.5f, 0.8f, 0.5f);
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(mesh->viewMatrix.m[k], m.m[k]);
            EXPECT_EQ(mesh->inverseViewMatrix.m[k], n.m[k]);
        }
        // Two consecutive lists start at listBase, the grid and the axes. Each round of the loop
        // populates a new scene in the same context.
        glDeleteLists(world->listBase, 2);
    }
}

} // namespace
