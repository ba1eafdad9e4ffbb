// Letter panels: the six placements, typing and the growth of the grid, ageing, and the choice
// of the panel that faces the eye.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/state.h"
#include "camera/camera.h"
#include "scene/panel.h"
#include "support/vec_checks.h"

namespace {

constexpr float tolerance = 1e-6f;

Panel newPanel() {
    return Panel({-1.0f, 1.0f, 1.01f, 1.0f}, {0.0f, -1.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f, 1.0f},
                 2.0f);
}

// The n-th letter of a test run: distinct printable characters.
char nthLetter(int n) {
    return static_cast<char>('!' + n % 94);
}

// Rebuilds the six panels as start-up does.
void rebuildPanels() {
    for (Panel* panel : panels) delete panel;
    panels.clear();
    buildPanels();
}

TEST(PanelGeometry, SixPanelsJustOutsideTheFacesWithOutwardNormals) {
    struct Row {
        Vec4 origin, u, v, normal;
    };
    const Row rows[] = {
        {{-1, 1, 1.01f, 1}, {0, -1, 0, 1}, {1, 0, 0, 1}, {0, 0, 1, 1}},    // 0: +z
        {{1, 1, -1.01f, 1}, {0, -1, 0, 1}, {-1, 0, 0, 1}, {0, 0, -1, 1}},  // 1: -z
        {{1.01f, 1, 1, 1}, {0, -1, 0, 1}, {0, 0, -1, 1}, {1, 0, 0, 1}},    // 2: +x
        {{-1.01f, 1, -1, 1}, {0, -1, 0, 1}, {0, 0, 1, 1}, {-1, 0, 0, 1}},  // 3: -x
        {{-1, 1.01f, -1, 1}, {0, 0, 1, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}},    // 4: +y, top
        {{-1, -1.01f, 1, 1}, {0, 0, -1, 1}, {1, 0, 0, 1}, {0, -1, 0, 1}},  // 5: -y, bottom
    };
    rebuildPanels();
    ASSERT_EQ(panels.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const Panel& p = *panels[i];
        expectVecNear(p.origin, rows[i].origin, tolerance);
        expectVecNear(p.u, rows[i].u, tolerance);
        expectVecNear(p.v, rows[i].v, tolerance);
        expectVecNear(p.normal(), rows[i].normal, tolerance);
        EXPECT_EQ(p.side, 2.0f);
        EXPECT_EQ(p.gridSize, 1);
        EXPECT_EQ(p.cursorColumn, 0);
        EXPECT_EQ(p.cursorRow, 0);
        for (const Cell& c : p.cells) {
            EXPECT_EQ(c.letter, 0);
            EXPECT_EQ(c.age, 0.0f);
        }
        // The far corner lies 0.01 outside the face too, diagonally across it from origin.
        const Vec4 far = add(add(p.origin, scale(p.u, p.side)), scale(p.v, p.side));
        EXPECT_NEAR(dot(far, p.normal()), 1.01f, tolerance);
        EXPECT_NEAR(dot(p.origin, p.normal()), 1.01f, tolerance);
    }
}

TEST(PanelTyping, FirstFiveLettersOfANewPanel) {
    struct Row {
        int column, row;  // the cell that receives the letter
        int gridAfter, columnAfter, rowAfter;
    };
    const Row rows[] = {
        {0, 0, 2, 0, 0},  // fills the 1 x 1 grid, which grows at once
        {0, 0, 2, 1, 0},  // replaces the first letter
        {1, 0, 2, 0, 1}, {0, 1, 2, 1, 1},
        {1, 1, 3, 0, 0},  // last cell of 2 x 2: the grid grows to 3 x 3
    };
    Panel p = newPanel();
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(n);
        p.cell(r.column, r.row).age = 7.0f;  // an old age that the new letter must restart
        p.typeLetter(nthLetter(n));
        EXPECT_EQ(p.cell(r.column, r.row).letter, nthLetter(n));
        EXPECT_EQ(p.cell(r.column, r.row).age, 0.0f);
        EXPECT_EQ(p.cells[r.column * 5 + r.row].letter, nthLetter(n));  // column-major storage
        EXPECT_EQ(p.gridSize, r.gridAfter);
        EXPECT_EQ(p.cursorColumn, r.columnAfter);
        EXPECT_EQ(p.cursorRow, r.rowAfter);
        ++n;
    }
    EXPECT_EQ(p.cell(0, 0).letter, nthLetter(1));
}

