// End-to-end harness: an X server of the test's own (Xvfb) with a window manager (openbox,
// without key or mouse bindings, so that every input reaches the program), the built program
// running on it, real input through XTest, and reads of what the window shows.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/x_windows.h"

// The outer bound of a wait for an event (a window, a process's end), met only when something
// hangs: the machine may be loaded, so no test's verdict hangs on how quickly an event comes.
constexpr double safetyNetSeconds = 120.0;

struct ScreenPixel {
    std::uint8_t r, g, b;
};

// A rectangle of screen pixels, left and top included, right and bottom excluded.
struct ScreenRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    // The square of pixels within radius of a centre, as a mask over the pointer disc.
    static ScreenRect around(int x, int y, int radius) {
        return {x - radius, y - radius, x + radius + 1, y + radius + 1};
    }
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool empty() const { return right <= left || bottom <= top; }
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

// The smallest rectangle holding all points; empty for no points.
ScreenRect boundsOf(const std::vector<ScreenPoint>& points);
// How many of the points lie inside the rectangle.
int countInside(const std::vector<ScreenPoint>& points, const ScreenRect& rect);
// The whole text of a file; empty when it cannot be read.
std::string readFile(const std::string& path);

struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<ScreenPixel> pixels;  // rows from the top
    ScreenPixel at(int x, int y) const {
        return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
    // Pixels that differ from other by more than tolerance in any channel.
    int countDifferences(const Screenshot& other, int tolerance = 8) const;
    // The pixels that differ from other by more than tolerance in any channel, leaving out
    // those inside any of the excluded rectangles.
    std::vector<ScreenPoint> differingPixels(const Screenshot& other, int tolerance = 8,
                                             const std::vector<ScreenRect>& excluded = {}) const;
    // The pixels whose colour is within tolerance of colour in every channel.
    std::vector<ScreenPoint> pixelsOfColour(ScreenPixel colour, int tolerance = 8) const;
    // Writes the picture as a binary PPM file, to look at when a test fails.
    bool savePpm(const std::string& path) const;
};

class XSession {
  public:
    // Starts Xvfb on a free display, then openbox. Its one screen holds the given number of
    // monitors of the given size side by side, the first at the left: RandR monitors on one
    // root window, as Xorg sets up a card with two screens, seen through Xinerama as well.
    explicit XSession(int width = 1024, int height = 768, bool windowManager = true,
                      int monitors = 1);
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    const std::string& displayName() const { return displayName_; }
    Display* display() const { return display_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // XTest input, flushed and synchronised at once.
    void moveTo(int x, int y) const;
    void pressButton(unsigned int button) const;
    void releaseButton(unsigned int button) const;
    void click(unsigned int button = 1) const;
    // Key by keysym; keysyms without a keycode get one mapped on a spare keycode first.
    void pressKey(unsigned long keysym) const;
    void releaseKey(unsigned long keysym) const;
    void tapKey(unsigned long keysym) const;

    // The top-level window with this title, or 0 when none is mapped within the timeout.
    Window waitForWindow(const std::string& title, double timeoutSeconds = safetyNetSeconds) const;
    // Waits until the window manager has handled every request sent before this call; false
    // when it does not answer within the safety net.
    bool waitForWindowManager() const;
    // Asks the window manager to close the window, as its close button or Alt+F4 would.
    void closeThroughWindowManager(Window window) const;
    // Starts counting the key presses that the server delivers to a window, autorepeats
    // included, as copies to this session's own connection.
    void watchKeyPresses(Window window);
    // Key presses delivered to the watched window so far.
    int keyPressesSeen() const;
    // Whether the keyboard focus is on the window, so that key presses go to it.
    bool hasFocus(Window window) const;
    // Size of a window as the server knows it.
    void windowSize(Window window, int& width, int& height) const;
    std::string windowTitle(Window window) const;
    // Where the server has the pointer, in screen pixels.
    ScreenPoint pointerPosition() const;
    // How many pixels of the pointer's current image are not fully transparent: 0 when the
    // window under the pointer hides it.
    int visibleCursorPixels() const;
    // The whole screen's contents.
    Screenshot screenshot() const;
    // Sleeps while X events flow; the program keeps running meanwhile.
    void sleepSeconds(double seconds) const;

    // Counts what is drawn into a window from the server's damage reports: every buffer swap
    // of the program draws the whole window. Watches one window at a time.
    void watchDrawing(Window window);
    // Damage reports for the watched window so far: at least one for each run of swaps
    // between two calls, so it grows while the program keeps drawing.
    long drawCount() const;
    // Waits until drawCount() reaches count; false when the timeout ran out first.
    bool waitForDrawing(long count, double timeoutSeconds) const;

  private:
    unsigned int keycodeFor(unsigned long keysym) const;

    std::string displayName_;
    Display* display_ = nullptr;
    pid_t serverPid_ = -1;
    pid_t windowManagerPid_ = -1;
    int width_;
    int height_;
    unsigned long damage_ = 0;  // the watched window's Damage object, 0 before watchDrawing
    int damageEventBase_ = 0;
    mutable long drawCount_ = 0;
    Window keyWindow_ = 0;  // the window whose key presses are counted, 0 before watching
    mutable int keyPresses_ = 0;
};

// The built program running on a session's display, its stdout and stderr captured.
class RunningProgram {
  public:
    explicit RunningProgram(const XSession& session, const std::vector<std::string>& args = {});
    // Any command instead of the built program, as it is given: no wrapper goes in front.
    RunningProgram(const XSession& session, const std::string& executable,
                   const std::vector<std::string>& args);
    ~RunningProgram();  // kills the program if it still runs
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid() const { return pid_; }
    bool alive();
    // Stops the process (SIGSTOP) and waits until it has stopped or ended; resume() lets it
    // go on. Neither acts on a process already reaped.
    void pause();
    void resume();
    // Waits for the process to end; true with its wait status when it did within the timeout.
    bool waitForExit(double timeoutSeconds, int& status);
    std::string capturedStdout() const;
    std::string capturedStderr() const;
    // Resident set size in KiB, from /proc; -1 once the process is gone.
    long residentKiB() const;

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string stdoutPath_;
    std::string stderrPath_;
};

// The command that RunningProgram puts in front of the program, such as tests/memcheck, from
// the environment variable FENNIMOP_PROGRAM_WRAPPER; empty when the program runs bare.
std::string programWrapper();
// How many times longer than bare the program takes to start, draw and end: 1, or 30 inside
// a wrapper. waitForWindow, waitForExit and waitForDrawing stretch their timeouts by it.
double timeoutScale();

// Seconds since an arbitrary start, from the monotonic clock.
double monotonicSeconds();
// Polls condition until it holds, every few milliseconds; false when the timeout ran out.
bool waitUntil(double timeoutSeconds, const std::function<bool()>& condition);
