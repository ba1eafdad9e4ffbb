// Reset of the global state for tests.
#include "support/program_state.h"

#include "app/state.h"
#include "camera/camera.h"
#include "scene/panel.h"

void resetProgramState(int windowWidth, int windowHeight) {
    backgroundColor = Vec4(0.0f, 0.0f, 0.0f, 1.0f);
    cubeColor = Vec4(1.0f, 1.0f, 1.0f, 1.0f);
    strokeColor = Vec4(1.0f, 0.0f, 0.0f, 1.0f);
    pointerColor = Vec4(0.0f, 1.0f, 1.0f, 1.0f);
    letterColor = Vec4(1.0f, 1.0f, 1.0f, 1.0f);
    strokeTrail = StrokeTrail{};
    for (Panel* panel : panels) delete panel;
    panels.clear();
    buildPanels();
    delete camera;
    camera = new Camera(windowWidth, windowHeight, 1.6f, playBox.center());
    selectedPanel = 0;
    selectFacingPanel();
    animationClock = 0.0f;
    autoRotate = true;
    pointerX = 0;
    pointerY = 0;
    leftDown = middleDown = rightDown = false;
    draggedSincePress = false;
}
