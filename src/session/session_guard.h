// The session guard's X side: it keeps the session's keymap, cleared of the server's escape
// keys, on every keyboard device, those plugged in later too, and closes the toy's window
// when the parent's sequence comes in on any keyboard. It only listens to keys (raw events
// on the root window), so every key still reaches the toy.
#pragma once

#include <string>

// Runs until the X server goes away. readyPath, when not empty, names a file created once
// the keymap is on every keyboard and the keys are watched. Returns the process's exit
// status: 1, after one line on stderr, when the display or its extensions are missing.
int runSessionGuard(const std::string& readyPath);
