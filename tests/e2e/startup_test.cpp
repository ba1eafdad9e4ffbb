// The built program's start-up as its X server sees it: the size it creates its window with,
// before the full-screen switch, and the display mode of that window's visual.
#include <gtest/gtest.h>

// After GoogleTest: Xlib's macros (None, Bool, Status) would clash with its headers.
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/x_session.h"

namespace {

// A connection of the test's own, told of every window created on the root before the program
// starts, so that none of the program's escapes it.
class CreationWatch {
  public:
    explicit CreationWatch(const XSession& session)
        : display_(XOpenDisplay(session.displayName().c_str())) {
        if (display_ == nullptr) return;
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~CreationWatch() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    CreationWatch(const CreationWatch&) = delete;
    CreationWatch& operator=(const CreationWatch&) = delete;

    Display* display() const { return display_; }

    // The size the window was created with, from its CreateNotify; false when none came.
    bool createdSize(Window window, int& width, int& height) const {
        XSync(display_, False);
        XEvent event{};
        while (XCheckTypedEvent(display_, CreateNotify, &event) != 0) {
            if (event.xcreatewindow.window != window) continue;
            width = event.xcreatewindow.width;
            height = event.xcreatewindow.height;
            return true;
        }
        return false;
    }

  private:
    Display* display_;
};

}  // namespace

TEST(StartUp, WindowCreatedAt512WithADoubleBufferedRgbVisualWithDepth) {
    XSession session(1024, 768);
    const CreationWatch watch(session);
    ASSERT_NE(watch.display(), nullptr);
    RunningProgram program(session);
    const Window window = session.waitForWindow("Fennimop");
    ASSERT_NE(window, 0u) << "no window titled Fennimop";

    int width = 0;
    int height = 0;
    ASSERT_TRUE(watch.createdSize(window, width, height)) << "no CreateNotify for the window";
    EXPECT_EQ(width, 512);
    EXPECT_EQ(height, 512);

    Display* display = watch.display();
    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(display, window, &attributes), 0);
    XVisualInfo wanted{};
    wanted.visualid = XVisualIDFromVisual(attributes.visual);
    int count = 0;
    XVisualInfo* visual = XGetVisualInfo(display, VisualIDMask, &wanted, &count);
    ASSERT_NE(visual, nullptr);
    struct Row {
        const char* what;
        int attribute;
        bool expected;  // whether the visual has it (a depth size above 0 for the depth buffer)
    };
    const Row rows[] = {
        {"OpenGL rendering", GLX_USE_GL, true},
        {"RGB colour, not colour index", GLX_RGBA, true},
        {"double buffering", GLX_DOUBLEBUFFER, true},
        {"a depth buffer", GLX_DEPTH_SIZE, true},
        {"no stereo", GLX_STEREO, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int value = 0;
        ASSERT_EQ(glXGetConfig(display, visual, row.attribute, &value), 0);
        EXPECT_EQ(value > 0, row.expected);
    }
    XFree(visual);
}
