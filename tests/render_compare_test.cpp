// The pieces of meshtrace-render --compare without a render: the 200 000-face rule,
// the timing lines read back, the share of differing pixels, the median and spread of
// runs, and the CSV and the tables.
#include "tools/render_compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using namespace meshtrace;

// Checks the helpers behind the comparison with fixed inputs and hand-computed results, so no
// mesh, image or child process is needed. The tests are independent of each other: one for the
// skip rule, one for parsing a render's printed lines, one for comparing two float images, and one
// for formatting result rows as CSV and as a table.
TEST(RenderCompare, BruteForceIsSkippedAboveTwoHundredThousandFacesUnlessForced) {
    struct Case {
        uint64_t faces;
        bool forced, skipped;
    };
    for (const Case c : {Case{0, false, false}, Case{200000, false, false}, Case{200001, false, true},
                         Case{200001, true, false}, Case{50000000, false, true}, Case{50000000, true, false}})
        EXPECT_EQ(bruteForceSkipped(c.faces, c.forced), c.skipped) << c.faces << (c.forced ? " forced" : "");
}

TEST(RenderCompare, TimingLinesAreReadBackWithAndWithoutABuild) {
    const auto bih = parseRenderLines(
        "# of Faces    : 4098\n# of Vertices : 2064\nTime taken to build BIH Tree : 1.5 miliseconds\n"
        "Time taken to render : 9.75 miliseconds\n\n");
    // The label between "build" and the colon differs per structure, yet both must fill buildMs.
    // The second sample also has a time in exponent form, 2e-05.
    ASSERT_TRUE(bih.has_value());
    EXPECT_EQ(bih->faces, 4098u);
    ASSERT_TRUE(bih->buildMs.has_value());
    EXPECT_EQ(*bih->buildMs, 1.5);
    EXPECT_EQ(bih->renderMs, 9.75);
    const auto embree = parseRenderLines(
        "# of Faces    : 7\n# of Vertices : 9\nTime taken to build Embree scene : 2e-05 miliseconds\n"
        "Time taken to render : 3 miliseconds\n\n");
    ASSERT_TRUE(embree.has_value());
    EXPECT_EQ(*embree->buildMs, 2e-05);
    const auto brute = parseRenderLines("# of Faces    : 12\n# of Vertices : 8\nTime taken to render : 467.1 miliseconds\n");
    ASSERT_TRUE(brute.has_value());
    EXPECT_FALSE(brute->buildMs.has_value());
    EXPECT_FALSE(parseRenderLines("# of Faces    : 12\n# of Vertices : 8\n").has_value()) << "the preview's lines";
}

TEST(RenderCompare, PixelsDifferWhenAChannelIsMoreThanOneStepOf255Apart) {
    const float step = 1.0f / 255.0f;
    const std::vector<float> a = {0, 0, 0, 0.5f, 0.5f, 0.5f, 1, 1, 1, 0.2f, 0.2f, 0.2f};
    const std::vector<float> b = {0, 0, step, 0.5f, 0.5f + 2 * step, 0.5f, 1, 1, 1, 0.2f, 0.2f, 0.3f};
    // Of four pixels, the first is exactly one step apart and does not count, the second is two
    // steps apart in green, the third is equal, and the fourth differs by 0.1, about 25 steps, in
    // blue. Two of four give 0.5.
    EXPECT_DOUBLE_EQ(differingShare(a.data(), b.data(), 4), 0.5);
    EXPECT_DOUBLE_EQ(differingShare(a.data(), a.data(), 4), 0.0);
}

