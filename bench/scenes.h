// The scenes the frame benchmarks draw, set up from the program's own global state, and the
// GLUT window they draw into.
#pragma once

#include "app/frame.h"

enum class Scene {
    Floor,    // only clears and swaps: what any frame costs at this size
    Initial,  // the first frame after start-up, before any input
    Fullest,  // all six panels at 5 x 5 with young letters, 300 strokes, the pointer disc
};

const char* sceneName(Scene scene);

// Puts the global state into the scene for a window of the given size, as the program would
// hold it after start-up, its first reshape and (for Fullest) a child's input. Needs a current
// GL context (the camera sets the viewport).
void setUpScene(Scene scene, int width, int height);
// One whole frame of the scene: the program's frame pass with the given layers and the buffer
// swap (what onDisplay does with frameLayers), or for Floor only the clear and the swap. Then
// waits until the frame is really done: glFinish, and an X round trip so that the server has
// put the swapped image into the window.
void drawSceneFrame(Scene scene, const FrameLayers& layers = frameLayers);

// Opens (or reuses) the one benchmark window, a GLUT window with the program's display mode
// at the top-left corner of the screen, with exactly this client size, and waits until it is
// mapped. A window of another size is destroyed first. Returns false when the X screen is
// smaller than the window, which would clip the frames and make them look cheaper.
bool openBenchWindow(int width, int height);
