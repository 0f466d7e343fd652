// Streaming line reader for the mesh reader: one buffer, refilled by large
// positioned reads (pread, so several readers can share one descriptor),
// never the whole file. A line is the text up to a line feed, a carriage
// return + line feed, or a lone carriage return (old Mac files), without its
// terminator; a last line without a terminator is still a line. A line longer
// than the buffer grows the buffer to hold it, so lines of any length arrive
// in full.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <unistd.h>

namespace meshtrace {

class MeshLineReader {
public:
    // Reads from file offset `start`. The reader takes over `buffer` (any
    // contents, at least one byte). `carriageReturns`: whether the file holds
    // any '\r'; without one the reader looks for line feeds only.
    MeshLineReader(int fd, uint64_t start, std::vector<char>&& buffer, bool carriageReturns)
        : fd_(fd), bufferOffset_(start), buffer_(std::move(buffer)), crAware_(carriageReturns) {}

    // Next line as [begin, end), valid until the next call. False at the end
    // of the file or after a read error (then `failed()` is true, `error()` why).
    bool next(const char*& begin, const char*& end) {
        for (;;) {
            char* b = buffer_.data() + pos_;
            char* e = buffer_.data() + len_;
            char* lf = static_cast<char*>(std::memchr(b, '\n', static_cast<size_t>(e - b)));
            if (crAware_) {
                char* stop = lf ? lf : e;
                char* cr = static_cast<char*>(std::memchr(b, '\r', static_cast<size_t>(stop - b)));
                if (cr && (cr + 1 < e || eof_)) {
                    deliver(begin, end, b, cr, (cr + 1 < e && cr[1] == '\n') ? 2 : 1);
                    return true;
                }
                if (cr) { // a CR as the last byte read: what follows decides
                    if (!refill()) return false;
                    continue;
                }
            }
            if (lf) {
                deliver(begin, end, b, lf, 1);
                return true;
            }
            if (eof_) {
                if (b == e) return false;
                deliver(begin, end, b, e, 0);
                return true;
            }
            if (!refill()) return false;
        }
    }

    // File offset of the first byte of the line `next` returned last.
    uint64_t lineOffset() const { return lineOffset_; }
    bool failed() const { return failed_; }
    int error() const { return error_; }

private:
    void deliver(const char*& begin, const char*& end, char* b, char* e, size_t terminator) {
        begin = b;
        end = e;
        lineOffset_ = bufferOffset_ + static_cast<uint64_t>(b - buffer_.data());
        pos_ = static_cast<size_t>(e - buffer_.data()) + terminator;
    }

    // Keeps the unfinished line, makes room (growing only when that line
    // fills the whole buffer) and reads more. False after a read error.
    bool refill() {
        if (pos_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + pos_, len_ - pos_);
            bufferOffset_ += pos_;
            len_ -= pos_;
            pos_ = 0;
        }
        if (len_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
        for (;;) {
            const ssize_t n = ::pread(fd_, buffer_.data() + len_, buffer_.size() - len_, off_t(bufferOffset_ + len_));
            if (n > 0) {
                len_ += static_cast<size_t>(n);
                return true;
            }
            if (n == 0) {
                eof_ = true;
                return true;
            }
            if (errno == EINTR) continue;
            error_ = errno;
            failed_ = true;
            eof_ = true;
            return false;
        }
    }

    int fd_;
    uint64_t bufferOffset_; // file offset of buffer_[0]
    std::vector<char> buffer_;
    size_t pos_ = 0; // first byte not yet returned
    size_t len_ = 0; // bytes of the buffer holding file data
    uint64_t lineOffset_ = 0;
    bool crAware_;
    bool eof_ = false;
    bool failed_ = false;
    int error_ = 0;
};

}  // namespace meshtrace
