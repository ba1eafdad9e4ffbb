// The parent's way out as a state machine: the sequence itself, its near misses, pauses by
// the events' own times, repeats, several keyboards; what keys mean on any layout, and the
// escape keys of a keymap.
#include <gtest/gtest.h>

#include <X11/X.h>
#include <X11/XF86keysym.h>
#include <X11/extensions/XI.h>
#include <X11/extensions/XKB.h>
#include <X11/keysym.h>

#include <array>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "session/escape_keys.h"
#include "session/key_levels.h"
#include "session/key_roles.h"
#include "session/keyboard_devices.h"
#include "session/parent_sequence.h"
#include "session/x_errors.h"

namespace {

// Keys of the first keyboard (device 1) by their evdev key codes, and two of a second one.
const KeyEvent ctrl{true, {1, 37}, KeyRole::Control};
// The right-hand modifiers have key codes of their own but the role of the left-hand ones, so a
// start typed with either side, or with a mixture, looks the same to anything that goes by role.
const KeyEvent ctrlRight{true, {1, 105}, KeyRole::Control};
const KeyEvent alt{true, {1, 64}, KeyRole::Alt};
const KeyEvent altRight{true, {1, 108}, KeyRole::Alt};
const KeyEvent shift{true, {1, 50}, KeyRole::Shift};
const KeyEvent shiftRight{true, {1, 62}, KeyRole::Shift};
// Super has no role of its own. It counts as Other, like W or A, and so spoils the start when it
// is held along with Ctrl, Alt and Shift.
const KeyEvent super{true, {1, 133}, KeyRole::Other};
const KeyEvent q{true, {1, 24}, KeyRole::Q};
const KeyEvent w{true, {1, 25}, KeyRole::Other};
const KeyEvent u{true, {1, 30}, KeyRole::U};
const KeyEvent i{true, {1, 31}, KeyRole::I};
const KeyEvent o{true, {1, 32}, KeyRole::Other};
const KeyEvent t{true, {1, 28}, KeyRole::T};
const KeyEvent y{true, {1, 29}, KeyRole::Other};
const KeyEvent a{true, {1, 38}, KeyRole::Other};
const KeyEvent x{true, {1, 53}, KeyRole::Other};
// The two keys of the second keyboard repeat the codes 38 and 30 of the first and differ only in
// the device. A record of held keys that went by the code alone would mix them up: releasing U on
// device 2 would look like releasing U on device 1.
const KeyEvent otherKeyboardA{true, {2, 38}, KeyRole::Other};
const KeyEvent otherKeyboardU{true, {2, 30}, KeyRole::U};

// A run of key events with their times, written as a hand types them.
class Typing {
  public:
    // The start is the time before the first event, which comes one gap later, at 1040 by default.
    // From 0xffffff00 there are 256 ms until the clock wraps: the sixth event is at 0xfffffff0 and
    // the seventh at 24, so the wrap falls while the start is being let go.
    explicit Typing(std::uint32_t start = 1000) : now_(start) {}
    // The key constants are all declared as presses with no time. Whether this is a press or a
    // release, and when it happens, is filled in by add().
    Typing& press(const KeyEvent& key) { return add(key, true); }
    Typing& release(const KeyEvent& key) { return add(key, false); }
    // Keys pressed in order, then released in the reverse order.
    Typing& chord(std::initializer_list<KeyEvent> keys) {
        // For the start this gives Ctrl, Alt, Shift and Q down, then Q, Shift, Alt and Ctrl up:
        // eight events, with Q pressed last and let go first. Cases that need another order of
        // release spell it out with press() and release().
        for (const KeyEvent& k : keys) press(k);
        for (auto k = std::rbegin(keys); k != std::rend(keys); ++k) release(*k);
        return *this;
    }
    // A chord of one key is its press and its release, 40 ms apart unless wait() came before.
    Typing& tap(const KeyEvent& key) { return chord({key}); }
    Typing& start() { return chord({ctrl, alt, shift, q}); }
    Typing& letters() { return tap(u).tap(i).tap(t); }
    // The next event comes ms after the one before, instead of a quick hand's pace.
    Typing& wait(std::uint32_t ms) {
        // The gap holds for the next event only, since add() sets it back. In
        // wait(600).press(u).press(u) the first press comes 600 ms after the event before it and
        // the second 40 ms after that.
        gap_ = ms;
        return *this;
    }
    // The keyboard of these keys is pulled out: their releases never come.
    Typing& unplug(int device) {
        // A step with a device number carries an empty event that is never fed. It takes no time
        // and leaves a gap set by wait() for the next key event. The device must not be 0, because
        // 0 marks a step that is a key event.
        steps_.push_back({KeyEvent{}, device});
        return *this;
    }

    // Feeds every event; the indices of the events that completed the sequence.
    std::vector<size_t> completions() const {
        // A new state machine for each call keeps this method const and repeatable: nothing held
        // or half typed passes from one run to the next.
        ParentSequence sequence;
        std::vector<size_t> done;
        for (size_t n = 0; n < steps_.size(); ++n) {
            // Pulling out a keyboard can't complete the sequence, so it adds no index, but it
            // still takes up its own place in the count.
            if (steps_[n].unplugged != 0) {
                sequence.forgetDevice(steps_[n].unplugged);
            } else if (sequence.feed(steps_[n].event)) {
                // Recording the place of each completion, and not just whether there was one, lets
                // a test tell a completion that came too early, or came twice, from the right one.
                done.push_back(n);
            }
        }
        return done;
    }
    // Unplugged keyboards are counted as well, as in the indices from completions(), so size() - 1
    // is the index of the last step whatever the run contains.
    size_t size() const { return steps_.size(); }

