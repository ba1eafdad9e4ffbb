// The SysRq limit's daemon: one thread, one poll loop over the signals, the listening socket
// and the held connections; the decisions are in sysrq_setting, caller_check, refusal_log and
// keyboard_mode, the files' steps in limit_files.
#include "child_mode/service.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "child_mode/caller_check.h"
#include "child_mode/journal.h"
#include "child_mode/keyboard_mode.h"
#include "child_mode/limit_files.h"
#include "child_mode/peer_process.h"
#include "child_mode/refusal_log.h"
#include "child_mode/sysrq_setting.h"

namespace {

// Connections taken from the socket in one round before the held ones are read again, so
// that a flood cannot keep the loop from its holders.
constexpr int acceptsPerRound = 64;
// How long the socket rests after the daemon ran out of descriptors or memory.
constexpr double acceptPauseSeconds = 1.0;

double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The whole line or nothing useful: the socket is fresh, so a short line fits its buffer.
bool sendLine(int fd, const std::string& line) {
    return send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
           static_cast<ssize_t>(line.size());
}

class Daemon {
  public:
    Daemon(LimitFiles& files, SessionLookup& lookup, const ServiceSettings& settings, int listening,
           int signals)
        : files_(files),
          lookup_(lookup),
          settings_(settings),
          listening_(listening),
          signals_(signals) {}
    int run();

  private:
    struct Hold {
        int fd = -1;
        pid_t pid = 0;
        uid_t uid = 0;
        std::string session;
        unsigned vt = 0;
        bool keyboardSaid = false;  // the journal heard about its keyboard once
    };
    // A hold that ends, with the line it gets first ("lost: ..."), or none.
    struct Ending {
        int fd;
        std::string line;
    };

    void acceptRound(double now);
    void answer(int fd, double now);
    void refuse(int fd, const Caller& caller, const Refusal& refusal, double now);
    void endHolds(const std::vector<Ending>& endings);
    void look();
    void keepKeyboardOff(Hold& hold);
    void stop();

    LimitFiles& files_;
    SessionLookup& lookup_;
    const ServiceSettings& settings_;
    int listening_;
    int signals_;
    std::vector<Hold> holds_;
    std::optional<Limit> limit_;  // while anything is held
    RefusalLog refusals_;
    std::string lookError_;  // the last look's failure, said once
    double nextLook_ = 0;
    double acceptPausedUntil_ = 0;
};

int Daemon::run() {
    const double start = monotonicSeconds();
    if (const std::optional<int> saved = files_.saved()) {
        say("the machine's own kernel.sysrq is saved (" + std::to_string(*saved) +
            ") with nothing held here: holders have " +
            std::to_string(static_cast<int>(graceSeconds)) + " s to come back");
    }
    bool held = false;
    bool graceOver = false;
    double idleUntil = start + graceSeconds;  // each connection puts the end off
    while (true) {
        const double now = monotonicSeconds();
        const bool accepting = now >= acceptPausedUntil_;
        std::vector<pollfd> fds{{signals_, POLLIN, 0}, {accepting ? listening_ : -1, POLLIN, 0}};
        for (const Hold& hold : holds_) fds.push_back({hold.fd, POLLIN, 0});
        double wake = !holds_.empty() ? nextLook_ : graceOver ? idleUntil : start + graceSeconds;
        if (!accepting) wake = std::min(wake, acceptPausedUntil_);
        const int timeout = static_cast<int>(std::ceil(std::max(0.0, wake - now) * 1000));
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            say(std::string("poll failed (") + std::strerror(errno) + ")");
            stop();
            return 1;
        }
        if (fds[0].revents != 0) {
            stop();
            return 0;
        }
        const double then = monotonicSeconds();
        // New callers first: one that comes as the last holder leaves keeps the limit in force.
        if (fds[1].revents != 0) {
            acceptRound(then);
            idleUntil = then + graceSeconds;
        }
        std::vector<Ending> ended;
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            char buffer[64];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            // Data, the end, or an error: each ends the hold.
            if (n >= 0 || (errno != EAGAIN && errno != EINTR)) ended.push_back({fds[i].fd, ""});
        }
        endHolds(ended);
        if (!holds_.empty()) {
            held = true;
            if (then >= nextLook_) look();
            continue;
        }
        if (held) break;  // the last hold has ended, and the value is back
        if (!graceOver && then >= start + graceSeconds) {
            // Whatever a crashed daemon held, no holder came back for: the value goes back,
            // also while refused callers keep this one running.
            files_.release(serviceMarker);
            graceOver = true;
        }
        // A caller refused again and again (a session on a console in the background) keeps
        // one daemon, whose journal lines stay once a minute, instead of a start every grace.
        if (graceOver && then >= idleUntil) break;
    }
    files_.release(serviceMarker);
    return 0;
}

