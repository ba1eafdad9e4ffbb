// The session guard's X side: it keeps the session's keymap, cleared of the server's escape
// keys, on every keyboard device, those plugged in later too, and ends the session when the
// parent's sequence comes in on any keyboard. It only listens to keys (raw events on the
// root window), so every key still reaches the toy.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "session/key_roles.h"

// Runs until the parent's sequence: then it asks each client window to close and ends with
// 0, and the session script ends the toy whatever it does. It ends with 1, after one line on
// stderr, when the X server goes away, for the way out can no longer come. readyPath, when not
// empty, names a file created once the keymap is on every keyboard, read back from each, and
// the keys are watched. Returns 1, after one line on stderr, when the display or its
// extensions are missing or a keyboard keeps an escape key. X errors go to stderr as they
// come, one line each, but for those of a device that went away while the guard asked about
// it; windows cannot go away while it asks them to close, as it holds the server meanwhile.
int runSessionGuard(const std::string& readyPath);

// The keys of the core keyboard's keymap in force, indexed by key code: each key's XKB name
// and its keysyms. False, with keys left as they were, when the keymap cannot be read.
bool readKeymapKeys(Display* display, std::vector<KeymapKey>& keys);
