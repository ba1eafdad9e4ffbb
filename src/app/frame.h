// Reshape and display handlers: the frame pass that draws the whole picture.
#pragma once

#include <array>

// Window resized: the viewport and frustum follow; nothing happens before the camera exists.
void onReshape(int width, int height);
// Draws the whole frame and swaps buffers.
void onDisplay();

// A display layer drawn after the cube; it takes no arguments and reads the global state.
using FrameLayer = void (*)();
using FrameLayers = std::array<FrameLayer, 3>;
// The program's layers in drawing order: strokes, panels, pointer disc.
extern const FrameLayers frameLayers;

// The frame without the swap: clear, camera and wire cube, then frameLayers.
void drawFrame();
// The same frame with other layers after the cube, each finding the state that the cube and
// the layers before it leave. onDisplay draws frameLayers; tests pass wrappers of them to read
// the state a layer finds, and benchmarks leave one out to see what it costs.
void drawFrameWithLayers(const FrameLayers& layers);
