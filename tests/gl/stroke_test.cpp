// Painting by dragging: which motion events add a segment, where its ends lie, the 300-segment
// cap, and how the trail is drawn. The camera is the start-up one for a 512 x 512 window, on
// which the cube's front face covers pixels 80 to 431 in each direction.
#include <gtest/gtest.h>

#include <GL/freeglut.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/input.h"
#include "app/state.h"
#include "camera/camera.h"
#include "scene/stroke_trail.h"
#include "support/feedback.h"
#include "support/program_state.h"
#include "support/redisplay.h"
#include "support/vec_checks.h"

namespace {

constexpr float paintedFace = 1.02f;  // the painting box's faces
constexpr float tolerance = 1e-5f;

class Stroke : public ::testing::Test {
  protected:
    void SetUp() override {
        resetProgramState();
        startCountingRedisplays();
    }
};

// Where the ray through a pixel of the initial camera meets the plane z = 1.02, as a point
// (w 1).
Vec4 pointOnFrontFace(int x, int y) {
    const Ray ray = camera->pickRay(x, y);
    const float t = (paintedFace - ray.origin.z) / ray.direction.z;
    Vec4 p = add(ray.origin, scale(ray.direction, t));
    p.w = 1.0f;
    return p;
}

bool sameVec(const Vec4& a, const Vec4& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

struct Move {
    int x, y;
    int segmentsAfter;  // the trail's segments once the event is handled
    bool paints;        // it added one, and so asked for a redisplay
};
using Moves = std::vector<Move>;

struct Drag {
    const char* name;
    int pressX, pressY;
    Moves moves;
};

TEST_F(Stroke, OnlyMotionWhoseOldAndNewPositionsBothHitTheBoxPaints) {
    const Drag drags[] = {
        {"press on the cube, drag over it", 256, 256,
         Moves{{266, 256, 1, true}, {276, 260, 2, true}}},
        {"start off the cube, move onto it", 20, 256,
         Moves{{50, 256, 0, false}, {100, 256, 0, false}, {120, 256, 1, true}}},
        {"leave the cube", 400, 256,
         Moves{{420, 256, 1, true},
               {480, 256, 1, false},
               {500, 256, 1, false},
               {420, 256, 1, false},
               {410, 256, 2, true}}},
        {"outside the window and back", 256, 256,
         Moves{{-40, 256, 0, false},
               {256, 700, 0, false},
               {256, 256, 0, false},
               {260, 256, 1, true}}},
    };
    for (const Drag& drag : drags) {
        SCOPED_TRACE(drag.name);
        resetProgramState();
        const Vec4 eye = camera->eye;
        onMouse(GLUT_LEFT_BUTTON, GLUT_DOWN, drag.pressX, drag.pressY);
        ASSERT_FALSE(takeRedisplay());
        for (const Move& move : drag.moves) {
            SCOPED_TRACE(::testing::Message() << "to " << move.x << ", " << move.y);
            draggedSincePress = false;
            onMotion(move.x, move.y);
            EXPECT_TRUE(draggedSincePress);  // painting or not, the press is now a drag
            EXPECT_EQ(pointerX, move.x);
            EXPECT_EQ(pointerY, move.y);
            EXPECT_EQ(strokeTrail.size(), 2 * move.segmentsAfter);
            EXPECT_EQ(takeRedisplay(), move.paints);
        }
        EXPECT_TRUE(sameVec(camera->eye, eye));  // painting never turns the camera
        EXPECT_EQ(selectedPanel, 0);
    }
}

TEST_F(Stroke, SegmentsRunFromThePointUnderTheOldPositionToTheOneUnderTheNew) {
    onMouse(GLUT_LEFT_BUTTON, GLUT_DOWN, 256, 256);
    onMotion(266, 256);
    onMotion(276, 260);
    ASSERT_EQ(strokeTrail.size(), 4);
    expectVecNear(strokeTrail[0], pointOnFrontFace(256, 256), tolerance);  // under the press
    expectVecNear(strokeTrail[1], pointOnFrontFace(266, 256), tolerance);
    EXPECT_TRUE(sameVec(strokeTrail[2], strokeTrail[1]));  // the stroke goes on unbroken
    expectVecNear(strokeTrail[3], pointOnFrontFace(276, 260), tolerance);
    EXPECT_GT(strokeTrail[1].x, strokeTrail[0].x);
    EXPECT_LT(strokeTrail[3].y, strokeTrail[2].y);  // down the window is down the face
}

TEST_F(Stroke, OneEventAcrossAnEdgeIsAStraightChordBetweenTwoFaces) {
    // Swing the eye 45 degrees towards +x, so that the edge x = z = 1 is in the middle.
    const float quarterTurnPixels = camera->pixelRadius * 90.0f / 300.0f;
    camera->orbit(256.0f, 256.0f, 256.0f - quarterTurnPixels / 2.0f, 256.0f);
    ASSERT_NEAR(camera->eye.x, camera->eye.z, 1e-4f);
    ASSERT_GT(camera->eye.x, 0.0f);

    onMouse(GLUT_LEFT_BUTTON, GLUT_DOWN, 200, 256);
    onMotion(312, 256);
    ASSERT_EQ(strokeTrail.size(), 2);
    const Vec4 from = strokeTrail[0];
    const Vec4 to = strokeTrail[1];
    EXPECT_NEAR(from.z, paintedFace, tolerance);  // the +z face, left of the edge
    EXPECT_LT(from.x, paintedFace - 0.1f);
    EXPECT_NEAR(to.x, paintedFace, tolerance);  // the +x face, right of it
    EXPECT_LT(to.z, paintedFace - 0.1f);
    // Drawn as one line, its middle lies inside the painting box, off both faces.
    const Vec4 middle = scale(add(from, to), 0.5f);
    EXPECT_LT(middle.x, paintedFace - 0.01f);
    EXPECT_LT(middle.z, paintedFace - 0.01f);
}

TEST_F(Stroke, BeyondThreeHundredSegmentsTheOldestIsDropped) {
    onMouse(GLUT_LEFT_BUTTON, GLUT_DOWN, 200, 120);
    std::vector<Vec4> firstSegments;
    for (int n = 1; n <= 700; ++n) {
        const int x = n % 2 == 0 ? 200 : 210;
        const int y = 120 + n % 250;
        onMotion(x, y);
        ASSERT_EQ(strokeTrail.size(), 2 * std::min(n, 300)) << n;
        ASSERT_TRUE(takeRedisplay()) << n;
        if (n == 300) {
            for (int i = 0; i < 4; ++i) firstSegments.push_back(strokeTrail[i]);
        }
        if (n == 301) {
            EXPECT_TRUE(sameVec(strokeTrail[0], firstSegments[2]));
            EXPECT_TRUE(sameVec(strokeTrail[1], firstSegments[3]));
        }
    }
    // Oldest first, each segment starting where the one before it ended, and the newest last.
    for (int i = 1; i + 1 < strokeTrail.size(); i += 2) {
        ASSERT_TRUE(sameVec(strokeTrail[i], strokeTrail[i + 1])) << i;
    }
    expectVecNear(strokeTrail[599], pointOnFrontFace(200, 120 + 700 % 250), tolerance);
}

TEST_F(Stroke, TrailIsDrawnAsLinesInStrokeColourOnTheTrailsPoints) {
    strokeColor = Vec4(0.0f, 1.0f, 0.0f, 1.0f);
    const auto draw = [] {
        camera->applyProjection();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        drawStrokes();
    };
    EXPECT_TRUE(captureFeedback(draw).empty());  // no strokes yet

    onMouse(GLUT_LEFT_BUTTON, GLUT_DOWN, 256, 256);
    onMotion(300, 256);
    onMotion(300, 320);
    const auto lines = captureFeedback(draw);
    ASSERT_EQ(lines.size(), 2u);
    // Each point lies at the centre of the pixel it was painted under (GL rows count upward).
    const int pixels[][2] = {{256, 256}, {300, 256}, {300, 256}, {300, 320}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const FeedbackPrimitive& line = lines[static_cast<size_t>(i / 2)];
        ASSERT_EQ(line.kind, FeedbackPrimitive::Line);
        const FeedbackVertex& v = line.vertices[static_cast<size_t>(i % 2)];
        EXPECT_NEAR(v.x, static_cast<float>(pixels[i][0]) + 0.5f, 0.01f);
        EXPECT_NEAR(v.y, static_cast<float>(511 - pixels[i][1]) + 0.5f, 0.01f);
        EXPECT_EQ(v.r, 0.0f);
        EXPECT_EQ(v.g, 1.0f);
        EXPECT_EQ(v.b, 0.0f);
    }
}

}  // namespace
