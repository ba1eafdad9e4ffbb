// Start-up time of the built program: from exec to its window being mapped and to the first
// frame on the screen, over repeated starts.
//   fennimop_startup_timer <program> [runs]
// DISPLAY names the X server to start it on; its root window must be black (Xvfb -br) and no
// other window titled "Fennimop" may be open. The first frame is the first time the window
// shows anything but black where every frame draws: the pointer disc at the top-left corner
// (the pointer starts at 0, 0) or the cube's edges across the middle row.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/x_windows.h"

namespace {

constexpr double timeoutSeconds = 20.0;
constexpr long pollNanoseconds = 200000;  // 0.2 ms between looks
constexpr int cornerSize = 24;            // pixels of the top-left corner that are looked at

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void shortPause() {
    timespec ts{0, pollNanoseconds};
    nanosleep(&ts, nullptr);
}

// A window being destroyed under a look is no failure here.
int ignoreXErrors(Display*, XErrorEvent*) {
    return 0;
}

bool anyColour(Display* display, Window window, int x, int y, int width, int height) {
    if (width <= 0 || height <= 0) return false;
    XImage* image = XGetImage(display, window, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    bool found = false;
    for (int row = 0; row < height && !found; ++row) {
        for (int column = 0; column < width && !found; ++column) {
            found = (XGetPixel(image, column, row) & 0xFFFFFFul) != 0;
        }
    }
    XDestroyImage(image);
    return found;
}

bool showsAFrame(Display* display, Window window) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
    const int w = attributes.width;
    const int h = attributes.height;
    return anyColour(display, window, 0, 0, std::min(cornerSize, w), std::min(cornerSize, h)) ||
           anyColour(display, window, 0, h / 2, w, 1);
}

pid_t start(const char* program) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
}

void stop(Display* display, pid_t pid, const char* title) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    // The server drops the window once it notices the client is gone.
    const double until = now() + timeoutSeconds;
    while (findWindowByTitle(display, title) != 0 && now() < until) {
        shortPause();
    }
}

struct Spread {
    double median, p10, p90, min, max;
};

Spread spreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    auto at = [&](double q) {
        const double index = q * static_cast<double>(values.size() - 1);
        const auto low = static_cast<size_t>(index);
        const size_t high = std::min(low + 1, values.size() - 1);
        const double f = index - static_cast<double>(low);
        return values[low] * (1.0 - f) + values[high] * f;
    };
    return {at(0.5), at(0.1), at(0.9), values.front(), values.back()};
}

void report(const char* what, const std::vector<double>& ms) {
    const Spread s = spreadOf(ms);
    std::printf("%-12s median %7.1f ms   p10 %7.1f   p90 %7.1f   min %7.1f   max %7.1f\n", what,
                s.median, s.p10, s.p90, s.min, s.max);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s <program> [runs]\n", argv[0]);
        return 2;
    }
    const char* program = argv[1];
    const int runs = argc == 3 ? std::atoi(argv[2]) : 20;
    const char* title = "Fennimop";
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(ignoreXErrors);

    std::vector<double> mapped;
    std::vector<double> firstFrame;
    for (int run = 1; run <= runs; ++run) {
        const double begin = now();
        const pid_t pid = start(program);
        Window window = 0;
        double mappedAt = 0.0;
        double frameAt = 0.0;
        while (frameAt == 0.0 && now() - begin < timeoutSeconds) {
            if (window == 0) {
                const Window found = findWindowByTitle(display, title);
                if (found != 0 && isViewable(display, found)) {
                    window = found;
                    mappedAt = now();
                }
            }
            if (window != 0 && showsAFrame(display, window)) frameAt = now();
            if (frameAt == 0.0) shortPause();
        }
        stop(display, pid, title);
        if (frameAt == 0.0) {
            std::fprintf(stderr, "run %d: no frame within %.0f s\n", run, timeoutSeconds);
            return 1;
        }
        mapped.push_back((mappedAt - begin) * 1e3);
        firstFrame.push_back((frameAt - begin) * 1e3);
        std::printf("run %2d: window mapped after %6.1f ms, first frame after %6.1f ms\n", run,
                    mapped.back(), firstFrame.back());
    }
    std::printf("%d starts of %s\n", runs, program);
    report("mapped", mapped);
    report("first frame", firstFrame);
    XCloseDisplay(display);
    return 0;
}
