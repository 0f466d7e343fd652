// Number scanning for the mesh reader with the acceptance rules of the C
// library's scanf conversions %d and %f (as glibc implements them), at the
// speed of std::from_chars. Every function works on a bounded range
// [p, e) that need not be NUL-terminated, and returns the first character
// after what it converted, or nullptr when nothing converts.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace meshscan {

// White space of the C locale: what a blank in a scanf pattern, and the
// implicit skip before %d and %f, consume.
inline bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline const char* skipBlanks(const char* p, const char* e) {
    while (p < e && isBlank(*p)) ++p;
    return p;
}

inline bool startsWith(const char* p, const char* e, const char* word, size_t n) {
    return size_t(e - p) >= n && std::memcmp(p, word, n) == 0;
}

// %d: blanks, an optional sign, decimal digits. A value outside the range of
// int (where scanf's result is undefined) does not convert.
inline const char* scanInt(const char* p, const char* e, int32_t& value) {
    p = skipBlanks(p, e);
    bool negative = false;
    if (p < e && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p == e || unsigned(*p - '0') > 9) return nullptr;
    uint64_t v = 0;
    do {
        v = v * 10 + unsigned(*p - '0');
        if (v > 2147483648ull) return nullptr;
        ++p;
    } while (p < e && unsigned(*p - '0') <= 9);
    if (!negative && v > 2147483647ull) return nullptr;
    value = negative ? int32_t(-int64_t(v)) : int32_t(v);
    return p;
}

inline bool isHexDigit(char c) {
    return unsigned(c - '0') <= 9 || unsigned((c | 0x20) - 'a') <= 5;
}

// %f: blanks, an optional sign, then a decimal number with optional exponent,
// a hexadecimal number ("0x1.8p3"), "inf", "infinity" or "nan" (any case).
// Overflow converts to an infinity and underflow to the nearest float, as
// strtof does; the caller decides what a non-finite value means.
// Two glibc scanf rules differ from strtof and are kept: a bare "0x" and a
// word that starts like "infinity" without completing it do not convert.
inline const char* scanFloat(const char* p, const char* e, float& value) {
    p = skipBlanks(p, e);
    const char* token = p;
    bool negative = false;
    if (p < e && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p == e) return nullptr;
    float v = 0.0f;
    std::from_chars_result r;
    if (*p == '0' && p + 1 < e && (p[1] == 'x' || p[1] == 'X')) {
        if (p + 2 == e || !(isHexDigit(p[2]) || p[2] == '.')) return nullptr;
        r = std::from_chars(p + 2, e, v, std::chars_format::hex);
    } else {
        // from_chars takes a '-' of its own; scanf allows one sign only.
        if (*p == '-' || *p == '+') return nullptr;
        r = std::from_chars(p, e, v, std::chars_format::general);
        if (r.ec == std::errc() && std::isinf(v) && r.ptr - p == 3 && r.ptr < e && (*r.ptr | 0x20) == 'i')
            return nullptr;
    }
    if (r.ec == std::errc::invalid_argument) return nullptr;
    if (r.ec == std::errc::result_out_of_range) {
        // Rare: let the C library round exactly (to an infinity, or towards 0).
        std::string copy(token, r.ptr);
        value = std::strtof(copy.c_str(), nullptr);
        return r.ptr;
    }
    value = negative ? -v : v;
    return r.ptr;
}

} // namespace meshscan
