// The session guard's event loop: XInput 2 hierarchy and raw key events, XKB keymap events
// and the root window's keymap rules in; XKB keymaps, the rules and window closing out. The
// decisions live in parent_sequence, key_roles, key_levels, escape_keys, keyboard_devices and
// x_errors.
#include "session/session_guard.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XI.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <vector>

#include "session/escape_keys.h"
#include "session/key_levels.h"
#include "session/keyboard_devices.h"
#include "session/parent_sequence.h"
#include "session/x_errors.h"

namespace {

// The parts of a keymap that a device gets: types, symbols, modifier map and the actions
// bound to keys.
constexpr unsigned int keymapParts = XkbAllClientInfoMask | XkbAllServerInfoMask;
// The XKB events of a keyboard's keymap: a new keymap loaded (setxkbmap, a master taking its
// slave's) or part of it changed.
constexpr unsigned int keymapEvents = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;

ExtensionCodes extensionCodes;  // set once the extensions are known
int deviceRequests = 0;         // > 0 while the guard asks about devices that may have gone
int devicesGone = 0;            // errors taken as a device gone, counted

// One line in the session's log.
void say(const std::string& message) {
    std::fprintf(stderr, "fennimop-session-guard: %s\n", message.c_str());
}

int fail(const std::string& message) {
    say(message);
    return 1;
}

// Every error but a device gone goes to stderr, which the display manager keeps in the
// session's log.
int reportError(Display* display, XErrorEvent* error) {
    if (isDeviceGone(extensionCodes, deviceRequests > 0, error->request_code, error->error_code)) {
        ++devicesGone;
        return 0;
    }
    char text[256] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "fennimop-session-guard: X error %s on request %d.%d, resource 0x%lx\n",
                 text, error->request_code, error->minor_code, error->resourceid);
    return 0;
}

// The server is gone, and the session with it: the way out can no longer come, which is a
// fault to the session script.
int serverGone(Display*) {
    say("the X server went away");
    std::_Exit(1);
}

// Lays every key out at the width of its types (key_levels.h), in place, so that the server
// takes the keymap back; whether any key changed. Both arrays grow before the width changes,
// as Xlib sizes them by it.
bool fitKeysToTypes(XkbDescPtr xkb) {
    bool changed = false;
    for (int key = xkb->min_key_code; key <= xkb->max_key_code; ++key) {
        const auto code = static_cast<KeyCode>(key);
        const int groups = XkbKeyNumGroups(xkb, code);
        std::vector<int> levels;
        levels.reserve(static_cast<size_t>(groups));
        for (int group = 0; group < groups; ++group) {
            levels.push_back(XkbKeyKeyType(xkb, code, group)->num_levels);
        }
        const int oldWidth = XkbKeyGroupsWidth(xkb, code);
        const int width = widthOfTypes(levels);
        if (groups == 0 || width == oldWidth) continue;
        const std::vector<int> places = placesAtWidth(groups, oldWidth, width);
        const std::vector<KeySym> oldSyms(XkbKeySymsPtr(xkb, code),
                                          XkbKeySymsPtr(xkb, code) + XkbKeyNumSyms(xkb, code));
        std::vector<XkbAction> oldActions;
        if (XkbKeyHasActions(xkb, code)) {
            oldActions.assign(XkbKeyActionsPtr(xkb, code),
                              XkbKeyActionsPtr(xkb, code) + XkbKeyNumActions(xkb, code));
        }
        const int count = static_cast<int>(places.size());
        KeySym* syms = XkbResizeKeySyms(xkb, key, count);
        XkbAction* actions = oldActions.empty() ? nullptr : XkbResizeKeyActions(xkb, key, count);
        if (syms == nullptr || (!oldActions.empty() && actions == nullptr)) continue;
        for (int i = 0; i < count; ++i) {
            const int from = places[static_cast<size_t>(i)];
            syms[i] = from < 0 ? NoSymbol : oldSyms[static_cast<size_t>(from)];
            if (actions != nullptr) {
                actions[i] = from < 0 ? XkbAction{} : oldActions[static_cast<size_t>(from)];
            }
        }
        xkb->map->key_sym_map[key].width = static_cast<unsigned char>(width);
        changed = true;
    }
    return changed;
}

