// Reading back what the drawing code set up: matrices, and where a world point lands in the
// window under the current projection, model-view matrix and viewport.
#pragma once

#include <GL/gl.h>

#include <array>

#include "geometry/vec4.h"

using GlMatrix = std::array<float, 16>;

inline GlMatrix currentMatrix(GLenum which) {
    GlMatrix m{};
    glGetFloatv(which, m.data());
    return m;
}

// Window coordinates as feedback mode reports them: x and y in pixels from the viewport's
// lower-left corner of the window, z the depth in 0 ... 1.
struct WindowPoint {
    float x, y, z;
};

inline WindowPoint projectToWindow(const Vec4& p) {
    const GlMatrix projection = currentMatrix(GL_PROJECTION_MATRIX);
    const GlMatrix modelView = currentMatrix(GL_MODELVIEW_MATRIX);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    const double in[4] = {static_cast<double>(p.x), static_cast<double>(p.y),
                          static_cast<double>(p.z), 1.0};
    double eye[4] = {};
    double clip[4] = {};
    for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < 4; ++k) eye[r] += static_cast<double>(modelView[k * 4 + r]) * in[k];
    }
    for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < 4; ++k) clip[r] += static_cast<double>(projection[k * 4 + r]) * eye[k];
    }
    const double x = clip[0] / clip[3];
    const double y = clip[1] / clip[3];
    const double z = clip[2] / clip[3];
    return {static_cast<float>(viewport[0] + (x + 1.0) * 0.5 * viewport[2]),
            static_cast<float>(viewport[1] + (y + 1.0) * 0.5 * viewport[3]),
            static_cast<float>((z + 1.0) * 0.5)};
}
