// Keys: every byte code and special key types its printable character into the selected
// panel and asks for a redisplay; space shuffles the palette instead.
#include <gtest/gtest.h>

#include <GL/freeglut.h>

#include <cstdlib>

#include "app/input.h"
#include "app/state.h"
#include "camera/camera.h"
#include "scene/panel.h"
#include "support/program_state.h"
#include "support/redisplay.h"
#include "support/vec_checks.h"

namespace {

constexpr int sidePanel = 3;  // the -x panel, selected so that typing is seen off panel 0

class Keyboard : public ::testing::Test {
  protected:
    void SetUp() override {
        resetProgramState();
        camera->eye = Vec4(-6.5f, 0.0f, 0.0f, 1.0f);
        selectFacingPanel();
        ASSERT_EQ(selectedPanel, sidePanel);
        startCountingRedisplays();
        ASSERT_FALSE(takeRedisplay());  // nothing pending before the first key
    }

    // Sends one key and returns the character stored where the cursor stood.
    template <typename Send>
    char typed(Send send) {
        Panel& p = *panels[sidePanel];
        Cell& target = p.cell(p.cursorColumn, p.cursorRow);
        target = Cell{};
        send();
        EXPECT_EQ(target.age, 0.0f);
        return target.letter;
    }

    void expectOtherPanelsEmpty() {
        for (size_t i = 0; i < panels.size(); ++i) {
            if (static_cast<int>(i) == sidePanel) continue;
            for (const Cell& c : panels[i]->cells) EXPECT_EQ(c.letter, 0) << "panel " << i;
        }
    }
};

// What each byte code types, range by range.
struct CodeRange {
    int first, last;
    int offset;  // character = code + offset, unless fixed
    char fixed;
};
const CodeRange codeRanges[] = {
    {0, 31, 33, 0},       // control characters: '!' ... '@'
    {33, 126, 0, 0},      // printable: themselves
    {127, 127, 0, '~'},   // Delete
    {128, 160, -95, 0},   // '!' ... 'A'
    {161, 254, -128, 0},  // '!' ... '~'
    {255, 255, 0, '~'},
};

TEST_F(Keyboard, EveryByteCodeTypesItsCharacterAndAsksForARedisplay) {
    int checked = 0;
    for (const CodeRange& range : codeRanges) {
        for (int code = range.first; code <= range.last; ++code) {
            SCOPED_TRACE(code);
            const char expected =
                range.fixed != 0 ? range.fixed : static_cast<char>(code + range.offset);
            const char got = typed([&] { onKeyboard(static_cast<unsigned char>(code), 17, 23); });
            EXPECT_EQ(got, expected);
            EXPECT_TRUE(takeRedisplay());
            ++checked;
        }
    }
    EXPECT_EQ(checked, 255);  // all codes but space
    EXPECT_EQ(selectedPanel, sidePanel);
    expectOtherPanelsEmpty();

    // Named keys, as a check on the ranges above.
    const struct {
        unsigned char code;
        char expected;
    } named[] = {
        {8, ')'}, {9, '*'}, {13, '.'}, {27, '<'}, {127, '~'}, {160, 'A'}, {233, 'i'}, {255, '~'},
    };
    for (const auto& key : named) {
        EXPECT_EQ(typed([&] { onKeyboard(key.code, 0, 0); }), key.expected) << int{key.code};
    }
}

TEST_F(Keyboard, SpecialKeysTypeTheCharacterOfTheirLowByte) {
    const struct {
        int code;
        char expected;
    } keys[] = {
        {GLUT_KEY_F1, '"'},
        {GLUT_KEY_F2, '#'},
        {GLUT_KEY_F3, '$'},
        {GLUT_KEY_F4, '%'},
        {GLUT_KEY_F5, '&'},
        {GLUT_KEY_F6, '\''},
        {GLUT_KEY_F7, '('},
        {GLUT_KEY_F8, ')'},
        {GLUT_KEY_F9, '*'},
        {GLUT_KEY_F10, '+'},
        {GLUT_KEY_F11, ','},
        {GLUT_KEY_F12, '-'},
        {GLUT_KEY_LEFT, 'd'},
        {GLUT_KEY_UP, 'e'},
        {GLUT_KEY_RIGHT, 'f'},
        {GLUT_KEY_DOWN, 'g'},
        {GLUT_KEY_PAGE_UP, 'h'},
        {GLUT_KEY_PAGE_DOWN, 'i'},
        {GLUT_KEY_HOME, 'j'},
        {GLUT_KEY_END, 'k'},
        {GLUT_KEY_INSERT, 'l'},
        {109, 'm'},
        {110, 'n'},
        {111, 'o'},
        {112, 'p'},
        {113, 'q'},
        {114, 'r'},
        {115, 's'},
        {116, 't'},
        {117, 'u'},
        {0x100 + 'a', 'a'},  // only the low 8 bits count
    };
    for (const auto& key : keys) {
        SCOPED_TRACE(key.code);
        EXPECT_EQ(typed([&] { onSpecialKey(key.code, 5, 6); }), key.expected);
        EXPECT_TRUE(takeRedisplay());
    }
    EXPECT_EQ(selectedPanel, sidePanel);
    expectOtherPanelsEmpty();
}

TEST_F(Keyboard, SpaceShufflesOnceTypesNothingAndAsksForARedisplay) {
    Panel& p = *panels[sidePanel];
    p.typeLetter('q');
    const Panel before = p;

    srand(12345);
    onKeyboard(' ', 40, 50);
    EXPECT_TRUE(takeRedisplay());
    const Vec4 after[] = {backgroundColor, cubeColor, strokeColor, pointerColor, letterColor};

    // The same generator state through one shuffle gives the same palette.
    srand(12345);
    shuffleColours();
    const Vec4 once[] = {backgroundColor, cubeColor, strokeColor, pointerColor, letterColor};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        expectVecNear(after[i], once[i], 0.0f);
    }
    // The initial cube colour (1, 1, 1) is never a shuffled one.
    EXPECT_NE(after[1].x, 1.0f);

    EXPECT_EQ(p.gridSize, before.gridSize);
    EXPECT_EQ(p.cursorColumn, before.cursorColumn);
    EXPECT_EQ(p.cursorRow, before.cursorRow);
    for (int i = 0; i < cellsPerPanel; ++i) EXPECT_EQ(p.cells[i].letter, before.cells[i].letter);
    expectOtherPanelsEmpty();
}

}  // namespace
