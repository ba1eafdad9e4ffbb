// Closing client windows as a window manager does: WM_DELETE_WINDOW where the client takes it,
// else its connection ended.
#include "session/way_out.h"

#include <X11/Xutil.h>

#include <cstdlib>
#include <vector>

#include "session/guard_log.h"

namespace {

// Client windows carry WM_STATE, under the root or inside the window manager's frames.
void findClients(Display* display, Window window, Atom state, int depth,
                 std::vector<Window>& clients) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return;
    for (unsigned int i = 0; i < count; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], state, 0, 0, False, AnyPropertyType, &type,
                               &format, &items, &after, &data) == Success &&
            type != None) {
            clients.push_back(children[i]);
        } else if (depth < 3) {
            findClients(display, children[i], state, depth + 1, clients);
        }
        if (data != nullptr) XFree(data);
    }
    if (children != nullptr) XFree(children);
}

bool takesDelete(Display* display, Window window, Atom deleteWindow) {
    Atom* protocols = nullptr;
    int count = 0;
    bool takes = false;
    if (XGetWMProtocols(display, window, &protocols, &count) != 0) {
        for (int i = 0; i < count; ++i) takes = takes || protocols[i] == deleteWindow;
        XFree(protocols);
    }
    return takes;
}

// In the session the toy's window is the only one. The server is held meanwhile, so that no
// window goes away between being found and being asked, which would be an error to log.
void closeClientWindows(Display* display, Time time) {
    XGrabServer(display);
    std::vector<Window> clients;
    findClients(display, DefaultRootWindow(display), XInternAtom(display, "WM_STATE", False), 0,
                clients);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    for (const Window window : clients) {
        if (takesDelete(display, window, deleteWindow)) {
            XEvent message{};
            message.xclient.type = ClientMessage;
            message.xclient.window = window;
            message.xclient.message_type = protocols;
            message.xclient.format = 32;
            message.xclient.data.l[0] = static_cast<long>(deleteWindow);
            message.xclient.data.l[1] = static_cast<long>(time);
            XSendEvent(display, window, False, NoEventMask, &message);
        } else {
            XKillClient(display, window);
        }
    }
    XUngrabServer(display);
    XSync(display, False);
}

}  // namespace

void endSessionForParent(Display* display, Time time) {
    // Said first: the toy's close can end the session, and the guard with it, at once.
    say("the parent ended the session");
    closeClientWindows(display, time);
    XFlush(display);
    std::exit(0);
}
