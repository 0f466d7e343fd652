// Writes the scene of a default render as a POV-Ray 3.7 scene, so that the whole-render
// benchmark can time POV-Ray on the same triangles.
//
// Equivalence, and where it cannot be exact:
// - Geometry: the merged eye-space buffers as `mesh2` objects (vertex_vectors,
//   normal_vectors, face_indices; the normals are indexed like the vertices), one for the
//   mesh and one for the 98-face floor. POV-Ray is left-handed, so every z is negated:
//   the camera then looks down +z with +x to the right and +y up, which is the same
//   picture, not a mirror image.
// - Camera: at the origin, `direction <0,0,1>`, `right x`, `up y`: the image plane at
//   distance 1 spans -0.5 ... 0.5 on both axes, the tracer's fixed 53.13 degree field.
// - Light: a point light at (3, 3, 3) (z negated), colour 1, no fading.
// - Colour: the mesh's vertex colours are a linear function of position (file coordinate
//   over the per-axis maximum), so a position-driven pigment gives the same value at every
//   point of a face that the tracer's barycentric interpolation gives.
// - Shading: the tracer's local term (diffuse, Blinn highlight of exponent shininess and
//   strength 5 tinted by the surface colour, scene ambient 0.2 x colour / 10) is weighted
//   by 1 - transparency - reflectance; reflection and transmission are added with their
//   own weights. POV-Ray scales the local term of a transmitting pigment by
//   1 - transmit, so the finish values are divided by that.
// - Depth: `max_trace_level 5` with POV-Ray's default adaptive bailout. POV-Ray counts
//   the primary ray as level 1, so it traces one bounce fewer than the tracer's depth 5
//   and skips very weak rays: both differences favour POV-Ray in a timing comparison.
#pragma once

#include <iosfwd>

#include "bench/compare_scene.h"

namespace meshtrace {

namespace bench {

// Writes the .pov text of `scene` to `out`.
void writePovScene(const ExportedScene& scene, std::ostream& out);

}  // namespace bench

}  // namespace meshtrace
