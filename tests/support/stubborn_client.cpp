// A stand-in for the toy that will not go, for the session tests: a window titled Fennimop
// that takes WM_DELETE_WINDOW and ignores it, in a process that ignores SIGTERM.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>

int main() {
    std::signal(SIGTERM, SIG_IGN);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 1;
    const int screen = DefaultScreen(display);
    const Window window =
        XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 320, 240, 0,
                            BlackPixel(display, screen), BlackPixel(display, screen));
    XStoreName(display, window, "Fennimop");
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &deleteWindow, 1);
    // Full screen, as the toy asks for it.
    Atom fullScreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&fullScreen), 1);
    XMapWindow(display, window);
    // Every event, the request to close among them, is read and left unanswered.
    while (true) {
        XEvent event;
        XNextEvent(display, &event);
    }
}
