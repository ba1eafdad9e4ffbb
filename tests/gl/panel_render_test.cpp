// The panel layer in a real context: cursor bars and letters where the grid puts them, the
// letters' pop, fade and smoothed edges, the bars' alpha, culling and depth testing.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/frame.h"
#include "app/state.h"
#include "camera/camera.h"
#include "render/panel_renderer.h"
#include "scene/panel.h"
#include "support/feedback.h"
#include "support/gl_window.h"
#include "support/program_state.h"
#include "support/render_probe.h"

namespace {

constexpr float fontHeight = 119.05f;  // the stroke Roman font's character height, font units
// World units from the window's centre to its edge: room for a letter popped to 1.5 cells.
constexpr float viewHalfSize = 2.5f;
constexpr float pixelsPerUnit = static_cast<float>(testWindowWidth) / (2.0f * viewHalfSize);

// The OpenGL state in which the frame pass calls the layer.
void enterFrameState() {
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
    glDisable(GL_LINE_SMOOTH);
    glLineWidth(5.0f);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

Vec4 panelCentre(const Panel& p) {
    return add(p.origin, scale(add(p.u, p.v), 0.5f * p.side));
}

// Looks at the panel straight from outside, v to the right and u down.
void viewFaceOn(const Panel& p) {
    loadFaceOnView(panelCentre(p), p.normal(), negate(p.u), viewHalfSize);
    enterFrameState();
}

// A feedback vertex in the panel's own terms as seen face-on: across from the left edge
// along v, up from the lower edge against u.
struct PanelPoint {
    float across, up;
};

PanelPoint onPanel(const FeedbackVertex& v, const Panel& p) {
    return {(v.x - 0.5f * testWindowWidth) / pixelsPerUnit + 0.5f * p.side,
            (v.y - 0.5f * testWindowHeight) / pixelsPerUnit + 0.5f * p.side};
}

struct Extent {
    float acrossMin = 1e9f, acrossMax = -1e9f, upMin = 1e9f, upMax = -1e9f;
    int primitives = 0;
    void add(const PanelPoint& q) {
        acrossMin = std::min(acrossMin, q.across);
        acrossMax = std::max(acrossMax, q.across);
        upMin = std::min(upMin, q.up);
        upMax = std::max(upMax, q.up);
    }
};

// What of kind lies in the panel's plane, seen face-on.
Extent extentOf(const std::vector<FeedbackPrimitive>& primitives, FeedbackPrimitive::Kind kind,
                const Panel& p) {
    const float depth = projectToWindow(panelCentre(p)).z;
    Extent e;
    for (const FeedbackPrimitive& prim : primitives) {
        if (prim.kind != kind || std::fabs(prim.vertices[0].z - depth) > 1e-4f) continue;
        ++e.primitives;
        for (const FeedbackVertex& v : prim.vertices) e.add(onPanel(v, p));
    }
    return e;
}

}  // namespace

TEST(DrawPanels, CursorBarCoversTheLowestFifthOfTheCursorCell) {
    struct Row {
        int panel;
        int typed;  // letters typed into it first
        float acrossMin, acrossMax, upMin, upMax;
    };
    const float third = 2.0f / 3.0f;
    const Row rows[] = {
        // a new panel: the whole width, a fifth of its height, along its lower edge
        {0, 0, 0.0f, 2.0f, 0.0f, 0.4f},
        {1, 0, 0.0f, 2.0f, 0.0f, 0.4f},
        {2, 0, 0.0f, 2.0f, 0.0f, 0.4f},
        {3, 0, 0.0f, 2.0f, 0.0f, 0.4f},
        {4, 0, 0.0f, 2.0f, 0.0f, 0.4f},
        {5, 0, 0.0f, 2.0f, 0.0f, 0.4f},
        // 2 x 2 grid, cursor in column 1 of row 0 (the top row)
        {0, 2, 1.0f, 2.0f, 1.0f, 1.2f},
        // 3 x 3 grid, cursor in column 0 of row 1
        {3, 1 + 4 + 3, 0.0f, third, third, third + 0.2f * third},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "panel " << row.panel << ", " << row.typed << " typed");
        resetProgramState();
        Panel& p = *panels[static_cast<size_t>(row.panel)];
        for (int i = 0; i < row.typed; ++i) p.typeLetter('A');
        viewFaceOn(p);
        const Extent bar = extentOf(captureFeedback(drawPanels), FeedbackPrimitive::Polygon, p);
        EXPECT_EQ(bar.primitives, 2);  // one quad
        EXPECT_NEAR(bar.acrossMin, row.acrossMin, 1e-3f);
        EXPECT_NEAR(bar.acrossMax, row.acrossMax, 1e-3f);
        EXPECT_NEAR(bar.upMin, row.upMin, 1e-3f);
        EXPECT_NEAR(bar.upMax, row.upMax, 1e-3f);
    }
}

