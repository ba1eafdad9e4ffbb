// Whether a handler asked GLUT for a redisplay: a display callback that only counts, run by
// one round of GLUT's loop, which calls it only when a redisplay is pending.
//
// Other test processes open and close windows on the same display. An expose would then
// look like a request, and a window that another one covers fully would hold its redisplay
// back, so the counting window stops listening for exposure and visibility changes once GLUT
// holds it visible.
#pragma once

#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include "support/gl_window.h"

inline int& redisplayCount() {
    static int count = 0;
    return count;
}

inline void countRedisplay() {
    ++redisplayCount();
}

namespace redisplay_detail {

// Changes which exposure and visibility events the test window receives.
inline void listenForExposure(bool listen) {
    Display* display = glXGetCurrentDisplay();
    const Window window = glXGetCurrentDrawable();
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    const long quiet = VisibilityChangeMask | ExposureMask;
    XSelectInput(display, window,
                 listen ? attributes.your_event_mask | quiet : attributes.your_event_mask & ~quiet);
    XSync(display, False);
}

// Whether GLUT displays the window now: posts a redisplay and runs one round of the loop.
inline bool displaysNow() {
    const int before = redisplayCount();
    glutPostRedisplay();
    glutMainLoopEvent();
    return redisplayCount() > before;
}

}  // namespace redisplay_detail

// Installs the counting callback, makes the window deaf to other windows and lets every event
// and redisplay already pending run first.
inline void startCountingRedisplays() {
    using namespace redisplay_detail;
    glutDisplayFunc(countRedisplay);
    for (int attempt = 0; attempt < 100; ++attempt) {
        listenForExposure(false);
        pumpGlutEvents();
        if (displaysNow()) break;
        // Covered when it stopped listening: raise it and hear that it is visible again.
        listenForExposure(true);
        glutPopWindow();
        pumpGlutEvents();
        usleep(20000);
    }
    pumpGlutEvents();
    redisplayCount() = 0;
}

// Runs one round of GLUT's loop; true when it displayed, which clears the request.
inline bool takeRedisplay() {
    const int before = redisplayCount();
    glutMainLoopEvent();
    return redisplayCount() > before;
}
