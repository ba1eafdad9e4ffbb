// What the session guard does about a change of the X server's input devices and of their
// keymaps.
#pragma once

#include <map>
#include <set>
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

// The guard's own keymap requests by serial. An event carries the serial of the guard's last
// request that the server had taken when it came about, so a read of a later serial shows it.
class KeymapRequests {
  public:
    void wrote(unsigned long serial);
    void read(int device, unsigned long serial);
    // Whether a keymap event of the device tells of a change the guard has not read since.
    bool isNews(int device, unsigned long serial) const;
    // Whether the change came from someone else, not from a write of the guard's. One made
    // between a write and the guard's next request counts as the guard's: that request, a read
    // of the device written, shows it.
    bool byOthers(unsigned long serial);
    void forget(int device);

  private:
    std::map<int, unsigned long> lastRead_;  // by device
    std::set<unsigned long> writes_;         // none older than the last event asked about
};

// Keyboards that stayed unsafe after the retries: written to no more until someone else changes
// their keymap, so that the guard never loops on its own writes; named once until seen safe.
class StubbornKeyboards {
  public:
    // Whether the guard writes to a keyboard read unsafe after a change: yes, but to a stubborn
    // one only after a change by someone else, which starts its retries afresh.
    bool write(int device, bool byOthers);
    // It stays unsafe after its retries; true when it is to be named in the log.
    bool giveUp(int device);
    // Seen safe, or gone, or appeared: tried and named afresh.
    void clear(int device);

  private:
    std::set<int> givenUp_;
    std::set<int> named_;
};
