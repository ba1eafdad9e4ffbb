// The guard's event loop, as xev and test-xi2 have it: select the events, read them, dispatch on
// the type. XInput 2's hierarchy and raw key events, XKB's keymap events and the root window's
// properties in; the keymap keeper and the parent's sequence decide.
#include "session/session_guard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cstdint>
#include <fstream>
#include <vector>

#include "session/guard_log.h"
#include "session/keymap_keeper.h"
#include "session/parent_sequence.h"
#include "session/way_out.h"

namespace {

class GuardLoop {
  public:
    explicit GuardLoop(Display* display)
        : display_(display),
          root_(DefaultRootWindow(display)),
          rulesNames_(XInternAtom(display, "_XKB_RULES_NAMES", False)),
          keeper_(display) {}

    // Why the guard cannot start, or empty.
    std::string start() {
        ExtensionCodes codes;
        int major = XkbMajorVersion;
        int minor = XkbMinorVersion;
        int ignored = 0;
        if (!XkbQueryExtension(display_, &codes.xkbOpcode, &xkbEventBase_, &codes.xkbErrorBase,
                               &major, &minor)) {
            return "the X server has no XKB";
        }
        if (!XQueryExtension(display_, "XInputExtension", &codes.xiOpcode, &ignored,
                             &codes.xiErrorBase)) {
            return "the X server has no XInput";
        }
        setDeviceErrorCodes(codes);
        xiOpcode_ = codes.xiOpcode;
        // Raw events on the root window for any client came with XInput 2.1.
        major = 2;
        minor = 2;
        if (XIQueryVersion(display_, &major, &minor) != Success || major < 2 ||
            (major == 2 && minor < 1)) {
            return "the X server has no XInput 2.1";
        }
        // Selected before the keymaps are given, so that no change meanwhile is missed.
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_HierarchyChanged);
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XIEventMask mask{XIAllDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(display_, root_, &mask, 1);
        XSelectInput(display_, root_, PropertyChangeMask);
        if (std::string error = keeper_.start(); !error.empty()) return error;
        if (!readRoles()) return "cannot read the keyboard's keymap";
        return {};
    }

    [[noreturn]] void run() {
        while (true) {
            XEvent event;
            XNextEvent(display_, &event);
            dispatch(event);
            // A change comes as a burst (a master and each of its slaves): what has come in is
            // taken before the keymaps are read, once each, but no more, so that a stream of
            // changes cannot hold the repair off.
            for (int queued = XEventsQueued(display_, QueuedAfterReading); queued > 0; --queued) {
                XNextEvent(display_, &event);
                dispatch(event);
            }
            if (keeper_.hasChanges() && keeper_.repairChanged()) readRoles();
        }
    }

  private:
    void dispatch(XEvent& event) {
        if (event.type == xkbEventBase_ + XkbEventCode) {
            const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
            if (xkb.any.xkb_type == XkbMapNotify || xkb.any.xkb_type == XkbNewKeyboardNotify) {
                keeper_.keymapChanged(static_cast<int>(xkb.any.device), xkb.any.serial);
            }
        } else if (event.type == PropertyNotify) {
            if (event.xproperty.window == root_ && event.xproperty.atom == rulesNames_) {
                keeper_.keepRulesNames();
            }
        } else if (event.type == GenericEvent && event.xcookie.extension == xiOpcode_ &&
                   XGetEventData(display_, &event.xcookie)) {
            const XGenericEventCookie& cookie = event.xcookie;
            if (cookie.evtype == XI_HierarchyChanged) {
                hierarchyChanged(*static_cast<const XIHierarchyEvent*>(cookie.data));
            } else if (cookie.evtype == XI_RawKeyPress || cookie.evtype == XI_RawKeyRelease) {
                key(*static_cast<const XIRawEvent*>(cookie.data), cookie.evtype == XI_RawKeyPress);
            }
            XFreeEventData(display_, &event.xcookie);
        }
    }

    // A failed read leaves the roles as they were.
    bool readRoles() {
        std::vector<KeymapKey> keys;
        if (!readKeymapKeys(display_, keys)) return false;
        roles_ = keyRoles(keys);
        return true;
    }

    void hierarchyChanged(const XIHierarchyEvent& event) {
        std::vector<DeviceChange> changes;
        for (int i = 0; i < event.num_info; ++i) {
            const XIHierarchyInfo& info = event.info[i];
            DeviceChange change;
            change.device = info.deviceid;
            change.keyboard = info.use == XIMasterKeyboard || info.use == XISlaveKeyboard;
            change.added = (info.flags & (XISlaveAdded | XIMasterAdded)) != 0;
            change.enabled = (info.flags & XIDeviceEnabled) != 0;
            change.attached = (info.flags & XISlaveAttached) != 0;
            change.gone = (info.flags & (XISlaveRemoved | XIMasterRemoved | XIDeviceDisabled)) != 0;
            if (actionFor(change) == DeviceAction::ForgetHeldKeys) {
                sequence_.forgetDevice(change.device);
            }
            changes.push_back(change);
        }
        keeper_.devicesChanged(changes);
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
        if (sequence_.feed(event)) endSessionForParent(display_, raw.time);
    }

    Display* display_;
    Window root_;
    Atom rulesNames_;  // _XKB_RULES_NAMES
    int xkbEventBase_ = 0;
    int xiOpcode_ = -1;
    KeymapKeeper keeper_;
    std::vector<KeyRole> roles_;  // by key code, from the keymap in force
    ParentSequence sequence_;
};

int fail(const std::string& message) {
    say(message);
    return 1;
}

}  // namespace

int runSessionGuard(const std::string& readyPath) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return fail("cannot open the display; is DISPLAY set?");
    logXErrors();
    GuardLoop guard(display);
    if (const std::string error = guard.start(); !error.empty()) return fail(error);
    if (!readyPath.empty() && !std::ofstream(readyPath).put('\n')) {
        return fail("cannot create " + readyPath);
    }
    guard.run();
}
