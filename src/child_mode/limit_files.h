// The SysRq limit's files: kernel.sysrq itself, and the state directory with its lock (flock
// on "lock", shared with 1.0.0's per-connection helpers that may still run after an
// upgrade), the machine's own setting ("saved") and one marker per holder of the limit
// ("connection-NAME": 1.0.0's services by their instance names, this daemon's as
// "connection-service"). Each step reads and writes them whole under the lock.
#pragma once

#include <optional>
#include <string>

// The daemon's own marker while it holds any connection.
const std::string serviceMarker = "connection-service";

// The limit as the last take or look left it.
struct Limit {
    int own = 0;    // the machine's own setting
    int limit = 0;  // what kernel.sysrq holds
};

class LimitFiles {
  public:
    LimitFiles(std::string stateDirectory, std::string sysrqFile);

    // The limit taken (or kept) for a holder: the machine's own setting found or kept, the
    // limit for it written and read back, and the holder's marker made. Empty, with error
    // set and nothing held, when kernel.sysrq cannot be read or written.
    std::optional<Limit> take(const std::string& marker, std::string& error);
    // A look while holding: a value that is not the limit becomes the machine's own and is
    // limited again. Returns the limit now in force; error says why a look could not be done
    // (the limit then stays as it was) and is empty otherwise.
    Limit look(const Limit& held, std::string& error);
    // The holder's marker gone; when it was the last, the machine's own setting back (or the
    // value that something else wrote kept) and saved removed. Says so in the journal.
    void release(const std::string& marker);
    // The machine's own setting saved by an earlier holder, if any.
    std::optional<int> saved() const;

  private:
    std::optional<Limit> enforceLocked(const std::string& marker, std::string& error);
    std::string path(const std::string& name) const { return stateDirectory_ + "/" + name; }

    std::string stateDirectory_;
    std::string sysrqFile_;
};
