// Whether a handler asked GLUT for a redisplay: a display callback that only counts, run by
// one round of GLUT's loop, which calls it only when a redisplay is pending.
#pragma once

#include <GL/freeglut.h>

#include "support/gl_window.h"

inline int& redisplayCount() {
    static int count = 0;
    return count;
}

inline void countRedisplay() { ++redisplayCount(); }

// Installs the counting callback and lets every event and redisplay already pending run first.
inline void startCountingRedisplays() {
    glutDisplayFunc(countRedisplay);
    pumpGlutEvents();
    redisplayCount() = 0;
}

// Runs one round of GLUT's loop; true when it displayed, which clears the request.
inline bool takeRedisplay() {
    const int before = redisplayCount();
    glutMainLoopEvent();
    return redisplayCount() > before;
}
