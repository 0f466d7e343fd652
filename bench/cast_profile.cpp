// meshtrace-cast-profile: one thread's casting of the project's four ray sets through
// the BVH, the BIH and Embree 3, on one eye-space scene, for measuring changes to the
// descents and the leaf test (timings alternate between the structures; --once casts
// each set once, for callgrind; --counts prints the counting queries' work per ray).
//
// The scene is an OBJ of eye-space triangles as `meshtrace-render --export-obj` writes
// it (for a framed mesh: `--fit`, or `--world-scale 20` for the whole-render figure):
// "v x y z" and "f a b c" lines, eye at the origin. The ray sets are trace/ray_sets.h's
// (primary and diffuse closest hits, shadow and ao first blockers) of a W x H render of
// that scene with the default light. Before any figure, every ray's answer is compared
// with Embree's (hit or miss and the distance within 1e-4 relative; blocked or not):
// the share that agrees is printed.
//
// Usage: meshtrace-cast-profile SCENE.obj [-W 512] [-H 512] [--runs 5] [--sets a,b]
//        [--structures bvh,bih,embree] [--once] [--counts] [--lanes 4|8] [--bvh-leaf 8] [--bih-budget 32]
//        [--seed 1]
#include <embree3/rtcore.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "accel/bih_build.h"
#include "accel/bih_traverse.h"
#include "accel/bvh_build.h"
#include "accel/bvh_traverse.h"
#include "accel/ray.h"
#include "bench/bench_timing.h"
#include "bench/embree_bench_scene.h"
#include "scene/trace_records.h"
#include "trace/ray_sets.h"
#include "trace/render_context.h"

namespace meshtrace {

namespace {

// The defaults are a full run, with four ray sets, three structures, five timed runs and a 512 x
// 512 image. The names in sets and structures are kept as typed: makeSets checks the set names,
// and the cast lambda in run compares the structure names.
struct Options {
    std::string scene;
    uint32_t width = 512, height = 512;
    int runs = 5;
    // No option sets this. It is the time each timed run should at least last, and run divides it
    // by the time of one cast to get the repeat count.
    double minSeconds = 0.2;
    std::vector<std::string> sets{"primary", "shadow", "ao", "diffuse"};
    std::vector<std::string> structures{"bvh", "bih", "embree"};
    bool once = false;
    bool counts = false;  // print the counting queries' per-ray work
    // Goes unchanged into packetLanes of both the BVH and the BIH view, and is 0 when --lanes is
    // not given. Embree's casts do not depend on it.
    uint32_t lanes = 0;
    uint32_t bvhLeaf = 8;  // the BVH build's largest leaf
    uint32_t bihBudget = BIH_BYTES_PER_FACE_BUDGET;  // the BIH's bytes per face with its corner copy
    uint64_t seed = 1;
};

// Splits at commas and keeps empty items in the middle, so "a,,b" gives "a", "" and "b". A
// trailing comma adds nothing, and an empty string gives an empty list.
std::vector<std::string> splitList(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string item; std::getline(in, item, ',');) out.push_back(item);
    return out;
}

// Fills o from the command line and returns false when the usage text should be shown: for an
// unknown option, a second scene path, or a size or run count that fails the last check.
bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument whatever it looks like and moves i past it. At the end of the
        // line it gives "", which the number parsers read as 0, so a trailing -W, -H or --runs is
        // turned down by the check at the end.
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "-W") {
            o.width = static_cast<uint32_t>(std::atoi(value().c_str()));
        } else if (a == "-H") {
            o.height = static_cast<uint32_t>(std::atoi(value().c_str()));
        } else if (a == "--runs") {
            o.runs = std::atoi(value().c_str());
        } else if (a == "--sets") {
            o.sets = splitList(value());
        } else if (a == "--structures") {
            o.structures = splitList(value());
        } else if (a == "--counts") {
            o.counts = true;
        } else if (a == "--once") {
            o.once = true;
        } else if (a == "--lanes") {
            o.lanes = static_cast<uint32_t>(std::atoi(value().c_str()));
        } else if (a == "--bvh-leaf") {
            o.bvhLeaf = static_cast<uint32_t>(std::atoi(value().c_str()));
        } else if (a == "--bih-budget") {
            o.bihBudget = static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 10));
        } else if (a == "--seed") {
            o.seed = std::strtoull(value().c_str(), nullptr, 10);
        } else if (!a.empty() && a[0] != '-' && o.scene.empty()) {
            o.scene = a;
        } else {
            return false;
        }
    }
    // Text that is not a number also reads as 0 and is caught here for the three values tested.
    // Later code divides by the number of runs' medians and by the ray count, so at least one run
    // and one pixel are required.
    return !o.scene.empty() && o.width > 0 && o.height > 0 && o.runs > 0;
}

