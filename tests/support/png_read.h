// An 8-bit RGB PNG read back with libpng, for tests that check what a writer produced.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

namespace meshtrace {

namespace testsupport {

// Its size and bytes, top row of the file first.
struct PngRgb {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// The file as 8-bit RGB; a file libpng cannot read is a test failure and gives an empty image.
inline PngRgb readPngRgb(const std::filesystem::path& path) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    PngRgb out;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        ADD_FAILURE() << "cannot read " << path << ": " << png.message;
        return out;
    }
    png.format = PNG_FORMAT_RGB;
    out.width = png.width;
    out.height = png.height;
    out.rgb.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, out.rgb.data(), 0, nullptr)) ADD_FAILURE() << png.message;
    return out;
}

}  // namespace testsupport

}  // namespace meshtrace
