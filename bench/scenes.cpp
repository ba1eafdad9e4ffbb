// Scene set-up for the frame benchmarks: the program's globals written as start-up, the first
// reshape and a child's typing and painting would leave them.
#include "scenes.h"

#include <GL/freeglut.h>
#include <GL/glx.h>

#include <unistd.h>

#include <cmath>

#include "app/frame.h"
#include "app/input.h"
#include "app/state.h"
#include "camera/camera.h"
#include "scene/panel.h"
#include "scene/stroke_trail.h"
#include "support/program_state.h"

namespace {

// Eight of the printable glyphs with the most stroke length in the stroke Roman font, so that
// a full panel is about as heavy as panels get.
constexpr char heavyGlyphs[] = "$#MW%&B8";
constexpr int heavyGlyphCount = sizeof(heavyGlyphs) - 1;
// The pointer travel, in units of the camera's pixel radius, that turns the eye from the +z
// axis to look at a corner: about 45 degrees across and 35 degrees up, so three faces face
// the viewer and all six panels show, the far three through the wire cube.
constexpr float cornerTurnAcross = 0.15f;
constexpr float cornerTurnUp = 0.1175f;
// The drag that paints the trail: a Lissajous figure over the cube, in units of the pixel
// radius, one motion event every strokeStep along it.
constexpr float dragAmplitude = 0.55f;
constexpr float strokeStep = 0.08f;
// Animation clock at which the pointer disc is opaque (and the selected bar at its brightest).
constexpr float opaqueClock = 25.0f;

int benchWindow = 0;
int benchWidth = 0;
int benchHeight = 0;
int displayedFrames = 0;

void countDisplay() {
    ++displayedFrames;
}

// The globals as static initialisation and start-up leave them, for a window of this size
// after GLUT's first reshape.
void startUpState(int width, int height) {
    resetProgramState(width, height);
    onReshape(width, height);
}

void fillPanels() {
    int glyph = 0;
    for (Panel* panel : panels) {
        panel->gridSize = maxGridSize;
        panel->cursorColumn = 0;
        panel->cursorRow = 0;
        for (Cell& cell : panel->cells) {
            cell.letter = heavyGlyphs[glyph++ % heavyGlyphCount];
            cell.age = 0.0f;  // just typed: 1.5 cells high
        }
    }
}

// Drags with the left button through the real handlers until the trail is full.
void paintFullTrail() {
    const float r = camera->pixelRadius;
    const float cx = camera->centerX;
    const float cy = camera->centerY;
    auto at = [&](float t, int& x, int& y) {
        x = static_cast<int>(cx + dragAmplitude * r * std::sin(3.0f * t));
        y = static_cast<int>(cy + dragAmplitude * r * std::sin(4.0f * t));
    };
    int x = 0;
    int y = 0;
    at(0.0f, x, y);
    onMouse(GLUT_LEFT_BUTTON, GLUT_DOWN, x, y);
    // Step along the curve by about strokeStep pixel radii per event.
    float t = 0.0f;
    for (int event = 0; event < 100000 && strokeTrail.size() < maxStrokePoints; ++event) {
        t += strokeStep / (5.0f * dragAmplitude);
        at(t, x, y);
        onMotion(x, y);
    }
    onMouse(GLUT_LEFT_BUTTON, GLUT_UP, x, y);
}

void fullestState() {
    const float r = camera->pixelRadius;
    camera->orbit(0.0f, 0.0f, -cornerTurnAcross * r, cornerTurnUp * r);
    selectFacingPanel();
    fillPanels();
    paintFullTrail();
    pointerX = camera->windowWidth / 2;
    pointerY = camera->windowHeight / 2;
    animationClock = opaqueClock;
}

void waitForFrame() {
    glFinish();
    XSync(glXGetCurrentDisplay(), False);
}

}  // namespace

const char* sceneName(Scene scene) {
    switch (scene) {
        case Scene::Floor:
            return "floor";
        case Scene::Initial:
            return "initial";
        case Scene::Fullest:
            return "fullest";
    }
    return "?";
}

void setUpScene(Scene scene, int width, int height) {
    startUpState(width, height);
    if (scene == Scene::Fullest) fullestState();
}

void drawSceneFrame(Scene scene, const FrameLayers& layers) {
    if (scene == Scene::Floor) {
        glClearColor(backgroundColor.x, backgroundColor.y, backgroundColor.z, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    } else {
        drawFrameWithLayers(layers);
    }
    glutSwapBuffers();
    waitForFrame();
}

bool openBenchWindow(int width, int height) {
    if (benchWindow != 0 && width == benchWidth && height == benchHeight) {
        glutSetWindow(benchWindow);
        return true;
    }
    if (benchWindow != 0) glutDestroyWindow(benchWindow);
    benchWindow = 0;
    if (glutGet(GLUT_SCREEN_WIDTH) < width || glutGet(GLUT_SCREEN_HEIGHT) < height) return false;
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);  // the program's own mode
    glutInitWindowPosition(0, 0);
    glutInitWindowSize(width, height);
    benchWindow = glutCreateWindow("Fennimop benchmark");
    benchWidth = width;
    benchHeight = height;
    glutDisplayFunc(countDisplay);
    displayedFrames = 0;
    // The first display callback comes once the window is mapped and exposed.
    for (int round = 0; round < 5000 && displayedFrames == 0; ++round) {
        glutMainLoopEvent();
        usleep(1000);
    }
    return displayedFrames > 0 && glutGet(GLUT_WINDOW_WIDTH) == width &&
           glutGet(GLUT_WINDOW_HEIGHT) == height;
}
