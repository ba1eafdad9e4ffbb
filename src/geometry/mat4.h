// Column-major 4x4 matrix that goes straight to glMultMatrixf.
#pragma once

#include "geometry/vec4.h"

struct Mat4 {
    float m[16] = {};  // element index = column * 4 + row

    // The builders overwrite all sixteen elements, whatever the matrix held.
    void identity();
    void translation(const Vec4& t);  // t.w is not read
    // Right-handed rotation by angle (radians) about axis, used unchanged: callers pass unit
    // axes, and any other axis gives a matrix that is not a pure rotation.
    void rotation(float angle, const Vec4& axis);
    // placement false: the view matrix taking world to eye coordinates (eye at the origin,
    // looking along -z). placement true: its inverse, which carries the local origin to eye
    // and the local z axis to the unit direction from center towards eye.
    void lookAtFrame(const Vec4& eye, const Vec4& center, const Vec4& up, bool placement);
};

// A x B: applying the product applies B first, then A.
Mat4 multiply(const Mat4& a, const Mat4& b);
// M x v with v as a column, all four components.
Vec4 transform(const Mat4& matrix, const Vec4& v);
