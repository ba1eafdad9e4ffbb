// The session's edits of an XKB keymap read from the server, made in memory before it is
// written back: keys laid out at their types' width, the server's escape keys cleared.
#pragma once

#include <X11/XKBlib.h>

// Lays every key out at the width of its types (key_levels.h), so that the server takes the
// keymap back; whether any key changed.
bool fitKeysToTypes(XkbDescPtr xkb);
// Turns every escape keysym and action into a harmless one (escape_keys.h); whether there was
// any.
bool clearEscapes(XkbDescPtr xkb);
// Whether any key has an escape keysym or action on any level.
bool hasEscapes(XkbDescPtr xkb);
