// fennimop-child-mode-hold: the child-proof session's end of its SysRq connection. It connects
// to fennimop-child-mode.socket, whose service limits the kernel's SysRq keys for as long as
// the connection stays open, and holds the connection for exactly the session's life.
//   fennimop-child-mode-hold SOCKET SESSION_PID
// SESSION_PID is the session script, which must be its parent. It prints "limited" and closes
// its standard output once the service has the limit in force, or closes it with nothing
// printed where there is no limit (no socket, a caller refused, the service gone). It ends
// only on SIGTERM, SIGINT or SIGHUP, or when its parent ends, however that ends (SIGKILL
// included): then it closes its side of the connection and waits for the service's own
// close, which comes once the machine's SysRq setting is back. Silent but for usage errors.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// How long the end waits for the service to close its side, which it does at once after
// writing the machine's setting back; a safety net for a service that hangs.
constexpr int closeWaitMilliseconds = 5000;
// The service's answer is one short line.
constexpr size_t answerLimit = 64;
const std::string limitedAnswer = "limited";

bool parsePid(const char* text, pid_t& pid) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value <= 1 || value > 4194304) return false;
    pid = static_cast<pid_t>(value);
    return true;
}

// A stream connection to the socket at path; -1 when there is none (no systemd, the socket
// unit stopped or masked).
int connectTo(const char* path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t length = std::strlen(path);
    if (length >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path, length);  // the rest stays zero
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The session's read of the answer ends with standard output's end.
void closeStdout() {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    } else {
        close(STDOUT_FILENO);
    }
}

// Closes this side and waits for the service's close, reading what is left.
void endConnection(int fd) {
    shutdown(fd, SHUT_WR);
    pollfd connection{fd, POLLIN, 0};
    char buffer[256];
    while (poll(&connection, 1, closeWaitMilliseconds) > 0) {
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
    // The ending signals, the parent's death among them, wait in a signalfd from here on.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGHUP);
    sigprocmask(SIG_BLOCK, &ending, nullptr);
    const int signals = signalfd(-1, &ending, SFD_CLOEXEC);
    if (signals < 0 || prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) return 1;
    // A session that ended before the death signal was set is gone already.
    if (getppid() != session) return 0;
    signal(SIGPIPE, SIG_IGN);

    int connection = connectTo(argv[1]);
    if (connection < 0) closeStdout();
    std::string answer;
    bool answered = connection < 0;
    while (true) {
        pollfd fds[2] = {{signals, POLLIN, 0}, {connection, POLLIN, 0}};
        const int ready = poll(fds, connection >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) break;
        if (fds[1].revents == 0) continue;
        char buffer[256];
        const ssize_t n = read(connection, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            // The service ended the limit (the package removed, a caller refused): the
            // session goes on without it, and this waits for the session's end all the same.
            close(connection);
            connection = -1;
            if (!answered) closeStdout();
            answered = true;
            continue;
        }
        if (answered) continue;  // nothing more is expected; what comes is dropped
        answer.append(buffer, static_cast<size_t>(n));
        const size_t newline = answer.find('\n');
        if (newline == std::string::npos && answer.size() < answerLimit) continue;
        if (answer.compare(0, newline, limitedAnswer) == 0 && newline == limitedAnswer.size()) {
            std::fputs("limited\n", stdout);
            std::fflush(stdout);
        }
        closeStdout();
        answered = true;
    }
    if (connection >= 0) endConnection(connection);
    return 0;
}
