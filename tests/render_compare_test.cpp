// The pieces of meshtrace-render --compare without a render: the 200 000-face rule,
// the timing lines read back, the share of differing pixels, and the CSV's fields.
#include "tools/render_compare.h"

#include <gtest/gtest.h>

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

TEST(RenderCompare, CsvHasOneRowPerModeWithEmptyFieldsForWhatIsUnknown) {
    std::vector<CompareRow> rows(2);
    rows[0].mode = "brute force";
    rows[0].renderMs = 500;
    rows[0].rays = 1000000;
    rows[0].triangleTestsPerRay = 12.5;
    rows[0].reference = true;
    rows[1].mode = "Embree";
    rows[1].buildMs = 2.25;
    rows[1].renderMs = 4;
    rows[1].rays = 1000000;
    rows[1].bytesPerFace = 64;
    rows[1].differingPercent = 0.125;
    std::ostringstream csv;
    writeCompareCsv(rows, csv);
    // The speed is derived: 1000000 rays in 500 ms are 2 million per second, and in 4 ms 250
    // million. Unset optional values become empty fields, whereas bytes per face and the differing
    // percentage, left untouched in the first row, print as zeros.
    EXPECT_EQ(csv.str(),
              "mode,build_ms,render_ms,mrays_per_s,inner_nodes_per_ray,triangle_tests_per_ray,bytes_per_face,"
              "differing_pixels_percent\n"
              "brute force,,500.000,2.000,,12.500,0.00,0.000\n"
              "Embree,2.250,4.000,250.000,,,64.00,0.125\n");
    std::ostringstream table;
    printCompareTable(rows, table);
    EXPECT_NE(table.str().find("reference"), std::string::npos);
    EXPECT_NE(table.str().find("0.125 %"), std::string::npos);
}
