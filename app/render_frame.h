// "Show render frame": what "Generate" will render, marked over the preview as a
// camera's frame is in 3-D tools.
//
// The tracer's own camera (the default) sees the fixed view window of the render
// settings, -0.5 ... 0.5 at distance 1 (53.13 degrees, square), from the eye, whatever
// the preview shows: in the preview's perspective (45 degrees at the view's shape) that
// window lies beyond the view on every side; in the orthographic preview the window's
// cross-section is marked at the depth of the world's origin (the middle of the floor),
// since a perspective frustum has no one rectangle there. Its image has #x : #y pixels
// over that window (non-square pixels when they differ). With "Render the view" the
// render sees the preview's own projection at the #x : #y shape: the view's full height,
// and as wide as that shape makes it, centred.
//
// Toolkit-free: the frame in the view's normalised coordinates; app/main.cpp draws it.
#pragma once

#include "scene/framing.h"
#include "trace/camera.h"

namespace meshtrace {

struct RenderFrame {
    // In the view's normalised device coordinates: -1 ... 1 spans the view, y upwards.
    double left = -1, right = 1, bottom = -1, top = 1;
    // The sides that lie beyond the view (drawn as marks at its edge, not lost).
    bool beyondLeft() const { return left < -1.0; }
    bool beyondRight() const { return right > 1.0; }
    bool beyondBottom() const { return bottom < -1.0; }
    bool beyondTop() const { return top > 1.0; }
    bool beyondAll() const { return beyondLeft() && beyondRight() && beyondBottom() && beyondTop(); }
};

// The frame of `camera` in the view: the caller passes renderCamera of the request that
// "Generate" would send (trace/render_job.h), the very camera the render job sets up, so
// that the frame and the render take the same numbers. `worldDistance`: the world
// origin's depth in front of the eye (its position's -z), where a view of the other
// projection marks the camera's window.
RenderFrame renderFrame(const CameraWindow& camera, const ViewShape& view, double worldDistance);

}  // namespace meshtrace
