// A monkey at the keyboard and the mouse: long seeded runs of random real X input, after which
// the program still draws, has not grown, has printed nothing and ends with status 0 when the
// window manager closes its window; and such closes at any moment, whatever is held.
//   FENNIMOP_MONKEY_EVENTS  how many input events the long run sends (10000 unless set)
//   FENNIMOP_MONKEY_SEED    the random seed (printed by every run, so that a failure reproduces)
//   FENNIMOP_MONKEY_RATE    input events per second (1000 unless set)
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

// Xlib after GoogleTest, whose names its macros would otherwise replace.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support/x_session.h"

namespace {

constexpr int screenWidth = 640;  // a small screen keeps the software renderer quick
constexpr int screenHeight = 480;
constexpr long eventsPerBatch = 50;  // input events between two checks that it still draws
constexpr long swapsPerBatch = 3;    // swaps to wait for after each batch
// The outer bound of a wait for the program (frames, a window's place, its end), met only when
// it hangs: under load a frame may take seconds, and no verdict hangs on how quickly it comes.
constexpr double stallSeconds = 120.0;
constexpr long keymapPeriod = 1000;  // events between two new sets of keysyms on spare keys
// The renderer holds buffers of a megabyte or so at one rest and not at the next.
constexpr long rssNoiseKiB = 1024;
// Rests after which the bytes held through operator new may have risen: caches that fill up
// once. A leak raises them after every stretch of input.
constexpr int growingRestsAllowed = 3;
constexpr long resizeLeakKiB = 8;       // most that the window system libraries lose a resize
constexpr unsigned int lastButton = 9;  // XTest's pointer has 10 buttons; 4 to 7 are wheels

long environmentNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    return std::strtol(text, nullptr, 10);
}

// Keysyms that make the X server itself act rather than type: the keyboard extension's own
// (pointer keys, terminating the server, group latches) and the server's VT and grab keys.
bool actsOnServer(unsigned long keysym) {
    return (keysym >= 0xfe00 && keysym <= 0xfeff) || (keysym >= 0x1008fe00 && keysym <= 0x1008feff);
}

// One keysym from anywhere in the keysym space, weighted towards the families keyboards have.
unsigned long randomKeysym(std::mt19937& rng) {
    struct Family {
        unsigned long first, last;
    };
    static const Family families[] = {
        {0x20, 0x7e},              // ASCII, again on another keycode
        {0xa0, 0xff},              // Latin-1
        {0x100, 0xeff},            // Latin 2 to 4, kana, Arabic, Cyrillic, Greek, Hebrew ...
        {0xff00, 0xffff},          // TTY keys, cursor motion, keypad, F1 to F35, modifiers
        {0x1000020, 0x110ffff},    // Unicode: 0x1000000 + code point
        {0x1008ff01, 0x1008ffff},  // multimedia keys (XF86)
        {0x1, 0x1fffffff},         // anything a keysym can hold
    };
    for (;;) {
        const Family& f = families[std::uniform_int_distribution<size_t>(0, 6)(rng)];
        const unsigned long keysym =
            std::uniform_int_distribution<unsigned long>(f.first, f.last)(rng);
        if (!actsOnServer(keysym)) return keysym;
    }
}

// Window-manager requests for the program's window.
void requestFullScreen(Display* display, Window window, bool fullScreen) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = fullScreen ? 1 : 0;  // add or remove
    event.xclient.data.l[1] =
        static_cast<long>(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False));
    event.xclient.data.l[3] = 2;  // source: a pager acting for the user
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display, False);
}

// Where the window is on the screen, and its size.
struct WindowPlace {
    int x, y, width, height;
};

WindowPlace placeOf(const XSession& session, Window window) {
    Display* display = session.display();
    WindowPlace place{};
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &place.x, &place.y,
                          &child);
    session.windowSize(window, place.width, place.height);
    return place;
}

// Where the window is and what the pointer holds, for a failure message.
std::string describeWindowAndPointer(const XSession& session, Window window) {
    Display* display = session.display();
    const WindowPlace place = placeOf(session, window);
    const PointerReading pointer = readPointer(display);
    // The window manager's check window lives as long as it does.
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, DefaultRootWindow(display),
                       XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                       AnyPropertyType, &type, &format, &items, &after, &data);
    bool managerAlive = false;
    if (data != nullptr) {
        XWindowAttributes attributes{};
        managerAlive = items == 1 && XGetWindowAttributes(display, *reinterpret_cast<Window*>(data),
                                                          &attributes) != 0;
        XFree(data);
    }
    char text[200];
    std::snprintf(text, sizeof text,
                  "window %dx%d at %d,%d; pointer at %d,%d with state 0x%x; window manager %s",
                  place.width, place.height, place.x, place.y, pointer.position.x,
                  pointer.position.y, pointer.state, managerAlive ? "running" : "gone");
    return text;
}

