// fennimop-dedicated-session: the child's account's session. It connects to the relogin
// service, runs the child-proof session (fennimop-session) as its child and, only when that
// ends with 0 (the parent's way out), tells the service so before it ends with the same
// status. Any other end (a signal, another status, this program killed) closes the connection
// without the word, and the service logs the child in again. Without the service (no socket,
// a refusal, no answer within answerSeconds) the session runs all the same, and every end
// leads to the login screen; the session's log says so. A signal that ends sessions (SIGTERM,
// SIGHUP, SIGINT) goes on to the session, which ends by it.
//   FENNIMOP_DEDICATED_SOCKET and FENNIMOP_DEDICATED_SESSION name another socket and session
//   command, for the tests.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dedicated/relogin.h"

namespace {

constexpr int answerMilliseconds = 5000;
pid_t sessionPid = 0;

void say(const std::string& text) {
    const std::string line = "fennimop-dedicated-session: " + text + "\n";
    if (write(STDERR_FILENO, line.data(), line.size()) < 0) return;
}

const char* setting(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// A connection that the service armed; -1, and the session's log told why, when there is none.
int armedConnection(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    path.copy(address.sun_path, path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        say("no relogin (" + path + ": " + std::strerror(errno) +
            "); any end of the session leads to the login screen");
        if (fd >= 0) close(fd);
        return -1;
    }
    std::string line;
    pollfd p{fd, POLLIN, 0};
    while (line.find('\n') == std::string::npos && line.size() < 200) {
        if (poll(&p, 1, answerMilliseconds) <= 0) break;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<size_t>(n));
    }
    if (line == std::string(armedWord) + "\n") return fd;
    const std::string said = plainText(line.substr(0, line.find('\n')), 120);
    say("no relogin (the service said \"" + said +
        "\"); any end of the session leads to the login screen");
    close(fd);
    return -1;
}

void passOn(int signal) {
    if (sessionPid > 0) kill(sessionPid, signal);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s (takes no arguments)\n", argv[0]);
        return 2;
    }
    const char* command = setting("FENNIMOP_DEDICATED_SESSION", FENNIMOP_DEDICATED_SESSION);
    const int connection =
        armedConnection(setting("FENNIMOP_DEDICATED_SOCKET", FENNIMOP_DEDICATED_SOCKET));

    // The ending signals are blocked until the session runs, so that none is lost in between.
    sigset_t ending;
    sigemptyset(&ending);
    for (const int s : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&ending, s);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &ending, &before);
    const pid_t parent = getpid();
    sessionPid = fork();
    if (sessionPid < 0) {
        say(std::string("cannot start the session: ") + std::strerror(errno));
        return 1;
    }
    if (sessionPid == 0) {
        // The session ends with this program, however it ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);
        for (const int s : {SIGTERM, SIGHUP, SIGINT}) signal(s, SIG_DFL);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        execl(command, command, static_cast<char*>(nullptr));
        say(std::string("cannot run ") + command + ": " + std::strerror(errno));
        _exit(127);
    }
    struct sigaction forward {};
    forward.sa_handler = passOn;
    sigemptyset(&forward.sa_mask);
    for (const int s : {SIGTERM, SIGHUP, SIGINT}) sigaction(s, &forward, nullptr);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    signal(SIGPIPE, SIG_IGN);

    int status = 0;
    while (waitpid(sessionPid, &status, 0) < 0) {
        if (errno != EINTR) {
            say(std::string("lost the session: ") + std::strerror(errno));
            return 1;
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && connection >= 0) {
        const std::string word = std::string(wayOutWord) + "\n";
        if (write(connection, word.data(), word.size()) != static_cast<ssize_t>(word.size())) {
            say(std::string("cannot tell the way out: ") + std::strerror(errno) +
                "; the child is logged in again");
        }
    }
    if (connection >= 0) close(connection);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