// Turns every escape keysym and action of the keymap into a harmless one, in place; whether
// there was any.
bool clearEscapes(XkbDescPtr xkb) {
    bool changed = false;
    for (int key = xkb->min_key_code; key <= xkb->max_key_code; ++key) {
        const auto code = static_cast<KeyCode>(key);
        const int width = XkbKeyGroupsWidth(xkb, code);
        KeySym* syms = XkbKeySymsPtr(xkb, code);
        const int count = XkbKeyNumSyms(xkb, code);
        for (int i = 0; i < count; ++i) {
            const KeySym safe = safeKeysym(syms[i], syms[i - i % width]);
            changed = changed || safe != syms[i];
            syms[i] = safe;
        }
        if (!XkbKeyHasActions(xkb, code)) continue;
        XkbAction* actions = XkbKeyActionsPtr(xkb, code);
        for (int i = 0; i < XkbKeyNumActions(xkb, code); ++i) {
            if (isEscapeAction(actions[i].type)) {
                actions[i].type = XkbSA_NoAction;
                changed = true;
            }
        }
    }
    return changed;
}

// Whether any key of the keymap has an escape keysym or action on any level.
bool hasEscapes(XkbDescPtr xkb) {
    for (int key = xkb->min_key_code; key <= xkb->max_key_code; ++key) {
        const auto code = static_cast<KeyCode>(key);
        const KeySym* syms = XkbKeySymsPtr(xkb, code);
        for (int i = 0; i < XkbKeyNumSyms(xkb, code); ++i) {
            if (isEscapeKeysym(syms[i])) return true;
        }
        if (!XkbKeyHasActions(xkb, code)) continue;
        const XkbAction* actions = XkbKeyActionsPtr(xkb, code);
        for (int i = 0; i < XkbKeyNumActions(xkb, code); ++i) {
            if (isEscapeAction(actions[i].type)) return true;
        }
    }
    return false;
}

// The requests made while it lives are about devices that may be gone; the errors that say
// so come in before it ends.
class AskingAboutDevices {
  public:
    explicit AskingAboutDevices(Display* display) : display_(display) { ++deviceRequests; }
    ~AskingAboutDevices() {
        XSync(display_, False);
        --deviceRequests;
    }
    AskingAboutDevices(const AskingAboutDevices&) = delete;
    AskingAboutDevices& operator=(const AskingAboutDevices&) = delete;

  private:
    Display* display_;
};

}  // namespace

bool readKeymapKeys(Display* display, std::vector<KeymapKey>& keys) {
    XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (xkb == nullptr) return false;
    if (XkbGetNames(display, XkbKeyNamesMask, xkb) != Success || xkb->names == nullptr ||
        xkb->names->keys == nullptr) {
        XkbFreeKeyboard(xkb, 0, True);
        return false;
    }
    std::vector<KeymapKey> read(static_cast<size_t>(xkb->max_key_code) + 1);
    for (int key = xkb->min_key_code; key <= xkb->max_key_code; ++key) {
        const auto code = static_cast<KeyCode>(key);
        KeymapKey& k = read[static_cast<size_t>(key)];
        const char* name = xkb->names->keys[key].name;
        k.name.assign(name, strnlen(name, XkbKeyNameLength));
        for (int group = 0; group < XkbKeyNumGroups(xkb, code); ++group) {
            const int width = XkbKeyGroupWidth(xkb, code, group);
            k.groups.push_back({XkbKeySymEntry(xkb, code, 0, group),
                                width > 1 ? XkbKeySymEntry(xkb, code, 1, group) : NoSymbol});
        }
    }
    XkbFreeKeyboard(xkb, 0, True);
    keys = std::move(read);
    return true;
}

