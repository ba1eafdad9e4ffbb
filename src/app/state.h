// The program's global state, read and written directly by the GLUT handlers.
#pragma once

#include <vector>

#include "geometry/box.h"
#include "geometry/vec4.h"
#include "scene/stroke_trail.h"

class Camera;
class Panel;

// Scene geometry
extern const Box playBox;  // the cube of side 2 around the origin

// Palette: written only by the colour shuffle
extern Vec4 backgroundColor;
extern Vec4 cubeColor;
extern Vec4 strokeColor;
extern Vec4 pointerColor;
extern Vec4 letterColor;

// Scene: panels filled by buildPanels, the trail by onMotion
extern StrokeTrail strokeTrail;
extern std::vector<Panel*> panels;  // owns the array only; the panels live until exit
extern int selectedPanel;           // written by selectFacingPanel

// Camera: created once at start-up, never deleted
extern Camera* camera;

// Clock and input: written by the handlers
extern float animationClock;
extern bool autoRotate;
extern int pointerX;
extern int pointerY;
extern bool leftDown;
extern bool middleDown;
extern bool rightDown;
extern bool draggedSincePress;
