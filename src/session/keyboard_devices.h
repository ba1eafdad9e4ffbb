// What the session guard does about a change of the X server's input devices.
#pragma once

// One device's part of a hierarchy change, as plain facts.
struct DeviceChange {
    int device = 0;
    bool hasKeys = false;   // a keyboard: a master keyboard or any slave with keys
    bool added = false;     // a slave or master added
    bool enabled = false;   // enabled now
    bool attached = false;  // a slave attached to a master
    bool gone = false;      // removed or disabled: its held keys are released without events
};

enum class DeviceAction {
    LeaveAlone,
    GiveSessionKeymap,  // the device may carry the server's default keymap
    ForgetHeldKeys,
};

// A keyboard that appears in any way gets the session's keymap at once; one that goes
// away no longer holds keys.
DeviceAction actionFor(const DeviceChange& change);