namespace {

class Guard {
  public:
    explicit Guard(Display* display)
        : display_(display),
          root_(DefaultRootWindow(display)),
          rulesNames_(XInternAtom(display, "_XKB_RULES_NAMES", False)) {}
    ~Guard() {
        if (keymap_ != nullptr) XkbFreeKeyboard(keymap_, 0, True);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // Checks the extensions, takes the session's keymap and gives it to every keyboard; why
    // it cannot, or empty.
    std::string start() {
        int major = XkbMajorVersion;
        int minor = XkbMinorVersion;
        int ignored = 0;
        if (!XkbQueryExtension(display_, &extensionCodes.xkbOpcode, &xkbEventBase_,
                               &extensionCodes.xkbErrorBase, &major, &minor)) {
            return "the X server has no XKB";
        }
        if (!XQueryExtension(display_, "XInputExtension", &extensionCodes.xiOpcode, &ignored,
                             &extensionCodes.xiErrorBase)) {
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
        if (keymap_ == nullptr || !readRoles()) return "cannot read the keyboard's keymap";
        coreKeyboard_ = keymap_->device_spec;
        fitKeysToTypes(keymap_);
        clearEscapes(keymap_);

        // Devices and keymaps that change while the present ones are given the keymap are not
        // missed.
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_HierarchyChanged);
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XIEventMask mask{XIAllDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(display_, root_, &mask, 1);
        XSelectInput(display_, root_, PropertyChangeMask);
        keepRulesNames();

        AskingAboutDevices asking(display_);
        const std::vector<int> keyboards = devicesWithKeys();
        if (keyboards.empty()) return "cannot find the keyboards";
        XkbSelectEvents(display_, XkbUseCoreKbd, keymapEvents, keymapEvents);
        std::vector<int> given;
        given.reserve(keyboards.size());
        for (const int device : keyboards) given.push_back(watchAndGiveKeymap(device));
        const std::vector<int> failed = unsettled(given, keymap_);
        if (!failed.empty()) return keepsEscapes(failed.front()) + "; the session cannot start";
        return {};
    }

    [[noreturn]] void run() {
        while (true) {
            XEvent event;
            XNextEvent(display_, &event);
            dispatch(event);
            // A change comes as several events (one for each keyboard, a master's too): each
            // keymap is read once they are all in.
            if (!changed_.empty() && XPending(display_) == 0) repairChangedKeymaps();
        }
    }

  private:
    void dispatch(XEvent& event) {
        if (event.type == xkbEventBase_ + XkbEventCode) {
            const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
            if (xkb.any.xkb_type == XkbMapNotify || xkb.any.xkb_type == XkbNewKeyboardNotify) {
                changed_.insert(static_cast<int>(xkb.any.device));
            }
            return;
        }
        if (event.type == MappingNotify) {
            changed_.insert(coreKeyboard_);
            return;
        }
        if (event.type == PropertyNotify) {
            if (event.xproperty.window == root_ && event.xproperty.atom == rulesNames_) {
                keepRulesNames();
            }
            return;
        }
        XGenericEventCookie* cookie = &event.xcookie;
        if (event.type != GenericEvent || cookie->extension != extensionCodes.xiOpcode ||
            !XGetEventData(display_, cookie)) {
            return;
        }
        if (cookie->evtype == XI_HierarchyChanged) {
            hierarchyChanged(*static_cast<XIHierarchyEvent*>(cookie->data));
        } else if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
            key(*static_cast<XIRawEvent*>(cookie->data), cookie->evtype == XI_RawKeyPress);
        }
        XFreeEventData(display_, cookie);
    }

    // The devices that the server lists with keys, keyboards or not.
    std::vector<int> devicesWithKeys() {
        std::vector<int> found;
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            for (int c = 0; c < devices[i].num_classes; ++c) {
                if (devices[i].classes[c]->type == XIKeyClass) {
                    found.push_back(devices[i].deviceid);
                    break;
                }
            }
        }
        if (devices != nullptr) XIFreeDeviceInfo(devices);
        return found;
    }

    // What each key code means to the sequence, from the keymap in force; a keymap that
    // cannot be read leaves the meanings as they were.
    bool readRoles() {
        std::vector<KeymapKey> keys;
        if (!readKeymapKeys(display_, keys)) return false;
        roles_ = keyRoles(keys);
        return true;
    }

    // Watches a keyboard that appeared for keymap changes, then gives it the session's keymap,
    // so that no change after the keymap is missed; the device.
    int watchAndGiveKeymap(int device) {
        givenUp_.erase(device);
        XkbSelectEvents(display_, static_cast<unsigned int>(device), keymapEvents, keymapEvents);
        return giveKeymap(device, keymap_);
    }

    // Writes the keymap to the device; the device.
    int giveKeymap(int device, XkbDescPtr keymap) {
        keymap->device_spec = static_cast<unsigned short>(device);
        XkbSetMap(display_, keymapParts, keymap);
        return device;
    }

