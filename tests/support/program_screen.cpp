// The end-to-end fixture and the readings of the program's picture.
#include "support/program_screen.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace {

// Row-major index into a picture's bits: x 3, y 2 at width 1024 gives 2 * 1024 + 3 = 2051. The
// casts come before the multiplication, so the product is worked in size_t. Callers check the
// range first, since a negative coordinate would turn into a huge index.
size_t indexOf(int x, int y, int width) {
    return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
}

bool sameColour(ScreenPixel a, ScreenPixel b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

bool bright(ScreenPixel p, int threshold) {
    return p.r >= threshold && p.g >= threshold && p.b >= threshold;
}

// Rectangles may overlap, as one hit is enough; an empty list excludes nothing.
bool excludedPoint(int x, int y, const std::vector<ScreenRect>& excluded) {
    for (const ScreenRect& r : excluded) {
        if (r.contains(x, y)) return true;
    }
    return false;
}

}  // namespace

int PixelMask::count() const {
    return static_cast<int>(std::count(bits.begin(), bits.end(), true));
}

ScreenRect PixelMask::bounds() const {
    std::vector<ScreenPoint> points;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (contains(x, y)) points.push_back({x, y});
        }
    }
    return boundsOf(points);
}

std::vector<ScreenPoint> outlinePixels(const Screenshot& shot, ScreenPixel cubeColour) {
    return shot.pixelsOfColour(cubeColour, 0);
}

// A flood fill from seed that stops at pixels of cubeColour, followed by a widening of the filled
// area. A seed off the picture or on the outline gives a mask of the picture's size with no bit
// set. The outline has to be closed around seed: through a gap the fill would run on into whatever
// lies beyond.
PixelMask faceAround(const Screenshot& shot, ScreenPoint seed, int margin, ScreenPixel cubeColour) {
    const int w = shot.width;
    const int h = shot.height;
    PixelMask inside{w, h, std::vector<bool>(static_cast<size_t>(w) * static_cast<size_t>(h))};
    if (seed.x < 0 || seed.y < 0 || seed.x >= w || seed.y >= h) return inside;
    if (sameColour(shot.at(seed.x, seed.y), cubeColour)) return inside;
    std::vector<ScreenPoint> stack{seed};
    // A pixel is marked when it is pushed, not when it is popped, so none goes on the stack twice
    // and the loop ends.
    inside.bits[indexOf(seed.x, seed.y, w)] = true;
    while (!stack.empty()) {
        const ScreenPoint p = stack.back();
        stack.pop_back();
        // Four neighbours, not eight: a diagonal step could slip between two outline pixels that
        // touch only at their corners.
        const ScreenPoint next[4] = {
            {p.x + 1, p.y}, {p.x - 1, p.y}, {p.x, p.y + 1}, {p.x, p.y - 1}};
        for (const ScreenPoint& q : next) {
            if (q.x < 0 || q.y < 0 || q.x >= w || q.y >= h) continue;
            const size_t i = indexOf(q.x, q.y, w);
            if (inside.bits[i] || sameColour(shot.at(q.x, q.y), cubeColour)) continue;
            inside.bits[i] = true;
            stack.push_back(q);
        }
    }
    // grow by margin, one square step at a time
    PixelMask grown = inside;
    // Reads inside and writes grown, so that pixels just added do not spread in their turn. With
    // margin 2, an edge pixel at x = 10 sets columns 8 to 12.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (!inside.bits[indexOf(x, y, w)]) continue;
            // Stamping the edge pixels is enough, because the squares around inner pixels add
            // nothing beyond them. contains is false off the picture, so a filled pixel on the
            // picture's border counts as an edge too.
            const bool edge = !inside.contains(x - 1, y) || !inside.contains(x + 1, y) ||
                              !inside.contains(x, y - 1) || !inside.contains(x, y + 1);
            if (!edge) continue;
            for (int dy = -margin; dy <= margin; ++dy) {
                for (int dx = -margin; dx <= margin; ++dx) {
                    const int gx = x + dx;
                    const int gy = y + dy;
                    // Without the check on x, a square reaching past the right border would set
                    // bits at the start of the next row.
                    if (gx >= 0 && gy >= 0 && gx < w && gy < h)
                        grown.bits[indexOf(gx, gy, w)] = true;
                }
            }
        }
    }
    return grown;
}

std::vector<ScreenPoint> newBrightPixels(const Screenshot& before, const Screenshot& after,
                                         int threshold, const std::vector<ScreenRect>& excluded) {
    std::vector<ScreenPoint> points;
    // Both pictures are read at the same coordinates below, so pictures of different sizes give no
    // points.
    if (before.width != after.width || before.height != after.height) return points;
    for (int y = 0; y < after.height; ++y) {
        for (int x = 0; x < after.width; ++x) {
            // Only a crossing of the threshold counts: at 200, a grey going from 190 to 210 is
            // new, one going from 210 to 255 is not.
            if (bright(after.at(x, y), threshold) && !bright(before.at(x, y), threshold) &&
                !excludedPoint(x, y, excluded)) {
                points.push_back({x, y});
            }
        }
    }
    return points;
}

int symmetricDifference(const std::vector<ScreenPoint>& a, const std::vector<ScreenPoint>& b,
                        int width, int height, const std::vector<ScreenRect>& excluded) {
    // Bit 1 marks a's points and bit 2 marks b's, so 3 means both, and a point listed twice
    // changes nothing. With a = {(1,0)} and b = {(1,0), (2,0)} the cells hold 3 and 2, and the
    // result is 1. Every point must lie within width and height, as nothing here checks it.
    std::vector<int> in(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    for (const ScreenPoint& p : a) in[indexOf(p.x, p.y, width)] |= 1;
    for (const ScreenPoint& p : b) in[indexOf(p.x, p.y, width)] |= 2;
    int n = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int v = in[indexOf(x, y, width)];
            if ((v == 1 || v == 2) && !excludedPoint(x, y, excluded)) ++n;
        }
    }
    return n;
}

