// Xvfb, openbox and the program under test, driven through Xlib and XTest.
#include "support/x_session.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#ifndef FENNIMOP_OPENBOX_RC
// Starts an X server of the test's own, a window manager if wanted, and the program, all as child
// processes. XSession learns the display number through a pipe, then sends input, looks at windows
// and takes screenshots over its own connection; RunningProgram starts an executable on that
// display and captures its output in temporary files. Waits poll against a monotonic deadline, and
// the destructors end the children. A session must be fully set up before a program is started on
// it.
#define FENNIMOP_OPENBOX_RC ""
#endif

namespace {

void sleepFor(double seconds) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds);
    // The fraction left after the whole seconds, in nanoseconds: 1.25 gives 1 s and 250000000 ns.
    ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
    // nanosleep writes the time left back into ts, so a sleep broken by a signal goes on rather
    // than starting over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// fork + exec with a given DISPLAY; stdout and stderr go to the given files (or /dev/null).
pid_t spawn(const std::vector<std::string>& argv, const std::string& display,
            const std::string& outPath, const std::string& errPath, int keepFd = -1) {
    // Taken before the fork, so that the child can tell whether its parent is still the same.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // Dies with the test process, even when that is killed without running its destructors
    // (a crash, or ctest's timeout).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before the prctl call sends no signal any more; the changed parent id
    // shows it, and the child ends itself.
    if (getppid() != parent) _exit(127);
    // A process group of its own, numbered by its pid, lets stop reach whatever the child starts
    // as well.
    setpgid(0, 0);
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    const int out =
        open(outPath.empty() ? "/dev/null" : outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    const int err =
        open(errPath.empty() ? "/dev/null" : errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    // The test's own descriptors must not live on in the child, where they would hold pipes and
    // connections open. keepFd is the one it is meant to inherit, such as the pipe for Xvfb's
    // display number.
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd != keepFd) close(fd);
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit skips the exit handlers and buffered output that the
    // child copied from the test process.
    _exit(127);
}

// Runs a command on the display to its end; whether it ended with status 0.
bool runToEnd(const std::vector<std::string>& argv, const std::string& display) {
    const pid_t pid = spawn(argv, display, "", "");
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

void stop(pid_t pid) {
    // A failed fork gives -1, and kill(-1) would signal every process that the test is allowed to
    // reach.
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    // Sent to the pid as well, since the child may not have entered its own group yet.
    kill(pid, SIGTERM);
    // 200 rounds of 0.01 s give the child about two seconds to end by itself before SIGKILL, which
    // it cannot ignore.
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        sleepFor(0.01);
    }
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

std::string makeTempPath(const char* stem) {
    std::string path = std::string("/tmp/") + stem + "-XXXXXX";
    // mkstemp fills in the X's within path and creates the file, which keeps the name taken until
    // spawn opens it again.
    const int fd = mkstemp(path.data());
    if (fd >= 0) close(fd);
    return path;
}

// Xlib's default handler ends the process, so a request on a window that has just gone would take
// the whole test run with it.
int ignoreXErrors(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string programWrapper() {
    const char* wrapper = std::getenv("FENNIMOP_PROGRAM_WRAPPER");
    return wrapper != nullptr ? wrapper : "";
}

double timeoutScale() {
    // A program run under a wrapper may be far slower: a timeout of 10 s becomes 300 s.
    return programWrapper().empty() ? 1.0 : 30.0;
}

double monotonicSeconds() {
    timespec ts{};
    // This clock does not jump when the system's time is set, so deadlines made from it hold.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

bool waitUntil(double timeoutSeconds, const std::function<bool()>& condition) {
    const double deadline = monotonicSeconds() + timeoutSeconds;
    while (true) {
        // Tried before the clock is read, so the condition is asked at least once even with a
        // timeout of 0, and once more after the last sleep.
        if (condition()) return true;
        if (monotonicSeconds() >= deadline) return false;
        sleepFor(0.01);
    }
}

ScreenRect boundsOf(const std::vector<ScreenPoint>& points) {
    if (points.empty()) return {};
    // right and bottom lie one past the last pixel, so that their differences are sizes: the
    // points (3, 5) and (7, 5) give 3, 5, 8, 6, a rectangle 5 wide and 1 high.
    ScreenRect r{points[0].x, points[0].y, points[0].x + 1, points[0].y + 1};
    for (const ScreenPoint& p : points) {
        r.left = std::min(r.left, p.x);
        r.top = std::min(r.top, p.y);
        r.right = std::max(r.right, p.x + 1);
        r.bottom = std::max(r.bottom, p.y + 1);
    }
    return r;
}

int countInside(const std::vector<ScreenPoint>& points, const ScreenRect& rect) {
    int n = 0;
    for (const ScreenPoint& p : points) {
        if (rect.contains(p.x, p.y)) ++n;
    }
    return n;
}

int Screenshot::countDifferences(const Screenshot& other, int tolerance) const {
    // Screenshots of different sizes cannot be compared pixel by pixel, so all of this one's
    // pixels count as different.
    if (other.width != width || other.height != height) return width * height;
    int n = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        const ScreenPixel& a = pixels[i];
        const ScreenPixel& b = other.pixels[i];
        // One channel beyond the tolerance is enough. With a tolerance of 2, a red of 100 against
        // 103 counts, while 100 against 102 does not.
        if (std::abs(a.r - b.r) > tolerance || std::abs(a.g - b.g) > tolerance ||
            std::abs(a.b - b.b) > tolerance) {
            ++n;
        }
    }
    return n;
}

std::vector<ScreenPoint> Screenshot::differingPixels(
    const Screenshot& other, int tolerance, const std::vector<ScreenRect>& excluded) const {
    std::vector<ScreenPoint> points;
    // Different sizes give no points here, where countDifferences gives the full pixel count.
    if (other.width != width || other.height != height) return points;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const ScreenPixel a = at(x, y);
            const ScreenPixel b = other.at(x, y);
            if (std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
                std::abs(a.b - b.b) <= tolerance) {
                continue;
            }
            bool masked = false;
            for (const ScreenRect& rect : excluded) masked = masked || rect.contains(x, y);
            if (!masked) points.push_back({x, y});
        }
    }
    return points;
}

std::vector<ScreenPoint> Screenshot::pixelsOfColour(ScreenPixel colour, int tolerance) const {
    std::vector<ScreenPoint> points;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const ScreenPixel p = at(x, y);
            if (std::abs(p.r - colour.r) <= tolerance && std::abs(p.g - colour.g) <= tolerance &&
                std::abs(p.b - colour.b) <= tolerance) {
                points.push_back({x, y});
            }
        }
    }
    return points;
}

