// The installed session for the session tests, and their shell and process helpers.
#include "support/installed_session.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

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
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void writeExecutable(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    chmod(path.c_str(), 0755);
}

std::string makeTempDir(const std::string& stem) {
    std::string path = (stem.find('/') == std::string::npos ? "/tmp/" : "") + stem + "-XXXXXX";
    return mkdtemp(path.data()) != nullptr ? path : std::string();
}

std::string shellWord(const std::string& path) {
    std::string word = "'";
    for (const char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

std::vector<pid_t> childrenOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                       "/children");
    std::vector<pid_t> children;
    pid_t child = 0;
    while (file >> child) children.push_back(child);
    return children;
}

Installation::Installation(const std::string& parent)
    : prefix_(makeTempDir(parent + "/fennimop session")) {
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
