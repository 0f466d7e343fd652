// Colour: red, green, blue as three floats. The tracer never clamps: components may
// exceed 1 (highlights) or go negative (reflectance + transparency above 1); the texture
// upload and the snapshot's byte conversion decide what such values become.
#pragma once

namespace meshtrace {

struct Colour {
    float r, g, b;
};

inline Colour operator+(const Colour& a, const Colour& b) { return Colour{a.r + b.r, a.g + b.g, a.b + b.b}; }
inline Colour& operator+=(Colour& a, const Colour& b) {
    a.r += b.r;
    a.g += b.g;
    a.b += b.b;
    return a;
}
inline Colour operator*(const Colour& a, float s) { return Colour{a.r * s, a.g * s, a.b * s}; }
inline Colour operator*(float s, const Colour& a) { return Colour{s * a.r, s * a.g, s * a.b}; }
// Component-wise product with a light colour given as r, g, b(, a) floats.
inline Colour modulate(const Colour& a, const float* rgb) { return Colour{a.r * rgb[0], a.g * rgb[1], a.b * rgb[2]}; }

}  // namespace meshtrace
