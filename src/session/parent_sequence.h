// The parent's way out of the child-proof session, recognised from plain key events: Ctrl,
// Alt and Shift held and Q pressed, every key released, then U, I and T, each pressed and
// released alone, each step within three seconds of the one before.
#pragma once

#include <cstdint>
#include <vector>

// What a key means to the sequence, from the keymap in force (key_roles.h decides it).
enum class KeyRole { Control, Alt, Shift, Q, U, I, T, Other };

// One physical key: the keyboard device it belongs to and its key code there.
struct KeyId {
    int device = 0;
    unsigned int code = 0;
    bool operator==(const KeyId& other) const {
        return device == other.device && code == other.code;
    }
};

struct KeyEvent {
    bool press = true;  // false for a release
    KeyId key;
    KeyRole role = KeyRole::Other;
    std::uint32_t time = 0;  // the X server's milliseconds, which wrap after 49 days
};

// Longest pause between two steps, by the events' own times.
constexpr std::uint32_t sequenceStepLimitMs = 3000;

class ParentSequence {
  public:
    // Takes the next key event of any keyboard; true when it completes the sequence, which
    // then starts over. A press of a key that is already held (a repeat) changes nothing; any
    // other press that does not continue the sequence starts it over, and may itself be a
    // fresh start.
    bool feed(const KeyEvent& event);
    // Forgets the keys held on a keyboard that went away, whose releases never come.
    void forgetDevice(int device);

  private:
    enum class Step {
        Idle,            // waiting for Ctrl+Alt+Shift+Q
        ReleasingStart,  // the start pressed; waiting until every key is up
        AwaitingLetter,  // waiting for the letter at letter_
        HoldingLetter,   // the letter at letter_ is down, alone
    };

    bool pressed(const KeyEvent& event);
    bool released(const KeyEvent& event);
    bool isStartChord(const KeyEvent& q) const;
    bool isHeld(const KeyId& key) const;
    void forget(const KeyId& key);
    template <typename Which>
    void dropHeld(Which which);
    void advance(Step next, std::uint32_t time);

    std::vector<KeyEvent> held_;  // keys down now, with the role they had when pressed
    Step step_ = Step::Idle;
    int letter_ = 0;  // 0, 1, 2: U, I, T
    std::uint32_t stepTime_ = 0;
};