// The bar | reaches the full character height, so its top stands exactly the label height
// above the baseline: the letter's height in cells, read from what is drawn.
TEST(DrawPanels, LetterHeightFollowsThePopCurve) {
    struct Row {
        float age;
        float cells;  // about
    };
    const Row rows[] = {
        {0.0f, 1.5f},     // new: half a cell too tall
        {0.3f, 1.49f},    // one tick later
        {14.4f, 0.765f},  // the smallest, on the 48th tick
        {30.3f, 1.107f},  // the second peak, on the 101st tick
        {99.9f, 1.0f},    // settled
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.age);
        resetProgramState();
        Panel& p = *panels[0];
        p.cell(0, 0) = Cell{row.age, '|'};
        viewFaceOn(p);
        const Extent letter = extentOf(captureFeedback(drawPanels), FeedbackPrimitive::Line, p);
        ASSERT_EQ(letter.primitives, 1);
        const float cells = letter.upMax / p.side;  // the baseline is the lower edge, up = 0
        EXPECT_NEAR(cells, row.cells, 0.005f);
        EXPECT_NEAR(cells, letterPop(row.age), 1e-4f);
        EXPECT_NEAR(letter.upMin, -33.33f / fontHeight * cells * p.side, 1e-3f);
    }
}

// The glyph L (stem at 11.68 font units from the baseline up to 100, foot along the baseline
// to 68.82) in the bottom-right cell of a 2 x 2 grid, new, so 1.5 cells high: seen from
// outside every panel, it stands upright on the cell's lower edge, starts at its left edge and
// reads left to right.
TEST(DrawPanels, LettersStandOnTheirCellReadableFromOutsideEveryPanel) {
    const float k = 1.5f / fontHeight;  // cell height 1, label height 1.5
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(testing::Message() << "panel " << i);
        resetProgramState();
        Panel& p = *panels[static_cast<size_t>(i)];
        p.gridSize = 2;
        p.cell(1, 1) = Cell{0.0f, 'L'};
        viewFaceOn(p);
        const float depth = projectToWindow(panelCentre(p)).z;
        std::vector<std::pair<PanelPoint, PanelPoint>> lines;
        for (const FeedbackPrimitive& prim : captureFeedback(drawPanels)) {
            if (prim.kind != FeedbackPrimitive::Line) continue;
            EXPECT_NEAR(prim.vertices[0].z, depth, 1e-4f);  // in the panel's plane
            lines.push_back({onPanel(prim.vertices[0], p), onPanel(prim.vertices[1], p)});
        }
        ASSERT_EQ(lines.size(), 2u);
        const bool firstIsStem = std::fabs(lines[0].first.across - lines[0].second.across) < 1e-3f;
        const auto& stem = firstIsStem ? lines[0] : lines[1];
        const auto& foot = firstIsStem ? lines[1] : lines[0];
        EXPECT_NEAR(stem.first.across, 1.0f + 11.68f * k, 2e-3f);
        EXPECT_NEAR(stem.second.across, 1.0f + 11.68f * k, 2e-3f);
        EXPECT_NEAR(std::min(stem.first.up, stem.second.up), 0.0f, 1e-3f);
        EXPECT_NEAR(std::max(stem.first.up, stem.second.up), 100.0f * k, 2e-3f);
        EXPECT_NEAR(foot.first.up, 0.0f, 1e-3f);
        EXPECT_NEAR(foot.second.up, 0.0f, 1e-3f);
        EXPECT_NEAR(std::min(foot.first.across, foot.second.across), 1.0f + 11.68f * k, 2e-3f);
        EXPECT_NEAR(std::max(foot.first.across, foot.second.across), 1.0f + 68.82f * k, 2e-3f);
    }
}