void Daemon::acceptRound(double now) {
    for (int i = 0; i < acceptsPerRound; ++i) {
        const int fd = accept4(listening_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            answer(fd, now);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            say(std::string("cannot take a connection (") + std::strerror(errno) + ")");
            acceptPausedUntil_ = now + acceptPauseSeconds;
        }
        return;
    }
}

void Daemon::answer(int fd, double now) {
    Caller caller;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) {
        caller.pid = peer.pid;
        caller.uid = peer.uid;
    }
    const int pidfd = caller.pid > 0 ? peerPidfd(fd, caller.pid) : -1;
    if (pidfd >= 0) caller.session = lookup_.sessionOfProcess(caller.pid);
    caller.alive = stillRuns(pidfd);  // after the lookup: the facts were that process's
    if (pidfd >= 0) close(pidfd);
    caller.holds = static_cast<int>(std::count_if(
        holds_.begin(), holds_.end(), [&](const Hold& h) { return h.uid == caller.uid; }));
    std::optional<Refusal> refusal = refusalFor(caller);
    if (!refusal) {
        std::string error;
        if (const std::optional<Limit> taken = files_.take(serviceMarker, error)) {
            limit_ = taken;
        } else {
            refusal = Refusal{RefusalKind::NoLimit, plainText(error, reasonLimit)};
        }
    }
    if (refusal) {
        refuse(fd, caller, *refusal, now);
        return;
    }
    if (holds_.empty()) nextLook_ = now + lookSeconds;
    holds_.push_back({fd, caller.pid, caller.uid, caller.session.id, caller.session.vt});
    keepKeyboardOff(holds_.back());
    say("kernel.sysrq limited to " + std::to_string(limit_->limit) + " for process " +
        std::to_string(caller.pid) + " of user " + std::to_string(caller.uid) + " (session " +
        plainText(caller.session.id, reasonLimit) + "), the machine's own is " +
        std::to_string(limit_->own));
    if (!sendLine(fd, "limited\n")) endHolds({{fd, ""}});  // the caller is gone already
}

void Daemon::refuse(int fd, const Caller& caller, const Refusal& refusal, double now) {
    sendLine(fd, "refused: " + refusal.reason + "\n");
    close(fd);
    long skipped = 0;
    if (!refusals_.admit(caller.uid, refusal.kind, now, skipped)) return;
    say("refused process " + std::to_string(caller.pid) + " of user " + std::to_string(caller.uid) +
        ": " + refusal.reason +
        (skipped > 0 ? " (and " + std::to_string(skipped) + " like it in the last minute)" : ""));
}

void Daemon::endHolds(const std::vector<Ending>& endings) {
    if (endings.empty()) return;
    std::vector<int> closing;
    for (const Ending& ending : endings) {
        const auto hold = std::find_if(holds_.begin(), holds_.end(),
                                       [&](const Hold& h) { return h.fd == ending.fd; });
        if (hold == holds_.end()) continue;
        if (!ending.line.empty()) sendLine(hold->fd, ending.line);
        closing.push_back(hold->fd);
        holds_.erase(hold);
    }
    // The machine's own setting is back before the last holder sees its connection close.
    if (holds_.empty() && limit_) {
        files_.release(serviceMarker);
        limit_.reset();
    }
    for (const int fd : closing) close(fd);
}

void Daemon::look() {
    nextLook_ = monotonicSeconds() + lookSeconds;
    std::string error;
    limit_ = files_.look(*limit_, error);
    if (error != lookError_ && !error.empty()) say("the look at kernel.sysrq failed: " + error);
    lookError_ = error;
    std::vector<Ending> lost;
    for (Hold& hold : holds_) {
        const std::optional<std::string> loss =
            lossFor(hold.session, lookup_.session(hold.session));
        if (!loss) {
            keepKeyboardOff(hold);
            continue;
        }
        say("the limit for process " + std::to_string(hold.pid) + " of user " +
            std::to_string(hold.uid) + " ends: " + *loss);
        lost.push_back({hold.fd, "lost: " + *loss + "\n"});
    }
    endHolds(lost);
}

