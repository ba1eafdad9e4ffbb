// The SysRq limit of the child-proof session: the session's holder, fennimop-child-mode-hold,
// on its own and in the installed session, against a stand-in service of the test's own; and
// the whole chain, with systemd-socket-activate in systemd's place running the daemon's test
// build. The daemon alone is child_mode_service_test.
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
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_mode/hold.h"
#include "support/installed_session.h"
#include "support/stand_in_service.h"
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

// When a process started, in seconds since the boot, from field 22 of /proc/PID/stat.
double startSeconds(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    return std::atof(field.c_str()) / static_cast<double>(sysconf(_SC_CLK_TCK));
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

}  // namespace

// The holder on its own, started by the test as the session script starts it (the test is its
// session, so its parent), against the stand-in service, with SIGINT and SIGQUIT ignored as a
// shell's background job has them.
class ChildModeHolder : public ::testing::Test {
  protected:
    void SetUp() override {
        work = makeTempDir("fennimop-child-mode-holder");
        ASSERT_FALSE(work.empty());
        socketPath = work + "/child-mode.socket";
        service = std::make_unique<StandInService>(socketPath);
        ASSERT_TRUE(service->ok());
    }
    void TearDown() override {
        if (holder > 0 && kill(holder, SIGKILL) == 0) waitpid(holder, nullptr, 0);
        service.reset();
        run("rm -rf " + shellWord(work));
    }
    // A new service at the same path, with no connections yet.
    void restartService() {
        service.reset();
        service = std::make_unique<StandInService>(socketPath);
        ASSERT_TRUE(service->ok());
    }

    // Starts the holder with these arguments (its socket and the test's pid unless given);
    // with readerGone, its standard output is a pipe whose reader has closed.
    void startHolder(std::vector<std::string> args = {}, bool readerGone = false) {
        if (args.empty()) args = {socketPath, std::to_string(getpid())};
        args.insert(args.begin(), FENNIMOP_CHILD_MODE_HOLD);
        const std::string out = work + "/out";
        const std::string err = work + "/err";
        unlink(out.c_str());  // what an earlier holder wrote is gone before this one starts
        unlink(err.c_str());
        holder = fork();
        if (holder != 0) return;
        signal(SIGINT, SIG_IGN);
        signal(SIGQUIT, SIG_IGN);
        int ends[2];
        if (readerGone && pipe(ends) == 0) {
            close(ends[0]);
            dup2(ends[1], 1);
        } else {
            dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        }
        dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The holder's wait status once it ended within the timeout; -1 when it still runs.
    int waitForHolder(double timeoutSeconds) {
        int status = 0;
        if (!waitUntil(timeoutSeconds, [&] { return waitpid(holder, &status, WNOHANG) != 0; })) {
            return -1;
        }
        holder = -1;
        return status;
    }
    // Whether the holder still runs; its status stays for waitForHolder.
    bool holderRuns() const {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(holder), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }
    std::string out() const { return readFile(work + "/out"); }
    std::string err() const { return readFile(work + "/err"); }
    // Waits until the service has a connection at index that it answered with this line;
    // false at once when the holder ends.
    bool waitForAnswer(size_t index, const std::string& answer) const {
        bool answered = false;
        waitUntil(safetyNetSeconds, [&] {
            const auto c = service->connections();
            answered = c.size() > index && c[index].answered >= 0 && c[index].answer == answer;
            return answered || !holderRuns();
        });
        return answered;
    }
    bool waitForLog(const std::string& text) const {
        return waitUntil(safetyNetSeconds, [&] { return err().find(text) != std::string::npos; });
    }

    std::string work;
    std::string socketPath;
    std::unique_ptr<StandInService> service;
    pid_t holder = -1;
};

TEST_F(ChildModeHolder, EndsOnTermIntOrHupByItsHalfCloseAndWaitsForTheServicesClose) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        restartService();
        service->closeOnHalfClose(false);
        startHolder();
        ASSERT_TRUE(waitUntil(safetyNetSeconds, [&] { return out() == "limited\n"; })) << err();
        ASSERT_EQ(kill(holder, signal), 0);
        const double sent = monotonicSeconds();
        // The service learns of the end from the half-close, while the holder waits for its
        // close; a holder that only closed at its exit would be gone by then.
        ASSERT_TRUE(waitUntil(safetyNetSeconds, [&] {
            const auto c = service->connections();
            return c.size() == 1 && c[0].halfClosed >= 0;
        }));
        std::cout << strsignal(signal) << ": the service saw the end "
                  << service->connections()[0].halfClosed - sent << " s after the signal\n";
        EXPECT_TRUE(holderRuns()) << "the holder ended before the service closed";
        // logind's SIGHUP after its SIGTERM at a session's end, and another TERM, while it
        // waits: it still waits, and ends as it should once the service has closed.
        kill(holder, SIGHUP);
        kill(holder, SIGTERM);
        service->dropAll();
        const int status = waitForHolder(safetyNetSeconds);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(err(), "");
        EXPECT_EQ(service->connections().size(), 1u);
        if (HasFatalFailure()) return;
    }
}

