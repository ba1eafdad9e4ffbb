// Who may hold the SysRq limit: a process in an active, local, graphical session of its own
// user, as the kernel (the connection's credentials) and logind describe it; and the reason
// for each refusal or loss, in plain words for the wire and the journal.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// Connections one user may hold at once: a session needs one; the rest leave room for a
// second session and for a holder that reconnects before its old connection is seen closed.
// Another user cannot take them, so none can deny the limit to a session.
constexpr int maxHoldsPerUser = 4;

// A reason's longest text: it goes on one line of the wire after "refused: ".
constexpr size_t reasonLimit = 100;

// logind's facts about one session, as sd-login gives them. Where a fact cannot be read its
// default is the one that refuses.
struct SessionFacts {
    bool found = false;        // false: no session, or it is gone
    std::string id;            // logind's name for it, e.g. "3" or "c2"
    std::string type;          // x11, wayland, tty, mir, unspecified
    std::string sessionClass;  // user, greeter, lock-screen, background
    bool remote = true;
    bool active = false;
    uid_t uid = static_cast<uid_t>(-1);
    std::string state;  // online, active, closing
    unsigned vt = 0;    // its virtual terminal, 0 for none
};

// One connection's caller.
struct Caller {
    pid_t pid = 0;       // from SO_PEERCRED; 0 when the process is not in this pid namespace
    uid_t uid = 0;       // from SO_PEERCRED
    bool alive = false;  // its pidfd's process still ran after the session was looked up, so
                         // the facts are about that process and not a later one with its pid
    int holds = 0;       // connections that this uid holds already
    SessionFacts session;
};

// Kinds of refusal: the journal hears of each kind once a minute per user.
enum class RefusalKind {
    NotVisible,
    Ended,
    NoSession,
    NotGraphical,
    NotUsers,
    Remote,
    Inactive,
    OtherUser,
    Closing,
    TooMany,
    NoLimit,  // the caller may hold it, but the limit cannot be had (kernel.sysrq unreadable)
};

struct Refusal {
    RefusalKind kind;
    std::string reason;  // plain words, one line, at most reasonLimit bytes
};

// Allowed: a session of type x11 or wayland, class user, not remote, active, of the caller's
// own uid, not closing, found for a process that was still alive after the lookup, and fewer
// than maxHoldsPerUser held by that uid; else the first failed condition, in that order.
std::optional<Refusal> refusalFor(const Caller& caller);

// Why a held connection must end at a look: its session is closing or gone (then id names
// the session it had). Any other change (the user switching to another console) keeps it.
std::optional<std::string> lossFor(const std::string& id, const SessionFacts& session);

// A text from elsewhere (logind's names, a command line) made safe for one line of the
// journal or the wire: printable ASCII, at most limit bytes, anything else as '?'.
std::string plainText(const std::string& text, size_t limit);