ProgramTest::ProgramTest() : session(screenWidth, screenHeight) {}

void ProgramTest::SetUp() {
    ASSERT_FALSE(session.displayName().empty());
    // The pointer waits at the centre before the window exists, so that nothing but the
    // test's own input moves it.
    session.moveTo(centreX, centreY);
    program = std::make_unique<RunningProgram>(session);
    window = session.waitForWindow("Fennimop");
    ASSERT_NE(window, 0u) << "no window titled Fennimop";
    session.watchDrawing(window);
    // Full screen once the window has the screen's size and a frame drawn at that size shows
    // the cube around the centre.
    const bool fullScreen = waitUntil(scaled(safetyNetSeconds), [&] {
        int w = 0;
        int h = 0;
        session.windowSize(window, w, h);
        if (w != screenWidth || h != screenHeight) return false;
        const ScreenRect cube = boundsOf(outlinePixels(session.screenshot()));
        const int midX = (cube.left + cube.right) / 2;
        const int midY = (cube.top + cube.bottom) / 2;
        // The midpoints of an empty rectangle mean nothing, hence the test for empty. With the
        // centre at 512, 384, midX may be 433 to 591 and midY 305 to 463.
        return !cube.empty() && std::abs(midX - centreX) < 80 && std::abs(midY - centreY) < 80;
    });
    ASSERT_TRUE(fullScreen) << "the window did not go full screen with the cube in view";
    ASSERT_TRUE(waitUntil(scaled(safetyNetSeconds), [&] { return session.hasFocus(window); }))
        << "the window did not get the keyboard focus";
}

void ProgramTest::TearDown() {
    // GoogleTest runs TearDown even when an assertion in SetUp failed, so program may still be
    // null.
    if (program) {
        program->resume();  // after a test that ended with the program stopped
        EXPECT_EQ(program->capturedStdout(), "");
        EXPECT_EQ(program->capturedStderr(), "");
    }
    // FENNIMOP_E2E_KEEP_SHOTS keeps them after a pass too, to look at what a test saw.
    const bool keep = HasFailure() || std::getenv("FENNIMOP_E2E_KEEP_SHOTS") != nullptr;
    // The output checks above come first, so unexpected output also counts as a failure that keeps
    // the pictures.
    if (!keep || kept_.empty()) return;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string dir = "/tmp/fennimop-e2e-";
    dir.append(info->test_suite_name()).append(".").append(info->name()).append("-XXXXXX");
    // mkdtemp replaces the X's inside dir itself, so the paths below use the directory really
    // made.
    if (mkdtemp(dir.data()) == nullptr) return;
    for (const auto& [name, picture] : kept_) picture.savePpm(dir + "/" + (name + ".ppm"));
    std::cerr << "screenshots of the test: " << dir << "\n";
}

void ProgramTest::clickAtCentre() {
    const ScreenPoint at = session.pointerPosition();
    // A failed ASSERT leaves only this function: no click is sent, but the calling test goes on
    // unless it checks for the failure.
    ASSERT_TRUE(at.x == centreX && at.y == centreY)
        << "the pointer is at " << at.x << "," << at.y << ", not at the centre";
    session.click(1);
}

Screenshot ProgramTest::shot(const std::string& name) {
    Screenshot s = session.screenshot();
    kept_.emplace_back(name, s);
    return s;
}

std::vector<ScreenRect> ProgramTest::discMasks() const {
    const ScreenPoint at = session.pointerPosition();
    return {discAt(0, 0), discAt(at.x, at.y)};
}

Screenshot ProgramTest::stillShot(const std::string& name) {
    // Still twice over more frames than the automatic turning's period of ten idle ticks, two
    // of which turn the camera.
    constexpr long framesApart = 12;
    Screenshot earlier = session.screenshot();
    Screenshot later;
    int stillSteps = 0;
    const bool still = waitUntil(scaled(safetyNetSeconds), [&] {
        waitForFrames(framesApart);
        later = session.screenshot();
        // The masks are taken afresh each round, so they follow the pointer if it has moved.
        const int changed = symmetricDifference(outlinePixels(earlier), outlinePixels(later),
                                                later.width, later.height, discMasks());
        earlier = later;
        // Any change starts the count again: differences of 40, 0, 0 give 0, 1, 2 and end the
        // wait. Each picture is compared with the one just before it, not with the first.
        stillSteps = changed == 0 ? stillSteps + 1 : 0;
        return stillSteps == 2;
    });
    // Kept before the check and also after a timeout, so that a failed test can show the cube's
    // last state.
    kept_.emplace_back(name, later);
    EXPECT_TRUE(still) << "the cube did not stop turning";
    return later;
}

Screenshot ProgramTest::nextFrameStopped() {
    // Read before the program resumes, so that a frame drawn at once is counted. The program is
    // left stopped on return; shotFrameByFrame resumes it when its wait is over.
    const long drawn = session.drawCount();
    program->resume();
    EXPECT_TRUE(session.waitForDrawing(drawn + 1, safetyNetSeconds))
        << "the program stopped drawing";
    program->pause();
    return session.screenshot();
}

void ProgramTest::waitForFrames(long frames) {
    // The target is fixed from the count at the call: at 100 drawn, 12 more means waiting for 112.
    EXPECT_TRUE(session.waitForDrawing(session.drawCount() + frames, safetyNetSeconds))
        << "the program stopped drawing";
}
