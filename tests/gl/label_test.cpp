// Stroke-font labels in a real context: where the glyphs land, which way they read, their
// size, and the smoothing and blending state a label leaves behind.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "render/label.h"
#include "support/feedback.h"
#include "support/gl_window.h"
#include "support/render_probe.h"

namespace {

constexpr float fontHeight = 119.05f;  // the stroke Roman font's character height, font units
constexpr float viewHalfSize = 3.0f;   // world units from the window's centre to its edge
constexpr float pixelsPerUnit = static_cast<float>(testWindowWidth) / (2.0f * viewHalfSize);

void lookFaceOn(const Vec4& point, const Vec4& normal, const Vec4& up) {
    loadFaceOnView(point, normal, up, viewHalfSize);
}

// A feedback line in world units of the face-on view, relative to the point looked at.
struct PlaneLine {
    float x0, y0, x1, y1;
    float depth0, depth1;
};

std::vector<PlaneLine> planeLines(const std::vector<FeedbackPrimitive>& primitives) {
    const float cx = 0.5f * static_cast<float>(testWindowWidth);
    const float cy = 0.5f * static_cast<float>(testWindowHeight);
    std::vector<PlaneLine> lines;
    for (const FeedbackPrimitive& p : primitives) {
        if (p.kind != FeedbackPrimitive::Line) continue;
        const FeedbackVertex& a = p.vertices[0];
        const FeedbackVertex& b = p.vertices[1];
        lines.push_back({(a.x - cx) / pixelsPerUnit, (a.y - cy) / pixelsPerUnit,
                         (b.x - cx) / pixelsPerUnit, (b.y - cy) / pixelsPerUnit, a.z, b.z});
    }
    return lines;
}

bool isVertical(const PlaneLine& l) {
    return std::fabs(l.x0 - l.x1) < 1e-3f;
}

}  // namespace

// The glyph L of the stroke Roman font: a stem at x = 11.68 font units from the baseline up
// to 100, and a foot along the baseline from the stem to x = 68.82. Seen from the side the
// normal points to, the foot must lie at the bottom and run to the right of the stem.
TEST(DrawLabel, ReadsAlongTheBaselineAndStandsUprightSeenFromTheNormalSide) {
    struct Row {
        const char* facing;
        Vec4 position, normal, up;
    };
    const Row rows[] = {
        {"+z, up +y", Vec4(0, 0, 1.01f, 1), Vec4(0, 0, 1, 1), Vec4(0, 1, 0, 1)},
        {"-z, up +y", Vec4(0.5f, 0, -1.01f, 1), Vec4(0, 0, -1, 1), Vec4(0, 1, 0, 1)},
        {"+x, up +y", Vec4(1.01f, -0.5f, 0.2f, 1), Vec4(1, 0, 0, 1), Vec4(0, 1, 0, 1)},
        {"+y, up -z", Vec4(0, 1.01f, 0, 1), Vec4(0, 1, 0, 1), Vec4(0, 0, -1, 1)},
        {"oblique, up +z", Vec4(0.3f, 0.3f, 0, 1), Vec4(1, 1, 0, 1), Vec4(0, 0, 1, 1)},
    };
    const float k = 2.0f / fontHeight;  // height 2
    for (const Row& row : rows) {
        SCOPED_TRACE(row.facing);
        lookFaceOn(row.position, row.normal, row.up);
        const float depth = projectToWindow(row.position).z;
        glColor3f(1, 1, 1);
        const auto lines = planeLines(captureFeedback(
            [&] { drawLabel(row.position, "L", 2.0f, row.normal, row.up, false); }));
        ASSERT_EQ(lines.size(), 2u);
        const PlaneLine& stem = isVertical(lines[0]) ? lines[0] : lines[1];
        const PlaneLine& foot = isVertical(lines[0]) ? lines[1] : lines[0];
        ASSERT_TRUE(isVertical(stem));
        EXPECT_NEAR(stem.x0, 11.68f * k, 0.01f);
        EXPECT_NEAR(std::min(stem.y0, stem.y1), 0.0f, 1e-3f);  // on the baseline
        EXPECT_NEAR(std::max(stem.y0, stem.y1), 100.0f * k, 0.01f);
        EXPECT_NEAR(foot.y0, 0.0f, 1e-3f);
        EXPECT_NEAR(foot.y1, 0.0f, 1e-3f);
        EXPECT_NEAR(std::min(foot.x0, foot.x1), stem.x0, 1e-3f);
        EXPECT_NEAR(std::max(foot.x0, foot.x1), 68.82f * k, 0.01f);
        for (const PlaneLine& l : lines) {  // in the plane through position
            EXPECT_NEAR(l.depth0, depth, 1e-5f);
            EXPECT_NEAR(l.depth1, depth, 1e-5f);
        }
    }
}

