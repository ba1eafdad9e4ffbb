// The SysRq limit's journal lines.
#include "child_mode/journal.h"

#include <unistd.h>

void say(const std::string& text) {
    const std::string line = "fennimop-child-mode: " + text + "\n";
    // One write, so that lines stay whole; a journal that is gone loses the line.
    if (write(STDERR_FILENO, line.data(), line.size()) < 0) return;
}
