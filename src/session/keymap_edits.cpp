// Keymap edits over XKB's key arrays.
#include "session/keymap_edits.h"

#include <vector>

#include "session/escape_keys.h"
#include "session/key_levels.h"

// Rewrites a keymap held in memory, key by key from the lowest key code to the highest; nothing
// here talks to the server. Keysyms and actions lie in parallel arrays, group after group, each
// group as wide as the key. Fitting changes that width and moves the entries, clearing overwrites
// them in place, and the last check only reads. The results of the first two tell the caller
// whether the keymap differs from what was read.
bool fitKeysToTypes(XkbDescPtr xkb) {
    bool changed = false;
    for (int key = xkb->min_key_code; key <= xkb->max_key_code; ++key) {
        const auto code = static_cast<KeyCode>(key);
        const int groups = XkbKeyNumGroups(xkb, code);
        std::vector<int> levels;
        levels.reserve(static_cast<size_t>(groups));
        for (int group = 0; group < groups; ++group) {
            levels.push_back(XkbKeyKeyType(xkb, code, group)->num_levels);
        }
        const int oldWidth = XkbKeyGroupsWidth(xkb, code);
        const int width = widthOfTypes(levels);
        if (groups == 0 || width == oldWidth) continue;
        const std::vector<int> places = placesAtWidth(groups, oldWidth, width);
        // Copied out first, because resizing may move the arrays and the loop below overwrites
        // places it still has to read. Two groups going from width 3 to 2 take old places 0, 1, 3
        // and 4.
        const std::vector<KeySym> oldSyms(XkbKeySymsPtr(xkb, code),
                                          XkbKeySymsPtr(xkb, code) + XkbKeyNumSyms(xkb, code));
        std::vector<XkbAction> oldActions;
        if (XkbKeyHasActions(xkb, code)) {
            oldActions.assign(XkbKeyActionsPtr(xkb, code),
                              XkbKeyActionsPtr(xkb, code) + XkbKeyNumActions(xkb, code));
        }
        // Both arrays grow before the width changes, as Xlib sizes them by it.
        const int count = static_cast<int>(places.size());
        KeySym* syms = XkbResizeKeySyms(xkb, key, count);
        XkbAction* actions = oldActions.empty() ? nullptr : XkbResizeKeyActions(xkb, key, count);
        if (syms == nullptr || (!oldActions.empty() && actions == nullptr)) continue;
        for (int i = 0; i < count; ++i) {
            const int from = places[static_cast<size_t>(i)];
            syms[i] = from < 0 ? NoSymbol : oldSyms[static_cast<size_t>(from)];
            if (actions != nullptr) {
                actions[i] = from < 0 ? XkbAction{} : oldActions[static_cast<size_t>(from)];
            }
        }
        // Set only once both arrays are filled: the XKB macros find a group's entries by this
        // width.
        xkb->map->key_sym_map[key].width = static_cast<unsigned char>(width);
        changed = true;
    }
    return changed;
}

bool clearEscapes(XkbDescPtr xkb) {
    bool changed = false;
    for (int key = xkb->min_key_code; key <= xkb->max_key_code; ++key) {
        const auto code = static_cast<KeyCode>(key);
        const int width = XkbKeyGroupsWidth(xkb, code);
        KeySym* syms = XkbKeySymsPtr(xkb, code);
        const int count = XkbKeyNumSyms(xkb, code);
        for (int i = 0; i < count; ++i) {
            // i - i % width is the first place of i's group: at width 4, place 6 looks to place 4.
            // Going upwards, that place has already been made harmless when the higher levels fall
            // back on it. A key of width 0 has no keysyms, so the modulo is never reached.
            const KeySym safe = safeKeysym(syms[i], syms[i - i % width]);
            changed = changed || safe != syms[i];
            syms[i] = safe;
        }
        // The action pointer is valid only for a key that has actions.
        if (!XkbKeyHasActions(xkb, code)) continue;
        XkbAction* actions = XkbKeyActionsPtr(xkb, code);
        for (int i = 0; i < XkbKeyNumActions(xkb, code); ++i) {
            if (isEscapeAction(actions[i].type)) {
                // The type alone decides how an action is read, so its other bytes can stay.
                actions[i].type = XkbSA_NoAction;
                changed = true;
            }
        }
    }
    return changed;
}

bool hasEscapes(XkbDescPtr xkb) {
    for (int key = xkb->min_key_code; key <= xkb->max_key_code; ++key) {
        const auto code = static_cast<KeyCode>(key);
        const KeySym* syms = XkbKeySymsPtr(xkb, code);
        // Counts the places of the stored width, so levels that no modifier reaches are searched
        // as well.
        for (int i = 0; i < XkbKeyNumSyms(xkb, code); ++i) {
            if (isEscapeKeysym(syms[i])) return true;
        }
        if (!XkbKeyHasActions(xkb, code)) continue;
        const XkbAction* actions = XkbKeyActionsPtr(xkb, code);
        for (int i = 0; i < XkbKeyNumActions(xkb, code); ++i) {
            if (isEscapeAction(actions[i].type)) return true;
        }
    }
    return false;
}
