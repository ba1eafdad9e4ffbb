// Four-float vector: points, directions and RGBA colours of the scene.
#pragma once

#include <cmath>

struct Vec4 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;

    constexpr Vec4() = default;
    constexpr Vec4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

    // Component by axis: 0 is x, 1 is y, 2 is z and 3 is w; any other axis is out of contract.
    constexpr float operator[](int axis) const {
        return axis == 0 ? x : (axis == 1 ? y : (axis == 2 ? z : w));
    }
};

// Points and directions alike carry w = 1; only negate keeps the operand's w.
inline Vec4 add(const Vec4& a, const Vec4& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z, 1.0f};
}
inline Vec4 subtract(const Vec4& a, const Vec4& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z, 1.0f};
}
inline Vec4 scale(const Vec4& v, float s) {
    return {v.x * s, v.y * s, v.z * s, 1.0f};
}
inline Vec4 negate(const Vec4& v) {
    return {-v.x, -v.y, -v.z, v.w};
}
inline float dot(const Vec4& a, const Vec4& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec4 cross(const Vec4& a, const Vec4& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 1.0f};
}

// Unit copy of v with w = 1. A zero (or NaN) length returns v untouched, w included,
// so degenerate input never divides by zero.
inline Vec4 normalize(const Vec4& v) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (!(length > 0.0f)) return v;
    const float k = 1.0f / length;
    return {v.x * k, v.y * k, v.z * k, 1.0f};
}
