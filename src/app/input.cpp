// What keys, buttons and idle ticks do.
#include "app/input.h"

#include <GL/freeglut.h>

#include <cstdlib>

#include "app/state.h"
#include "camera/camera.h"
#include "scene/panel.h"

namespace {

constexpr unsigned char spaceKey = 32;
constexpr float clockStep = 0.5f;
constexpr float clockLimit = 100.0f;   // a clock above it starts again at 0
constexpr int rotationPeriod = 5;      // turn where the clock's integer part is a multiple of 5
constexpr float syntheticMove = 0.3f;  // pixels of pointer travel that one turning tick stands for
constexpr float backgroundShade = 0.2f;

// Bits of RAND_MAX above the 15 that randomInt needs.
constexpr int randShift() {
    int bits = 0;
    // Counts the bits of RAND_MAX: 2147483647 has 31, so the shift is 16, while 32767 has 15 and
    // needs none.
    for (unsigned long long m = RAND_MAX; m != 0; m >>= 1) ++bits;
    return bits > 15 ? bits - 15 : 0;
}

// Bits 4, 2 and 1 of r become red, green and blue, weighted rather than set to 0 or 1: r = 5 at
// shade 0.2 gives (0.8, 0, 0.2). At shade 1 the red and green reach 4 and 2, which OpenGL clamps
// to 1.
Vec4 bitColour(int r, float shade) {
    return {static_cast<float>(r & 4) * shade, static_cast<float>(r & 2) * shade,
            static_cast<float>(r & 1) * shade, 1.0f};
}

}  // namespace

char printableCharacter(unsigned char c) {
    if (c >= 33 && c <= 126) return static_cast<char>(c);
    unsigned char low = c & 127;
    // Control codes move up past the space: 13 becomes 46, a full stop, and 160, masked to 32,
    // becomes 65, an A.
    if (low <= 32) {
        low = static_cast<unsigned char>(low + 33);
    } else if (low > 126) {
        low = 126;
    }
    return static_cast<char>(low);
}

int random15() {
    return (std::rand() >> randShift()) & 0x7FFF;
}

int randomIntFrom(int r, int lo, int hi) {
    // Taken in double, so that a wide range can't overflow int. With r at most 32767 the fraction
    // stays below 1 and hi is the largest result: 32767 for 1 to 7 gives 1 + 6.
    const double span = static_cast<double>(hi) - static_cast<double>(lo) + 1.0;
    return lo + static_cast<int>(static_cast<double>(r) * (1.0 / 32768.0) * span);
}

int randomInt(int lo, int hi) {
    return randomIntFrom(random15(), lo, hi);
}

void shuffleColours() {
    backgroundColor = bitColour(randomInt(0, 7), backgroundShade);
    // From 1, not 0 as for the background, so that nothing is drawn in black.
    cubeColor = bitColour(randomInt(1, 7), 1.0f);
    strokeColor = bitColour(randomInt(1, 7), 1.0f);
    pointerColor = bitColour(randomInt(1, 7), 1.0f);
    letterColor = bitColour(randomInt(1, 7), 1.0f);
}

void onKeyboard(unsigned char key, int /*x*/, int /*y*/) {
    if (key == spaceKey) {
        shuffleColours();
    } else {
        panels[static_cast<size_t>(selectedPanel)]->typeLetter(printableCharacter(key));
    }
    glutPostRedisplay();
}

void onSpecialKey(int key, int x, int y) {
    // The low byte is handled as a typed key: GLUT_KEY_LEFT, 100, types a d.
    onKeyboard(static_cast<unsigned char>(key & 0xFF), x, y);
}

void onMouse(int button, int state, int x, int y) {
    // Read before the flags change, so only the first button of a chord starts a new click;
    // autoRotate flips when the last one is released without a drag.
    const bool noneHeld = !leftDown && !middleDown && !rightDown;
    if (noneHeld && state == GLUT_DOWN) draggedSincePress = false;
    const bool down = state == GLUT_DOWN;
    if (button == GLUT_LEFT_BUTTON) leftDown = down;
    if (button == GLUT_MIDDLE_BUTTON) middleDown = down;
    if (button == GLUT_RIGHT_BUTTON) rightDown = down;
    const bool allUp = !leftDown && !middleDown && !rightDown;
    if (allUp && state == GLUT_UP && !draggedSincePress) autoRotate = !autoRotate;
    pointerX = x;
    pointerY = y;
}

void onIdle() {
    animationClock += clockStep;
    // The clock takes 201 values, 0 to 100 in halves, and 41 of them pass the rotation test below.
    if (animationClock > clockLimit) animationClock = 0.0f;

    const int k = static_cast<int>(animationClock);
    if (k % rotationPeriod == 0 && autoRotate) {
        // the window's integer centre: an odd size truncates
        const int centreX = camera->windowWidth / 2;
        const int centreY = camera->windowHeight / 2;
        const auto cx = static_cast<float>(centreX);
        const auto cy = static_cast<float>(centreY);
        camera->orbit(cx, cy, cx + syntheticMove, cy + syntheticMove);
        // The orbit moved the eye, so the panel that receives typed letters must be chosen again.
        selectFacingPanel();
    }
    for (Panel* panel : panels) panel->ageLetters();
    glutPostRedisplay();
}