struct MonkeyCounts {
    long events = 0;
    long motions = 0;
    long buttonPresses = 0;
    long buttonReleases = 0;
    long keyPresses = 0;
    long keyRepresses = 0;  // presses of a key already down, as a typematic repeat would be
    long keyReleases = 0;
    long longHolds = 0;  // keys held long enough for the server's autorepeat
    long resizes = 0;
    long keymaps = 0;
};

// Random input at a fixed pace, from one seed: the same seed sends the same events.
class Monkey {
  public:
    Monkey(XSession& session, Window window, unsigned int seed, double eventsPerSecond)
        : session_(session),
          display_(session.display()),
          window_(window),
          rng_(seed),
          eventsPerSecond_(eventsPerSecond) {
        int minCode = 0;
        int maxCode = 0;
        XDisplayKeycodes(display_, &minCode, &maxCode);
        int perCode = 0;
        KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(minCode),
                                          maxCode - minCode + 1, &perCode);
        for (int code = minCode; code <= maxCode; ++code) {
            bool mapped = false;
            for (int i = 0; i < perCode; ++i) {
                mapped = mapped || map[(code - minCode) * perCode + i] != 0;
            }
            (mapped ? keyboardCodes_ : spareCodes_).push_back(static_cast<unsigned int>(code));
        }
        XFree(map);
        pointerX_ = screenWidth / 2;
        pointerY_ = screenHeight / 2;
        startedAt_ = monotonicSeconds();
    }

    const MonkeyCounts& counts() const { return counts_; }
    // Whether window resizes are among the events (they are unless turned off).
    void allowResizes(bool allowed) { resizesAllowed_ = allowed; }
    const std::vector<std::string>& sizesSeen() const { return sizesSeen_; }

    // Sends count events; false, with a message, if the program stopped drawing.
    bool run(long count, std::string& failure) {
        const long end = counts_.events + count;
        while (counts_.events < end) {
            releaseDue();
            if (counts_.events >= nextKeymapAt_) {
                remapSpareKeys();
                nextKeymapAt_ = counts_.events + keymapPeriod;
            }
            step();
            if (counts_.events >= nextCheckAt_) {
                nextCheckAt_ = counts_.events + eventsPerBatch;
                const long drawn = session_.drawCount();
                if (!session_.waitForDrawing(drawn + swapsPerBatch, stallSeconds)) {
                    failure = "no frame drawn for " + std::to_string(stallSeconds) +
                              " s after event " + std::to_string(counts_.events) + ": " +
                              describeWindowAndPointer(session_, window_);
                    return false;
                }
                pace();
            }
        }
        return true;
    }

    // Lets go of every key and button, makes the window full screen again, puts the pointer in
    // the middle and lets some frames pass: the same resting state after any run. False, with
    // a message, when the window does not come back or the program does not draw.
    bool settle(std::string& failure) {
        for (const Held& key : heldKeys_) fakeKey(key.code, false);
        heldKeys_.clear();
        for (const Held& button : heldButtons_) fakeButton(button.code, false);
        heldButtons_.clear();
        requestFullScreen(display_, window_, true);
        fullScreen_ = true;
        XTestFakeMotionEvent(display_, 0, screenWidth / 2, screenHeight / 2, CurrentTime);
        XSync(display_, False);
        // Past the resizes still waiting in the window manager, which would undo it.
        const bool full =
            session_.waitForWindowManager() && waitUntil(stallSeconds * timeoutScale(), [&] {
                const WindowPlace place = placeOf(session_, window_);
                return place.width == screenWidth && place.height == screenHeight && place.x == 0 &&
                       place.y == 0;
            });
        if (!full) {
            failure = "not back to full screen after event " + std::to_string(counts_.events) +
                      ": " + describeWindowAndPointer(session_, window_);
            return false;
        }
        if (!session_.waitForDrawing(session_.drawCount() + 20, stallSeconds)) {
            failure = "no frames at rest after event " + std::to_string(counts_.events) + ": " +
                      describeWindowAndPointer(session_, window_);
            return false;
        }
        session_.sleepSeconds(0.3);
        return true;
    }

  private:
    struct Held {
        unsigned int code;
        long releaseAt;  // event count at which it goes up
    };

    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < p; }

    // How long a key or button stays down, in events: mostly briefly, sometimes long enough for
    // the server's autorepeat (660 ms delay) to type on its own.
    long holdLength(bool& longHold) {
        const int kind = uniform(0, 99);
        longHold = kind >= 90;
        if (kind < 60) return uniform(1, 10);
        if (kind < 90) return uniform(10, 300);
        return static_cast<long>(
            eventsPerSecond_ *
            (0.7 + 1.8 * std::uniform_real_distribution<double>(0.0, 1.0)(rng_)));
    }

    void fakeKey(unsigned int code, bool down) {
        XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
        XSync(display_, False);
        ++counts_.events;
        ++(down ? counts_.keyPresses : counts_.keyReleases);
    }

    void fakeButton(unsigned int button, bool down) {
        XTestFakeButtonEvent(display_, button, down ? True : False, CurrentTime);
        XSync(display_, False);
        ++counts_.events;
        ++(down ? counts_.buttonPresses : counts_.buttonReleases);
    }

    // XTest clamps the pointer to the screen: far targets end on its edges.
    void fakeMotion(int x, int y) {
        XTestFakeMotionEvent(display_, 0, x, y, CurrentTime);
        XSync(display_, False);
        pointerX_ = std::clamp(x, 0, screenWidth - 1);
        pointerY_ = std::clamp(y, 0, screenHeight - 1);
        ++counts_.events;
        ++counts_.motions;
    }

    static bool holds(const std::vector<Held>& held, unsigned int code) {
        return std::any_of(held.begin(), held.end(), [&](const Held& h) { return h.code == code; });
    }

    void releaseDue() {
        for (std::vector<Held>* held : {&heldKeys_, &heldButtons_}) {
            for (size_t i = 0; i < held->size();) {
                if ((*held)[i].releaseAt > counts_.events) {
                    ++i;
                    continue;
                }
                const unsigned int code = (*held)[i].code;
                held->erase(held->begin() + static_cast<long>(i));
                if (held == &heldKeys_) {
                    fakeKey(code, false);
                } else {
                    fakeButton(code, false);
                }
                return;  // one event per step
            }
        }
    }

    void step() {
        const int what = uniform(0, 999);
        if (what < 250) {  // anywhere on the screen
            fakeMotion(uniform(0, screenWidth - 1), uniform(0, screenHeight - 1));
        } else if (what < 450) {  // a short hop, as a hand moves
            fakeMotion(pointerX_ + uniform(-30, 30), pointerY_ + uniform(-30, 30));
        } else if (what < 490) {  // beyond an edge or a corner of the screen
            const int far = 4000;
            fakeMotion(chance(0.5) ? uniform(-far, screenWidth + far)
                                   : (chance(0.5) ? -far : screenWidth + far),
                       chance(0.5) ? uniform(-far, screenHeight + far)
                                   : (chance(0.5) ? -far : screenHeight + far));
        } else if (what < 570) {  // a button goes down
            const auto button = static_cast<unsigned int>(uniform(1, static_cast<int>(lastButton)));
            bool longHold = false;
            const long hold = holdLength(longHold);
            if (!holds(heldButtons_, button))
                heldButtons_.push_back({button, counts_.events + hold});
            fakeButton(button, true);
        } else if (what < 630) {  // a button goes up, held or not, in any order
            const auto button = static_cast<unsigned int>(uniform(1, static_cast<int>(lastButton)));
            heldButtons_.erase(std::remove_if(heldButtons_.begin(), heldButtons_.end(),
                                              [&](const Held& h) { return h.code == button; }),
                               heldButtons_.end());
            fakeButton(button, false);
        } else if (what < 850) {  // a key goes down: mostly the keyboard's, some exotic
            const std::vector<unsigned int>& codes = chance(0.75) ? keyboardCodes_ : spareCodes_;
            const unsigned int code =
                codes[static_cast<size_t>(uniform(0, static_cast<int>(codes.size()) - 1))];
            if (holds(heldKeys_, code)) {
                ++counts_.keyRepresses;
            } else {
                bool longHold = false;
                const long hold = holdLength(longHold);
                if (longHold) ++counts_.longHolds;
                heldKeys_.push_back({code, counts_.events + hold});
            }
            fakeKey(code, true);
        } else if (what < 900) {  // a held key goes down again, as a typematic repeat
            if (heldKeys_.empty()) return;
            ++counts_.keyRepresses;
            fakeKey(
                heldKeys_[static_cast<size_t>(uniform(0, static_cast<int>(heldKeys_.size()) - 1))]
                    .code,
                true);
        } else if (what < 930) {  // a held key goes up early
            if (heldKeys_.empty()) return;
            const auto i = static_cast<size_t>(uniform(0, static_cast<int>(heldKeys_.size()) - 1));
            const unsigned int code = heldKeys_[i].code;
            heldKeys_.erase(heldKeys_.begin() + static_cast<long>(i));
            fakeKey(code, false);
        } else if (what < 935) {
            if (resizesAllowed_) resize();
        } else {  // a drag: a few hops with whatever is held
            for (int i = 0; i < 5; ++i)
                fakeMotion(pointerX_ + uniform(-60, 60), pointerY_ + uniform(-60, 60));
        }
    }

    // Leaves full screen for a random size and place (one pixel to the whole screen, often
    // partly off it), or goes back to full screen.
    void resize() {
        ++counts_.events;
        ++counts_.resizes;
        // Each request waits for the window manager to carry it out: requests faster than it
        // works would pile up, and a close would wait behind them.
        if (!fullScreen_ && chance(0.3)) {
            requestFullScreen(display_, window_, true);
            fullScreen_ = true;
            session_.waitForWindowManager();
            return;
        }
        if (fullScreen_) {
            requestFullScreen(display_, window_, false);
            fullScreen_ = false;
            session_.waitForWindowManager();
        }
        const int w = chance(0.2) ? uniform(1, 8) : uniform(1, screenWidth);
        const int h = chance(0.2) ? uniform(1, 8) : uniform(1, screenHeight);
        // The top-left quarter of the screen keeps part of any window in view, where it draws.
        XMoveResizeWindow(display_, window_, uniform(-w / 2, screenWidth / 2),
                          uniform(-h / 2, screenHeight / 2), static_cast<unsigned int>(w),
                          static_cast<unsigned int>(h));
        XSync(display_, False);
        session_.waitForWindowManager();
        if (sizesSeen_.size() < 12)
            sizesSeen_.push_back(std::to_string(w) + "x" + std::to_string(h));
    }

    // New keysyms from the whole keysym space on the keycodes that the keymap leaves empty.
    void remapSpareKeys() {
        for (size_t i = 0; i < heldKeys_.size();) {
            if (std::find(spareCodes_.begin(), spareCodes_.end(), heldKeys_[i].code) ==
                spareCodes_.end()) {
                ++i;
                continue;
            }
            fakeKey(heldKeys_[i].code, false);
            heldKeys_.erase(heldKeys_.begin() + static_cast<long>(i));
        }
        for (const unsigned int code : spareCodes_) {
            KeySym keysym = randomKeysym(rng_);
            XChangeKeyboardMapping(display_, static_cast<int>(code), 1, &keysym, 1);
        }
        XSync(display_, False);
        ++counts_.keymaps;
    }

    // Keeps to eventsPerSecond_ on average.
    void pace() {
        const double due = startedAt_ + static_cast<double>(counts_.events) / eventsPerSecond_;
        const double wait = due - monotonicSeconds();
        if (wait > 0.0) session_.sleepSeconds(wait);
    }

    XSession& session_;
    Display* display_;
    Window window_;
    std::mt19937 rng_;
    double eventsPerSecond_;
    double startedAt_ = 0.0;
    std::vector<unsigned int> keyboardCodes_;  // keycodes of the server's keymap
    std::vector<unsigned int> spareCodes_;     // keycodes it leaves empty, for exotic keysyms
    std::vector<Held> heldKeys_;
    std::vector<Held> heldButtons_;
    int pointerX_ = 0;
    int pointerY_ = 0;
    bool fullScreen_ = true;
    bool resizesAllowed_ = true;
    long nextKeymapAt_ = 0;
    long nextCheckAt_ = eventsPerBatch;
    MonkeyCounts counts_;
    std::vector<std::string> sizesSeen_;
};

