// The SysRq limit's root daemon on real AF_UNIX connections: the daemon's own loop (the
// test-only build that answers from a file of session facts instead of logind) started on a
// listening socket of the test's, as systemd starts it, again whenever a connection comes
// while none runs; a file that stands in for /proc/sys/kernel/sysrq; the installed daemon's
// release of 1.0.0's connections; and its units as systemd reads them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_mode/service.h"
#include "support/installed_session.h"
#include "support/x_session.h"

namespace {

// What the peer wrote until the first newline, the end of the connection or the timeout.
std::string readLine(int fd, double timeoutSeconds = safetyNetSeconds) {
    std::string line;
    const double end = monotonicSeconds() + timeoutSeconds;
    while (line.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        const int left = static_cast<int>((end - monotonicSeconds()) * 1000);
        if (left <= 0 || poll(&p, 1, left) <= 0) break;
        char c = 0;
        if (read(fd, &c, 1) != 1) break;
        line += c;
    }
    return line;
}

// Whether the peer closed its side within the timeout; what it still sends is dropped.
bool waitForClose(int fd, double timeoutSeconds = safetyNetSeconds) {
    const double end = monotonicSeconds() + timeoutSeconds;
    while (true) {
        pollfd p{fd, POLLIN, 0};
        const int left = static_cast<int>((end - monotonicSeconds()) * 1000);
        if (left <= 0 || poll(&p, 1, left) <= 0) return false;
        char buffer[64];
        if (read(fd, buffer, sizeof buffer) <= 0) return true;
    }
}

// How many times text holds part.
size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A descriptor moved above the ones a started daemon is given (0 to 3).
int high(int fd) {
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return moved;
}

// Connections made in a row, as a flood from one process would: each closed at once, unread.
const int floodConnections = [] {
    const char* set = std::getenv("FENNIMOP_CHILD_MODE_FLOOD");
    return set != nullptr && std::atoi(set) > 0 ? std::atoi(set) : 2000;
}();

}  // namespace