// Rays differ when their faces or their distances' bits do: one unit in the last place
// counts, two misses agree, and so do two NaN distances of the same bits.
TEST(RenderCompare, RaysDifferByFaceOrByTheBitsOfTheirDistance) {
    const float inf = INFINITY, nan = std::nanf("");
    const float oneUlp = std::nextafter(2.0f, 3.0f);
    const std::vector<float> tA = {1.0f, 2.0f, inf, 3.0f, nan, 0.5f};
    const std::vector<float> tB = {1.0f, oneUlp, inf, 3.0f, nan, 0.5f};
    const std::vector<int32_t> faceA = {4, 7, -1, 9, -1, 2};
    const std::vector<int32_t> faceB = {4, 7, -1, 8, -1, -1};
    EXPECT_DOUBLE_EQ(differingHitShare(tA.data(), faceA.data(), tB.data(), faceB.data(), 6), 3.0 / 6.0);
    EXPECT_DOUBLE_EQ(differingHitShare(tA.data(), faceA.data(), tA.data(), faceA.data(), 6), 0.0);
    const std::vector<uint8_t> a = {0, 1, 1, 0}, b = {0, 1, 0, 1};
    EXPECT_DOUBLE_EQ(differingBlockerShare(a.data(), b.data(), 4), 0.5);
    EXPECT_DOUBLE_EQ(differingBlockerShare(a.data(), b.data(), 0), 0.0);
}

TEST(RenderCompare, MedianAndSpreadOfRuns) {
    struct Case {
        std::vector<double> runs;
        double median, spread;
    };
    for (const Case& c : {Case{{}, 0.0, 0.0}, Case{{4.0}, 4.0, 0.0}, Case{{5.0, 1.0, 3.0}, 3.0, 2.0},
                          Case{{2.0, 8.0, 4.0, 6.0}, 5.0, 3.0}, Case{{7.0, 7.0, 9.0}, 7.0, 1.0}}) {
        const Timing t = timingOf(c.runs);
        EXPECT_DOUBLE_EQ(t.median, c.median) << c.runs.size() << " runs";
        EXPECT_DOUBLE_EQ(t.spread, c.spread) << c.runs.size() << " runs";
    }
}

// The CSV keeps every row, render rows then ray-set rows, with the earlier versions' first
// eight columns in their places, empty fields for what is unknown, and each row with its
// mode's structure.
TEST(RenderCompare, CsvKeepsEveryRowWithEmptyFieldsForWhatIsUnknown) {
    CompareTables t;
    t.faces = 1000;
    t.runs = 3;
    t.renders.resize(2);
    t.renders[0].mode = "brute force";
    t.renders[0].renderMs = {500, 4};
    t.renders[0].mraysPerSecond = {2, 0.5};
    t.renders[0].rays = 1000000;
    t.renders[0].triangleTestsPerRay = 12.5;
    t.renders[0].reference = true;
    t.renders[1].mode = "Embree";
    t.renders[1].buildMs = Timing{2.25, 0.125};
    t.renders[1].renderMs = {4, 0};
    t.renders[1].mraysPerSecond = {250, 1};
    t.renders[1].rays = 1000000;
    t.renders[1].bytesPerFace = 64;
    t.renders[1].differingPercent = 0.125;
    RaySetRow shadow;
    shadow.mode = "BVH";
    shadow.raySet = "shadow";
    shadow.rays = 4096;
    shadow.castMs = {2, 0.5};
    shadow.mraysPerSecond = {2.048, 0.1};
    shadow.innerNodesPerRay = 3.5;
    shadow.leavesPerRay = 1.25;
    shadow.triangleTestsPerRay = 9;
    shadow.differingPercent = 0.0;
    t.raySets = {shadow};
    TreeStats tree;
    tree.nodes = 10;
    tree.leaves = 40;
    tree.depth = 3;
    tree.meanFacesPerLeaf = 25;
    tree.maxFacesPerLeaf = 8;
    t.structures = {{"brute force", std::nullopt, 0.0, 1000.0}, {"Embree", std::nullopt, 64.0, std::nullopt},
                    {"BVH", tree, 33.5, 9.75}};
    std::ostringstream csv;
    writeCompareCsv(t, csv);
    EXPECT_EQ(csv.str(),
              "mode,build_ms,render_ms,mrays_per_s,inner_nodes_per_ray,triangle_tests_per_ray,bytes_per_face,"
              "differing_pixels_percent,rays,ray_count,leaves_per_ray,cast_ms,differing_rays_percent,runs,"
              "build_ms_spread,render_ms_spread,cast_ms_spread,mrays_per_s_spread,tree_inner_nodes,tree_leaves,"
              "tree_depth,mean_faces_per_leaf,max_faces_per_leaf,sah_cost\n"
              "brute force,,500.000,2.000,,12.500,0.00,0.000,render,1000000,,,,3,,4.000,,0.500,,,,,,1000.000\n"
              "Embree,2.250,4.000,250.000,,,64.00,0.125,render,1000000,,,,3,0.125,0.000,,1.000,,,,,,\n"
              "BVH,,,2.048,3.500,9.000,33.50,,shadow,4096,1.250,2.000,0.000,3,,,0.500,0.100,10,40,3,"
              "25.000,8,9.750\n");
    std::ostringstream table;
    printCompareTables(t, table);
    for (const char* part : {"reference", "0.125 %", "500.00 \u00b14.00", "\nBVH          shadow        4096 ",
                             "SAH cost", "  9.75\n", "median of 3 runs"})
        EXPECT_NE(table.str().find(part), std::string::npos) << part << "\n" << table.str();
}

