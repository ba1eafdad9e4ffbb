// The child-proof session's life from start to end: the installed fennimop-session on an X
// server of its own, with stand-ins for the system's tools first on PATH (systemd-inhibit,
// a slowed setsid, an openbox that starts once), a toy that crashes, hangs, records the
// signals it gets or will not close, a guard slow to get ready or that starts once, a crash
// window set short, the script killed at any moment, a temporary folder with a space. Its
// SysRq limit comes from a stand-in service and is child_mode_test's subject.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/installed_session.h"
#include "support/stand_in_service.h"
#include "support/x_session.h"

namespace {

constexpr int screenWidth = 1024;
constexpr int screenHeight = 768;

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// The name of what a process runs: its program's file name, or its script's where a shell or
// Python runs one (a stand-in written as a script among them).
std::string processName(pid_t pid) {
    const std::string commandLine = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    std::istringstream in(commandLine);
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg.substr(arg.rfind('/') + 1));
    if (args.empty()) return "";
    const bool interpreter = args[0] == "sh" || args[0] == "bash" || args[0] == "python3";
    if (interpreter && args.size() > 1) return args[1];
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

// Whether a process sleeps in wait(2), as the script does in its loop once it has noted the
// pids of the parts it started.
bool waitingForChildren(pid_t pid) {
    return readFile("/proc/" + std::to_string(pid) + "/wchan") == "do_wait";
}

// Puts a script in place of an installed program; the program stays beside it as
// <program>.real.
void replaceInstalled(const std::string& program, const std::string& text) {
    ASSERT_EQ(rename(program.c_str(), (program + ".real").c_str()), 0) << program;
    writeExecutable(program, text);
}

// The session's line when the toy crashed too often: the crashes counted, the window and the
// pause in seconds, the last crash's status.
std::string backOffLine(int crashes, int window, int status) {
    return "fennimop-session: fennimop ended " + std::to_string(crashes) + " times within " +
           std::to_string(window) + " seconds, the last time with status " +
           std::to_string(status) + "; it starts again in " + std::to_string(window) + " seconds\n";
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
        // Like the real one it ends with 1 when its command ends by a signal.
        writeExecutable(bin + "/systemd-inhibit",
                        "#!/usr/bin/python3\n"
                        "import os, sys\n"
                        "args = sys.argv[1:]\n"
                        "if args == ['--list']: sys.exit(0)\n"
                        "while args[0].startswith('--'): args.pop(0)\n"
                        "pid = os.fork()\n"
                        "if pid == 0: os.execvp(args[0], args)\n"
                        "status = os.waitpid(pid, 0)[1]\n"
                        "sys.exit(os.WEXITSTATUS(status) if os.WIFEXITED(status) else 1)\n");
        service = std::make_unique<StandInService>(bin + "/child-mode.socket");
        ASSERT_TRUE(service->ok());
        x = std::make_unique<XSession>(screenWidth, screenHeight, false);
        ASSERT_NE(x->display(), nullptr);
    }
    void TearDown() override {
        session.reset();
        service.reset();
        x.reset();
        run("rm -rf " + shellWord(bin));
    }

