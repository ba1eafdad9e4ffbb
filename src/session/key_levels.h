// Where a key's keysyms and actions stand in an XKB keymap: each group's levels side by side,
// as many places a group as the key's width, and how to lay them out at another width.
#pragma once

#include <vector>

// The width the X server takes back for a key: the most levels of its groups' types. A keymap
// the server compiled can have wider keys (Debian 13's keypad * under srvrkeys:none), whose
// extra levels no modifier reaches; written back, it is refused with BadValue.
int widthOfTypes(const std::vector<int>& groupLevels);

// For each place of a key of the given groups laid out at newWidth, the place at oldWidth that it
// takes its keysym and action from; -1 for a level beyond the old width, which stays empty.
// Levels beyond the new width are dropped.
std::vector<int> placesAtWidth(int groups, int oldWidth, int newWidth);