// Closes the window through the window manager and checks the ending: status 0, no output.
void expectCleanEnd(XSession& session, RunningProgram& program, Window window,
                    const std::function<void(XSession&, Window)>& afterClose = {}) {
    session.closeThroughWindowManager(window);
    if (afterClose) afterClose(session, window);
    int status = 0;
    ASSERT_TRUE(program.waitForExit(stallSeconds, status))
        << "still running " << stallSeconds << " s after the close";
    EXPECT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(program.capturedStdout(), "");
    EXPECT_EQ(program.capturedStderr(), "");
}

// What the program holds at rest after some events.
struct RestingMemory {
    long events = 0;        // input events sent before the sample
    long residentKiB = -1;  // the least resident size over half a second
    long newBytes = -1;     // bytes held through operator new, from the preloaded report
};

// The least of many samples over half a second, since every frame allocates and frees working
// memory in the renderer and a single sample may catch it.
RestingMemory restingMemory(XSession& session, const RunningProgram& program, long events,
                            const std::string& heapReport) {
    RestingMemory least;
    least.events = events;
    const auto keepLeast = [](long& kept, long sample) {
        if (sample >= 0 && (kept < 0 || sample < kept)) kept = sample;
    };
    for (int i = 0; i < 50; ++i) {
        session.sleepSeconds(0.01);
        keepLeast(least.residentKiB, program.residentKiB());
        std::ifstream report(heapReport);
        long newBytes = -1;
        if (report >> newBytes) keepLeast(least.newBytes, newBytes);
    }
    return least;
}

