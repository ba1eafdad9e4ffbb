// What the session guard does about a change of the X server's input devices and of their
// keymaps.
#pragma once

#include <vector>

// One device's part of a hierarchy change, as plain facts from the change itself: deciding
// needs no request to the server for devices that the change does not concern.
struct DeviceChange {
    int device = 0;
    bool keyboard = false;  // a master or slave keyboard by its use; a pointer or a floating
                            // slave may have keys too, which only the server can tell
    bool added = false;     // a slave or master added
    bool enabled = false;   // enabled now
    bool attached = false;  // a slave attached to a master
    bool gone = false;      // removed or disabled: its held keys are released without events
};

enum class DeviceAction {
    LeaveAlone,
    GiveSessionKeymap,  // a keyboard that may carry the server's default keymap
    GiveIfItHasKeys,    // a device that appeared and may have keys: ask the server
    ForgetHeldKeys,
};

// A keyboard that appears in any way gets the session's keymap at once, and any other device
// that appears gets it when it has keys; one that goes away no longer holds keys.
DeviceAction actionFor(const DeviceChange& change);

// The devices of a hierarchy change that get the session's keymap, in the change's order:
// every keyboard that appeared, and every other device that appeared and is among withKeys,
// the devices that the server lists with keys (asked only when a change needs it).
std::vector<int> devicesToGive(const std::vector<DeviceChange>& changes,
                               const std::vector<int>& withKeys);

// How many more times a device is given the keymap when reading it back finds it unsafe.
constexpr int keymapRetries = 2;
// Whether a device that was given the keymap timesGiven times, and read back safe or not
// after the last, gets it once more: while it is unsafe and the retries last. A device that
// stays unsafe after them is named in the session's log.
bool giveAgain(int timesGiven, bool safe);