TEST(PanelTyping, FiftyFiveLettersCycleBackToOneByOneInReadingOrder) {
    Panel p = newPanel();
    std::vector<int> gridWhenTyped;
    for (int n = 0; n < 55; ++n) {
        const int size = p.gridSize;
        // Reading order: left to right along a row, rows from top to bottom.
        const int before = p.cursorRow * size + p.cursorColumn;
        gridWhenTyped.push_back(size);
        p.typeLetter(nthLetter(n));
        const int after = p.cursorRow * p.gridSize + p.cursorColumn;
        EXPECT_TRUE(after == before + 1 || (after == 0 && before == size * size - 1)) << n;
    }
    EXPECT_EQ(p.gridSize, 1);
    EXPECT_EQ(p.cursorColumn, 0);
    EXPECT_EQ(p.cursorRow, 0);
    // 1, 4, 9, 16 and 25 letters at the five sizes.
    for (int size = 1; size <= 5; ++size) {
        int count = 0;
        for (int g : gridWhenTyped) count += g == size;
        EXPECT_EQ(count, size * size) << size;
    }
    // The 5 x 5 phase was letters 30 to 54, in reading order.
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 5; ++column) {
            EXPECT_EQ(p.cell(column, row).letter, nthLetter(30 + row * 5 + column));
        }
    }
}

TEST(PanelTyping, LettersOutsideTheGridInUseAreKeptAgedAndBackWhenItGrowsOverThem) {
    Panel p = newPanel();
    for (int n = 0; n < 55; ++n) p.typeLetter(nthLetter(n));
    ASSERT_EQ(p.gridSize, 1);
    const char corner = p.cell(4, 4).letter;  // the last letter of the 5 x 5 phase
    ASSERT_EQ(corner, nthLetter(54));

    p.ageLetters();
    EXPECT_EQ(p.cell(4, 4).letter, corner);
    EXPECT_EQ(p.cell(4, 4).age, 0.3f);

    // 1 + 4 + 9 + 16 letters grow the grid back to 5 x 5 without reaching column 4 or row 4.
    for (int n = 0; n < 30; ++n) p.typeLetter('x');
    ASSERT_EQ(p.gridSize, 5);
    EXPECT_EQ(p.cell(4, 4).letter, corner);
    EXPECT_EQ(p.cell(4, 4).age, 0.3f);
    EXPECT_EQ(p.cell(4, 0).letter, nthLetter(34));
    EXPECT_EQ(p.cell(3, 3).letter, 'x');
}

TEST(PanelAgeing, LetterVanishesOnThe334thTick) {
    Panel p = newPanel();
    p.typeLetter('a');
    for (int tick = 1; tick <= 333; ++tick) p.ageLetters();
    EXPECT_EQ(p.cell(0, 0).letter, 'a');
    EXPECT_NEAR(p.cell(0, 0).age, 99.9f, 0.01f);
    p.ageLetters();
    EXPECT_EQ(p.cell(0, 0).letter, 0);
    EXPECT_EQ(p.cell(0, 0).age, 0.0f);
}

TEST(PanelAgeing, AnAgeOfExactlyOneHundredStays) {
    Panel p = newPanel();
    p.typeLetter('a');
    const float justBelow = 100.0f - 0.3f;
    ASSERT_EQ(justBelow + 0.3f, 100.0f);  // one tick lands exactly on the limit
    p.cell(0, 0).age = justBelow;
    p.ageLetters();
    EXPECT_EQ(p.cell(0, 0).letter, 'a');
    EXPECT_EQ(p.cell(0, 0).age, 100.0f);
    p.ageLetters();
    EXPECT_EQ(p.cell(0, 0).letter, 0);
    EXPECT_EQ(p.cell(0, 0).age, 0.0f);
}