// Removes the allocation report and its scratch copy when the test ends.
struct ReportFiles {
    std::string path;
    ~ReportFiles() {
        std::remove(path.c_str());
        std::remove((path + ".new").c_str());
    }
};

// How many times the bytes held through operator new rose from one rest to the next. At rest
// they stand still in a sound program (a one-off step is a cache filling up), while a leak of
// the program's own raises them at every rest after which it ran.
int restsOfGrowth(const std::vector<RestingMemory>& samples) {
    int rises = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i].newBytes > samples[i - 1].newBytes) ++rises;
    }
    return rises;
}

// The least resident size among samples [first, last).
long leastResidentKiB(const std::vector<RestingMemory>& samples, size_t first, size_t last) {
    long least = samples[first].residentKiB;
    for (size_t i = first; i < last; ++i) least = std::min(least, samples[i].residentKiB);
    return least;
}

bool memoryCheckerWraps() {
#if defined(__SANITIZE_ADDRESS__)
    return true;  // AddressSanitizer's quarantine holds freed memory for a while
#else
    return !programWrapper().empty();
#endif
}

TEST(Monkey, RandomInputLeavesTheProgramDrawingSilentSameSizeAndClosable) {
    const long events = std::max(environmentNumber("FENNIMOP_MONKEY_EVENTS", 10000), 1000L);
    const auto seed =
        static_cast<unsigned int>(environmentNumber("FENNIMOP_MONKEY_SEED", 20261222));
    const double rate =
        static_cast<double>(std::max(environmentNumber("FENNIMOP_MONKEY_RATE", 1000), 1L));
    // A quarter of the run warms up: in a run of a million events the resident size still
    // took one step of half a megabyte after the first hundred thousand, then stayed level.
    const long warmUp = std::max(2000L, events / 4);
    std::printf(
        "monkey: seed %u, %ld events at %.0f per second (FENNIMOP_MONKEY_SEED, "
        "FENNIMOP_MONKEY_EVENTS, FENNIMOP_MONKEY_RATE)\n",
        seed, events, rate);
    SCOPED_TRACE("monkey seed " + std::to_string(seed));

    XSession session(screenWidth, screenHeight);
    // The program runs with the test's own allocator settings, preloaded: freed memory goes
    // back to the system, so that growth shows only where memory is held, and a report of what
    // it holds through operator new. A memory checker brings its own allocator.
    const std::string heapReport = "/tmp/fennimop-heap-" + std::to_string(getpid());
    const ReportFiles reportFiles{heapReport};  // outlives the program, which writes them
    if (!memoryCheckerWraps()) {
        setenv("LD_PRELOAD", FENNIMOP_RELEASE_MEMORY_PRELOAD, 1);
        setenv("FENNIMOP_HEAP_REPORT", heapReport.c_str(), 1);
    }
    RunningProgram program(session);
    unsetenv("LD_PRELOAD");
    unsetenv("FENNIMOP_HEAP_REPORT");
    const Window window = session.waitForWindow("Fennimop");
    ASSERT_NE(window, 0u) << "no window titled Fennimop";
    session.watchDrawing(window);
    ASSERT_TRUE(session.waitForDrawing(10, stallSeconds)) << "the program does not draw";

    Monkey monkey(session, window, seed, rate);
    std::string failure;
    const double startedAt = monotonicSeconds();
    ASSERT_TRUE(monkey.run(warmUp, failure)) << failure;
    ASSERT_TRUE(monkey.settle(failure)) << failure;
    ASSERT_TRUE(program.alive());
    // Memory at rest after the warm-up and after each tenth of the rest: seven tenths of input
    // in full screen, then three with window resizes as well.
    constexpr int inputTenths = 7;
    std::vector<RestingMemory> samples{
        restingMemory(session, program, monkey.counts().events, heapReport)};
    const long rest = std::max(events - warmUp, 0L);
    long resizesBefore = 0;
    for (int tenth = 1; tenth <= 10; ++tenth) {
        monkey.allowResizes(tenth > inputTenths);
        if (tenth == inputTenths + 1) resizesBefore = monkey.counts().resizes;
        ASSERT_TRUE(monkey.run(rest * tenth / 10 - rest * (tenth - 1) / 10, failure)) << failure;
        ASSERT_TRUE(monkey.settle(failure)) << failure;
        ASSERT_TRUE(program.alive()) << "ended during the run";
        samples.push_back(restingMemory(session, program, monkey.counts().events, heapReport));
        std::printf("monkey: %ld events, resident %ld KiB, %ld bytes through operator new\n",
                    samples.back().events, samples.back().residentKiB, samples.back().newBytes);
        std::fflush(stdout);
    }
    const long windowResizes = monkey.counts().resizes - resizesBefore;
    const MonkeyCounts& c = monkey.counts();
    std::string sizes;
    for (const std::string& s : monkey.sizesSeen()) sizes += " " + s;
    std::printf(
        "monkey: %ld events in %.1f s: %ld motions, %ld/%ld button presses/releases, "
        "%ld/%ld/%ld key presses/repeats/releases, %ld long holds, %ld resizes (first:%s), "
        "%ld keymaps\n",
        c.events, monotonicSeconds() - startedAt, c.motions, c.buttonPresses, c.buttonReleases,
        c.keyPresses, c.keyRepresses, c.keyReleases, c.longHolds, c.resizes, sizes.c_str(),
        c.keymaps);
    if (memoryCheckerWraps()) {
        std::printf("monkey: memory not checked inside a memory checker\n");
    } else {
        ASSERT_GE(samples.front().newBytes, 0) << "no allocation report in " << heapReport;
        // All the program's own allocation goes through operator new.
        EXPECT_LE(restsOfGrowth(samples), growingRestsAllowed)
            << "the bytes held through operator new kept rising, from " << samples.front().newBytes
            << " after the warm-up to " << samples.back().newBytes;
        // The libraries' memory, as a resident size, over three stretches of the run: after
        // the warm-up, after full-screen input, and with resizes. The renderer keeps buffers of
        // a megabyte or so at one rest and not at the next, and takes a step now and then;
        // growth that keeps going outgrows the noise from each stretch to the next.
        const long warmedUp = leastResidentKiB(samples, 0, 4);
        const long underInput = leastResidentKiB(samples, 4, inputTenths + 1);
        const long withResizes = leastResidentKiB(samples, inputTenths + 1, samples.size());
        std::printf("monkey: least resident size %ld, %ld and %ld KiB\n", warmedUp, underInput,
                    withResizes);
        // While the window is smaller than the screen the pointer crosses its edges, and
        // freeglut with libXi loses the XInput 2 crossing events that arrive while the
        // renderer waits for a reply (valgrind shows them definitely lost): a few KiB a
        // resize. More than that would be a leak.
        const bool keepsGrowing =
            underInput - warmedUp > rssNoiseKiB &&
            withResizes - underInput > rssNoiseKiB + resizeLeakKiB * windowResizes;
        EXPECT_FALSE(keepsGrowing) << "the resident size kept growing";
    }
    // Still answering: a move of the pointer swings the camera and moves the disc.
    const Screenshot before = session.screenshot();
    session.moveTo(screenWidth / 4, screenHeight / 4);
    ASSERT_TRUE(session.waitForDrawing(session.drawCount() + 10, stallSeconds));
    session.sleepSeconds(0.2);
    const Screenshot after = session.screenshot();
    if (after.countDifferences(before) <= 100) {
        before.savePpm("/tmp/fennimop-monkey-before.ppm");
        after.savePpm("/tmp/fennimop-monkey-after.ppm");
        ADD_FAILURE() << "the picture did not change: /tmp/fennimop-monkey-{before,after}.ppm; "
                      << describeWindowAndPointer(session, window);
    }

    expectCleanEnd(session, program, window);
}