bool Screenshot::savePpm(const std::string& path) const {
    std::ofstream out(path, std::ios::binary);
    // The header of a binary PPM: the size, then 255 as the highest channel value. The pixel bytes
    // must follow its last newline directly.
    out << "P6\n" << width << " " << height << "\n255\n";
    for (const ScreenPixel& p : pixels) {
        const char rgb[3] = {static_cast<char>(p.r), static_cast<char>(p.g),
                             static_cast<char>(p.b)};
        out.write(rgb, 3);
    }
    // A failed open or write leaves the stream in a failed state, so this one check covers the
    // steps above.
    return static_cast<bool>(out);
}

XSession::XSession(int width, int height, bool windowManager, int monitors)
    : width_(width * monitors), height_(height) {
    int fds[2];
    if (pipe(fds) != 0) return;
    // One root window spans all monitors side by side: two of 800x600 give 1600x600x24. The depth
    // of 24 is what screenshot relies on when it takes the colours apart.
    const std::string screen = std::to_string(width_) + "x" + std::to_string(height) + "x24";
    const std::vector<std::string> server{"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                          "-screen",   "0",          screen,
                                          "-nolisten", "tcp",        "-noreset"};
    serverPid_ = spawn(server, "", "", "", fds[1]);
    // With the parent's write end still open, the pipe would not report its end if Xvfb died, and
    // the loop below would run to its deadline.
    close(fds[1]);
    // Xvfb writes the display number it took once it accepts connections.
    std::string number;
    const double deadline = monotonicSeconds() + safetyNetSeconds;
    pollfd ready{fds[0], POLLIN, 0};
    char c = 0;
    // poll returns after 100 ms at the latest, so the deadline is checked even when nothing comes.
    while (monotonicSeconds() < deadline && (poll(&ready, 1, 100) >= 0 || errno == EINTR)) {
        if ((ready.revents & (POLLIN | POLLHUP)) == 0) continue;
        // Read byte by byte up to the newline: "98" and a newline give the display name ":98". An
        // end of the pipe stops the loop too, and leaves number empty if Xvfb wrote nothing.
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        ADD_FAILURE() << "Xvfb did not start";
        return;
    }
    displayName_ = ":" + number;
    display_ = XOpenDisplay(displayName_.c_str());
    if (display_ == nullptr) {
        ADD_FAILURE() << "cannot open display " << displayName_;
        return;
    }
    XSetErrorHandler(ignoreXErrors);
    // The first monitor takes over Xvfb's one output, named screen, and with it the place of
    // the monitor that covered the whole root; the others are monitors without an output.
    for (int i = 0; i < (monitors > 1 ? monitors : 0); ++i) {
        // Millimetres at 96 pixels an inch, in whole numbers: 25.4 / 96 is 254 / 960. Multiplying
        // first keeps the precision, so 800 pixels give 211.
        const auto millimetres = [](int pixels) { return std::to_string(pixels * 254 / 960); };
        // For the second of two 800x600 monitors this is "800/211x600/158+800+0": sizes in pixels
        // and millimetres, then the offset from the root's left and top edges.
        const std::string geometry = std::to_string(width) + "/" + millimetres(width) + "x" +
                                     std::to_string(height) + "/" + millimetres(height) + "+" +
                                     std::to_string(i * width) + "+0";
        if (!runToEnd({"xrandr", "--setmonitor", "monitor-" + std::to_string(i), geometry,
                       i == 0 ? "screen" : "none"},
                      displayName_)) {
            ADD_FAILURE() << "xrandr could not set up monitor " << i << " at " << geometry;
        }
    }
    if (!windowManager) return;
    windowManagerPid_ = spawn({"openbox", "--sm-disable", "--config-file", FENNIMOP_OPENBOX_RC},
                              displayName_, "", "");
    // openbox is ready once it announces itself on the root window
    const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    const bool announced = waitUntil(safetyNetSeconds, [&] {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display_, DefaultRootWindow(display_), check, 0, 1, False, XA_WINDOW,
                           &type, &format, &items, &after, &data);
        if (data != nullptr) XFree(data);
        // A property that is not there yet gives no items and no error, so the wait simply goes
        // on.
        return items == 1;
    });
    if (!announced) {
        ADD_FAILURE() << "openbox did not start";
        return;
    }
    // openbox announces itself before it has finished starting, and a window mapped in
    // between stays unmapped for good: the program is started once openbox answers.
    if (!waitForWindowManager()) ADD_FAILURE() << "openbox does not answer";
}

