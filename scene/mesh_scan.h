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
#include <limits>
#include <string>

namespace meshtrace {

namespace meshscan {

// White space of the C locale: what a blank in a scanf pattern, and the
// implicit skip before %d and %f, consume.
inline bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline const char* skipBlanks(const char* p, const char* e) {
    while (p < e && isBlank(*p)) ++p;
    return p;
}

inline bool startsWith(const char* p, const char* e, const char* word, size_t n) {
    return static_cast<size_t>(e - p) >= n && std::memcmp(p, word, n) == 0;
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
    if (p == e || static_cast<unsigned>(*p - '0') > 9) return nullptr;
    uint64_t v = 0;
    do {
        v = v * 10 + static_cast<unsigned>(*p - '0');
        if (v > 2147483648ull) return nullptr;
        ++p;
    } while (p < e && static_cast<unsigned>(*p - '0') <= 9);
    if (!negative && v > 2147483647ull) return nullptr;
    value = negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
    return p;
}

inline bool isHexDigit(char c) {
    return static_cast<unsigned>(c - '0') <= 9 || static_cast<unsigned>((c | 0x20) - 'a') <= 5;
}

// Clinger's fast path (W. D. Clinger, "How to read floating point numbers
// accurately", PLDI 1990) for the common short decimals: with at most 19
// digits, a significand m < 2^53 and |exponent| <= 22, both m and 10^k are
// exact doubles, so one multiplication or division gives the correctly
// rounded double. Rounding that double to float is then correct too, unless
// the double lies exactly halfway between two floats (double rounding), or
// outside the normal float range: those cases return nullptr and go to the
// exact parser. `p` is past the sign; on success returns the end of the number.
inline const char* scanDecimalFast(const char* p, const char* e, bool negative, float& value) {
    static constexpr double POW10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    uint64_t m = 0;
    int digits = 0, exponent = 0;
    const char* q = p;
    for (; q < e && static_cast<unsigned>(*q - '0') <= 9; ++q, ++digits) m = m * 10 + static_cast<unsigned>(*q - '0');
    if (q < e && *q == '.') {
        for (++q; q < e && static_cast<unsigned>(*q - '0') <= 9; ++q, ++digits, --exponent)
            m = m * 10 + static_cast<unsigned>(*q - '0');
    }
    if (digits == 0 || digits > 19) return nullptr;
    if (q < e && (*q | 0x20) == 'e') {
        const char* r = q + 1;
        bool negativeExponent = false;
        if (r < e && (*r == '+' || *r == '-')) negativeExponent = *r++ == '-';
        if (r < e && static_cast<unsigned>(*r - '0') <= 9) { // else the 'e' is not part of the number
            int x = 0, n = 0;
            // Only the first five digits are accumulated: longer exponents leave
            // the fast path anyway, and must not overflow on the way there.
            for (; r < e && static_cast<unsigned>(*r - '0') <= 9; ++r, ++n)
                if (n < 5) x = x * 10 + (*r - '0');
            if (n > 4) return nullptr;
            exponent += negativeExponent ? -x : x;
            q = r;
        }
    }
    if (m == 0) {
        value = negative ? -0.0f : 0.0f;
        return q;
    }
    if (m > (static_cast<uint64_t>(1) << 53) || exponent < -22 || exponent > 22) return nullptr;
    const double d =
        exponent < 0 ? static_cast<double>(m) / POW10[-exponent] : static_cast<double>(m) * POW10[exponent];
    if (!(d >= static_cast<double>(std::numeric_limits<float>::min()) &&
          d <= static_cast<double>(std::numeric_limits<float>::max())))
        return nullptr;
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    if ((bits & 0x1FFFFFFFull) == 0x10000000ull) return nullptr; // a float midpoint
    value = static_cast<float>(negative ? -d : d);
    return q;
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
        if (const char* q = scanDecimalFast(p, e, negative, value)) return q;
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

}  // namespace meshtrace
