// Snapshot writer: the byte rule, the orientation in the file (read back with libpng),
// the time-stamped name, the suffix on a collision, folder creation, failures, and PFM.
#include "trace/snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/png_read.h"
#include "tests/support/temp_dir.h"

using namespace meshtrace;

namespace fs = std::filesystem;

using testsupport::PngRgb;
using testsupport::readPngRgb;

namespace {

// A fresh folder per test, removed afterwards.
class TempDir : public ::testing::Test {
protected:
    // Must stay above dir: members are initialised in declaration order, and dir is taken from
    // folder.path().
    testsupport::TempDir folder{"meshtrace-snapshot"};
    const fs::path dir = folder.path();
};

struct ByteCase {
    const char* name;
    float value;
    uint8_t expected;
};

// The expected bytes follow value * 255 with the fraction dropped: 0.5 gives 127.5 and so 127,
// 0.999 gives 254.745 and so 254, and 0.3 gives 76.5 and so 76, where rounding would give 77. The
// pair 0.0039 (0.9945) and 0.004 (1.02) brackets the first step above black.
TEST(ChannelByte, TruncatesClampsAndZeroesWhatIsNotPositive) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const ByteCase cases[] = {
        {"one", 1.0f, 255},          {"half", 0.5f, 127},        {"0.999", 0.999f, 254},
        {"zero", 0.0f, 0},           {"highlight", 1.5f, 255},   {"just above one", 1.0000001f, 255},
        {"negative", -0.25f, 0},     {"tiny negative", -1e-30f, 0}, {"NaN", nan, 0},
        {"+inf", inf, 255},          {"-inf", -inf, 0},          {"below one step", 0.0039f, 0},
        {"one step", 0.004f, 1},     {"0.3 grey", 0.3f, 76},
    };
    // Both sides are cast to int so that a failure prints them as numbers; uint8_t is a character
    // type to the stream.
    for (const ByteCase& c : cases)
        EXPECT_EQ(static_cast<int>(channelByte(c.value)), static_cast<int>(c.expected)) << c.name;
}

TEST(SnapshotStem, YearMonthDayHourMinuteSecondWithoutSeparators) {
    struct Case {
        int year, month, day, hour, minute, second;
        const char* expected;
    };
    const Case cases[] = {
        {2008, 3, 5, 14, 7, 9, "20080305140709"},
        {2024, 1, 31, 0, 0, 0, "20240131000000"},
        {1999, 12, 1, 23, 59, 59, "19991201235959"},
    };
    for (const Case& c : cases) {
        std::tm t{};
        // std::tm counts years from 1900 and months from 0, so March 2008 is stored as 108 and 2.
        // The stem has to undo both offsets and pad each field to two digits, giving "200803".
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        EXPECT_EQ(snapshotStem(t), c.expected);
    }
}

TEST_F(TempDir, PngHoldsTheTopRowOfTheViewFirstWithTheByteRule) {
    // 3 x 2 image; row 0 (the bottom of the view) is red-ish, row 1 (the top) blue-ish.
    const float image[] = {
        1.0f, 0.0f, 0.0f,   0.5f, -1.0f, 2.0f,   0.999f, 0.25f, 0.0f,  // row 0, bottom
        0.0f, 0.0f, 1.0f,   0.1f, 0.2f, 0.3f,    1.0f, 1.0f, 1.0f,     // row 1, top
    };
    const fs::path path = dir / "out.png";
    const Written r = writePng(path, image, 3, 2);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), path);
    const PngRgb png = readPngRgb(path);
    ASSERT_EQ(png.width, 3u);
    ASSERT_EQ(png.height, 2u);
    // The two rows trade places while the pixels within a row keep their order from left to right.
    // The values cover clamping (-1.0 to 0, 2.0 to 255) and truncation (0.1 * 255 = 25.5 to 25,
    // 0.25 * 255 = 63.75 to 63).
    const std::vector<uint8_t> expected = {
        0, 0, 255,   25, 51, 76,    255, 255, 255,  // file row 0 = top of the view
        255, 0, 0,   127, 0, 255,   254, 63, 0,     // file row 1 = bottom
    };
    EXPECT_EQ(png.rgb, expected);
}

TEST_F(TempDir, GeometryInTheLowerHalfOfTheViewIsInTheLowerHalfOfThePicture) {
    const uint32_t w = 4, h = 6;
    // Starts as grey 0.3 everywhere; the loop then turns rows 0 to 2, the bottom of the view,
    // white. In the file, rows 0 to 2 must therefore be grey (76) and rows 3 to 5 white.
    std::vector<float> image(w * h * 3, 0.3f);
    for (uint32_t i = 0; i < h / 2; ++i)
        for (uint32_t j = 0; j < w * 3; ++j) image[i * w * 3 + j] = 1.0f;
    ASSERT_TRUE(writePng(dir / "half.png", image.data(), w, h).ok());
    const PngRgb png = readPngRgb(dir / "half.png");
    // The size has to be asserted before the loops below index into the pixels.
    ASSERT_EQ(png.rgb.size(), size_t{w} * h * 3);
    for (uint32_t row = 0; row < h; ++row) {
        const uint8_t expected = row < h / 2 ? 76 : 255;
        for (uint32_t j = 0; j < w * 3; ++j) ASSERT_EQ(png.rgb[row * w * 3 + j], expected) << "file row " << row;
    }
}