// The mix uses the colours as stored; OpenGL clamps only what is drawn.
TEST(DrawPanels, LetterColourFadesFromLetterColourIntoTheBackgroundAsStored) {
    struct Row {
        const char* what;
        Vec4 letter, background;
        float age;
        float r, g, b;  // as drawn, clamped
    };
    const Row rows[] = {
        {"new letter", Vec4(0.2f, 0.4f, 0.6f, 1), Vec4(0, 0, 0, 1), 0.0f, 0.2f, 0.4f, 0.6f},
        {"half way", Vec4(1, 0, 0, 1), Vec4(0, 1, 0, 1), 50.0f, 0.5f, 0.5f, 0.0f},
        {"stored 4 still saturated at 74", Vec4(4, 0, 0, 1), Vec4(0, 0, 0, 1), 74.0f, 1, 0, 0},
        {"stored 4 fading at 76", Vec4(4, 0, 0, 1), Vec4(0, 0, 0, 1), 76.0f, 0.96f, 0, 0},
        {"background 4 saturates at 30", Vec4(0, 0, 0, 1), Vec4(0, 0, 4, 1), 30.0f, 0, 0, 1},
        {"background 4 not yet at 20", Vec4(0, 0, 0, 1), Vec4(0, 0, 4, 1), 20.0f, 0, 0, 0.8f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        resetProgramState();
        letterColor = row.letter;
        backgroundColor = row.background;
        Panel& p = *panels[0];
        p.cell(0, 0) = Cell{row.age, 'I'};
        viewFaceOn(p);
        int lines = 0;
        for (const FeedbackPrimitive& prim : captureFeedback(drawPanels)) {
            if (prim.kind != FeedbackPrimitive::Line) continue;
            ++lines;
            for (const FeedbackVertex& v : prim.vertices) {
                EXPECT_NEAR(v.r, row.r, 1e-5f);
                EXPECT_NEAR(v.g, row.g, 1e-5f);
                EXPECT_NEAR(v.b, row.b, 1e-5f);
                EXPECT_FLOAT_EQ(v.a, 1.0f);
            }
        }
        EXPECT_EQ(lines, 1);
    }
}

// The selected panel's bar swings between alpha 0 and 0.5 once per 100 clock units; every
// other bar stays at 0.25. Both in letterColor.
TEST(DrawPanels, SelectedBarAlphaFollowsTheClock) {
    struct Row {
        float clock;
        int selected;
        float alpha;  // of panel 0's bar
    };
    const Row rows[] = {
        {0.0f, 0, 0.25f},  {25.0f, 0, 0.5f},  {50.0f, 0, 0.25f},
        {75.0f, 0, 0.0f},  {25.0f, 1, 0.25f},  // not selected: steady
        {75.0f, 1, 0.25f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "clock " << row.clock << ", selected " << row.selected);
        resetProgramState();
        letterColor = Vec4(0.3f, 0.6f, 0.9f, 1.0f);
        animationClock = row.clock;
        selectedPanel = row.selected;
        Panel& p = *panels[0];
        viewFaceOn(p);
        const float depth = projectToWindow(panelCentre(p)).z;
        int polygons = 0;
        for (const FeedbackPrimitive& prim : captureFeedback(drawPanels)) {
            if (prim.kind != FeedbackPrimitive::Polygon) continue;
            if (std::fabs(prim.vertices[0].z - depth) > 1e-4f) continue;
            ++polygons;
            for (const FeedbackVertex& v : prim.vertices) {
                EXPECT_FLOAT_EQ(v.r, 0.3f);
                EXPECT_FLOAT_EQ(v.g, 0.6f);
                EXPECT_FLOAT_EQ(v.b, 0.9f);
                EXPECT_NEAR(v.a, row.alpha, 1e-6f);
            }
        }
        EXPECT_EQ(polygons, 2);
    }
}

// From an eye straight out from any panel, only that panel's bar faces the eye: the bar
// across the cube and the bars at the sides are seen from behind and culled.
TEST(DrawPanels, BarsSeenFromBehindAreCulled) {
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(testing::Message() << "eye outside panel " << i);
        resetProgramState();
        const Panel& facing = *panels[static_cast<size_t>(i)];
        camera->eye = scale(facing.normal(), camera->viewDistance());
        camera->up = negate(facing.u);
        camera->applyProjection();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        enterFrameState();
        // the bar's corners A, B, C, D of a new panel
        const Vec4 a = add(facing.origin, scale(facing.u, 0.8f * facing.side));
        const Vec4 b = add(a, scale(facing.u, 0.2f * facing.side));
        const Vec4 d = add(a, scale(facing.v, facing.side));
        const Vec4 c = add(d, scale(facing.u, 0.2f * facing.side));
        const WindowPoint corners[] = {projectToWindow(a), projectToWindow(b), projectToWindow(c),
                                       projectToWindow(d)};
        const auto primitives = captureFeedback(drawPanels);
        ASSERT_EQ(countPrimitives(primitives, FeedbackPrimitive::Polygon), 2);
        for (const FeedbackPrimitive& prim : primitives) {
            for (const FeedbackVertex& v : prim.vertices) {
                bool onCorner = false;
                for (const WindowPoint& w : corners) {
                    onCorner =
                        onCorner || (std::fabs(v.x - w.x) < 0.01f && std::fabs(v.y - w.y) < 0.01f);
                }
                EXPECT_TRUE(onCorner) << "vertex at " << v.x << ", " << v.y;
            }
        }
    }
}

