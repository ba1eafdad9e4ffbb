// The X errors that say a device went away.
#include "session/x_errors.h"

#include <X11/extensions/XI.h>
#include <X11/extensions/XKB.h>

bool isDeviceGone(const ExtensionCodes& codes, bool askingAboutDevices, int requestCode,
                  int errorCode) {
    const bool deviceRequest = requestCode == codes.xiOpcode || requestCode == codes.xkbOpcode;
    return askingAboutDevices && deviceRequest &&
           (errorCode == codes.xiErrorBase + XI_BadDevice ||
            errorCode == codes.xkbErrorBase + XkbKeyboard);
}
