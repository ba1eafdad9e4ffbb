// Comparing vectors and matrices in tests, with explicit tolerances.
#pragma once

#include <gtest/gtest.h>

#include <array>

#include "geometry/mat4.h"
#include "geometry/vec4.h"

// x, y and z each within tolerance of expected, and w within wTolerance: exactly, unless
// given, since the operations set w rather than compute it. A tolerance of 0 asks for the
// same values.
inline void expectVecNear(const Vec4& actual, const Vec4& expected, float tolerance,
                          float wTolerance = 0.0f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
    EXPECT_NEAR(actual.w, expected.w, wTolerance);
}

// Each of the sixteen elements within tolerance of expected's, column-major as OpenGL's.
inline void expectMatNear(const float* actual, const float* expected, float tolerance) {
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(::testing::Message() << "element " << i);
        EXPECT_NEAR(actual[i], expected[i], tolerance);
    }
}

inline void expectMatNear(const Mat4& actual, const Mat4& expected, float tolerance) {
    expectMatNear(actual.m, expected.m, tolerance);
}

inline void expectMatNear(const std::array<float, 16>& actual,
                          const std::array<float, 16>& expected, float tolerance) {
    expectMatNear(actual.data(), expected.data(), tolerance);
}
