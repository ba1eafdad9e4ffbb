// The parent's way out once the sequence is complete: every client window asked to close, one
// line in the log, and the guard's end with status 0, on which the session script ends the
// session whatever the toy does.
#pragma once

#include <X11/Xlib.h>

// time is the last key's, which the close request carries.
[[noreturn]] void endSessionForParent(Display* display, Time time);
