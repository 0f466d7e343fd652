// Framing a mesh in the view: what "Fit view", the Home key and the tools' --fit do.
//
// The mesh is framed through its own transform, so the floor, its grid and the axes
// gizmo keep their size on screen:
//   - the mesh keeps its rotation and gets a uniform scale;
//   - it stands on the floor, centred over the world's origin: its lowest point, as
//     its rotation and scale place it, lies on the world's y = 0 plane, and the
//     middle of its box in x and z on the world's y axis;
//   - the world keeps its rotation and its scale, and the distance of its origin in
//     front of the eye (the start's 5 when the origin is not between the clip
//     planes); only its x and y move, so that the mesh is centred in the view;
//   - the scale makes the mesh fill FRAMED_SHARE of the view's height, or of its
//     width where the mesh would otherwise be wider than that.
// Centred means the projected extent is symmetric about the view's middle, worked
// out in the projection itself (in perspective the near side of a mesh looks larger
// than its far side, so the middle of its box is not the middle on screen).
//
// Keeping the world's distance is what keeps the floor's size: moving the world
// nearer or farther would grow or shrink the grid and the gizmo, and scaling the
// world instead would make the gizmo a large cone in front of a small mesh.
//
// No OpenGL: the transforms are the ones applyObjectTransform builds, worked out
// here (objectMatrix), so that the headless tools, the benchmark and the Python
// module frame a mesh exactly as the window does (frameMeshModel alone reads a
// model's vertices back from its buffer).
#pragma once

#include <cstddef>

#include "scene/mat4.h"
#include "scene/model.h"
#include "scene/preview_projection.h"
#include "scene/vec3.h"

namespace meshtrace {

// The start-up window's 3-D view: 1024 x 768 less the 250-pixel panel.
inline constexpr double START_VIEW_ASPECT = 774.0 / 768.0;

// The projection the mesh is framed for: the window's projection switch and the 3-D
// view's width / height.
struct ViewShape {
    bool perspective = true;
    double aspect = START_VIEW_ASPECT;
};

// The share of the view's height (or width) the framed mesh fills.
inline constexpr double FRAMED_SHARE = 0.8;

// The world's distance in front of the eye at start-up (its position's -z).
inline constexpr double START_WORLD_DISTANCE = 5.0;

struct MeshFraming {
    float meshScale;    // the mesh's uniform scale
    Vec3 meshPosition;  // the mesh's position in the world's frame
    Vec3 worldPosition; // the world's position (z as it was, or -START_WORLD_DISTANCE)
};

// The framing of the `count` points `xyz` (object space of `mesh`: its vertices, or
// the corners of their box) under `world`'s rotation and scale and `mesh`'s rotation;
// the mesh's own position and scale are replaced, so framing does not depend on them.
// False, with `out` untouched, for an empty mesh, a single point (or points that show
// no extent in the view), a point that is not finite, or a result that is not finite
// (a world scaled to zero, say). Runs in O(count): the extremes in the view lie on
// the convex hull of the points as the view sees them, which is all the search reads.
bool frameMesh(const CTavAbsModel& world, const CTavAbsModel& mesh, const float* xyz, size_t count,
               const ViewShape& view, MeshFraming& out);

// The framing of a mesh model as "Fit view" and the tools' --fit read it: every vertex,
// read back from the model's buffer (the one step here that reads OpenGL), or the eight
// corners of its extent where the buffer cannot be read. False as frameMesh, and for a
// model without vertices.
bool frameMeshModel(const CTavAbsModel& world, CTavModel& mesh, const ViewShape& view, MeshFraming& out);

// Sets the poses and gives the mesh the world's view matrices (objectMatrix(world) and
// its inverse), as the end of a drag of the world does, so that moving the mesh
// afterwards follows the screen. A singular world leaves the mesh's matrices as they
// were.
void applyMeshFraming(const MeshFraming& f, CTavAbsModel& world, CTavAbsModel& mesh);

// The matrix applyObjectTransform multiplies onto the GL matrix: translate by the
// position, turn about x, about y, scale; computed in float without GL.
Mat4 objectMatrix(const CTavAbsModel& model);

}  // namespace meshtrace
