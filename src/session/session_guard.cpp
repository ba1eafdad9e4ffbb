// The session guard's event loop: XInput 2 hierarchy and raw key events in, XKB keymaps and
// window closing out. The decisions live in parent_sequence, escape_keys and
// keyboard_devices.
#include "session/session_guard.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "session/escape_keys.h"
#include "session/keyboard_devices.h"
#include "session/parent_sequence.h"

namespace {

// The parts of a keymap that a device gets: types, symbols, modifier map and the actions
// bound to keys.
constexpr unsigned int keymapParts = XkbAllClientInfoMask | XkbAllServerInfoMask;

// A device can go away between its event and the guard's request about it; such errors are
// part of the game and say nothing.
int ignoreError(Display*, XErrorEvent*) {
    return 0;
}

// The server is gone, and the session with it.
int serverGone(Display*) {
    std::_Exit(0);
}

int fail(const char* message) {
    std::fprintf(stderr, "fennimop-session-guard: %s\n", message);
    return 1;
}

KeyRole roleOf(unsigned long keysym) {
    switch (keysym) {
        case XK_Control_L:
        case XK_Control_R:
            return KeyRole::Control;
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_Meta_L:
        case XK_Meta_R:
            return KeyRole::Alt;
        case XK_Shift_L:
        case XK_Shift_R:
            return KeyRole::Shift;
        case XK_q:
            return KeyRole::Q;
        case XK_u:
            return KeyRole::U;
        case XK_i:
            return KeyRole::I;
        case XK_t:
            return KeyRole::T;
        default:
            return KeyRole::Other;
    }
}

// Turns every escape keysym and action of the keymap into a harmless one, in place.
void clearEscapes(XkbDescPtr xkb) {
    for (int key = xkb->min_key_code; key <= xkb->max_key_code; ++key) {
        const auto code = static_cast<KeyCode>(key);
        const int width = XkbKeyGroupsWidth(xkb, code);
        KeySym* syms = XkbKeySymsPtr(xkb, code);
        const int count = XkbKeyNumSyms(xkb, code);
        for (int i = 0; i < count; ++i) syms[i] = safeKeysym(syms[i], syms[i - i % width]);
        if (!XkbKeyHasActions(xkb, code)) continue;
        XkbAction* actions = XkbKeyActionsPtr(xkb, code);
        for (int i = 0; i < XkbKeyNumActions(xkb, code); ++i) {
            if (isEscapeAction(actions[i].type)) actions[i].type = XkbSA_NoAction;
        }
    }
}

class Guard {
  public:
    explicit Guard(Display* display) : display_(display), root_(DefaultRootWindow(display)) {}
    ~Guard() {
        if (keymap_ != nullptr) XkbFreeKeyboard(keymap_, 0, True);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // Checks the extensions and takes the session's keymap; an error message or nullptr.
    const char* start() {
        int major = XkbMajorVersion;
        int minor = XkbMinorVersion;
        int ignored = 0;
        if (!XkbQueryExtension(display_, &ignored, &xkbEventBase_, &ignored, &major, &minor)) {
            return "the X server has no XKB";
        }
        if (!XQueryExtension(display_, "XInputExtension", &xiOpcode_, &ignored, &ignored)) {
            return "the X server has no XInput";
        }
        // Raw events on the root window for any client came with XInput 2.1.
        major = 2;
        minor = 2;
        if (XIQueryVersion(display_, &major, &minor) != Success || major < 2 ||
            (major == 2 && minor < 1)) {
            return "the X server has no XInput 2.1";
        }
        keymap_ = XkbGetMap(display_, keymapParts, XkbUseCoreKbd);
        if (keymap_ == nullptr) return "cannot read the keyboard's keymap";
        clearEscapes(keymap_);
        readRoles();

        // Devices that come while the present ones are given the keymap are not missed.
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_HierarchyChanged);
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XIEventMask mask{XIAllDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(display_, root_, &mask, 1);
        XkbSelectEvents(display_, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
        giveKeymap(XkbUseCoreKbd);
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            if (hasKeys(devices[i])) giveKeymap(devices[i].deviceid);
        }
        XIFreeDeviceInfo(devices);
        XSync(display_, False);
        return nullptr;
    }

    [[noreturn]] void run() {
        while (true) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == xkbEventBase_ + XkbEventCode || event.type == MappingNotify) {
                readRoles();
                continue;
            }
            XGenericEventCookie* cookie = &event.xcookie;
            if (event.type != GenericEvent || cookie->extension != xiOpcode_ ||
                !XGetEventData(display_, cookie)) {
                continue;
            }
            if (cookie->evtype == XI_HierarchyChanged) {
                hierarchyChanged(*static_cast<XIHierarchyEvent*>(cookie->data));
            } else if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
                key(*static_cast<XIRawEvent*>(cookie->data), cookie->evtype == XI_RawKeyPress);
            }
            XFreeEventData(display_, cookie);
        }
    }

  private:
    static bool hasKeys(const XIDeviceInfo& device) {
        for (int i = 0; i < device.num_classes; ++i) {
            if (device.classes[i]->type == XIKeyClass) return true;
        }
        return false;
    }

    // What each key code means to the sequence, from the keymap in force.
    void readRoles() {
        XkbDescPtr now = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
        roles_.assign(256, KeyRole::Other);
        if (now == nullptr) return;
        for (int key = now->min_key_code; key <= now->max_key_code; ++key) {
            const auto code = static_cast<KeyCode>(key);
            if (XkbKeyNumSyms(now, code) > 0) roles_[key] = roleOf(XkbKeySymEntry(now, code, 0, 0));
        }
        XkbFreeKeyboard(now, 0, True);
    }

    void giveKeymap(int device) {
        keymap_->device_spec = static_cast<unsigned short>(device);
        XkbSetMap(display_, keymapParts, keymap_);
    }

    void hierarchyChanged(const XIHierarchyEvent& event) {
        for (int i = 0; i < event.num_info; ++i) {
            const XIHierarchyInfo& info = event.info[i];
            DeviceChange change;
            change.device = info.deviceid;
            change.added = (info.flags & (XISlaveAdded | XIMasterAdded)) != 0;
            change.enabled = (info.flags & XIDeviceEnabled) != 0;
            change.attached = (info.flags & XISlaveAttached) != 0;
            change.gone = (info.flags & (XISlaveRemoved | XIMasterRemoved | XIDeviceDisabled)) != 0;
            if (!change.gone) change.hasKeys = deviceHasKeys(info.deviceid);
            switch (actionFor(change)) {
                case DeviceAction::GiveSessionKeymap:
                    giveKeymap(info.deviceid);
                    break;
                case DeviceAction::ForgetHeldKeys:
                    sequence_.forgetDevice(info.deviceid);
                    break;
                case DeviceAction::LeaveAlone:
                    break;
            }
        }
        XFlush(display_);
    }

    bool deviceHasKeys(int device) {
        int count = 0;
        XIDeviceInfo* info = XIQueryDevice(display_, device, &count);
        const bool keys = count == 1 && hasKeys(info[0]);
        if (info != nullptr) XIFreeDeviceInfo(info);
        return keys;
    }

    void key(const XIRawEvent& raw, bool press) {
        // Each key comes once from the keyboard itself and once more through its master.
        if (raw.deviceid != raw.sourceid) return;
        KeyEvent event;
        event.press = press;
        event.key = {raw.sourceid, static_cast<unsigned int>(raw.detail)};
        event.role = raw.detail >= 0 && raw.detail < 256 ? roles_[static_cast<size_t>(raw.detail)]
                                                         : KeyRole::Other;
        event.time = static_cast<std::uint32_t>(raw.time);
        if (sequence_.feed(event)) parentEndedSession(raw.time);
    }

    // The parent's way out: the toy's window is asked to close, and the guard's own end with
    // status 0 tells the session script to end the session whatever the toy does with it.
    [[noreturn]] void parentEndedSession(Time time) {
        closeClientWindows(time);
        std::fputs("fennimop-session-guard: the parent ended the session\n", stderr);
        XFlush(display_);
        std::exit(0);
    }

    // Asks every client window to close, as a window manager does: through WM_DELETE_WINDOW
    // where the client takes it, else by ending the client's connection. In the session the
    // toy's window is the only one.
    void closeClientWindows(Time time) {
        std::vector<Window> clients;
        findClients(root_, XInternAtom(display_, "WM_STATE", False), 0, clients);
        const Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
        const Atom deleteWindow = XInternAtom(display_, "WM_DELETE_WINDOW", False);
        for (const Window window : clients) {
            if (takesDelete(window, deleteWindow)) {
                XEvent message{};
                message.xclient.type = ClientMessage;
                message.xclient.window = window;
                message.xclient.message_type = protocols;
                message.xclient.format = 32;
                message.xclient.data.l[0] = static_cast<long>(deleteWindow);
                message.xclient.data.l[1] = static_cast<long>(time);
                XSendEvent(display_, window, False, NoEventMask, &message);
            } else {
                XKillClient(display_, window);
            }
        }
        XFlush(display_);
    }

    // Client windows carry WM_STATE, under the root or inside the window manager's frames.
    void findClients(Window window, Atom state, int depth, std::vector<Window>& clients) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display_, window, &root, &parent, &children, &count) == 0) return;
        for (unsigned int i = 0; i < count; ++i) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display_, children[i], state, 0, 0, False, AnyPropertyType,
                                   &type, &format, &items, &after, &data) == Success &&
                type != None) {
                clients.push_back(children[i]);
            } else if (depth < 3) {
                findClients(children[i], state, depth + 1, clients);
            }
            if (data != nullptr) XFree(data);
        }
        if (children != nullptr) XFree(children);
    }

    bool takesDelete(Window window, Atom deleteWindow) {
        Atom* protocols = nullptr;
        int count = 0;
        bool takes = false;
        if (XGetWMProtocols(display_, window, &protocols, &count) != 0) {
            for (int i = 0; i < count; ++i) takes = takes || protocols[i] == deleteWindow;
            XFree(protocols);
        }
        return takes;
    }

    Display* display_;
    Window root_;
    int xiOpcode_ = 0;
    int xkbEventBase_ = 0;
    XkbDescPtr keymap_ = nullptr;  // the session's keymap, escapes cleared
    std::vector<KeyRole> roles_;   // by key code
    ParentSequence sequence_;
};

}  // namespace

int runSessionGuard(const std::string& readyPath) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return fail("cannot open the display; is DISPLAY set?");
    XSetErrorHandler(ignoreError);
    XSetIOErrorHandler(serverGone);
    Guard guard(display);
    if (const char* error = guard.start()) return fail(error);
    if (!readyPath.empty()) std::ofstream(readyPath).put('\n');
    guard.run();
}