  private:
    // One step is either a key event or the loss of a keyboard. Keeping both in one list preserves
    // their order, which matters: a key has to be held before its keyboard goes.
    struct Step {
        KeyEvent event;
        int unplugged = 0;
    };
    // The key is taken by value because the constants above can't be changed. The copy gets its
    // direction and its time.
    Typing& add(KeyEvent key, bool press) {
        // The sum is unsigned and wraps past 2^32 by the rules of the language, so a run may start
        // just below the top of the range.
        now_ += gap_;
        gap_ = quickHandMs;
        key.press = press;
        key.time = now_;
        steps_.push_back({key, 0});
        return *this;
    }
    // At 40 ms the 14 events of the whole way out span 520 ms from first to last, far below the
    // limit on a step, so a case fails on time only when it asks for a wait.
    static constexpr std::uint32_t quickHandMs = 40;
    std::vector<Step> steps_;
    std::uint32_t now_;
    std::uint32_t gap_ = quickHandMs;
};

}  // namespace

// Each case is a whole script of typing, run through a fresh state machine. A case that completes
// must do so at its last event alone, and a near miss must not complete anywhere, not even halfway
// through.
TEST(ParentSequence, CompletesOnlyOnTheExactSequence) {
    // A repeating key is written as further presses with no release between them: U goes down four
    // times and comes up once. That must not disturb the sequence, while U pressed on the second
    // keyboard during the hold must.
    struct Case {
        const char* name;
        Typing typing;
        bool completes;  // at its last event, and at no other
    };
    // It is the release of T that completes, not its press. The plain way out has 8 events for the
    // start and 6 for the letters, so the expected index is 13. Where A is held on device 2 and
    // that keyboard is pulled out, no release ever comes. The machine has to forget the key, since
    // a start with another key down is a miss.
    const Case cases[] = {
        {"the way out", Typing().start().letters(), true},
        {"with the right-hand modifiers",
         Typing().chord({ctrlRight, altRight, shiftRight, q}).letters(), true},
        {"modifiers of both sides",
         Typing().chord({ctrl, altRight, shift, shiftRight, q}).letters(), true},
        {"modifiers released before Q", Typing().chord({ctrl, alt, shift}).tap(q).letters(), false},
        {"the start pressed twice", Typing().start().start().letters(), true},
        {"Q pressed twice within the start",
         Typing()
             .press(ctrl)
             .press(alt)
             .press(shift)
             .tap(q)
             .tap(q)
             .release(shift)
             .release(alt)
             .release(ctrl)
             .letters(),
         true},
        {"a fresh start after a wrong key", Typing().start().tap(u).tap(y).start().letters(), true},
        {"a fresh start after the first letter", Typing().start().tap(u).start().letters(), true},
        {"the clock wrapping", Typing(0xffffff00u).start().letters(), true},
        // Near misses.
        {"the last key wrong", Typing().start().tap(u).tap(i).tap(y), false},
        {"a middle key wrong", Typing().start().tap(u).tap(o).tap(t), false},
        {"a key missing", Typing().start().tap(u).tap(t), false},
        {"the first letter missing", Typing().start().tap(i).tap(t), false},
        {"the start missing", Typing().letters(), false},
        {"the start without Shift", Typing().chord({ctrl, alt, q}).letters(), false},
        {"the start without Ctrl", Typing().chord({alt, shift, q}).letters(), false},
        {"the start with Super too", Typing().chord({ctrl, alt, shift, super, q}).letters(), false},
        {"the start with another key", Typing().chord({ctrl, alt, shift, w, q}).letters(), false},
        {"other keys between", Typing().start().tap(a).tap(u).tap(a).tap(i).tap(a).tap(t), false},
        {"the start again before the last letter", Typing().start().tap(u).tap(i).start().tap(t),
         false},
        {"the letters typed twice", Typing().start().tap(u).tap(u).tap(i).tap(t), false},
        // Another key while the start is down or being let go: everything let go, then the
        // letters, is still a miss.
        {"X pressed while the start is held",
         Typing()
             .press(ctrl)
             .press(alt)
             .press(shift)
             .press(q)
             .press(x)
             .release(x)
             .release(q)
             .release(shift)
             .release(alt)
             .release(ctrl)
             .letters(),
         false},
        {"X pressed after Q, the modifiers still held",
         Typing()
             .press(ctrl)
             .press(alt)
             .press(shift)
             .tap(q)
             .tap(x)
             .release(shift)
             .release(alt)
             .release(ctrl)
             .letters(),
         false},
        {"X pressed while the modifiers are let go",
         Typing()
             .press(ctrl)
             .press(alt)
             .press(shift)
             .tap(q)
             .release(shift)
             .press(x)
             .release(alt)
             .release(ctrl)
             .release(x)
             .letters(),
         false},
        // A hand still on some of the start's modifiers.
        {"Ctrl still held",
         Typing()
             .press(ctrl)
             .press(alt)
             .press(shift)
             .tap(q)
             .release(shift)
             .release(alt)
             .letters()
             .release(ctrl),
         false},
        {"Ctrl and Alt still held",
         Typing()
             .press(ctrl)
             .press(alt)
             .press(shift)
             .tap(q)
             .release(shift)
             .letters()
             .release(alt)
             .release(ctrl),
         false},
        {"Shift still held",
         Typing()
             .press(ctrl)
             .press(alt)
             .press(shift)
             .tap(q)
             .release(alt)
             .release(ctrl)
             .letters()
             .release(shift),
         false},
        {"all three still held",
         Typing()
             .press(ctrl)
             .press(alt)
             .press(shift)
             .tap(q)
             .letters()
             .release(shift)
             .release(alt)
             .release(ctrl),
         false},
        {"the modifiers pressed again with each letter",
         Typing()
             .start()
             .chord({ctrl, alt, shift, u})
             .chord({ctrl, alt, shift, i})
             .chord({ctrl, alt, shift, t}),
         false},
        {"Ctrl pressed with the first letter", Typing().start().chord({ctrl, u}).tap(i).tap(t),
         false},
        {"U held while I is pressed",
         Typing().start().press(u).press(i).release(u).release(i).tap(t), false},
        {"a modifier pressed between two letters", Typing().start().tap(u).tap(shift).tap(i).tap(t),
         false},
        {"a modifier pressed after the start", Typing().start().tap(ctrl).letters(), false},
        // Several keyboards.
        {"a key of a second keyboard between letters",
         Typing().start().tap(u).tap(otherKeyboardA).tap(i).tap(t), false},
        {"the same letter held on a second keyboard",
         Typing()
             .start()
             .press(u)
             .press(otherKeyboardU)
             .release(otherKeyboardU)
             .release(u)
             .tap(i)
             .tap(t),
         false},
        {"a letter from a second keyboard", Typing().start().tap(otherKeyboardU).tap(i).tap(t),
         true},
        {"a keyboard pulled out with a key held",
         Typing().press(otherKeyboardA).unplug(2).start().letters(), true},
        // Repeats.
        {"a letter held long enough to repeat",
         Typing().start().press(u).wait(600).press(u).press(u).press(u).release(u).tap(i).tap(t),
         true},
        {"Q repeating in the start",
         Typing()
             .press(ctrl)
             .press(alt)
             .press(shift)
             .press(q)
             .wait(600)
             .press(q)
             .press(q)
             .release(q)
             .release(shift)
             .release(alt)
             .release(ctrl)
             .letters(),
         true},
        // Palm-slaps.
        {"a palm-slap of the whole sequence", Typing().chord({ctrl, alt, shift, q, w, u, i, t, y}),
         false},
        {"a palm-slap after the start", Typing().start().chord({y, u, i, t}), false},
        {"the way out after a palm-slap",
         Typing().chord({ctrl, alt, shift, q, w, u, i, t, y}).start().letters(), true},
    };
    for (const Case& c : cases) {
        // The trace adds the case's name to a failure, which would otherwise show only two lists
        // of indices.
        SCOPED_TRACE(c.name);
        const std::vector<size_t> done = c.typing.completions();
        if (c.completes) {
            // The braces make a list with one element, the last index. With round brackets it
            // would be a list of that many zeros. Comparing whole lists also fails a case that
            // completes twice.
            EXPECT_EQ(done, std::vector<size_t>{c.typing.size() - 1});
        } else {
            EXPECT_TRUE(done.empty());
        }
    }
}

