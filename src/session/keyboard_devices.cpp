// Decisions on input devices that come and go, and on keymaps read back.
#include "session/keyboard_devices.h"

#include <algorithm>

// Decides from plain facts, with no request to the server, which devices need the session's
// keymap: one change is sorted into an action, a batch of changes is filtered by those actions,
// and a retry limit bounds repeated giving.
DeviceAction actionFor(const DeviceChange& change) {
    // Tested first, so a change that also carries an appearing flag still counts as gone.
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
    // With two retries an unsafe device is given the keymap at most three times: counts 1 and 2
    // pass, 3 does not.
    return !safe && timesGiven <= keymapRetries;
}
