// The tests' stand-in for logind: session facts from a file that a test writes, and reads
// again at every question, so that a test can change a session while it is held. One line a
// process, or "default" for every other, then its session's facts:
//   PID|default SESSION TYPE CLASS REMOTE ACTIVE UID STATE VT     (REMOTE, ACTIVE: yes or no)
//   PID|default -                                                 (in no session)
//   delay SECONDS                                   (the first answer takes that long)
// A session asked for by its id is the first line that names it.
#pragma once

#include <string>
#include <utility>

#include "child_mode/session_lookup.h"

class SessionFactsFile : public SessionLookup {
  public:
    explicit SessionFactsFile(std::string path) : path_(std::move(path)) {}
    SessionFacts sessionOfProcess(pid_t pid) override;
    SessionFacts session(const std::string& id) override;

  private:
    // The facts of the first line whose key (a pid, or the session's id) matches.
    SessionFacts find(const std::string& key, bool bySession);

    std::string path_;
    bool delayed_ = false;
};