struct Scene {
    std::vector<TraceVertex> vertices;
    std::vector<TraceFace> faces;
};

// Appends to s and returns false when the file cannot be opened or holds no face. Vertices without
// faces therefore count as unreadable.
bool readObj(const std::string& path, Scene& s) {
    std::ifstream in(path);
    if (!in) return false;
    for (std::string line; std::getline(in, line);) {
        // Only one-letter tags followed by a space get through, so "vn 0 0 1" is not taken for a
        // vertex: its second character is 'n'.
        if (line.size() < 2 || line[1] != ' ') continue;
        std::istringstream fields(line.substr(2));
        if (line[0] == 'v') {
            TraceVertex v{};
            fields >> v.position.x >> v.position.y >> v.position.z;
            s.vertices.push_back(v);
        } else if (line[0] == 'f') {
            TraceFace f{};
            for (uint32_t& k : f.vertexIndex) {
                std::string corner;
                fields >> corner;
                // OBJ indices start at 1 and ours at 0. strtoul stops at the first character that
                // is not a digit, so a corner written "12/3/4" reads as 12 and becomes index 11.
                k = static_cast<uint32_t>(std::strtoul(corner.c_str(), nullptr, 10) - 1);
            }
            // Every face gets the same material, since none is read from the file.
            f.material = Material{0.0f, 0.0f, 1.0f, 20.0f};
            s.faces.push_back(f);
        }
    }
    return !s.faces.empty();
}

// One set of rays: origins, directions and ranges, and which query it is.
struct Rays {
    std::string name;
    // Chooses the query for the whole set: true asks only whether something blocks the ray, false
    // asks for the closest hit. It also decides what the numbers in Answers mean.
    bool occlusion = false;
    // These two arrays and the two below run in parallel: entry i of each belongs to ray i. add
    // extends all four together, and size() relies on that by looking at origin alone.
    std::vector<Vec3> origin, direction;
    std::vector<float> tnear, tfar;
    size_t size() const { return origin.size(); }
    void add(const Vec3& o, const Vec3& d, float lo, float hi) {
        origin.push_back(o);
        direction.push_back(d);
        tnear.push_back(lo);
        tfar.push_back(hi);
    }
};

// Answers of one structure over one set: t (-1 for a miss; for occlusion 1 or 0).
using Answers = std::vector<float>;

// Builds the ray anew from the arrays on each call. castOurs calls it inside its loops, so the
// inverse direction is part of the time measured for our structures.
inline Ray rayOf(const Rays& s, size_t i) {
    Ray r{};
    r.origin = s.origin[i];
    r.direction = s.direction[i];
    setInverseDirection(r);
    return r;
}

// What the counting queries did over the set, per ray.
template <class View, class Stats>
void printCounts(const char* name, const View& view, const Rays& s) {
    // The sums run over the whole set and are divided once at the end. Each ray has a Stats object
    // of its own, so what it adds is its own work and not a running total.
    double inner = 0, leaves = 0, tests = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        Stats st;
        if (s.occlusion) {
            occludedWithStats(view, rayOf(s, i), s.tnear[i], s.tfar[i], NO_FACE, st);
        } else {
            uint32_t face = 0;
            HitRecord hit{0, 0, 0, s.tfar[i]};
            findClosestHitWithStats(view, rayOf(s, i), s.tnear[i], face, hit, st);
        }
        inner += st.innerNodes;
        leaves += st.leaves;
        tests += st.faceTests;
    }
    const double n = static_cast<double>(s.size());
    std::printf("  %-7s per ray: %.2f inner nodes, %.2f leaves, %.2f face tests\n", name, inner / n, leaves / n,
                tests / n);
}

template <class View>
__attribute__((noinline)) void castOurs(const View& view, const Rays& s, Answers& out, int repeats) {
    // out must already hold n entries, as it is written by index. Each repeat overwrites the same
    // entries with the answers to the same rays, so the repeat count changes the time taken and
    // not the result.
    const size_t n = s.size();
    for (int rep = 0; rep < repeats; ++rep) {
        if (s.occlusion) {
            for (size_t i = 0; i < n; ++i) {
                out[i] = occluded(view, rayOf(s, i), s.tnear[i], s.tfar[i], NO_FACE) ? 1.0f : 0.0f;
            }
        } else {
            for (size_t i = 0; i < n; ++i) {
                uint32_t face = 0;
                // The record starts with the ray's far limit and is made anew for each ray, so a
                // hit found by one ray cannot shorten the next. Its t is read only when the query
                // reports a hit; otherwise the answer is -1.
                HitRecord hit{0, 0, 0, s.tfar[i]};
                out[i] = findClosestHit(view, rayOf(s, i), s.tnear[i], face, hit) ? hit.t : -1.0f;
            }
        }
    }
}

