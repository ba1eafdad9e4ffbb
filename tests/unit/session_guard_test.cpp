// The parent's way out as a state machine: the sequence itself, its near misses, pauses by
// the events' own times, repeats, several keyboards and the escape keys of a keymap.
#include <gtest/gtest.h>

#include <X11/XF86keysym.h>
#include <X11/extensions/XKB.h>
#include <X11/keysym.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "session/escape_keys.h"
#include "session/keyboard_devices.h"
#include "session/parent_sequence.h"

namespace {

// Keys of the first keyboard (device 1) by their evdev key codes, and two of a second one.
const KeyEvent ctrl{true, {1, 37}, KeyRole::Control};
const KeyEvent ctrlRight{true, {1, 105}, KeyRole::Control};
const KeyEvent alt{true, {1, 64}, KeyRole::Alt};
const KeyEvent altRight{true, {1, 108}, KeyRole::Alt};
const KeyEvent shift{true, {1, 50}, KeyRole::Shift};
const KeyEvent shiftRight{true, {1, 62}, KeyRole::Shift};
const KeyEvent super{true, {1, 133}, KeyRole::Other};
const KeyEvent q{true, {1, 24}, KeyRole::Q};
const KeyEvent w{true, {1, 25}, KeyRole::Other};
const KeyEvent u{true, {1, 30}, KeyRole::U};
const KeyEvent i{true, {1, 31}, KeyRole::I};
const KeyEvent o{true, {1, 32}, KeyRole::Other};
const KeyEvent t{true, {1, 28}, KeyRole::T};
const KeyEvent y{true, {1, 29}, KeyRole::Other};
const KeyEvent a{true, {1, 38}, KeyRole::Other};
const KeyEvent otherKeyboardA{true, {2, 38}, KeyRole::Other};
const KeyEvent otherKeyboardU{true, {2, 30}, KeyRole::U};

// A run of key events with their times, written as a hand types them.
class Typing {
  public:
    explicit Typing(std::uint32_t start = 1000) : now_(start) {}
    Typing& press(const KeyEvent& key) { return add(key, true); }
    Typing& release(const KeyEvent& key) { return add(key, false); }
    // Keys pressed in order, then released in the reverse order.
    Typing& chord(std::initializer_list<KeyEvent> keys) {
        for (const KeyEvent& k : keys) press(k);
        for (auto k = std::rbegin(keys); k != std::rend(keys); ++k) release(*k);
        return *this;
    }
    Typing& tap(const KeyEvent& key) { return chord({key}); }
    Typing& start() { return chord({ctrl, alt, shift, q}); }
    Typing& letters() { return tap(u).tap(i).tap(t); }
    Typing& wait(std::uint32_t ms) {
        now_ += ms;
        return *this;
    }
    // The keyboard of these keys is pulled out: their releases never come.
    Typing& unplug(int device) {
        steps_.push_back({KeyEvent{}, device});
        return *this;
    }

    // Feeds every event; the indices of the events that completed the sequence.
    std::vector<size_t> completions() const {
        ParentSequence sequence;
        std::vector<size_t> done;
        for (size_t n = 0; n < steps_.size(); ++n) {
            if (steps_[n].unplugged != 0) {
                sequence.forgetDevice(steps_[n].unplugged);
            } else if (sequence.feed(steps_[n].event)) {
                done.push_back(n);
            }
        }
        return done;
    }
    size_t size() const { return steps_.size(); }

  private:
    struct Step {
        KeyEvent event;
        int unplugged = 0;
    };
    Typing& add(KeyEvent key, bool press) {
        now_ += 40;  // a quick hand
        key.press = press;
        key.time = now_;
        steps_.push_back({key, 0});
        return *this;
    }
    std::vector<Step> steps_;
    std::uint32_t now_;
};

}  // namespace

TEST(ParentSequence, CompletesOnlyOnTheExactSequence) {
    struct Case {
        const char* name;
        Typing typing;
        bool completes;  // at its last event, and at no other
    };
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
        SCOPED_TRACE(c.name);
        const std::vector<size_t> done = c.typing.completions();
        if (c.completes) {
            EXPECT_EQ(done, std::vector<size_t>{c.typing.size() - 1});
        } else {
            EXPECT_TRUE(done.empty());
        }
    }
}

TEST(ParentSequence, EachStepHasThreeSecondsByTheEventsTimes) {
    // The way out with a pause at one place: before the start is released, after it is
    // released, while each letter is down and after each letter.
    const auto withPause = [](int place, std::uint32_t pause) {
        Typing typing;
        typing.press(ctrl).press(alt).press(shift).press(q);
        if (place == 0) typing.wait(pause);
        typing.release(q).release(shift).release(alt).release(ctrl);
        int next = 1;
        for (const KeyEvent& letter : {u, i, t}) {
            if (place == next++) typing.wait(pause);
            typing.press(letter);
            if (place == next++) typing.wait(pause);
            typing.release(letter);
        }
        return typing;
    };
    for (int place = 0; place < 7; ++place) {
        SCOPED_TRACE("pause at step " + std::to_string(place));
        EXPECT_EQ(withPause(place, 2900).completions().size(), 1u) << "2.9 s goes on";
        EXPECT_TRUE(withPause(place, 3100).completions().empty()) << "3.1 s starts over";
    }
    // After a pause that started it over, the sequence typed anew completes.
    EXPECT_EQ(Typing().start().tap(u).wait(3100).start().letters().completions().size(), 1u);
}

TEST(SessionKeymap, EscapeKeysymsGiveWayToTheKeysFirstSymbol) {
    struct Case {
        unsigned long keysym;
        unsigned long groupBase;
        unsigned long expected;
    };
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
    for (const unsigned int action : {XkbSA_Terminate, XkbSA_SwitchScreen, XkbSA_XFree86Private}) {
        EXPECT_TRUE(isEscapeAction(action)) << action;
    }
    for (const unsigned int action : {XkbSA_NoAction, XkbSA_SetMods, XkbSA_LockGroup, XkbSA_MovePtr,
                                      XkbSA_ActionMessage, XkbSA_RedirectKey}) {
        EXPECT_FALSE(isEscapeAction(action)) << action;
    }
}

TEST(SessionKeymap, EveryKeyboardThatAppearsGetsItAndOneThatGoesHoldsNoKeys) {
    struct Case {
        const char* name;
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
        {"a pointer added", {9, false, true, true, true, false}, DeviceAction::LeaveAlone},
        {"a keyboard's other change",
         {9, true, false, false, false, false},
         DeviceAction::LeaveAlone},
        {"a keyboard removed or disabled",
         {9, true, false, false, false, true},
         DeviceAction::ForgetHeldKeys},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(actionFor(c.change), c.expected);
    }
}
