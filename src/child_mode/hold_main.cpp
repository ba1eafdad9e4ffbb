// fennimop-child-mode-hold: the child-proof session's end of its SysRq limit.
//   fennimop-child-mode-hold SOCKET SESSION_PID
// SESSION_PID is the session script, which must be its parent. It connects to the service's
// SOCKET and holds the connection, which holds the limit, for the session's whole life; while
// the session is without the limit (refused, the connection closed, no socket) it tries again
// every 0.5 s. Its first outcome goes to standard output as one word, limited or unlimited,
// and standard output closes. What the session's log and the journal are told is in hold.h.
// It ends on SIGTERM, SIGINT, SIGHUP or its parent's death, however that ends: it closes its
// side and waits up to 5 s for the service's close, which comes once the machine's value is
// back, then exits 0.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "child_mode/hold.h"

namespace {

// Its lines are the session's, in the session's log and in the journal.
const char* const writer = "fennimop-session";
// A time that never comes: no wait.
constexpr double never = std::numeric_limits<double>::infinity();

double monotonicNow() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Milliseconds for poll until a time; -1, for ever, when there is none.
int millisecondsUntil(double time) {
    if (time == never) return -1;
    return static_cast<int>(std::ceil(std::fmax(0.0, time - monotonicNow()) * 1000.0));
}

bool parsePid(const char* text, pid_t& pid) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value <= 1 || value > 4194304) return false;
    pid = static_cast<pid_t>(value);
    return true;
}

// A connection to the socket at path; -1, and why, when there is none. Non-blocking, so that
// a full queue fails at once instead of holding up the end.
int connectTo(const std::string& path, std::string& why) {
    why = "cannot connect to " + path + ": ";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        why += "the path is too long";
        return -1;
    }
    path.copy(address.sun_path, path.size());  // the rest stays zero
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return fd;
    }
    why += std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
}

// The session's read of the first word ends with standard output's end.
void closeStdout() {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    } else {
        close(STDOUT_FILENO);
    }
}

// Each line in one write, so that it never mixes with the other parts' lines in the log. A
// reader gone (EPIPE, SIGPIPE ignored) changes nothing.
void writeWhole(int fd, const std::string& text) {
    if (write(fd, text.data(), text.size()) < 0) return;
}

void report(const HoldStep& step) {
    if (!step.logLine.empty()) {
        writeWhole(STDERR_FILENO, std::string(writer) + ": " + step.logLine + "\n");
        syslog(step.limited ? LOG_NOTICE : LOG_WARNING, "%s", step.logLine.c_str());
    }
    if (!step.firstWord.empty()) {
        writeWhole(STDOUT_FILENO, step.firstWord + "\n");
        closeStdout();
    }
}

// Closes this side and waits, up to holdCloseSeconds in all, for the service's close; what it
// still writes is dropped.
void endConnection(int fd) {
    shutdown(fd, SHUT_WR);
    const double end = monotonicNow() + holdCloseSeconds;
    pollfd connection{fd, POLLIN, 0};
    while (poll(&connection, 1, millisecondsUntil(end)) > 0) {
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
    close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    pid_t session = 0;
    if (argc != 3 || !parsePid(argv[2], session)) {
        std::fprintf(stderr, "usage: fennimop-child-mode-hold SOCKET SESSION_PID\n");
        return 2;
    }
    const std::string socketPath = argv[1];
    // The ending signals, the parent's death among them, wait in a signalfd from here on; one
    // that comes during the end (logind's SIGHUP after its SIGTERM) cannot cut it short. An
    // ignored one would never arrive there, and a shell's background job ignores SIGINT.
    sigset_t ending;
    sigemptyset(&ending);
    for (const int s : {SIGTERM, SIGINT, SIGHUP}) {
        signal(s, SIG_DFL);
        sigaddset(&ending, s);
    }
    sigprocmask(SIG_BLOCK, &ending, nullptr);
    const int signals = signalfd(-1, &ending, SFD_CLOEXEC);
    if (signals < 0 || prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
        std::perror("fennimop-child-mode-hold");
        return 1;
    }
    // A session that ended before the death signal was set would never send it.
    if (getppid() != session) {
        std::fprintf(stderr, "fennimop-child-mode-hold: %d is not its parent; it does not run\n",
                     static_cast<int>(session));
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    openlog(writer, LOG_PID, LOG_USER);

    HoldState state;
    int connection = -1;
    double retryAt = 0;       // the next try, while there is no connection
    double answerBy = never;  // while the connection's first line is awaited
    std::string pending;      // what came of a line so far
    const auto apply = [&](const HoldStep& step) {
        report(step);
        if (!step.drop) return;
        if (connection >= 0) close(connection);
        connection = -1;
        retryAt = monotonicNow() + holdRetrySeconds;
    };
    while (true) {
        if (connection < 0 && monotonicNow() >= retryAt) {
            std::string why;
            connection = connectTo(socketPath, why);
            if (connection < 0) {
                apply(state.cannotConnect(why));
            } else {
                answerBy = monotonicNow() + holdAnswerSeconds;
                pending.clear();
            }
        }
        pollfd fds[2] = {{signals, POLLIN, 0}, {connection, POLLIN, 0}};
        const double wakeAt = connection < 0 ? retryAt : answerBy;
        if (poll(fds, connection < 0 ? 1 : 2, millisecondsUntil(wakeAt)) < 0 && errno != EINTR) {
            break;
        }
        if (fds[0].revents != 0) break;
        if (connection >= 0 && fds[1].revents != 0) {
            char buffer[256];
            const ssize_t n = read(connection, buffer, sizeof buffer);
            if (n > 0) {
                pending.append(buffer, static_cast<size_t>(n));
                std::string line;
                while (connection >= 0 && takeLine(pending, line)) {
                    answerBy = never;
                    apply(state.line(line));
                }
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                apply(state.closed());
            }
        }
        if (connection >= 0 && monotonicNow() >= answerBy) {
            answerBy = never;
            apply(state.unanswered());
        }
    }
    if (connection >= 0) endConnection(connection);
    return 0;
}