    // Whether the device's keymap, read back, has no escape key; a device gone counts as
    // safe, for it has no keys at all.
    bool keymapIsSafe(int device) {
        const int goneBefore = devicesGone;
        XkbDescPtr now = XkbGetMap(display_, XkbKeySymsMask | XkbKeyActionsMask,
                                   static_cast<unsigned int>(device));
        if (now == nullptr) return devicesGone != goneBefore;
        const bool safe = !hasEscapes(now);
        XkbFreeKeyboard(now, 0, True);
        return safe;
    }

    // Reads back the keymap of each device that was just given it, giving it again where it
    // is not safe (keyboard_devices.h); the devices that stay unsafe.
    std::vector<int> unsettled(std::vector<int> devices, XkbDescPtr keymap) {
        for (int given = 1; !devices.empty(); ++given) {
            std::vector<int> again;
            std::vector<int> left;
            for (const int device : devices) {
                const bool safe = keymapIsSafe(device);
                if (giveAgain(given, safe)) {
                    again.push_back(device);
                } else if (!safe) {
                    left.push_back(device);
                }
            }
            for (const int device : again) giveKeymap(device, keymap);
            if (again.empty()) return left;
            devices = std::move(again);
        }
        return {};
    }

    // One line's worth about a keyboard that keeps an escape key, naming it.
    std::string keepsEscapes(int device) {
        std::string name = "?";
        int count = 0;
        XIDeviceInfo* info = XIQueryDevice(display_, device, &count);
        if (info != nullptr) {
            if (count == 1) name = info[0].name;
            XIFreeDeviceInfo(info);
        }
        return "the keyboard \"" + name + "\" (device " + std::to_string(device) +
               ") keeps keys that leave the session";
    }

    // Names a keyboard that stays unsafe, once, and writes to it no more until it is seen
    // safe or it appears again: so that the guard never loops on writes of its own, each of
    // which comes back as a keymap change.
    void giveUp(int device) {
        if (givenUp_.insert(device).second) say(keepsEscapes(device));
    }

    // Each keyboard whose keymap changed, in any way, by anyone: read again, and where it has
    // an escape key or a key wider than its types, cleared in place and written back. The
    // layout stays what the change made it; the core keyboard's keymap becomes the one that
    // keyboards plugged in later get. A keymap read safe is left alone, so the guard's own
    // writes, which come back as changes too, end there.
    void repairChangedKeymaps() {
        const std::set<int> changed = std::move(changed_);
        changed_.clear();
        AskingAboutDevices asking(display_);
        for (const int device : changed) {
            XkbDescPtr now = XkbGetMap(display_, keymapParts, static_cast<unsigned int>(device));
            if (now == nullptr) continue;  // gone
            const bool unfit = fitKeysToTypes(now);
            const bool unsafe = clearEscapes(now);
            if (!unfit && !unsafe) givenUp_.erase(device);
            if (device == coreKeyboard_) {
                readRoles();
                std::swap(now, keymap_);
                XkbFreeKeyboard(now, 0, True);
                now = keymap_;
            }
            if ((unfit || unsafe) && givenUp_.count(device) == 0) {
                giveKeymap(device, now);
                for (const int left : unsettled({device}, now)) giveUp(left);
            }
            if (now != keymap_) XkbFreeKeyboard(now, 0, True);
        }
    }

    // Keeps the root window's keymap rules those of the session (escape_keys.h): the server
    // writes its defaults there when it adds a keyboard. A value already right is left alone,
    // so the guard's own write, which comes back as a change, ends there.
    void keepRulesNames() {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::string names;
        if (XGetWindowProperty(display_, root_, rulesNames_, 0, 1024, False, XA_STRING, &type,
                               &format, &items, &after, &data) == Success &&
            type == XA_STRING && format == 8 && data != nullptr) {
            names.assign(reinterpret_cast<const char*>(data), items);
        }
        if (data != nullptr) XFree(data);
        if (names.empty()) return;  // no rules to keep: the keymap came another way
        const std::string kept = sessionRulesNames(names);
        if (kept == names) return;
        XChangeProperty(display_, root_, rulesNames_, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(kept.data()),
                        static_cast<int>(kept.size()));
        XFlush(display_);
    }

