// The installed session for the session tests, and their shell and process helpers.
#include "support/installed_session.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

// Gives tests a shell, process lookups through /proc, and a build installed under a temporary
// prefix. Installation makes its directory with makeTempDir, fills it by a command passed to run,
// and removes it the same way in its destructor; shellWord quotes the prefix both times because it
// contains a space. The path getters only append to that prefix and do not check that a file is
// there. A pipe or directory that cannot be opened gives an empty result, not an error.
std::string outputOf(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
    return output;
}

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    // A shell ended by a signal has no exit status and gives -1; a command the shell cannot find
    // gives 127.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void writeExecutable(const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // mode changes.
    std::ofstream(path) << text;
    chmod(path.c_str(), 0755);
}

std::string makeTempDir(const std::string& stem) {
    // A bare stem goes under /tmp, one with a slash is used as it stands. mkdtemp replaces the six
    // X in place, so path then holds the real name.
    std::string path = (stem.find('/') == std::string::npos ? "/tmp/" : "") + stem + "-XXXXXX";
    return mkdtemp(path.data()) != nullptr ? path : std::string();
}

std::string shellWord(const std::string& path) {
    std::string word = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped
    // quote and reopens it: a'b becomes 'a'\''b'.
    for (const char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

bool signalProcess(pid_t pid, int signal) {
    return pid > 0 && kill(pid, signal) == 0;
}

bool processExists(pid_t pid) {
    // Signal 0 makes kill check the target without delivering anything.
    return signalProcess(pid, 0);
}

std::vector<pid_t> childrenOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                       "/children");
    std::vector<pid_t> children;
    pid_t child = 0;
    while (file >> child) children.push_back(child);
    return children;
}

std::vector<pid_t> processesWithEnvironment(const std::string& assignment) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    const std::string entry = assignment + '\0';
    while (const dirent* d = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::strtol(d->d_name, nullptr, 10));
        // Entries that are not processes, such as "self", parse as 0.
        if (pid <= 0) continue;
        // A zombie's environment reads empty: it is gone but for its status.
        std::ifstream file(std::string("/proc/") + d->d_name + "/environ");
        const std::string environment{std::istreambuf_iterator<char>(file), {}};
        // Each variable ends in a NUL. The one put in front lets the first variable match too, and
        // the one ending entry keeps A=1 from matching A=12.
        if (('\0' + environment).find('\0' + entry) != std::string::npos) found.push_back(pid);
    }
    closedir(proc);
    return found;
}

Installation::Installation(const std::string& parent)
    : prefix_(makeTempDir(parent + "/fennimop session")) {
    // The empty prefix is tested first, so cmake does not run without a directory of its own.
    ok_ = !prefix_.empty() &&
          run(std::string(FENNIMOP_CMAKE_COMMAND) + " --install " FENNIMOP_BUILD_DIR " --prefix " +
              shellWord(prefix_) + " >/dev/null") == 0;
}

Installation::~Installation() {
    if (!prefix_.empty()) run("rm -rf " + shellWord(prefix_));
}

std::string Installation::script() const {
    return prefix_ + "/" FENNIMOP_INSTALL_BINDIR "/fennimop-session";
}

std::string Installation::program() const {
    return prefix_ + "/" FENNIMOP_INSTALL_BINDIR "/fennimop";
}

std::string Installation::profile() const {
    return prefix_ + "/share/fennimop/openbox-rc.xml";
}

std::string Installation::guard() const {
    return prefix_ + "/libexec/fennimop/fennimop-session-guard";
}

std::string Installation::childMode() const {
    return prefix_ + "/libexec/fennimop/fennimop-child-mode";
}
