// What a counted render measures: the work of every ray it casts, by kind (primary,
// shadow, secondary: refracted and reflected), and per pixel (all rays of the pixel);
// the heatmap of the per-pixel cost and the table of averages per ray.
//
// The work of a ray is what its query through the mode's structure did: inner nodes
// whose children it tested, leaves whose faces it tested, and triangle tests (the faces
// of those leaves). Brute force visits no nodes: each face it tests is a triangle test.
// Embree reports none of these: a counted Embree render counts rays only.
//
// The counted render is the same render, compiled apart from the uncounted one (the
// casters, the shading and the pixel loop take the counting as a template flag), so a
// render that asks for no counts runs code with no counter in it. Its image is the
// uncounted image, bit for bit; every count is the same for any thread count.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "trace/colour.h"

namespace meshtrace {

// The work of the rays of one kind, summed.
struct RayWork {
    uint64_t rays = 0;
    uint64_t innerNodes = 0;
    uint64_t leaves = 0;
    uint64_t triangleTests = 0;

    RayWork& operator+=(const RayWork& other) {
        rays += other.rays;
        innerNodes += other.innerNodes;
        leaves += other.leaves;
        triangleTests += other.triangleTests;
        return *this;
    }
};

// The work of one pixel's rays, by kind.
struct PixelWork {
    RayWork primary, shadow, secondary;

    PixelWork& operator+=(const PixelWork& other) {
        primary += other.primary;
        shadow += other.shadow;
        secondary += other.secondary;
        return *this;
    }

    RayWork total() const {
        RayWork all = primary;
        all += shadow;
        all += secondary;
        return all;
    }
};

// What a counted render measured: the work of its rays by kind, summed over the image
// (the PixelWork base), and the rest below.
struct RenderCost : PixelWork {
    // Whether the mode counts nodes, leaves and triangle tests (false for Embree and for
    // a render that counted nothing: the preview); rays are counted in every traced mode.
    bool structureCounted = false;
    // Whether the mode has nodes and leaves (false for brute force).
    bool hasNodes = false;
    // Bytes of the mode's structure: BIH nodes and leaf geometry, BVH nodes and leaf
    // geometry (BihTree::bytes, BvhTree::bytes), or what Embree's device allocated for the
    // scene (embreeSceneBytes); 0 for brute force.
    uint64_t structureBytes = 0;
    uint32_t width = 0, height = 0;
    // Per pixel (row i, column j at i * width + j, row 0 at the bottom, as the image):
    // inner nodes plus triangle tests of all the pixel's rays, the heatmap's measure.
    std::vector<uint64_t> pixelCost;
};

// The measure of a pixel's cost in the heatmap: inner nodes visited plus triangle tests.
inline uint64_t pixelCostMeasure(const RayWork& work) { return work.innerNodes + work.triangleTests; }

// The turbo colour map (Mikhailov, Google AI, 2019) at x in [0, 1] (clamped), by its
// published polynomial approximation: dark blue at 0 through green and yellow to dark red
// at 1.
Colour turboColour(float x);

// The false-colour image of the per-pixel cost: width x height x 3 floats, in the image's
// layout (row 0 at the bottom), linear from 0 (turboColour(0)) to `top` (turboColour(1)),
// the largest pixel cost (0 when no pixel cost anything: then every pixel is at 0).
std::vector<float> costHeatmap(const RenderCost& cost, uint64_t& top);

// The table of averages per ray, headed with `modeName`, by kind and for all rays: rays,
// then inner nodes, leaves and triangle tests per ray ("-" where the mode has no such
// count), and noCountsLine() after it for a mode that gives none.
void printRayStats(const RenderCost& cost, const std::string& modeName, std::ostream& out);

// "W/ Embree: Embree gives no counts of inner nodes, leaves or triangle tests".
std::string noCountsLine();

}  // namespace meshtrace
