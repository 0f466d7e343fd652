// Writers of a rendered float image (imageWidth x imageHeight x 3 floats, row 0 at the
// bottom of the view): the time-stamped PNG snapshot, a PNG at a given path, and the
// unclamped float image as PFM.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "scene/result.h"

namespace meshtrace {

// One channel's byte: above 1 -> 255, otherwise v * 255 truncated toward zero; values
// that are not above 0 (negative, zero, NaN) -> 0. So 1.0 -> 255, 0.5 -> 127, 0.999 -> 254.
inline uint8_t channelByte(float v) {
    if (v > 1.0f) return 255;
    if (!(v > 0.0f)) return 0;
    return static_cast<uint8_t>(v * 255.0f);
}

// The byte image: same pixels, same order and layout (row 0 still first).
std::vector<uint8_t> toBytes(const float* image, uint32_t width, uint32_t height);

// The writers return the file written, or the reason it was not: the system's (the
// strerror of a refused open or write), the PNG encoder's, or the size check's.
using Written = Result<std::filesystem::path>;

// "YYYYMMDDhhmmss" from a local broken-down time (year with %d, the rest two digits).
std::string snapshotStem(const std::tm& localTime);

// Writes an 8-bit RGB PNG, top row of the view first. Never replaces an existing file
// when `exclusive` is set (the call then fails with EEXIST).
Written writePng(const std::filesystem::path& path, const float* image, uint32_t width, uint32_t height,
                 bool exclusive = false);

// Writes a PNG named `stem`.png into `folder`, creating the folder when missing. When
// that name is taken (a second render in the same second), `stem`-2.png, `stem`-3.png,
// ... is used instead; an existing file is never replaced. A failure's reason names the
// folder or the file.
Written saveSnapshotIn(const std::filesystem::path& folder, const std::string& stem, const float* image,
                       uint32_t width, uint32_t height);

// The render job's snapshot: shots/YYYYMMDDhhmmss.png from the current local time,
// relative to the working directory. On failure prints the path and the reason as one
// line on `err`.
Written saveSnapshot(const float* image, uint32_t width, uint32_t height, std::ostream& err);

// PFM ("PF", width height, scale -1.0 for little-endian), floats unchanged, rows bottom
// first, which is the image's own order.
Written writePfm(const std::filesystem::path& path, const float* image, uint32_t width, uint32_t height);

}  // namespace meshtrace
