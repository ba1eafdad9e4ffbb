// The SysRq limit of the child-proof session: the installed session, whose
// fennimop-child-mode-hold holds a connection to a socket of the test's own for exactly the
// session's life; and the whole chain, with systemd-socket-activate in systemd's place
// running the daemon's test build. The daemon alone is child_mode_service_test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/installed_session.h"
#include "support/x_session.h"

namespace {

// The name of what a process runs, from /proc.
std::string commandOf(pid_t pid) {
    const std::string comm = readFile("/proc/" + std::to_string(pid) + "/comm");
    return comm.substr(0, comm.find('\n'));
}

// A process's parent, from field 4 of /proc/PID/stat (after the name's last ')').
pid_t parentOf(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t name = stat.rfind(')');
    if (name == std::string::npos || stat.size() < name + 4) return -1;
    return static_cast<pid_t>(std::atoi(stat.c_str() + name + 4));
}

// How many open descriptors of any process refer to the socket that pid's only socket is.
int holdersOfSocketOf(pid_t pid) {
    const std::string socket = outputOf("ls -l /proc/" + std::to_string(pid) +
                                        "/fd 2>/dev/null | grep -o 'socket:\\[[0-9]*\\]'");
    if (socket.empty() || socket.find('\n') + 1 != socket.size()) return -1;
    return std::atoi(outputOf("ls -l /proc/[0-9]*/fd 2>/dev/null | grep -c -F " +
                              shellWord(socket.substr(0, socket.size() - 1)))
                         .c_str());
}

// Whether the peer closed its side within the timeout; what it still sends is dropped.
bool waitForClose(int fd, double timeoutSeconds) {
    const double end = monotonicSeconds() + timeoutSeconds;
    while (true) {
        pollfd p{fd, POLLIN, 0};
        const int left = static_cast<int>((end - monotonicSeconds()) * 1000);
        if (left <= 0 || poll(&p, 1, left) <= 0) return false;
        char buffer[64];
        if (read(fd, buffer, sizeof buffer) <= 0) return true;
    }
}

}  // namespace

// The installed session on an X server of its own, its SysRq connection made to a socket
// of the test's, which answers as the service does.
class ChildModeSession : public ::testing::Test {
  protected:
    void SetUp() override {
        installed = std::make_unique<Installation>();
        ASSERT_TRUE(installed->ok());
        work = makeTempDir("fennimop-child-mode-session");
        socketPath = work + "/child-mode.socket";
        listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(socketPath.size(), sizeof address.sun_path);
        socketPath.copy(address.sun_path, socketPath.size());
        ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listening, 4), 0);
        x = std::make_unique<XSession>(1024, 768, false);
        ASSERT_NE(x->display(), nullptr);
    }
    void TearDown() override {
        if (connection >= 0) close(connection);
        close(listening);
        session.reset();
        x.reset();
        run("rm -rf " + shellWord(work));
    }

    void runSession(const std::string& socket) {
        session = std::make_unique<RunningProgram>(
            *x, "env",
            std::vector<std::string>{"FENNIMOP_CHILD_MODE_SOCKET=" + socket, installed->script()});
    }
    // Takes the session's connection, with the credentials that systemd would name it by.
    bool accept(double timeoutSeconds) {
        pollfd p{listening, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeoutSeconds * 1000)) <= 0) return false;
        connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        socklen_t size = sizeof peer;
        return connection >= 0 &&
               getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    }
    void typeTheParentsSequence() const {
        for (const auto& chord : parentSequence) {
            for (const unsigned long k : chord) x->pressKey(k);
            for (auto k = chord.rbegin(); k != chord.rend(); ++k) x->releaseKey(*k);
            x->sleepSeconds(0.3);
        }
    }
    int waitForSessionEnd() {
        int status = 0;
        return session->waitForExit(30, status) && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::unique_ptr<Installation> installed;
    std::string work;
    std::string socketPath;
    int listening = -1;
    int connection = -1;
    ucred peer{};
    std::unique_ptr<XSession> x;
    std::unique_ptr<RunningProgram> session;
};

TEST_F(ChildModeSession, HoldsTheConnectionForTheSessionsLifeAndEndsItFirst) {
    runSession(socketPath);
    ASSERT_TRUE(accept(30)) << "the session did not connect";
    // The connection is the hold's own, a child of the session script (/proc's names are
    // cut at 15 characters), and no other process has it.
    EXPECT_EQ(commandOf(peer.pid), "fennimop-child-");
    EXPECT_EQ(commandOf(parentOf(peer.pid)), "fennimop-sessio");
    ASSERT_EQ(write(connection, "limited\n", 8), 8);
    ASSERT_NE(x->waitForWindow("Fennimop", 30), 0u) << "no toy";
    EXPECT_EQ(holdersOfSocketOf(peer.pid), 1) << "another process holds the connection";
    typeTheParentsSequence();
    // The hold closes its side at the session's end and waits for the service's close: the
    // session is still there until then.
    ASSERT_TRUE(waitForClose(connection, 30)) << "the connection outlived the session";
    EXPECT_TRUE(session->alive()) << "the session ended before its SysRq limit did";
    close(connection);
    connection = -1;
    EXPECT_EQ(waitForSessionEnd(), 0);
    EXPECT_EQ(session->capturedStderr(), parentEndedLine);
    EXPECT_EQ(kill(peer.pid, 0), -1) << "the hold outlived the session";
}

