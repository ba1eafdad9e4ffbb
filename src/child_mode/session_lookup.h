// Where the SysRq limit learns about login sessions: logind, through sd-login, in the
// installed program; the tests' own stand-in in a test-only program built from the same
// library. Nothing the installed program is given (its environment, its arguments) changes
// which of them it asks.
#pragma once

#include <sys/types.h>

#include <string>

#include "child_mode/caller_check.h"

class SessionLookup {
  public:
    virtual ~SessionLookup() = default;
    // The session of a process (found false when it is in none).
    virtual SessionFacts sessionOfProcess(pid_t pid) = 0;
    // A session by its id (found false when it is gone).
    virtual SessionFacts session(const std::string& id) = 0;
};

// logind's word, as sd-login reads it from /proc/PID/cgroup and /run/systemd/sessions: no bus
// call, so a lookup costs microseconds and cannot hang the daemon's loop.
class SdLoginLookup : public SessionLookup {
  public:
    SessionFacts sessionOfProcess(pid_t pid) override;
    SessionFacts session(const std::string& id) override;
};
