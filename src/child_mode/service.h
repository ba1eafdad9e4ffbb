// fennimop-child-mode, the SysRq limit's root daemon, as a function of its arguments and of
// where it learns about sessions, so that the installed program and the tests' stand-in run
// the same code:
//   serve STATE_DIR SYSRQ_FILE
//       the daemon, on the listening socket that systemd passes (LISTEN_FDS). Each caller is
//       answered at once with one line: "limited" once kernel.sysrq allows no more than sync
//       for it, or "refused: REASON" and the end of the connection. A held connection ends
//       with the caller's data or close, or with "lost: REASON" from here (the session
//       closing, the service stopping). When the last hold ends, the machine's own setting is
//       back and the daemon ends; one that holds nothing ends when no connection has come
//       for graceSeconds.
//   release CONNECTION STATE_DIR SYSRQ_FILE
//       a 1.0.0 connection's end, from its unit's ExecStopPost= after an upgrade: its marker
//       gone, and the machine's own setting back when no holder is left.
#pragma once

#include <string>
#include <vector>

#include "child_mode/session_lookup.h"

// Seconds between two looks at kernel.sysrq and the held sessions while anything is held.
constexpr double lookSeconds = 2.0;
// How long a daemon that holds nothing waits: after its start, for a crashed daemon's holders
// to come back (they try again every half second) before it gives back the value they held;
// after each connection, for the next one before it ends.
constexpr double graceSeconds = 10.0;

// What a run is given beyond its arguments.
struct ServiceSettings {
    std::string terminalPrefix = "/dev/tty";  // a session's VT N is terminalPrefix + N
};

// Runs the command in arguments (its first the command's name); the exit status: 0, 1 when
// it could not run, 2 for a usage error.
int runChildMode(const std::vector<std::string>& arguments, SessionLookup& lookup,
                 const ServiceSettings& settings);
