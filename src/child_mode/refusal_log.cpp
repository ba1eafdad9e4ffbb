// The refusals' pace in the journal.
#include "child_mode/refusal_log.h"

namespace {

// Entries kept before old ones go: every local user with every kind fits many times over.
constexpr size_t entryLimit = 1024;

}  // namespace

bool RefusalLog::admit(uid_t uid, RefusalKind kind, double now, long& skipped) {
    if (entries_.size() >= entryLimit) {
        // An entry a minute old would admit its next refusal anyway; only its count goes.
        for (auto e = entries_.begin(); e != entries_.end();) {
            e = now - e->second.logged >= refusalLogSeconds ? entries_.erase(e) : std::next(e);
        }
    }
    const auto [entry, added] = entries_.try_emplace({uid, kind});
    if (!added && now - entry->second.logged < refusalLogSeconds) {
        ++entry->second.skipped;
        return false;
    }
    skipped = added ? 0 : entry->second.skipped;
    entry->second = {now, 0};
    return true;
}
