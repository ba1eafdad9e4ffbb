// Key meanings from keysyms and key places.
#include "session/key_roles.h"

#include <X11/keysym.h>

#include <cstddef>

namespace {

// The letters of the sequence, by lower-case keysym, and where a US keyboard has them.
struct Letter {
    unsigned long keysym;
    const char* usPlace;
    KeyRole role;
};
constexpr Letter sequenceLetters[] = {
    {XK_q, "AD01", KeyRole::Q},
    {XK_u, "AD07", KeyRole::U},
    {XK_i, "AD08", KeyRole::I},
    {XK_t, "AD05", KeyRole::T},
};

KeyRole modifierRole(unsigned long keysym) {
    switch (keysym) {
        case XK_Control_L:
        case XK_Control_R:
            return KeyRole::Control;
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_Meta_L:
        case XK_Meta_R:
        // AltGr counts as Alt: on most layouts but US it is the right hand's Alt key.
        case XK_ISO_Level3_Shift:
            return KeyRole::Alt;
        case XK_Shift_L:
        case XK_Shift_R:
            return KeyRole::Shift;
        default:
            return KeyRole::Other;
    }
}

// The lower-case keysym of a Latin letter a...z or A...Z, else 0.
unsigned long latinLetter(unsigned long keysym) {
    if (keysym >= XK_a && keysym <= XK_z) return keysym;
    if (keysym >= XK_A && keysym <= XK_Z) return keysym - XK_A + XK_a;
    return 0;
}

// The Latin letter of the key's lowest group that has one, at level 1 or 2; else 0.
unsigned long lowestLatinLetter(const KeymapKey& key) {
    for (const auto& levels : key.groups) {
        for (const unsigned long keysym : levels) {
            if (const unsigned long letter = latinLetter(keysym)) return letter;
        }
    }
    return 0;
}

KeyRole modifierRole(const KeymapKey& key) {
    for (const auto& levels : key.groups) {
        for (const unsigned long keysym : levels) {
            if (const KeyRole role = modifierRole(keysym); role != KeyRole::Other) return role;
        }
    }
    return KeyRole::Other;
}

}  // namespace

std::vector<KeyRole> keyRoles(const std::vector<KeymapKey>& keys) {
    std::vector<KeyRole> roles(keys.size(), KeyRole::Other);
    std::vector<unsigned long> letters(keys.size(), 0);
    for (std::size_t code = 0; code < keys.size(); ++code) {
        roles[code] = modifierRole(keys[code]);
        if (roles[code] != KeyRole::Other) continue;
        letters[code] = lowestLatinLetter(keys[code]);
        for (const Letter& letter : sequenceLetters) {
            if (letters[code] == letter.keysym) roles[code] = letter.role;
        }
    }
    for (const Letter& letter : sequenceLetters) {
        bool found = false;
        for (const KeyRole role : roles) found = found || role == letter.role;
        if (found) continue;
        for (std::size_t code = 0; code < keys.size(); ++code) {
            if (keys[code].name == letter.usPlace && letters[code] == 0 &&
                roles[code] == KeyRole::Other) {
                roles[code] = letter.role;
            }
        }
    }
    return roles;
}
