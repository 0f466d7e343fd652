// Handing text to another program, as the window's "Copy" hands the Log to xclip: the
// program gets every byte, and one that goes away without reading (or is not there)
// is a failed copy, not the end of the window.
#include "app/desktop_clipboard.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/temp_dir.h"

using namespace meshtrace;

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// More than a pipe holds (64 KiB on Linux), so that a reader that has gone is met.
std::string longText() {
    std::string text;
    for (int line = 0; text.size() < (1u << 20); ++line) text += "log line " + std::to_string(line) + "\n";
    return text;
}

TEST(DesktopClipboard, TheProgramGetsTheTextAndOneThatCannotTakeItIsAFailedCopy) {
    testsupport::TempDir dir("meshtrace-clipboard");
    const std::string text = longText();
    const std::string copy = (dir.path() / "copy.txt").string();
    EXPECT_TRUE(sendToProgram({"sh", "-c", "cat > \"$0\"", copy}, text));
    EXPECT_EQ(readFile(copy), text);

    // Gone before reading: the writes meet a broken pipe, which must not end this process.
    EXPECT_FALSE(sendToProgram({"true"}, text));
    EXPECT_FALSE(sendToProgram({"sh", "-c", "head -c 10 > /dev/null"}, text));
    // Not installed, or failing.
    EXPECT_FALSE(sendToProgram({"meshtrace-no-such-program"}, text));
    EXPECT_FALSE(sendToProgram({"false"}, ""));
    EXPECT_FALSE(sendToProgram({}, text));
}

}  // namespace
