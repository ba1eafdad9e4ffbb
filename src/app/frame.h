// Reshape and display handlers: the frame pass that draws the whole picture.
#pragma once

// Window resized: the viewport and frustum follow; nothing happens before the camera exists.
void onReshape(int width, int height);
// Draws the whole frame and swaps buffers.
void onDisplay();
// The frame without the swap, so that tests can read back the back buffer.
void drawFrame();
// The cube of side 2 as six counter-clockwise quads with outward normals.
void drawCube();
