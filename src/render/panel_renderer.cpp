// Drawing the panels' letters and cursor bars.
#include "render/panel_renderer.h"

#include <GL/gl.h>

#include <cmath>

#include "app/state.h"
#include "render/label.h"
#include "scene/panel.h"

namespace {

constexpr float fadeRate = 0.01f;      // background's share of the colour per unit of age
constexpr float popAmplitude = 0.5f;   // extra height of a new letter, in cells
constexpr float popDecay = 0.05f;      // the swing shrinks as exp(-0.05 age)
constexpr float popFrequency = 0.2f;   // radians of swing per unit of age
constexpr float barHeight = 0.2f;      // the bar covers the lowest fifth of the cell
constexpr float idleBarAlpha = 0.25f;  // bars of the panels not selected

void drawLetters(const Panel& panel) {
    const int n = panel.gridSize;
    const float cellSize = panel.cellSize();
    const Vec4 normal = panel.normal();
    const Vec4 up = negate(panel.u);
    for (int c = 0; c < n; ++c) {
        for (int r = 0; r < n; ++r) {
            const Cell& cell = panel.cell(c, r);
            if (cell.letter == 0) continue;
            const float t = cell.age * fadeRate;
            const Vec4 colour = add(scale(letterColor, 1.0f - t), scale(backgroundColor, t));
            glColor3fv(&colour.x);
            const float height = letterPop(cell.age) * cellSize;
            // the cell's lower-left corner as seen from outside
            const Vec4 position = panel.gridPoint(static_cast<float>(c), static_cast<float>(r + 1));
            const char text[2] = {cell.letter, '\0'};
            drawLabel(position, text, height, normal, up, true);
        }
    }
}

void drawCursorBar(const Panel& panel, bool selected) {
    glDisable(GL_DEPTH_TEST);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);
    const float alpha =
        selected ? (std::sin(animationClock * pulseRate) + 1.0f) * 0.25f : idleBarAlpha;
    glColor4f(letterColor.x, letterColor.y, letterColor.z, alpha);

    const float cellSize = panel.cellSize();
    const Vec4 across = scale(panel.v, cellSize);
    const Vec4 down = scale(panel.u, barHeight * cellSize);
    const Vec4 a = panel.gridPoint(static_cast<float>(panel.cursorColumn),
                                   static_cast<float>(panel.cursorRow) + 1.0f - barHeight);
    const Vec4 b = add(a, down);
    const Vec4 d = add(a, across);
    const Vec4 c = add(d, down);
    // top-left, bottom-left, bottom-right, top-right: counter-clockwise seen from outside,
    // so a bar seen through the cube is culled
    glBegin(GL_QUADS);
    glVertex3fv(&a.x);
    glVertex3fv(&b.x);
    glVertex3fv(&c.x);
    glVertex3fv(&d.x);
    glEnd();
    glDisable(GL_BLEND);
}

}  // namespace

float letterPop(float age) {
    return std::exp(-popDecay * age) * std::cos(popFrequency * age) * popAmplitude + 1.0f;
}

void drawPanels() {
    for (int i = 0; i < static_cast<int>(panels.size()); ++i) {
        const Panel& panel = *panels[static_cast<size_t>(i)];
        drawLetters(panel);
        drawCursorBar(panel, i == selectedPanel);
    }
}
