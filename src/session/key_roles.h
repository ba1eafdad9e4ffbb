// What each key of a keymap means to the parent's sequence, decided from plain values: the
// keysyms of every group and the key's place on the keyboard.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "session/parent_sequence.h"

// One key of the keymap in force, as read from XKB.
struct KeymapKey {
    std::string name;  // the XKB key name, its place on the keyboard: "AD01" is a US Q
    // The keysyms of each of the key's groups at levels 1 and 2 (0 where a level is empty).
    std::vector<std::array<unsigned long, 2>> groups;
};

// Roles by key code, for keys indexed by key code. Ctrl, Alt or Shift: a group has Control,
// Alt, Meta or Shift of either side, or AltGr (Right Alt on most layouts but US). Q, U, I or T:
// the lowest group with a Latin letter has it. A letter that no key has is on the US letter's
// place (AD01 Q, AD05 T, AD07 U, AD08 I) if that key has no Latin letter, so Cyrillic or Greek
// alone still work and Dvorak's letters stay Dvorak's. Every other key is Other.
std::vector<KeyRole> keyRoles(const std::vector<KeymapKey>& keys);
