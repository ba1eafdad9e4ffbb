// The server's escape keysyms and actions.
#include "session/escape_keys.h"

#include <X11/X.h>
#include <X11/XF86keysym.h>
#include <X11/extensions/XKB.h>
#include <X11/keysym.h>

#include <algorithm>
#include <vector>

// Keeps the X server's own key functions out of a keymap by three routes: keysyms are tested and
// replaced, action types are tested, and the rules names are rewritten so that a keymap built from
// them later leaves those functions out. The functions share no state and work on plain values, so
// they can be called in any order.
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
    // The group's first keysym can itself be an escape, so it is tested too before it stands in.
    return isEscapeKeysym(groupBase) ? NoSymbol : groupBase;
}

std::string sessionRulesNames(const std::string& names) {
    constexpr size_t fieldCount = 5;  // rules, model, layout, variant, options
    std::vector<std::string> fields;
    size_t start = 0;
    while (fields.size() < fieldCount && start < names.size()) {
        // Without a closing NUL find returns npos, which min turns into the end of the string.
        const size_t end = std::min(names.find('\0', start), names.size());
        fields.push_back(names.substr(start, end - start));
        start = end + 1;
    }
    fields.resize(fieldCount);
    std::string options;
    std::string& given = fields.back();
    // With <= an empty list gets one pass, which yields an empty option that is skipped.
    for (size_t from = 0; from <= given.size();) {
        const size_t comma = std::min(given.find(',', from), given.size());
        const std::string option = given.substr(from, comma - from);
        from = comma + 1;
        const bool serverKeys = option.rfind("terminate:", 0) == 0 ||
                                option.rfind("grab:", 0) == 0 || option.rfind("srvrkeys:", 0) == 0;
        if (!option.empty() && !serverKeys) options += option + ",";
    }
    // Each kept option already ends in a comma: "compose:ralt,terminate:ctrl_alt_bksp" becomes
    // "compose:ralt,srvrkeys:none".
    given = options + "srvrkeys:none";
    std::string kept;
    for (const std::string& field : fields) kept += field + '\0';
    return kept;
}
