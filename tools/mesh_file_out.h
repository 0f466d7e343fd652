// Buffered output to one mesh file, shared by the shape writer and the format writers.
#pragma once

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace meshtrace {

// Text and raw bytes through a 1 MiB buffer; numbers as the shortest decimal that reads
// back as the same value (to_chars). A failed write is remembered and flush() says so;
// callers flush before they close the file.
class MeshFileOut {
public:
    explicit MeshFileOut(std::FILE* f) : file_(f) { buffer_.resize(1 << 20); }
    ~MeshFileOut() { flush(); }
    MeshFileOut(const MeshFileOut&) = delete;
    MeshFileOut& operator=(const MeshFileOut&) = delete;

    void text(std::string_view s) { bytes(s.data(), s.size()); }
    void put(char c) {
        if (used_ == buffer_.size()) flush();
        buffer_[used_++] = c;
    }
    void bytes(const void* data, size_t n) {
        const char* p = static_cast<const char*>(data);
        while (n > 0) {
            if (used_ == buffer_.size()) flush();
            const size_t take = std::min(n, buffer_.size() - used_);
            std::memcpy(buffer_.data() + used_, p, take);
            used_ += take;
            p += take;
            n -= take;
        }
    }
    template <class T>
    void raw(T value) {
        bytes(&value, sizeof value);
    }
    template <class T>
    void number(T value) {
        if (buffer_.size() - used_ < 64) flush();
        used_ = static_cast<size_t>(std::to_chars(buffer_.data() + used_, buffer_.data() + buffer_.size(), value).ptr -
                                    buffer_.data());
    }
    // Three values, each after a space.
    void triple(const float* v) {
        for (int a = 0; a < 3; ++a) {
            put(' ');
            number(v[a]);
        }
    }
    bool flush() {
        if (used_ && std::fwrite(buffer_.data(), 1, used_, file_) != used_) ok_ = false;
        used_ = 0;
        return ok_;
    }

private:
    std::FILE* file_;
    std::vector<char> buffer_;
    size_t used_ = 0;
    bool ok_ = true;
};

// Writes one file through `body`; false with `error` set on failure.
template <class Body>
inline bool writeFile(const std::string& path, std::string& error, Body body) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = "cannot write \"" + path + "\": " + std::strerror(errno);
        return false;
    }
    bool ok;
    {
        MeshFileOut out(f);
        body(out);
        ok = out.flush();
    }
    const int flushError = errno;
    if (std::fclose(f) != 0) ok = false;
    if (!ok) error = "cannot write \"" + path + "\": " + std::strerror(errno ? errno : flushError);
    return ok;
}

}  // namespace meshtrace
