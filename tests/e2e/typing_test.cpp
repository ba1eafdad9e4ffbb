// The built program under real key presses: letters on the panel that faces the viewer,
// special keys that type too and never end the program, and the space bar's new colours.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "support/program_screen.h"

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

}  // namespace

class Typing : public ProgramTest {
  protected:
    // Taps a key and waits for fresh letter strokes that were not in before; returns them.
    std::vector<ScreenPoint> typeAndWatch(unsigned long keysym, const Screenshot& before,
                                          const std::string& name) {
        session.tapKey(keysym);
        std::vector<ScreenPoint> marks;
        shotWhen(name, 2.0, [&](const Screenshot& s) {
            marks = newBrightPixels(before, s, freshLetter, discMasks());
            return marks.size() >= 20;
        });
        return marks;
    }
    // Waits until the letters typed so far have faded below fresh, so that what comes next
    // is new; returns that screenshot.
    Screenshot quietShot(const Screenshot& empty, const std::string& name) {
        return shotWhen(name, 5.0, [&](const Screenshot& s) {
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

TEST_F(Typing, SpecialKeysTypeCharactersAndNoKeyEndsTheProgram) {
    clickAtCentre();
    const Screenshot empty = stillShot("empty");
    // The cube and a quarter of its size around it: a new letter pops up to half a cell of
    // the 2 x 2 grid past the panel's top edge, and descenders reach below its cells.
    ScreenRect cube = boundsOf(outlinePixels(empty));
    const int reach = cube.height() / 4;
    cube = {cube.left - reach, cube.top - reach, cube.right + reach, cube.bottom + reach};
    struct Key {
        const char* name;
        unsigned long keysym;
    };
    const Key keys[] = {{"Escape", XK_Escape}, {"Return", XK_Return}, {"BackSpace", XK_BackSpace},
                        {"Tab", XK_Tab},       {"Delete", XK_Delete}, {"F1", XK_F1},
                        {"F12", XK_F12},       {"Left", XK_Left},     {"Up", XK_Up},
                        {"Right", XK_Right},   {"Down", XK_Down},     {"Home", XK_Home},
                        {"Insert", XK_Insert}};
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

TEST_F(Typing, SpaceGivesTheBackgroundAndTheCubeNewColours) {
    clickAtCentre();
    const Screenshot before = stillShot("before");
    const std::vector<ScreenPoint> outline = outlinePixels(before);
    const ScreenPoint corners[] = {{20, 20},
                                   {screenWidth - 20, 20},
                                   {20, screenHeight - 20},
                                   {screenWidth - 20, screenHeight - 20}};
    const auto black = [](ScreenPixel p) { return p.r == 0 && p.g == 0 && p.b == 0; };

    // The first shuffles may give black again; one of a few gives a new background.
    Screenshot shuffled;
    int presses = 0;
    bool changed = false;
    while (!changed && presses < 6) {
        ++presses;
        session.tapKey(XK_space);
        shuffled = shotWhen("shuffled-" + std::to_string(presses), 0.5, [&](const Screenshot& s) {
            return !black(s.at(corners[0].x, corners[0].y));
        });
        changed = !black(shuffled.at(corners[0].x, corners[0].y));
    }
    const ScreenPixel background = shuffled.at(corners[0].x, corners[0].y);
    ASSERT_FALSE(black(background)) << "the background stayed black over " << presses << " presses";
    // Each channel is a bit of the draw times 0.2: red 0 or 0.8, green 0 or 0.4, blue 0 or 0.2.
    EXPECT_TRUE(background.r == 0 || background.r == 204) << int(background.r);
    EXPECT_TRUE(background.g == 0 || background.g == 102) << int(background.g);
    EXPECT_TRUE(background.b == 0 || background.b == 51) << int(background.b);
    for (const ScreenPoint& c : corners) {
        const ScreenPixel p = shuffled.at(c.x, c.y);
        EXPECT_TRUE(p.r == background.r && p.g == background.g && p.b == background.b);
    }

    // The cube's lines show one saturated colour of the draw; the translucent cursor bars
    // along the panels' lower edges cross some of them.
    std::map<std::tuple<int, int, int>, int> colours;
    for (const ScreenPoint& p : outline) {
        const ScreenPixel q = shuffled.at(p.x, p.y);
        ++colours[{q.r, q.g, q.b}];
    }
    const auto most =
        std::max_element(colours.begin(), colours.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    const ScreenPixel cube{static_cast<std::uint8_t>(std::get<0>(most->first)),
                           static_cast<std::uint8_t>(std::get<1>(most->first)),
                           static_cast<std::uint8_t>(std::get<2>(most->first))};
    EXPECT_GT(most->second, static_cast<int>(outline.size()) * 3 / 4);
    for (const std::uint8_t channel : {cube.r, cube.g, cube.b}) {
        EXPECT_TRUE(channel == 0 || channel == 255) << int(channel);
    }
    EXPECT_FALSE(black(cube));
    EXPECT_TRUE(program->alive());
}
