// The child-proof session's life from start to end: the installed fennimop-session on an X
// server of its own, with a stand-in for systemd-inhibit first on PATH, a toy that crashes,
// hangs or will not close, a guard slow to get ready, a temporary folder with a space. Its
// SysRq connection is child_mode_test's.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/installed_session.h"
#include "support/x_session.h"

namespace {

constexpr int screenWidth = 1024;
constexpr int screenHeight = 768;

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// The name of what a process runs: its program's file name, or its script's where a shell
// runs one (a stand-in written as a script among them).
std::string processName(pid_t pid) {
    const std::string commandLine = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    std::istringstream in(commandLine);
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg.substr(arg.rfind('/') + 1));
    if (args.empty()) return "";
    if ((args[0] == "sh" || args[0] == "bash") && args.size() > 1) return args[1];
    return args[0];
}

// The first process below root (root itself included) that runs name; -1 when none does.
pid_t findProcess(pid_t root, const std::string& name) {
    if (processName(root) == name) return root;
    for (const pid_t child : childrenOf(root)) {
        const pid_t found = findProcess(child, name);
        if (found > 0) return found;
    }
    return -1;
}

// Puts a script in place of an installed program; the program stays beside it as
// <program>.real.
void replaceInstalled(const std::string& program, const std::string& text) {
    ASSERT_EQ(rename(program.c_str(), (program + ".real").c_str()), 0) << program;
    writeExecutable(program, text);
}

}  // namespace

class SessionLifecycle : public ::testing::Test {
  protected:
    void SetUp() override {
        bin = makeTempDir("fennimop-lifecycle-bin");
        ASSERT_FALSE(bin.empty());
        installed = std::make_unique<Installation>();
        ASSERT_TRUE(installed->ok()) << "cmake --install failed";
        // systemd-inhibit holds its "lock" as the real one does, as the parent of the session
        // that it runs, until that session ends.
        writeExecutable(bin + "/systemd-inhibit",
                        "#!/bin/sh\n"
                        "[ \"$1\" = --list ] && exit 0\n"
                        "while [ \"${1#--}\" != \"$1\" ]; do shift; done\n"
                        "\"$@\"\n"
                        "status=$?\n"
                        "exit $status\n");
        x = std::make_unique<XSession>(screenWidth, screenHeight, false);
        ASSERT_NE(x->display(), nullptr);
    }
    void TearDown() override {
        session.reset();
        x.reset();
        run("rm -rf " + shellWord(bin));
    }

    // Starts the session with the stand-ins first on PATH and no SysRq socket, unless the
    // environment says otherwise; env(1) puts the settings in front.
    void runSession(const std::vector<std::string>& environment = {}) {
        std::vector<std::string> args{"PATH=" + bin + ":" + std::getenv("PATH"),
                                      "FENNIMOP_CHILD_MODE_SOCKET=" + bin + "/no-socket"};
        args.insert(args.end(), environment.begin(), environment.end());
        args.push_back(installed->script());
        started = monotonicSeconds();
        session = std::make_unique<RunningProgram>(*x, "env", args);
    }

    // The session's processes, found below the session's first process (the stand-in of
    // systemd-inhibit, which runs the script).
    pid_t sessionProcess(const std::string& name) const {
        return findProcess(session->pid(), name);
    }
    pid_t toyPid() const { return sessionProcess("fennimop"); }

    // Waits for a toy whose pid is not before, and for its window full screen and focused.
    pid_t waitForToy(pid_t before = -1) {
        pid_t toy = -1;
        EXPECT_TRUE(waitUntil(10.0 * timeoutScale(), [&] {
            toy = toyPid();
            return toy > 0 && toy != before;
        })) << "no new toy";
        window = x->waitForWindow("Fennimop", 10.0);
        EXPECT_NE(window, 0u) << "no window titled Fennimop";
        EXPECT_TRUE(waitUntil(10.0 * timeoutScale(), [&] {
            int width = 0;
            int height = 0;
            x->windowSize(window, width, height);
            return width == screenWidth && height == screenHeight && x->hasFocus(window);
        })) << "the toy's window is not full screen and focused";
        return toy;
    }

