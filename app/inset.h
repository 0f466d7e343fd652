// The rendered-image inset in the top-right corner of the 3-D view: where it goes
// (pure, testable) and its drawing (window program only).
#pragma once

#include <cstdint>

namespace meshtrace {

// Distance of the inset from the view's top and right edges, and the height kept
// for its one-line caption under the picture, in pixels.
inline constexpr int INSET_MARGIN = 10;
inline constexpr int INSET_CAPTION_HEIGHT = 18;

// The picture's rectangle in view pixels, origin at the view's top-left corner,
// y downwards. It keeps the image's aspect inside a square of a third of the
// view's shorter side and is never larger than the image itself (a small render
// is shown pixel for pixel); at least 1 x 1 for any image.
struct InsetLayout {
    int x = 0, y = 0, width = 0, height = 0;
};
InsetLayout insetLayout(int viewWidth, int viewHeight, uint32_t imageWidth, uint32_t imageHeight);

// The last render enlarged to the 3-D view: the largest rectangle of the image's
// shape inside the view, centred, at least 1 x 1 for any image.
InsetLayout enlargedLayout(int viewWidth, int viewHeight, uint32_t imageWidth, uint32_t imageHeight);

// Whether view pixel (x, y) (origin top-left, y downwards) lies on the picture.
inline bool layoutContains(const InsetLayout& l, int x, int y) {
    return x >= l.x && x < l.x + l.width && y >= l.y && y < l.y + l.height;
}

// Draws the inset's picture and frame over the finished 3-D frame (view of
// viewWidth x viewHeight pixels at the window's bottom-left). Restores the GL
// state and matrices it changes. `stale`: the scene changed since the render.
void drawInset(unsigned texture, const InsetLayout& layout, int viewWidth, int viewHeight, bool stale);
// The caption under the picture; call inside the ImGui frame.
void drawInsetCaption(const char* caption, const InsetLayout& layout, bool stale);
// The enlarged render: the picture alone on the cleared view, nearest-neighbour, so
// that each rendered pixel shows as a block; the texture keeps its own filter.
void drawEnlarged(unsigned texture, const InsetLayout& layout, int viewWidth, int viewHeight);
// Its caption in the view's top-left corner; call inside the ImGui frame.
void drawEnlargedCaption(const char* caption);

}  // namespace meshtrace
