// The session's keymap on every keyboard device: given to each at the start and to each one
// that appears, and repaired after any change of any keyboard's keymap, by anyone.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <map>
#include <string>
#include <vector>

#include "session/key_roles.h"
#include "session/keyboard_devices.h"

class KeymapKeeper {
  public:
    explicit KeymapKeeper(Display* display);
    ~KeymapKeeper();
    KeymapKeeper(const KeymapKeeper&) = delete;
    KeymapKeeper& operator=(const KeymapKeeper&) = delete;

    // Watches every keyboard's keymap and gives each the core keyboard's, cleared, read back;
    // why it cannot, or empty. The caller watches the hierarchy and the root window's
    // properties first, so that nothing between is missed.
    std::string start();

    // An XKB keymap event of the device, with its serial: read again by repairChanged() unless
    // the guard has read the device since.
    void keymapChanged(int device, unsigned long serial);
    bool hasChanges() const { return !changed_.empty() || coreChanged_; }
    // Reads each keyboard whose keymap changed and writes it back repaired where it keeps an
    // escape key or a key wider than its types; whether the core keyboard's keymap changed
    // meanwhile.
    bool repairChanged();

    // Keeps the root window's keymap rules the session's (escape_keys.h).
    void keepRulesNames();

    // A hierarchy change: the keyboards that appeared get the session's keymap, that is the
    // core keyboard's in force, cleared.
    void devicesChanged(const std::vector<DeviceChange>& changes);

  private:
    // The core keyboard's keymap, cleared, as the session's; false, with the last one kept,
    // when it cannot be read.
    bool readSessionKeymap();
    std::vector<int> devicesWithKeys();
    XkbDescPtr readKeymap(int device, unsigned int parts);
    int watchAndGiveKeymap(int device);
    int giveKeymap(int device, XkbDescPtr keymap);
    bool keymapIsSafe(int device);
    std::vector<int> unsettled(std::vector<int> devices, XkbDescPtr keymap);
    std::string keepsEscapes(int device);
    void giveUp(int device);

    Display* display_;
    Window root_;
    Atom rulesNames_;                   // _XKB_RULES_NAMES
    int coreKeyboard_ = XkbUseCoreKbd;  // the core keyboard's device id
    XkbDescPtr keymap_ = nullptr;       // the session's keymap, as last read
    // Keyboards whose keymap changed since they were last read, and whether by someone else.
    std::map<int, bool> changed_;
    bool coreChanged_ = false;  // the core keyboard's keymap changed since the last repair
    KeymapRequests requests_;
    StubbornKeyboards stubborn_;
};

// The keys of the core keyboard's keymap in force, indexed by key code: each key's XKB name
// and its keysyms. False, with keys left as they were, when the keymap cannot be read.
bool readKeymapKeys(Display* display, std::vector<KeymapKey>& keys);