// The limit applies from event to event and not to the whole. With one pause of 3000 ms and twelve
// gaps of 40 ms the way out takes 3480 ms, and it must still complete.
TEST(ParentSequence, EachStepHasThreeSecondsByTheEventsTimes) {
    // The way out with a pause at one place: before the start is released, after it is
    // released, while each letter is down and after each letter.
    const auto withPause = [](int place, std::uint32_t pause) {
        Typing typing;
        typing.press(ctrl).press(alt).press(shift).press(q);
        // The pause goes before the release of Q, so all four keys stay down through it. With 3000
        // ms, letting go of the whole start takes 3120 ms from the press of Q, and that is still
        // in time.
        if (place == 0) typing.wait(pause);
        typing.release(q).release(shift).release(alt).release(ctrl);
        // Places are numbered in the order of typing. The start takes 0, and the letters take two
        // each: 1 and 2 for U, 3 and 4 for I, 5 and 6 for T. The odd ones fall before a letter's
        // press and the even ones while it is down.
        int next = 1;
        for (const KeyEvent& letter : {u, i, t}) {
            // The counter moves on in the comparison itself, whether or not the place matches.
            // Skipping a comparison for some letter would shift the places that follow.
            if (place == next++) typing.wait(pause);
            typing.press(letter);
            if (place == next++) typing.wait(pause);
            typing.release(letter);
        }
        return typing;
    };
    // Seven places, 0 to 6, are the ones the lambda knows. A higher number would add no pause at
    // all, and the check that a long pause starts over would fail.
    for (int place = 0; place < 7; ++place) {
        SCOPED_TRACE("pause at step " + std::to_string(place));
        // Both sides of the limit are tried at each place: a pause equal to it still counts as in
        // time, and one millisecond more does not. An off-by-one in the comparison fails one of
        // the two checks.
        EXPECT_EQ(withPause(place, sequenceStepLimitMs).completions().size(), 1u)
            << "exactly 3 s goes on";
        EXPECT_TRUE(withPause(place, sequenceStepLimitMs + 1).completions().empty())
            << "a pause of more than 3 s starts over";
    }
    // After a pause that started it over, the sequence typed anew completes.
    EXPECT_EQ(Typing().start().tap(u).wait(3100).start().letters().completions().size(), 1u);
}

