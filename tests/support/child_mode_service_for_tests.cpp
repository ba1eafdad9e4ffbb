// child_mode_service_for_tests: fennimop-child-mode's own code with the tests' stand-in for
// logind and their own VT devices; never installed.
//   child_mode_service_for_tests FACTS_FILE TERMINAL_PREFIX serve|release ...
// FACTS_FILE as support/session_facts_file.h says; a session's VT N is TERMINAL_PREFIX + N.
#include <cstdio>
#include <string>
#include <vector>

#include "child_mode/service.h"
#include "support/session_facts_file.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: child_mode_service_for_tests FACTS_FILE TERMINAL_PREFIX "
                     "COMMAND ...\n");
        return 2;
    }
    SessionFactsFile facts(argv[1]);
    ServiceSettings settings;
    settings.terminalPrefix = argv[2];
    return runChildMode(std::vector<std::string>(argv + 3, argv + argc), facts, settings);
}
