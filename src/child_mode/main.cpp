// fennimop-child-mode: the child-proof session's SysRq limit, run as root by
// fennimop-child-mode.service on the socket fennimop-child-mode.socket (service.h has its
// commands). It asks logind about its callers, and nothing else.
#include <string>
#include <vector>

#include "child_mode/service.h"

int main(int argc, char** argv) {
    SdLoginLookup logind;
    return runChildMode(std::vector<std::string>(argv + 1, argv + argc), logind, {});
}
