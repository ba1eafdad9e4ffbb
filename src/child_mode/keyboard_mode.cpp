// The console keyboard modes that the SysRq limit takes back.
#include "child_mode/keyboard_mode.h"

#include <linux/kd.h>

bool keyboardNeedsOff(int mode) {
    return mode == K_XLATE || mode == K_UNICODE;
}

// The result is a string constant in each case, the default included, so a caller can put it into
// a message without a null test and must not free it.
const char* keyboardModeName(int mode) {
    switch (mode) {
        case K_RAW:
            return "K_RAW";
        case K_XLATE:
            return "K_XLATE";
        case K_MEDIUMRAW:
            return "K_MEDIUMRAW";
        case K_UNICODE:
            return "K_UNICODE";
        case K_OFF:
            return "K_OFF";
        default:
            return "an unknown mode";
    }
}
