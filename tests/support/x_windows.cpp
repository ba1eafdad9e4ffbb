// Window search and pointer queries through Xlib.
#include "support/x_windows.h"

#include <X11/Xlib.h>

namespace {

// Depth first, parent before children: an outer window with the title wins over one nested inside
// it, and siblings are tried in the order XQueryTree lists them.
Window findBelow(Display* display, Window window, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        const bool match = title == name;
        XFree(name);
        if (match) return window;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // A failed query ends this branch with 0, which the caller's loop takes as not found, so the
    // search goes on with the next sibling.
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        found = findBelow(display, children[i], title);
    }
    if (children != nullptr) XFree(children);
    return found;
}

}  // namespace

Window findWindowByTitle(Display* display, const std::string& title) {
    return findBelow(display, DefaultRootWindow(display), title);
}

bool isViewable(Display* display, Window window) {
    XWindowAttributes attributes{};
    // A failed attribute call counts as not viewable. A mapped window under an unmapped ancestor
    // has the state IsUnviewable, so it gives false too.
    return XGetWindowAttributes(display, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

PointerReading readPointer(Display* display) {
    Window root = 0;
    Window child = 0;
    int x = 0;
    int y = 0;
    int winX = 0;
    int winY = 0;
    unsigned int mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &winX, &winY, &mask);
    return {{x, y}, mask};
}