    // Only the entries that say a device appeared cost a request, so a keyboard listed last
    // waits no longer than the first; keyboards by their use get the keymap at once.
    void hierarchyChanged(const XIHierarchyEvent& event) {
        AskingAboutDevices asking(display_);
        std::vector<DeviceChange> changes;
        bool askForKeys = false;
        std::vector<int> given;
        for (int i = 0; i < event.num_info; ++i) {
            const XIHierarchyInfo& info = event.info[i];
            DeviceChange change;
            change.device = info.deviceid;
            change.keyboard = info.use == XIMasterKeyboard || info.use == XISlaveKeyboard;
            change.added = (info.flags & (XISlaveAdded | XIMasterAdded)) != 0;
            change.enabled = (info.flags & XIDeviceEnabled) != 0;
            change.attached = (info.flags & XISlaveAttached) != 0;
            change.gone = (info.flags & (XISlaveRemoved | XIMasterRemoved | XIDeviceDisabled)) != 0;
            changes.push_back(change);
            switch (actionFor(change)) {
                case DeviceAction::GiveSessionKeymap:
                    given.push_back(watchAndGiveKeymap(info.deviceid));
                    break;
                case DeviceAction::GiveIfItHasKeys:
                    askForKeys = true;
                    break;
                case DeviceAction::ForgetHeldKeys:
                    sequence_.forgetDevice(info.deviceid);
                    givenUp_.erase(info.deviceid);
                    break;
                case DeviceAction::LeaveAlone:
                    break;
            }
        }
        XFlush(display_);
        // Pointers and floating slaves that appeared: one question for all of them.
        if (askForKeys) {
            for (const int device : devicesToGive(changes, devicesWithKeys())) {
                if (std::find(given.begin(), given.end(), device) == given.end()) {
                    given.push_back(watchAndGiveKeymap(device));
                }
            }
            XFlush(display_);
        }
        for (const int device : unsettled(given, keymap_)) giveUp(device);
    }

    void key(const XIRawEvent& raw, bool press) {
        // Each key comes once from the keyboard itself and once more through its master.
        if (raw.deviceid != raw.sourceid) return;
        KeyEvent event;
        event.press = press;
        event.key = {raw.sourceid, static_cast<unsigned int>(raw.detail)};
        const auto code = static_cast<size_t>(raw.detail);
        event.role = raw.detail >= 0 && code < roles_.size() ? roles_[code] : KeyRole::Other;
        event.time = static_cast<std::uint32_t>(raw.time);
        if (sequence_.feed(event)) parentEndedSession(raw.time);
    }

    // The parent's way out: the toy's window is asked to close, and the guard's own end with
    // status 0 tells the session script to end the session whatever the toy does with it.
    [[noreturn]] void parentEndedSession(Time time) {
        closeClientWindows(time);
        say("the parent ended the session");
        XFlush(display_);
        std::exit(0);
    }

    // Asks every client window to close, as a window manager does: through WM_DELETE_WINDOW
    // where the client takes it, else by ending the client's connection. In the session the
    // toy's window is the only one. The server is grabbed meanwhile, so that no window goes
    // away between being found and being asked, which would be an error to log.
    void closeClientWindows(Time time) {
        XGrabServer(display_);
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
        XUngrabServer(display_);
        XSync(display_, False);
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
    Atom rulesNames_;  // _XKB_RULES_NAMES
    int xkbEventBase_ = 0;
    int coreKeyboard_ = XkbUseCoreKbd;  // the core keyboard's device id
    XkbDescPtr keymap_ = nullptr;       // the session's keymap, escapes cleared
    std::vector<KeyRole> roles_;        // by key code, from the keymap in force
    std::set<int> changed_;             // keyboards whose keymap changed since they were last read
    std::set<int> givenUp_;             // keyboards that stayed unsafe, written to no more
    ParentSequence sequence_;
};

}  // namespace

int runSessionGuard(const std::string& readyPath) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return fail("cannot open the display; is DISPLAY set?");
    XSetErrorHandler(reportError);
    XSetIOErrorHandler(serverGone);
    Guard guard(display);
    if (const std::string error = guard.start(); !error.empty()) return fail(error);
    if (!readyPath.empty() && !std::ofstream(readyPath).put('\n')) {
        return fail("cannot create " + readyPath);
    }
    guard.run();
}