// The daemon as systemd runs it: the test listens, and starts the daemon, with the socket
// as its descriptor 3 and LISTEN_FDS, when a connection waits and no daemon runs.
class ChildModeService : public ::testing::Test {
  protected:
    void SetUp() override {
        work = makeTempDir("fennimop-child-mode");
        ASSERT_FALSE(work.empty());
        state = work + "/state";
        sysrq = work + "/sysrq";
        facts = work + "/facts";
        ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
        setSysrq("438");
        setFacts("default -\n");
        const std::string path = work + "/socket";
        listening_ = high(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof address.sun_path);
        path.copy(address.sun_path, path.size());
        socketAddress_ = address;
        ASSERT_EQ(bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listening_, SOMAXCONN), 0);
        // Any user may connect, as the socket unit's SocketMode=0666 allows.
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        ASSERT_EQ(chmod(work.c_str(), 0711), 0);
        log_ = high(open((work + "/daemon.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600));
        wake_ = eventfd(0, EFD_CLOEXEC);
        // Everything the start needs is made here: between fork and exec only system calls.
        arguments_ = {
            FENNIMOP_CHILD_MODE_SERVICE_FOR_TESTS, facts, work + "/tty", "serve", state, sysrq};
        for (const std::string& a : arguments_) argv_.push_back(const_cast<char*>(a.c_str()));
        argv_.push_back(nullptr);
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "LISTEN_", 7) != 0) envp_.push_back(*e);
        }
        envp_.push_back(const_cast<char*>("LISTEN_FDS=1"));
        envp_.push_back(listenPid_);
        envp_.push_back(nullptr);
        activator_ = std::thread([this] { activate(); });
    }
    void TearDown() override {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        const uint64_t one = 1;
        EXPECT_EQ(write(wake_, &one, sizeof one), 8);
        activator_.join();
        if (daemon_ > 0) {
            kill(daemon_, SIGKILL);
            waitpid(daemon_, nullptr, 0);
        }
        for (const int fd : {listening_, log_, wake_, daemonPidfd_}) {
            if (fd >= 0) close(fd);
        }
        run("rm -rf " + shellWord(work));
    }

    // systemd's part: a daemon started for a waiting connection, and its end recorded.
    void activate() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            const bool running = daemon_ > 0;
            pollfd fds[2] = {{wake_, POLLIN, 0}, {running ? daemonPidfd_ : listening_, POLLIN, 0}};
            lock.unlock();
            poll(fds, 2, -1);
            lock.lock();
            if (fds[0].revents != 0) {
                // A daemon started by the test, or the end: look again.
                uint64_t count = 0;
                if (read(wake_, &count, sizeof count) < 0) continue;
            } else if (running && fds[1].revents != 0) {
                int status = 0;
                rusage usage{};
                wait4(daemon_, &status, 0, &usage);
                const timeval cpu = {usage.ru_utime.tv_sec + usage.ru_stime.tv_sec,
                                     usage.ru_utime.tv_usec + usage.ru_stime.tv_usec};
                ends_.push_back(
                    {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                     static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_usec) / 1e6});
                close(daemonPidfd_);
                daemonPidfd_ = -1;
                daemon_ = -1;
                ended_.notify_all();
            } else if (!running && daemon_ <= 0 && fds[1].revents != 0) {
                startLocked();
            }
        }
    }
    void startLocked() {
        char* const* const args = argv_.data();
        char* const* const env = envp_.data();
        char* const pidDigits = listenPid_ + std::strlen("LISTEN_PID=");
        const int socketFd = listening_;
        const int logFd = log_;
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(logFd, 1);
            dup2(logFd, 2);
            dup2(socketFd, 3);
            // LISTEN_PID is this process's own, which it keeps through exec.
            char digits[16];
            int n = 0;
            for (pid_t p = getpid(); p > 0; p /= 10) digits[n++] = static_cast<char>('0' + p % 10);
            for (int i = 0; i < n; ++i) pidDigits[i] = digits[n - 1 - i];
            pidDigits[n] = '\0';
            execve(args[0], args, env);
            _exit(127);
        }
        daemon_ = pid;
        daemonPidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        ++starts_;
    }
    // Starts a daemon now, without a connection, as systemd's Restart= does after a crash.
    void startDaemon() {
        const std::lock_guard<std::mutex> lock(mutex_);
        ASSERT_LE(daemon_, 0) << "a daemon runs already";
        startLocked();
        const uint64_t one = 1;
        ASSERT_EQ(write(wake_, &one, sizeof one), 8);
    }
    // The daemon that runs now; -1 for none.
    pid_t runningDaemon() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return daemon_;
    }
    // The exit status of the count-th daemon to end (1 for the first), once it has; -1 when
    // none ended in time.
    int statusOfEnd(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        ended_.wait_for(lock, std::chrono::duration<double>(safetyNetSeconds),
                        [&] { return ends_.size() >= count; });
        return ends_.size() >= count ? ends_[count - 1].status : -1;
    }
    double cpuSecondsOfEnd(size_t count) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return ends_.size() >= count ? ends_[count - 1].cpuSeconds : -1;
    }
    int startCount() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return starts_;
    }

    // A new connection from this process; -1 when none could be made.
    int connectClient() const {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&socketAddress_),
                    sizeof socketAddress_) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    // A new connection from a process of user uid (a child of the test's that connects, reads
    // the answer and hands the connection over); answer is what the daemon said.
    int connectAs(uid_t uid, std::string& answer) const {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        const sockaddr_un address = socketAddress_;
        const pid_t child = fork();
        if (child == 0) {
            if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(1);
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                _exit(1);
            }
            char line[256];
            ssize_t n = 0;
            ssize_t got = 0;
            while ((got = read(fd, line + n, 1)) == 1 && line[n] != '\n' &&
                   n < static_cast<ssize_t>(sizeof line) - 1) {
                ++n;
            }
            if (got == 1) ++n;
            char control[CMSG_SPACE(sizeof(int))] = {};
            iovec data{line, static_cast<size_t>(n > 0 ? n : 1)};
            msghdr message{};
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
            _exit(sendmsg(pair[1], &message, 0) > 0 ? 0 : 1);
        }
        close(pair[1]);
        char line[256];
        char control[CMSG_SPACE(sizeof(int))] = {};
        iovec data{line, sizeof line};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(pair[0], &message, MSG_CMSG_CLOEXEC);
        close(pair[0]);
        waitpid(child, nullptr, 0);
        int fd = -1;
        const cmsghdr* header = CMSG_FIRSTHDR(&message);
        if (n > 0 && header != nullptr && header->cmsg_type == SCM_RIGHTS) {
            std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
        }
        answer = n > 0 ? std::string(line, static_cast<size_t>(n)) : "";
        if (answer == "\n") answer.clear();  // the connection closed with nothing said
        return fd;
    }

    // The installed daemon's release, as a 1.0.0 unit's ExecStopPost= runs it.
    int release(const std::string& name) const {
        return run(shellWord(FENNIMOP_CHILD_MODE_DAEMON) + " release " + shellWord(name) + " " +
                   shellWord(state) + " " + shellWord(sysrq) + " 2>>" +
                   shellWord(work + "/daemon.log"));
    }

    void setSysrq(const std::string& value) const { std::ofstream(sysrq) << value << "\n"; }
    // The stand-in logind's facts (support/session_facts_file.h), written whole at once.
    void setFacts(const std::string& text) const {
        std::ofstream(facts + ".new") << text;
        std::rename((facts + ".new").c_str(), facts.c_str());
    }
    // The facts of an active, local session 3 for this process, of its own user.
    std::string allowed(const std::string& type = "x11", unsigned vt = 0) const {
        return std::to_string(getpid()) + " 3 " + type + " user no yes " +
               std::to_string(getuid()) + " active " + std::to_string(vt) + "\n";
    }
    std::string firstLine(const std::string& path) const {
        const std::string text = readFile(path);
        return text.substr(0, text.find('\n'));
    }
    std::string sysrqValue() const { return firstLine(sysrq); }
    std::string savedValue() const { return firstLine(state + "/saved"); }
    std::string stateFiles() const { return outputOf("ls -A " + shellWord(state)); }
    // The state but the lock: the saved value and the holders' markers.
    std::string heldState() const {
        return outputOf("ls -A " + shellWord(state) + " | grep -v -x lock");
    }
    std::string daemonLog() const { return readFile(work + "/daemon.log"); }

    std::string work;
    std::string state;
    std::string sysrq;
    std::string facts;

  private:
    struct End {
        int status;
        double cpuSeconds;
    };
    int listening_ = -1;
    sockaddr_un socketAddress_{};
    int log_ = -1;
    int wake_ = -1;
    std::vector<std::string> arguments_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
    char listenPid_[32] = "LISTEN_PID=";
    std::thread activator_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool stopping_ = false;
    pid_t daemon_ = -1;
    int daemonPidfd_ = -1;
    int starts_ = 0;
    std::vector<End> ends_;
};

