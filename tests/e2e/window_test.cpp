// The built program on its own X server: its window, its silence and its ending.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <iostream>

#include "support/x_session.h"

TEST(ProgramWindow, FullScreenSilentAndEndsWhenTheWindowManagerClosesIt) {
    XSession session(1024, 768);
    RunningProgram program(session);
    const Window window = session.waitForWindow("Fennimop");
    ASSERT_NE(window, 0u) << "no window titled Fennimop";
    session.watchDrawing(window);
    // The full-screen switch, then some frames at that size.
    int width = 0;
    int height = 0;
    // The wait's result is dropped; width and height keep the last size read, so a timeout fails
    // below with that size.
    waitUntil(safetyNetSeconds * timeoutScale(), [&] {
        session.windowSize(window, width, height);
        return width == 1024 && height == 768;
    });
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 768);
    // The target is ten above the count at this moment, so drawing from before the full size
    // cannot meet it.
    EXPECT_TRUE(session.waitForDrawing(session.drawCount() + 10, safetyNetSeconds));
    ASSERT_TRUE(program.alive());

    const double closedAt = monotonicSeconds();
    session.closeThroughWindowManager(window);
    int status = 0;
    ASSERT_TRUE(program.waitForExit(safetyNetSeconds, status)) << "still running after the close";
    std::cout << "ended " << (monotonicSeconds() - closedAt) * 1000.0 << " ms after the close\n";
    // WEXITSTATUS has a meaning only after a normal exit, so death by a signal stops the test
    // here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Compared after the exit, so that output written while shutting down counts too.
    EXPECT_EQ(program.capturedStdout(), "");
    EXPECT_EQ(program.capturedStderr(), "");
}
