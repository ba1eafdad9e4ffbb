// The SysRq limit's caller check and its reasons.
#include "child_mode/caller_check.h"

namespace {

// logind's names are short words; a longer one is cut, so that every reason fits its line.
constexpr size_t nameLimit = 24;

std::string sessionName(const std::string& id) {
    return "session " + plainText(id, nameLimit);
}

// Cleans the whole sentence once more and cuts it, so that each Refusal made here keeps to one
// line of at most reasonLimit bytes, whatever went into it.
Refusal refused(RefusalKind kind, const std::string& reason) {
    return {kind, plainText(reason, reasonLimit)};
}

}  // namespace

std::optional<Refusal> refusalFor(const Caller& caller) {
    const std::string process = "process " + std::to_string(caller.pid);
    // Tested before the session's facts, since without a visible process there is nothing for them
    // to describe.
    if (caller.pid <= 0) {
        return refused(RefusalKind::NotVisible, "the caller's process is in another pid namespace");
    }
    const SessionFacts& s = caller.session;
    if (!caller.alive) return refused(RefusalKind::Ended, process + " ended during the check");
    if (!s.found) return refused(RefusalKind::NoSession, process + " is in no login session");
    const std::string session = sessionName(s.id);
    if (s.type != "x11" && s.type != "wayland") {
        return refused(RefusalKind::NotGraphical,
                       session + " is not graphical (" + plainText(s.type, nameLimit) + ")");
    }
    if (s.sessionClass != "user") {
        return refused(RefusalKind::NotUsers,
                       session + " is not a user's (" + plainText(s.sessionClass, nameLimit) + ")");
    }
    if (s.remote) return refused(RefusalKind::Remote, session + " is remote");
    if (!s.active) return refused(RefusalKind::Inactive, session + " is not active");
    if (s.uid != caller.uid) {
        return refused(RefusalKind::OtherUser,
                       session + " is not user " + std::to_string(caller.uid) + "'s");
    }
    if (s.state == "closing") return refused(RefusalKind::Closing, session + " is closing");
    // holds leaves out the connection being judged: a user with 3 gets a fourth, one with 4 is
    // refused.
    if (caller.holds >= maxHoldsPerUser) {
        return refused(RefusalKind::TooMany, "user " + std::to_string(caller.uid) + " holds " +
                                                 std::to_string(maxHoldsPerUser) +
                                                 " connections already");
    }
    return std::nullopt;
}

// The name comes from id and not from session.id, which is empty by default in the facts of a
// session that was not found.
std::optional<std::string> lossFor(const std::string& id, const SessionFacts& session) {
    if (!session.found) return plainText(sessionName(id) + " is gone", reasonLimit);
    if (session.state == "closing") return plainText(sessionName(id) + " is closing", reasonLimit);
    return std::nullopt;
}

std::string plainText(const std::string& text, size_t limit) {
    std::string plain = text.substr(0, limit);
    for (char& c : plain) {
        if (c < ' ' || c > '~') c = '?';
    }
    return plain;
}