// A keysym that would make the server act on its own is replaced by the symbol at the base of its
// group, so the key still types something. If the base is such a keysym too, the result is 0, no
// symbol.
TEST(SessionKeymap, EscapeKeysymsGiveWayToTheKeysFirstSymbol) {
    struct Case {
        unsigned long keysym;
        unsigned long groupBase;
        unsigned long expected;
    };
    // The last two rows stand just outside the run of keysyms for switching consoles, one below
    // the first and one above the twelfth. They must come back unchanged although F1 is offered as
    // the base, which pins both ends of the range.
    const Case cases[] = {
        {XF86XK_Switch_VT_1, XK_F1, XK_F1},  // Ctrl+Alt+F1 is F1
        {XF86XK_Switch_VT_12, XK_F12, XK_F12},
        {XK_Terminate_Server, XK_BackSpace, XK_BackSpace},  // Ctrl+Alt+Backspace
        {XF86XK_Next_VMode, XK_KP_Add, XK_KP_Add},          // Ctrl+Alt+KP_Add
        {XF86XK_Prev_VMode, XK_KP_Subtract, XK_KP_Subtract},
        {XF86XK_Ungrab, XK_KP_Divide, XK_KP_Divide},
        {XF86XK_ClearGrab, XK_KP_Multiply, XK_KP_Multiply},
        {XF86XK_LogGrabInfo, XK_KP_Multiply, XK_KP_Multiply},
        {XF86XK_Ungrab, XF86XK_Ungrab, 0},  // nothing harmless on the key
        {XK_a, XK_a, XK_a},                 // ordinary keys stay as they are
        {XF86XK_PowerOff, XF86XK_PowerOff, XF86XK_PowerOff},
        {XF86XK_Switch_VT_1 - 1, XK_F1, XF86XK_Switch_VT_1 - 1},
        {XF86XK_Switch_VT_12 + 1, XK_F1, XF86XK_Switch_VT_12 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keysym);
        EXPECT_EQ(safeKeysym(c.keysym, c.groupBase), c.expected);
    }
    // In XKB a key can carry an action apart from its keysyms, so replacing the symbol is not
    // enough. Ending the server, switching the screen and the XFree86 private actions have to be
    // recognised by their type as well.
    for (const unsigned int action : {XkbSA_Terminate, XkbSA_SwitchScreen, XkbSA_XFree86Private}) {
        EXPECT_TRUE(isEscapeAction(action)) << action;
    }
    // These actions must stay on their keys. Taking XkbSA_SetMods for an escape, for example,
    // would cost the keyboard its ordinary modifiers.
    for (const unsigned int action : {XkbSA_NoAction, XkbSA_SetMods, XkbSA_LockGroup, XkbSA_MovePtr,
                                      XkbSA_ActionMessage, XkbSA_RedirectKey}) {
        EXPECT_FALSE(isEscapeAction(action)) << action;
    }
}

// A key's keysyms lie in one row, group after group, each group as wide as the key. When the width
// changes, each new place needs the index of the old place it is filled from.
TEST(SessionKeymap, KeysAreLaidOutAtTheWidthOfTheirTypes) {
    struct Case {
        const char* name;
        std::vector<int> groupLevels;  // each group's type's levels
        // The old width is the step between groups in the old row: level l of group g, both
        // counted from 0, is at g * oldWidth + l. A level at or beyond the old width has no old
        // place, which gives -1.
        int oldWidth;
        std::vector<int> places;  // -1: an empty place
    };
    // With types of 2 and 1 levels the new width is 2. From an old width of 4 the first group
    // comes from 0 and 1 and the second from 4 and 5. With types of 1 and 3 levels the width is 3,
    // so from an old width of 2 each group gets its two old places and then an empty one.
    const Case cases[] = {
        // The keypad's * under srvrkeys:none on Debian 13: five keysyms, a type of two.
        {"one group narrowed", {2}, 5, {0, 1}},
        {"two groups narrowed: each keeps its own levels", {2, 1}, 4, {0, 1, 4, 5}},
        {"a group of more levels than the key is wide", {4}, 2, {0, 1, -1, -1}},
        {"two groups widened", {1, 3}, 2, {0, 1, -1, 2, 3, -1}},
        {"as wide as its types: as it was", {2, 4}, 4, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The widest type decides the width for all groups of the key, since they share it. A
        // narrower group is filled up to that width.
        const int width = widthOfTypes(c.groupLevels);
        EXPECT_EQ(placesAtWidth(static_cast<int>(c.groupLevels.size()), c.oldWidth, width),
                  c.places);
    }
    // A key with no groups has no keysyms to lay out, so its width is 0 and not some smallest
    // width.
    EXPECT_EQ(widthOfTypes({}), 0);
}

TEST(SessionKeymap, EveryKeyboardThatAppearsGetsItAndOneThatGoesHoldsNoKeys) {
    struct Case {
        const char* name;
        // The values stand in this order: the device, whether it is a keyboard in use, then added,
        // enabled, attached, and last whether it was removed or disabled. Swapping two of the
        // flags would still compile, so new rows need care.
        DeviceChange change;
        DeviceAction expected;
    };
    const Case cases[] = {
        {"a keyboard added", {9, true, true, false, false, false}, DeviceAction::GiveSessionKeymap},
        {"a keyboard enabled",
         {9, true, false, true, false, false},
         DeviceAction::GiveSessionKeymap},
        {"a keyboard attached",
         {9, true, false, false, true, false},
         DeviceAction::GiveSessionKeymap},
        // Only the server knows whether a pointer or a floating slave has keys.
        {"a pointer added", {9, false, true, true, true, false}, DeviceAction::GiveIfItHasKeys},
        {"a floating slave enabled",
         {9, false, false, true, false, false},
         DeviceAction::GiveIfItHasKeys},
        {"a keyboard's other change",
         {9, true, false, false, false, false},
         DeviceAction::LeaveAlone},
        {"a pointer's other change",
         {9, false, false, false, false, false},
         DeviceAction::LeaveAlone},
        {"a keyboard removed or disabled",
         {9, true, false, false, false, true},
         DeviceAction::ForgetHeldKeys},
    };
    // The action is worked out from the change alone, without asking the server. That is why a
    // device that isn't used as a keyboard gets a conditional answer, which devicesToGive()
    // settles with the list of devices that have keys.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(actionFor(c.change), c.expected);
    }
}