TEST(PanelAgeing, AllTwentyFiveCellsAgeWhateverTheGridAndEmptyCellsDoNot) {
    Panel p = newPanel();
    ASSERT_EQ(p.gridSize, 1);
    for (int i = 0; i < cellsPerPanel; i += 2) p.cells[i].letter = nthLetter(i);  // every other
    p.ageLetters();
    p.ageLetters();
    for (int i = 0; i < cellsPerPanel; ++i) {
        SCOPED_TRACE(i);
        if (i % 2 == 0) {
            EXPECT_EQ(p.cells[i].letter, nthLetter(i));
            EXPECT_EQ(p.cells[i].age, 0.3f + 0.3f);
        } else {
            EXPECT_EQ(p.cells[i].letter, 0);
            EXPECT_EQ(p.cells[i].age, 0.0f);
        }
    }
}

class FacingPanel : public ::testing::Test {
  protected:
    void SetUp() override {
        rebuildPanels();
        camera = new Camera(initialWindowSize, initialWindowSize, sceneRadius, playBox.center());
    }
    void TearDown() override {
        delete camera;
        camera = nullptr;
    }
};

TEST_F(FacingPanel, PanelOnTheAxisWhereTheEyeStandsFarthestOutTiesToTheLowerIndex) {
    struct Row {
        Vec4 eye;
        int expected;
    };
    const Row rows[] = {
        {{0, 0, 6.5f, 1}, 0},   // +z
        {{0, 0, -6.5f, 1}, 1},  // -z
        {{6.5f, 0, 0, 1}, 2},   // +x
        {{-6.5f, 0, 0, 1}, 3},  // -x
        {{0, 6.5f, 0, 1}, 4},   // +y
        {{0, -6.5f, 0, 1}, 5},  // -y
        {{1, 0.2f, -3, 1}, 1},  // off the axes: the largest component wins
        {{3, 0, 3, 1}, 0},      // tie of +z and +x
        {{0, 3, -3, 1}, 1},     // tie of -z and +y
        {{-2, -2, 0, 1}, 3},    // tie of -x and -y
        {{2, 2, 2, 1}, 0},      // three-way tie
        {{0, 0, 0, 1}, 0},      // eye on the centre: every score 0
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.eye.x << ", " << r.eye.y << ", " << r.eye.z);
        selectedPanel = 3 - r.expected;  // anything else, to see it written
        camera->eye = r.eye;
        selectFacingPanel();
        EXPECT_EQ(selectedPanel, r.expected);
    }
}

TEST_F(FacingPanel, InitialEyeSelectsThePlusZPanel) {
    selectedPanel = 4;
    selectFacingPanel();
    EXPECT_EQ(selectedPanel, 0);
}

TEST_F(FacingPanel, NoPanelsLeaveTheSelectionAtZero) {
    const std::vector<Panel*> saved = panels;
    panels.clear();
    selectedPanel = 2;
    selectFacingPanel();
    EXPECT_EQ(selectedPanel, 0);
    panels = saved;
}

TEST_F(FacingPanel, SelectionAndTypingLeaveEachOtherAlone) {
    camera->eye = Vec4(-6.5f, 0.0f, 0.0f, 1.0f);
    selectFacingPanel();
    ASSERT_EQ(selectedPanel, 3);
    for (int n = 0; n < 7; ++n) panels[3]->typeLetter(nthLetter(n));
    EXPECT_EQ(selectedPanel, 3);

    const Panel before = *panels[3];
    camera->eye = Vec4(0.0f, 6.5f, 0.0f, 1.0f);
    selectFacingPanel();
    EXPECT_EQ(selectedPanel, 4);
    const Panel& after = *panels[3];
    EXPECT_EQ(after.gridSize, before.gridSize);
    EXPECT_EQ(after.cursorColumn, before.cursorColumn);
    EXPECT_EQ(after.cursorRow, before.cursorRow);
    for (int i = 0; i < cellsPerPanel; ++i)
        EXPECT_EQ(after.cells[i].letter, before.cells[i].letter);
}

}  // namespace