TEST_F(ChildModeHolder, EndsWithinFiveSecondsOfTermWhenTheServiceNeverCloses) {
    struct Case {
        const char* name;
        double answerDelay;  // the service's; an hour is never within the test
    };
    const Case cases[] = {{"answered and held", 0}, {"never answered", 3600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartService();
        service->closeOnHalfClose(false);
        service->delayAnswers(c.answerDelay);
        startHolder();
        ASSERT_TRUE(waitUntil(safetyNetSeconds, [&] { return service->open() == 1; }));
        if (c.answerDelay == 0) {
            ASSERT_TRUE(waitForAnswer(0, "limited"));
        }
        const double sent = monotonicSeconds();
        ASSERT_EQ(kill(holder, SIGTERM), 0);
        const int status = waitForHolder(safetyNetSeconds);
        const double seconds = monotonicSeconds() - sent;
        std::cout << c.name << ": the holder ended " << seconds << " s after SIGTERM\n";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_LT(seconds, holdCloseSeconds + 1.0);
    }
}

TEST_F(ChildModeHolder, RunsOnlyAsTheChildOfItsSessionAndConnectsOnlyThen) {
    const std::string notParent = std::to_string(getppid());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string said;
    };
    const std::string usage = "usage: fennimop-child-mode-hold SOCKET SESSION_PID\n";
    const std::vector<Case> cases{
        {"a pid that is not its parent",
         {socketPath, notParent},
         1,
         "fennimop-child-mode-hold: " + notParent + " is not its parent; it does not run\n"},
        {"no pid", {socketPath}, 2, usage},
        {"a pid that is no number", {socketPath, std::to_string(getpid()) + "x"}, 2, usage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startHolder(c.args);
        const int status = waitForHolder(safetyNetSeconds);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << status;
        EXPECT_EQ(err(), c.said);
        EXPECT_EQ(out(), "");
    }
    EXPECT_TRUE(service->connections().empty()) << "a holder that does not run connected";
}

TEST_F(ChildModeHolder, TakesTheLimitWithinASecondOnceTheServiceGivesItAndSaysSoOnce) {
    const std::string inactive = "refused: session 3 is not active";
    struct Case {
        const char* name;
        int refusals;         // connections answered with refusal and closed
        std::string refusal;  // the line; empty for a close before anything is said
        bool noSocketFirst;   // the service's socket made only once the holder has tried
        bool readerGone;      // the holder's standard output a pipe that nobody reads
        std::string reason;   // what the session's log says of the lack
    };
    const std::vector<Case> cases{
        {"refused as not active three times", 3, inactive, false, false, inactive},
        {"closed three times before it answered", 3, "", false, false,
         "the service closed the connection"},
        {"no socket until the service comes", 0, "", true, false,
         "cannot connect to " + socketPath + ": No such file or directory"},
        {"its first word's reader gone", 1, inactive, false, true, inactive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.reset();
        if (!c.noSocketFirst) {
            restartService();
            service->refuseNext(c.refusals, c.refusal);
        }
        startHolder({}, c.readerGone);
        double given = 0;  // when the service would first give the limit
        if (c.noSocketFirst) {
            ASSERT_TRUE(waitForLog("no SysRq limit")) << err();
            given = monotonicSeconds();
            restartService();
        }
        ASSERT_TRUE(waitForAnswer(static_cast<size_t>(c.refusals), "limited")) << err();
        const auto connections = service->connections();
        ASSERT_EQ(connections.size(), static_cast<size_t>(c.refusals) + 1);
        // Every 0.5 s: no faster, so that a refusal costs the machine next to nothing, and
        // no slower than the design's second.
        for (int i = 1; i <= c.refusals; ++i) {
            const double gap = connections[i].accepted - connections[i - 1].closed;
            EXPECT_GE(gap, holdRetrySeconds * 0.8) << "try " << i;
            if (i == c.refusals) given = connections[i - 1].closed;
        }
        const double seconds = connections.back().accepted - given;
        std::cout << c.name << ": limited " << seconds << " s after the service would give it\n";
        EXPECT_LT(seconds, 1.0);
        ASSERT_TRUE(waitForLog("in force again")) << err();
        EXPECT_EQ(err(), "fennimop-session: no SysRq limit (" + c.reason +
                             "); the Alt+SysRq keys work until it is in force\n"
                             "fennimop-session: the SysRq limit is in force again\n");
        EXPECT_EQ(out(), c.readerGone ? "" : "unlimited\n");
        ASSERT_TRUE(holderRuns());
        kill(holder, SIGTERM);
        const int status = waitForHolder(safetyNetSeconds);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        if (HasFatalFailure()) return;
    }
}

TEST_F(ChildModeHolder, TakesTheLimitAgainAfterALossAndSaysSoOnceForEach) {
    struct Case {
        const char* name;
        std::string line;  // the service's last word on the held connection; none when empty
        std::string reason;
    };
    const Case cases[] = {
        {"the connection dropped", "", "the service closed the connection"},
        {"lost as the service stops", "lost: the service stops", "lost: the service stops"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartService();
        startHolder();
        // Two losses: the second is told as a loss only if the limit taken again after the
        // first counted as in force, silently.
        for (size_t loss = 0; loss < 2; ++loss) {
            ASSERT_TRUE(waitForAnswer(loss, "limited")) << err();
            service->dropAll(c.line);
        }
        ASSERT_TRUE(waitForAnswer(2, "limited")) << err();
        const std::string lost =
            "fennimop-session: the SysRq limit was lost (" + c.reason + "); taking it again\n";
        EXPECT_EQ(err(), lost + lost);
        EXPECT_EQ(out(), "limited\n");
        kill(holder, SIGTERM);
        const int status = waitForHolder(safetyNetSeconds);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

// The installed session on an X server of its own, its SysRq connection made to the test's
// stand-in service.
class ChildModeSession : public ::testing::Test {
  protected:
    void SetUp() override {
        installed = std::make_unique<Installation>();
        ASSERT_TRUE(installed->ok());
        work = makeTempDir("fennimop-child-mode-session");
        service = std::make_unique<StandInService>(work + "/child-mode.socket");
        ASSERT_TRUE(service->ok());
        x = std::make_unique<XSession>(1024, 768, false);
        ASSERT_NE(x->display(), nullptr);
    }
    void TearDown() override {
        session.reset();
        service.reset();
        x.reset();
        run("rm -rf " + shellWord(work));
    }

    void runSession(const std::string& socket) {
        session = std::make_unique<RunningProgram>(
            *x, "env",
            std::vector<std::string>{"FENNIMOP_CHILD_MODE_SOCKET=" + socket, installed->script()});
    }
    // Waits for the service's connection at index; its caller, -1 when none came.
    pid_t waitForConnection(size_t index) const {
        pid_t caller = -1;
        waitUntil(safetyNetSeconds, [&] {
            const auto c = service->connections();
            if (c.size() > index) caller = c[index].pid;
            return c.size() > index;
        });
        return caller;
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
        return session->waitForExit(safetyNetSeconds, status) && WIFEXITED(status)
                   ? WEXITSTATUS(status)
                   : -1;
    }

    std::unique_ptr<Installation> installed;
    std::string work;
    std::unique_ptr<StandInService> service;
    std::unique_ptr<XSession> x;
    std::unique_ptr<RunningProgram> session;
};

TEST_F(ChildModeSession, HoldsTheConnectionForTheSessionsLifeAndEndsItLast) {
    // An answer a second late widens the race between the limit and the session's parts.
    constexpr double answerDelay = 1.0;
    service->delayAnswers(answerDelay);
    service->closeOnHalfClose(false);
    runSession(service->path());
    const pid_t holder = waitForConnection(0);
    ASSERT_GT(holder, 0) << "the session did not connect";
    // The connection is the holder's own, a child of the session script (/proc's names are
    // cut at 15 characters), and no other process has it.
    EXPECT_EQ(commandOf(holder), "fennimop-child-");
    const pid_t script = parentOf(holder);
    EXPECT_EQ(commandOf(script), "fennimop-sessio");
    ASSERT_NE(x->waitForWindow("Fennimop"), 0u) << "no toy";
    EXPECT_EQ(holdersOfSocketOf(holder), 1) << "another process holds the connection";
    // openbox, and the guard and the toy after it, came only once the limit was in force.
    pid_t windowManager = -1;
    for (const pid_t part : childrenOf(script)) {
        if (commandOf(part) == "openbox") windowManager = part;
    }
    ASSERT_GT(windowManager, 0);
    EXPECT_GE(startSeconds(windowManager) - startSeconds(holder), answerDelay - 0.02);
    typeTheParentsSequence();
    // The holder ends last and waits for the service's close: the session is still there
    // until then.
    ASSERT_TRUE(waitUntil(safetyNetSeconds, [&] {
        return service->connections()[0].halfClosed >= 0;
    })) << "the connection outlived the session";
    EXPECT_TRUE(session->alive()) << "the session ended before its SysRq limit did";
    service->dropAll();  // as the service does once the setting is back
    EXPECT_EQ(waitForSessionEnd(), 0);
    EXPECT_EQ(session->capturedStderr(), parentEndedLine);
    EXPECT_FALSE(processExists(holder)) << "the holder outlived the session";
}

TEST_F(ChildModeSession, TheConnectionEndsWithTheScriptKilled) {
    runSession(service->path());
    const pid_t holder = waitForConnection(0);
    ASSERT_GT(holder, 0) << "the session did not connect";
    ASSERT_NE(x->waitForWindow("Fennimop"), 0u) << "no toy";
    const pid_t script = parentOf(holder);
    ASSERT_GT(script, 0);
    EXPECT_EQ(commandOf(script), "fennimop-sessio");
    const std::vector<pid_t> parts = childrenOf(script);
    kill(script, SIGKILL);
    // The holder's parent-death signal: its half-close, then its end once the service closed.
    EXPECT_TRUE(waitUntil(safetyNetSeconds, [&] {
        return service->connections()[0].halfClosed >= 0;
    })) << "the connection outlived the script";
    EXPECT_TRUE(waitUntil(safetyNetSeconds, [&] { return !processExists(holder); }))
        << "the holder outlived the script";
    for (const pid_t part : parts) kill(part, SIGKILL);  // what the script started
}

TEST_F(ChildModeSession, AKilledHolderComesBackAndTakesTheLimitAgain) {
    runSession(service->path());
    const pid_t first = waitForConnection(0);
    ASSERT_GT(first, 0) << "the session did not connect";
    ASSERT_NE(x->waitForWindow("Fennimop"), 0u) << "no toy";
    const pid_t script = parentOf(first);
    ASSERT_TRUE(signalProcess(first, SIGKILL));
    const double killed = monotonicSeconds();
    const pid_t second = waitForConnection(1);
    ASSERT_GT(second, 0) << "no holder came back";
    EXPECT_NE(second, first);
    EXPECT_EQ(parentOf(second), script);
    EXPECT_TRUE(waitUntil(safetyNetSeconds, [&] {
        const auto c = service->connections();
        return c[0].halfClosed >= 0 && c[1].answer == "limited";
    })) << "the killed holder's connection stayed, or the new one has no limit";
    std::cout << "the limit was back " << service->connections()[1].answered - killed
              << " s after the holder was killed\n";
    typeTheParentsSequence();
    EXPECT_EQ(waitForSessionEnd(), 0);
    EXPECT_EQ(session->capturedStderr(),
              "fennimop-session: the SysRq holder ended (status 137); it starts again\n" +
                  parentEndedLine);
}

TEST_F(ChildModeSession, WithoutALimitTheSessionGoesOnAndItsLogSaysWhyOnce) {
    const std::string noSocket = work + "/no-socket";
    const std::string inactive = "refused: session 3 is not active";
    struct Case {
        const char* name;
        bool socket;          // the service there
        std::string refusal;  // its answer to every connection; empty for a close at once
        std::string reason;   // what the log says
    };
    const std::vector<Case> cases{
        {"no socket", false, "", "cannot connect to " + noSocket + ": No such file or directory"},
        {"refused every time", true, inactive, inactive},
        {"closed every time before it answered", true, "", "the service closed the connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.reset();
        service = std::make_unique<StandInService>(work + "/child-mode.socket");
        ASSERT_TRUE(service->ok());
        service->refuseNext(1000000, c.refusal);
        runSession(c.socket ? service->path() : noSocket);
        ASSERT_NE(x->waitForWindow("Fennimop"), 0u) << "no toy";
        // Tried again and again, and told once.
        if (c.socket) {
            EXPECT_TRUE(
                waitUntil(safetyNetSeconds, [&] { return service->connections().size() >= 3; }));
        }
        typeTheParentsSequence();
        EXPECT_EQ(waitForSessionEnd(), 0);
        EXPECT_EQ(session->capturedStdout(), "");
        EXPECT_EQ(session->capturedStderr(),
                  "fennimop-session: no SysRq limit (" + c.reason +
                      "); the Alt+SysRq keys work until it is in force\n" + parentEndedLine);
        session.reset();
        // The toy's window gone before the next session's.
        EXPECT_TRUE(waitUntil(safetyNetSeconds,
                              [&] { return findWindowByTitle(x->display(), "Fennimop") == 0; }));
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
               waitUntil(safetyNetSeconds, [&] { return stat(socket.c_str(), &socketFile) == 0; });
    };
    const auto sysrqValue = [&] { return readFile(sysrq).substr(0, readFile(sysrq).find('\n')); };

    // The way out.
    Activator first;
    ASSERT_TRUE(activate(first, work + "/first.socket"));
    runSession(work + "/first.socket");
    ASSERT_NE(x->waitForWindow("Fennimop"), 0u) << "no toy";
    EXPECT_EQ(sysrqValue(), "16") << "the toy came before the limit: " << readFile(log);
    typeTheParentsSequence();
    EXPECT_EQ(waitForSessionEnd(), 0);
    EXPECT_EQ(sysrqValue(), "438") << "the session ended before its limit did: " << readFile(log);
    session.reset();
    ASSERT_TRUE(waitUntil(safetyNetSeconds,
                          [&] { return findWindowByTitle(x->display(), "Fennimop") == 0; }));

    // The script killed: the value comes back all the same.
    Activator second;
    ASSERT_TRUE(activate(second, work + "/second.socket"));
    runSession(work + "/second.socket");
    ASSERT_NE(x->waitForWindow("Fennimop"), 0u) << "no toy";
    EXPECT_EQ(sysrqValue(), "16") << readFile(log);
    const std::vector<pid_t> parts = childrenOf(session->pid());
    kill(session->pid(), SIGKILL);
    EXPECT_TRUE(waitUntil(safetyNetSeconds, [&] { return sysrqValue() == "438"; }))
        << readFile(log);
    for (const pid_t part : parts) kill(part, SIGKILL);  // what the script started
}
