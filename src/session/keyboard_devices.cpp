// Decisions on input devices that come and go.
#include "session/keyboard_devices.h"

DeviceAction actionFor(const DeviceChange& change) {
    if (change.gone) return DeviceAction::ForgetHeldKeys;
    if (!change.added && !change.enabled && !change.attached) return DeviceAction::LeaveAlone;
    return change.keyboard ? DeviceAction::GiveSessionKeymap : DeviceAction::GiveIfItHasKeys;
}
