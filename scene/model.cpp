#include "scene/model.h"

#include <epoxy/gl.h>

namespace meshtrace {

CTavAbsModel::CTavAbsModel()
    : position(makeVec3(0.0f, 0.0f, 0.0f)),
      rotation(makeVec3(0.0f, 0.0f, 0.0f)),
      scale(makeVec3(1.0f, 1.0f, 1.0f)),
      viewMatrix(identityMat4()),
      inverseViewMatrix(identityMat4()),
      material{0.0f, 0.0f, 0.0f, 0.0f} {
    // The matrices and the material get their real values from the shell
    // (setViewMatrices) and the render job (setMaterial); until then they hold
    // defined neutral values rather than whatever the allocation left.
}

void CTavAbsModel::addRotation(float x, float y, float z) {
    rotation.x += x;
    rotation.y += y;
    rotation.z += z;
}

void CTavAbsModel::addTranslation(float x, float y, float z) {
    position.x += x;
    position.y += y;
    position.z += z;
}

void CTavAbsModel::addScale(float x, float y, float z) {
    scale.x += x;
    scale.y += y;
    scale.z += z;
}

void CTavAbsModel::setMaterial(float transparency, float reflectance, float eta, float shininess) {
    material.reflectance = reflectance;
    material.transparency = transparency;
    material.eta = eta;
    material.shininess = shininess;
}

void CTavAbsModel::setViewMatrices(const Mat4& m, const Mat4& inverse) {
    viewMatrix = m;
    inverseViewMatrix = inverse;
}

void CTavAbsModel::resetTransform() {
    position.x = position.y = position.z = 0.0f;
    rotation.x = rotation.y = rotation.z = 0.0f;
    scale.x = scale.y = scale.z = 1.0f;
}

void CTavAbsModel::applyObjectTransform() const {
    // Scale first, then turn about y, then about x, then move; rotation.z is
    // kept by the adders but never applied.
    glTranslatef(position.x, position.y, position.z);
    glRotatef(rotation.x, 1.0f, 0.0f, 0.0f);
    glRotatef(rotation.y, 0.0f, 1.0f, 0.0f);
    glScalef(scale.x, scale.y, scale.z);
}

CTavAbsModel::ExportMatrices CTavAbsModel::applyExportTransform() const {
    applyObjectTransform();
    ExportMatrices e;
    glGetFloatv(GL_MODELVIEW_MATRIX, e.points.m);
    // A singular matrix is only transposed: the object has collapsed, and what its
    // normals become does not matter.
    e.normals = e.points;
    invert(e.normals);
    transpose(e.normals);
    return e;
}

}  // namespace meshtrace
