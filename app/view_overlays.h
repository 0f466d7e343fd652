// What the window draws over the 3-D view besides the inset: the render frame, the
// colour bar of a heatmap inset, and the legend of the hierarchy's depth colours. Drawn
// through ImGui's background list (over the 3-D frame, under the panel and its
// tooltips); call inside the ImGui frame. Window program only.
#pragma once

#include <cstdint>

#include "app/inset.h"
#include "app/render_frame.h"

namespace meshtrace {

// The frame's colour: a light blue-grey, unlike the grid, the inset's frame, the
// hierarchy's colours and the mesh's, and grey enough that it never reads as the mesh.
inline constexpr unsigned RENDER_FRAME_RGB[3] = {170, 170, 196};

// The frame in a view of viewWidth x viewHeight pixels at the window's top-left; its
// sides beyond the view become arrows at the view's edges, and a caption says so.
// `label` names the render ("200 x 200").
void drawRenderFrame(const RenderFrame& frame, int viewWidth, int viewHeight, const char* label);

// The turbo colour bar beside the inset's picture, 0 at the bottom and `top` at the
// top, labelled with heatmapTicks(top); its title names the measure.
void drawHeatmapBar(const InsetLayout& inset, uint64_t top);

// The colours of the hierarchy's depths 0 ... min(treeDepth, 7) (and the depths that
// share them), at the view's bottom-left; the depths drawn are bright, the others dim.
void drawHierarchyLegend(uint32_t treeDepth, int shownDepth, bool upTo, int viewHeight);

}  // namespace meshtrace