XSession::~XSession() {
    // Closed before the server is stopped: Xlib ends the whole process when it finds its
    // connection broken.
    if (display_ != nullptr) XCloseDisplay(display_);
    stop(windowManagerPid_);
    stop(serverPid_);
}

void XSession::moveTo(int x, int y) const {
    XTestFakeMotionEvent(display_, 0, x, y, CurrentTime);
    // XSync returns once the server has handled the event, so the next request finds the pointer
    // moved. The program may not have read its own event by then.
    XSync(display_, False);
}

void XSession::pressButton(unsigned int button) const {
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XSync(display_, False);
}

void XSession::releaseButton(unsigned int button) const {
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
}

void XSession::click(unsigned int button) const {
    pressButton(button);
    releaseButton(button);
}

unsigned int XSession::keycodeFor(unsigned long keysym) const {
    KeyCode code = XKeysymToKeycode(display_, keysym);
    if (code != 0) return code;
    // Map the keysym on the highest keycode, which a standard keymap leaves unused.
    int minCode = 0;
    int maxCode = 0;
    XDisplayKeycodes(display_, &minCode, &maxCode);
    KeySym sym = keysym;
    XChangeKeyboardMapping(display_, maxCode, 1, &sym, 1);
    // The server must know the new mapping before a key event that uses this keycode is sent.
    XSync(display_, False);
    return static_cast<unsigned int>(maxCode);
}

void XSession::pressKey(unsigned long keysym) const {
    XTestFakeKeyEvent(display_, keycodeFor(keysym), True, CurrentTime);
    XSync(display_, False);
}

void XSession::releaseKey(unsigned long keysym) const {
    XTestFakeKeyEvent(display_, keycodeFor(keysym), False, CurrentTime);
    XSync(display_, False);
}

void XSession::tapKey(unsigned long keysym) const {
    pressKey(keysym);
    releaseKey(keysym);
}

Window XSession::waitForWindow(const std::string& title, double timeoutSeconds) const {
    const double deadline = monotonicSeconds() + timeoutSeconds * timeoutScale();
    while (monotonicSeconds() < deadline) {
        const Window w = findWindowByTitle(display_, title);
        // A title alone is not enough: the window can carry it before it is mapped, when it cannot
        // be seen or used yet.
        if (w != 0 && isViewable(display_, w)) return w;
        sleepFor(0.02);
    }
    return 0;
}

