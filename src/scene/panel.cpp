// Typing, ageing and the choice of the panel that receives the keys.
#include "scene/panel.h"

#include "app/state.h"
#include "camera/camera.h"

namespace {

constexpr float ageStep = 0.3f;   // age added per idle tick
constexpr float maxAge = 100.0f;  // a letter older than this vanishes
constexpr float panelSide = 2.0f;

struct PanelPlacement {
    Vec4 origin;
    Vec4 u;
    Vec4 v;
};

// Each panel floats 0.01 outside its face; the normal cross(u, v) points away from the cube.
const PanelPlacement panelPlacements[] = {
    {{-1.0f, 1.0f, 1.01f, 1.0f}, {0.0f, -1.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f, 1.0f}},   // +z
    {{1.0f, 1.0f, -1.01f, 1.0f}, {0.0f, -1.0f, 0.0f, 1.0f}, {-1.0f, 0.0f, 0.0f, 1.0f}},  // -z
    {{1.01f, 1.0f, 1.0f, 1.0f}, {0.0f, -1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, -1.0f, 1.0f}},   // +x
    {{-1.01f, 1.0f, -1.0f, 1.0f}, {0.0f, -1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f}},  // -x
    {{-1.0f, 1.01f, -1.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 0.0f, 1.0f}},   // +y
    {{-1.0f, -1.01f, 1.0f, 1.0f}, {0.0f, 0.0f, -1.0f, 1.0f}, {1.0f, 0.0f, 0.0f, 1.0f}},  // -y
};

}  // namespace

Panel::Panel(const Vec4& origin_, const Vec4& u_, const Vec4& v_, float side_)
    : origin(origin_), u(u_), v(v_), side(side_) {
    clear();
}

void Panel::clear() {
    for (Cell& c : cells) c = Cell{};
}

void Panel::typeLetter(char ch) {
    cell(cursorColumn, cursorRow) = Cell{0.0f, ch};
    if (++cursorColumn < gridSize) return;
    cursorColumn = 0;
    if (++cursorRow < gridSize) return;
    cursorRow = 0;
    gridSize = gridSize < maxGridSize ? gridSize + 1 : 1;
}

void Panel::ageLetters() {
    for (Cell& c : cells) {
        if (c.letter == 0) continue;
        c.age += ageStep;
        if (c.age > maxAge) c = Cell{};
    }
}

void buildPanels() {
    for (const PanelPlacement& p : panelPlacements) {
        panels.push_back(new Panel(p.origin, p.u, p.v, panelSide));
    }
}

void selectFacingPanel() {
    const Vec4 e = camera->eye;
    selectedPanel = 0;
    float best = -1000.0f;
    for (int i = 0; i < static_cast<int>(panels.size()); ++i) {
        const float score = dot(e, panels[static_cast<size_t>(i)]->normal());
        if (score > best) {
            best = score;
            selectedPanel = i;
        }
    }
}