void Daemon::keepKeyboardOff(Hold& hold) {
    if (hold.vt == 0) return;
    const std::string terminal = settings_.terminalPrefix + std::to_string(hold.vt);
    const std::string session = "session " + plainText(hold.session, reasonLimit);
    std::string said;
    // Write access is enough for the keyboard's ioctls. A VT that logind gave to the
    // session's user is that user's alone (0600): the unit's CAP_DAC_OVERRIDE opens it.
    const int fd = open(terminal.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int mode = 0;
    if (fd < 0 || ioctl(fd, KDGKBMODE, &mode) != 0) {
        const int error = errno;
        said = "cannot read the keyboard mode of " + terminal + " (" + session +
               "): " + std::strerror(error) + "; Alt+SysRq+R there stays undone";
    } else if (keyboardNeedsOff(mode)) {
        const bool set = ioctl(fd, KDSKBMODE, K_OFF) == 0;
        const int error = errno;
        said = set ? "the console keyboard of " + terminal + " (" + session + ") was in " +
                         keyboardModeName(mode) +
                         ", where Ctrl+Alt+F2 and Ctrl+Alt+Delete act: set to K_OFF"
                   : "cannot set the keyboard of " + terminal + " (" + session + ") from " +
                         keyboardModeName(mode) + " to K_OFF: " + std::strerror(error);
    }
    if (fd >= 0) close(fd);
    if (said.empty() || hold.keyboardSaid) return;
    say(said);
    hold.keyboardSaid = true;
}

void Daemon::stop() {
    std::vector<Ending> lost;
    for (const Hold& hold : holds_) lost.push_back({hold.fd, "lost: the service stops\n"});
    if (!lost.empty()) say("the service stops: " + std::to_string(lost.size()) + " held");
    endHolds(lost);
    files_.release(serviceMarker);
}

void usage() {
    say("usage: fennimop-child-mode serve STATE_DIR SYSRQ_FILE | release CONNECTION STATE_DIR "
        "SYSRQ_FILE");
}

bool isDirectory(const std::string& path) {
    struct stat s {};
    return stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

int serve(const std::string& stateDirectory, const std::string& sysrqFile, SessionLookup& lookup,
          const ServiceSettings& settings) {
    if (sd_listen_fds(1) != 1 ||
        sd_is_socket_unix(SD_LISTEN_FDS_START, SOCK_STREAM, 1, nullptr, 0) <= 0) {
        say("no listening socket from systemd (LISTEN_FDS): run by fennimop-child-mode.socket");
        return 1;
    }
    const int listening = SD_LISTEN_FDS_START;
    fcntl(listening, F_SETFD, FD_CLOEXEC);
    fcntl(listening, F_SETFL, fcntl(listening, F_GETFL) | O_NONBLOCK);
    // The stopping signals wait in a descriptor of the loop; a caller gone before its answer
    // costs a failed send, not the daemon.
    sigset_t stopping;
    sigemptyset(&stopping);
    for (const int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stopping, s);
    sigprocmask(SIG_BLOCK, &stopping, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const int signals = signalfd(-1, &stopping, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0) {
        say(std::string("no signalfd (") + std::strerror(errno) + ")");
        return 1;
    }
    LimitFiles files(stateDirectory, sysrqFile);
    return Daemon(files, lookup, settings, listening, signals).run();
}

}  // namespace

int runChildMode(const std::vector<std::string>& arguments, SessionLookup& lookup,
                 const ServiceSettings& settings) {
    const bool serving = arguments.size() == 3 && arguments[0] == "serve";
    const bool releasing = arguments.size() == 4 && arguments[0] == "release";
    if (!serving && !releasing) {
        usage();
        return 2;
    }
    const std::string& stateDirectory = arguments[serving ? 1 : 2];
    const std::string& sysrqFile = arguments[serving ? 2 : 3];
    if (!isDirectory(stateDirectory)) {
        say("no state directory " + plainText(stateDirectory, 4096));
        return 1;
    }
    if (serving) return serve(stateDirectory, sysrqFile, lookup, settings);
    if (!isConnectionWord(arguments[1])) {
        say("not a connection: '" + plainText(arguments[1], 200) + "'");
        return 1;
    }
    LimitFiles(stateDirectory, sysrqFile).release("connection-" + arguments[1]);
    return 0;
}