// What is going on when the window manager closes the window.
struct CloseMoment {
    const char* name;
    std::function<void(XSession&, Window)> before;
    std::function<void(XSession&, Window)> afterClose = {};  // input that goes on after it
};

// Names the case in test listings, which would otherwise show the bytes of the function.
void PrintTo(const CloseMoment& moment, std::ostream* out) {
    *out << moment.name;
}

class WindowClose : public ::testing::TestWithParam<CloseMoment> {};

TEST_P(WindowClose, EndsTheProgramWithStatusZeroAndNoOutput) {
    XSession session(screenWidth, screenHeight);
    RunningProgram program(session);
    const Window window = session.waitForWindow("Fennimop");
    ASSERT_NE(window, 0u) << "no window titled Fennimop";
    GetParam().before(session, window);
    ASSERT_TRUE(program.alive());
    expectCleanEnd(session, program, window, GetParam().afterClose);
}

// Random input cut off at a random event, with whatever is held at that moment still held.
void monkeyFor(XSession& session, Window window, unsigned int seed) {
    std::mt19937 rng(seed);
    const long count = std::uniform_int_distribution<long>(200, 3000)(rng);
    std::printf("monkey: seed %u, closed after %ld events\n", seed, count);
    session.watchDrawing(window);
    Monkey monkey(session, window, seed, 2000.0);
    std::string failure;
    ASSERT_TRUE(monkey.run(count, failure)) << "seed " << seed << ": " << failure;
}

