// What the session guard writes to the session's log: its own lines, and every X error but
// that of a device gone while it asks about devices.
#pragma once

#include <X11/Xlib.h>

#include <string>

#include "session/x_errors.h"

// One line in the session's log.
void say(const std::string& message);

// Sends X errors to the log and ends the guard with 1 when its server goes away, since the way
// out can no longer come.
void logXErrors();
// The extensions' codes, once known, by which the errors of a device gone are told.
void setDeviceErrorCodes(const ExtensionCodes& codes);

// Requests made while one lives are about devices that may be gone; the errors that say so
// come in, and are counted, before it ends.
class AskingAboutDevices {
  public:
    explicit AskingAboutDevices(Display* display);
    ~AskingAboutDevices();
    AskingAboutDevices(const AskingAboutDevices&) = delete;
    AskingAboutDevices& operator=(const AskingAboutDevices&) = delete;

  private:
    Display* display_;
};

// The errors taken as a device gone, so far.
int devicesGone();