// The same stem is saved three times, so the result does not depend on the clock. The first name
// has no suffix and counting starts at -2.
TEST_F(TempDir, CreatesTheFolderAndNeverReplacesAFileOfTheSameSecond) {
    const float first[] = {1.0f, 1.0f, 1.0f};
    const float second[] = {0.0f, 0.0f, 0.0f};
    const fs::path shots = dir / "shots";
    ASSERT_FALSE(fs::exists(shots));
    const Written a = saveSnapshotIn(shots, "20080305140709", first, 1, 1);
    const Written b = saveSnapshotIn(shots, "20080305140709", second, 1, 1);
    const Written c = saveSnapshotIn(shots, "20080305140709", second, 1, 1);
    ASSERT_TRUE(a.ok() && b.ok() && c.ok()) << a.error() << b.error() << c.error();
    EXPECT_EQ(a.value(), shots / "20080305140709.png");
    EXPECT_EQ(b.value(), shots / "20080305140709-2.png");
    EXPECT_EQ(c.value(), shots / "20080305140709-3.png");
    // Reading the first file after all three saves shows that it kept its white pixel; the later
    // ones are black, so an overwrite would be visible. The parentheses around the vector keep the
    // macro from splitting its braces at the commas.
    EXPECT_EQ(readPngRgb(a.value()).rgb, (std::vector<uint8_t>{255, 255, 255}));
    EXPECT_EQ(readPngRgb(b.value()).rgb, (std::vector<uint8_t>{0, 0, 0}));
}

TEST_F(TempDir, UnwritableFolderFailsWithPathAndReason) {
    // A folder below a regular file can be neither created nor written, even by root.
    std::ofstream(dir / "plain-file") << "x";
    const float pixel[] = {0.5f, 0.5f, 0.5f};
    const Written inFolder = saveSnapshotIn(dir / "plain-file" / "shots", "20080305140709", pixel, 1, 1);
    EXPECT_FALSE(inFolder.ok());
    EXPECT_NE(inFolder.error().find("plain-file"), std::string::npos) << inFolder.error();

    const Written atPath = writePng(dir / "plain-file" / "x.png", pixel, 1, 1);
    EXPECT_FALSE(atPath.ok());
    // The error of writePng is the bare system reason, compared whole, whereas the error of
    // saveSnapshotIn above also has to name the path.
    EXPECT_EQ(atPath.error(), std::strerror(ENOTDIR));

    // A zero width must be refused with a reason and must not leave an empty file behind.
    const Written empty = writePng(dir / "empty.png", pixel, 0, 1);
    EXPECT_FALSE(empty.ok());
    EXPECT_FALSE(empty.error().empty());
    EXPECT_FALSE(fs::exists(dir / "empty.png"));
}

TEST_F(TempDir, SaveSnapshotWritesIntoShotsOfTheWorkingDirectory) {
    // saveSnapshot takes no folder, so the test moves the working directory, which is shared by
    // the whole process.
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    const float pixel[] = {0.2f, 0.4f, 0.6f};
    std::ostringstream err;
    const Written r = saveSnapshot(pixel, 1, 1, err);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(err.str().empty());
    const fs::path written = r.value();
    EXPECT_EQ(written.parent_path(), fs::path("shots"));
    const std::string stem = written.stem().string();
    // The name comes from the current time, so only its shape can be checked: four digits for the
    // year and two for each of the five other fields. The folder is new, so no collision suffix is
    // expected.
    EXPECT_EQ(stem.size(), 14u) << stem;
    EXPECT_EQ(stem.find_first_not_of("0123456789"), std::string::npos) << stem;
    EXPECT_EQ(written.extension(), ".png");

    // "shots" as a plain file: the failure names the path and the reason on one line.
    fs::remove_all(dir / "shots");
    // The temporary stream is closed at the end of this statement, so the file exists before the
    // next save.
    std::ofstream(dir / "shots") << "not a folder";
    std::ostringstream err2;
    const Written bad = saveSnapshot(pixel, 1, 1, err2);
    // Has to come after the second save, which looks for "shots" relative to the working
    // directory.
    fs::current_path(previous);
    EXPECT_FALSE(bad.ok());
    const std::string message = err2.str();
    EXPECT_NE(message.find("shots"), std::string::npos) << message;
    EXPECT_NE(message.find(bad.error()), std::string::npos) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
}

TEST_F(TempDir, PfmKeepsTheFloatsUnchangedRowsBottomFirst) {
    const float image[] = {1.5f, -0.25f, 0.0f, 0.1f, 0.2f, 0.3f};  // 1 x 2: bottom, then top
    const fs::path path = dir / "img.pfm";
    ASSERT_TRUE(writePfm(path, image, 1, 2).ok());
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "PF" marks a colour image, and the negative scale says that the floats are little-endian.
    const std::string header = "PF\n1 2\n-1.0\n";
    // 12 header bytes plus 6 floats of 4 bytes make 36. Asserting this first keeps the memcmp
    // below inside the bytes read.
    ASSERT_EQ(bytes.size(), header.size() + sizeof image);
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    EXPECT_EQ(std::memcmp(bytes.data() + header.size(), image, sizeof image), 0);
}

}  // namespace