TEST(DrawPanels, LettersOutsideTheGridInUseAreNotDrawn) {
    resetProgramState();
    Panel& p = *panels[0];
    p.gridSize = 2;
    p.cell(0, 0) = Cell{0.0f, 'I'};  // one stroke each
    p.cell(1, 1) = Cell{0.0f, '-'};
    p.cell(2, 0) = Cell{0.0f, 'M'};  // stored and aged, but beyond column 1 or row 1
    p.cell(0, 2) = Cell{0.0f, 'M'};
    p.cell(4, 4) = Cell{0.0f, 'M'};
    viewFaceOn(p);
    EXPECT_EQ(countPrimitives(captureFeedback(drawPanels), FeedbackPrimitive::Line), 2);
}

// Letters are stroked with smoothed, blended edges: across each stroke the red falls off
// through shades between the letter's and the black background's, on the depth-tested
// first panel and the others alike. Counted only above the cursor bar, which blends too.
TEST(DrawPanels, LettersAreDrawnWithSmoothedEdges) {
    for (int panel = 0; panel < 6; ++panel) {
        SCOPED_TRACE(testing::Message() << "panel " << panel);
        resetProgramState();
        letterColor = Vec4(1.0f, 0.0f, 0.0f, 1.0f);
        Panel& p = *panels[static_cast<size_t>(panel)];
        p.cell(0, 0) = Cell{0.0f, 'I'};  // one upright stroke, 1.5 cells high
        viewFaceOn(p);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        drawPanels();
        const std::vector<Rgba> pixels = readBackBuffer();
        // from the window row half a unit above the panel's lower edge, clear of the bar, up
        const auto firstRow =
            static_cast<int>(0.5f * testWindowHeight + (0.5f - 0.5f * p.side) * pixelsPerUnit);
        const auto firstPixel = static_cast<size_t>(firstRow) * testWindowWidth;
        int full = 0;
        int edge = 0;
        for (size_t i = firstPixel; i < pixels.size(); ++i) {
            if (pixels[i].r == 255) ++full;
            if (pixels[i].r > 0 && pixels[i].r < 255) ++edge;
        }
        EXPECT_GT(full, 500);       // the stroke's core, 5 pixels wide
        EXPECT_GT(edge, full / 4);  // about half as many shaded; none without smoothing
    }
}

