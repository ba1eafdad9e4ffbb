// Reads a keyboard's keymap, decides with keymap_edits and keyboard_devices, writes it and
// reads it back.
#include "session/keymap_keeper.h"

#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "session/escape_keys.h"
#include "session/guard_log.h"
#include "session/keymap_edits.h"

namespace {

// What a keyboard gets: types, symbols, modifier map and the actions bound to keys.
constexpr unsigned int keymapParts = XkbAllClientInfoMask | XkbAllServerInfoMask;
// A new keymap loaded (setxkbmap, a master taking its slave's) or part of one changed.
constexpr unsigned int keymapEvents = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;

// Other clients wait while the guard writes keymaps and reads them back: a read still unsafe
// then means that the server did not take the write, not that a client wrote in between.
class ServerGrab {
  public:
    explicit ServerGrab(Display* display) : display_(display) { XGrabServer(display_); }
    ~ServerGrab() {
        XUngrabServer(display_);
        XFlush(display_);
    }
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

  private:
    Display* display_;
};

}  // namespace

KeymapKeeper::KeymapKeeper(Display* display)
    : display_(display),
      root_(DefaultRootWindow(display)),
      rulesNames_(XInternAtom(display, "_XKB_RULES_NAMES", False)) {}

KeymapKeeper::~KeymapKeeper() {
    if (keymap_ != nullptr) XkbFreeKeyboard(keymap_, 0, True);
}

std::string KeymapKeeper::start() {
    if (!readSessionKeymap()) return "cannot read the keyboard's keymap";
    coreKeyboard_ = keymap_->device_spec;
    keepRulesNames();

    AskingAboutDevices asking(display_);
    const std::vector<int> keyboards = devicesWithKeys();
    if (keyboards.empty()) return "cannot find the keyboards";
    XkbSelectEvents(display_, XkbUseCoreKbd, keymapEvents, keymapEvents);
    const ServerGrab grab(display_);
    std::vector<int> given;
    given.reserve(keyboards.size());
    for (const int device : keyboards) given.push_back(watchAndGiveKeymap(device));
    const std::vector<int> failed = unsettled(given, keymap_);
    if (!failed.empty()) return keepsEscapes(failed.front()) + "; the session cannot start";
    return {};
}

void KeymapKeeper::keymapChanged(int device, unsigned long serial) {
    const bool byOthers = requests_.byOthers(serial);
    // Even a change that a read of the guard's already shows may have moved the letters.
    coreChanged_ = coreChanged_ || device == coreKeyboard_;
    // The echo of the guard's own write is no news: it read the device back after it.
    if (requests_.isNews(device, serial)) changed_[device] = changed_[device] || byOthers;
}

// The layout stays what the change made it.
bool KeymapKeeper::repairChanged() {
    const std::map<int, bool> changed = std::move(changed_);
    changed_.clear();
    AskingAboutDevices asking(display_);
    for (const auto& [device, byOthers] : changed) {
        const ServerGrab grab(display_);
        XkbDescPtr now = readKeymap(device, keymapParts);
        if (now == nullptr) continue;  // gone
        const bool unfit = fitKeysToTypes(now);
        const bool unsafe = clearEscapes(now);
        if (!unfit && !unsafe) {
            stubborn_.clear(device);
        } else if (stubborn_.write(device, byOthers)) {
            giveKeymap(device, now);
            for (const int left : unsettled({device}, now)) giveUp(left);
        }
        XkbFreeKeyboard(now, 0, True);
    }
    const bool core = coreChanged_;
    coreChanged_ = false;
    return core;
}

// The server writes its defaults there when it adds a keyboard. A value already right is left
// alone, so the guard's own write, which comes back as a change, ends there.
void KeymapKeeper::keepRulesNames() {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string names;
    if (XGetWindowProperty(display_, root_, rulesNames_, 0, 1024, False, XA_STRING, &type, &format,
                           &items, &after, &data) == Success &&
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

// The keymap in force is read just before, so that a layout change still on its way to the
// guard is not lost. Only a device that appeared costs a request.
void KeymapKeeper::devicesChanged(const std::vector<DeviceChange>& changes) {
    AskingAboutDevices asking(display_);
    const ServerGrab grab(display_);
    bool askForKeys = false;
    bool keymapRead = false;
    std::vector<int> given;
    for (const DeviceChange& change : changes) {
        const DeviceAction action = actionFor(change);
        if (!keymapRead && (action == DeviceAction::GiveSessionKeymap ||
                            action == DeviceAction::GiveIfItHasKeys)) {
            readSessionKeymap();  // a failed read leaves the last one
            keymapRead = true;
        }
        switch (action) {
            case DeviceAction::GiveSessionKeymap:
                given.push_back(watchAndGiveKeymap(change.device));
                break;
            case DeviceAction::GiveIfItHasKeys:
                askForKeys = true;
                break;
            case DeviceAction::ForgetHeldKeys:
                stubborn_.clear(change.device);
                requests_.forget(change.device);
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

bool KeymapKeeper::readSessionKeymap() {
    XkbDescPtr read = XkbGetMap(display_, keymapParts, XkbUseCoreKbd);
    if (read == nullptr) return false;
    fitKeysToTypes(read);
    clearEscapes(read);
    if (keymap_ != nullptr) XkbFreeKeyboard(keymap_, 0, True);
    keymap_ = read;
    return true;
}

// The devices that the server lists with keys, keyboards or not.
std::vector<int> KeymapKeeper::devicesWithKeys() {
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

// Recorded, so that an event of the device from before the read is no news.
XkbDescPtr KeymapKeeper::readKeymap(int device, unsigned int parts) {
    requests_.read(device, NextRequest(display_));
    return XkbGetMap(display_, parts, static_cast<unsigned int>(device));
}

// Watched first, so that no change after the keymap is missed; the device.
int KeymapKeeper::watchAndGiveKeymap(int device) {
    stubborn_.clear(device);
    XkbSelectEvents(display_, static_cast<unsigned int>(device), keymapEvents, keymapEvents);
    return giveKeymap(device, keymap_);
}

int KeymapKeeper::giveKeymap(int device, XkbDescPtr keymap) {
    keymap->device_spec = static_cast<unsigned short>(device);
    requests_.wrote(NextRequest(display_));
    XkbSetMap(display_, keymapParts, keymap);
    return device;
}

// A device gone counts as safe, for it has no keys at all.
bool KeymapKeeper::keymapIsSafe(int device) {
    const int goneBefore = devicesGone();
    XkbDescPtr now = readKeymap(device, XkbKeySymsMask | XkbKeyActionsMask);
    if (now == nullptr) return devicesGone() != goneBefore;
    const bool safe = !hasEscapes(now);
    XkbFreeKeyboard(now, 0, True);
    return safe;
}

// Reads back each device just given the keymap, giving it again while it is not safe
// (keyboard_devices.h); the devices that stay unsafe.
std::vector<int> KeymapKeeper::unsettled(std::vector<int> devices, XkbDescPtr keymap) {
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

std::string KeymapKeeper::keepsEscapes(int device) {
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

void KeymapKeeper::giveUp(int device) {
    if (stubborn_.giveUp(device)) say(keepsEscapes(device));
}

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
