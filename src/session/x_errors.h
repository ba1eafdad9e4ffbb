// Which X errors the session guard passes over in silence: it logs every other one.
#pragma once

// The codes the server gave the extensions whose errors the guard knows by name.
struct ExtensionCodes {
    int xiOpcode = -1;      // XInput's major request code
    int xiErrorBase = -1;   // its first error code
    int xkbOpcode = -1;     // XKB's major request code
    int xkbErrorBase = -1;  // its first error code
};

// A device can go between its hierarchy event and the guard's request about it, or its id pass
// to a device without keys: XInput's BadDevice or XKB's BadKeyboard of those requests, while
// the guard asks about devices, say nothing. BadMatch and BadValue do: they tell of a keymap
// that does not fit a device that is there.
bool isDeviceGone(const ExtensionCodes& codes, bool askingAboutDevices, int requestCode,
                  int errorCode);
