// The relogin of the child's session on a machine given to a child: the session holds a
// connection to the relogin service for its whole life and sends wayOutWord on it only when
// the parent's way out ended it. The service's decisions are plain functions here; its
// socket, logind and systemd are in relogin_main.cpp.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "child_mode/caller_check.h"

// The account that the package makes for the child, and the only one that the service
// relogs.
constexpr const char* childAccount = "fennimop-child";

// The session's one line when the parent's way out ended it.
constexpr const char* wayOutWord = "way-out";

// The service's first line once it will relog the session after any other end.
constexpr const char* armedWord = "armed";

// A session that keeps ending (one that cannot start) would relog for ever, and the parent
// could never reach the login screen: after maxRelogins within reloginWindowSeconds the
// login screen stays.
constexpr int maxRelogins = 3;
constexpr long reloginWindowSeconds = 600;

// What the connection carried before it closed.
enum class SessionEnd { WayOut, Other };

// wayOutWord on a line of its own, with nothing before it, is the way out; anything else
// (nothing at all, a cut word, other bytes) is another end.
SessionEnd sessionEndFrom(const std::string& received);

// The relogins remembered, one time (seconds since boot) a line; a line that is not a plain
// number is dropped.
std::vector<long> parseRelogins(const std::string& text);
// The times of the window that ends at now, for the file.
std::string formatRelogins(const std::vector<long>& times, long now);
// Whether one more relogin at now stays within maxRelogins in the window.
bool reloginAllowed(const std::vector<long>& times, long now);

// Why a relogin must not restart the display manager: a session of another user's on the
// seat that is not closing (a parent logged in meanwhile), which a restart would end.
std::optional<std::string> seatBusyFor(const std::vector<SessionFacts>& seatSessions, uid_t child);