TEST_F(ChildModeService, LimitsWhileHeldAndGivesTheMachinesValueBackAtTheEnd) {
    struct Setting {
        const char* machine;
        const char* limited;
    };
    const Setting settings[] = {
        {"438", "16"},  // Debian's: sync, remount, kill, reboot, ... on
        {"1", "16"},    // every function
        {"0", "0"},     // none: not even sync comes
        {"16", "16"},   // sync alone
        {"8", "0"},     // debug dumps alone
        {"176", "16"},  // sync, reboot and nice-all
        {"-1", "16"},   // every bit, as the kernel reads a negative value
        {"-17", "0"},   // every bit but sync's
    };
    setFacts(allowed());
    size_t runs = 0;
    for (const Setting& setting : settings) {
        SCOPED_TRACE(setting.machine);
        setSysrq(setting.machine);
        const int client = connectClient();
        ASSERT_EQ(readLine(client), "limited\n") << daemonLog();
        EXPECT_EQ(sysrqValue(), setting.limited);
        EXPECT_EQ(savedValue(), setting.machine);
        EXPECT_EQ(heldState(), "connection-service\nsaved\n");
        close(client);
        EXPECT_EQ(statusOfEnd(++runs), 0) << "the daemon did not end with its last hold";
        EXPECT_EQ(sysrqValue(), setting.machine);
        EXPECT_EQ(stateFiles(), "lock\n") << "a marker or a saved value is left";
        const std::string said = daemonLog();
        EXPECT_NE(
            said.find("kernel.sysrq limited to " + std::string(setting.limited) + " for process " +
                      std::to_string(getpid()) + " of user " + std::to_string(getuid()) +
                      " (session 3), the machine's own is " + setting.machine + "\n"),
            std::string::npos)
            << said;
        EXPECT_NE(said.find("kernel.sysrq back to " + std::string(setting.machine) + "\n"),
                  std::string::npos)
            << said;
    }
}

