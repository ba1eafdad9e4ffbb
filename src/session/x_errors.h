// Which X errors the session guard passes over in silence: it logs every other one.
#pragma once

// The codes the server gave the extensions whose errors the guard knows by name.
struct ExtensionCodes {
    int xiOpcode = -1;      // XInput's major request code
    int xiErrorBase = -1;   // its first error code
    int xkbOpcode = -1;     // XKB's major request code
    int xkbErrorBase = -1;  // its first error code
};

// A device can go away between its hierarchy event and the guard's request about it, and its
// id can pass to a device without keys. The server then answers an XInput or XKB request with
// XInput's BadDevice or XKB's BadKeyboard; those errors, of those requests, while the guard
// asks about devices, say nothing. BadMatch and BadValue are not among them: the server gives
// them for a keymap that does not fit a device that is there, which must be seen.
bool isDeviceGone(const ExtensionCodes& codes, bool askingAboutDevices, int requestCode,
                  int errorCode);
