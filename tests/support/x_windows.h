// Finding windows by title and reading the pointer on an X display: for the end-to-end
// harness and the start-up timer. Free of the test framework.
#pragma once

#include <string>

// Xlib's own types, named without its header, whose macros clash with GoogleTest.
struct _XDisplay;  // NOLINT(bugprone-reserved-identifier): Xlib's name
using Display = _XDisplay;
using Window = unsigned long;

struct ScreenPoint {
    int x, y;
};

// The first window with this title below the root, at any depth (a window manager puts the
// program's window inside a frame of its own), mapped or not; 0 when there is none.
Window findWindowByTitle(Display* display, const std::string& title);
// Whether the window is mapped and all its ancestors too, so that it can show on the screen.
bool isViewable(Display* display, Window window);

// Where the server has the pointer, in screen pixels, and the buttons and modifiers held.
struct PointerReading {
    ScreenPoint position;
    unsigned int state;  // Xlib's button and modifier mask
};
PointerReading readPointer(Display* display);