const CloseMoment closeMoments[] = {
    {"RightAfterTheWindowAppears", [](XSession&, Window) {}},
    {"WhileAButtonIsHeld",
     [](XSession& s, Window) {
         s.moveTo(screenWidth / 2, screenHeight / 2);
         s.pressButton(1);
         s.sleepSeconds(0.3);
     }},
    {"DuringADrag",
     [](XSession& s, Window) {
         s.moveTo(screenWidth / 3, screenHeight / 3);
         s.pressButton(3);
         for (int i = 0; i <= 150; ++i) s.moveTo(screenWidth / 3 + i, screenHeight / 3 + i / 2);
     },
     [](XSession& s, Window) {
         for (int i = 151; i < 200; ++i) s.moveTo(screenWidth / 3 + i, screenHeight / 3 + i / 2);
     }},
    {"WhileAKeyRepeats",
     [](XSession& s, Window) {
         XKeyboardState keyboard{};
         XGetKeyboardControl(s.display(), &keyboard);
         ASSERT_EQ(keyboard.global_auto_repeat, AutoRepeatModeOn)
             << "the server does not repeat keys";
         s.pressKey('a');
         s.sleepSeconds(1.2);  // past the 660 ms delay: repeats every 40 ms
     }},
    {"WithModifiersAndEveryButtonHeld",
     [](XSession& s, Window) {
         s.pressKey(0xffe1);  // Shift_L
         s.pressKey(0xffe3);  // Control_L
         s.pressKey(0xffe9);  // Alt_L
         for (unsigned int b = 1; b <= lastButton; ++b) s.pressButton(b);
         s.moveTo(10, 10);
     }},
    {"RightAfterAResizeRequest",
     [](XSession& s, Window w) {
         requestFullScreen(s.display(), w, false);
         XMoveResizeWindow(s.display(), w, 20, 20, 3, 200);
         XSync(s.display(), False);
     }},
    {"AtARandomMomentOfRandomInput1", [](XSession& s, Window w) { monkeyFor(s, w, 1); }},
    {"AtARandomMomentOfRandomInput2", [](XSession& s, Window w) { monkeyFor(s, w, 2); }},
    {"AtARandomMomentOfRandomInput3", [](XSession& s, Window w) { monkeyFor(s, w, 3); }},
};

INSTANTIATE_TEST_SUITE_P(Moments, WindowClose, ::testing::ValuesIn(closeMoments),
                         [](const ::testing::TestParamInfo<CloseMoment>& moment) {
                             return std::string(moment.param.name);
                         });

}  // namespace