TEST_F(ChildModeService, RefusesEveryCallerButAnActiveLocalGraphicalSessionOfItsOwnUser) {
    const std::string me = std::to_string(getpid());
    const std::string uid = std::to_string(getuid());
    struct Row {
        const char* name;
        std::string facts;   // the line for this process
        std::string answer;  // what the daemon says
    };
    const std::vector<Row> callers{
        {"x11", allowed("x11"), "limited\n"},
        {"wayland", allowed("wayland"), "limited\n"},
        {"a text console", me + " 3 tty user no yes " + uid + " active 0\n",
         "refused: session 3 is not graphical (tty)\n"},
        {"the greeter", me + " 3 x11 greeter no yes " + uid + " active 0\n",
         "refused: session 3 is not a user's (greeter)\n"},
        {"remote", me + " 3 x11 user yes yes " + uid + " active 0\n",
         "refused: session 3 is remote\n"},
        {"inactive", me + " 3 x11 user no no " + uid + " online 0\n",
         "refused: session 3 is not active\n"},
        {"another uid's session", me + " 3 x11 user no yes 4321 active 0\n",
         "refused: session 3 is not user " + uid + "'s\n"},
        {"closing", me + " 3 x11 user no yes " + uid + " closing 0\n",
         "refused: session 3 is closing\n"},
        {"no session", me + " -\n", "refused: process " + me + " is in no login session\n"},
    };
    size_t runs = 0;
    for (const Row& caller : callers) {
        SCOPED_TRACE(caller.name);
        setFacts(caller.facts);
        const int client = connectClient();
        EXPECT_EQ(readLine(client), caller.answer) << daemonLog();
        if (caller.answer == "limited\n") {
            EXPECT_EQ(sysrqValue(), "16");
            close(client);
            EXPECT_EQ(statusOfEnd(++runs), 0);
        } else {
            EXPECT_TRUE(waitForClose(client)) << "a refused connection stayed open";
            close(client);
            EXPECT_EQ(heldState(), "") << "a refused caller touched the state";
        }
        EXPECT_EQ(sysrqValue(), "438");
    }
    // An allowed caller where kernel.sysrq holds no number: refused, and nothing saved or
    // written.
    setFacts(allowed());
    setSysrq("sixteen");
    const int client = connectClient();
    EXPECT_EQ(readLine(client),
              "refused: kernel.sysrq holds no setting that can be read ('sixteen')\n");
    close(client);
    EXPECT_EQ(heldState(), "");
    EXPECT_EQ(sysrqValue(), "sixteen");
    // The refusals, one line each (each kind once), and no process of the daemon's own.
    EXPECT_EQ(countOf(daemonLog(), "refused process " + me + " of user " + uid + ": "),
              callers.size() - 1)
        << daemonLog();
    if (const pid_t running = runningDaemon(); running > 0) {
        EXPECT_TRUE(childrenOf(running).empty());
    }
}

