// Sizes of the render tests, which shrink under the sanitizers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace meshtrace {

namespace testmesh {

// MESHTRACE_TEST_SCALE, e.g. 0.05; anything outside (0, 1] counts as 1.
inline double testScale() {
    const char* s = std::getenv("MESHTRACE_TEST_SCALE");
    const double v = s ? std::atof(s) : 1.0;
    return v > 0.0 && v <= 1.0 ? v : 1.0;
}

// An image side or a face count: n times the square root of the scale, at least `minimum`.
inline uint32_t scaled(uint32_t n, uint32_t minimum) {
    return std::max(minimum, static_cast<uint32_t>(std::lround(n * std::sqrt(testScale()))));
}

}  // namespace testmesh

}  // namespace meshtrace
