// Puts the program's global state back to its start-up values between tests.
#pragma once

#include "app/state.h"

// The palette, clock, flags and pointer at the program's initial values, an empty trail, six
// new panels, and a new camera for a window of the given size (as start-up creates it), with
// the facing panel selected. The GL viewport is set for that size too when a context is
// current.
void resetProgramState(int windowWidth = initialWindowSize, int windowHeight = initialWindowSize);