    void chord(const std::vector<unsigned long>& keysyms) const {
        for (const unsigned long k : keysyms) x->pressKey(k);
        for (auto k = keysyms.rbegin(); k != keysyms.rend(); ++k) x->releaseKey(*k);
    }
    // Types the parent's sequence at a hand's pace; the time of its last key.
    double typeTheParentsSequence() const {
        for (size_t step = 0; step + 1 < parentSequence.size(); ++step) {
            chord(parentSequence[step]);
            x->sleepSeconds(0.3);
        }
        chord(parentSequence.back());
        return monotonicSeconds();
    }

    // Waits for the session to end; its wait status, or -1 when it did not within the timeout.
    int waitForSessionEnd(double timeoutSeconds) {
        int status = 0;
        return session->waitForExit(timeoutSeconds, status) ? status : -1;
    }
    // The session ended with this exit status, within the timeout, and nothing of it is left:
    // no process of its process group, no window manager on the server.
    void expectEndedWith(int exitStatus, double timeoutSeconds = 10.0) {
        const int status = waitForSessionEnd(timeoutSeconds);
        ASSERT_NE(status, -1) << "the session still runs";
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), exitStatus);
        EXPECT_EQ(kill(-session->pid(), 0), -1) << "a process of the session is left";
        Display* d = x->display();
        EXPECT_EQ(XGetSelectionOwner(d, XInternAtom(d, "WM_S0", False)), 0u)
            << "a window manager still runs";
    }

    std::string bin;  // the stand-ins, first on the session's PATH
    std::unique_ptr<Installation> installed;
    std::unique_ptr<XSession> x;
    std::unique_ptr<RunningProgram> session;
    Window window = 0;
    double started = 0;
};

TEST_F(SessionLifecycle, ACrashedToyComesBackWithTheSameServerLockAndGuard) {
    // The toy as installed for crashes by a signal; for a non-zero status, a stand-in around
    // it that ends with 3 when the toy ends.
    struct Crash {
        const char* name;
        int signal;         // sent to the toy
        bool exitsNonZero;  // the stand-in in the toy's place
    };
    const Crash crashes[] = {
        {"SIGSEGV", SIGSEGV, false},
        {"SIGABRT", SIGABRT, false},
        {"status 3", SIGTERM, true},
    };
    for (const Crash& crash : crashes) {
        SCOPED_TRACE(crash.name);
        if (crash.exitsNonZero) {
            replaceInstalled(installed->program(), "#!/bin/sh\n\"$0.real\" \"$@\"\nexit 3\n");
        }
        runSession();
        pid_t toy = waitForToy();
        ASSERT_FALSE(HasFatalFailure());
        const pid_t lock = session->pid();
        const pid_t script = sessionProcess("fennimop-session");
        const pid_t guard = sessionProcess("fennimop-session-guard");
        const pid_t windowManager = sessionProcess("openbox");
        ASSERT_GT(script, 0);
        ASSERT_GT(guard, 0);
        ASSERT_GT(windowManager, 0);
        for (int time = 0; time < 2; ++time) {
            // The program itself, also inside the stand-in.
            const pid_t program = crash.exitsNonZero ? findProcess(toy, "fennimop.real") : toy;
            ASSERT_GT(program, 0);
            kill(program, crash.signal);
            toy = waitForToy(toy);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(session->alive());
            EXPECT_EQ(sessionProcess("systemd-inhibit"), lock) << "the lock was let go";
            EXPECT_EQ(sessionProcess("fennimop-session"), script);
            EXPECT_EQ(sessionProcess("fennimop-session-guard"), guard);
            EXPECT_EQ(sessionProcess("openbox"), windowManager);
        }
        typeTheParentsSequence();
        expectEndedWith(0);
        if (HasFatalFailure()) return;
    }
}

TEST_F(SessionLifecycle, ACrashLoopEndsTheSessionWithTheToysStatusAndOneLine) {
    // A toy that fails at once, every time.
    replaceInstalled(installed->program(), "#!/bin/sh\nexit 3\n");
    runSession();
    expectEndedWith(3);
    EXPECT_EQ(session->capturedStderr(),
              "fennimop-session: fennimop ended 5 times within 60 seconds, the last time with "
              "status 3\n");
    EXPECT_EQ(session->capturedStdout(), "");
}

