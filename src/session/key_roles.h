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

// Roles by key code, for keys indexed by key code. A key is Ctrl, Alt or Shift when any of
// its groups has Control, Alt, Meta or Shift of either side, or AltGr (ISO_Level3_Shift,
// Right Alt on most layouts that are not US); Q, U, I or T when the lowest of its groups
// that has a Latin letter has that letter (q or Q, ...). A letter that no key of the keymap
// has that way is on the key at the place of the US keyboard's letter (AD01 Q, AD05 T, AD07
// U, AD08 I), provided that key has no Latin letter of its own: so Cyrillic or Greek keys
// alone still give the sequence where the parent's fingers find it, while Dvorak's letters
// stay where Dvorak puts them. Every other key is Other.
std::vector<KeyRole> keyRoles(const std::vector<KeymapKey>& keys);
