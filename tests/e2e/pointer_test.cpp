// The built program under real pointer input: clicks that stop and restart the automatic
// turning, pointer moves that turn the cube, drags that paint strokes, and the disc that
// stands in for the hidden system pointer.
#include <gtest/gtest.h>

#include <cmath>

#include "support/program_screen.h"

namespace {

constexpr ScreenPixel strokeRed{255, 0, 0};
// Frames of three periods of the automatic turning (two idle ticks of every ten turn it):
// several bursts, had it not stopped.
constexpr long turningPeriods = 30;

// How many outline pixels differ between two screenshots, outside the masks.
int outlineChanges(const Screenshot& a, const Screenshot& b, const std::vector<ScreenRect>& masks) {
    return symmetricDifference(outlinePixels(a), outlinePixels(b), a.width, a.height, masks);
}

// The middle of a rectangle, in doubled pixels so that it stays whole.
int midX2(const ScreenRect& r) {
    return r.left + r.right - 1;
}
int midY2(const ScreenRect& r) {
    return r.top + r.bottom - 1;
}

double distanceToSegment(ScreenPoint p, ScreenPoint a, ScreenPoint b) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
    t = std::fmax(0.0, std::fmin(1.0, t));
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Pixels of the pointer disc in its initial cyan, drawn over black at any alpha but the
// faintest.
std::vector<ScreenPoint> discPixels(const Screenshot& shot, const ScreenRect& near) {
    std::vector<ScreenPoint> points;
    for (int y = std::max(near.top, 0); y < std::min(near.bottom, shot.height); ++y) {
        for (int x = std::max(near.left, 0); x < std::min(near.right, shot.width); ++x) {
            const ScreenPixel p = shot.at(x, y);
            if (p.r == 0 && p.g > 40 && p.g == p.b) points.push_back({x, y});
        }
    }
    return points;
}

}  // namespace

class PointerInput : public ProgramTest {};

TEST_F(PointerInput, AClickStopsTheTurningAndASecondClickStartsItAgain) {
    const Screenshot turning = shot("turning");
    const bool turnsByItself = waitUntil(scaled(safetyNetSeconds), [&] {
        return outlineChanges(turning, session.screenshot(), discMasks()) > 500;
    });
    EXPECT_TRUE(turnsByItself) << "the cube does not turn by itself";

    clickAtCentre();
    const Screenshot stopped = stillShot("stopped");
    waitForFrames(turningPeriods);
    const Screenshot later = shot("later");
    EXPECT_EQ(outlineChanges(stopped, later, discMasks()), 0) << "the cube turned after a click";

    clickAtCentre();
    const bool turnsAgain = waitUntil(scaled(safetyNetSeconds), [&] {
        return outlineChanges(later, session.screenshot(), discMasks()) > 500;
    });
    EXPECT_TRUE(turnsAgain) << "a second click did not start the turning again";
}

TEST_F(PointerInput, MovingThePointerTurnsTheCubeWithItAndMovingBackTurnsItBack) {
    clickAtCentre();
    const Screenshot start = stillShot("start");
    const ScreenRect startFace = faceAround(start, {centreX, centreY}, 0).bounds();
    ASSERT_FALSE(startFace.empty());
    const std::vector<ScreenRect> masks{discAt(0, 0), discAt(centreX, centreY),
                                        discAt(centreX + 8, centreY), discAt(centreX, centreY + 8)};

    // A few pixels each way keep the cube in view: a pixel turns the view by 300 / 384 degrees.
    struct Move {
        const char* name;
        int dx, dy;
    };
    for (const Move& move : {Move{"right", 8, 0}, Move{"down", 0, 8}}) {
        SCOPED_TRACE(move.name);
        session.moveTo(centreX + move.dx, centreY + move.dy);
        // One motion event, so the first changed picture is the whole turn.
        const Screenshot moved =
            shotWhen(std::string("moved-") + move.name,
                     [&](const Screenshot& s) { return outlineChanges(start, s, masks) > 300; });
        EXPECT_GT(outlineChanges(start, moved, masks), 300) << "the cube did not turn";
        // The scene turns with the pointer: the face towards the viewer follows it.
        const ScreenRect face = faceAround(moved, {centreX, centreY}, 0).bounds();
        if (move.dx > 0) {
            EXPECT_GT(midX2(face), midX2(startFace) + 4);
        } else {
            EXPECT_GT(midY2(face), midY2(startFace) + 4);
        }

        session.moveTo(centreX, centreY);
        const Screenshot back =
            shotWhen(std::string("back-from-") + move.name,
                     [&](const Screenshot& s) { return outlineChanges(start, s, masks) <= 20; });
        // what float error leaves
        EXPECT_LE(outlineChanges(start, back, masks), 20) << "moving back did not turn it back";
    }
}

