// The keys of a keymap through which a child could leave the session: the X server's own
// console switching, server killing, grab breaking, video-mode switching and debug keys.
#pragma once

#include <string>

// Whether the keysym names one of the server's escape actions.
bool isEscapeKeysym(unsigned long keysym);
// Whether an XKB action of this type acts on the server rather than sending a key.
bool isEscapeAction(unsigned int actionType);
// What stands on a key's level instead of keysym: keysym itself when it is harmless, else the
// group's first keysym (so that Ctrl+Alt+F1 is plain F1), else no symbol at all.
unsigned long safeKeysym(unsigned long keysym, unsigned long groupBase);

// The root window's _XKB_RULES_NAMES (rules, model, layout, variant, options, each NUL-ended) as
// the session keeps it: terminate:*, grab:* and srvrkeys:* dropped, srvrkeys:none added, so a
// keymap built from it later (setxkbmap takes its options) has none of the server's keys.
// Missing fields are empty.
std::string sessionRulesNames(const std::string& names);
