// The preview's projections, as the window sets them up (app/reshape.cpp): the
// perspective's vertical field of view and clip planes, and the orthographic box's
// half height (its half width is the view's aspect times it). Shared by the window,
// the framing of a mesh (scene/framing.h) and whatever renders the view as shown.
#pragma once

namespace meshtrace {

inline constexpr double PERSPECTIVE_FOVY = 45.0;  // degrees, gluPerspective's fovy
inline constexpr double NEAR_PLANE = 0.1, FAR_PLANE = 100.0;
inline constexpr double ORTHO_HALF_HEIGHT = 2.0;  // the orthographic box's width follows the view

}  // namespace meshtrace
