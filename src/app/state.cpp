// Definitions of the global state and the reset to its initial values. The trail is defined
// before the panel list so that at exit the list is released first and the trail after it.
#include "app/state.h"

#include "camera/camera.h"
#include "scene/panel.h"

const Box playBox{{-1.0f, -1.0f, -1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}};

// Start-up gives the values through resetState before any handler runs; until then they are
// zero, and onReshape's check for a camera tells that start-up has not got that far.
Vec4 backgroundColor;
Vec4 cubeColor;
Vec4 strokeColor;
Vec4 pointerColor;
Vec4 letterColor;

StrokeTrail strokeTrail;
std::vector<Panel*> panels;
int selectedPanel;

Camera* camera = nullptr;

float animationClock;
bool autoRotate;
int pointerX;
int pointerY;
bool leftDown;
bool middleDown;
bool rightDown;
bool draggedSincePress;

void resetState(int windowWidth, int windowHeight) {
    backgroundColor = initialBackgroundColor;
    cubeColor = initialCubeColor;
    strokeColor = initialStrokeColor;
    pointerColor = initialPointerColor;
    letterColor = initialLetterColor;

    strokeTrail = StrokeTrail{};
    for (Panel* panel : panels) delete panel;
    panels.clear();
    buildPanels();

    delete camera;
    camera = new Camera(windowWidth, windowHeight, sceneRadius, playBox.center());
    selectFacingPanel();

    animationClock = 0.0f;
    autoRotate = true;
    pointerX = 0;
    pointerY = 0;
    leftDown = middleDown = rightDown = false;
    draggedSincePress = false;
}
