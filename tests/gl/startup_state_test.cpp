// The program's own start-up, run in the test process on the test display: what it leaves in
// the global state and in GLUT, read from the program rather than from a test's reset.
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <string>

#include "app/startup.h"
#include "app/state.h"
#include "camera/camera.h"
#include "scene/panel.h"
#include "support/vec_checks.h"

// After GoogleTest: Xlib's macros (None, Bool, Status) would clash with its headers.
#include <GL/glx.h>
#include <X11/Xlib.h>

namespace {

// The window's title as the X server holds it; freeglut has no getter of its own.
std::string windowTitle() {
    char* name = nullptr;
    std::string title;
    if (XFetchName(glXGetCurrentDisplay(), glXGetCurrentDrawable(), &name) != 0 &&
        name != nullptr) {
        title = name;
        XFree(name);
    }
    return title;
}

}  // namespace

TEST(StartUp, LeavesTheInitialSceneWindowAndCamera) {
    int argc = 1;
    char name[] = "fennimop";
    char* argv[] = {name, nullptr};
    startUp(argc, argv);

    EXPECT_EQ(glutGet(GLUT_INIT_DISPLAY_MODE), GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    EXPECT_EQ(glutGet(GLUT_INIT_WINDOW_WIDTH), 512);
    EXPECT_EQ(glutGet(GLUT_INIT_WINDOW_HEIGHT), 512);
    EXPECT_EQ(glutGet(GLUT_WINDOW_CURSOR), GLUT_CURSOR_NONE);
    EXPECT_EQ(glutGet(GLUT_ACTION_ON_WINDOW_CLOSE), GLUT_ACTION_EXIT);
    EXPECT_EQ(windowTitle(), "Fennimop");

    // The palette in channels that all differ where the colours allow it, so that no swap
    // of two channels passes.
    struct Colour {
        const char* name;
        const Vec4& actual;
        Vec4 expected;
    };
    const Colour palette[] = {
        {"background", backgroundColor, {0, 0, 0, 1}}, {"cube", cubeColor, {1, 1, 1, 1}},
        {"stroke", strokeColor, {1, 0, 0, 1}},         {"pointer", pointerColor, {0, 1, 1, 1}},
        {"letter", letterColor, {1, 1, 1, 1}},
    };
    for (const Colour& colour : palette) {
        SCOPED_TRACE(colour.name);
        expectVecNear(colour.actual, colour.expected, 0.0f);
    }

    ASSERT_NE(camera, nullptr);
    EXPECT_FLOAT_EQ(camera->radius, 1.6f);
    expectVecNear(camera->target, {0, 0, 0, 1}, 0.0f);
    // created for the window as it is before the full-screen switch arrives
    EXPECT_EQ(camera->windowWidth, 512);
    EXPECT_EQ(camera->windowHeight, 512);

    ASSERT_EQ(panels.size(), 6u);
    for (const Panel* panel : panels) EXPECT_EQ(panel->gridSize, 1);
    ASSERT_GE(selectedPanel, 0);
    ASSERT_LT(selectedPanel, 6);
    // the eye starts on the +z side, so the +z panel faces it
    expectVecNear(panels[static_cast<size_t>(selectedPanel)]->normal(), {0, 0, 1, 1}, 1e-6f);
    EXPECT_EQ(strokeTrail.size(), 0);

    EXPECT_EQ(animationClock, 0.0f);
    EXPECT_TRUE(autoRotate);
    EXPECT_EQ(pointerX, 0);
    EXPECT_EQ(pointerY, 0);
    EXPECT_FALSE(leftDown || middleDown || rightDown || draggedSincePress);
}
