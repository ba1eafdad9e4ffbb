// The built program under real key presses: letters on the panel that faces the viewer,
// special keys that type too and never end the program, and the space bar's new colours.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <tuple>

#include "support/program_screen.h"
#include "support/shuffle_replay.h"

namespace {

// A letter just typed is drawn in the letter colour (white at the start) and fades towards
// the background as it ages; pixels at least this bright are fresh letter strokes, above the
// cursor bars' translucent white.
constexpr int freshLetter = 190;

double centroidX(const std::vector<ScreenPoint>& points) {
    double sum = 0;
    for (const ScreenPoint& p : points) sum += p.x;
    return sum / static_cast<double>(points.size());
}

double centroidY(const std::vector<ScreenPoint>& points) {
    double sum = 0;
    for (const ScreenPoint& p : points) sum += p.y;
    return sum / static_cast<double>(points.size());
}

int countInMask(const std::vector<ScreenPoint>& points, const PixelMask& mask) {
    int n = 0;
    for (const ScreenPoint& p : points) {
        if (mask.contains(p.x, p.y)) ++n;
    }
    return n;
}

struct Shuffle {
    ScreenPixel background;
    ScreenPixel cube;
};

// The colours of a shuffle as the screen shows them: the background's bits times 0.2 (red
// 0.8, green 0.4, blue 0.2 at most), the cube's as full channels.
Shuffle onScreen(const ShuffleBits& s) {
    const auto bits = [](int r, int red, int green, int blue) {
        return ScreenPixel{static_cast<std::uint8_t>((r & 4) != 0 ? red : 0),
                           static_cast<std::uint8_t>((r & 2) != 0 ? green : 0),
                           static_cast<std::uint8_t>((r & 1) != 0 ? blue : 0)};
    };
    return {bits(s.background, 204, 102, 51), bits(s.cube, 255, 255, 255)};
}

}  // namespace

class Typing : public ProgramTest {
  protected:
    // Taps a key and waits for fresh letter strokes that were not in before; returns them.
    // A letter is fresh for some dozens of frames only, so the program takes the key while
    // stopped and draws frame by frame from then on.
    std::vector<ScreenPoint> typeAndWatch(unsigned long keysym, const Screenshot& before,
                                          const std::string& name) {
        program->pause();
        session.tapKey(keysym);
        std::vector<ScreenPoint> marks;
        shotFrameByFrame(name, [&](const Screenshot& s) {
            marks = newBrightPixels(before, s, freshLetter, discMasks());
            return marks.size() >= 20;
        });
        return marks;
    }
    struct Key {
        const char* name;
        unsigned long keysym;
    };
    // Types the keys one by one, once the letters before have faded, and expects each to
    // leave new marks on or about the cube while the program goes on running.
    void typeEachLeavingMarks(const std::vector<Key>& keys) {
        clickAtCentre();
        const Screenshot empty = stillShot("empty");
        // The cube and a quarter of its size around it: a new letter pops up to half a cell
        // of the 2 x 2 grid past the panel's top edge, and descenders reach below its cells.
        ScreenRect cube = boundsOf(outlinePixels(empty));
        const int reach = cube.height() / 4;
        cube = {cube.left - reach, cube.top - reach, cube.right + reach, cube.bottom + reach};
        for (const Key& key : keys) {
            SCOPED_TRACE(key.name);
            const Screenshot before = quietShot(empty, std::string("before-") + key.name);
            const std::vector<ScreenPoint> marks =
                typeAndWatch(key.keysym, before, std::string("after-") + key.name);
            EXPECT_GE(marks.size(), 20u) << "no mark appeared";
            EXPECT_EQ(countInside(marks, cube), static_cast<int>(marks.size()))
                << "marks away from the cube";
            ASSERT_TRUE(program->alive());
        }
    }
    // Waits until the letters typed so far have faded below fresh, so that what comes next
    // is new; returns that screenshot.
    Screenshot quietShot(const Screenshot& empty, const std::string& name) {
        return shotWhen(name, [&](const Screenshot& s) {
            return newBrightPixels(empty, s, freshLetter, discMasks()).empty();
        });
    }
};

TEST_F(Typing, ALetterAppearsInTheTopLeftCellOfThePanelFacingTheViewer) {
    clickAtCentre();
    const Screenshot before = stillShot("before");
    const PixelMask face = faceAround(before, {centreX, centreY}, 6);
    const ScreenRect faceBounds = face.bounds();
    ASSERT_GT(faceBounds.width(), 300);

    const std::vector<ScreenPoint> marks = typeAndWatch(XK_a, before, "typed");
    ASSERT_GE(marks.size(), 100u) << "no letter appeared";
    // The letter lies on the facing face, in the top-left cell of the 2 x 2 grid that the
    // first letter grows the panel's 1 x 1 grid into.
    EXPECT_EQ(countInMask(marks, face), static_cast<int>(marks.size()));
    EXPECT_LT(centroidX(marks), (faceBounds.left + faceBounds.right) / 2.0);
    EXPECT_LT(centroidY(marks), (faceBounds.top + faceBounds.bottom) / 2.0);
    EXPECT_TRUE(program->alive());
}

