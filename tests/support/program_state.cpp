// Reset of the global state for tests, to the program's own initial values.
#include "support/program_state.h"

#include "camera/camera.h"
#include "scene/panel.h"

// Restores the globals and rebuilds the panels and camera, so pointers to the old ones must not be
// kept across a call. The new camera is in place before selectFacingPanel runs.
void resetProgramState(int windowWidth, int windowHeight) {
    backgroundColor = initialBackgroundColor;
    cubeColor = initialCubeColor;
    strokeColor = initialStrokeColor;
    pointerColor = initialPointerColor;
    letterColor = initialLetterColor;
    strokeTrail = StrokeTrail{};
    // The list holds raw pointers, so clearing it alone would leak the panels.
    for (Panel* panel : panels) delete panel;
    panels.clear();
    buildPanels();
    delete camera;
    camera = new Camera(windowWidth, windowHeight, sceneRadius, playBox.center());
    selectedPanel = 0;
    selectFacingPanel();
    animationClock = 0.0f;
    autoRotate = initialAutoRotate;
    pointerX = 0;
    pointerY = 0;
    leftDown = middleDown = rightDown = false;
    draggedSincePress = false;
}
