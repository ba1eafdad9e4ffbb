// The session guard: it keeps the session's keymap, cleared of the server's escape keys, on
// every keyboard, those plugged in later too, and ends the session when the parent's sequence
// comes in on any keyboard. It only listens to keys, so every key still reaches the toy.
#pragma once

#include <string>

// Runs until the parent's sequence, then ends with 0 (way_out.h). Ends with 1, after one line
// on stderr, when the display, its extensions or a keyboard's keymap fail it at the start, or
// when the X server goes away. readyPath, when not empty, names a file created once every
// keyboard's keymap is the session's, read back, and the keys are watched.
int runSessionGuard(const std::string& readyPath);
