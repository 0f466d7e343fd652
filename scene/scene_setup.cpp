#include "scene/scene_setup.h"

#include <epoxy/gl.h>

namespace meshtrace {

void applyFixedGlState() {
    const GLfloat white[] = {1.0f, 1.0f, 1.0f, 1.0f};
    const GLfloat shininess[] = {50.0f};
    glMaterialfv(GL_FRONT, GL_DIFFUSE, white);
    glMaterialfv(GL_FRONT, GL_SHININESS, shininess);

    // Directional light (w = 0) set under an identity modelview: its direction
    // is fixed in eye space and stays with the viewer while the scene turns.
    const GLfloat lightPosition[] = {3.0f, 3.0f, 3.0f, 0.0f};
    const GLfloat lightDiffuse[] = {1.0f, 1.0f, 1.0f, 0.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, lightPosition);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, lightDiffuse);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);

    glColorMaterial(GL_FRONT, GL_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    glClearColor(0.3f, 0.3f, 0.3f, 0.0f);
    glShadeModel(GL_SMOOTH);

    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glEnable(GL_NORMALIZE);

    glHint(GL_POINT_SMOOTH_HINT, GL_FASTEST);
    glHint(GL_POLYGON_SMOOTH_HINT, GL_FASTEST);
    glHint(GL_LINE_SMOOTH_HINT, GL_FASTEST);
}

namespace {

// The mesh filled by `loadMesh` before the world model's display lists are made, then
// the mesh's seeded view matrices.
template <class LoadMesh>
void populateWith(SceneObjects& scene, LoadMesh&& loadMesh) {
    loadMesh(scene.mesh);
    scene.world.load("Anything will do");

    // Seed the mesh's view matrices with a fixed translation and its inverse;
    // mouse navigation of the world replaces them with the world transform.
    glLoadIdentity();
    glTranslatef(-0.5f, -0.8f, -0.5f);
    Mat4 m;
    glGetFloatv(GL_MODELVIEW_MATRIX, m.m);
    Mat4 n = m;
    invert(n);
    scene.mesh.setViewMatrices(m, n);
}

}  // namespace

void populateScene(SceneObjects& scene, const std::string& meshPath) {
    // A mesh that cannot be read has been reported by the loader; start-up goes on
    // with an empty mesh.
    populateWith(scene, [&](CTavModel& mesh) { mesh.load(meshPath); });
}

void populateScene(SceneObjects& scene, const MeshData& mesh) {
    populateWith(scene, [&](CTavModel& model) { model.upload(mesh); });
}

}  // namespace meshtrace
