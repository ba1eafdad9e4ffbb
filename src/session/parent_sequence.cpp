// The parent's sequence as a small state machine over key events.
#include "session/parent_sequence.h"

#include <algorithm>

namespace {

// The letters after the start, in order.
constexpr KeyRole letters[] = {KeyRole::U, KeyRole::I, KeyRole::T};
constexpr int letterCount = static_cast<int>(sizeof letters / sizeof letters[0]);

bool isModifier(KeyRole role) {
    return role == KeyRole::Control || role == KeyRole::Alt || role == KeyRole::Shift;
}

}  // namespace

bool ParentSequence::feed(const KeyEvent& event) {
    // Unsigned differences stay right across the server clock's wrap.
    if (step_ != Step::Idle && event.time - stepTime_ > sequenceStepLimitMs) step_ = Step::Idle;
    return event.press ? pressed(event) : released(event);
}

void ParentSequence::forgetDevice(int device) {
    dropHeld([device](const KeyEvent& k) { return k.key.device == device; });
}

bool ParentSequence::pressed(const KeyEvent& event) {
    if (isHeld(event.key)) return false;  // a repeat of a key held down is still one press
    held_.push_back(event);
    if (step_ == Step::AwaitingLetter && event.role == letters[letter_] && held_.size() == 1) {
        advance(Step::HoldingLetter, event.time);
        return false;
    }
    // Anything else starts over, and may itself be the start.
    step_ = Step::Idle;
    if (isStartChord(event)) advance(Step::ReleasingStart, event.time);
    return false;
}

bool ParentSequence::released(const KeyEvent& event) {
    if (!isHeld(event.key)) return false;  // held since before the guard watched
    forget(event.key);
    if (step_ == Step::ReleasingStart) {
        // Each key let go is progress; the step is done when the last one is up.
        if (held_.empty()) letter_ = 0;
        advance(held_.empty() ? Step::AwaitingLetter : Step::ReleasingStart, event.time);
    } else if (step_ == Step::HoldingLetter) {
        // Nothing else can be down: any other press would have started over.
        if (letter_ + 1 == letterCount) {
            step_ = Step::Idle;
            return true;
        }
        ++letter_;
        advance(Step::AwaitingLetter, event.time);
    }
    return false;
}

// Q pressed while Ctrl, Alt and Shift are held, either side or both, and nothing else.
bool ParentSequence::isStartChord(const KeyEvent& q) const {
    if (q.role != KeyRole::Q) return false;
    bool control = false;
    bool alt = false;
    bool shift = false;
    for (const KeyEvent& k : held_) {
        if (k.key == q.key) continue;
        if (!isModifier(k.role)) return false;
        control = control || k.role == KeyRole::Control;
        alt = alt || k.role == KeyRole::Alt;
        shift = shift || k.role == KeyRole::Shift;
    }
    return control && alt && shift;
}

bool ParentSequence::isHeld(const KeyId& key) const {
    return std::any_of(held_.begin(), held_.end(),
                       [&key](const KeyEvent& k) { return k.key == key; });
}

void ParentSequence::forget(const KeyId& key) {
    dropHeld([&key](const KeyEvent& k) { return k.key == key; });
}

template <typename Which>
void ParentSequence::dropHeld(Which which) {
    held_.erase(std::remove_if(held_.begin(), held_.end(), which), held_.end());
}

void ParentSequence::advance(Step next, std::uint32_t time) {
    step_ = next;
    stepTime_ = time;
}
