// The child-proof session as a package installs it, for the session tests: the build put in
// place with `cmake --install` under a prefix of the test's own, and the small shell and
// process helpers that tests of an installed script need.
#pragma once

#include <X11/keysym.h>
#include <sys/types.h>

#include <string>
#include <vector>

// The parent's way out, by keysym: Ctrl+Alt+Shift+Q, then U, I and T.
const std::vector<std::vector<unsigned long>> parentSequence{
    {XK_Control_L, XK_Alt_L, XK_Shift_L, XK_q}, {XK_u}, {XK_i}, {XK_t}};
// What the guard writes when the parent's sequence has ended the session.
const std::string parentEndedLine = "fennimop-session-guard: the parent ended the session\n";

// The environment entries under which a toy built with the sanitizers dies of a signal that a
// test sends it (SIGSEGV) as any program does: no sanitizer's report on the session's log.
std::vector<std::string> plainCrashes();

// What a shell command prints on stdout.
std::string outputOf(const std::string& command);
// Runs a shell command to its end; its exit status, or -1 when it did not exit.
int run(const std::string& command);
// A file of the given text that may be run.
void writeExecutable(const std::string& path, const std::string& text);
// A new directory named stem-XXXXXX (stem may be a path); empty when it cannot be made.
std::string makeTempDir(const std::string& stem);
// A path as one word of a shell command, in single quotes.
std::string shellWord(const std::string& path);
// Sends a signal to the one process pid names; false, with nothing sent, for a pid of 0 or
// less, which a search that found nothing gives and which kill(2) takes as a process group or
// as every process there is.
bool signalProcess(pid_t pid, int signal);
// Whether the one process pid names is there (a zombie among them); false for 0 or less.
bool processExists(pid_t pid);
// The process ids of a process's children.
std::vector<pid_t> childrenOf(pid_t pid);
// The live processes whose environment holds the assignment NAME=value, wherever they are in
// the process tree: a session's processes, marked by a variable that its tests put in its
// environment, also those that left its process group or lost their parent.
std::vector<pid_t> processesWithEnvironment(const std::string& assignment);

// The build installed under a new prefix below parent, whose name has a space in it as a
// user's folder may; the test may change what is there (a stand-in for the toy or the
// guard). Removed with the object.
class Installation {
  public:
    explicit Installation(const std::string& parent = "/tmp");
    ~Installation();
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    bool ok() const { return ok_; }
    std::string script() const;
    std::string program() const;
    std::string profile() const;
    std::string guard() const;
    std::string childMode() const;

  private:
    std::string prefix_;
    bool ok_ = false;
};