TEST_F(SessionLifecycle, TheToysWindowClosedEndsTheSessionWithZero) {
    runSession();
    const pid_t toy = waitForToy();
    ASSERT_FALSE(HasFatalFailure());
    x->closeThroughWindowManager(window);
    expectEndedWith(0);
    EXPECT_EQ(kill(toy, 0), -1);
    EXPECT_EQ(session->capturedStderr(), "");
}

TEST_F(SessionLifecycle, TheWayOutEndsTheSessionWhateverTheToyDoes) {
    struct Toy {
        const char* name;
        std::string program;  // in the toy's place; empty for the toy itself
        bool hasWindow;
    };
    const Toy toys[] = {
        {"the toy stopped by SIGSTOP", "", true},
        {"a client that ignores WM_DELETE_WINDOW and SIGTERM", FENNIMOP_STUBBORN_CLIENT, true},
        {"a toy with no window yet that ignores SIGTERM",
         "#!/bin/bash\ntrap '' TERM\nexec -a fennimop sleep 600\n", false},
    };
    for (const Toy& stand : toys) {
        SCOPED_TRACE(stand.name);
        installed.reset();
        installed = std::make_unique<Installation>();
        ASSERT_TRUE(installed->ok());
        if (stand.program.rfind("#!", 0) == 0) {
            replaceInstalled(installed->program(), stand.program);
        } else if (!stand.program.empty()) {
            ASSERT_EQ(run("cp " + shellWord(stand.program) + " " + shellWord(installed->program())),
                      0);
        }
        runSession();
        pid_t toy = -1;
        if (stand.hasWindow) {
            toy = waitForToy();
        } else {
            // The toy starts once the guard watches the keys.
            EXPECT_TRUE(waitUntil(10.0, [&] { return (toy = toyPid()) > 0; }));
        }
        ASSERT_FALSE(HasFatalFailure());
        if (stand.program.empty()) kill(toy, SIGSTOP);
        const double lastKey = typeTheParentsSequence();
        expectEndedWith(0);
        std::cout << stand.name << ": the session ended " << monotonicSeconds() - lastKey
                  << " s after the parent's last key\n";
        EXPECT_EQ(kill(toy, 0), -1) << "the toy still runs";
        EXPECT_EQ(session->capturedStderr(), parentEndedLine);
        if (HasFatalFailure()) return;
    }
}

TEST_F(SessionLifecycle, NoToyBeforeTheGuardIsReadyHoweverSlowItIs) {
    // A guard that takes two seconds to start, and says where its ready file is.
    const std::string readyNamed = bin + "/ready-file";
    replaceInstalled(installed->guard(), "#!/bin/sh\nprintf '%s' \"$2\" >" + shellWord(readyNamed) +
                                             "\nsleep 2\nexec \"$0.real\" \"$@\"\n");
    runSession();
    // Looked at as often as the server answers, until the toy's window is there.
    Window toyWindow = 0;
    bool readyFirst = false;
    ASSERT_TRUE(waitUntil(15.0 * timeoutScale(), [&] {
        toyWindow = findWindowByTitle(x->display(), "Fennimop");
        const std::string ready = readFile(readyNamed);
        readyFirst = !ready.empty() && exists(ready);
        return toyWindow != 0;
    })) << "no toy";
    EXPECT_TRUE(readyFirst) << "the toy's window came before the guard was ready";
    EXPECT_GE(monotonicSeconds() - started, 2.0);
    waitForToy();
    typeTheParentsSequence();
    expectEndedWith(0);
}

TEST_F(SessionLifecycle, RunsFromAndInFoldersWithSpacesInTheirPaths) {
    const std::string parent = makeTempDir("fennimop lifecycle");
    ASSERT_FALSE(parent.empty());
    const std::string temporary = parent + "/a 'quoted' $HOME folder";
    ASSERT_EQ(mkdir(temporary.c_str(), 0700), 0);
    installed.reset();
    installed = std::make_unique<Installation>(parent);
    ASSERT_TRUE(installed->ok());
    runSession({"TMPDIR=" + temporary});
    waitForToy();
    ASSERT_FALSE(HasFatalFailure());
    typeTheParentsSequence();
    expectEndedWith(0);
    EXPECT_EQ(session->capturedStderr(), parentEndedLine);
    installed.reset();
    // The session's temporary folder went with it.
    EXPECT_EQ(run("rmdir " + shellWord(temporary) + " " + shellWord(parent)), 0);
}
