/*
 * Scales an image by one factor for both sides, to fill the view or to sit small in its corner,
 * and gives an all-zero rectangle for an image without pixels.
 */
#include "app/inset.h"

#include <algorithm>
#include <cmath>

namespace meshtrace {

InsetLayout enlargedLayout(int viewWidth, int viewHeight, uint32_t imageWidth, uint32_t imageHeight) {
    InsetLayout l;
    if (imageWidth == 0 || imageHeight == 0) return l;
    // The tighter side decides: 400 x 200 in an 800 x 600 view scales by min(2, 3) = 2, giving 800
    // x 400 at (0, 100).
    const double scale = std::min(std::max(1, viewWidth) / static_cast<double>(imageWidth),
                                  std::max(1, viewHeight) / static_cast<double>(imageHeight));
    l.width = std::max(1, static_cast<int>(std::lround(imageWidth * scale)));
    l.height = std::max(1, static_cast<int>(std::lround(imageHeight * scale)));
    l.x = (viewWidth - l.width) / 2;
    l.y = (viewHeight - l.height) / 2;
    return l;
}

InsetLayout insetLayout(int viewWidth, int viewHeight, uint32_t imageWidth, uint32_t imageHeight) {
    InsetLayout l;
    if (imageWidth == 0 || imageHeight == 0) return l;
    // Integer division, so a 1024 x 768 view gives 256; the minimum of 1 keeps the scale above
    // zero in a tiny view.
    const double box = std::max(1, std::min(viewWidth, viewHeight) / 3);
    const double scale = std::min({box / imageWidth, box / imageHeight, 1.0});
    // Rounded, so that a 400 x 200 render in a 256 box is 256 x 128 exactly.
    l.width = std::max(1, static_cast<int>(std::lround(imageWidth * scale)));
    l.height = std::max(1, static_cast<int>(std::lround(imageHeight * scale)));
    l.x = viewWidth - INSET_MARGIN - l.width;
    l.y = INSET_MARGIN;
    return l;
}

}  // namespace meshtrace
