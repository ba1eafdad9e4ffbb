// Opens the full-screen window and sets up the scene and the camera.
#include "app/startup.h"

#include <GL/freeglut.h>

#include "app/frame.h"
#include "app/input.h"
#include "app/state.h"
#include "camera/camera.h"
#include "camera/passive_motion.h"
#include "scene/panel.h"
#include "scene/stroke_trail.h"

namespace {

constexpr int initialWindowSize = 512;
constexpr float sceneRadius = 1.6f;

}  // namespace

void registerHandlers() {
    glutDisplayFunc(onDisplay);
    glutReshapeFunc(onReshape);
    glutKeyboardFunc(onKeyboard);
    glutSpecialFunc(onSpecialKey);
    glutMouseFunc(onMouse);
    glutPassiveMotionFunc(onPassiveMotion);
    glutMotionFunc(onMotion);
    glutIdleFunc(onIdle);
}

void startUp(int& argc, char** argv) {
    buildPanels();
    glutInit(&argc, argv);
    // Closing the window ends the process through exit(), so static destruction runs.
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_EXIT);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(initialWindowSize, initialWindowSize);
    glutCreateWindow("Fennimop");
    glutFullScreen();
    glutSetCursor(GLUT_CURSOR_NONE);
    registerHandlers();
    const int width = glutGet(GLUT_WINDOW_WIDTH);
    const int height = glutGet(GLUT_WINDOW_HEIGHT);
    camera = new Camera(width, height, sceneRadius, playBox.center());
    selectFacingPanel();
}
