// fennimop-dedicated-relogin: one connection of the child's session, on standard input and
// output (fennimop-dedicated-relogin@.service, Accept=yes). The caller must be a process in a
// local, graphical session of the child's account, as the kernel's credentials and logind
// say; then the service answers armedWord and waits for the connection's end. An end
// without wayOutWord restarts the display manager, which logs the child in again, unless
// another user's session runs on the seat or maxRelogins came within the window: then the
// login screen stays, and the journal says why. Every refusal and every decision is one line
// in the journal.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>
#include <time.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_mode/peer_process.h"
#include "child_mode/session_lookup.h"
#include "dedicated/relogin.h"

namespace {

const char* const relogins = "/run/fennimop-dedicated/relogins";
const char* const displayManager = "display-manager.service";

void say(const std::string& text) {
    const std::string line = "fennimop-dedicated-relogin: " + text + "\n";
    if (write(STDERR_FILENO, line.data(), line.size()) < 0) return;
}

void answer(const std::string& line) {
    const std::string text = line + "\n";
    if (write(STDOUT_FILENO, text.data(), text.size()) < 0) return;
}

long secondsSinceBoot() {
    timespec t{};
    clock_gettime(CLOCK_BOOTTIME, &t);
    return static_cast<long>(t.tv_sec);
}

// What the connection carries until the session closes it: at most a line's worth, the rest
// read and dropped, so that a long stream counts as another end.
std::string readToEnd() {
    std::string received;
    char buffer[256];
    while (true) {
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (received.size() < 64) received.append(buffer, static_cast<size_t>(n));
    }
    return received;
}

std::vector<SessionFacts> seatSessions(const std::string& session) {
    std::vector<SessionFacts> facts;
    char* seat = nullptr;
    if (sd_session_get_seat(session.c_str(), &seat) < 0 || seat == nullptr) return facts;
    char** ids = nullptr;
    const int count = sd_seat_get_sessions(seat, &ids, nullptr, nullptr);
    std::free(seat);
    SdLoginLookup lookup;
    for (int i = 0; i < count && ids != nullptr; ++i) {
        facts.push_back(lookup.session(ids[i]));
        std::free(ids[i]);
    }
    std::free(ids);
    return facts;
}

// The relogins of the window, with now added when one more is allowed; false when not.
bool takeRelogin(long now) {
    const int fd = open(relogins, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) {
        say(std::string("cannot keep the count of relogins: ") + std::strerror(errno));
        if (fd >= 0) close(fd);
        return false;
    }
    std::string text;
    char buffer[512];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() < 4096) {
        text.append(buffer, static_cast<size_t>(n));
    }
    std::vector<long> times = parseRelogins(text);
    const bool allowed = reloginAllowed(times, now);
    if (allowed) times.push_back(now);
    const std::string kept = formatRelogins(times, now);
    const bool written = ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0 &&
                         write(fd, kept.data(), kept.size()) == static_cast<ssize_t>(kept.size());
    if (!written) say("cannot write the count of relogins");
    close(fd);
    return allowed;
}

// systemd restarts the display manager where it runs, and fails where a stop or the machine's
// shutdown is under way.
bool restartDisplayManager() {
    sd_bus* bus = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_open_system(&bus);
    if (r >= 0) {
        r = sd_bus_call_method(bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                               "org.freedesktop.systemd1.Manager", "TryRestartUnit", &error, &reply,
                               "ss", displayManager, "fail");
    }
    if (r < 0) {
        say(std::string("cannot restart ") + displayManager + ": " +
            (error.message != nullptr ? error.message : std::strerror(-r)));
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_unref(bus);
    return r >= 0;
}

}  // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(STDIN_FILENO, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        say("standard input is no connection");
        return 1;
    }
    const passwd* account = getpwnam(childAccount);
    if (account == nullptr) {
        say(std::string("there is no account ") + childAccount + "; nothing is relogged");
        answer("refused: no child account");
        return 0;
    }
    const uid_t child = account->pw_uid;

    Caller caller;
    caller.pid = peer.pid;
    caller.uid = peer.uid;
    const int pidfd = peerPidfd(STDIN_FILENO, peer.pid);
    SdLoginLookup lookup;
    if (pidfd >= 0) {
        caller.session = lookup.sessionOfProcess(peer.pid);
        caller.alive = stillRuns(pidfd);
        close(pidfd);
    }
    // A session that is not in front yet (its display manager still switching to it) is the
    // child's all the same: relogin needs no active session, only a local graphical one.
    std::optional<Refusal> refusal = refusalFor(caller);
    if (refusal && refusal->kind == RefusalKind::Inactive) {
        caller.session.active = true;
        refusal = refusalFor(caller);
    }
    if (!refusal && caller.uid != child) {
        refusal = Refusal{RefusalKind::OtherUser,
                          "user " + std::to_string(caller.uid) + " is not " + childAccount};
    }
    if (refusal) {
        say("refused process " + std::to_string(peer.pid) + ": " + refusal->reason);
        answer("refused: " + refusal->reason);
        return 0;
    }
    const std::string session = caller.session.id;
    answer(armedWord);

    if (sessionEndFrom(readToEnd()) == SessionEnd::WayOut) {
        say("the parent's way out ended session " + plainText(session, 24) +
            "; the login screen stays");
        return 0;
    }
    if (const auto busy = seatBusyFor(seatSessions(session), child)) {
        say("session " + plainText(session, 24) + " ended, but " + *busy +
            "; the login screen stays");
        return 0;
    }
    if (!takeRelogin(secondsSinceBoot())) {
        say("session " + plainText(session, 24) + " ended after " + std::to_string(maxRelogins) +
            " relogins within " + std::to_string(reloginWindowSeconds / 60) +
            " minutes; the login screen stays");
        return 0;
    }
    say("session " + plainText(session, 24) + " ended without the parent's way out; " +
        displayManager + " restarts and logs the child in again");
    return restartDisplayManager() ? 0 : 1;
}
