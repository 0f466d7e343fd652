// Result<T>: the outcome of an operation that can fail with a message for the user,
// either its value or the message (one line that names what failed and why). Result<>
// is success or a message. The project reports failures this way, not by exceptions:
// an exception means memory or the system ran out, never a refused input.
//
//     Result<Image> image = allocateImage(w, h);
//     if (!image) { err << image.error() << '\n'; return ...; }
//     use(image.value());
//
// A function returning any Result<T> fails with `return fail("...")`.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace meshtrace {

// The value of a Result<> that succeeded.
struct Done {};

template <class T = Done>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result()
        requires std::is_same_v<T, Done>
        : value_(Done{}) {}
    static Result failure(std::string message) {
        Result r{Failed{}};
        r.error_ = std::move(message);
        return r;
    }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return *value_;
    }
    const T& value() const& {
        assert(ok());
        return *value_;
    }
    T&& value() && {
        assert(ok());
        return std::move(*value_);
    }

    // The message of a failure; empty on success.
    const std::string& error() const { return error_; }

private:
    struct Failed {};
    explicit Result(Failed) {}

    std::optional<T> value_;
    std::string error_;
};

// A failure that converts to a Result of any type.
struct Failure {
    std::string message;
    template <class T>
    operator Result<T>() const {
        return Result<T>::failure(message);
    }
};

inline Failure fail(std::string message) { return Failure{std::move(message)}; }

}  // namespace meshtrace
