// The ray sets: worked by hand on a wall that fills the view, the primary set against the
// pixel loop's own rays, the cosine distribution, and the same sets for every thread
// count and a given seed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/support/render_context_scene.h"
#include "tests/support/test_meshes.h"
#include "trace/ray_sets.h"
#include "trace/renderers.h"
#include "trace/shading.h"

using namespace meshtrace;

namespace {

using testmesh::TraceMesh;

// A wall at z = -2 over x, y in [-2, 2], two faces: the view window (-0.5 .. 0.5 at
// z = -1) sees only the wall, so every primary ray hits it, at t = 2.
TraceMesh wall() {
    TraceMesh m;
    m.vertices.push_back(testmesh::makeVertex(-2, -2, -2));
    m.vertices.push_back(testmesh::makeVertex(2, -2, -2));
    m.vertices.push_back(testmesh::makeVertex(2, 2, -2));
    m.vertices.push_back(testmesh::makeVertex(-2, 2, -2));
    testmesh::addFace(m, 0, 1, 2, testmesh::opaqueMaterial());
    testmesh::addFace(m, 0, 2, 3, testmesh::opaqueMaterial());
    return m;
}

RaySetSource sourceOf(TraceMesh& mesh, uint32_t width, uint32_t height, uint32_t threads) {
    RenderContext context = testmesh::renderContextOf(mesh);
    context.settings.imageWidth = width;
    context.settings.imageHeight = height;
    Result<RaySetSource> source = RaySetSource::make(context, threads);
    EXPECT_TRUE(source.ok()) << source.error();
    return std::move(source).value();
}

Vec3 at(const std::vector<float>& v, size_t i) { return makeVec3(v[3 * i], v[3 * i + 1], v[3 * i + 2]); }

TEST(RaySets, Names) {
    for (RaySetKind k : ALL_RAY_SETS) EXPECT_EQ(raySetNamed(raySetName(k)), k);
    EXPECT_FALSE(raySetNamed("all").has_value());
    EXPECT_TRUE(raySetIsClosestHit(RaySetKind::primary));
    EXPECT_TRUE(raySetIsClosestHit(RaySetKind::diffuse));
    EXPECT_FALSE(raySetIsClosestHit(RaySetKind::shadow));
    EXPECT_FALSE(raySetIsClosestHit(RaySetKind::ao));
}

// The wall, 8 x 6 pixels, the default light at (3, 3, 3). By hand: the scene box is
// 4 x 4 x 0, its diagonal 4 sqrt(2), which is also the scene's size (the largest
// coordinate is 2); the offset is 2^-14 of it and the ao length a tenth of it; every hit
// point is 2 d for the pixel's direction d, moved along the wall's normal turned towards
// the eye, (0, 0, 1).
TEST(RaySets, WorkedByHandOnAWallThatFillsTheView) {
    TraceMesh mesh = wall();
    const RaySetSource source = sourceOf(mesh, 8, 6, 1);
    const double size = 4.0 * std::sqrt(2.0);
    EXPECT_FLOAT_EQ(source.secondaryOffset(), static_cast<float>(size * 0x1p-14));
    EXPECT_FLOAT_EQ(source.aoLength(), static_cast<float>(size / 10.0));
    ASSERT_EQ(source.primaryHits(), 48u);
    const float offset = source.secondaryOffset();
    const Vec3 light = makeVec3(3, 3, 3);

    const RaySet primary = source.make(RaySetKind::primary, 1);
    ASSERT_EQ(primary.size(), 48u);
    EXPECT_EQ(primary.originStride, 0u);
    for (size_t k = 0; k < 48; ++k) {
        EXPECT_EQ(primary.pixel[k], k);
        EXPECT_EQ(source.primaryT()[k], 2.0f) << k;
        EXPECT_TRUE(source.primaryFace()[k] == 0 || source.primaryFace()[k] == 1) << k;
    }

    const RaySet shadow = source.make(RaySetKind::shadow, 1);
    const RaySet ao = source.make(RaySetKind::ao, 1);
    const RaySet diffuse = source.make(RaySetKind::diffuse, 1);
    ASSERT_EQ(shadow.size(), 48u);
    ASSERT_EQ(ao.size(), 48u * AO_RAYS_PER_HIT);
    ASSERT_EQ(diffuse.size(), 48u);
    for (size_t k = 0; k < 48; ++k) {
        const Vec3 d = at(primary.directions, k);
        const Vec3 origin = at(shadow.origins, k);
        EXPECT_EQ(origin.x, 2.0f * d.x);
        EXPECT_EQ(origin.y, 2.0f * d.y);
        EXPECT_FLOAT_EQ(origin.z, -2.0f + offset);
        // The shadow ray: t = 1 is the light, and it ends the offset short of it.
        const Vec3 toLight = at(shadow.directions, k);
        EXPECT_FLOAT_EQ(origin.x + toLight.x, 3.0f);
        EXPECT_FLOAT_EQ(origin.z + toLight.z, 3.0f);
        const Vec3 end = origin + shadow.tfar[k] * toLight;
        EXPECT_NEAR(length(light - end), offset, 1e-6) << k;
        EXPECT_EQ(shadow.tnear[k], 0.0f);
        EXPECT_EQ(shadow.pixel[k], k);
        // Every secondary ray starts at the same point; ao rays are unit vectors of the
        // stated length inside the hemisphere, diffuse ones unbounded.
        for (uint32_t s = 0; s < AO_RAYS_PER_HIT; ++s) {
            const size_t r = k * AO_RAYS_PER_HIT + s;
            EXPECT_EQ(std::memcmp(&ao.origins[3 * r], &shadow.origins[3 * k], 3 * sizeof(float)), 0);
            const Vec3 a = at(ao.directions, r);
            EXPECT_NEAR(length(a), 1.0f, 1e-6f);
            EXPECT_GT(a.z, 0.0f);
            EXPECT_EQ(ao.tfar[r], source.aoLength());
            EXPECT_EQ(ao.pixel[r], k);
        }
        const Vec3 b = at(diffuse.directions, k);
        EXPECT_NEAR(length(b), 1.0f, 1e-6f);
        EXPECT_GT(b.z, 0.0f);
        EXPECT_EQ(diffuse.tfar[k], INFINITY);
    }
}

// Pixels that miss give no secondary rays; the rest keep their pixel. The wall moved to
// x in [0.6, 4.6]: of the 10 columns, whose rays meet z = -2 at x = 2 (-0.45 + 0.1 j),
// the last two (x = 0.7, 0.9) see it.
TEST(RaySets, MissesGiveNoSecondaryRays) {
    TraceMesh mesh = wall();
    testmesh::translate(mesh, 2.6f, 0.0f, 0.0f);
    const RaySetSource source = sourceOf(mesh, 10, 4, 2);
    const RaySet shadow = source.make(RaySetKind::shadow, 3);
    ASSERT_EQ(source.primaryHits(), 8u);
    ASSERT_EQ(shadow.size(), 8u);
    const RaySet ao = source.make(RaySetKind::ao, 3);
    ASSERT_EQ(ao.size(), 8u * AO_RAYS_PER_HIT);
    for (size_t r = 0; r < shadow.size(); ++r) {
        const uint32_t pixel = shadow.pixel[r];
        EXPECT_GE(pixel % 10, 8u) << pixel;
        EXPECT_GE(source.primaryFace()[pixel], 0);
        EXPECT_EQ(ao.pixel[r * AO_RAYS_PER_HIT + AO_RAYS_PER_HIT - 1], pixel);
    }
}

// The primary set is the pixel loop's rays, bit for bit (a non-square image, a view
// window that is not centred).
TEST(RaySets, PrimaryRaysAreThePixelLoops) {
    TraceMesh mesh = wall();
    RenderContext context = testmesh::renderContextOf(mesh);
    context.settings.imageWidth = 37;
    context.settings.imageHeight = 23;
    context.settings.viewLeft = -0.7f;
    context.settings.viewTop = 0.3f;
    Result<RaySet> set = makeRaySet(RaySetKind::primary, context, 0, 3);
    ASSERT_TRUE(set.ok());
    const RenderSettings& s = context.settings;
    const float dx = (s.viewRight - s.viewLeft) / static_cast<float>(s.imageWidth);
    const float dy = (s.viewTop - s.viewBottom) / static_cast<float>(s.imageHeight);
    std::vector<float> image(37 * 23 * 3);
    renderRows(s, image.data(), dx, dy, dx / 2.0f, dy / 2.0f, false,
               [](const Ray& ray) { return Colour{ray.direction.x, ray.direction.y, ray.direction.z}; });
    EXPECT_EQ(std::memcmp(image.data(), set.value().directions.data(), image.size() * sizeof(float)), 0);
    EXPECT_EQ(set.value().tfar[0], TRACE_FAR_LIMIT);

    // Orthographic: one origin per ray, on its pixel, and the pixel loop's directions.
    context.settings.projection = CameraProjection::orthographic;
    Result<RaySet> parallel = makeRaySet(RaySetKind::primary, context, 0, 3);
    ASSERT_TRUE(parallel.ok());
    std::vector<float> origins(37 * 23 * 3), directions(37 * 23 * 3);
    renderRows(s, origins.data(), dx, dy, dx / 2.0f, dy / 2.0f, false,
               [](const Ray& ray) { return Colour{ray.origin.x, ray.origin.y, ray.origin.z}; });
    renderRows(s, directions.data(), dx, dy, dx / 2.0f, dy / 2.0f, false,
               [](const Ray& ray) { return Colour{ray.direction.x, ray.direction.y, ray.direction.z}; });
    EXPECT_EQ(parallel.value().originStride, 3u);
    ASSERT_EQ(parallel.value().origins.size(), origins.size());
    EXPECT_EQ(std::memcmp(origins.data(), parallel.value().origins.data(), origins.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(directions.data(), parallel.value().directions.data(), directions.size() * sizeof(float)), 0);
    EXPECT_EQ(parallel.value().directions[2], -1.0f);
    EXPECT_EQ(parallel.value().origins[3 * 36], image[3 * 36]);  // the same x as the perspective ray's
}

// Cosine-distributed over the hemisphere: the mean cosine to the normal is 2/3 (a
// uniform hemisphere would give 1/2), and the azimuth is uniform.
TEST(RaySets, AmbientOcclusionRaysAreCosineDistributed) {
    TraceMesh mesh = wall();
    const RaySetSource source = sourceOf(mesh, 64, 64, 2);
    const RaySet ao = source.make(RaySetKind::ao, 42, 2);
    double sumZ = 0, sumX = 0, sumY = 0, below30 = 0;
    for (size_t r = 0; r < ao.size(); ++r) {
        const Vec3 d = at(ao.directions, r);
        sumX += d.x, sumY += d.y, sumZ += d.z;
        below30 += d.z < 0.5 ? 1 : 0;  // cos < 1/2: within 30 degrees of the wall
    }
    const double n = static_cast<double>(ao.size());
    EXPECT_NEAR(sumZ / n, 2.0 / 3.0, 0.005);
    EXPECT_NEAR(sumX / n, 0.0, 0.01);
    EXPECT_NEAR(sumY / n, 0.0, 0.01);
    EXPECT_NEAR(below30 / n, 0.25, 0.01);  // cos^2 is uniform for a cosine density: P(cos^2 < 1/4) = 1/4
}

bool sameSet(const RaySet& a, const RaySet& b) {
    auto same = [](const auto& x, const auto& y) {
        return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(x[0])) == 0);
    };
    return a.kind == b.kind && a.originStride == b.originStride && same(a.origins, b.origins) &&
           same(a.directions, b.directions) && same(a.tnear, b.tnear) && same(a.tfar, b.tfar) && same(a.pixel, b.pixel);
}

TEST(RaySets, SameSetsForEveryThreadCountAndSeed) {
    TraceMesh mesh = testmesh::renderScene(3000, 2);
    const RaySetSource one = sourceOf(mesh, 40, 30, 1);
    const RaySetSource many = sourceOf(mesh, 40, 30, 4);
    for (RaySetKind k : ALL_RAY_SETS) {
        const RaySet a = one.make(k, 7, 1);
        EXPECT_TRUE(sameSet(a, many.make(k, 7, 4))) << raySetName(k);
        EXPECT_TRUE(sameSet(a, one.make(k, 7, 3))) << raySetName(k);
        // Another seed moves the random directions only.
        const RaySet other = one.make(k, 8, 1);
        const bool random = k == RaySetKind::ao || k == RaySetKind::diffuse;
        EXPECT_EQ(sameSet(a, other), !random) << raySetName(k);
        EXPECT_TRUE(std::memcmp(a.origins.data(), other.origins.data(), a.origins.size() * sizeof(float)) == 0);
    }
}

}  // namespace