TEST(SessionKeymap, APluggedInDeviceWithKeysGetsItWhateverItsUse) {
    // Devices 9 and 10 appear; the server lists 10 and 12 with keys.
    const std::vector<int> withKeys{10, 12};
    struct Case {
        const char* name;
        std::vector<DeviceChange> changes;
        std::vector<int> given;
    };
    const Case cases[] = {
        {"a keyboard, whatever the server lists", {{9, true, true, true, true, false}}, {9}},
        {"a pointer with keys", {{10, false, true, true, true, false}}, {10}},
        {"a pointer without keys", {{9, false, true, true, true, false}}, {}},
        {"a floating slave with keys enabled", {{10, false, false, true, false, false}}, {10}},
        {"a device with keys that only changed", {{12, false, false, false, false, false}}, {}},
        {"a device with keys that went", {{10, false, false, false, false, true}}, {}},
        {"a keyboard and a pointer with keys, in order",
         {{10, false, true, true, true, false}, {9, true, true, true, true, false}},
         {10, 9}},
    };
    // The result keeps the order of the changes: 10 before 9 in the last case, not sorted. Device
    // 12 is never added although it is listed with keys, because its change is not an appearance.
    // The list narrows the choice and doesn't start one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(devicesToGive(c.changes, withKeys), c.given);
    }
}

// The count includes the first time the keymap was given. After 1 or 2 an unsafe keyboard gets
// another try, and after 3 it doesn't, which makes two more. A safe keyboard needs none at any
// count.
TEST(SessionKeymap, AnUnsafeKeyboardIsGivenItTwiceMoreThenNamed) {
    struct Case {
        int timesGiven;
        bool safe;
        bool again;
    };
    const Case cases[] = {
        {1, true, false}, {1, false, true},
        {2, false, true}, {3, false, false},  // named in the log: it stays unsafe after two more
        {3, true, false}, {9, false, false},
    };
    // The row with 9 keeps the limit a true upper bound: a check for exactly 3 would start the
    // tries again once the count had passed it.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.timesGiven) + (c.safe ? " safe" : " unsafe"));
        EXPECT_EQ(giveAgain(c.timesGiven, c.safe), c.again);
    }
}

