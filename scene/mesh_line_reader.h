// Streaming line reader over a file descriptor for the mesh reader: one
// buffer, refilled in large reads, never the whole file. A line is the text
// up to a line feed, a carriage return + line feed, or a lone carriage
// return (old Mac files), without its terminator; a last line without a
// terminator is still a line. A line longer than the buffer grows the buffer
// to hold it, so lines of any length arrive in full.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include <unistd.h>

class MeshLineReader {
public:
    // `carriageReturns`: whether the file contains any '\r'; without one the
    // reader looks for line feeds only.
    // The reader takes over `buffer` (any contents, at least one byte).
    MeshLineReader(int fd, std::vector<char>&& buffer, bool carriageReturns)
        : fd_(fd), buffer_(std::move(buffer)), crAware_(carriageReturns) {}

    // Next line as [begin, end). False at the end of the file or after a read
    // error (then `failed()` is true and errno tells why).
    bool next(const char*& begin, const char*& end) {
        for (;;) {
            char* b = buffer_.data() + pos_;
            char* e = buffer_.data() + len_;
            char* lf = static_cast<char*>(std::memchr(b, '\n', size_t(e - b)));
            if (crAware_) {
                char* stop = lf ? lf : e;
                char* cr = static_cast<char*>(std::memchr(b, '\r', size_t(stop - b)));
                if (cr && (cr + 1 < e || eof_)) {
                    begin = b;
                    end = cr;
                    pos_ = size_t(cr - buffer_.data()) + ((cr + 1 < e && cr[1] == '\n') ? 2 : 1);
                    return true;
                }
                if (cr) { // a CR as the last byte read: what follows decides
                    if (!refill()) return false;
                    continue;
                }
            }
            if (lf) {
                begin = b;
                end = lf;
                pos_ = size_t(lf - buffer_.data()) + 1;
                return true;
            }
            if (eof_) {
                if (b == e) return false;
                begin = b;
                end = e;
                pos_ = len_;
                return true;
            }
            if (!refill()) return false;
        }
    }

    bool failed() const { return failed_; }

private:
    // Keeps the unfinished line, makes room (growing only when that line
    // fills the whole buffer) and reads more. False after a read error.
    bool refill() {
        if (pos_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + pos_, len_ - pos_);
            len_ -= pos_;
            pos_ = 0;
        }
        if (len_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
        for (;;) {
            ssize_t n = ::read(fd_, buffer_.data() + len_, buffer_.size() - len_);
            if (n > 0) {
                len_ += size_t(n);
                return true;
            }
            if (n == 0) {
                eof_ = true;
                return true;
            }
            if (errno == EINTR) continue;
            failed_ = true;
            eof_ = true;
            return false;
        }
    }

    int fd_;
    std::vector<char> buffer_;
    size_t pos_ = 0; // first byte not yet returned
    size_t len_ = 0; // bytes of the buffer holding file data
    bool crAware_;
    bool eof_ = false;
    bool failed_ = false;
};