// The progress line of a long compare: the mode, the step, the rows, and the time the
// mode (or the ray set) still needs at the pace so far, in seconds or, from two minutes,
// in minutes.
TEST(RenderCompare, ProgressSaysTheModeTheStepTheRowsAndTheTimeLeft) {
    auto state = [](int run, uint32_t rowsDone, double seconds, std::optional<double> timed) {
        CompareProgressState s;
        s.mode = "BVH";
        s.modeIndex = 1;
        s.modeCount = 4;
        s.run = run;
        s.runs = 3;
        s.rows = 200;
        s.rowsDone = rowsDone;
        s.runSeconds = seconds;
        s.timedRunSeconds = timed;
        return s;
    };
    CompareProgressState cast = state(0, 0, 1.0, std::nullopt);
    cast.mode = "BIH";
    cast.modeIndex = 0;
    cast.modeCount = 3;
    cast.raySet = "shadow";
    cast.setIndex = 1;
    cast.setCount = 4;
    CompareProgressState timedCast = cast;
    timedCast.run = 2;
    timedCast.timedRunSeconds = 4.0;
    const struct {
        CompareProgressState state;
        const char* text;
    } cases[] = {
        {state(0, 0, 0.5, std::nullopt), "compare: BVH (mode 2 of 4), counted run: 0 of 200 rows"},
        // Half the rows in 2 s: 2 s more, and two more runs at the pace of this one.
        {state(1, 100, 2.0, std::nullopt),
         "compare: BVH (mode 2 of 4), timed run 1 of 3: 100 of 200 rows, about 10 s left for BVH"},
        // The counted run: three timed runs still to come.
        {state(0, 50, 1.0, std::nullopt),
         "compare: BVH (mode 2 of 4), counted run: 50 of 200 rows, about 15 s left for BVH"},
        // A timed run done took 2 s: the one left after this one is reckoned at that.
        {state(2, 100, 1.0, 2.0),
         "compare: BVH (mode 2 of 4), timed run 2 of 3: 100 of 200 rows, about 3 s left for BVH"},
        {state(0, 1, 1.0, std::nullopt),
         "compare: BVH (mode 2 of 4), counted run: 1 of 200 rows, about 13 min left for BVH"},
        {cast, "compare: BIH (mode 1 of 3), shadow rays (set 2 of 4), counted cast"},
        {timedCast,
         "compare: BIH (mode 1 of 3), shadow rays (set 2 of 4), timed cast 2 of 3, about 7 s left for these rays"},
    };
    for (const auto& c : cases) EXPECT_EQ(compareProgressText(c.state), c.text);
}