TEST_F(ChildModeService, HoldsAtMostFourConnectionsOfOneUser) {
    // This process's session is its user's; any other process is user 1001's in session 4.
    setFacts(allowed() + "default 4 x11 user no yes 1001 active 0\n");
    std::vector<int> mine;
    for (int i = 0; i < 4; ++i) {
        mine.push_back(connectClient());
        ASSERT_EQ(readLine(mine.back()), "limited\n") << daemonLog();
    }
    const int fifth = connectClient();
    EXPECT_EQ(readLine(fifth),
              "refused: user " + std::to_string(getuid()) + " holds 4 connections already\n");
    close(fifth);
    // Another user's connections count apart: a session of theirs still gets the limit.
    std::string answer;
    const int theirs = connectAs(1001, answer);
    EXPECT_EQ(answer, "limited\n") << daemonLog();
    // One of four given up leaves room for the next.
    close(mine.back());
    mine.pop_back();
    ASSERT_TRUE(waitUntil(safetyNetSeconds, [&] {
        const int again = connectClient();
        const bool limited = readLine(again) == "limited\n";
        if (limited) {
            mine.push_back(again);
        } else {
            close(again);
        }
        return limited;
    }));
    EXPECT_EQ(sysrqValue(), "16");
    for (const int fd : mine) close(fd);
    close(theirs);
    EXPECT_EQ(statusOfEnd(1), 0);
    EXPECT_EQ(sysrqValue(), "438");
}

TEST_F(ChildModeService, AFloodOfConnectionsStarvesNoCallerAndLeavesNothingBehind) {
    setFacts(allowed());  // the flood's process is in no session
    int progress[2];
    ASSERT_EQ(pipe2(progress, O_CLOEXEC), 0);
    const sockaddr_un address = [&] {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::string path = work + "/socket";
        path.copy(a.sun_path, path.size());
        return a;
    }();
    const int count = floodConnections;
    const pid_t flood = fork();
    if (flood == 0) {
        for (int i = 0; i < count; ++i) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // A connection that fails is part of the flood too.
            (void)connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            close(fd);
            if (i == count / 10 && write(progress[1], "x", 1) != 1) _exit(1);
        }
        _exit(0);
    }
    close(progress[1]);
    ASSERT_GT(flood, 0);
    // A tenth of the flood is in; the session connects in the middle of the rest.
    char c = 0;
    ASSERT_EQ(read(progress[0], &c, 1), 1);
    close(progress[0]);
    const double asked = monotonicSeconds();
    const int session = connectClient();
    ASSERT_EQ(readLine(session), "limited\n") << daemonLog();
    std::cout << "the session was answered " << monotonicSeconds() - asked
              << " s after it connected, in a flood of " << count << " connections\n";
    int status = 0;
    ASSERT_EQ(waitpid(flood, &status, 0), flood);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    EXPECT_EQ(sysrqValue(), "16");
    // One daemon for it all, with no process of its own, and at most a line for each kind of
    // refusal in the flood: no session, and, for the connections that the flood's process
    // left queued as it ended, a process that ended during the check. On a busy machine the
    // daemon may come to the flood only after its process ended, and say only the second.
    EXPECT_EQ(startCount(), 1);
    const pid_t running = runningDaemon();
    ASSERT_GT(running, 0);
    EXPECT_TRUE(childrenOf(running).empty());
    const std::string said = daemonLog();
    const std::string refused = "refused process " + std::to_string(flood) + " of user " +
                                std::to_string(getuid()) + ": process " + std::to_string(flood);
    const size_t noSession = countOf(said, refused + " is in no login session\n");
    const size_t ended = countOf(said, refused + " ended during the check\n");
    EXPECT_LE(noSession, 1u) << said;
    EXPECT_LE(ended, 1u) << said;
    EXPECT_GE(noSession + ended, 1u) << said;
    EXPECT_EQ(countOf(said, refused), noSession + ended) << said;
    EXPECT_EQ(heldState(), "connection-service\nsaved\n");
    close(session);
    EXPECT_EQ(statusOfEnd(1), 0);
    EXPECT_EQ(sysrqValue(), "438");
    EXPECT_EQ(stateFiles(), "lock\n");
    std::cout << "the daemon used " << cpuSecondsOfEnd(1) << " s of CPU for " << count
              << " refused connections and one held\n";
}

