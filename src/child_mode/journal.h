// The SysRq limit's lines for the journal: standard error, which systemd keeps there.
#pragma once

#include <string>

// One line, "fennimop-child-mode: text", written whole.
void say(const std::string& text);