TEST(DrawPanels, NoPanelsDrawNothingAndLeaveTheDepthTestOn) {
    resetProgramState();
    std::vector<Panel*> saved;
    saved.swap(panels);
    viewFaceOn(*saved[0]);
    const auto primitives = captureFeedback(drawPanels);
    drawPanels();
    panels.swap(saved);
    EXPECT_TRUE(primitives.empty());
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

namespace {

// A blue wall at z = 1.5, in front of the +z panel as the initial camera sees it, drawn in
// the strokes' place so that it fills the depth buffer before the panels.
void drawWall() {
    glColor3f(0.0f, 0.0f, 1.0f);
    glBegin(GL_QUADS);
    glVertex3f(-3.0f, -3.0f, 1.5f);
    glVertex3f(3.0f, -3.0f, 1.5f);
    glVertex3f(3.0f, 3.0f, 1.5f);
    glVertex3f(-3.0f, 3.0f, 1.5f);
    glEnd();
}

void drawNothing() {}

int countRedPixels() {
    int n = 0;
    for (const Rgba& px : readBackBuffer()) n += px.r > 200 && px.g < 60 && px.b < 60 ? 1 : 0;
    return n;
}

}  // namespace

// Only the first panel's letters are depth-tested: behind a wall that is nearer the eye,
// the +z panel's letter is hidden while the -z panel's letter, further away still, shows
// through, and so does the +z panel's cursor bar.
TEST(DrawPanels, OnlyTheFirstPanelsLettersAreDepthTested) {
    struct Row {
        const char* what;
        int panel;
        bool wall;
        bool letterShows;
    };
    const Row rows[] = {
        {"+z panel (the first), no wall", 0, false, true},
        {"+z panel (the first), behind the wall", 0, true, false},
        {"-z panel, behind the wall and the cube", 1, true, true},
        {"+x panel, behind the wall", 2, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        resetProgramState();
        letterColor = Vec4(1.0f, 0.0f, 0.0f, 1.0f);
        panels[static_cast<size_t>(row.panel)]->cell(0, 0) = Cell{14.4f, 'H'};
        // the wall (or nothing) in place of the strokes, and no pointer disc
        drawFrameWithLayers({row.wall ? drawWall : drawNothing, frameLayers[1], drawNothing});
        const int red = countRedPixels();
        if (row.letterShows) {
            EXPECT_GT(red, 100);
        } else {
            EXPECT_EQ(red, 0);
        }
        if (row.wall) {  // the +z bar, red at alpha 0.25, over the wall
            camera->applyProjection();
            const WindowPoint bar = projectToWindow(Vec4(0.0f, -0.8f, 1.01f, 1.0f));
            const Rgba px = backBufferPixel(static_cast<int>(bar.x), static_cast<int>(bar.y));
            EXPECT_NEAR(px.r, 64, 1);
            EXPECT_EQ(px.g, 0);
            EXPECT_NEAR(px.b, 191, 1);
        }
    }
}