TEST(SessionKeymap, AKeymapEventIsNewsUntilTheKeyboardIsReadAfterIt) {
    // Device 9 read by the guard's request 100, device 11 never; the guard wrote with 120.
    KeymapRequests requests;
    // Serials number the guard's requests, and an event carries the serial of the last request the
    // server had handled when it sent it. Comparing the two numbers therefore tells whether an
    // event came before or after a read.
    requests.read(9, 100);
    requests.wrote(120);
    struct Case {
        const char* name;
        unsigned long serial;
        int device;
        bool news;
        bool byOthers;
    };
    // At 99 the change was already in what request 100 read. At 100 it may have come after the
    // reply and before the next request, so it must count as news. At 120 the event is the echo of
    // the write: news, since the last read was at 100, but not made by others.
    const Case cases[] = {
        // In the order events come: by their serials.
        {"a change before the read", 99, 9, false, true},
        {"a change while the read was the last request", 100, 9, true, true},
        {"a keyboard never read", 105, 11, true, true},
        {"a change later", 110, 9, true, true},
        {"the echo of the write", 120, 9, true, false},
        {"a keyboard never read, by the write", 120, 11, true, false},
        {"after the write", 121, 11, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(requests.isNews(c.device, c.serial), c.news);
        // Who made a change depends on the serial alone, so no device is passed. Both keyboards
        // get the same answer at 120, whether they were ever read or not.
        EXPECT_EQ(requests.byOthers(c.serial), c.byOthers);
    }
    // A keyboard gone is read afresh if its id comes back.
    requests.read(9, 200);
    requests.forget(9);
    // Serial 150 lies before the read at 200 and would be old if that read were still remembered.
    // It is news only because forget() dropped the record, without which a new keyboard under the
    // same id would have its first events ignored.
    EXPECT_TRUE(requests.isNews(9, 150));
}

// Two things are remembered for a keyboard: that it was given up on, and that it was named in the
// log. A change by others lifts the first but not the second, and clear() lifts both.
TEST(SessionKeymap, AKeyboardGivenUpOnIsWrittenAgainAfterAChangeBySomeoneElse) {
    enum class Step { UnsafeByOthers, UnsafeByTheGuard, GivenUp, Safe, Gone };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<bool> answers;  // for each step: written to, or named in the log
    };
    using S = Step;
    // In the third case giving up is answered with true, to name the keyboard. The change by
    // others allows a write, the second giving up answers false because the name is already
    // logged, and the guard's own change then gets no write. Without the last false, a keyboard
    // that never turns safe would be written to without end, each write bringing on the next.
    const Case cases[] = {
        {"a keyboard not given up on is always written to",
         {S::UnsafeByOthers, S::UnsafeByTheGuard},
         {true, true}},
        {"given up on: named, then left alone through the guard's own writes",
         {S::GivenUp, S::UnsafeByTheGuard, S::UnsafeByTheGuard},
         {true, false, false}},
        {"given up on, then changed by someone else: written to again, named once",
         {S::GivenUp, S::UnsafeByOthers, S::GivenUp, S::UnsafeByTheGuard},
         {true, true, false, false}},
        {"seen safe in between: named again",
         {S::GivenUp, S::Safe, S::UnsafeByTheGuard, S::GivenUp},
         {true, true, true, true}},
        {"gone or new in between: named again",
         {S::GivenUp, S::Gone, S::GivenUp},
         {true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The object lives through all the steps of one case, because the answers depend on what
        // came before, and is made anew for the next case.
        StubbornKeyboards stubborn;
        std::vector<bool> answers;
        for (const Step step : c.steps) {
            switch (step) {
                case S::UnsafeByOthers:
                    answers.push_back(stubborn.write(9, true));
                    break;
                case S::UnsafeByTheGuard:
                    answers.push_back(stubborn.write(9, false));
                    break;
                case S::GivenUp:
                    answers.push_back(stubborn.giveUp(9));
                    break;
                case S::Safe:
                case S::Gone:
                    // Being seen safe and being gone have the same effect, so they share one call.
                    stubborn.clear(9);
                    // clear() gives no answer to check. A fixed true takes its place, so that the
                    // answers stay in line with the steps.
                    answers.push_back(true);
                    break;
            }
        }
        EXPECT_EQ(answers, c.answers);
        // Device 10 appears in none of the steps. It must still be written to after a change by
        // the guard itself, however device 9 ended up, which shows that the memory is kept for
        // each keyboard.
        EXPECT_TRUE(stubborn.write(10, false)) << "another keyboard";
    }
}

TEST(SessionKeymap, TheRootWindowsRulesKeepTheOptionsButTheServersKeys) {
    using namespace std::string_literals;
    struct Case {
        // The value is five fields, each ended by a zero byte: rules, model, layout, variant and
        // options. It has to be a std::string built from s literals, since a plain C string would
        // end at the first zero byte, after the rules.
        std::string names;
        std::string kept;
    };
    // Options starting with terminate:, grab: or srvrkeys: are dropped along with empty ones, the
    // rest keep their order, and srvrkeys:none goes at the end. The colon is part of the match, so
    // grabby:x stays. A value that stops after the layout, even without its last zero byte, is
    // filled up with an empty variant before the options.
    const Case cases[] = {
        // As the server writes its defaults when it adds a keyboard.
        {"evdev\0pc105\0us\0\0terminate:ctrl_alt_bksp\0"s, "evdev\0pc105\0us\0\0srvrkeys:none\0"s},
        {"evdev\0pc105\0us,de\0,nodeadkeys\0grp:alt_shift_toggle,terminate:ctrl_alt_bksp,"
         "grab:break_actions,ctrl:nocaps\0"s,
         "evdev\0pc105\0us,de\0,nodeadkeys\0grp:alt_shift_toggle,ctrl:nocaps,srvrkeys:none\0"s},
        // Already the session's: as it is, so the guard's own write ends there.
        {"evdev\0pc105\0us\0\0srvrkeys:none\0"s, "evdev\0pc105\0us\0\0srvrkeys:none\0"s},
        {"evdev\0pc105\0us\0\0srvrkeys:none,ctrl:nocaps\0"s,
         "evdev\0pc105\0us\0\0ctrl:nocaps,srvrkeys:none\0"s},
        // Empty options between commas, and fields missing at the end.
        {"evdev\0pc105\0fr\0\0,,compose:ralt,\0"s,
         "evdev\0pc105\0fr\0\0compose:ralt,srvrkeys:none\0"s},
        {"base\0pc104\0us"s, "base\0pc104\0us\0\0srvrkeys:none\0"s},
        // An option that only starts like one of them stays.
        {"evdev\0pc105\0us\0\0grabby:x\0"s, "evdev\0pc105\0us\0\0grabby:x,srvrkeys:none\0"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names);
        EXPECT_EQ(sessionRulesNames(c.names), c.kept);
        // Feeding the result back in must change nothing, also where the first pass moved
        // srvrkeys:none to the end. If a second pass still made a change, each write of the
        // property would call for another.
        EXPECT_EQ(sessionRulesNames(c.kept), c.kept);
    }
}

TEST(SessionGuardErrors, OnlyADeviceGoneIsPassedOverAndOnlyWhileAskingAboutDevices) {
    // Codes as a server gives them; every other error is logged.
    const ExtensionCodes codes{131, 147, 135, 137};
    // X gives each extension a base for its errors when the server sets it up, so an error can be
    // recognised only as base plus offset. The codes used here are an error base of 147 for XInput
    // and 137 for XKB.
    constexpr int xiBadDevice = 147 + XI_BadDevice;
    constexpr int xkbBadKeyboard = 137 + XkbKeyboard;
    constexpr int xiRequest = 131;
    constexpr int xkbRequest = 135;
    // Core requests have fixed numbers below 128, and those of extensions start at 128. An error
    // with a device's code is not passed over when it answers a core request like this one.
    constexpr int coreQueryTree = 15;
    struct Case {
        const char* name;
        bool asking;
        int request;
        int error;
        bool passedOver;
    };
    // Three things must hold at once: the guard is asking about devices, the request belongs to
    // XInput or XKB, and the error is one of their two for a missing device. The pair need not
    // match, as XKB's error to an XInput request shows. The other rows break one of the conditions
    // at a time, or more.
    const Case cases[] = {
        {"XInput's BadDevice of an XInput request", true, xiRequest, xiBadDevice, true},
        {"XKB's BadKeyboard of an XKB request", true, xkbRequest, xkbBadKeyboard, true},
        {"XKB's BadKeyboard of an XInput request", true, xiRequest, xkbBadKeyboard, true},
        {"XKB's error code without its base", true, xkbRequest, XkbKeyboard, false},
        {"XInput's error code without its base", true, xiRequest, XI_BadDevice, false},
        {"BadValue of a keymap written", true, xkbRequest, BadValue, false},
        {"BadMatch of a keymap written", true, xkbRequest, BadMatch, false},
        {"BadAccess of an XInput request", true, xiRequest, BadAccess, false},
        {"a device error of a core request", true, coreQueryTree, xiBadDevice, false},
        {"BadWindow of a core request", true, coreQueryTree, BadWindow, false},
        {"BadKeyboard while not asking about devices", false, xkbRequest, xkbBadKeyboard, false},
        {"BadDevice while not asking about devices", false, xiRequest, xiBadDevice, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isDeviceGone(codes, c.asking, c.request, c.error), c.passedOver);
    }
}

namespace {

// A keymap written as plain values: keys by key code with their XKB names and, for each
// group, the keysyms at levels 1 and 2. Key codes as evdev gives them.
struct Keymap {
    // The index is the key code, and 256 entries cover all codes of one byte. Keys that a case
    // doesn't set stay empty, without a name or groups, and must come out as Other.
    std::vector<KeymapKey> keys = std::vector<KeymapKey>(256);
    // It returns the keymap itself so that calls can be chained. A second call with the same code
    // replaces the key and doesn't add groups to it.
    Keymap& key(unsigned int code, const char* name,
                std::vector<std::array<unsigned long, 2>> groups) {
        keys[code] = {name, std::move(groups)};
        return *this;
    }
    // The left and right Ctrl, Alt and Shift of a US keyboard; rightAlt is what Right Alt has.
    Keymap& modifiers(std::array<unsigned long, 2> rightAlt = {XK_Alt_R, XK_Meta_R}) {
        // Right Alt is the one that varies, because layouts with AltGr put XK_ISO_Level3_Shift
        // there instead of an Alt keysym. A 0 stands for no symbol at that level.
        return key(37, "LCTL", {{XK_Control_L, 0}})
            .key(105, "RCTL", {{XK_Control_R, 0}})
            .key(64, "LALT", {{XK_Alt_L, XK_Meta_L}})
            .key(108, "RALT", {rightAlt})
            .key(50, "LFSH", {{XK_Shift_L, 0}})
            .key(62, "RTSH", {{XK_Shift_R, 0}});
    }
};

}  // namespace

TEST(KeyRoles, TheLettersAreFoundOnAnyLayoutAndTheModifiersOnEitherSide) {
    // The US places of the sequence's letters: AD01 Q (24), AD05 T (28), AD07 U (30), AD08 I
    // (31); and where Dvorak puts them: AB02 (53), AC04 (41), AC05 (42), AC08 (45).
    using Roles = std::vector<std::pair<unsigned int, KeyRole>>;
    // These places also serve as the fallback. On the Ukrainian keymap no key gives a Latin
    // letter, so the keys named AD01, AD05, AD07 and AD08 take the roles by their position.
    const Roles usPlaces{{24, KeyRole::Q}, {28, KeyRole::T}, {30, KeyRole::U}, {31, KeyRole::I}};
    const Roles usModifiers{{37, KeyRole::Control}, {105, KeyRole::Control}, {64, KeyRole::Alt},
                            {108, KeyRole::Alt},    {50, KeyRole::Shift},    {62, KeyRole::Shift}};
    // The first list comes in by value and is added to, so the shared lists stay as they are for
    // the cases that follow.
    const auto with = [](Roles a, const Roles& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // A key's letter comes from its lowest group that has a Latin one, at either level and in
    // either case. Key 24 with a, then q, is therefore not Q, while key 38 with q, then a, is. Key
    // 30 has theta, then U, then y, and is U.
    struct Case {
        const char* name;
        Keymap keymap;
        Roles expected;  // every other key is Other
    };
    // The fallback to a US place must not apply to a letter that is found elsewhere. With i only
    // at level 2 of key 45, that key is I, and key 31, I's US place with nothing Latin on it,
    // stays Other. Modifiers are looked for in all groups: key 37 has a Cyrillic letter first and
    // Control_L second and is still Control, and Caps Lock turned into Ctrl counts too.
    const Case cases[] = {
        {"us",
         Keymap()
             .modifiers()
             .key(24, "AD01", {{XK_q, XK_Q}})
             .key(28, "AD05", {{XK_t, XK_T}})
             .key(30, "AD07", {{XK_u, XK_U}})
             .key(31, "AD08", {{XK_i, XK_I}})
             .key(32, "AD09", {{XK_o, XK_O}}),
         with(usPlaces, usModifiers)},
        {"ru,us: the Latin letters of the second group",
         Keymap()
             .modifiers()
             .key(24, "AD01", {{XK_Cyrillic_shorti, XK_Cyrillic_SHORTI}, {XK_q, XK_Q}})
             .key(28, "AD05", {{XK_Cyrillic_ie, XK_Cyrillic_IE}, {XK_t, XK_T}})
             .key(30, "AD07", {{XK_Cyrillic_ghe, XK_Cyrillic_GHE}, {XK_u, XK_U}})
             .key(31, "AD08", {{XK_Cyrillic_sha, XK_Cyrillic_SHA}, {XK_i, XK_I}})
             .key(32, "AD09", {{XK_Cyrillic_shcha, XK_Cyrillic_SHCHA}, {XK_o, XK_O}}),
         with(usPlaces, usModifiers)},
        {"gr,us: AltGr on Right Alt, which counts as Alt",
         Keymap()
             .modifiers({XK_ISO_Level3_Shift, 0})
             .key(24, "AD01", {{XK_semicolon, XK_colon}, {XK_q, XK_Q}})
             .key(28, "AD05", {{XK_Greek_tau, XK_Greek_TAU}, {XK_t, XK_T}})
             .key(30, "AD07", {{XK_Greek_theta, XK_Greek_THETA}, {XK_u, XK_U}})
             .key(31, "AD08", {{XK_Greek_iota, XK_Greek_IOTA}, {XK_i, XK_I}}),
         with(usPlaces, usModifiers)},
        {"ua: no Latin group at all, the letters at the US places",
         Keymap()
             .modifiers({XK_ISO_Level3_Shift, 0})
             .key(24, "AD01", {{XK_Cyrillic_shorti, XK_Cyrillic_SHORTI}})
             .key(28, "AD05", {{XK_Cyrillic_ie, XK_Cyrillic_IE}})
             .key(30, "AD07", {{XK_Cyrillic_ghe, XK_Cyrillic_GHE}})
             .key(31, "AD08", {{XK_Cyrillic_sha, XK_Cyrillic_SHA}})
             .key(32, "AD09", {{XK_Cyrillic_shcha, XK_Cyrillic_SHCHA}})
             .key(53, "AB02", {{XK_Cyrillic_che, XK_Cyrillic_CHE}}),
         with(usPlaces, usModifiers)},
        {"us(dvorak): the letters where Dvorak puts them, none at the US places",
         Keymap()
             .modifiers()
             .key(24, "AD01", {{XK_apostrophe, XK_quotedbl}})
             .key(28, "AD05", {{XK_y, XK_Y}})
             .key(30, "AD07", {{XK_g, XK_G}})
             .key(31, "AD08", {{XK_c, XK_C}})
             .key(53, "AB02", {{XK_q, XK_Q}})
             .key(41, "AC04", {{XK_u, XK_U}})
             .key(42, "AC05", {{XK_i, XK_I}})
             .key(45, "AC08", {{XK_t, XK_T}}),
         with({{53, KeyRole::Q}, {41, KeyRole::U}, {42, KeyRole::I}, {45, KeyRole::T}},
              usModifiers)},
        {"ru,us(dvorak): the Latin letters of the second group, where Dvorak puts them",
         Keymap()
             .modifiers()
             .key(24, "AD01", {{XK_Cyrillic_shorti, XK_Cyrillic_SHORTI}, {XK_apostrophe, 0}})
             .key(28, "AD05", {{XK_Cyrillic_ie, XK_Cyrillic_IE}, {XK_y, XK_Y}})
             .key(53, "AB02", {{XK_Cyrillic_che, XK_Cyrillic_CHE}, {XK_q, XK_Q}})
             .key(41, "AC04", {{XK_Cyrillic_a, XK_Cyrillic_A}, {XK_u, XK_U}})
             .key(42, "AC05", {{XK_Cyrillic_pe, XK_Cyrillic_PE}, {XK_i, XK_I}})
             .key(45, "AC08", {{XK_Cyrillic_el, XK_Cyrillic_EL}, {XK_t, XK_T}}),
         with({{53, KeyRole::Q}, {41, KeyRole::U}, {42, KeyRole::I}, {45, KeyRole::T}},
              usModifiers)},
        {"the lowest group with a Latin letter wins",
         Keymap()
             .key(24, "AD01", {{XK_a, XK_A}, {XK_q, XK_Q}})                 // a in the first group
             .key(38, "AC01", {{XK_q, XK_Q}, {XK_a, XK_A}})                 // q in the first group
             .key(30, "AD07", {{XK_Greek_theta, 0}, {XK_U, 0}, {XK_y, 0}})  // capital U
             .key(31, "AD08", {{XK_1, XK_i}})                               // i at level 2
             .key(28, "AD05", {{XK_5, XK_percent}})                         // T missing: not here
             .key(29, "AD06", {{XK_t, XK_T}}),
         {{38, KeyRole::Q}, {30, KeyRole::U}, {31, KeyRole::I}, {29, KeyRole::T}}},
        {"a letter at level 2 only, off its US place",
         Keymap()
             .key(24, "AD01", {{XK_Cyrillic_shorti, 0}})
             .key(31, "AD08", {{XK_Cyrillic_sha, 0}})  // I's US place, no Latin letter
             .key(45, "AC08", {{XK_3, XK_i}})          // i at level 2
             .key(46, "AC09", {{XK_4, XK_Q}}),         // Q at level 2
         {{46, KeyRole::Q}, {45, KeyRole::I}}},
        {"the modifiers of any group; the letter places of a US keyboard only",
         Keymap()
             .key(37, "LCTL", {{XK_Cyrillic_a, 0}, {XK_Control_L, 0}})
             .key(64, "LALT", {{XK_Meta_L, 0}})
             .key(50, "LFSH", {{XK_Shift_R, XK_Shift_L}})
             .key(66, "CAPS", {{XK_Control_L, 0}})  // ctrl:nocaps
             .key(9, "ESC", {{XK_Escape, 0}})
             .key(25, "AD02", {{XK_Cyrillic_tse, 0}}),
         {{37, KeyRole::Control},
          {64, KeyRole::Alt},
          {50, KeyRole::Shift},
          {66, KeyRole::Control}}},
        {"no keys", Keymap(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting with Other for all 256 codes makes the comparison strict both ways: a role
        // given to a key that the case doesn't list fails it just as a missing role does.
        std::vector<KeyRole> expected(c.keymap.keys.size(), KeyRole::Other);
        for (const auto& [code, role] : c.expected) expected[code] = role;
        EXPECT_EQ(keyRoles(c.keymap.keys), expected);
    }
}