TEST_F(ChildModeService, AValueWrittenDuringTheHoldIsTheMachinesOwnAndLimitedAgain) {
    // Session 3 on a VT that is no console: the daemon says once that it cannot see its
    // keyboard, and holds the limit all the same.
    setFacts(allowed("x11", 7));
    std::ofstream(work + "/tty7") << "";
    const int client = connectClient();
    ASSERT_EQ(readLine(client), "limited\n") << daemonLog();
    // A package's script reloading every sysctl setting: limited again at the next look.
    setSysrq("438");
    const double written = monotonicSeconds();
    EXPECT_TRUE(waitUntil(safetyNetSeconds, [&] { return sysrqValue() == "16"; })) << daemonLog();
    std::cout << "kernel.sysrq limited again " << monotonicSeconds() - written
              << " s after an unsafe value was written\n";
    struct Write {
        const char* value;
        const char* limited;
    };
    for (const Write& w : {Write{"1", "16"}, Write{"-1", "16"}, Write{"0", "0"}}) {
        SCOPED_TRACE(w.value);
        setSysrq(w.value);
        EXPECT_TRUE(waitUntil(safetyNetSeconds, [&] { return savedValue() == w.value; }))
            << daemonLog();
        EXPECT_TRUE(waitUntil(safetyNetSeconds, [&] { return sysrqValue() == w.limited; }));
    }
    EXPECT_NE(daemonLog().find("kernel.sysrq was set to -1: limited to 16 again, -1 is the "
                               "machine's own\n"),
              std::string::npos)
        << daemonLog();
    // A value written after the last look and before the end is the machine's too.
    setSysrq("502");
    close(client);
    EXPECT_EQ(statusOfEnd(1), 0);
    EXPECT_EQ(sysrqValue(), "502");
    EXPECT_EQ(stateFiles(), "lock\n");
    const std::string said = daemonLog();
    EXPECT_NE(said.find("kernel.sysrq left at 502, the last value written by something else"),
              std::string::npos)
        << said;
    EXPECT_EQ(countOf(said, "cannot read the keyboard mode of " + work + "/tty7 (session 3): "), 1u)
        << said;
}

TEST_F(ChildModeService, SigtermSaysLostToEveryHolderAndGivesTheValueBack) {
    setFacts(allowed());
    const int first = connectClient();
    ASSERT_EQ(readLine(first), "limited\n") << daemonLog();
    const int second = connectClient();
    ASSERT_EQ(readLine(second), "limited\n") << daemonLog();
    ASSERT_TRUE(signalProcess(runningDaemon(), SIGTERM));
    for (const int client : {first, second}) {
        EXPECT_EQ(readLine(client), "lost: the service stops\n");
        EXPECT_TRUE(waitForClose(client));
        EXPECT_EQ(sysrqValue(), "438") << "the connection closed before the value was back";
        close(client);
    }
    EXPECT_EQ(statusOfEnd(1), 0);
    EXPECT_EQ(stateFiles(), "lock\n");
}

TEST_F(ChildModeService, TheCallersDataOrHalfCloseEndsItsHoldAndTheValueIsBackFirst) {
    setFacts(allowed());
    const int talking = connectClient();
    ASSERT_EQ(readLine(talking), "limited\n") << daemonLog();
    const int quiet = connectClient();
    ASSERT_EQ(readLine(quiet), "limited\n");
    // Data from a caller ends its hold; the other still holds the limit.
    ASSERT_EQ(write(talking, "x", 1), 1);
    EXPECT_TRUE(waitForClose(talking));
    close(talking);
    EXPECT_EQ(sysrqValue(), "16");
    // The last caller's half-close: by the time it sees the daemon's close, the value is back.
    ASSERT_EQ(shutdown(quiet, SHUT_WR), 0);
    EXPECT_TRUE(waitForClose(quiet));
    EXPECT_EQ(sysrqValue(), "438");
    close(quiet);
    EXPECT_EQ(statusOfEnd(1), 0);
    EXPECT_EQ(stateFiles(), "lock\n");
}

TEST_F(ChildModeService, AHeldSessionThatClosesOrGoesIsLost) {
    struct Case {
        const char* name;
        std::string facts;  // the session's facts at a later look
        std::string lost;
    };
    const std::string uid = std::to_string(getuid());
    const Case cases[] = {
        {"closing", std::to_string(getpid()) + " 3 x11 user no yes " + uid + " closing 0\n",
         "lost: session 3 is closing\n"},
        {"gone", "default -\n", "lost: session 3 is gone\n"},
    };
    size_t runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setFacts(allowed());
        const int client = connectClient();
        ASSERT_EQ(readLine(client), "limited\n") << daemonLog();
        setFacts(c.facts);
        EXPECT_EQ(readLine(client), c.lost) << daemonLog();
        EXPECT_TRUE(waitForClose(client));
        EXPECT_EQ(sysrqValue(), "438");
        close(client);
        EXPECT_EQ(statusOfEnd(++runs), 0);
        EXPECT_EQ(stateFiles(), "lock\n");
    }
}

