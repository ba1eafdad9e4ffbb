// The window-pixel overlay and the pointer disc in a real context: the disc's fan, where it
// lands, the projection it hands back, how it pulses with the clock and its colour.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/frame.h"
#include "app/state.h"
#include "camera/camera.h"
#include "render/overlay.h"
#include "support/feedback.h"
#include "support/gl_window.h"
#include "support/program_state.h"
#include "support/render_probe.h"

namespace {

constexpr int overlayWidth = 1024;
constexpr int overlayHeight = 768;

// A viewport of the overlay's size, so that feedback's window coordinates are the overlay's.
std::vector<FeedbackPrimitive> captureCircle(int x, int y, int radius) {
    glViewport(0, 0, overlayWidth, overlayHeight);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    return captureFeedback([&] {
        const ScreenOverlayScope overlay(overlayWidth, overlayHeight);
        overlay.fillCircle(x, y, radius);
    });
}

bool near(const FeedbackVertex& v, float x, float y) {
    return std::fabs(v.x - x) < 1e-3f && std::fabs(v.y - y) < 1e-3f;
}

bool hasVertexNear(const FeedbackPrimitive& p, float x, float y) {
    for (const FeedbackVertex& v : p.vertices) {
        if (near(v, x, y)) return true;
    }
    return false;
}

}  // namespace

// The fan is the centre and count + 1 perimeter points, so count triangles, triangle k from
// the perimeter point at angle k x step to the next, the last one back at the first.
TEST(FillCircle, FanOfCentreAndCountPlusOnePerimeterPoints) {
    struct Row {
        int radius;
        int count;  // radius x 2 pi + 1, truncated
        bool culling;
    };
    const Row rows[] = {
        {10, 63, true},  // counter-clockwise on screen: front-facing, so culling keeps it
        {5, 32, true},
        {1, 7, true},
        {0, 1, false},  // a single degenerate triangle, which culling would drop
    };
    const float cx = 500.5f;  // fillCircle(500, 300): x + 0.5 and (767 - 300) + 0.5
    const float cy = 467.5f;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.radius);
        if (row.culling) glEnable(GL_CULL_FACE);
        const auto fan = captureCircle(500, 300, row.radius);
        glDisable(GL_CULL_FACE);
        ASSERT_EQ(countPrimitives(fan, FeedbackPrimitive::Polygon), row.count)
            << "vertices emitted: " << countPrimitives(fan, FeedbackPrimitive::Polygon) + 2;
        const float step = static_cast<float>(6.283185307179586 / row.count);
        const auto r = static_cast<float>(row.radius);
        for (int k = 0; k < row.count; ++k) {
            const FeedbackPrimitive& triangle = fan[static_cast<size_t>(k)];
            ASSERT_EQ(triangle.vertices.size(), 3u);
            const float a0 = static_cast<float>(k) * step;
            const float a1 = static_cast<float>(k + 1) * step;
            EXPECT_TRUE(hasVertexNear(triangle, cx, cy)) << "triangle " << k;
            EXPECT_TRUE(hasVertexNear(triangle, cx + r * std::cos(a0), cy + r * std::sin(a0)))
                << "triangle " << k;
            EXPECT_TRUE(hasVertexNear(triangle, cx + r * std::cos(a1), cy + r * std::sin(a1)))
                << "triangle " << k;
        }
        // the last perimeter point is back on the first
        EXPECT_TRUE(hasVertexNear(fan.back(), cx + r, cy));
    }
}

TEST(FillCircle, CentresOnTheMiddleOfThePixelCountingRowsUpward) {
    struct Row {
        int x, y;
        float centreX, centreY;
    };
    const Row rows[] = {
        {0, 0, 0.5f, 767.5f},        // top-left pixel
        {1023, 767, 1023.5f, 0.5f},  // bottom-right pixel
        {100, 200, 100.5f, 567.5f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.x << ", " << row.y);
        const auto fan = captureCircle(row.x, row.y, 10);
        ASSERT_FALSE(fan.empty());
        // at a corner the overlay's edges clip the fan, but every piece keeps the centre
        for (const FeedbackPrimitive& p : fan) {
            EXPECT_TRUE(hasVertexNear(p, row.centreX, row.centreY));
            for (const FeedbackVertex& v : p.vertices) {
                EXPECT_LE(std::hypot(v.x - row.centreX, v.y - row.centreY), 10.0f + 1e-3f);
            }
        }
    }
}

