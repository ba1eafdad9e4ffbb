// The program's global state, read and written directly by the GLUT handlers.
#pragma once

#include <vector>

#include "geometry/box.h"
#include "geometry/vec4.h"
#include "scene/stroke_trail.h"

class Camera;
class Panel;

// Initial values: what the program starts with; the tests' reset puts the same back
constexpr Vec4 initialBackgroundColor(0.0f, 0.0f, 0.0f, 1.0f);  // black
constexpr Vec4 initialCubeColor(1.0f, 1.0f, 1.0f, 1.0f);        // white
constexpr Vec4 initialStrokeColor(1.0f, 0.0f, 0.0f, 1.0f);      // red
constexpr Vec4 initialPointerColor(0.0f, 1.0f, 1.0f, 1.0f);     // cyan
constexpr Vec4 initialLetterColor(1.0f, 1.0f, 1.0f, 1.0f);      // white
constexpr float sceneRadius = 1.6f;       // the camera's radius: the size of the scene it frames
constexpr int initialWindowSize = 512;    // the window's side before it goes full screen
constexpr bool initialAutoRotate = true;  // the cube turns by itself until a click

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
extern float animationClock;  // 0 ... 100, half a unit per idle tick
// Radians of pulse per clock unit: the pointer disc and the selected cursor bar pulse once per
// cycle of the clock (2 pi / 100).
constexpr float pulseRate = 0.06283185307179587f;
extern bool autoRotate;
extern int pointerX;
extern int pointerY;
extern bool leftDown;
extern bool middleDown;
extern bool rightDown;
extern bool draggedSincePress;