__attribute__((noinline)) void castEmbree(RTCScene scene, const Rays& s, Answers& out, int repeats) {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    const size_t n = s.size();
    for (int rep = 0; rep < repeats; ++rep) {
        for (size_t i = 0; i < n; ++i) {
            // Filled again for each ray because both queries write to it: a hit shortens tfar, and
            // a blocked ray has it overwritten. Reusing the record without resetting it would
            // change the next query.
            RTCRayHit rh;
            rh.ray.org_x = s.origin[i].x;
            rh.ray.org_y = s.origin[i].y;
            rh.ray.org_z = s.origin[i].z;
            rh.ray.dir_x = s.direction[i].x;
            rh.ray.dir_y = s.direction[i].y;
            rh.ray.dir_z = s.direction[i].z;
            rh.ray.tnear = s.tnear[i];
            rh.ray.tfar = s.tfar[i];
            rh.ray.time = 0.0f;
            rh.ray.mask = 0xFFFFFFFFu;
            rh.ray.id = 0;
            rh.ray.flags = 0;
            if (s.occlusion) {
                rtcOccluded1(scene, &context, &rh.ray);
                // rtcOccluded1 sets tfar to minus infinity when something blocks the ray and
                // leaves it alone otherwise, so the sign tells the two apart.
                out[i] = rh.ray.tfar < 0.0f ? 1.0f : 0.0f;
            } else {
                // Embree writes the hit fields only when it finds one. The invalid id must be in
                // place beforehand, or a miss could not be told from a hit afterwards.
                rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
                rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
                rtcIntersect1(scene, &context, &rh);
                out[i] = rh.hit.geomID != RTC_INVALID_GEOMETRY_ID ? rh.ray.tfar : -1.0f;
            }
        }
    }
}

// The project's ray sets (trace/ray_sets.h) of the scene at the options' image size,
// with the default light, as the benchmark casts them.
std::vector<Rays> makeSets(const Options& o, const Scene& scene) {
    std::vector<TraceFace> faces = scene.faces;  // the source's BVH build reorders its own copy
    // The context holds bare pointers into scene.vertices and faces. Both must stay alive and
    // unmoved while source is in use, which is why faces is declared before it.
    RenderContext context;
    context.vertices = scene.vertices.data();
    context.faces = faces.data();
    context.settings.vertexCount = static_cast<uint32_t>(scene.vertices.size());
    context.settings.faceCount = static_cast<uint32_t>(faces.size());
    context.settings.imageWidth = o.width;
    context.settings.imageHeight = o.height;
    Result<RaySetSource> source = RaySetSource::make(context, 1);
    if (!source) {
        std::cerr << "meshtrace-cast-profile: " << source.error() << '\n';
        std::exit(1);
    }
    std::vector<Rays> chosen;
    for (const std::string& name : o.sets) {
        // Option parsing accepts any set name, so this is where an unknown one ends the program,
        // with the same status 2 as a usage error.
        const std::optional<RaySetKind> kind = raySetNamed(name);
        if (!kind) {
            std::cerr << "meshtrace-cast-profile: no ray set \"" << name << "\"\n";
            std::exit(2);
        }
        const RaySet set = source.value().make(*kind, o.seed, 1);
        Rays out{name, !set.closestHit(), {}, {}, {}, {}};
        for (size_t i = 0; i < set.size(); ++i) {
            // Origins lie originStride floats apart, while directions are packed three to a ray.
            // With a stride of 3, ray 2 reads floats 6 to 8 of both arrays; with a stride of 0,
            // each ray would read the same origin. The values are copied into out, so the returned
            // sets do not depend on source or set.
            const float* org = set.origins.data() + i * set.originStride;
            const float* dir = set.directions.data() + 3 * i;
            out.add(makeVec3(org[0], org[1], org[2]), makeVec3(dir[0], dir[1], dir[2]), set.tnear[i], set.tfar[i]);
        }
        chosen.push_back(std::move(out));
    }
    return chosen;
}

using bench::Clock;
using bench::median;
using bench::secondsSince;