TEST_F(ChildModeSession, TheConnectionEndsWithTheScriptKilled) {
    runSession(socketPath);
    ASSERT_TRUE(accept(30)) << "the session did not connect";
    ASSERT_EQ(write(connection, "limited\n", 8), 8);
    ASSERT_NE(x->waitForWindow("Fennimop", 30), 0u) << "no toy";
    const pid_t script = parentOf(peer.pid);
    ASSERT_GT(script, 0);
    EXPECT_EQ(commandOf(script), "fennimop-sessio");
    const std::vector<pid_t> parts = childrenOf(script);
    kill(script, SIGKILL);
    EXPECT_TRUE(waitForClose(connection, 30)) << "the connection outlived the script";
    close(connection);  // as the service does once the setting is back
    connection = -1;
    EXPECT_TRUE(waitUntil(30, [&] { return kill(peer.pid, 0) == -1; }))
        << "the hold outlived the script";
    for (const pid_t part : parts) kill(part, SIGKILL);  // what the script started
}

TEST_F(ChildModeSession, WithoutALimitTheSessionGoesOnSilently) {
    struct Case {
        const char* name;
        bool socket;   // the socket there
        bool refused;  // the connection closed with no answer, as for a refused caller
    };
    const Case cases[] = {{"no socket", false, false}, {"refused", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runSession(c.socket ? socketPath : work + "/no-socket");
        if (c.refused) {
            ASSERT_TRUE(accept(30));
            close(connection);
            connection = -1;
        }
        ASSERT_NE(x->waitForWindow("Fennimop", 30), 0u) << "no toy";
        typeTheParentsSequence();
        EXPECT_EQ(waitForSessionEnd(), 0);
        EXPECT_EQ(session->capturedStdout(), "");
        EXPECT_EQ(session->capturedStderr(), parentEndedLine);
        session.reset();
        // The toy's window gone before the next session's.
        EXPECT_TRUE(
            waitUntil(30, [&] { return findWindowByTitle(x->display(), "Fennimop") == 0; }));
    }
}

// The whole chain where systemd-socket-activate stands in for systemd's socket (Accept=no):
// the session, its hold, the daemon's test build (with stand-in facts that make every process
// a session's) and the stand-in sysrq file. The toy comes only once the limit is in force,
// and the machine's value is back before the session has ended.
TEST_F(ChildModeSession, TheLimitHoldsFromBeforeTheToyUntilTheSessionsEnd) {
    if (run("systemd-socket-activate --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no systemd-socket-activate";
    }
    const std::string state = work + "/state";
    const std::string sysrq = work + "/sysrq";
    const std::string facts = work + "/facts";
    const std::string terminals = work + "/tty";
    const std::string log = work + "/daemon.log";
    ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
    std::ofstream(sysrq) << "438\n";
    // A slow logind, whose first answer takes two seconds, widens the race between the limit
    // and the toy.
    std::ofstream(facts) << "delay 2\ndefault 31 x11 user no yes " << getuid() << " active 0\n";
    // systemd-socket-activate starts the daemon at the first connection, and is gone with it
    // when its last hold ends: each session gets one of its own, ended with the test.
    struct Activator {
        pid_t pid = -1;
        ~Activator() {
            if (pid <= 0) return;
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    };
    const auto activate = [&](Activator& activator, const std::string& socket) {
        activator.pid = fork();
        if (activator.pid == 0) {
            const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            dup2(err, 2);
            execlp("systemd-socket-activate", "systemd-socket-activate", "-l", socket.c_str(),
                   FENNIMOP_CHILD_MODE_SERVICE_FOR_TESTS, facts.c_str(), terminals.c_str(), "serve",
                   state.c_str(), sysrq.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        struct stat socketFile {};
        return activator.pid > 0 &&
               waitUntil(30, [&] { return stat(socket.c_str(), &socketFile) == 0; });
    };
    const auto sysrqValue = [&] { return readFile(sysrq).substr(0, readFile(sysrq).find('\n')); };

    // The way out.
    Activator first;
    ASSERT_TRUE(activate(first, work + "/first.socket"));
    runSession(work + "/first.socket");
    ASSERT_NE(x->waitForWindow("Fennimop", 30), 0u) << "no toy";
    EXPECT_EQ(sysrqValue(), "16") << "the toy came before the limit: " << readFile(log);
    typeTheParentsSequence();
    EXPECT_EQ(waitForSessionEnd(), 0);
    EXPECT_EQ(sysrqValue(), "438") << "the session ended before its limit did: " << readFile(log);
    session.reset();
    ASSERT_TRUE(waitUntil(30, [&] { return findWindowByTitle(x->display(), "Fennimop") == 0; }));

    // The script killed: the value comes back all the same.
    Activator second;
    ASSERT_TRUE(activate(second, work + "/second.socket"));
    runSession(work + "/second.socket");
    ASSERT_NE(x->waitForWindow("Fennimop", 30), 0u) << "no toy";
    EXPECT_EQ(sysrqValue(), "16") << readFile(log);
    const std::vector<pid_t> parts = childrenOf(session->pid());
    kill(session->pid(), SIGKILL);
    EXPECT_TRUE(waitUntil(30, [&] { return sysrqValue() == "438"; })) << readFile(log);
    for (const pid_t part : parts) kill(part, SIGKILL);  // what the script started
}
