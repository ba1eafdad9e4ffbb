// Reset of the global state for tests.
#include "support/program_state.h"

#include "app/state.h"

void resetProgramState(int windowWidth, int windowHeight) {
    resetState(windowWidth, windowHeight);
}
