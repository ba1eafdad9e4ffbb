// The relogin service's decisions.
#include "dedicated/relogin.h"

#include <sstream>

// Pure decisions on the values passed in, with no clock or file access: remembered times are
// parsed, counted against one shared window and formatted again, while the session's last words
// and the seat's sessions are judged separately.
SessionEnd sessionEndFrom(const std::string& received) {
    return received == std::string(wayOutWord) + "\n" ? SessionEnd::WayOut : SessionEnd::Other;
}

std::vector<long> parseRelogins(const std::string& text) {
    std::vector<long> times;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Eighteen digits fit a 64-bit long, so std::stol cannot throw there; signs, spaces and a
        // carriage return also drop the line.
        if (line.empty() || line.size() > 18 ||
            line.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        times.push_back(std::stol(line));
    }
    return times;
}

namespace {

bool inWindow(long time, long now) {
    // With now at 1000, 401 still counts (599 seconds) and 400 does not (600); a time later than
    // now never counts.
    return time <= now && now - time < reloginWindowSeconds;
}

}  // namespace

std::string formatRelogins(const std::vector<long>& times, long now) {
    std::string text;
    for (const long time : times) {
        // Expired times fall away here, so the kept text doesn't grow with old relogins.
        if (inWindow(time, now)) text += std::to_string(time) + "\n";
    }
    return text;
}

bool reloginAllowed(const std::vector<long>& times, long now) {
    int recent = 0;
    for (const long time : times) recent += inWindow(time, now) ? 1 : 0;
    // Expects times without the relogin being asked for: two recent ones allow a third, three
    // refuse.
    return recent < maxRelogins;
}

std::optional<std::string> seatBusyFor(const std::vector<SessionFacts>& seatSessions, uid_t child) {
    for (const SessionFacts& s : seatSessions) {
        if (!s.found || s.uid == child || s.sessionClass != "user" || s.state == "closing") {
            continue;
        }
        return "session " + plainText(s.id, 24) + " of user " + std::to_string(s.uid) +
               " runs on the seat";
    }
    return std::nullopt;
}
