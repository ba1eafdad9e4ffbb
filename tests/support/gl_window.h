// A real GLUT window on the test display, rendered by Mesa, for tests that draw.
#pragma once

// Size of the test window's client area, requested at creation.
constexpr int testWindowWidth = 512;
constexpr int testWindowHeight = 512;

// Lets GLUT handle the window's pending events (map, configure, expose).
void pumpGlutEvents(int rounds = 20);

#include <cstdint>
#include <vector>

struct Rgba {
    std::uint8_t r, g, b, a;
};

// The back buffer's pixels, rows from the bottom as OpenGL counts them; call after drawing
// and before any swap.
std::vector<Rgba> readBackBuffer(int width = testWindowWidth, int height = testWindowHeight);
// One pixel of the back buffer, x from the left and y from the bottom.
Rgba backBufferPixel(int x, int y);
