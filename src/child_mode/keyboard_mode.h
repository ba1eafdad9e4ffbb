// Which console keyboard modes the SysRq limit takes back from the kernel. Alt+SysRq+R,
// pressed before the limit is in force, gives the session's console keyboard the kernel's
// own mode (K_XLATE or K_UNICODE), in which Ctrl+Alt+F2 switches consoles and
// Ctrl+Alt+Delete restarts the machine; the X server's own mode is K_OFF.
#pragma once

// Whether a held session's console keyboard in this mode (KDGKBMODE's) must get K_OFF:
// K_XLATE and K_UNICODE do; K_OFF, and K_RAW and K_MEDIUMRAW, which a program asked for,
// are left as they are.
bool keyboardNeedsOff(int mode);

// A mode's name for the journal ("K_UNICODE"), or "an unknown mode".
const char* keyboardModeName(int mode);
