#pragma once

namespace meshtrace {

// Surface values used by the ray tracer, in stored order. Note that
// CTavAbsModel::setMaterial takes them as transparency, reflectance, eta, shininess.
struct Material {
    float reflectance;
    float transparency;
    float eta;
    float shininess;
};

}  // namespace meshtrace