    // Starts the session with the stand-ins first on PATH and the SysRq limit from the
    // stand-in service, unless the environment says otherwise, every process of it marked;
    // env(1) puts the settings in front.
    void runSession(const std::vector<std::string>& environment = {}) {
        static int runs = 0;
        mark =
            "FENNIMOP_SESSION_TEST_RUN=" + std::to_string(getpid()) + "-" + std::to_string(++runs);
        std::vector<std::string> args{"PATH=" + bin + ":" + std::getenv("PATH"),
                                      "FENNIMOP_CHILD_MODE_SOCKET=" + service->path(), mark};
        const std::vector<std::string> crashes = plainCrashes();
        args.insert(args.end(), crashes.begin(), crashes.end());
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
        EXPECT_TRUE(waitUntil(safetyNetSeconds * timeoutScale(), [&] {
            toy = toyPid();
            return toy > 0 && toy != before;
        })) << "no new toy";
        window = x->waitForWindow("Fennimop", safetyNetSeconds);
        EXPECT_NE(window, 0u) << "no window titled Fennimop";
        EXPECT_TRUE(waitUntil(safetyNetSeconds * timeoutScale(), [&] {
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

    // Waits for the session to end; its wait status, or -1 when it did not.
    int waitForSessionEnd() {
        int status = 0;
        return session->waitForExit(safetyNetSeconds, status) ? status : -1;
    }
    // The session ended with this exit status, and nothing of it is left.
    void expectEndedWith(int exitStatus) {
        const int status = waitForSessionEnd();
        ASSERT_NE(status, -1) << "the session still runs";
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), exitStatus);
        expectNothingLeft();
    }
    // Waits until no process of the session is left, wherever it is (its own process group
    // or another, its parent gone), then until the server has no window manager and no toy's
    // window; the seconds until the processes were gone.
    double expectNothingLeft() {
        const double start = monotonicSeconds();
        std::vector<pid_t> left;
        EXPECT_TRUE(waitUntil(safetyNetSeconds,
                              [&] {
                                  left = processesWithEnvironment(mark);
                                  return left.empty();
                              }))
            << "a process of the session is left: " << (left.empty() ? "" : processName(left[0]));
        const double seconds = monotonicSeconds() - start;
        Display* d = x->display();
        EXPECT_TRUE(waitUntil(safetyNetSeconds, [&] {
            return XGetSelectionOwner(d, XInternAtom(d, "WM_S0", False)) == 0;
        })) << "a window manager still runs";
        EXPECT_TRUE(waitUntil(safetyNetSeconds, [&] {
            return findWindowByTitle(d, "Fennimop") == 0;
        })) << "the toy's window is still there";
        return seconds;
    }
    // Waits until the session has written text to its log.
    bool waitForLog(const std::string& text) const {
        return waitUntil(safetyNetSeconds * timeoutScale(),
                         [&] { return session->capturedStderr().find(text) != std::string::npos; });
    }

    std::string bin;  // the stand-ins, first on the session's PATH
    std::unique_ptr<Installation> installed;
    std::unique_ptr<StandInService> service;  // the SysRq limit, in force for every session
    std::unique_ptr<XSession> x;
    std::unique_ptr<RunningProgram> session;
    std::string mark;  // NAME=value in the environment of every process of the session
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
            // sh's own word on the toy's end ("Terminated") is the stand-in's, not the session's.
            replaceInstalled(installed->program(),
                             "#!/bin/sh\nexec 2>/dev/null\n\"$0.real\" \"$@\"\nexit 3\n");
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
            ASSERT_TRUE(signalProcess(program, crash.signal));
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
        // A crash is no fault of the session's: no line of its own, and none of bash's
        // ("Segmentation fault", with no writer's name).
        EXPECT_EQ(session->capturedStderr(), parentEndedLine);
        if (HasFatalFailure()) return;
    }
}

TEST_F(SessionLifecycle, ACrashLoopBacksOffOnTheBareScreenThenTheToyComesBack) {
    // A toy that fails at once, every time, and counts its starts; a crash window of 3 s.
    const std::string starts = bin + "/starts";
    replaceInstalled(installed->program(), "#!/bin/sh\necho >>" + shellWord(starts) + "\nexit 3\n");
    constexpr int crashWindow = 3;
    runSession({"FENNIMOP_SESSION_CRASH_WINDOW=" + std::to_string(crashWindow)});
    const auto startCount = [&] {
        const std::string text = readFile(starts);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    };
    // The fifth crash within the window: a pause on openbox's bare root window, the guard
    // still there.
    ASSERT_TRUE(waitForLog(backOffLine(5, crashWindow, 3))) << session->capturedStderr();
    const double pauseSeen = monotonicSeconds();
    EXPECT_EQ(startCount(), 5);
    const pid_t guard = sessionProcess("fennimop-session-guard");
    EXPECT_GT(guard, 0);
    EXPECT_EQ(toyPid(), -1);
    EXPECT_EQ(findWindowByTitle(x->display(), "Fennimop"), 0u);
    Display* d = x->display();
    EXPECT_NE(XGetSelectionOwner(d, XInternAtom(d, "WM_S0", False)), 0u) << "no openbox";
    // Then the toy again, with the five crashes forgotten: five more starts before the next
    // pause.
    ASSERT_TRUE(waitUntil(safetyNetSeconds, [&] { return startCount() > 5; }));
    const double pauseSeconds = monotonicSeconds() - pauseSeen;
    std::cout << "the toy came back " << pauseSeconds << " s after the session said it paused\n";
    EXPECT_GE(pauseSeconds, crashWindow - 0.5);
    ASSERT_TRUE(waitUntil(safetyNetSeconds * timeoutScale(), [&] {
        const std::string said = session->capturedStderr();
        return said == backOffLine(5, crashWindow, 3) + backOffLine(5, crashWindow, 3);
    })) << session->capturedStderr();
    // Five at least: on a loaded machine some may come later than the window.
    EXPECT_GE(startCount(), 10);
    // The way out still works, during a pause, with the same guard.
    EXPECT_EQ(sessionProcess("fennimop-session-guard"), guard);
    typeTheParentsSequence();
    expectEndedWith(0);
    EXPECT_EQ(session->capturedStderr(),
              backOffLine(5, crashWindow, 3) + backOffLine(5, crashWindow, 3) + parentEndedLine);
    EXPECT_EQ(session->capturedStdout(), "");
}

TEST_F(SessionLifecycle, ACrashAsOldAsTheCrashWindowNoLongerCounts) {
    // With a window of 0 s every crash is as old as the window when it is counted: a toy that
    // fails at once, again and again, never makes the session pause.
    const std::string starts = bin + "/starts";
    replaceInstalled(installed->program(), "#!/bin/sh\necho >>" + shellWord(starts) + "\nexit 3\n");
    runSession({"FENNIMOP_SESSION_CRASH_WINDOW=0"});
    EXPECT_TRUE(waitUntil(safetyNetSeconds * timeoutScale(), [&] {
        return readFile(starts).size() >= 50;
    })) << "the toy stopped coming back";
    EXPECT_EQ(session->capturedStderr(), "");
    typeTheParentsSequence();
    expectEndedWith(0);
    EXPECT_EQ(session->capturedStderr(), parentEndedLine);
}

TEST_F(SessionLifecycle, ACrashWindowThatIsNoNumberIsRefused) {
    runSession({"FENNIMOP_SESSION_CRASH_WINDOW=1m"});
    expectEndedWith(1);
    EXPECT_EQ(session->capturedStderr(),
              "fennimop-session: FENNIMOP_SESSION_CRASH_WINDOW is not a number of seconds: 1m\n");
}

TEST_F(SessionLifecycle, TheToysWindowClosedEndsTheSessionWithZero) {
    runSession();
    const pid_t toy = waitForToy();
    ASSERT_FALSE(HasFatalFailure());
    x->closeThroughWindowManager(window);
    expectEndedWith(0);
    EXPECT_FALSE(processExists(toy));
    EXPECT_EQ(session->capturedStderr(), "");
}

TEST_F(SessionLifecycle, TheWayOutEndsTheSessionWhateverTheToyDoes) {
    // What a stand-in writes to its record: once it takes TERM, and when TERM came.
    const std::string record = bin + "/record";
    const std::string recordsTerm = "#!/bin/bash\ntrap 'echo TERM >>" + shellWord(record) +
                                    "; exit 0' TERM\necho started >>" + shellWord(record) +
                                    "\nsleep 600 &\nwait $!\n";
    struct Toy {
        const char* name;
        std::string program;  // in the toy's place; empty for the toy itself
        bool hasWindow;
        bool stopped;        // by SIGSTOP before the way out
        std::string record;  // what the stand-in wrote at the end
    };
    const Toy toys[] = {
        {"the toy stopped by SIGSTOP", "", true, true, ""},
        {"a client that ignores WM_DELETE_WINDOW and SIGTERM", FENNIMOP_STUBBORN_CLIENT, true,
         false, ""},
        {"a toy with no window yet that ignores SIGTERM",
         "#!/bin/bash\ntrap '' TERM\nexec -a fennimop sleep 600\n", false, false, ""},
        // TERM waits while the toy is stopped: CONT lets it come.
        {"a toy stopped by SIGSTOP that ends on SIGTERM", recordsTerm, false, true,
         "started\nTERM\n"},
    };
    for (const Toy& stand : toys) {
        SCOPED_TRACE(stand.name);
        installed.reset();
        installed = std::make_unique<Installation>();
        ASSERT_TRUE(installed->ok());
        unlink(record.c_str());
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
            EXPECT_TRUE(waitUntil(safetyNetSeconds, [&] { return (toy = toyPid()) > 0; }));
            if (!stand.record.empty()) {
                EXPECT_TRUE(waitUntil(safetyNetSeconds, [&] { return !readFile(record).empty(); }));
            }
        }
        ASSERT_FALSE(HasFatalFailure());
        if (stand.stopped) signalProcess(toy, SIGSTOP);
        const double lastKey = typeTheParentsSequence();
        expectEndedWith(0);
        std::cout << stand.name << ": the session ended " << monotonicSeconds() - lastKey
                  << " s after the parent's last key\n";
        EXPECT_FALSE(processExists(toy)) << "the toy still runs";
        EXPECT_EQ(readFile(record), stand.record);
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
    ASSERT_TRUE(waitUntil(safetyNetSeconds * timeoutScale(), [&] {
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

TEST_F(SessionLifecycle, APartThatCannotStartAgainEndsTheSessionWithOneLine) {
    // openbox (a stand-in first on PATH) and the guard start once; a second start fails, as
    // where the X server is gone.
    const std::string once = "#!/bin/bash\n[ -e \"$0.started\" ] && exit 1\ntouch \"$0.started\"\n";
    writeExecutable(bin + "/openbox", once + "exec /usr/bin/openbox \"$@\"\n");
    replaceInstalled(installed->guard(), once + "exec -a \"$0\" \"$0.real\" \"$@\"\n");
    struct Part {
        const char* name;
        std::string started;  // the stand-in's mark of its first start
        std::string lines;    // what the session says
    };
    const Part parts[] = {
        {"openbox", bin + "/openbox.started",
         "fennimop-session: openbox ended (status 137); it starts again\n"
         "fennimop-session: openbox could not start on " +
             x->displayName() + " (is a session or window manager running there already?): \n"},
        {"fennimop-session-guard", installed->guard() + ".started",
         "fennimop-session: the session guard ended (status 137); it starts again\n"
         "fennimop-session: the session guard could not start on " +
             x->displayName() + "\n"},
    };
    for (const Part& part : parts) {
        SCOPED_TRACE(part.name);
        unlink(parts[0].started.c_str());
        unlink(parts[1].started.c_str());
        runSession();
        const pid_t toy = waitForToy();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(signalProcess(sessionProcess(part.name), SIGKILL));
        expectEndedWith(1);
        EXPECT_FALSE(processExists(toy)) << "the toy still runs";
        EXPECT_EQ(session->capturedStderr(), part.lines);
        if (HasFatalFailure()) return;
    }
}

TEST_F(SessionLifecycle, NothingOfTheSessionOutlivesItsScriptKilledAtAnyMoment) {
    // A setsid that waits until the test lets it go on (or 20 s), having written that it waits:
    // the toy's start held before it has a process group of its own.
    const std::string gate = bin + "/gate";
    const std::string waiting = bin + "/setsid-waiting";
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    const std::string slowSetsid = "#!/bin/bash\necho >>" + shellWord(waiting) +
                                   "\nread -rt 20 <>" + shellWord(gate) +
                                   "\nexec /usr/bin/setsid \"$@\"\n";
    // A setpriv that holds the toy's start the same way before the toy's death signal is set:
    // once the script is gone, the part must not start at all.
    const std::string slowSetpriv =
        "#!/bin/bash\nfor a; do\n  if [[ $a == setsid ]]; then\n"
        "    echo >>" +
        shellWord(waiting) + "\n    read -rt 20 <>" + shellWord(gate) +
        "\n  fi\ndone\nexec /usr/bin/setpriv \"$@\"\n";
    const std::string crashing = "#!/bin/sh\nexit 3\n";
    const std::string toyStarted = bin + "/toy-started";
    const std::string recordsItsStart =
        "#!/bin/sh\necho >>" + shellWord(toyStarted) + "\nexec sleep 600\n";
    struct Moment {
        const char* name;
        std::string toy;      // in the toy's place; empty for the toy itself
        std::string setsid;   // first on PATH; empty for the system's
        std::string setpriv;  // first on PATH; empty for the system's
        std::string log;      // what the session has written at that moment
    };
    const Moment moments[] = {
        {"the toy up", "", "", "", ""},
        {"a pause after a crash loop", crashing, "", "", backOffLine(5, 60, 3)},
        {"the toy on its way to a process group of its own", "", slowSetsid, "", ""},
        {"the toy on its way to its death signal", recordsItsStart, "", slowSetpriv, ""},
    };
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.name);
        installed.reset();
        installed = std::make_unique<Installation>();
        ASSERT_TRUE(installed->ok());
        if (!moment.toy.empty()) replaceInstalled(installed->program(), moment.toy);
        unlink((bin + "/setsid").c_str());
        if (!moment.setsid.empty()) writeExecutable(bin + "/setsid", moment.setsid);
        unlink((bin + "/setpriv").c_str());
        if (!moment.setpriv.empty()) writeExecutable(bin + "/setpriv", moment.setpriv);
        unlink(waiting.c_str());
        runSession();
        if (!moment.log.empty()) {
            ASSERT_TRUE(waitForLog(moment.log)) << session->capturedStderr();
        } else if (!moment.setsid.empty() || !moment.setpriv.empty()) {
            ASSERT_TRUE(waitUntil(safetyNetSeconds, [&] { return exists(waiting); }));
        } else {
            waitForToy();
        }
        ASSERT_FALSE(HasFatalFailure());
        const pid_t script = sessionProcess("fennimop-session");
        ASSERT_GT(script, 0);
        ASSERT_GE(processesWithEnvironment(mark).size(), 4u) << "the script, openbox, the guard"
                                                                " and the toy or the pause";
        ASSERT_TRUE(signalProcess(script, SIGKILL));
        // The held setpriv goes on once its parent is gone (a zombie's environment reads
        // empty), not while the kill is still on its way: its part must end without starting.
        if (!moment.setpriv.empty()) {
            ASSERT_TRUE(waitUntil(safetyNetSeconds, [&] {
                const std::vector<pid_t> live = processesWithEnvironment(mark);
                return std::find(live.begin(), live.end(), script) == live.end();
            })) << "the script outlived its SIGKILL";
            std::ofstream(gate) << "go\n";
        }
        // The display manager gets 128 + 9, never the 1 that SDDM takes for a failed login.
        const int status = waitForSessionEnd();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL) << status;
        const double seconds = expectNothingLeft();
        std::cout << moment.name << ": nothing of the session left " << seconds
                  << " s after its script was killed\n";
        EXPECT_FALSE(exists(toyStarted)) << "the toy started after its session was gone";
        EXPECT_EQ(session->capturedStderr(), moment.log);
        if (HasFatalFailure()) return;
    }
}

TEST_F(SessionLifecycle, HupIntOrTermEndsItWith128PlusTheSignalOnTheLoginsPath) {
    // The script under systemd-inhibit's stand-in and the shell that passes its status on, as
    // at a real login, where that shell runs it as a background job.
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        runSession();
        waitForToy();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(signalProcess(sessionProcess("fennimop-session"), signal));
        expectEndedWith(128 + signal);
        EXPECT_EQ(session->capturedStderr(), "");
        if (HasFatalFailure()) return;
    }
}

TEST_F(SessionLifecycle, ATermBeforeTheToyLeadsAProcessGroupStillEndsIt) {
    // setsid held before it made the toy a group's leader, as when the session ends right
    // after a crash: the cleanup finds no group, and ends the process by its pid.
    const std::string gate = bin + "/gate";
    const std::string record = bin + "/record";
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    writeExecutable(bin + "/setsid", "#!/bin/bash\ntrap 'echo TERM >>" + shellWord(record) +
                                         "; exit 143' TERM\necho waiting >>" + shellWord(record) +
                                         "\nread -rt 20 <>" + shellWord(gate) +
                                         "\nexec /usr/bin/setsid \"$@\"\n");
    runSession();
    ASSERT_TRUE(waitUntil(safetyNetSeconds, [&] { return readFile(record) == "waiting\n"; }));
    // A TERM between the toy's fork and the script noting its pid would find no toy to end.
    const pid_t script = sessionProcess("fennimop-session");
    ASSERT_TRUE(waitUntil(safetyNetSeconds, [&] { return waitingForChildren(script); }));
    ASSERT_TRUE(signalProcess(script, SIGTERM));
    expectEndedWith(128 + SIGTERM);
    EXPECT_EQ(readFile(record), "waiting\nTERM\n") << "the toy's start did not get TERM";
    EXPECT_EQ(session->capturedStderr(), "");
}

TEST_F(SessionLifecycle, ASecondTermDuringTheCleanupLetsItFinish) {
    // A toy that takes TERM without ending: the cleanup gives it 2 s before KILL, and a second
    // TERM comes in that time. The cleanup still ends every part and removes its folder.
    const std::string record = bin + "/record";
    replaceInstalled(installed->program(), "#!/bin/bash\ntrap 'echo TERM >>" + shellWord(record) +
                                               "' TERM\necho started >>" + shellWord(record) +
                                               "\nwhile :; do sleep 600 & wait $!; done\n");
    const std::string temporary = makeTempDir(bin + "/tmp");
    ASSERT_FALSE(temporary.empty());
    runSession({"TMPDIR=" + temporary});
    ASSERT_TRUE(waitUntil(safetyNetSeconds, [&] { return readFile(record) == "started\n"; }));
    const pid_t script = sessionProcess("fennimop-session");
    ASSERT_TRUE(signalProcess(script, SIGTERM));
    ASSERT_TRUE(waitUntil(safetyNetSeconds, [&] { return readFile(record) == "started\nTERM\n"; }));
    ASSERT_TRUE(signalProcess(script, SIGTERM));
    expectEndedWith(128 + SIGTERM);
    EXPECT_EQ(run("rmdir " + shellWord(temporary)), 0) << "the session's folder is left";
    EXPECT_EQ(session->capturedStderr(), "");
}
