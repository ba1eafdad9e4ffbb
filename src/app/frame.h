// Reshape and display handlers: the frame pass that draws the whole picture.
#pragma once

// Window resized: the viewport and frustum follow; nothing happens before the camera exists.
void onReshape(int width, int height);
// Draws the whole frame and swaps buffers.
void onDisplay();
// The frame without the swap, so that tests can read back the back buffer.
void drawFrame();
// A display layer drawn after the cube; it takes no arguments and reads the global state.
using FrameLayer = void (*)();
// The layers in drawing order: strokes, panels, pointer disc. Tests may wrap one to look at
// the OpenGL state it finds on entry.
extern FrameLayer frameLayers[3];

// The cube of side 2 as six counter-clockwise quads with outward normals.
void drawCube();
