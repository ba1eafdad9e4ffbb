// Reading back what the drawing code set up: matrices, and where a world point lands in the
// window under the current projection, model-view matrix and viewport.
#pragma once

#include <GL/gl.h>

#include <array>

#include "geometry/vec4.h"
#include "support/gl_window.h"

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

// An orthographic view of the whole test window straight at the plane through point with the
// given normal, from the side the normal points to, with up towards the window's top: window
// x runs along cross(up, normal), y along up, and point lands at the window's centre, with
// halfSize world units from there to each edge. Built from its axes rather than with the
// program's matrix code, which the drawing under test uses itself. The model-view matrix is
// left current, at the identity.
inline void loadFaceOnView(const Vec4& point, const Vec4& normal, const Vec4& up, float halfSize) {
    const Vec4 back = normalize(normal);
    const Vec4 right = normalize(cross(up, back));
    const Vec4 top = cross(back, right);
    const Vec4 eye = add(point, scale(back, 5.0f));
    const Vec4* axes[3] = {&right, &top, &back};
    float view[16] = {};
    for (int r = 0; r < 3; ++r) {
        view[0 * 4 + r] = axes[r]->x;
        view[1 * 4 + r] = axes[r]->y;
        view[2 * 4 + r] = axes[r]->z;
        view[3 * 4 + r] = -dot(*axes[r], eye);
    }
    view[15] = 1.0f;
    const auto h = static_cast<double>(halfSize);
    glViewport(0, 0, testWindowWidth, testWindowHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-h, h, -h, h, 0.0, 10.0);
    glMultMatrixf(view);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}
