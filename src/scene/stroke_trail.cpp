// Painting strokes on the cube with a button held.
#include "scene/stroke_trail.h"

#include <GL/freeglut.h>

#include "app/state.h"
#include "camera/camera.h"
#include "geometry/box.h"

// Turns pointer motion into line segments held in a ring. Each motion event casts rays through the
// previous and the new pointer position and appends both hits, and drawing reads the points back
// two by two, so points have to enter and leave in pairs.
void StrokeTrail::pushBack(const Vec4& point) {
    if (count_ == capacity) popFront();
    points_[(first_ + count_) % capacity] = point;
    ++count_;
}

void StrokeTrail::popFront() {
    if (count_ == 0) return;
    first_ = (first_ + 1) % capacity;
    --count_;
}

void onMotion(int x, int y) {
    draggedSincePress = true;
    // Taken before pointerX and pointerY are overwritten, while they still hold the previous
    // position.
    const Ray rayFrom = camera->pickRay(pointerX, pointerY);
    pointerX = x;
    pointerY = y;
    const Ray rayTo = camera->pickRay(x, y);

    const Vec4 margin(strokeBoxMargin, strokeBoxMargin, strokeBoxMargin, 1.0f);
    const Box paintingBox{subtract(playBox.min, margin), add(playBox.max, margin)};
    Vec4 hitFrom(0.0f, 0.0f, 0.0f, 1.0f);
    Vec4 hitTo(0.0f, 0.0f, 0.0f, 1.0f);
    // A miss at either end stores nothing, yet the pointer has already moved on, so no later
    // segment bridges the gap.
    if (!paintingBox.intersectBox(rayFrom, hitFrom)) return;
    if (!paintingBox.intersectBox(rayTo, hitTo)) return;

    strokeTrail.pushBack(hitFrom);
    strokeTrail.pushBack(hitTo);
    while (strokeTrail.size() > maxStrokePoints) {
        strokeTrail.popFront();  // a whole segment: both of its ends
        strokeTrail.popFront();
    }
    glutPostRedisplay();
}

void drawStrokes() {
    glColor3fv(&strokeColor.x);
    glBegin(GL_LINES);
    for (int i = 0; i + 1 < strokeTrail.size(); i += 2) {
        glVertex3fv(&strokeTrail[i].x);
        glVertex3fv(&strokeTrail[i + 1].x);
    }
    glEnd();
}