TEST(ScreenOverlayScope, OrthographicInPixelsWhileItLivesThenTheProjectionIsBack) {
    resetProgramState();
    camera->applyProjection();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(1.0f, 2.0f, 3.0f);
    const GlMatrix projection = currentMatrix(GL_PROJECTION_MATRIX);
    const GlMatrix modelView = currentMatrix(GL_MODELVIEW_MATRIX);
    GLint depthBefore = 0;
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &depthBefore);
    GLint mode = 0;
    {
        const ScreenOverlayScope overlay(overlayWidth, overlayHeight);
        EXPECT_EQ(overlay.width, overlayWidth);
        EXPECT_EQ(overlay.height, overlayHeight);
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        EXPECT_EQ(mode, GL_MODELVIEW);
        const GlMatrix ortho = currentMatrix(GL_PROJECTION_MATRIX);  // glOrtho(0, w, 0, h, -1, 1)
        GlMatrix expected{};
        expected[0] = 2.0f / overlayWidth;
        expected[5] = 2.0f / overlayHeight;
        expected[10] = -1.0f;
        expected[12] = -1.0f;
        expected[13] = -1.0f;
        expected[15] = 1.0f;
        for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(ortho[i], expected[i]) << "element " << i;
        EXPECT_EQ(currentMatrix(GL_MODELVIEW_MATRIX), modelView);
    }
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    EXPECT_EQ(currentMatrix(GL_PROJECTION_MATRIX), projection);
    EXPECT_EQ(currentMatrix(GL_MODELVIEW_MATRIX), modelView);
    GLint depthAfter = 0;
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &depthAfter);
    EXPECT_EQ(depthAfter, depthBefore);
}

TEST(PointerDisc, HandsBackTheCameraProjectionWithBlendingAndDepthTestOff) {
    for (const bool blendBefore : {false, true}) {
        SCOPED_TRACE(blendBefore ? "blending on before" : "blending off before");
        resetProgramState();
        glEnable(GL_DEPTH_TEST);
        if (blendBefore) glEnable(GL_BLEND);
        camera->applyProjection();
        const GlMatrix projection = currentMatrix(GL_PROJECTION_MATRIX);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        drawPointerDisc();
        EXPECT_EQ(currentMatrix(GL_PROJECTION_MATRIX), projection);
        GLint mode = 0;
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        EXPECT_EQ(mode, GL_MODELVIEW);
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    }
}

// The disc's alpha is (sin(clock x 2 pi / 100) + 1) / 2: the cyan disc over the black inside
// of the cube's front face, at the pointer's pixel.
TEST(PointerDisc, PulsesFromOpaqueAtClock25ToInvisibleAt75) {
    struct Row {
        float clock;
        float alpha;
        int level;  // green and blue of the pixel
    };
    const Row rows[] = {
        {0.0f, 0.5f, 128},
        {25.0f, 1.0f, 255},
        {50.0f, 0.5f, 128},
        {75.0f, 0.0f, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.clock);
        resetProgramState();
        animationClock = row.clock;
        pointerX = 200;
        pointerY = 150;
        const auto primitives = captureFeedback(drawFrame);
        int discTriangles = 0;
        for (const FeedbackPrimitive& p : primitives) {
            if (p.kind != FeedbackPrimitive::Polygon || !hasVertexNear(p, 200.5f, 361.5f)) continue;
            ++discTriangles;
            for (const FeedbackVertex& v : p.vertices) EXPECT_NEAR(v.a, row.alpha, 1e-5f);
        }
        EXPECT_EQ(discTriangles, 63);

        drawFrame();
        const Rgba pixel = backBufferPixel(200, testWindowHeight - 1 - 150);
        EXPECT_EQ(pixel.r, 0);
        EXPECT_NEAR(pixel.g, row.level, 1);
        EXPECT_NEAR(pixel.b, row.level, 1);
    }
}

// Every channel of the disc comes from its own channel of pointerColor: a colour whose
// channels all differ, opaque at clock 25 over the black inside of the front face.
TEST(PointerDisc, TakesEachChannelFromPointerColour) {
    resetProgramState();
    pointerColor = Vec4(1.0f, 0.5f, 0.25f, 1.0f);
    animationClock = 25.0f;
    pointerX = 200;
    pointerY = 150;
    int discTriangles = 0;
    for (const FeedbackPrimitive& p : captureFeedback(drawFrame)) {
        if (p.kind != FeedbackPrimitive::Polygon || !hasVertexNear(p, 200.5f, 361.5f)) continue;
        ++discTriangles;
        for (const FeedbackVertex& v : p.vertices) {
            EXPECT_FLOAT_EQ(v.r, 1.0f);
            EXPECT_FLOAT_EQ(v.g, 0.5f);
            EXPECT_FLOAT_EQ(v.b, 0.25f);
        }
    }
    EXPECT_EQ(discTriangles, 63);

    drawFrame();
    const Rgba pixel = backBufferPixel(200, testWindowHeight - 1 - 150);
    EXPECT_EQ(pixel.r, 255);
    EXPECT_NEAR(pixel.g, 128, 1);
    EXPECT_NEAR(pixel.b, 64, 1);
}