// The bar | reaches the font's full character height above the baseline (and its descender
// below), so a label of height h stands exactly h tall; the next character follows along the
// baseline after the first one's advance.
TEST(DrawLabel, CharacterOfFullHeightSpansTheLabelHeight) {
    const Vec4 position(0, 0, 1.01f, 1);
    const Vec4 normal(0, 0, 1, 1);
    const Vec4 up(0, 1, 0, 1);
    for (const float height : {2.0f, 0.5f}) {
        SCOPED_TRACE(height);
        lookFaceOn(position, normal, up);
        const auto lines = planeLines(
            captureFeedback([&] { drawLabel(position, "||", height, normal, up, true); }));
        ASSERT_EQ(lines.size(), 2u);
        for (const PlaneLine& l : lines) {
            EXPECT_NEAR(std::max(l.y0, l.y1), height, 2e-3f);
            EXPECT_NEAR(std::min(l.y0, l.y1), -33.33f / fontHeight * height, 2e-3f);
        }
        // | is 23.78 font units wide
        EXPECT_NEAR(lines[1].x0 - lines[0].x0, 23.78f / fontHeight * height, 2e-3f);
    }
}

TEST(DrawLabel, LeavesSmoothingAndBlendingOffOnlyWhenItSmoothed) {
    struct Row {
        const char* what;
        const char* text;
        bool smooth;
        bool blendBefore, smoothBefore;
        bool blendAfter, smoothAfter;
    };
    const Row rows[] = {
        {"smooth label, blending on before", "A", true, true, false, false, false},
        {"smooth label, both on before", "A", true, true, true, false, false},
        {"smooth label, both off before", "A", true, false, false, false, false},
        {"plain label, both on before", "A", false, true, true, true, true},
        {"plain label, both off before", "A", false, false, false, false, false},
        {"empty smooth label, both on before", "", true, true, true, false, false},
    };
    const Vec4 position(0, 0, 1.01f, 1);
    const Vec4 normal(0, 0, 1, 1);
    const Vec4 up(0, 1, 0, 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        lookFaceOn(position, normal, up);
        glTranslatef(0.25f, -0.5f, 0.0f);  // a placement the label must leave as it was
        const GlMatrix modelViewBefore = currentMatrix(GL_MODELVIEW_MATRIX);
        glColor4f(0.2f, 0.4f, 0.6f, 1.0f);
        glLineWidth(3.0f);
        if (row.blendBefore) glEnable(GL_BLEND);
        if (row.smoothBefore) glEnable(GL_LINE_SMOOTH);
        drawLabel(position, row.text, 1.0f, normal, up, row.smooth);
        EXPECT_EQ(glIsEnabled(GL_BLEND) == GL_TRUE, row.blendAfter);
        EXPECT_EQ(glIsEnabled(GL_LINE_SMOOTH) == GL_TRUE, row.smoothAfter);
        GLint mode = 0;
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        EXPECT_EQ(mode, GL_MODELVIEW);
        EXPECT_EQ(currentMatrix(GL_MODELVIEW_MATRIX), modelViewBefore);
        float colour[4];
        glGetFloatv(GL_CURRENT_COLOR, colour);  // neither colour nor width is set by a label
        EXPECT_FLOAT_EQ(colour[0], 0.2f);
        EXPECT_FLOAT_EQ(colour[2], 0.6f);
        float width = 0.0f;
        glGetFloatv(GL_LINE_WIDTH, &width);
        EXPECT_FLOAT_EQ(width, 3.0f);
        glDisable(GL_BLEND);
        glDisable(GL_LINE_SMOOTH);
    }
}

TEST(DrawLabel, EmptyTextDrawsNothing) {
    const Vec4 position(0, 0, 1.01f, 1);
    const Vec4 normal(0, 0, 1, 1);
    const Vec4 up(0, 1, 0, 1);
    lookFaceOn(position, normal, up);
    for (const bool smooth : {true, false}) {
        const auto primitives =
            captureFeedback([&] { drawLabel(position, "", 2.0f, normal, up, smooth); });
        EXPECT_TRUE(primitives.empty());
    }
}
