// The child's session on a dedicated machine (fennimop-dedicated-session) against a relogin
// service of the test's own, on a real socket: the way-out word goes out only when the session
// ends with 0, never after another status, a signal or the wrapper's own death, and without
// the service the session runs all the same.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

constexpr int waitMilliseconds = 20000;  // a safety net; every wait ends on its event

class DedicatedSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/fennimop-dedicated-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        socketPath = dir + "/relogin.socket";
    }
    void TearDown() override {
        if (listener >= 0) close(listener);
        std::system(("rm -rf '" + dir + "'").c_str());
    }

    void listen() {
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socketPath.copy(address.sun_path, socketPath.size());
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener, 4), 0);
    }

    // The session command: a shell script with the given body.
    std::string session(const std::string& body) {
        std::string path = dir + "/session";
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0755);
        return path;
    }

    pid_t start(const std::string& command) {
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("FENNIMOP_DEDICATED_SOCKET", socketPath.c_str(), 1);
            setenv("FENNIMOP_DEDICATED_SESSION", command.c_str(), 1);
            const int log = open((dir + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(log, STDERR_FILENO);
            execl(FENNIMOP_DEDICATED_SESSION_PROGRAM, FENNIMOP_DEDICATED_SESSION_PROGRAM,
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }

    // The service's side: accepts, answers, and reads until the wrapper closes.
    int accepted(const char* answer) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, waitMilliseconds) != 1) return -1;
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (write(fd, answer, std::string(answer).size()) < 0) return -1;
        return fd;
    }
    static std::string readToEnd(int fd) {
        std::string received;
        pollfd p{fd, POLLIN, 0};
        char buffer[256];
        while (poll(&p, 1, waitMilliseconds) == 1) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            received.append(buffer, static_cast<size_t>(n));
        }
        close(fd);
        return received;
    }
    static int statusOf(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string log() {
        std::ifstream in(dir + "/log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool waitForFile(const std::string& path) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (access(path.c_str(), F_OK) != 0) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    std::string dir;
    std::string socketPath;
    int listener = -1;
};

TEST_F(DedicatedSessionTest, TheWordGoesOutOnlyWhenTheSessionEndsWithZero) {
    listen();
    struct Case {
        const char* body;
        const char* received;
        int status;
    };
    for (const Case& c : {Case{"exit 0", "way-out\n", 0}, Case{"exit 3", "", 3},
                          Case{"exit 1", "", 1}, Case{"kill -KILL $$", "", 128 + SIGKILL}}) {
        const pid_t wrapper = start(session(c.body));
        const int connection = accepted("armed\n");
        ASSERT_GE(connection, 0) << c.body;
        EXPECT_EQ(readToEnd(connection), c.received) << c.body;
        EXPECT_EQ(statusOf(wrapper), c.status) << c.body;
    }
}

// A display manager's TERM, and the wrapper killed outright (the session then ends by its
// parent-death signal): the connection closes without the word either way.
TEST_F(DedicatedSessionTest, ASignalToTheWrapperClosesWithoutTheWordAndEndsTheSession) {
    struct Case {
        int signal;
        int status;
    };
    listen();
    for (const Case c : {Case{SIGTERM, 143}, Case{SIGKILL, 128 + SIGKILL}}) {
        SCOPED_TRACE(strsignal(c.signal));
        const std::string ended = dir + "/ended-" + std::to_string(c.signal);
        const std::string running = dir + "/running-" + std::to_string(c.signal);
        std::string body = "trap 'touch " + ended + "; exit 143' TERM\n";
        body += "touch " + running + "\nwhile :; do sleep 0.05; done";
        const pid_t wrapper = start(session(body));
        const int connection = accepted("armed\n");
        ASSERT_GE(connection, 0);
        ASSERT_TRUE(waitForFile(running));
        kill(wrapper, c.signal);
        EXPECT_EQ(readToEnd(connection), "");
        EXPECT_EQ(statusOf(wrapper), c.status);
        EXPECT_TRUE(waitForFile(ended));
    }
}

TEST_F(DedicatedSessionTest, WithoutTheServiceTheSessionRunsAndSaysSo) {
    // No socket at all.
    EXPECT_EQ(statusOf(start(session("exit 0"))), 0);
    EXPECT_NE(log().find("no relogin"), std::string::npos) << log();
    // A refusal: nothing is sent, and the session's status is the wrapper's.
    listen();
    const pid_t wrapper = start(session("exit 5"));
    const int connection = accepted("refused: session 4 is not active\n");
    ASSERT_GE(connection, 0);
    EXPECT_EQ(readToEnd(connection), "");
    EXPECT_EQ(statusOf(wrapper), 5);
    EXPECT_NE(log().find("refused: session 4 is not active"), std::string::npos) << log();
}

}  // namespace
