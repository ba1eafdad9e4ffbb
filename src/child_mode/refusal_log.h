// How often the journal hears of refused callers: one line a minute for one user and one
// kind of refusal, so that a flood of connections, or a holder that retries every half
// second, costs a line a minute and no more.
#pragma once

#include <sys/types.h>

#include <map>
#include <utility>

#include "child_mode/caller_check.h"

// The quiet time after a refusal's line, for the same user and kind.
constexpr double refusalLogSeconds = 60.0;

class RefusalLog {
  public:
    // Whether a refusal at time now (seconds, any monotonic clock) gets its line; if so,
    // skipped is how many like it went without one since the last.
    bool admit(uid_t uid, RefusalKind kind, double now, long& skipped);

  private:
    struct Entry {
        double logged = 0;  // when the last line was written
        long skipped = 0;   // refusals since then without a line
    };
    std::map<std::pair<uid_t, RefusalKind>, Entry> entries_;
};
