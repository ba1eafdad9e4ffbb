// Opens the full-screen window and sets up the scene and the camera.
#include "app/startup.h"

#include <GL/freeglut.h>
#include <malloc.h>

#include "app/frame.h"
#include "app/input.h"
#include "app/state.h"
#include "camera/camera.h"
#include "camera/passive_motion.h"
#include "scene/panel.h"
#include "scene/stroke_trail.h"

namespace {

// Mesa's software renderer allocates and frees buffers of up to a few megabytes in every
// frame. By default glibc serves those with mmap and trims the heap's top after each free, so
// every frame pays for page faults; these bounds keep them in the heap.
constexpr int heapAllocationLimit = 32 << 20;  // bytes served from the heap, not mmap
constexpr int heapTrimThreshold = 256 << 20;   // free bytes at the heap's top before trimming

}  // namespace

void keepRendererMemory() {
    mallopt(M_MMAP_THRESHOLD, heapAllocationLimit);
    mallopt(M_TRIM_THRESHOLD, heapTrimThreshold);
}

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
    keepRendererMemory();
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
    // the size the window has so far; the first reshape brings the full-screen one
    const int width = glutGet(GLUT_WINDOW_WIDTH);
    const int height = glutGet(GLUT_WINDOW_HEIGHT);
    camera = new Camera(width, height, sceneRadius, playBox.center());
    selectFacingPanel();
}