bool XSession::waitForWindowManager() const {
    // It answers a request for the frame extents of a window made now by setting them on that
    // window. The request goes again until it is answered, since a window manager still
    // starting takes no requests yet.
    const Window root = DefaultRootWindow(display_);
    const Window probe = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
    // Selected before the first request, so that the answer's PropertyNotify cannot be missed.
    XSelectInput(display_, probe, PropertyChangeMask);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = probe;
    request.xclient.message_type = XInternAtom(display_, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    const Atom extents = XInternAtom(display_, "_NET_FRAME_EXTENTS", False);
    // Far behind the clock, so the first round asks at once; later rounds ask again after 0.05 s.
    double asked = 0;
    const bool answered = waitUntil(safetyNetSeconds * timeoutScale(), [&] {
        XEvent event{};
        while (XCheckTypedWindowEvent(display_, probe, PropertyNotify, &event)) {
            // Changes of other properties on the probe are read and dropped.
            if (event.xproperty.atom == extents) return true;
        }
        if (monotonicSeconds() - asked > 0.05) {
            // Sent to the root window with the masks by which a window manager listens there; the
            // request itself names the probe.
            XSendEvent(display_, root, False, SubstructureRedirectMask | SubstructureNotifyMask,
                       &request);
            XSync(display_, False);
            asked = monotonicSeconds();
        }
        return false;
    });
    XDestroyWindow(display_, probe);
    XSync(display_, False);
    return answered;
}

void XSession::closeThroughWindowManager(Window window) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // source: a pager or taskbar acting for the user
    // Addressed to the root window, where the window manager takes it; the event names the window
    // to close. Nothing here waits for the window to go.
    XSendEvent(display_, DefaultRootWindow(display_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display_, False);
}

void XSession::watchKeyPresses(Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    // Any number of clients may select key presses on a window; each gets its own copy.
    XSelectInput(display_, window, attributes.your_event_mask | KeyPressMask);
    XSync(display_, False);
    keyWindow_ = window;
    keyPresses_ = 0;
}

int XSession::keyPressesSeen() const {
    XEvent event{};
    // Takes only key presses on the watched window out of the queue and does not wait for more.
    // keyPresses_ keeps the sum, since an event once taken is not seen by the next call.
    while (keyWindow_ != 0 && XCheckTypedWindowEvent(display_, keyWindow_, KeyPress, &event)) {
        ++keyPresses_;
    }
    return keyPresses_;
}

bool XSession::hasFocus(Window window) const {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus == window;
}

void XSession::windowSize(Window window, int& width, int& height) const {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    width = attributes.width;
    height = attributes.height;
}

std::string XSession::windowTitle(Window window) const {
    char* name = nullptr;
    std::string title;
    // A window without a name gives 0 here, and the title stays empty.
    if (XFetchName(display_, window, &name) != 0 && name != nullptr) {
        title = name;
        XFree(name);
    }
    return title;
}

ScreenPoint XSession::pointerPosition() const {
    return readPointer(display_).position;
}

int XSession::visibleCursorPixels() const {
    XFixesCursorImage* image = XFixesGetCursorImage(display_);
    // -1 tells a cursor that could not be read from a hidden one, which gives 0.
    if (image == nullptr) return -1;
    int visible = 0;
    const size_t count = static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
    for (size_t i = 0; i < count; ++i) {
        // Each array element is an unsigned long that holds one 32-bit pixel, so the mask drops
        // whatever lies above: 0x80FF0000 has alpha 0x80 and counts as visible.
        if (((image->pixels[i] >> 24) & 0xFF) != 0) ++visible;  // ARGB, alpha on top
    }
    XFree(image);
    return visible;
}

Screenshot XSession::screenshot() const {
    Screenshot shot;
    // An image of the root window takes in the windows shown on it, so this is the screen as a
    // user would see it.
    XImage* image =
        XGetImage(display_, DefaultRootWindow(display_), 0, 0, static_cast<unsigned int>(width_),
                  static_cast<unsigned int>(height_), AllPlanes, ZPixmap);
    if (image == nullptr) return shot;
    shot.width = width_;
    shot.height = height_;
    shot.pixels.resize(static_cast<size_t>(width_) * static_cast<size_t>(height_));
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            // At depth 24 red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0x336699
            // gives 51, 102 and 153.
            const unsigned long p = XGetPixel(image, x, y);
            shot.pixels[static_cast<size_t>(y) * static_cast<size_t>(width_) +
                        static_cast<size_t>(x)] = {static_cast<std::uint8_t>((p >> 16) & 0xFF),
                                                   static_cast<std::uint8_t>((p >> 8) & 0xFF),
                                                   static_cast<std::uint8_t>(p & 0xFF)};
        }
    }
    XDestroyImage(image);
    return shot;
}

void XSession::sleepSeconds(double seconds) const {
    sleepFor(seconds);
}

