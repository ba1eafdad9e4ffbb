// fennimop-session-guard: started by fennimop-session next to the toy. It keeps the
// session's keymap, without the server's escape keys, on every keyboard, and ends with 0,
// which ends the session, when the parent types Ctrl+Alt+Shift+Q, then U, I, T; with 1, a
// fault, when it cannot start or the X server goes away.
//   fennimop-session-guard [--ready FILE]   FILE is created once every keyboard has the
//                                           session's keymap, read back, and the guard watches
#include <cstdio>
#include <cstring>
#include <string>

#include "session/session_guard.h"

int main(int argc, char** argv) {
    std::string ready;
    if (argc == 3 && std::strcmp(argv[1], "--ready") == 0) {
        ready = argv[2];
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: fennimop-session-guard [--ready FILE]\n");
        return 2;
    }
    return runSessionGuard(ready);
}