TEST_F(PointerInput, DraggingWithAnyButtonPaintsUnderThePointerWithoutTurningTheCube) {
    clickAtCentre();
    const Screenshot start = stillShot("start");
    // One drag per button, each starting where the last ended, so no move goes without a
    // button held; each bends once, so that every segment must start where the last ended.
    struct Drag {
        unsigned int button;
        ScreenPoint corner, to;
    };
    const Drag drags[] = {{1, {centreX + 96, centreY}, {centreX + 96, centreY + 64}},
                          {2, {centreX + 48, centreY - 84}, {centreX - 52, centreY - 44}},
                          {3, {centreX - 72, centreY + 36}, {centreX - 132, centreY - 84}}};
    ScreenPoint from{centreX, centreY};
    std::vector<std::pair<ScreenPoint, ScreenPoint>> path;
    const auto dragTo = [&](ScreenPoint to) {
        constexpr int steps = 10;
        for (int i = 1; i <= steps; ++i) {
            session.moveTo(from.x + (to.x - from.x) * i / steps,
                           from.y + (to.y - from.y) * i / steps);
        }
        path.emplace_back(from, to);
        from = to;
    };
    for (const Drag& drag : drags) {
        session.pressButton(drag.button);
        dragTo(drag.corner);
        dragTo(drag.to);
        session.releaseButton(drag.button);
    }
    const std::vector<ScreenRect> masks{discAt(0, 0), discAt(centreX, centreY),
                                        discAt(from.x, from.y)};
    // Points of the path with no red near them, but under the disc at its end.
    const auto gaps = [&](const Screenshot& s) {
        int n = 0;
        for (const auto& [a, b] : path) {
            for (int i = 0; i <= 40; ++i) {
                const ScreenPoint p{a.x + (b.x - a.x) * i / 40, a.y + (b.y - a.y) * i / 40};
                if (masks[2].contains(p.x, p.y)) continue;
                bool covered = false;
                for (int dy = -2; dy <= 2; ++dy) {
                    for (int dx = -2; dx <= 2; ++dx) {
                        const ScreenPixel q = s.at(p.x + dx, p.y + dy);
                        covered = covered || (q.r == 255 && q.g == 0 && q.b == 0);
                    }
                }
                if (!covered) ++n;
            }
        }
        return n;
    };
    // The program may still be working through the motion events.
    const Screenshot painted =
        shotWhen("painted", [&](const Screenshot& s) { return gaps(s) == 0; });
    EXPECT_EQ(gaps(painted), 0) << "parts of the path are not painted";

    // Every red pixel lies on the pointer's path, within the strokes' 5-pixel width.
    const std::vector<ScreenPoint> red = painted.pixelsOfColour(strokeRed, 0);
    int offPath = 0;
    for (const ScreenPoint& p : red) {
        double nearest = 1e9;
        for (const auto& [a, b] : path) nearest = std::fmin(nearest, distanceToSegment(p, a, b));
        if (nearest > 4.0) ++offPath;
    }
    EXPECT_EQ(offPath, 0) << "of " << red.size() << " red pixels";

    // The cube did not turn: its outline is as it was, but where red now covers it.
    int moved = 0;
    for (const ScreenPoint& p : outlinePixels(start)) {
        bool masked = false;
        for (const ScreenRect& m : masks) masked = masked || m.contains(p.x, p.y);
        const ScreenPixel now = painted.at(p.x, p.y);
        const bool white = now.r == 255 && now.g == 255 && now.b == 255;
        if (!masked && !white && !(now.r == 255 && now.g == 0 && now.b == 0)) ++moved;
    }
    EXPECT_EQ(moved, 0);
    // No release toggled the turning: a drag is no click.
    waitForFrames(turningPeriods);
    EXPECT_EQ(outlineChanges(painted, shot("after-drags"), masks), 0);
}

TEST_F(PointerInput, ThePulsingDiscStandsInForTheHiddenSystemPointer) {
    EXPECT_EQ(session.visibleCursorPixels(), 0) << "the system pointer shows over the window";

    // Before any input the disc sits on the top-left corner, where the program's pointer
    // position starts; it pulses from transparent to opaque.
    const ScreenRect corner{0, 0, 16, 16};
    int faintest = 255;
    int strongest = 0;
    waitUntil(scaled(safetyNetSeconds), [&] {
        const ScreenPixel p = session.screenshot().at(2, 2);
        faintest = std::min<int>(faintest, p.g);
        strongest = std::max<int>(strongest, p.g);
        return faintest < 40 && strongest > 215;
    });
    EXPECT_LT(faintest, 40);
    EXPECT_GT(strongest, 215);

    // A button event puts the disc where it happened.
    clickAtCentre();
    const ScreenRect nearCentre = ScreenRect::around(centreX, centreY, 30);
    const Screenshot clicked = shotWhen("clicked", [&](const Screenshot& s) {
        return discPixels(s, nearCentre).size() > 300 && discPixels(s, corner).empty();
    });
    const ScreenRect disc = boundsOf(discPixels(clicked, nearCentre));
    EXPECT_NEAR(midX2(disc), 2 * centreX, 2);
    EXPECT_NEAR(midY2(disc), 2 * centreY, 2);
    EXPECT_NEAR(disc.width(), 21, 2);
    EXPECT_NEAR(disc.height(), 21, 2);
    EXPECT_TRUE(discPixels(clicked, corner).empty());
}
