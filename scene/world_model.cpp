#include <epoxy/gl.h>
#include <GL/glu.h>

#include "scene/floor_plane.h"
#include "scene/model.h"

namespace meshtrace {

namespace {

// Floor grid and floor plane span [-2, 2] x [-2, 2] at y = 0 of the world frame.
constexpr double GRID_STEP = 0.2;
constexpr double GRID_BOUND = 2.001; // not 2: the float sum ends near 2.0000002

// One arrow of the axes gizmo along the local z axis: shaft 0 ... 0.5, then a
// cone of height 0.1 whose base disk faces -z.
void compileArrow(GLUquadric* q) {
    gluCylinder(q, 0.005, 0.005, 0.5, 8, 1);
    glTranslatef(0.0f, 0.0f, 0.5f);
    gluCylinder(q, 0.015, 0.0, 0.1, 8, 1);
    glPushMatrix();
    glRotatef(180.0f, 1.0f, 0.0f, 0.0f);
    gluDisk(q, 0.0, 0.015, 8, 1);
    glPopMatrix();
}

} // namespace

CTavWorldModel::CTavWorldModel() {
    position.x = 0.0f;
    position.y = -0.4f;
    position.z = -5.0f;
}

bool CTavWorldModel::load(std::string /*path*/) {
    listBase = glGenLists(2);

    // Grid: unlit grey whatever the caller's lighting state. The coordinate is
    // accumulated in double and stored back as float each step, which gives 21
    // lines per direction.
    glNewList(listBase, GL_COMPILE);
    glPushAttrib(GL_CURRENT_BIT);
    glPushAttrib(GL_LIGHTING_BIT);
    glDisable(GL_LIGHTING);
    glBegin(GL_LINES);
    glColor3f(0.8f, 0.8f, 0.8f);
    for (float x = -2.0f; x <= GRID_BOUND; x = static_cast<float>(static_cast<double>(x) + GRID_STEP)) {
        glVertex3f(x, 0.0f, -2.0f);
        glVertex3f(x, 0.0f, 2.0f);
    }
    for (float z = -2.0f; z <= GRID_BOUND; z = static_cast<float>(static_cast<double>(z) + GRID_STEP)) {
        glVertex3f(-2.0f, 0.0f, z);
        glVertex3f(2.0f, 0.0f, z);
    }
    glEnd();
    glPopAttrib();
    glPopAttrib();
    glEndList();

    // Axes gizmo, drawn with the caller's lighting. Built from GLU quadrics
    // only: the GLUT solids would need glutInit, which the headless tools lack.
    GLUquadric* q = gluNewQuadric();
    glNewList(listBase + 1, GL_COMPILE);
    glPushAttrib(GL_CURRENT_BIT);
    glColor3f(0.5f, 0.5f, 0.5f);
    gluSphere(q, 0.02, 8, 8);

    glPushMatrix();
    glRotatef(90.0f, 0.0f, 1.0f, 0.0f);
    glColor3f(1.0f, 0.0f, 0.0f);
    compileArrow(q);
    glPopMatrix();

    glPushMatrix();
    glRotatef(90.0f, -1.0f, 0.0f, 0.0f);
    glColor3f(0.0f, 1.0f, 0.0f);
    compileArrow(q);
    glPopMatrix();

    glPushMatrix();
    glColor3f(0.0f, 0.0f, 1.0f);
    compileArrow(q);
    glPopMatrix();

    glPopAttrib();
    glEndList();
    gluDeleteQuadric(q); // the list holds the geometry; the quadric is not needed again
    return true;
}

void CTavWorldModel::toggleFlags(int mask) { flags ^= mask; }

void CTavWorldModel::draw() {
    // Left on the modelview matrix on purpose: the mesh is drawn inside it.
    applyObjectTransform();
    if (flags & DRAW_GRID) {
        // Mesa (22.x) lets the colour given inside the list's glBegin/glEnd
        // survive the list's glPopAttrib(GL_CURRENT_BIT), so the caller's colour
        // is saved and given back explicitly.
        GLfloat colour[4];
        glGetFloatv(GL_CURRENT_COLOR, colour);
        glCallList(listBase);
        glColor4fv(colour);
    }
    if (flags & DRAW_AXES) glCallList(listBase + 1);
}

void CTavWorldModel::exportTriangles(std::unique_ptr<TraceVertex[]>& vertices, std::unique_ptr<TraceFace[]>& faces,
                                     uint32_t& vertexCount, uint32_t& faceCount) {
    // Left on the modelview matrix on purpose: the mesh is exported inside it.
    const ExportMatrices eye = applyExportTransform();

    vertices = std::make_unique_for_overwrite<TraceVertex[]>(FLOOR_VERTEX_COUNT);
    faces = std::make_unique_for_overwrite<TraceFace[]>(FLOOR_FACE_COUNT);
    makeFloorPlane(vertices.get(), faces.get(), 0, material);
    for (uint32_t i = 0; i < FLOOR_VERTEX_COUNT; ++i) {
        transformPoint(eye.points, vertices[i].position);
        transformPoint(eye.normals, vertices[i].normal);
    }
    vertexCount = FLOOR_VERTEX_COUNT;
    faceCount = FLOOR_FACE_COUNT;
}

}  // namespace meshtrace
