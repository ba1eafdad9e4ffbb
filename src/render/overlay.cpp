// Window-pixel overlay and the pointer disc.
#include "render/overlay.h"

#include <GL/gl.h>

#include <cmath>

#include "app/state.h"
#include "camera/camera.h"

namespace {

// Draws over the scene in window pixels by swapping the projection for the life of a scope object.
// The constructor pushes the old projection and the destructor pops it, both leaving the modelview
// matrix selected but otherwise untouched, so vertices still pass through it. The pointer disc
// sets its blending and colour first, then opens a scope just around the fill; depth testing stays
// off afterwards.
constexpr double twoPi = 6.283185307179586;
constexpr int pointerDiscRadius = 10;  // pixels

}  // namespace

ScreenOverlayScope::ScreenOverlayScope(int width_, int height_) : width(width_), height(height_) {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0.0, width, 0.0, height, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
}

ScreenOverlayScope::~ScreenOverlayScope() {
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

void ScreenOverlayScope::fillCircle(int x, int y, int radius) const {
    const auto cx = static_cast<float>(x) + 0.5f;
    // Flips the downward y: at height 600, y 0 gives 599.5, the centre of the top pixel row.
    const auto cy = static_cast<float>(height - y - 1) + 0.5f;
    const auto r = static_cast<float>(radius);
    glBegin(GL_TRIANGLE_FAN);
    glVertex2f(cx, cy);
    // About one segment per pixel of circumference: radius 10 gives 63, and radius 0 still gives
    // 1, so the division below holds.
    const auto count = static_cast<int>(radius * twoPi + 1.0);
    const auto step = static_cast<float>(twoPi / count);
    // count + 1 perimeter points, the last back on the first, counter-clockwise on screen
    for (int i = 0; i <= count; ++i) {
        const float angle = static_cast<float>(i) * step;
        glVertex2f(cx + r * std::cos(angle), cy + r * std::sin(angle));
    }
    glEnd();
}

void drawPointerDisc() {
    glDisable(GL_DEPTH_TEST);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);
    const float alpha = (std::sin(animationClock * pulseRate) + 1.0f) * 0.5f;
    glColor4f(pointerColor.x, pointerColor.y, pointerColor.z, alpha);
    {
        const ScreenOverlayScope overlay(camera->windowWidth, camera->windowHeight);
        overlay.fillCircle(pointerX, pointerY, pointerDiscRadius);
    }
    glDisable(GL_BLEND);
}
