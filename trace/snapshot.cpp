/*
 * Turns a float image into a PNG or PFM file and reports either the path or a reason for failure.
 * Every PNG goes through pngAttempt, which checks the size, converts to bytes, opens, encodes,
 * then flushes and closes. Snapshots wrap it in a loop that tries the next name while the current
 * one is taken. Inside, results travel as Attempt, whose errno drives that loop; the public
 * functions reduce it to Written. The PFM writer shares only the size check and the open.
 */
#include "trace/snapshot.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <system_error>

#include "trace/renderers.h"

namespace meshtrace {

namespace {

// The writers accept what allocateImage can make (below MAX_IMAGE_FLOATS floats), which
// keeps every byte count inside 32 bits.
std::string checkSize(uint32_t width, uint32_t height) {
    // The returned text is the reason for refusal; an empty string means the size is accepted.
    if (width == 0 || height == 0) return "the image is empty (" + std::to_string(width) + " x " + std::to_string(height) + ")";
    // Widening comes before the multiplication: in 32 bits, 65536 x 65536 would wrap to 0 and
    // pass.
    if (uint64_t{width} * height * 3 >= MAX_IMAGE_FLOATS) return "the image is too large";
    return {};
}

// Opens `path` for writing; with `exclusive`, fails when the file exists.
FILE* openForWriting(const std::filesystem::path& path, bool exclusive, int& error) {
    // O_EXCL makes the existence test and the creation one atomic step, so two processes cannot
    // both claim a name. Without it, O_TRUNC empties an existing file at once, before anything is
    // written.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        // Saved before close, which may overwrite errno.
        error = errno;
        ::close(fd);
    }
    return file;
}

// One write, as the writers see it: the file it was for (written or not), and on a
// failure the reason and the errno behind it (0 when the system gave none).
struct Attempt {
    bool ok = false;
    std::filesystem::path path;
    std::string reason;
    int errorNumber = 0;

    Written result() const { return ok ? Written(path) : Written::failure(reason); }
};

// The default errorNumber of 0 can never equal EEXIST, so such a failure ends the search for a
// free name.
Attempt failure(const std::filesystem::path& path, std::string reason, int errorNumber = 0) {
    return Attempt{false, path, std::move(reason), errorNumber};
}

Attempt systemFailure(const std::filesystem::path& path, int errorNumber) {
    return failure(path, std::strerror(errorNumber), errorNumber);
}

Attempt pngAttempt(const std::filesystem::path& path, const float* image, uint32_t width, uint32_t height,
                   bool exclusive);

Attempt snapshotAttempt(const std::filesystem::path& folder, const std::string& stem, const float* image,
                        uint32_t width, uint32_t height) {
    std::error_code ec;
    // A folder that already exists is not an error here.
    std::filesystem::create_directories(folder, ec);
    if (ec) return failure(folder / (stem + ".png"), "cannot create folder \"" + folder.string() + "\": " + ec.message());
    // n = 1 gives the plain stem and n = 2 the first suffix, "-2". Each try converts the image
    // again, because pngAttempt does so before opening.
    for (unsigned n = 1;; ++n) {
        const std::string name = n == 1 ? stem + ".png" : stem + "-" + std::to_string(n) + ".png";
        Attempt a = pngAttempt(folder / name, image, width, height, /*exclusive=*/true);
        // EEXIST only comes from the exclusive open: the name is taken, try the next one.
        if (a.ok || a.errorNumber != EEXIST || n == std::numeric_limits<unsigned>::max()) return a;
    }
}

}  // namespace

// Does not check the size itself; `image` must hold width * height * 3 floats.
std::vector<uint8_t> toBytes(const float* image, uint32_t width, uint32_t height) {
    const size_t count = size_t{width} * height * 3;
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = channelByte(image[i]);
    return bytes;
}

std::string snapshotStem(const std::tm& t) {
    char name[64];
    // tm_year counts from 1900 and tm_mon from 0, so 100 and 0 print as 2000 and 01.
    std::snprintf(name, sizeof name, "%d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec);
    return name;
}

namespace {

Attempt pngAttempt(const std::filesystem::path& path, const float* image, uint32_t width, uint32_t height,
                   bool exclusive) {
    // Checked before the conversion and the open, so a refused size creates no file.
    if (std::string bad = checkSize(width, height); !bad.empty()) return failure(path, bad);
    const std::vector<uint8_t> bytes = toBytes(image, width, height);

    int error = 0;
    FILE* file = openForWriting(path, exclusive, error);
    if (file == nullptr) return systemFailure(path, error);

    png_image png;
    // libpng's simplified API expects a zeroed struct with the version set.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = width;
    png.height = height;
    png.format = PNG_FORMAT_RGB;
    // A negative stride makes libpng start at the last row of the buffer: the float image
    // keeps the bottom of the view in row 0, a PNG begins with the top.
    const png_int_32 stride = -static_cast<png_int_32>(width * 3);
    const bool written = png_image_write_to_stdio(&png, file, 0, bytes.data(), stride, nullptr) != 0;
    const std::string pngMessage = png.message;
    png_image_free(&png);
    // Buffered data may only reach the disk here, so a full disk can show up after the encoder has
    // succeeded.
    const bool flushed = std::fflush(file) == 0;
    const int flushError = errno;
    const bool closed = std::fclose(file) == 0;
    // fclose has already run whatever failed earlier, so the stream is released before the
    // incomplete file is removed.
    if (!written || !flushed || !closed) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        if (!written) return failure(path, pngMessage.empty() ? "the PNG encoder failed" : pngMessage);
        return systemFailure(path, flushed ? errno : flushError);
    }
    return Attempt{true, path, {}, 0};
}

}  // namespace

Written writePng(const std::filesystem::path& path, const float* image, uint32_t width, uint32_t height,
                 bool exclusive) {
    return pngAttempt(path, image, width, height, exclusive).result();
}

Written saveSnapshotIn(const std::filesystem::path& folder, const std::string& stem, const float* image,
                       uint32_t width, uint32_t height) {
    return snapshotAttempt(folder, stem, image, width, height).result();
}

Written saveSnapshot(const float* image, uint32_t width, uint32_t height, std::ostream& err) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const Attempt a = snapshotAttempt("shots", snapshotStem(local), image, width, height);
    if (!a.ok) err << "cannot write snapshot \"" << a.path.string() << "\": " << a.reason << '\n';
    return a.result();
}

Written writePfm(const std::filesystem::path& path, const float* image, uint32_t width, uint32_t height) {
    static_assert(std::endian::native == std::endian::little, "the PFM writer stores floats as they lie in memory");
    if (std::string bad = checkSize(width, height); !bad.empty()) return Written::failure(bad);
    int error = 0;
    FILE* file = openForWriting(path, false, error);
    if (file == nullptr) return Written::failure(std::strerror(error));
    const size_t count = size_t{width} * height * 3;
    // Cleared so that a value left by an earlier call is not reported as this write's error.
    errno = 0;
    // The negative scale marks the floats as little-endian, which the assertion above guarantees.
    bool ok = std::fprintf(file, "PF\n%u %u\n-1.0\n", width, height) > 0;
    ok = ok && std::fwrite(image, sizeof(float), count, file) == count;
    // fflush stands first so that it runs even after a failed write.
    ok = std::fflush(file) == 0 && ok;
    const int writeError = errno;
    ok = std::fclose(file) == 0 && ok;
    // EIO stands in when no errno was recorded before the close.
    if (!ok) return Written::failure(std::strerror(writeError != 0 ? writeError : EIO));
    return Written(path);
}

}  // namespace meshtrace
