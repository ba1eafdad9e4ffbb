// Orbiting the camera by plain pointer movement.
#include "camera/passive_motion.h"

#include <GL/freeglut.h>

#include "app/state.h"
#include "camera/camera.h"
#include "scene/panel.h"

void onPassiveMotion(int x, int y) {
    // The stored position is where this move began, so it is replaced only after orbit has
    // measured the travel from it.
    camera->orbit(static_cast<float>(pointerX), static_cast<float>(pointerY), static_cast<float>(x),
                  static_cast<float>(y));
    selectFacingPanel();
    glutPostRedisplay();
    pointerX = x;
    pointerY = y;
}