TEST_F(Typing, AHeldKeyTypesAgainWithEveryRepeat) {
    clickAtCentre();
    const Screenshot before = stillShot("before");
    // A narrow letter: the first lands in the top-left cell, well left of the centre; the
    // third goes to the top-right cell of the 2 x 2 grid, and later ones across the panel.
    session.watchKeyPresses(window);
    session.pressKey(XK_i);
    std::vector<ScreenPoint> marks;
    shotWhen("held", [&](const Screenshot& s) {
        marks = newBrightPixels(before, s, freshLetter, discMasks());
        return countInside(marks, {centreX + 20, 0, screenWidth, screenHeight}) > 50;
    });
    session.releaseKey(XK_i);
    const int presses = session.keyPressesSeen();
    EXPECT_GT(countInside(marks, {centreX + 20, 0, screenWidth, screenHeight}), 50)
        << "holding the key typed no more than one letter; the server sent " << presses
        << " presses";
}

TEST_F(Typing, ControlKeysArrowsAndEscapeTypeCharactersAndNoKeyEndsTheProgram) {
    typeEachLeavingMarks({{"Escape", XK_Escape},
                          {"Return", XK_Return},
                          {"BackSpace", XK_BackSpace},
                          {"Tab", XK_Tab},
                          {"Delete", XK_Delete},
                          {"Left", XK_Left},
                          {"Up", XK_Up},
                          {"Right", XK_Right},
                          {"Down", XK_Down},
                          {"Home", XK_Home},
                          {"Insert", XK_Insert}});
}

TEST_F(Typing, FunctionKeysTypeCharacters) {
    typeEachLeavingMarks({{"F1", XK_F1},
                          {"F2", XK_F2},
                          {"F3", XK_F3},
                          {"F4", XK_F4},
                          {"F5", XK_F5},
                          {"F6", XK_F6},
                          {"F7", XK_F7},
                          {"F8", XK_F8},
                          {"F9", XK_F9},
                          {"F10", XK_F10},
                          {"F11", XK_F11},
                          {"F12", XK_F12}});
}

TEST_F(Typing, SpaceGivesTheBackgroundAndTheCubeTheColoursOfAnUnseededGenerator) {
    clickAtCentre();
    const std::vector<ScreenPoint> outline = outlinePixels(stillShot("before"));
    const ScreenPoint corners[] = {{20, 20},
                                   {screenWidth - 20, 20},
                                   {20, screenHeight - 20},
                                   {screenWidth - 20, screenHeight - 20}};
    // The colour most of the cube's lines show, with how many show it; translucent cursor
    // bars cross the others.
    const auto cubeColour = [&](const Screenshot& s) {
        std::map<std::tuple<int, int, int>, int> counts;
        for (const ScreenPoint& p : outline) {
            const ScreenPixel q = s.at(p.x, p.y);
            ++counts[{q.r, q.g, q.b}];
        }
        return *std::max_element(counts.begin(), counts.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    };
    const int mostLines = static_cast<int>(outline.size()) * 3 / 4;

    // A few presses, until one of them has given a background other than black, which the
    // first shuffles may give again; each must show the colours of its draws.
    UnseededShuffles expected;
    bool backgroundChanged = false;
    for (int press = 1; press <= 6 && !(press > 3 && backgroundChanged); ++press) {
        SCOPED_TRACE("press " + std::to_string(press));
        const Shuffle want = onScreen(expected.next());
        const std::tuple<int, int, int> wantBackground{want.background.r, want.background.g,
                                                       want.background.b};
        const std::tuple<int, int, int> wantCube{want.cube.r, want.cube.g, want.cube.b};
        const auto colourAt = [](const Screenshot& s, ScreenPoint p) {
            const ScreenPixel q = s.at(p.x, p.y);
            return std::tuple<int, int, int>{q.r, q.g, q.b};
        };
        session.tapKey(XK_space);
        // Both colours, since a shuffle may give one of them again.
        const Screenshot shuffled =
            shotWhen("shuffled-" + std::to_string(press), [&](const Screenshot& s) {
                const auto cube = cubeColour(s);
                return colourAt(s, corners[0]) == wantBackground && cube.first == wantCube &&
                       cube.second > mostLines;
            });
        for (const ScreenPoint& c : corners) EXPECT_EQ(colourAt(shuffled, c), wantBackground);
        const auto cube = cubeColour(shuffled);
        EXPECT_GT(cube.second, mostLines);
        EXPECT_EQ(cube.first, wantCube);
        backgroundChanged = backgroundChanged || wantBackground != std::tuple<int, int, int>{};
    }
    EXPECT_TRUE(backgroundChanged);
    EXPECT_TRUE(program->alive());
}
