// The guard's log lines and its X error handlers.
#include "session/guard_log.h"

#include <cstdio>
#include <cstdlib>

namespace {

ExtensionCodes extensionCodes;  // set once the extensions are known
int deviceRequests = 0;         // > 0 while the guard asks about devices that may have gone
int devicesGoneCount = 0;

// The display manager keeps stderr in the session's log.
int reportError(Display* display, XErrorEvent* error) {
    if (isDeviceGone(extensionCodes, deviceRequests > 0, error->request_code, error->error_code)) {
        ++devicesGoneCount;
        return 0;
    }
    char text[256] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "fennimop-session-guard: X error %s on request %d.%d, resource 0x%lx\n",
                 text, error->request_code, error->minor_code, error->resourceid);
    return 0;
}

// A fault to the session script: the guard's own status 0 is the way out.
int serverGone(Display*) {
    say("the X server went away");
    std::_Exit(1);
}

}  // namespace

void say(const std::string& message) {
    std::fprintf(stderr, "fennimop-session-guard: %s\n", message.c_str());
}

void logXErrors() {
    XSetErrorHandler(reportError);
    XSetIOErrorHandler(serverGone);
}

void setDeviceErrorCodes(const ExtensionCodes& codes) {
    extensionCodes = codes;
}

AskingAboutDevices::AskingAboutDevices(Display* display) : display_(display) {
    ++deviceRequests;
}

AskingAboutDevices::~AskingAboutDevices() {
    XSync(display_, False);
    --deviceRequests;
}

int devicesGone() {
    return devicesGoneCount;
}
