// Smoke check of the GL test window: a first frame of the program draws into it.
#include <gtest/gtest.h>

#include "app/frame.h"
#include "support/feedback.h"
#include "support/gl_window.h"
#include "support/program_state.h"

TEST(FrameSmoke, FirstFrameClearsToBlackWithZeroAlpha) {
    resetProgramState();
    drawFrame();
    const Rgba corner = backBufferPixel(testWindowWidth - 1, 0);
    EXPECT_EQ(corner.r, 0);
    EXPECT_EQ(corner.a, 0);
    const auto prims = captureFeedback(drawFrame);
    EXPECT_GT(countPrimitives(prims, FeedbackPrimitive::Line), 0);
}
