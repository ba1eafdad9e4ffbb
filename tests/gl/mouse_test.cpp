// Mouse buttons: the button flags, clicks against drags (a click toggles auto-rotation), chords,
// unreported presses, wheel codes, and the pointer position of every button event.
#include <gtest/gtest.h>

#include <GL/freeglut.h>

#include <string>
#include <vector>

#include "app/input.h"
#include "app/state.h"
#include "scene/stroke_trail.h"
#include "support/program_state.h"
#include "support/redisplay.h"

namespace {

// Feeds scripted pointer events to onMouse and onMotion and, after each one, compares the
// program's global input state with the values written beside that event. Within a sequence the
// state carries over, so a row's expectations depend on the rows before it and reordering them
// changes the results. Between sequences the state is reset, so a sequence can be added or moved
// without touching the others.
enum Kind { Press, Release, Motion };
constexpr int left = GLUT_LEFT_BUTTON;
constexpr int middle = GLUT_MIDDLE_BUTTON;
constexpr int right = GLUT_RIGHT_BUTTON;

struct Event {
    Kind kind;
    // Motion rows write 0 here, which is also GLUT_LEFT_BUTTON, but the test never passes it on.
    int button;  // unused for motion
    // These are both the input and the expected pointer position, so a row at -5, 900 demands that
    // nothing is clamped to the window.
    int x, y;
    // What the event leaves behind:
    const char* held;  // "LMR" with '-' for a button up
    // The flag outlives the release: it stays true until a press arrives with no button held. A
    // press that joins a held button leaves it alone.
    bool dragged;      // draggedSincePress
    // Flips on a release that leaves no button held and follows no drag. In a chord the first
    // release therefore keeps it true and the second makes it false; two wheel notches flip it
    // twice, back to true.
    bool autoRotate;
};

struct Sequence {
    const char* name;
    std::vector<Event> events;
};

std::string heldFlags() {
    // The order is fixed as left, middle, right, so left and right held together give "L-R",
    // comparable directly with a row's text.
    return {leftDown ? 'L' : '-', middleDown ? 'M' : '-', rightDown ? 'R' : '-'};
}

// Motion events go to x = 10, off the cube, so that none of them paints.
const Sequence sequences[] = {
    {"click",
     {{Press, left, 100, 110, "L--", false, true}, {Release, left, 101, 111, "---", false, false}}},
    {"middle click",
     {{Press, middle, 100, 110, "-M-", false, true},
      {Release, middle, 102, 112, "---", false, false}}},
    {"press, drag, release",
     {{Press, left, 256, 256, "L--", false, true},
      {Motion, 0, 10, 250, "L--", true, true},
      {Release, left, 10, 250, "---", true, true}}},
    {"chord released left first",
     {{Press, left, 1, 2, "L--", false, true},
      {Press, right, 3, 4, "L-R", false, true},
      {Release, left, 5, 6, "--R", false, true},
      {Release, right, 7, 8, "---", false, false}}},
    {"chord released right first",
     {{Press, left, 1, 2, "L--", false, true},
      {Press, right, 3, 4, "L-R", false, true},
      {Release, right, 5, 6, "L--", false, true},
      {Release, left, 7, 8, "---", false, false}}},
    {"a press joining a held button keeps the drag",
     {{Press, left, 1, 2, "L--", false, true},
      {Motion, 0, 10, 3, "L--", true, true},
      {Press, right, 10, 3, "L-R", true, true},
      {Release, right, 10, 3, "L--", true, true},
      {Release, left, 10, 3, "---", true, true}}},
    {"release whose press was never reported", {{Release, left, 30, 40, "---", false, false}}},
    {"after a drag, a second release without its press",
     {{Press, left, 1, 2, "L--", false, true},
      {Motion, 0, 10, 3, "L--", true, true},
      {Release, left, 10, 3, "---", true, true},
      {Release, left, 10, 4, "---", true, true}}},
    {"wheel with no button held",
     {{Press, 3, 50, 60, "---", false, true},
      {Release, 3, 50, 60, "---", false, false},
      {Press, 4, 51, 61, "---", false, false},
      {Release, 4, 51, 61, "---", false, true}}},
    {"a wheel press clears an old drag",
     {{Press, left, 1, 2, "L--", false, true},
      {Motion, 0, 10, 3, "L--", true, true},
      {Release, left, 10, 3, "---", true, true},
      {Press, 3, 10, 5, "---", false, true},
      {Release, 3, 10, 5, "---", false, false}}},
    {"wheel while a button is held",
     {{Press, left, 1, 2, "L--", false, true},
      {Press, 3, 3, 4, "L--", false, true},
      {Release, 3, 3, 4, "L--", false, true},
      {Release, left, 5, 6, "---", false, false}}},
    {"wheel while a button drags",
     {{Press, left, 1, 2, "L--", false, true},
      {Motion, 0, 10, 3, "L--", true, true},
      {Press, 4, 10, 3, "L--", true, true},
      {Release, 4, 10, 3, "L--", true, true},
      {Release, left, 10, 3, "---", true, true}}},
    {"positions outside the window are kept",
     {{Press, right, -5, 900, "--R", false, true},
      {Release, right, 2000, -30, "---", false, false}}},
};

TEST(MouseButtons, EventSequences) {
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        // Needed for every sequence: "click" ends with auto-rotation off, while "middle click"
        // expects it on at its first press.
        resetProgramState();
        startCountingRedisplays();
        int index = 0;
        for (const Event& e : sequence.events) {
            SCOPED_TRACE(index++);
            if (e.kind == Motion) {
                onMotion(e.x, e.y);
            } else {
                // Wheel codes 3 and 4 take this same path, as press and release pairs.
                onMouse(e.button, e.kind == Press ? GLUT_DOWN : GLUT_UP, e.x, e.y);
            }
            // These checks do not stop the sequence, so one wrong state can fail later events too;
            // the first failure is the one to read.
            EXPECT_EQ(heldFlags(), e.held);
            EXPECT_EQ(draggedSincePress, e.dragged);
            EXPECT_EQ(autoRotate, e.autoRotate);
            EXPECT_EQ(pointerX, e.x);  // every event moves the pointer, releases too
            EXPECT_EQ(pointerY, e.y);
            EXPECT_FALSE(takeRedisplay());  // buttons ask for none; the idle tick redraws
        }
        // Holds even for the sequence that presses at 256, 256: a press alone adds no stroke
        // points.
        EXPECT_TRUE(strokeTrail.empty());
    }
}

}  // namespace
