// Definitions of the global state with its initial values. The trail is defined before the
// panel list so that at exit the list is released first and the trail after it.
#include "app/state.h"

const Box playBox{{-1.0f, -1.0f, -1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}};

Vec4 backgroundColor = initialBackgroundColor;
Vec4 cubeColor = initialCubeColor;
Vec4 strokeColor = initialStrokeColor;
Vec4 pointerColor = initialPointerColor;
Vec4 letterColor = initialLetterColor;

StrokeTrail strokeTrail;
std::vector<Panel*> panels;
int selectedPanel = 0;

Camera* camera = nullptr;

float animationClock = 0.0f;
bool autoRotate = initialAutoRotate;
int pointerX = 0;
int pointerY = 0;
bool leftDown = false;
bool middleDown = false;
bool rightDown = false;
bool draggedSincePress = false;