void XSession::watchDrawing(Window window) {
    int errorBase = 0;
    // The server assigns an extension's event numbers when it runs, so the base is asked for and
    // kept for drawCount.
    if (XDamageQueryExtension(display_, &damageEventBase_, &errorBase) == 0) {
        ADD_FAILURE() << "the X server has no DAMAGE extension";
        return;
    }
    // One damage object at a time: without this the window watched before would go on reporting.
    if (damage_ != 0) XDamageDestroy(display_, damage_);
    // In this mode the server sends one event when the damage stops being empty, then none until
    // drawCount subtracts it.
    damage_ = XDamageCreate(display_, window, XDamageReportNonEmpty);
    drawCount_ = 0;
    XSync(display_, False);
}

long XSession::drawCount() const {
    if (damage_ == 0) return 0;
    XEvent event{};
    // Only damage events: the session's other requests read none of theirs.
    while (XCheckTypedEvent(display_, damageEventBase_ + XDamageNotify, &event)) {
        ++drawCount_;
        // Repair the window, so that the next swap is reported again.
        XDamageSubtract(display_, damage_, 0, 0);
    }
    XFlush(display_);
    return drawCount_;
}

bool XSession::waitForDrawing(long count, double timeoutSeconds) const {
    const double deadline = monotonicSeconds() + timeoutSeconds * timeoutScale();
    while (drawCount() < count) {
        if (monotonicSeconds() >= deadline) return false;
        // Much shorter than the other waits, so that fewer swaps fall together between two looks.
        sleepFor(0.001);
    }
    return true;
}

RunningProgram::RunningProgram(const XSession& session, const std::vector<std::string>& args)
    : stdoutPath_(makeTempPath("fennimop-out")), stderrPath_(makeTempPath("fennimop-err")) {
    std::vector<std::string> argv{FENNIMOP_EXECUTABLE};
    // The wrapper becomes the command and the executable its first argument. It goes in as one
    // word, so options within it would not be split off.
    if (!programWrapper().empty()) argv.insert(argv.begin(), programWrapper());
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = spawn(argv, session.displayName(), stdoutPath_, stderrPath_);
}

RunningProgram::RunningProgram(const XSession& session, const std::string& executable,
                               const std::vector<std::string>& args)
    : stdoutPath_(makeTempPath("fennimop-out")), stderrPath_(makeTempPath("fennimop-err")) {
    std::vector<std::string> argv{executable};
    argv.insert(argv.end(), args.begin(), args.end());
    // This form leaves the wrapper out, though timeoutScale still lengthens the waits on it when
    // one is set.
    pid_ = spawn(argv, session.displayName(), stdoutPath_, stderrPath_);
}

RunningProgram::~RunningProgram() {
    // Once reaped, the pid may belong to another process, which stop would then signal.
    if (!reaped_) stop(pid_);
    unlink(stdoutPath_.c_str());
    unlink(stderrPath_.c_str());
}

bool RunningProgram::alive() {
    if (reaped_) return false;
    int status = 0;
    // A child that has ended keeps its pid until it is waited for, so this call is what finds the
    // end. It succeeds only once, hence reaped_.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return false;
    }
    return true;
}

void RunningProgram::pause() {
    if (reaped_ || kill(pid_, SIGSTOP) != 0) return;
    // WNOWAIT leaves an end to be reaped by alive() or waitForExit().
    siginfo_t info{};
    // kill returns before the program has surely stopped, so this waits for the stop. An end
    // counts as well, or a program that died first would keep the test here for good.
    while (waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
}

void RunningProgram::resume() {
    if (!reaped_) kill(pid_, SIGCONT);
}

bool RunningProgram::waitForExit(double timeoutSeconds, int& status) {
    const double deadline = monotonicSeconds() + timeoutSeconds * timeoutScale();
    while (monotonicSeconds() < deadline) {
        // status is set as waitpid gives it, so the caller takes it apart with WIFEXITED and its
        // like.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            return true;
        }
        sleepFor(0.005);
    }
    // On a timeout the program goes on running, and is left to a later wait or to the destructor.
    return false;
}

std::string RunningProgram::capturedStdout() const {
    // What has reached the file so far; a running program may still hold output in its own
    // buffers.
    return readFile(stdoutPath_);
}
std::string RunningProgram::capturedStderr() const {
    return readFile(stderrPath_);
}

long RunningProgram::residentKiB() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The name and colon are six characters, and strtol skips the blanks after them and stops
        // at the unit: "VmRSS:   5120 kB" gives 5120.
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    // No such line was found, as when the process has ended.
    return -1;
}
