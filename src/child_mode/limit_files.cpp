// The SysRq limit's steps on its files, each under the state directory's lock.
#include "child_mode/limit_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "child_mode/caller_check.h"
#include "child_mode/journal.h"
#include "child_mode/sysrq_setting.h"

namespace {

// A setting's text is a few digits; more in the file is no setting.
constexpr size_t settingBytes = 64;

// The state directory's lock for one step; every step of every holder takes it.
class StepLock {
  public:
    explicit StepLock(const std::string& path)
        : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        // A signal can interrupt the wait, so it is taken up again. flock belongs to the open
        // file, not the process: a second StepLock on the same path in one call chain would wait
        // for the first for ever.
        while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~StepLock() {
        // Closing the only descriptor of this open file also releases the lock.
        if (fd_ >= 0) close(fd_);
    }
    StepLock(const StepLock&) = delete;
    StepLock& operator=(const StepLock&) = delete;

  private:
    int fd_;
};

// A file's first line; empty with ok false when it cannot be read.
std::string firstLine(const std::string& path, bool& ok) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ok = fd >= 0;
    if (!ok) return "";
    char buffer[settingBytes + 1];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) < 0 && errno == EINTR) {
    }
    close(fd);
    ok = n >= 0;
    const std::string text(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    // Without a newline find gives npos and the whole text stays. "176\n" becomes "176"; an empty
    // file gives an empty text with ok true, unlike a file that cannot be read.
    return text.substr(0, text.find('\n'));
}

// text is filled even when it does not parse, so that callers can quote it in their messages.
std::optional<int> readSetting(const std::string& path, std::string& text) {
    bool ok = false;
    text = firstLine(path, ok);
    return ok ? parseSetting(text) : std::nullopt;
}

// Writes a setting as the kernel takes it; 0, or the errno of the failure.
int writeSetting(const std::string& path, int value, int flags) {
    // Without O_CREAT in flags a missing file is an error and is not made; only the saved copy is
    // written with it.
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | flags, 0600);
    if (fd < 0) return errno;
    const std::string text = std::to_string(value) + "\n";
    const ssize_t n = write(fd, text.data(), text.size());
    // A short write sets no errno, so it is reported as EIO. errno is read before close, which may
    // change it.
    const int error = n == static_cast<ssize_t>(text.size()) ? 0 : n < 0 ? errno : EIO;
    if (close(fd) != 0 && error == 0) return errno;
    return error;
}

bool anyMarker(const std::string& directory) {
    DIR* d = opendir(directory.c_str());
    if (d == nullptr) return false;
    bool found = false;
    while (const dirent* entry = readdir(d)) {
        // Names a marker by its first 11 characters, so a marker given to take must begin with
        // "connection-" or release will not count it.
        if (std::strncmp(entry->d_name, "connection-", 11) == 0) found = true;
    }
    closedir(d);
    return found;
}

std::string failure(const std::string& what, int error) {
    return what + " (" + std::strerror(error) + ")";
}

// A file's text in a line of the journal or the wire.
std::string shown(const std::string& text) {
    return "'" + plainText(text, settingBytes) + "'";
}

}  // namespace

LimitFiles::LimitFiles(std::string stateDirectory, std::string sysrqFile)
    : stateDirectory_(std::move(stateDirectory)), sysrqFile_(std::move(sysrqFile)) {}

std::optional<int> LimitFiles::saved() const {
    std::string text;
    // Needs no lock: the file is replaced by rename, so a reader meets the old text or the new
    // one, never a part.
    return readSetting(path("saved"), text);
}

std::optional<Limit> LimitFiles::take(const std::string& marker, std::string& error) {
    const StepLock lock(path("lock"));
    return enforceLocked(marker, error);
}

Limit LimitFiles::look(const Limit& held, std::string& error) {
    error.clear();
    std::string text;
    const std::optional<int> current = readSetting(sysrqFile_, text);
    // The usual look ends here without the lock. Otherwise enforceLocked reads the setting again
    // under it, as another holder may have changed it in between. The empty marker means that none
    // is made, and on failure the old hold is returned with error set.
    if (current && *current == held.limit) return held;
    const StepLock lock(path("lock"));
    const std::optional<Limit> limit = enforceLocked("", error);
    return limit ? *limit : held;
}