// Returns 0 after printing the figures, 1 when the scene cannot be read and 2 for bad usage.
// makeSets can also end the program itself, with 1 or 2.
int run(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::cerr << "usage: meshtrace-cast-profile SCENE.obj [-W N] [-H N] [--runs N]"
                     " [--sets primary,shadow,ao,diffuse] [--structures bvh,bih,embree] [--once] [--counts]"
                     " [--lanes 4|8] [--bvh-leaf N] [--bih-budget B] [--seed N]\n";
        return 2;
    }
    Scene scene;
    if (!readObj(o.scene, scene)) {
        std::cerr << "meshtrace-cast-profile: cannot read \"" << o.scene << "\" as an OBJ of triangles\n";
        return 1;
    }
    // Each structure over its own copy of the faces (the builds reorder them); the answers
    // compared are distances and blocked flags, which need no face order.
    Scene bvhScene = scene, bihScene = scene;
    BvhBuildInput bin;
    bin.vertices = bvhScene.vertices.data();
    bin.vertexCount = static_cast<uint32_t>(bvhScene.vertices.size());
    bin.faces = bvhScene.faces.data();
    bin.faceCount = static_cast<uint32_t>(bvhScene.faces.size());
    bin.maxLeafFaces = o.bvhLeaf;
    const BvhTree bvhTree = buildBvh(bin);
    // The view is made after the build because it needs the faces in the order the build left
    // them. It is given the addresses of arrays in bvhScene, which is not changed from here on.
    BvhView bvh = makeBvhView(bvhTree, bvhScene.vertices.data(), bvhScene.faces.data());
    bvh.packetLanes = o.lanes;
    BihBuildInput iin;
    iin.vertices = bihScene.vertices.data();
    iin.vertexCount = static_cast<uint32_t>(bihScene.vertices.size());
    iin.faces = bihScene.faces.data();
    iin.faceCount = static_cast<uint32_t>(bihScene.faces.size());
    // The leaf size and depth limits are fixed here; of the BIH's build settings, only the byte
    // budget comes from the command line.
    iin.maxTrianglesInLeaf = 3;
    iin.maxBihDepth = 20;
    iin.bytesPerFaceBudget = o.bihBudget;
    const BihTree bihTree = buildBih(iin);
    BihView bih = makeBihView(bihTree, bihScene.vertices.data(), bihScene.faces.data());
    bih.packetLanes = o.lanes;

    RTCDevice device = bench::newBenchDevice(1, "meshtrace-cast-profile");
    RTCScene embree = bench::makeEmbreeScene(device, scene.vertices.data(), scene.vertices.size(),
                                             scene.faces.data(), scene.faces.size());
    // Embree builds its structure in this call, and a scene must be committed before rays are cast
    // into it. It works on scene itself, whose faces stay in file order because our two builds
    // reorder copies.
    rtcCommitScene(embree);

    if (o.counts) {
        size_t slots = 0, leaves = 0, leafFaces = 0, inner = 0;
        for (const BvhNode& node : bvhTree.nodes) {
            for (uint32_t k = 0; k < BVH_WIDTH; ++k) {
                // A slot with faces is a leaf, one without faces but with a nonzero child is an
                // inner child, and the rest are counted as empty. For example, 100 nodes with 500
                // leaves and 99 inner children have 599 used slots, printed as 5.99 per node.
                if (node.faceCount[k] > 0) {
                    ++leaves;
                    leafFaces += node.faceCount[k];
                    ++slots;
                } else if (node.child[k] != 0) {
                    ++inner;
                    ++slots;
                }
            }
        }
        std::printf("BVH: %zu nodes, %.2f used slots per node, %zu leaves of %.2f faces on average, %zu inner "
                    "children\n",
                    bvhTree.nodes.size(), static_cast<double>(slots) / static_cast<double>(bvhTree.nodes.size()),
                    leaves,
                    static_cast<double>(leafFaces) / static_cast<double>(leaves), inner);
    }
    const std::vector<Rays> sets = makeSets(o, scene);
    std::printf("scene %s: %zu faces; BVH %.1f bytes per face; BIH %.1f bytes per face (%s corner copy); %u x %u "
                "primary rays\n",
                o.scene.c_str(), scene.faces.size(),
                static_cast<double>(bvhTree.bytes()) / static_cast<double>(scene.faces.size()),
                static_cast<double>(bihTree.bytes()) / static_cast<double>(scene.faces.size()),
                bihTree.leafGeometry.empty() ? "no" : "with its", o.width, o.height);
    for (const Rays& s : sets) {
        auto cast = [&](const std::string& structure, Answers& out, int repeats) {
            if (structure == "bvh") castOurs(bvh, s, out, repeats);
            if (structure == "bih") castOurs(bih, s, out, repeats);
            if (structure == "embree") castEmbree(embree, s, out, repeats);
        };
        // Counting covers the BVH and the BIH whatever --structures says, and moves on to the next
        // set before any timing. It therefore also takes precedence over --once.
        if (o.counts) {
            std::printf("%-8s %zu rays\n", s.name.c_str(), s.size());
            printCounts<BvhView, BvhTraversalStats>("bvh", bvh, s);
            printCounts<BihView, BihDescentStats>("bih", bih, s);
            continue;
        }
        std::vector<Answers> answers(o.structures.size(), Answers(s.size()));
        // This first cast supplies the answers compared below. With --once it is the only one, so
        // a profile holds a single pass of each structure over each set.
        for (size_t k = 0; k < o.structures.size(); ++k) cast(o.structures[k], answers[k], 1);
        if (o.once) {
            std::printf("%-8s %zu rays cast once\n", s.name.c_str(), s.size());
            continue;
        }
        // Agreement with Embree, when it is among the structures.
        const auto e = std::find(o.structures.begin(), o.structures.end(), "embree");
        std::string agreement;
        if (e != o.structures.end()) {
            const Answers& ref = answers[static_cast<size_t>(e - o.structures.begin())];
            for (size_t k = 0; k < o.structures.size(); ++k) {
                size_t agree = 0;
                for (size_t i = 0; i < s.size(); ++i) {
                    const float a = answers[k][i], b = ref[i];
                    // Both must be misses, or both not, and then differ by at most 1e-4 of the
                    // larger. Distances 10 and 10.0005 agree, as 0.0005 is below about 0.001. The
                    // same test serves occlusion, whose answers are never negative: 1 against 0
                    // differs by 1 and fails, while 0 against 0 passes.
                    agree += (a < 0) == (b < 0) && (a < 0 || std::fabs(a - b) <= 1e-4f * std::max(a, b)) ? 1 : 0;
                }
                char buf[64];
                std::snprintf(buf, sizeof buf, " %s %.4f", o.structures[k].c_str(),
                              static_cast<double>(agree) / static_cast<double>(s.size()));
                agreement += buf;
            }
        }
        // Alternating timed runs, each long enough to last minSeconds.
        std::vector<int> repeats;
        for (size_t k = 0; k < o.structures.size(); ++k) {
            const auto t = Clock::now();
            cast(o.structures[k], answers[k], 1);
            // One cast is timed to choose the count: at 0.03 s, 0.2 / 0.03 is 6.67, rounded up to
            // 7 repeats. The floor of 1e-6 s avoids a division by zero, and a cast slower than
            // minSeconds still gets one repeat.
            repeats.push_back(std::max(1, static_cast<int>(std::ceil(o.minSeconds / std::max(secondsSince(t), 1e-6)))));
        }
        std::vector<std::vector<double>> seconds(o.structures.size());
        for (int r = 0; r < o.runs; ++r) {
            // The structures take turns within a run, so a slow spell of the machine tends to fall
            // on all of them, and the ratios below compare times from the same run. Dividing by
            // the repeats gives seconds per pass over the set.
            for (size_t k = 0; k < o.structures.size(); ++k) {
                const auto t = Clock::now();
                cast(o.structures[k], answers[k], repeats[k]);
                seconds[k].push_back(secondsSince(t) / repeats[k]);
            }
        }
        std::printf("%-8s %8zu rays; agreement with Embree:%s\n", s.name.c_str(), s.size(), agreement.c_str());
        for (size_t k = 0; k < o.structures.size(); ++k) {
            std::string ratio;
            if (e != o.structures.end()) {
                const size_t ek = static_cast<size_t>(e - o.structures.begin());
                std::vector<double> ratios;
                // Embree's time over this structure's, so 2 means twice as fast as Embree, and
                // Embree's own row shows 1. The median is taken over the per-run ratios and can
                // differ slightly from the ratio of the printed speeds.
                for (int r = 0; r < o.runs; ++r) ratios.push_back(seconds[ek][r] / seconds[k][r]);
                char buf[64];
                std::snprintf(buf, sizeof buf, "  %.3f x Embree", median(ratios));
                ratio = buf;
            }
            // Rays per pass over the median seconds per pass, in millions: 262144 rays in 0.05 s
            // print as 5.24.
            std::printf("  %-7s %8.2f Mrays/s%s\n", o.structures[k].c_str(),
                        static_cast<double>(s.size()) / median(seconds[k]) * 1e-6, ratio.c_str());
        }
    }
    rtcReleaseScene(embree);
    rtcReleaseDevice(device);
    return 0;
}

}  // namespace

}  // namespace meshtrace

int main(int argc, char** argv) { return meshtrace::run(argc, argv); }
