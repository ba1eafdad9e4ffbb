// End-to-end fixture and picture reading: the built program full screen on a session of its
// own, and what its screenshots show (the cube's outline, the facing face, new marks, the
// pointer disc).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/x_session.h"

constexpr ScreenPixel whitePixel{255, 255, 255};

// A set of screen pixels as one bit each.
struct PixelMask {
    int width = 0;
    int height = 0;
    std::vector<bool> bits;
    bool contains(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < height &&
               bits[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
    int count() const;
    ScreenRect bounds() const;
};

// The cube's outline: the pixels drawn exactly in the cube's colour (white until the first
// colour shuffle). Cursor bars are translucent and the pointer disc is not that colour, so
// where they lie off the cube's lines they never count.
std::vector<ScreenPoint> outlinePixels(const Screenshot& shot, ScreenPixel cubeColour = whitePixel);

// The face of the cube whose outline encloses seed: every pixel reachable from seed without
// crossing the outline, grown by margin pixels so that it takes in the lines around it.
// Empty when seed lies on the outline.
PixelMask faceAround(const Screenshot& shot, ScreenPoint seed, int margin,
                     ScreenPixel cubeColour = whitePixel);

// Pixels that are bright in after (every channel at least threshold) but were not in before,
// outside the excluded rectangles: new marks, such as a letter just typed.
std::vector<ScreenPoint> newBrightPixels(const Screenshot& before, const Screenshot& after,
                                         int threshold, const std::vector<ScreenRect>& excluded);

// How many pixels are in one set and not the other.
int symmetricDifference(const std::vector<ScreenPoint>& a, const std::vector<ScreenPoint>& b,
                        int width, int height, const std::vector<ScreenRect>& excluded = {});

// The program started on an X server of its own, full screen at the session's size.
// TearDown expects it silent on stdout and stderr, and writes the screenshots that the test
// took through shot(), shotWhen() and stillShot() to a directory under /tmp when it failed.
class ProgramTest : public ::testing::Test {
  protected:
    static constexpr int screenWidth = 1024;
    static constexpr int screenHeight = 768;
    static constexpr int centreX = screenWidth / 2;
    static constexpr int centreY = screenHeight / 2;
    // The pointer disc's radius and a little more: the square left out of comparisons.
    static constexpr int discMargin = 13;

    ProgramTest();
    void SetUp() override;
    void TearDown() override;

    // A click at the window's centre, where the pointer already is: the first button event
    // moves the program's pointer there without turning the camera, and the click switches
    // the automatic turning off (or on again).
    void clickAtCentre();
    // Waits until the cube stands still (two screenshots some frames apart show the same
    // outline) and returns the later screenshot, kept under name; fails the test when the
    // cube keeps turning.
    Screenshot stillShot(const std::string& name);
    // Waits until the program has drawn at least this many more frames: a span that means
    // the same to it on a loaded machine as on an idle one.
    void waitForFrames(long frames);
    // Squares over where the pointer disc can be: at the start, in the top-left corner, and
    // at the pointer.
    std::vector<ScreenRect> discMasks() const;
    // A screenshot, kept under name for the failure report.
    Screenshot shot(const std::string& name);
    // Takes screenshots until one satisfies condition, or until the safety net runs out;
    // returns the last one, kept under name.
    template <typename Condition>
    Screenshot shotWhen(const std::string& name, Condition condition);
    // Like shotWhen, but the program draws only a frame or a few between screenshots and is
    // stopped while each is read and judged, from a stop that the caller may have begun with
    // program->pause() before its input. For what shows only for some dozens of frames, such
    // as a letter's first moments, which shotWhen can miss on a busy machine.
    template <typename Condition>
    Screenshot shotFrameByFrame(const std::string& name, Condition condition);
    // Seconds of waiting, stretched for a program that runs inside a wrapper such as
    // memcheck and so draws far fewer frames a second. shotWhen and stillShot stretch theirs.
    static double scaled(double seconds) { return seconds * timeoutScale(); }
    // The square masking the pointer disc at a position.
    static ScreenRect discAt(int x, int y) { return ScreenRect::around(x, y, discMargin); }

    XSession session;
    std::unique_ptr<RunningProgram> program;
    Window window = 0;

  private:
    // Lets the program draw one more frame, stops it and returns the screen.
    Screenshot nextFrameStopped();

    std::vector<std::pair<std::string, Screenshot>> kept_;
};

template <typename Condition>
Screenshot ProgramTest::shotWhen(const std::string& name, Condition condition) {
    Screenshot last;
    waitUntil(scaled(safetyNetSeconds), [&] {
        last = session.screenshot();
        return condition(last);
    });
    kept_.emplace_back(name, last);
    return last;
}

template <typename Condition>
Screenshot ProgramTest::shotFrameByFrame(const std::string& name, Condition condition) {
    Screenshot last;
    waitUntil(scaled(safetyNetSeconds), [&] {
        last = nextFrameStopped();
        return condition(last);
    });
    program->resume();
    kept_.emplace_back(name, last);
    return last;
}
