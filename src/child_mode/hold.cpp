// The holder's decisions: the service's lines read, and the session's log written from them.
#include "child_mode/hold.h"

namespace {

const std::string refusedPrefix = "refused: ";
const std::string lostPrefix = "lost: ";

bool startsWith(const std::string& text, const std::string& prefix) {
    // A text shorter than the prefix simply compares unequal; position 0 is valid even for an
    // empty text, so nothing is thrown.
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool takeLine(std::string& pending, std::string& line) {
    const size_t newline = pending.find('\n');
    if (newline == std::string::npos && pending.size() < holdLineLimit) return false;
    const size_t end = newline == std::string::npos ? holdLineLimit : newline;
    line = pending.substr(0, end);
    // The newline goes too, if there was one: "limited\nlost: x" yields "limited" and leaves
    // "lost: x" for the next call. The caller loops until false, as one read can bring several
    // lines.
    pending.erase(0, end + (newline == std::string::npos ? 0 : 1));
    return true;
}

std::string printable(const std::string& line) {
    std::string shown = line.substr(0, holdLineLimit);
    for (char& c : shown) {
        if (c < ' ' || c > '~') c = '?';
    }
    return shown;
}

HoldStep HoldState::line(const std::string& text) {
    if (text == limitedLine) return state_ == State::Limited ? held() : gotLimit();
    const bool known = startsWith(text, refusedPrefix) || startsWith(text, lostPrefix);
    // A held limit ends only by a "lost: " line or a closed connection, so a stray answer here
    // neither logs nor drops.
    if (state_ == State::Limited && !startsWith(text, lostPrefix)) return held();
    return lack(known ? printable(text) : "an answer it does not know: " + printable(text), true);
}

HoldStep HoldState::closed() {
    return lack("the service closed the connection", true);
}

HoldStep HoldState::cannotConnect(const std::string& why) {
    return lack(why, true);
}

HoldStep HoldState::unanswered() {
    // Only a first answer is awaited; a held connection is quiet.
    if (state_ == State::Limited) return held();
    // No drop, so a late "limited" on the same connection still reaches gotLimit and is then
    // logged as in force again.
    return lack("no answer from the service within " +
                    std::to_string(static_cast<int>(holdAnswerSeconds)) + " seconds",
                false);
}

HoldStep HoldState::held() {
    HoldStep step;
    step.limited = true;
    return step;
}

HoldStep HoldState::gotLimit() {
    HoldStep step = held();
    // Both tests need the old state, so it is changed after them. From Retaking neither applies:
    // the limit is back at the first try and the log stays silent.
    if (state_ == State::Unknown) step.firstWord = "limited";
    if (state_ == State::Lacking) step.logLine = "the SysRq limit is in force again";
    state_ = State::Limited;
    reason_.clear();
    return step;
}

HoldStep HoldState::lack(const std::string& reason, bool drop) {
    HoldStep step;
    step.drop = drop;
    if (state_ == State::Unknown) step.firstWord = "unlimited";
    if (state_ == State::Limited) {
        step.logLine = "the SysRq limit was lost (" + reason + "); taking it again";
        state_ = State::Retaking;
    } else {
        // Example: a loss moves Limited to Retaking with its own line; the next failure is logged
        // even if its reason is the same, because the state is not yet Lacking; from then on only
        // a changed reason is logged. reason_ is therefore replaced after this comparison.
        if (state_ != State::Lacking || reason != reason_) {
            step.logLine =
                "no SysRq limit (" + reason + "); the Alt+SysRq keys work until it is in force";
        }
        state_ = State::Lacking;
    }
    reason_ = reason;
    return step;
}
