// The server's escape keysyms and actions.
#include "session/escape_keys.h"

#include <X11/X.h>
#include <X11/XF86keysym.h>
#include <X11/extensions/XKB.h>
#include <X11/keysym.h>

bool isEscapeKeysym(unsigned long keysym) {
    switch (keysym) {
        case XK_Terminate_Server:
        case XF86XK_Ungrab:
        case XF86XK_ClearGrab:
        case XF86XK_Next_VMode:
        case XF86XK_Prev_VMode:
        case XF86XK_LogWindowTree:
        case XF86XK_LogGrabInfo:
            return true;
        default:
            return keysym >= XF86XK_Switch_VT_1 && keysym <= XF86XK_Switch_VT_12;
    }
}

bool isEscapeAction(unsigned int actionType) {
    // Private actions are the server's own: grab breaking, video modes, debug logs.
    return actionType == XkbSA_Terminate || actionType == XkbSA_SwitchScreen ||
           actionType == XkbSA_XFree86Private;
}

unsigned long safeKeysym(unsigned long keysym, unsigned long groupBase) {
    if (!isEscapeKeysym(keysym)) return keysym;
    return isEscapeKeysym(groupBase) ? NoSymbol : groupBase;
}