// 1.0.0's services, still running after an upgrade, are released by the new program under
// their instance names, each form systemd has used; the daemon's own marker and theirs keep
// the limit for one another.
TEST_F(ChildModeService, ReleaseTakesEveryInstanceNameAndRefusesAnyOtherWord) {
    const std::vector<std::string> names{"3", "0-593-1000", "0-1-593-1000", "0-1-593_309-1000"};
    setSysrq("16");
    std::ofstream(state + "/saved") << "438\n";
    for (const std::string& name : names) std::ofstream(state + "/connection-" + name) << "";
    const std::string before = stateFiles();
    for (const std::string& name :
         {std::string(""), std::string("../saved"), std::string("3 4"), std::string("3;reboot"),
          std::string("*"), std::string(129, '3')}) {
        SCOPED_TRACE(name);
        EXPECT_NE(release(name), 0);
        EXPECT_EQ(stateFiles(), before) << "a refused name removed something";
        EXPECT_EQ(sysrqValue(), "16");
    }
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(release(names[i]), 0) << daemonLog();
        EXPECT_NE(access((state + "/connection-" + names[i]).c_str(), F_OK), 0);
        EXPECT_EQ(sysrqValue(), i + 1 < names.size() ? "16" : "438");
    }
    EXPECT_EQ(stateFiles(), "lock\n");
    EXPECT_EQ(release(names[0]), 0) << "a second release of the same connection failed";
    EXPECT_EQ(sysrqValue(), "438");
}

TEST_F(ChildModeService, AConnectionOf1_0_0KeepsTheLimitAfterTheDaemonsLastHold) {
    setFacts(allowed());
    std::ofstream(state + "/connection-0-1-593-1000") << "";
    setSysrq("16");
    std::ofstream(state + "/saved") << "438\n";
    const int client = connectClient();
    ASSERT_EQ(readLine(client), "limited\n") << daemonLog();
    EXPECT_EQ(savedValue(), "438") << "the limit was taken for the machine's own";
    close(client);
    EXPECT_EQ(statusOfEnd(1), 0);
    EXPECT_EQ(sysrqValue(), "16") << "given back under a connection of 1.0.0";
    EXPECT_EQ(heldState(), "connection-0-1-593-1000\nsaved\n");
    EXPECT_EQ(release("0-1-593-1000"), 0);
    EXPECT_EQ(sysrqValue(), "438");
    EXPECT_EQ(stateFiles(), "lock\n");

    // The other way round: 1.0.0's release while the daemon holds leaves the limit in force.
    std::ofstream(state + "/connection-0-2-594-1000") << "";
    const int again = connectClient();
    ASSERT_EQ(readLine(again), "limited\n") << daemonLog();
    EXPECT_EQ(release("0-2-594-1000"), 0);
    EXPECT_EQ(sysrqValue(), "16") << "given back under the daemon's hold";
    close(again);
    EXPECT_EQ(statusOfEnd(2), 0);
    EXPECT_EQ(sysrqValue(), "438");
}