std::optional<Limit> LimitFiles::enforceLocked(const std::string& marker, std::string& error) {
    std::string text;
    const std::optional<int> current = readSetting(sysrqFile_, text);
    if (!current) {
        error = "kernel.sysrq holds no setting that can be read (" + shown(text) + ")";
        return std::nullopt;
    }
    std::optional<int> saved;
    bool savedThere = false;
    const std::string savedText = firstLine(path("saved"), savedThere);
    // A missing saved file is normal and passes silently; one that does not parse is reported.
    // Both reach enforce as no saved value.
    if (savedThere) {
        saved = parseSetting(savedText);
        if (!saved) {
            say(path("saved") + " holds no setting (" + shown(savedText) +
                "): " + std::to_string(*current) + " is taken as the machine's own");
        }
    }
    const Enforcement step = enforce(saved, *current);
    if (step.write) {
        if (const int failed = writeSetting(sysrqFile_, step.limit, 0)) {
            error = failure("kernel.sysrq cannot be written", failed);
            return std::nullopt;
        }
        // A write that succeeded need not have taken effect, so the value is read back. An
        // unreadable setting compares unequal to any number and fails here too.
        if (readSetting(sysrqFile_, text) != step.limit) {
            error = "kernel.sysrq reads " + shown(text) + " after " + std::to_string(step.limit) +
                    " was written";
            return std::nullopt;
        }
    }
    if (step.save) {
        const std::string next = path("saved.new");
        int failed = writeSetting(next, step.own, O_CREAT);
        // Written under another name and then renamed, so that saved never holds half a number if
        // the process ends midway.
        if (failed == 0 && rename(next.c_str(), path("saved").c_str()) != 0) failed = errno;
        if (failed != 0) {
            error = failure("the machine's own kernel.sysrq cannot be saved", failed);
            // Without a saved copy nobody could give the machine's value back later, so the
            // setting just written is undone.
            if (step.write) writeSetting(sysrqFile_, *current, 0);
            return std::nullopt;
        }
    }
    if (!step.message.empty()) say(step.message);
    if (!marker.empty()) {
        // The marker stays empty, as its existence alone counts. One that is already there is
        // accepted.
        const int fd = open(path(marker).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const int failed = fd < 0 ? errno : 0;
        if (fd < 0) {
            // No hold without its marker: a 1.0.0 helper's end could give the value back
            // under it. The limit stays until this daemon's end gives it back.
            error = failure("the marker " + path(marker) + " cannot be made", failed);
            return std::nullopt;
        }
        close(fd);
    }
    return Limit{step.own, step.limit};
}

void LimitFiles::release(const std::string& marker) {
    const StepLock lock(path("lock"));
    // The own marker must go before the check, which would otherwise find it and keep the limit
    // for ever.
    unlink(path(marker).c_str());
    if (anyMarker(stateDirectory_)) return;  // another holder keeps the limit
    bool savedThere = false;
    const std::string savedText = firstLine(path("saved"), savedThere);
    // With nothing saved there is nothing to give back, so a repeated release changes nothing.
    if (!savedThere) return;
    const std::optional<int> own = parseSetting(savedText);
    std::string text;
    const std::optional<int> current = readSetting(sysrqFile_, text);
    if (!own) {
        say(path("saved") + " holds no setting (" + shown(savedText) + "): kernel.sysrq left at " +
            shown(text));
    } else {
        const GiveBack step = giveBack(*own, current);
        // The condition is 0 both when no write is needed and when the write succeeded; only a
        // failure enters the branch.
        if (const int failed = step.write ? writeSetting(sysrqFile_, *own, 0) : 0) {
            say(failure("kernel.sysrq cannot be given back its " + std::to_string(*own), failed));
            return;  // saved stays for the next holder's end
        }
        say(step.message);
    }
    // Removed last, once the value is back or the text proved useless, so that the next take
    // starts without an old saved value.
    unlink(path("saved").c_str());
}
