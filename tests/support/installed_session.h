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
// The process ids of a process's children.
std::vector<pid_t> childrenOf(pid_t pid);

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