// A crashed daemon leaves the limit in force, its marker and the saved value; the one that
// systemd starts again waits for the holders, which come back within half a second, and gives
// the value back without them, even while a refused caller keeps it running.
TEST_F(ChildModeService, AfterACrashTheLimitWaitsForItsHoldersAndComesBackWithoutThem) {
    const auto crashed = [&] {
        setSysrq("16");
        std::ofstream(state + "/saved") << "438\n";
        std::ofstream(state + "/connection-service") << "";
    };
    setFacts(allowed());
    crashed();
    startDaemon();
    const int holder = connectClient();
    ASSERT_EQ(readLine(holder), "limited\n") << daemonLog();
    EXPECT_EQ(savedValue(), "438") << "the limit in force was taken for the machine's own";
    close(holder);
    EXPECT_EQ(statusOfEnd(1), 0);
    EXPECT_EQ(sysrqValue(), "438");

    // No holder comes back; a session on a console in the background is refused every half
    // second, as its holder tries again.
    const std::string me = std::to_string(getpid());
    const std::string uid = std::to_string(getuid());
    setFacts(me + " 3 x11 user no no " + uid + " online 0\n");
    crashed();
    const double started = monotonicSeconds();
    startDaemon();
    while (sysrqValue() != "438" && monotonicSeconds() < started + safetyNetSeconds) {
        const int refused = connectClient();
        EXPECT_EQ(readLine(refused), "refused: session 3 is not active\n");
        close(refused);
        usleep(500000);  // the holder's pace, not a wait for an event
    }
    const double waited = monotonicSeconds() - started;
    EXPECT_EQ(sysrqValue(), "438");
    EXPECT_GE(waited, graceSeconds) << "the value came back before the holders' grace";
    std::cout << "with no holder back, kernel.sysrq was the machine's own " << waited
              << " s after the daemon's start\n";
    EXPECT_EQ(stateFiles(), "lock\n");
    // The refused caller kept one daemon, which said so once.
    EXPECT_EQ(startCount(), 2);
    EXPECT_EQ(countOf(daemonLog(),
                      "refused process " + me + " of user " + uid + ": session 3 is not active\n"),
              1u)
        << daemonLog();
    ASSERT_TRUE(signalProcess(runningDaemon(), SIGTERM));
    EXPECT_EQ(statusOfEnd(2), 0);
}

// The units as systemd reads them, where systemd-analyze runs: every key known, the socket
// paired with its service. The daemon's path is the test's installation, through a link
// without the spaces of its folder.
TEST(ChildModeUnits, SystemdAnalyzeVerifiesTheSocketAndItsService) {
    if (run("systemd-analyze --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no systemd-analyze";
    }
    Installation installed;
    ASSERT_TRUE(installed.ok());
    const std::string units = makeTempDir("fennimop-units");
    ASSERT_EQ(symlink(installed.childMode().c_str(), (units + "/daemon").c_str()), 0);
    const std::string installedUnits =
        installed.childMode().substr(0, installed.childMode().rfind("/libexec/")) +
        "/lib/systemd/system/";
    EXPECT_EQ(outputOf("ls " + shellWord(installedUnits)),
              "fennimop-child-mode.service\nfennimop-child-mode.socket\n");
    for (const char* unit : {"fennimop-child-mode.socket", "fennimop-child-mode.service"}) {
        ASSERT_EQ(run("sed 's|" FENNIMOP_INSTALL_FULL_LIBEXECDIR "/fennimop/fennimop-child-mode|" +
                      units + "/daemon|' " + shellWord(installedUnits + unit) + " >" +
                      shellWord(units + "/" + unit)),
                  0)
            << unit;
    }
    const std::string verified =
        outputOf("cd " + shellWord(units) +
                 " && systemd-analyze verify --man=no fennimop-child-mode.socket "
                 "fennimop-child-mode.service 2>&1 && echo verified");
    EXPECT_EQ(verified, "verified\n");
    // The socket is where the session looks for it, and one daemon takes every connection.
    const std::string socketUnit = readFile(units + "/fennimop-child-mode.socket");
    for (const char* line : {"\nListenStream=" FENNIMOP_CHILD_MODE_SOCKET "\n",
                             "\nSocketMode=0666\n", "\nAccept=no\n"}) {
        EXPECT_NE(socketUnit.find(line), std::string::npos) << line;
    }
    EXPECT_NE(readFile(units + "/fennimop-child-mode.service")
                  .find("\nExecStart=" + units +
                        "/daemon serve /run/fennimop-child-mode /proc/sys/kernel/sysrq\n"),
              std::string::npos);
    EXPECT_NE(readFile(installed.script()).find(FENNIMOP_CHILD_MODE_SOCKET), std::string::npos);
    run("rm -rf " + shellWord(units));
}
