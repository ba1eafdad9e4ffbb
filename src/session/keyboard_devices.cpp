// Decisions on input devices that come and go, and on keymaps read back.
#include "session/keyboard_devices.h"

#include <algorithm>

// Decides from plain values, with no call to the server, which devices get the session's keymap,
// how often a write is retried and which keymap events matter. KeymapRequests and
// StubbornKeyboards carry memory between events, so their owner has to report its reads, writes
// and failures to them.
DeviceAction actionFor(const DeviceChange& change) {
    if (change.gone) return DeviceAction::ForgetHeldKeys;
    if (!change.added && !change.enabled && !change.attached) return DeviceAction::LeaveAlone;
    return change.keyboard ? DeviceAction::GiveSessionKeymap : DeviceAction::GiveIfItHasKeys;
}

std::vector<int> devicesToGive(const std::vector<DeviceChange>& changes,
                               const std::vector<int>& withKeys) {
    std::vector<int> given;
    for (const DeviceChange& change : changes) {
        const DeviceAction action = actionFor(change);
        const bool hasKeys =
            std::find(withKeys.begin(), withKeys.end(), change.device) != withKeys.end();
        if (action == DeviceAction::GiveSessionKeymap ||
            (action == DeviceAction::GiveIfItHasKeys && hasKeys)) {
            given.push_back(change.device);
        }
    }
    return given;
}

bool giveAgain(int timesGiven, bool safe) {
    // timesGiven includes the first write: with keymapRetries at 2, unsafe reads after writes 1
    // and 2 ask for another, after write 3 no more.
    return !safe && timesGiven <= keymapRetries;
}

void KeymapRequests::wrote(unsigned long serial) {
    // Writes refused with an error bring no event; they go in the end.
    constexpr size_t kept = 4096;
    if (writes_.size() >= kept) writes_.erase(writes_.begin());
    writes_.insert(serial);
}

void KeymapRequests::read(int device, unsigned long serial) {
    lastRead_[device] = serial;
}

bool KeymapRequests::isNews(int device, unsigned long serial) const {
    const auto last = lastRead_.find(device);
    // An equal serial is news, as the change may have followed that read: after a read of 50, an
    // event of 49 is dropped, one of 50 counts.
    return last == lastRead_.end() || serial >= last->second;
}

bool KeymapRequests::byOthers(unsigned long serial) {
    // Events come in the order of their serials: older writes are asked about no more.
    writes_.erase(writes_.begin(), writes_.lower_bound(serial));
    // The write of this very serial stays in the set, so a second event carrying it is recognised
    // too.
    return writes_.count(serial) == 0;
}

void KeymapRequests::forget(int device) {
    lastRead_.erase(device);
}

bool StubbornKeyboards::write(int device, bool byOthers) {
    if (givenUp_.count(device) == 0) return true;
    if (!byOthers) return false;
    givenUp_.erase(device);
    return true;
}

bool StubbornKeyboards::giveUp(int device) {
    givenUp_.insert(device);
    // write() leaves named_ alone, so a keyboard that fails again after someone else's change is
    // not named twice.
    return named_.insert(device).second;
}

void StubbornKeyboards::clear(int device) {
    givenUp_.erase(device);
    named_.erase(device);
}
