// Ray construction shared by the accel tests and benchmarks.
#pragma once

#include "accel/ray.h"

namespace meshtrace {

namespace testmesh {

// A camera-style ray: the reciprocal direction filled in, five bounces allowed,
// starting outside every body.
inline Ray makeRay(Vec3 origin, Vec3 direction) {
    Ray r{};
    r.origin = origin;
    r.direction = direction;
    setInverseDirection(r);
    r.depth = 5;
    r.medium = -1;
    return r;
}

}  // namespace testmesh

}  // namespace meshtrace
