// The report of --compare --report, as a reader sees it: the tool writes it for a tiny
// framed mesh whose name holds HTML's special characters, with two ray sets, headless Chromium opens it from the
// folder and takes a screenshot, and the screenshot must show each mode's image and
// heatmap (found pixel block by pixel block), the colour bar, and the chart's bars in the
// modes' colours. Skipped, saying so, where no chromium is on PATH.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/png_read.h"
#include "tests/support/render_tool_run.h"
#include "tests/support/temp_dir.h"
#include "tools/mesh_shapes.h"
#include "trace/embree_scene.h"

using namespace meshtrace;

namespace fs = std::filesystem;

namespace {

using testsupport::PngRgb;
using testsupport::readPngRgb;

struct TempDir : testsupport::TempDir {
    TempDir() : testsupport::TempDir("meshtrace-report") {}
};

// The first of chromium's names found on PATH, or empty.
std::string findChromium() {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return {};
    std::string folders = path;
    for (const char* name : {"chromium", "chromium-browser"}) {
        size_t start = 0;
        while (start <= folders.size()) {
            const size_t colon = folders.find(':', start);
            const std::string folder = folders.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    return {};
}

// Runs chromium headless on `page` into `screenshot`, in a process group of its own that
// is killed (with every child chromium started) should it take more than a minute.
bool screenshotOf(const std::string& chromium, const fs::path& page, const fs::path& screenshot,
                  const fs::path& profile, const fs::path& log) {
    std::vector<std::string> args = {chromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile.string(),
                                     "--hide-scrollbars",
                                     "--force-device-scale-factor=1",
                                     "--window-size=1280,3000",
                                     "--screenshot=" + screenshot.string(),
                                     "file://" + page.string()};
    if (geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");  // Chromium refuses to run as root with it
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        if (!std::freopen("/dev/null", "r", stdin) || !std::freopen(log.c_str(), "w", stdout) ||
            !std::freopen(log.c_str(), "a", stderr))
            _exit(127);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid, SIGKILL);  // helpers it may have left behind
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && fs::exists(screenshot);
}

bool near(const uint8_t* a, const uint8_t* b) {
    for (int k = 0; k < 3; ++k)
        if (std::abs(static_cast<int>(a[k]) - static_cast<int>(b[k])) > 2) return false;
    return true;
}

// Whether `image`, each pixel drawn as a factor x factor block, stands in `shot` with its
// top-left corner at (x, y): every block's centre within 2 of its pixel.
bool imageAt(const PngRgb& shot, const PngRgb& image, uint32_t factor, uint32_t x, uint32_t y) {
    if (image.width == 0 || x + image.width * factor > shot.width || y + image.height * factor > shot.height)
        return false;
    for (uint32_t j = 0; j < image.height; ++j)
        for (uint32_t i = 0; i < image.width; ++i)
            if (!near(&shot.rgb[((size_t{y} + j * factor + factor / 2) * shot.width + x + i * factor + factor / 2) * 3],
                      &image.rgb[(size_t{j} * image.width + i) * 3]))
                return false;
    return true;
}

// Where `image` (as above) stands in `shot`, the topmost and then leftmost place; false
// when nowhere.
bool findImage(const PngRgb& shot, const PngRgb& image, uint32_t factor, uint32_t& atX, uint32_t& atY) {
    for (uint32_t y = 0; y + image.height * factor <= shot.height; ++y)
        for (uint32_t x = 0; x + image.width * factor <= shot.width; ++x)
            if (imageAt(shot, image, factor, x, y)) {
                atX = x;
                atY = y;
                return true;
            }
    return false;
}

// The solid rectangles of exactly `colour` in `shot`, as their widths and heights.
std::vector<std::pair<uint32_t, uint32_t>> rectanglesOf(const PngRgb& shot, const uint8_t colour[3]) {
    std::vector<uint8_t> seen(size_t{shot.width} * shot.height, 0);
    auto is = [&](uint32_t x, uint32_t y) { return near(&shot.rgb[(size_t{y} * shot.width + x) * 3], colour); };
    std::vector<std::pair<uint32_t, uint32_t>> found;
    for (uint32_t y = 0; y < shot.height; ++y) {
        for (uint32_t x = 0; x < shot.width; ++x) {
            if (seen[size_t{y} * shot.width + x] || !is(x, y)) continue;
            uint32_t w = 0, h = 0;
            while (x + w < shot.width && is(x + w, y)) ++w;
            while (y + h < shot.height && is(x, y + h)) ++h;
            for (uint32_t j = 0; j < h; ++j)
                for (uint32_t i = 0; i < w; ++i) seen[size_t{y + j} * shot.width + x + i] = 1;
            found.emplace_back(w, h);
        }
    }
    return found;
}

TEST(CompareReport, ChromiumShowsTheImagesHeatmapsColourBarAndChart) {
    const std::string chromium = findChromium();
    if (chromium.empty()) GTEST_SKIP() << "no chromium on PATH: the report is not opened in a browser";
    TempDir dir;
    // A name with every character HTML treats specially.
    const std::string meshName = "m<b>&'x\".m";
    {
        std::string error;
        ASSERT_TRUE(writeMeshFile((dir.path() / meshName).string(), makeShape(ShapeKind::SPHERE, 2 * 8 * 12, 0), {}, error))
            << error;
    }
    const testsupport::ToolRun r = testsupport::runTool(
        {"--compare", "--fit", "--rays", "primary,shadow", "--runs", "1", "-W", "32", "-H", "24", "-j", "2", "--report",
         "rep", meshName},
        dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Report: rep/index.html\n"), std::string::npos) << r.out;
    const fs::path report = dir.path() / "rep";

    // Self-contained: every src and href names a file of the folder, and the mesh's name
    // is escaped wherever it appears.
    const std::string html = testsupport::readFile(report / "index.html");
    const std::regex reference("(src|href)=\"([^\"]*)\"");
    size_t references = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), reference); it != std::sregex_iterator(); ++it) {
        const std::string target = (*it)[2];
        EXPECT_EQ(target.find(':'), std::string::npos) << target;
        EXPECT_EQ(target.find('/'), std::string::npos) << target;
        EXPECT_TRUE(fs::exists(report / target)) << target;
        ++references;
    }
    EXPECT_GE(references, 4u);
    for (const char* table : {"id=\"render-table\"", "id=\"ray-set-table\"", "id=\"structure-table\""})
        EXPECT_NE(html.find(table), std::string::npos) << table;
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_NE(html.find("m&lt;b&gt;&amp;&#39;x&quot;.m"), std::string::npos);

    const fs::path shotPath = dir.path() / "shot.png";
    ASSERT_TRUE(screenshotOf(chromium, report / "index.html", shotPath, dir.path() / "profile", dir.path() / "chromium.log"))
        << testsupport::readFile(dir.path() / "chromium.log");
    const PngRgb shot = readPngRgb(shotPath);
    ASSERT_GT(shot.width, 0u);

    // Each mode's heatmap, every rendered pixel a block of 8 x 8 (32 x 24 shown 256 pixels
    // wide), and its image 8 pixels to its left (the modes' images are alike; their
    // heatmaps are not).
    for (const std::string mode : {"brute", "bih", "bvh"}) {
        uint32_t heatX = 0, heatY = 0;
        ASSERT_TRUE(findImage(shot, readPngRgb(report / (mode + "-heatmap.png")), 8, heatX, heatY)) << mode << "'s heatmap";
        ASSERT_GE(heatX, 256u + 8u);
        EXPECT_TRUE(imageAt(shot, readPngRgb(report / (mode + ".png")), 8, heatX - 8 - 256, heatY)) << mode << "'s image";
    }
    if (embreeAvailable()) {
        uint32_t x = 0, y = 0;
        EXPECT_TRUE(findImage(shot, readPngRgb(report / "embree.png"), 8, x, y)) << "Embree's image";
        EXPECT_FALSE(fs::exists(report / "embree-heatmap.png")) << "Embree gives no counts";
    }
    // The colour bar, pixel for pixel: turbo from the top of the scale down to 0.
    uint32_t barX = 0, barY = 0;
    EXPECT_TRUE(findImage(shot, readPngRgb(report / "colour-bar.png"), 1, barX, barY)) << "the colour bar";

    // The chart: a bar for every mode's render and ray set (three), 26 pixels wide, in
    // the mode's colour, and the mode's swatch in the legend.
    const struct {
        const char* mode;
        uint8_t colour[3];
    } colours[] = {{"brute", {0x8c, 0x6d, 0x31}}, {"bih", {0xd6, 0x61, 0x6b}}, {"bvh", {0x6b, 0x6e, 0xcf}},
                   {"embree", {0xce, 0x6d, 0xbd}}};
    for (const auto& c : colours) {
        if (std::string(c.mode) == "embree" && !embreeAvailable()) continue;
        size_t bars = 0, swatches = 0;
        for (const auto& [w, h] : rectanglesOf(shot, c.colour)) {
            bars += w == 26 && h >= 2 ? 1 : 0;
            swatches += w == 14 && h == 14 ? 1 : 0;
        }
        EXPECT_EQ(swatches, 1u) << c.mode;
        // Brute force's bar may be too low to see beside the hierarchies'.
        if (std::string(c.mode) != "brute") {
            EXPECT_EQ(bars, 3u) << c.mode << "'s bars";
        }
    }
}

}  // namespace
