// Puts the program's global state back to its start-up values between tests.
#pragma once

#include "app/state.h"

// The program's own reset (resetState) for a window of the given size, by default the size
// start-up creates the camera for. The GL viewport is set for that size too.
void resetProgramState(int windowWidth = initialWindowSize, int windowHeight = initialWindowSize);
